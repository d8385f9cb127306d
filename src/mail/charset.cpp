/*
 * Turns mail text in any encoding of the Encoding Standard into UTF-8. A label is lower-cased and
 * binary-searched in a sorted table to get an Encoding. decode_text then picks a decoder for it: a
 * 128-entry table per single-byte encoding for the bytes from 0x80 up, hand-written loops for
 * UTF-16 and x-user-defined, iconv for the legacy multi-byte encodings, and the lossy UTF-8 pass
 * for UTF-8, with every error becoming U+FFFD. decode_with_bom lets a leading byte order mark
 * override the declared encoding. kNames and kSingleByte are indexed in the enum's order, and
 * static_asserts check their sizes against it.
 */
#include "mail/charset.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/utf8.h"

namespace lumarth::mail {
namespace {

// One row of kLabels: a lower-case label and the encoding it names.
struct Label {
    std::string_view label;
    Encoding encoding;
};

// The standard's table of labels, sorted by label (bytes).
constexpr Label kLabels[] = {
    {"866", Encoding::ibm866},
    {"ansi_x3.4-1968", Encoding::windows_1252},
    {"arabic", Encoding::iso_8859_6},
    {"ascii", Encoding::windows_1252},
    {"asmo-708", Encoding::iso_8859_6},
    {"big5", Encoding::big5},
    {"big5-hkscs", Encoding::big5},
    {"chinese", Encoding::gbk},
    {"cn-big5", Encoding::big5},
    {"cp1250", Encoding::windows_1250},
    {"cp1251", Encoding::windows_1251},
    {"cp1252", Encoding::windows_1252},
    {"cp1253", Encoding::windows_1253},
    {"cp1254", Encoding::windows_1254},
    {"cp1255", Encoding::windows_1255},
    {"cp1256", Encoding::windows_1256},
    {"cp1257", Encoding::windows_1257},
    {"cp1258", Encoding::windows_1258},
    {"cp819", Encoding::windows_1252},
    {"cp866", Encoding::ibm866},
    {"csbig5", Encoding::big5},
    {"cseuckr", Encoding::euc_kr},
    {"cseucpkdfmtjapanese", Encoding::euc_jp},
    {"csgb2312", Encoding::gbk},
    {"csibm866", Encoding::ibm866},
    {"csiso2022jp", Encoding::iso_2022_jp},
    {"csiso2022kr", Encoding::replacement},
    {"csiso58gb231280", Encoding::gbk},
    {"csiso88596e", Encoding::iso_8859_6},
    {"csiso88596i", Encoding::iso_8859_6},
    {"csiso88598e", Encoding::iso_8859_8},
    {"csiso88598i", Encoding::iso_8859_8_i},
    {"csisolatin1", Encoding::windows_1252},
    {"csisolatin2", Encoding::iso_8859_2},
    {"csisolatin3", Encoding::iso_8859_3},
    {"csisolatin4", Encoding::iso_8859_4},
    {"csisolatin5", Encoding::windows_1254},
    {"csisolatin6", Encoding::iso_8859_10},
    {"csisolatin9", Encoding::iso_8859_15},
    {"csisolatinarabic", Encoding::iso_8859_6},
    {"csisolatincyrillic", Encoding::iso_8859_5},
    {"csisolatingreek", Encoding::iso_8859_7},
    {"csisolatinhebrew", Encoding::iso_8859_8},
    {"cskoi8r", Encoding::koi8_r},
    {"csksc56011987", Encoding::euc_kr},
    {"csmacintosh", Encoding::macintosh},
    {"csshiftjis", Encoding::shift_jis},
    {"csunicode", Encoding::utf_16le},
    {"cyrillic", Encoding::iso_8859_5},
    {"dos-874", Encoding::windows_874},
    {"ecma-114", Encoding::iso_8859_6},
    {"ecma-118", Encoding::iso_8859_7},
    {"elot_928", Encoding::iso_8859_7},
    {"euc-jp", Encoding::euc_jp},
    {"euc-kr", Encoding::euc_kr},
    {"gb18030", Encoding::gb18030},
    {"gb2312", Encoding::gbk},
    {"gb_2312", Encoding::gbk},
    {"gb_2312-80", Encoding::gbk},
    {"gbk", Encoding::gbk},
    {"greek", Encoding::iso_8859_7},
    {"greek8", Encoding::iso_8859_7},
    {"hebrew", Encoding::iso_8859_8},
    {"hz-gb-2312", Encoding::replacement},
    {"ibm819", Encoding::windows_1252},
    {"ibm866", Encoding::ibm866},
    {"iso-10646-ucs-2", Encoding::utf_16le},
    {"iso-2022-cn", Encoding::replacement},
    {"iso-2022-cn-ext", Encoding::replacement},
    {"iso-2022-jp", Encoding::iso_2022_jp},
    {"iso-2022-kr", Encoding::replacement},
    {"iso-8859-1", Encoding::windows_1252},
    {"iso-8859-10", Encoding::iso_8859_10},
    {"iso-8859-11", Encoding::windows_874},
    {"iso-8859-13", Encoding::iso_8859_13},
    {"iso-8859-14", Encoding::iso_8859_14},
    {"iso-8859-15", Encoding::iso_8859_15},
    {"iso-8859-16", Encoding::iso_8859_16},
    {"iso-8859-2", Encoding::iso_8859_2},
    {"iso-8859-3", Encoding::iso_8859_3},
    {"iso-8859-4", Encoding::iso_8859_4},
    {"iso-8859-5", Encoding::iso_8859_5},
    {"iso-8859-6", Encoding::iso_8859_6},
    {"iso-8859-6-e", Encoding::iso_8859_6},
    {"iso-8859-6-i", Encoding::iso_8859_6},
    {"iso-8859-7", Encoding::iso_8859_7},
    {"iso-8859-8", Encoding::iso_8859_8},
    {"iso-8859-8-e", Encoding::iso_8859_8},
    {"iso-8859-8-i", Encoding::iso_8859_8_i},
    {"iso-8859-9", Encoding::windows_1254},
    {"iso-ir-100", Encoding::windows_1252},
    {"iso-ir-101", Encoding::iso_8859_2},
    {"iso-ir-109", Encoding::iso_8859_3},
    {"iso-ir-110", Encoding::iso_8859_4},
    {"iso-ir-126", Encoding::iso_8859_7},
    {"iso-ir-127", Encoding::iso_8859_6},
    {"iso-ir-138", Encoding::iso_8859_8},
    {"iso-ir-144", Encoding::iso_8859_5},
    {"iso-ir-148", Encoding::windows_1254},
    {"iso-ir-149", Encoding::euc_kr},
    {"iso-ir-157", Encoding::iso_8859_10},
    {"iso-ir-58", Encoding::gbk},
    {"iso8859-1", Encoding::windows_1252},
    {"iso8859-10", Encoding::iso_8859_10},
    {"iso8859-11", Encoding::windows_874},
    {"iso8859-13", Encoding::iso_8859_13},
    {"iso8859-14", Encoding::iso_8859_14},
    {"iso8859-15", Encoding::iso_8859_15},
    {"iso8859-2", Encoding::iso_8859_2},
    {"iso8859-3", Encoding::iso_8859_3},
    {"iso8859-4", Encoding::iso_8859_4},
    {"iso8859-5", Encoding::iso_8859_5},
    {"iso8859-6", Encoding::iso_8859_6},
    {"iso8859-7", Encoding::iso_8859_7},
    {"iso8859-8", Encoding::iso_8859_8},
    {"iso8859-9", Encoding::windows_1254},
    {"iso88591", Encoding::windows_1252},
    {"iso885910", Encoding::iso_8859_10},
    {"iso885911", Encoding::windows_874},
    {"iso885913", Encoding::iso_8859_13},
    {"iso885914", Encoding::iso_8859_14},
    {"iso885915", Encoding::iso_8859_15},
    {"iso88592", Encoding::iso_8859_2},
    {"iso88593", Encoding::iso_8859_3},
    {"iso88594", Encoding::iso_8859_4},
    {"iso88595", Encoding::iso_8859_5},
    {"iso88596", Encoding::iso_8859_6},
    {"iso88597", Encoding::iso_8859_7},
    {"iso88598", Encoding::iso_8859_8},
    {"iso88599", Encoding::windows_1254},
    {"iso_8859-1", Encoding::windows_1252},
    {"iso_8859-15", Encoding::iso_8859_15},
    {"iso_8859-1:1987", Encoding::windows_1252},
    {"iso_8859-2", Encoding::iso_8859_2},
    {"iso_8859-2:1987", Encoding::iso_8859_2},
    {"iso_8859-3", Encoding::iso_8859_3},
    {"iso_8859-3:1988", Encoding::iso_8859_3},
    {"iso_8859-4", Encoding::iso_8859_4},
    {"iso_8859-4:1988", Encoding::iso_8859_4},
    {"iso_8859-5", Encoding::iso_8859_5},
    {"iso_8859-5:1988", Encoding::iso_8859_5},
    {"iso_8859-6", Encoding::iso_8859_6},
    {"iso_8859-6:1987", Encoding::iso_8859_6},
    {"iso_8859-7", Encoding::iso_8859_7},
    {"iso_8859-7:1987", Encoding::iso_8859_7},
    {"iso_8859-8", Encoding::iso_8859_8},
    {"iso_8859-8:1988", Encoding::iso_8859_8},
    {"iso_8859-9", Encoding::windows_1254},
    {"iso_8859-9:1989", Encoding::windows_1254},
    {"koi", Encoding::koi8_r},
    {"koi8", Encoding::koi8_r},
    {"koi8-r", Encoding::koi8_r},
    {"koi8-ru", Encoding::koi8_u},
    {"koi8-u", Encoding::koi8_u},
    {"koi8_r", Encoding::koi8_r},
    {"korean", Encoding::euc_kr},
    {"ks_c_5601-1987", Encoding::euc_kr},
    {"ks_c_5601-1989", Encoding::euc_kr},
    {"ksc5601", Encoding::euc_kr},
    {"ksc_5601", Encoding::euc_kr},
    {"l1", Encoding::windows_1252},
    {"l2", Encoding::iso_8859_2},
    {"l3", Encoding::iso_8859_3},
    {"l4", Encoding::iso_8859_4},
    {"l5", Encoding::windows_1254},
    {"l6", Encoding::iso_8859_10},
    {"l9", Encoding::iso_8859_15},
    {"latin1", Encoding::windows_1252},
    {"latin2", Encoding::iso_8859_2},
    {"latin3", Encoding::iso_8859_3},
    {"latin4", Encoding::iso_8859_4},
    {"latin5", Encoding::windows_1254},
    {"latin6", Encoding::iso_8859_10},
    {"logical", Encoding::iso_8859_8_i},
    {"mac", Encoding::macintosh},
    {"macintosh", Encoding::macintosh},
    {"ms932", Encoding::shift_jis},
    {"ms_kanji", Encoding::shift_jis},
    {"replacement", Encoding::replacement},
    {"shift-jis", Encoding::shift_jis},
    {"shift_jis", Encoding::shift_jis},
    {"sjis", Encoding::shift_jis},
    {"sun_eu_greek", Encoding::iso_8859_7},
    {"tis-620", Encoding::windows_874},
    {"ucs-2", Encoding::utf_16le},
    {"unicode", Encoding::utf_16le},
    {"unicode-1-1-utf-8", Encoding::utf_8},
    {"unicode11utf8", Encoding::utf_8},
    {"unicode20utf8", Encoding::utf_8},
    {"unicodefeff", Encoding::utf_16le},
    {"unicodefffe", Encoding::utf_16be},
    {"us-ascii", Encoding::windows_1252},
    {"utf-16", Encoding::utf_16le},
    {"utf-16be", Encoding::utf_16be},
    {"utf-16le", Encoding::utf_16le},
    {"utf-8", Encoding::utf_8},
    {"utf8", Encoding::utf_8},
    {"visual", Encoding::iso_8859_8},
    {"windows-1250", Encoding::windows_1250},
    {"windows-1251", Encoding::windows_1251},
    {"windows-1252", Encoding::windows_1252},
    {"windows-1253", Encoding::windows_1253},
    {"windows-1254", Encoding::windows_1254},
    {"windows-1255", Encoding::windows_1255},
    {"windows-1256", Encoding::windows_1256},
    {"windows-1257", Encoding::windows_1257},
    {"windows-1258", Encoding::windows_1258},
    {"windows-31j", Encoding::shift_jis},
    {"windows-874", Encoding::windows_874},
    {"windows-949", Encoding::euc_kr},
    {"x-cp1250", Encoding::windows_1250},
    {"x-cp1251", Encoding::windows_1251},
    {"x-cp1252", Encoding::windows_1252},
    {"x-cp1253", Encoding::windows_1253},
    {"x-cp1254", Encoding::windows_1254},
    {"x-cp1255", Encoding::windows_1255},
    {"x-cp1256", Encoding::windows_1256},
    {"x-cp1257", Encoding::windows_1257},
    {"x-cp1258", Encoding::windows_1258},
    {"x-euc-jp", Encoding::euc_jp},
    {"x-gbk", Encoding::gbk},
    {"x-mac-cyrillic", Encoding::x_mac_cyrillic},
    {"x-mac-roman", Encoding::macintosh},
    {"x-mac-ukrainian", Encoding::x_mac_cyrillic},
    {"x-sjis", Encoding::shift_jis},
    {"x-unicode20utf8", Encoding::utf_8},
    {"x-user-defined", Encoding::x_user_defined},
    {"x-x-big5", Encoding::big5},
};

// Indexed by the Encoding value, so this list must keep the enum's order; encoding_name does no
// bounds check of its own.
constexpr std::string_view kNames[] = {
    "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",     "ISO-8859-4",
    "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",     "ISO-8859-8-I",
    "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",    "ISO-8859-16",
    "KOI8-R",       "KOI8-U",       "macintosh",    "windows-874",    "windows-1250",
    "windows-1251", "windows-1252", "windows-1253", "windows-1254",   "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
    "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",    "Shift_JIS",
    "EUC-KR",       "replacement",  "UTF-16BE",     "UTF-16LE",       "x-user-defined",
};
// x_user_defined is the last enumerator, so this ties the list's length to the enum's.
static_assert(std::size(kNames) == static_cast<std::size_t>(Encoding::x_user_defined) + 1);

using UpperHalf = std::array<char16_t, 128>;
// One table per single-byte encoding, from ibm866 to x_mac_cyrillic in enum order. Entry k gives
// the code point for byte 0x80 + k.
constexpr UpperHalf kSingleByte[] = {
#include "mail/charset_tables.inc"
};
// The range check in decode_text and its index arithmetic rely on the single-byte encodings being
// contiguous in the enum and on this count.
static_assert(std::size(kSingleByte) == static_cast<std::size_t>(Encoding::x_mac_cyrillic) -
                                            static_cast<std::size_t>(Encoding::ibm866) + 1);

// U+FFFD in UTF-8, three bytes; the replace lambda in decode_with_iconv depends on that length.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Writes a code point as one to four UTF-8 bytes, chosen by its size. For U+00E9 (below 0x800) it
// writes 0xC0 | 0x03 and 0x80 | 0x29, which are C3 A9. It does not check for surrogates or values
// above U+10FFFF.
void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The Encoding Standard's ASCII white space, used only to trim labels.
bool ascii_white_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// ASCII bytes are not copied one by one. start marks the first byte of the pending ASCII run, and
// that run is appended in one piece when a high byte or the end is reached. Each high byte maps to
// a two- or three-byte UTF-8 character, which is why the reserve adds half again.
std::string decode_single_byte(std::string_view bytes, const UpperHalf& upper) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) continue;
        out.append(bytes.substr(start, i - start));
        append_code_point(out, upper[byte - 0x80]);
        start = i + 1;
    }
    out.append(bytes.substr(start));
    return out;
}

