/*
 * Parses URL text into a Url and writes it back out, following the WHATWG URL rules that browsers
 * use, cut down to what the program needs. parse() trims the input and reads the scheme, refusing
 * file URLs. It then reads userinfo, host, port, path, query and fragment, percent-encoding each
 * part with its own encode set. Text without an authority is accepted only through
 * url_parse_link(), via parse_opaque(). Hosts of the web schemes are percent-decoded, mapped to
 * ASCII with libidn2 when needed and, if numeric, rewritten as canonical IPv4 text. serialize()
 * and origin() rebuild text from the stored fields.
 */
#include "core/url.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/utf8.h"

namespace lumarth::core {
namespace {

bool is_alpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(unsigned char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
// ASCII-only case folding with no locale: bytes of multi-byte UTF-8 characters are never in A–Z,
// so they pass through unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

enum class EncodeSet { c0_control, fragment, query, web_query, path, userinfo };

// Every set encodes bytes below 0x20 and above 0x7E, which covers each byte of a multi-byte UTF-8
// character. c0_control adds nothing more, and the other sets add their own ASCII characters. For
// example, a space is kept by c0_control but becomes "%20" in the path set.
bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    std::string_view extra;
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            extra = " \"<>`";
            break;
        case EncodeSet::query:
            extra = " \"#<>";
            break;
        case EncodeSet::web_query:
            extra = " \"#<>'";
            break;
        case EncodeSet::path:
            extra = " \"#<>?^`{}";
            break;
        case EncodeSet::userinfo:
            extra = " \"#<>?^`{}/:;=@[\\]|";
            break;
    }
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Each byte that needs encoding becomes "%" and two upper-case hex digits; other bytes are copied
// as they are.
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

std::string encoded(std::string_view text, EncodeSet set) {
    std::string out;
    append_encoded(out, text, set);
    return out;
}

// A "%" followed by two hex digits becomes that byte, so "%41" gives "A". A "%" without two hex
// digits after it is kept literally, and a stray "%" left in a host is refused later.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Schemes whose URLs always have a host and a hierarchical path, with their default ports.
struct WebScheme {
    std::string_view name;
    std::uint16_t port;
};
// These are the special schemes. A port equal to a scheme's default is dropped while parsing, and
// origin() gives a real origin only for these schemes.
constexpr std::array<WebScheme, 5> kWebSchemes{{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
}};

const WebScheme* find_web_scheme(std::string_view scheme) {
    for (const WebScheme& s : kWebSchemes) {
        if (s.name == scheme) return &s;
    }
    return nullptr;
}

// These characters may not appear in a non-web host. Domains also forbid control bytes, "%" and
// DEL, checked after percent-decoding and IDNA mapping.
bool forbidden_host_code_point(unsigned char c) {
    return c == 0 || std::string_view("\t\n\r #/:<>?@[\\]^|").find(static_cast<char>(c)) !=
                         std::string_view::npos;
}

bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part: "a..b" gives "a", "", "b", and empty text gives one empty
// part. ends_in_number() and parse_ipv4() rely on parts.back() existing.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x"). Values are
// capped well above 2^32 so that absurdly long numbers cannot overflow but still fail later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    // A lone "0" stays decimal. "0x" alone leaves empty text and parses as zero, "012" is octal
    // ten, and "0x1A" is twenty-six.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        int digit = -1;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        value = value * radix + digit;
        // Clamping keeps the multiply from overflowing, since kCap × 16 plus a digit is far below
        // 2^64. kCap also exceeds any part parse_ipv4() accepts, so a clamped value is still
        // refused there.
        if (value > kCap) value = kCap;
    }
    return value;
}

// A host whose last label is a number must be an IPv4 address: "example.0x1" is not a domain.
bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> parts = split(host, '.');
    // One trailing dot is ignored, so "1.2.3.4." is judged by "4". An empty host gives false.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_digit(c);
        if (all_digits) return true;
    }
    // Any label parse_ipv4_number() accepts also counts, such as "0x1f" or "017". So "example.0x1"
    // goes to parse_ipv4(), which refuses it because "example" is not a number.
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

