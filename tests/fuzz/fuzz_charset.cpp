// The readers of the charsets mail declares: the table of labels, every decoder, and the rewrite
// of raw header values (encoded words and raw 8-bit bytes). The input is a label, a line feed,
// then the bytes; an input without a line feed is all label and no bytes.
//
// Checked on every input:
// - a label resolves exactly when its ASCII-lowercased form without surrounding ASCII white space
//   is one of the table's labels, and then to the same encoding whatever its letter case and
//   whatever white space surrounds it;
// - every decoder gives valid UTF-8 of at most three bytes per input byte, a stateless decoder
//   (and UTF-16's between characters) gives the same text for the bytes cut anywhere as for the
//   bytes whole, and text of ASCII
//   bytes reads as itself in every encoding that is ASCII-compatible;
// - a raw header value comes back as valid UTF-8 no more than linearly longer; a value that is
//   UTF-8 without encoded words comes back as it was;
// - an encoded word in a known charset, B or Q, alone or between text, comes back as one UTF-8
//   word holding exactly the text its charset's decoder gives, and the bytes spread over two
//   words of that charset give the same text as one word.
// AddressSanitizer and libFuzzer's limits catch the rest: no crash, no leak, no runaway memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "mail/charset.h"
#include "mail/header_text.h"

namespace {

namespace mail = lumarth::mail;
using mail::Encoding;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr std::size_t kEncodings = static_cast<std::size_t>(Encoding::x_user_defined) + 1;

bool white(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

const std::set<std::string, std::less<>>& table() {
    static const std::set<std::string, std::less<>> labels = [] {
        std::set<std::string, std::less<>> out;
        for (std::string_view label : mail::encoding_labels()) out.emplace(label);
        return out;
    }();
    return labels;
}

void check_label(std::string_view label, std::string_view bytes) {
    const std::optional<Encoding> found = mail::encoding_for_label(label);
    std::string_view trimmed = label;
    while (!trimmed.empty() && white(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && white(trimmed.back())) trimmed.remove_suffix(1);
    std::string key;
    for (char c : trimmed) key += ascii_lower(c);
    check(found.has_value() == table().contains(key));
    if (!found) return;

    // The same label in other cases and other white space: the bytes say which letters flip and
    // what surrounds it.
    std::string flipped;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const bool up = i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 1);
        flipped += up ? ascii_upper(label[i]) : ascii_lower(label[i]);
    }
    std::string upper;
    for (char c : label) upper += ascii_upper(c);
    static constexpr char kWhite[] = {'\t', '\n', '\f', '\r', ' '};
    std::string around;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) {
        around += kWhite[static_cast<unsigned char>(bytes[i]) % sizeof kWhite];
    }
    for (const std::string& variant :
         {key, upper, flipped, around + flipped + around, around + key, key + around}) {
        check(mail::encoding_for_label(variant) == found);
    }
}

bool stateless(Encoding encoding) {
    return encoding >= Encoding::ibm866 && encoding <= Encoding::x_mac_cyrillic ||
           encoding == Encoding::x_user_defined;
}

bool ascii_compatible(Encoding encoding) {
    return encoding != Encoding::utf_16be && encoding != Encoding::utf_16le &&
           encoding != Encoding::replacement;
}

void check_decoder(std::string_view bytes, Encoding encoding) {
    const std::string text = mail::decode_text(bytes, encoding);
    check(lumarth::core::utf8_is_valid(text));
    check(text.size() <= 3 * bytes.size());

    const bool utf_16 = encoding == Encoding::utf_16be || encoding == Encoding::utf_16le;
    std::size_t cut = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % bytes.size();
    if (utf_16) {
        // Between two-byte units, and not inside a surrogate pair.
        cut &= ~std::size_t{1};
        if (cut >= 2) {
            const auto high = static_cast<unsigned char>(
                bytes[encoding == Encoding::utf_16be ? cut - 2 : cut - 1]);
            if (high >= 0xD8 && high <= 0xDB) cut -= 2;
        }
    }
    if (stateless(encoding) || utf_16) {
        check(mail::decode_text(bytes.substr(0, cut), encoding) +
                  mail::decode_text(bytes.substr(cut), encoding) ==
              text);
    }

    bool ascii = true;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // In ISO-2022-JP the escape byte switches the character set.
        if (byte >= 0x80 || (byte == 0x1B && encoding == Encoding::iso_2022_jp)) ascii = false;
    }
    if (ascii && ascii_compatible(encoding)) check(text == bytes);
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n =
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
            static_cast<unsigned char>(bytes[i + 2]);
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
                kAlphabet[n & 63]};
    }
    if (i < bytes.size()) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63],
                i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=', '='};
    }
    return out;
}

std::string q_encoded(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += {'=', kHex[byte >> 4], kHex[byte & 15]};
    }
    return out;
}

void check_header(std::string_view raw) {
    const std::string value = mail::header_value_for_decoding(raw);
    check(lumarth::core::utf8_is_valid(value));
    check(value.size() <= 4 * raw.size() + 16);
    if (lumarth::core::utf8_is_valid(raw) && raw.find("=?") == std::string_view::npos) {
        check(value == raw);
    }
}

// Encoded words made of the label and the bytes, when the label can stand in one.
void check_encoded_words(std::string_view label, std::string_view bytes) {
    if (label.empty() || label.size() > 64) return;
    for (char c : label) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '?' || c == '*') return;
    }
    const std::optional<Encoding> encoding = mail::encoding_for_label(label);
    if (!encoding) return;
    std::string text = mail::decode_text(bytes, *encoding);
    for (char& c : text) {
        if (c == '\0') c = ' ';  // the header decoder's values are C strings
    }
    const std::string word = text.empty() ? "" : "=?utf-8?b?" + base64(text) + "?=";
    const std::string front = "=?" + std::string(label);
    const std::size_t cut = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % bytes.size();
    const std::string first(bytes.substr(0, cut));
    const std::string second(bytes.substr(cut));

    check(mail::header_value_for_decoding(front + "?B?" + base64(bytes) + "?=") == word);
    check(mail::header_value_for_decoding(front + "?q?" + q_encoded(bytes) + "?=") == word);
    check(mail::header_value_for_decoding("Re: " + front + "?b?" + base64(bytes) + "?= (x)") ==
          "Re: " + word + " (x)");
    check(mail::header_value_for_decoding(front + "?b?" + base64(first) + "?= \r\n " + front +
                                          "?Q?" + q_encoded(second) + "?=") == word);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view label = input.substr(0, line_end);
    const std::string_view bytes =
        line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

    check_label(label, bytes);
    // The label's encoding, or for a label the table does not know one the label's length picks,
    // so that every decoder meets every input.
    const Encoding encoding =
        mail::encoding_for_label(label).value_or(static_cast<Encoding>(label.size() % kEncodings));
    check_decoder(bytes, encoding);
    check_header(bytes);
    check_header(input);
    check_encoded_words(label, bytes);
    return 0;
}