// Bytes below 0x80 are themselves, and bytes from 0x80 up map to U+F780 onward. For example, 0x80
// gives U+F780 and 0xFF gives U+F7FF.
std::string decode_x_user_defined(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        append_code_point(out, byte < 0x80 ? char32_t{byte} : char32_t{0xF780} + (byte - 0x80));
    }
    return out;
}

// Reads two-byte code units, pairing surrogates into one code point. Unpaired surrogates and a
// trailing odd byte each become U+FFFD.
std::string decode_utf_16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    std::optional<char16_t> lead;  // a lead surrogate waiting for its trail
    std::size_t i = 0;
    // Steps whole units only, so an odd last byte is left for the check after the loop, with i
    // pointing at it.
    for (; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        // For bytes 3D D8 in little-endian order the unit is D83D; big-endian reverses the roles
        // of a and b.
        const char16_t unit =
            big_endian ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
        // A waiting lead and a trail combine. For D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 =
        // U+1F600.
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                append_code_point(
                    out, 0x10000 + ((char32_t{*lead} - 0xD800) << 10) + (char32_t{unit} - 0xDC00));
                lead.reset();
                continue;
            }
            // A lead not followed by a trail becomes one U+FFFD. The current unit is not consumed
            // and is handled below, so a second lead starts a new pair.
            out += kReplacement;
            lead.reset();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A trail with no lead before it.
            out += kReplacement;
        } else {
            append_code_point(out, unit);
        }
    }
    // A lone lead surrogate or an odd byte at the end.
    if (lead || i < bytes.size()) out += kReplacement;
    return out;
}

