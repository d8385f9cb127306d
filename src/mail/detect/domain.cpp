/*
 * Turns the text after an address's at sign into a plain ASCII domain, the way a browser reads a
 * URL host. Percent escapes are decoded and the result must be valid UTF-8. ICU's UTS #46 mapping
 * then lower-cases it and encodes international labels, and forbidden characters are refused. A
 * numeric last label goes to the URL parser as IPv4. The result must then pass is_mail_domain's
 * stricter label rules. One ICU IDNA object is opened on first use and shared by every later call.
 */
#include "mail/detect/domain.h"

#include <unicode/locid.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>

#include "core/url.h"
#include "core/utf8.h"

namespace lumarth::mail::detect {
namespace {

// 253 is the longest DNS name in text form without a trailing dot, and 63 the longest label.
constexpr std::size_t kMaxDomainLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool is_ascii_alpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(unsigned char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(unsigned char c) {
    if (is_ascii_digit(c)) return c - '0';
    // Callers pass only hex digits; OR-ing 0x20 lower-cases a letter, so 'F' becomes 'f' and gives
    // 15.
    return (c | 0x20) - 'a' + 10;
}

bool is_label(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '-') return false;
    }
    return true;
}

// A URL host's forbidden domain code points (all ASCII).
bool forbidden_in_domain(unsigned char c) {
    // Refuses control characters, space, DEL, '%' and the listed punctuation; '.' and '-' pass.
    return c <= 0x20 || c == 0x7F || c == '%' ||
           std::string_view("#/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // An escape needs two hex digits after '%': "ex%61mple.com" decodes to "example.com",
        // while "%4" or "%zz" stays as written.
        if (c == '%' && i + 2 < text.size() &&
            is_ascii_hex(static_cast<unsigned char>(text[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct IdnaClose {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 as browsers apply it to URL hosts: nontransitional, joiners and bidi rules checked,
// hyphen positions and DNS lengths not (the mail domain rules check those afterwards).
const UIDNA* url_host_idna() {
    static const std::unique_ptr<UIDNA, IdnaClose> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        // On failure the static stays null, so every to_ascii call returns none instead of
        // retrying the open.
        if (U_FAILURE(status)) opened = nullptr;
        return std::unique_ptr<UIDNA, IdnaClose>(opened);
    }();
    return idna.get();
}

// These are DNS length and hyphen errors; is_mail_domain applies its own versions later, so ICU's
// are not allowed to reject.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> to_ascii(const std::string& domain) {
    const UIDNA* idna = url_host_idna();
    // Keeps the length, and the buffer size derived from it, within the int32_t range ICU's API
    // takes.
    if (!idna || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
    std::string out(domain.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        // On overflow ICU reports the needed length; the buffer is resized to it and the
        // conversion run once more. A second overflow gives none.
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        // Example: "Bücher.DE" becomes "xn--bcher-kva.de"; input that breaks the bidi or joiner
        // rules is refused.
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

// A host whose last label is a number is read as an IPv4 address (or refused), as browsers do.
bool ends_in_number(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    const std::size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    // Examples: "a.123" and "a.0x1F" end in a number, while "a.0x1G" and "a.b1" do not.
    const bool hex = last.starts_with("0x") || last.starts_with("0X");
    if (hex) last.remove_prefix(2);
    for (unsigned char c : last) {
        if (hex ? !is_ascii_hex(c) : !is_ascii_digit(c)) return false;
    }
    return true;
}

// The host of a URL, serialised: the ASCII form of a domain, or a dotted IPv4 address.
std::optional<std::string> url_host(std::string_view input) {
    // A bracketed IPv6 address is never a mail domain.
    if (input.empty() || input.front() == '[') return std::nullopt;
    const std::string decoded = percent_decode(input);
    // Decoding can produce arbitrary bytes, so invalid UTF-8 is refused before ICU sees it.
    if (!core::utf8_is_valid(decoded)) return std::nullopt;
    auto ascii = to_ascii(decoded);
    if (!ascii || ascii->empty()) return std::nullopt;
    for (unsigned char c : *ascii) {
        if (forbidden_in_domain(c)) return std::nullopt;
    }
    if (ends_in_number(*ascii)) {
        // The URL parser's own IPv4 reading (decimal, octal and hexadecimal parts).
        auto url = core::url_parse("http://" + *ascii + "/");
        if (!url) return std::nullopt;
        return url->host;
    }
    return ascii;
}

bool has_white_space(std::string_view text) {
    while (!text.empty()) {
        const core::Utf8Sequence seq = core::utf8_next(text);
        if (seq.valid && core::is_unicode_white_space(seq.code_point)) return true;
        text.remove_prefix(seq.length);
    }
    return false;
}

}  // namespace

bool is_mail_domain(std::string_view domain) {
    if (domain.empty() || domain.size() > kMaxDomainLength) return false;
    // A name without a dot, such as "localhost", is refused.
    if (domain.find('.') == std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = domain.find('.', start);
        const std::string_view label = domain.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Splitting on every dot makes empty labels fail, so "a..com", ".com" and "example.com."
        // are all refused.
        if (!is_label(label)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::optional<std::string> domain_of_address(std::string_view address) {
    const std::string_view trimmed = core::trim_unicode_white_space(address);
    const std::size_t at = trimmed.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view local = trimmed.substr(0, at);
    if (local.empty() || has_white_space(local)) return std::nullopt;
    auto host = url_host(trimmed.substr(at + 1));
    if (!host || !is_mail_domain(*host)) return std::nullopt;
    return host;
}

std::string normalized_address(std::string_view address) {
    const std::string_view trimmed = core::trim_unicode_white_space(address);
    // Text too long for ICU's int32_t lengths falls back to ASCII-only lower-casing.
    if (trimmed.size() > static_cast<std::size_t>(INT32_MAX)) return ascii_lower(trimmed);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    // The root locale keeps the mapping the same everywhere, so Turkish dotless-i rules never
    // apply.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so they are never altered.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view without_trailing_dots(std::string_view name) {
    while (name.ends_with('.')) name.remove_suffix(1);
    return name;
}

}  // namespace lumarth::mail::detect
