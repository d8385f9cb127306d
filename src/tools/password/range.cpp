/*
 * Computes the SHA-1 of a password with OpenSSL and writes it as 40 upper-case hexadecimal digits,
 * split into a prefix that is sent and a suffix kept secret. It then scans the range reply line by
 * line for that suffix and parses the matching count with an overflow check.
 */
#include "tools/password/range.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/utf8.h"

namespace lumarth::tools {
namespace {

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    // Only one leading "+" is removed; "+" on its own is empty afterwards and therefore
    // unreadable.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = UINT64_MAX;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The check comes before multiplying. At a value of 1844674407370955161, a digit of 5
        // still fits and gives UINT64_MAX, while a 6 would overflow and returns nullopt.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

RangeParts password_range_parts(std::string_view password) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    // A digest that cannot be computed means a broken crypto library, not a condition to handle.
    if (EVP_Digest(password.data(), password.size(), digest.data(), &digest_size, EVP_sha1(),
                   nullptr) != 1 ||
        digest_size != 20) {
        std::fputs("SHA-1 unavailable\n", stderr);
        std::abort();
    }

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::array<char, 40> hex{};
    // High nibble first, so the byte 0x3A becomes "3A".
    for (std::size_t i = 0; i < 20; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    RangeParts parts;
    parts.prefix.assign(hex.data(), kRangePrefixLength);
    parts.suffix =
        api::SecretText(std::string_view(hex.data() + kRangePrefixLength, kRangeSuffixLength));
    // Once the parts are built, the whole buffers are wiped, not only the 20 bytes that were used.
    OPENSSL_cleanse(digest.data(), digest.size());
    OPENSSL_cleanse(hex.data(), hex.size());
    return parts;
}

std::uint64_t range_count_for_suffix(std::string_view reply, std::string_view suffix) {
    while (true) {
        // When there is no line feed, npos makes substr take the rest, so a last line without a
        // line feed is still read.
        const std::size_t end = reply.find('\n');
        const std::string_view line = core::trim_unicode_white_space(reply.substr(0, end));
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            equal_ignoring_ascii_case(line.substr(0, colon), suffix)) {
            // The first matching line decides, even when its count is unreadable.
            return parse_count(core::trim_unicode_white_space(line.substr(colon + 1))).value_or(0);
        }
        // Stops after the last line; an empty reply also gives 0.
        if (end == std::string_view::npos) return 0;
        reply.remove_prefix(end + 1);
    }
}

}  // namespace lumarth::tools