// Deleter for the unique_ptr below, so the converter is closed on every return path.
struct IconvClose {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// The legacy multi-byte encodings through the C library's converters, whose tables are those
// the standard's indexes grew from; a byte that starts no character is U+FFFD.
std::string decode_with_iconv(std::string_view bytes, const char* name) {
    // If the C library cannot open this converter, the bytes are read as lossy UTF-8 instead.
    iconv_t opened = iconv_open("UTF-8", name);
    if (opened == reinterpret_cast<iconv_t>(-1)) return core::utf8_lossy(bytes);
    std::unique_ptr<void, IconvClose> cd(opened);
    std::string out;
    // A first guess at the output size; every later growth doubles the buffer.
    out.resize(bytes.size() + bytes.size() / 2 + 16);
    std::size_t used = 0;
    // iconv takes its input as a non-const char**; it advances the pointer and reads through it.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    // Writes U+FFFD over buffer bytes at used, leaving the string's size unchanged, after doubling
    // the buffer if fewer than three bytes remain.
    auto replace = [&] {
        if (out.size() - used < kReplacement.size()) out.resize(out.size() * 2);
        out.replace(used, kReplacement.size(), kReplacement);
        used += kReplacement.size();
    };
    while (in_left > 0) {
        char* to = out.data() + used;
        std::size_t to_left = out.size() - used;
        // iconv advances in and to and decrements both counts, even when it stops with an error.
        const std::size_t done = iconv(cd.get(), &in, &in_left, &to, &to_left);
        // used is recomputed from to before any resize, because a resize can move out's data and
        // leave to pointing at freed memory.
        used = static_cast<std::size_t>(to - out.data());
        // Success means all remaining input was converted.
        if (done != static_cast<std::size_t>(-1)) break;
        // The output is full. Doubling it and looping resumes the conversion from where in now
        // points.
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ) {
            replace();
            ++in;
            --in_left;
        } else {
            // EINVAL: the input ends inside a character.
            replace();
            in_left = 0;
        }
    }
    // What the converter's shift state still holds.
    for (;;) {
        char* to = out.data() + used;
        std::size_t to_left = out.size() - used;
        const std::size_t done = iconv(cd.get(), nullptr, nullptr, &to, &to_left);
        used = static_cast<std::size_t>(to - out.data());
        if (done == static_cast<std::size_t>(-1) && errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        break;
    }
    // Drops the unused tail of the buffer.
    out.resize(used);
    return out;
}

}  // namespace