// Reads the text between the brackets into eight 16-bit pieces. compress records where "::"
// appeared, and the pieces read after it are moved to the end once the loop finishes.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
    };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        // A ":" where a piece should start is the second colon of "::", which stands for at least
        // one zero piece. A second "::" is refused.
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
            value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> v4;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) {
                    return std::nullopt;
                }
                while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
                    unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!v4) {
                        v4 = number;
                    } else if (*v4 == 0) {
                        return std::nullopt;
                    } else {
                        v4 = *v4 * 10 + number;
                    }
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        // A piece must be followed by ":" and more text, or by the end. A trailing single ":" or
        // any other character fails.
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // For "1::2", 1 is stored at index 0. The second ":" moves piece to 2 and sets compress to 2,
    // and 2 is stored at index 2, leaving piece at 3. One swap then moves it to index 7, giving
    // 1:0:0:0:0:0:0:2. Without "::", exactly eight pieces are required.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // best starts at 1, so a lone zero piece is never compressed, and the strict ">" keeps the
    // first of equal runs. For 1:0:0:2:0:0:0:3 compress is 4, and the output is "[1:0:0:2::3]" in
    // lower-case hex without leading zeros.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            out += (i == 0) ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        std::uint16_t v = address[i];
        do {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

struct Idn2Free {
    void operator()(char* p) const { idn2_free(p); }
};

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string lowered = lower(domain);
    bool has_alabel = false;
    for (std::string_view label : split(lowered, '.')) {
        has_alabel = has_alabel || label.starts_with("xn--");
    }
    // Plain ASCII names only need lower-casing; libidn2 is stricter than browsers about them
    // (hyphens, underscores), so it only sees names with Unicode or punycode labels.
    if (ascii && !has_alabel) return lowered;
    char* raw = nullptr;
    // Pure ASCII with an "xn--" label is passed lower-cased, and Unicode input is passed as given.
    // Input is normalised to NFC, and the nontransitional mapping encodes characters such as "ß"
    // instead of mapping them to "ss".
    int rc = idn2_to_ascii_8z(ascii ? lowered.c_str() : domain.c_str(), &raw,
                              IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    std::unique_ptr<char, Idn2Free> out(raw);
    if (rc != IDN2_OK || !out) return std::nullopt;
    std::string result = lower(out.get());
    if (result.empty()) return std::nullopt;
    return result;
}

// Bracketed text must be IPv6 and is returned in canonical form. Hosts of non-web schemes are only
// checked for forbidden characters and encoded. Web hosts are percent-decoded, must be valid
// UTF-8, go through domain_to_ascii() and, when their last label is numeric, must form an IPv4
// address.
std::optional<std::string> parse_host(std::string_view input, bool web) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
        auto pieces = parse_ipv6_pieces(input.substr(1, input.size() - 2));
        if (!pieces) return std::nullopt;
        return serialize_ipv6(*pieces);
    }
    if (!web) {
        for (char c : input) {
            if (forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
        }
        return encoded(input, EncodeSet::c0_control);
    }
    // Decoding comes first, so "%41" and "A" give the same host "a".
    std::string domain = percent_decode(input);
    if (!utf8_is_valid(domain)) return std::nullopt;
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (char c : *ascii) {
        if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// Dot segments may also be written "%2e" in either case. The path set never encodes "%", so the
// encoded segment still shows that form.
bool single_dot(std::string_view s) {
    return s == "." || equals_ignore_case(s, "%2e");
}

bool double_dot(std::string_view s) {
    return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
           equals_ignore_case(s, "%2e%2e");
}

// The rest of a URL without an authority, after "scheme:". A path that starts with "/" is kept as
// written too: only http(s) and mailto links are used, so its dot segments do not matter.
std::optional<Url> parse_opaque(Url url, std::string_view rest) {
    url.opaque = true;
    std::size_t end = rest.find_first_of("?#");
    std::string_view path = rest.substr(0, end);
    for (std::size_t k = 0; k < path.size(); ++k) {
        // A blank is kept, except the last one before a query or fragment.
        if (path[k] == ' ' && k + 1 == path.size() && end != std::string_view::npos) {
            url.path += "%20";
        } else {
            append_encoded(url.path, path.substr(k, 1), EncodeSet::c0_control);
        }
    }
    if (end != std::string_view::npos) {
        std::size_t hash = rest.find('#', end);
        if (rest[end] == '?') {
            std::string_view query = rest.substr(
                end + 1, hash == std::string_view::npos ? std::string_view::npos : hash - end - 1);
            url.query = encoded(query, EncodeSet::query);
        }
        if (hash != std::string_view::npos) {
            url.fragment = encoded(rest.substr(hash + 1), EncodeSet::fragment);
        }
    }
    return url;
}

std::optional<Url> parse(std::string_view raw, bool allow_opaque) {
    // Invalid UTF-8 anywhere, even in white space that would be trimmed, refuses the whole input.
    if (!utf8_is_valid(raw)) return std::nullopt;
    std::size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    std::string text;
    for (char c : raw.substr(begin, end - begin)) {
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    }
    const std::string_view in = text;
    const std::size_t n = in.size();

    Url url;
    std::size_t i = 0;
    // The scheme is a letter followed by letters, digits, "+", "-" or ".", and it must end in ":".
    // Text with no scheme, such as "example.com", is refused.
    if (n == 0 || !is_alpha(in[0])) return std::nullopt;
    while (i < n &&
           (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) {
        ++i;
    }
    if (i == n || in[i] != ':') return std::nullopt;
    url.scheme = lower(in.substr(0, i));
    ++i;
    const WebScheme* web = find_web_scheme(url.scheme);
    if (url.scheme == "file") return std::nullopt;

    if (web) {
        // Browsers accept any run of slashes, either way round, before the authority.
        while (i < n && (in[i] == '/' || in[i] == '\\')) ++i;
    } else if (in.substr(i, 2) == "//") {
        i += 2;
    } else if (allow_opaque) {
        return parse_opaque(std::move(url), in.substr(i));
    } else {
        return std::nullopt;
    }

    // For web schemes a backslash ends the authority and separates path segments, as "/" does.
    auto ends_authority = [&](char c) {
        return c == '/' || c == '?' || c == '#' || (web && c == '\\');
    };
    std::size_t authority_end = i;
    while (authority_end < n && !ends_authority(in[authority_end])) ++authority_end;
    std::string_view authority = in.substr(i, authority_end - i);

    std::string_view host_port = authority;
    // The last "@" ends the userinfo, so "a@b@host" gets the username "a%40b". Only the first ":"
    // of the userinfo splits username from password.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        host_port = authority.substr(at + 1);
        std::size_t colon = userinfo.find(':');
        url.username = encoded(userinfo.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos) {
            url.password = encoded(userinfo.substr(colon + 1), EncodeSet::userinfo);
        }
    }

    bool in_brackets = false;
    std::size_t colon = std::string_view::npos;
    // A ":" inside brackets belongs to an IPv6 address; the first ":" outside them starts the
    // port.
    for (std::size_t k = 0; k < host_port.size(); ++k) {
        if (host_port[k] == '[') in_brackets = true;
        if (host_port[k] == ']') in_brackets = false;
        if (host_port[k] == ':' && !in_brackets) {
            colon = k;
            break;
        }
    }
    std::string_view host_text = host_port.substr(0, colon);
    if (host_text.empty()) return std::nullopt;
    auto host = parse_host(host_text, web != nullptr);
    if (!host || host->empty()) return std::nullopt;
    url.host = std::move(*host);

    if (colon != std::string_view::npos) {
        std::string_view port_text = host_port.substr(colon + 1);
        std::uint32_t port = 0;
        // An empty port after ":" gives no port. Each digit is checked against 65535 as it is
        // added, so long digit runs cannot overflow. A port equal to the default, such as 443 for
        // https, is dropped.
        for (char c : port_text) {
            if (!is_digit(c)) return std::nullopt;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return std::nullopt;
        }
        if (!port_text.empty() && !(web && web->port == port)) {
            url.port = static_cast<std::uint16_t>(port);
        }
    }

    std::size_t path_end = authority_end;
    while (path_end < n && in[path_end] != '?' && in[path_end] != '#') ++path_end;
    std::string_view path_in = in.substr(authority_end, path_end - authority_end);

    auto is_separator = [&](char c) { return c == '/' || (web && c == '\\'); };
    std::vector<std::string> segments;
    // A web URL always has at least one (possibly empty) segment; other URLs only when the
    // authority is followed by a slash.
    if (web || !path_in.empty()) {
        if (!path_in.empty() && is_separator(path_in[0])) path_in.remove_prefix(1);
        std::size_t start = 0;
        while (true) {
            std::size_t stop = start;
            while (stop < path_in.size() && !is_separator(path_in[stop])) ++stop;
            bool by_separator = stop < path_in.size();
            std::string buffer = encoded(path_in.substr(start, stop - start), EncodeSet::path);
            if (double_dot(buffer)) {
                if (!segments.empty()) segments.pop_back();
                if (!by_separator) segments.emplace_back();
            } else if (single_dot(buffer)) {
                if (!by_separator) segments.emplace_back();
            } else {
                segments.push_back(std::move(buffer));
            }
            if (!by_separator) break;
            start = stop + 1;
        }
    }
    for (const std::string& segment : segments) {
        url.path += '/';
        url.path += segment;
    }

    if (path_end < n) {
        std::size_t hash = in.find('#', path_end);
        // Everything after the first "#" is fragment, even a "?". The web_query set also encodes
        // "'".
        if (in[path_end] == '?') {
            std::string_view query =
                in.substr(path_end + 1, hash == std::string_view::npos ? std::string_view::npos
                                                                       : hash - path_end - 1);
            url.query = encoded(query, web ? EncodeSet::web_query : EncodeSet::query);
        }
        if (hash != std::string_view::npos) {
            url.fragment = encoded(in.substr(hash + 1), EncodeSet::fragment);
        }
    }
    return url;
}

}  // namespace

// Accepts only URLs with an authority: web schemes, or other schemes followed by "//".
std::optional<Url> url_parse(std::string_view raw) {
    return parse(raw, false);
}

// Also accepts opaque URLs such as mailto links.
std::optional<Url> url_parse_link(std::string_view raw) {
    return parse(raw, true);
}

// Userinfo is written only when one of its parts is non-empty, so an empty username with password
// "pw" gives ":pw@". A query or fragment that is present but empty still writes its "?" or "#".
std::string Url::serialize() const {
    if (opaque) {
        std::string out = scheme + ":" + path;
        if (query) out += '?' + *query;
        if (fragment) out += '#' + *fragment;
        return out;
    }
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ':' + password;
        out += '@';
    }
    out += host;
    if (port) out += ':' + std::to_string(*port);
    out += path;
    if (query) out += '?' + *query;
    if (fragment) out += '#' + *fragment;
    return out;
}

std::string Url::origin() const {
    if (!find_web_scheme(scheme)) return "null";
    std::string out = scheme + "://" + host;
    if (port) out += ':' + std::to_string(*port);
    return out;
}

}  // namespace lumarth::core