// Trims ASCII white space and lower-cases ASCII letters only. For example, " Latin1 " becomes
// "latin1", which gives windows_1252.
std::optional<Encoding> encoding_for_label(std::string_view label) {
    while (!label.empty() && ascii_white_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && ascii_white_space(label.back())) label.remove_suffix(1);
    // The 32-byte limit bounds the stack buffer below and exceeds every label in the table;
    // anything longer cannot match.
    if (label.empty() || label.size() > 32) return std::nullopt;
    char lower[32];
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view key(lower, label.size());
    // The binary search needs kLabels sorted by bytes. A row added out of order makes lookups fail
    // silently.
    const auto* found =
        std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                         [](const Label& a, std::string_view b) { return a.label < b; });
    // lower_bound gives the first row not less than the key, so an absent label lands on a
    // neighbour or the end, and only an exact match counts.
    if (found == std::end(kLabels) || found->label != key) return std::nullopt;
    return found->encoding;
}

// Copies the labels in table order, which is byte order.
std::vector<std::string_view> encoding_labels() {
    std::vector<std::string_view> out;
    for (const Label& label : kLabels) out.push_back(label.label);
    return out;
}

std::string_view encoding_name(Encoding encoding) {
    return kNames[static_cast<std::size_t>(encoding)];
}

// ibm866 to x_mac_cyrillic are the single-byte encodings. Their table index is the enum value less
// ibm866's, so windows_1252 (21) uses table 20.
std::string decode_text(std::string_view bytes, Encoding encoding) {
    if (encoding >= Encoding::ibm866 && encoding <= Encoding::x_mac_cyrillic) {
        return decode_single_byte(bytes, kSingleByte[static_cast<std::size_t>(encoding) -
                                                     static_cast<std::size_t>(Encoding::ibm866)]);
    }
    switch (encoding) {
        // The standard's gbk decoder is its gb18030 decoder.
        case Encoding::gbk:
        case Encoding::gb18030:
            return decode_with_iconv(bytes, "GB18030");
        // Big5 as the standard has it holds the HKSCS extensions.
        case Encoding::big5:
            return decode_with_iconv(bytes, "BIG5-HKSCS");
        case Encoding::euc_jp:
            return decode_with_iconv(bytes, "EUC-JP");
        case Encoding::iso_2022_jp:
            return decode_with_iconv(bytes, "ISO-2022-JP");
        // Shift_JIS as the standard has it is Windows code page 932, EUC-KR code page 949.
        case Encoding::shift_jis:
            return decode_with_iconv(bytes, "CP932");
        case Encoding::euc_kr:
            return decode_with_iconv(bytes, "CP949");
        // Encodings that browsers refuse to read (they can smuggle markup past a filter): any
        // bytes are one U+FFFD.
        case Encoding::replacement:
            // Empty input stays empty; any other input, however long, gives a single U+FFFD.
            return bytes.empty() ? std::string() : std::string(kReplacement);
        case Encoding::utf_16be:
            return decode_utf_16(bytes, true);
        case Encoding::utf_16le:
            return decode_utf_16(bytes, false);
        case Encoding::x_user_defined:
            return decode_x_user_defined(bytes);
        // Among the enumerators, only utf_8 reaches this case.
        default:
            return core::utf8_lossy(bytes);
    }
}

// The UTF-16 byte orders can't both match, so only the UTF-8 check's place matters.
std::optional<ByteOrderMark> byte_order_mark(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return ByteOrderMark{Encoding::utf_8, 3};
    if (bytes.starts_with("\xFE\xFF")) return ByteOrderMark{Encoding::utf_16be, 2};
    if (bytes.starts_with("\xFF\xFE")) return ByteOrderMark{Encoding::utf_16le, 2};
    return std::nullopt;
}

// A mark overrides the given encoding and is dropped. FF FE 41 00 with windows_1252 decodes 41 00
// as UTF-16LE, giving "A".
std::string decode_with_bom(std::string_view bytes, Encoding encoding) {
    if (std::optional<ByteOrderMark> bom = byte_order_mark(bytes)) {
        return decode_text(bytes.substr(bom->length), bom->encoding);
    }
    return decode_text(bytes, encoding);
}

// Valid UTF-8 is copied unchanged. One invalid byte anywhere makes the whole text windows-1252, so
// each byte of the other multi-byte sequences is decoded separately.
std::string decode_undeclared(std::string_view bytes) {
    if (core::utf8_is_valid(bytes)) return std::string(bytes);
    return decode_text(bytes, Encoding::windows_1252);
}

}  // namespace lumarth::mail
