/*
 * Parses and orders semantic versions. parse_semver works from the right: build metadata after the
 * first '+', then pre-release identifiers after the first '-' in what remains, then exactly three
 * dot-separated numbers without leading zeros. compare_precedence orders by the three numbers,
 * then ranks a version without pre-release above one with it, then compares identifiers pairwise
 * through compare_identifier. Build metadata never takes part in ordering, and is_newer is the
 * strict greater-than of that order.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace lumarth::update {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Rejects empty text, non-digits, a leading zero ("01") and anything past the uint64 range, which
// from_chars reports as an error; "0" alone is allowed.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!all_digits(text)) return std::nullopt;
    if (text.size() > 1 && text.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at "." into identifiers that are each non-empty and made of [0-9A-Za-z-].
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text) {
    // An empty text and a leading, trailing or doubled dot each produce an empty part and fail,
    // e.g. "rc..1" or "rc.".
    std::vector<std::string> parts;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
            return std::nullopt;
        }
        parts.emplace_back(part);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

// Numeric identifiers compare as numbers; this relies on parse_semver having refused leading zeros
// in them. For "10" against "9", the lengths 2 > 1 decide: greater.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // No leading zeros, so the longer number is the larger one.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below an alphanumeric one.
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Both alphanumeric: a byte-wise comparison, so "RC" sorts before "rc" and "alpha" before
    // "beta".
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    // Build metadata is split off first because its identifiers may contain '-'; in
    // "1.0.0+build-7", "-7" must not be read as a pre-release. Leading zeros are allowed here.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        if (!parse_identifiers(build)) return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        auto prerelease = parse_identifiers(text.substr(dash + 1));
        if (!prerelease) return std::nullopt;
        for (const auto& identifier : *prerelease) {
            // Leading zeros are refused only in all-digit pre-release identifiers: "rc.01" fails,
            // "0a" passes.
            if (all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
                return std::nullopt;
            }
        }
        version.prerelease = std::move(*prerelease);
        text = text.substr(0, dash);
    }
    std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *fields[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above every pre-release of it.
    if (a.prerelease.empty() || b.prerelease.empty()) {
        // Reached when at least one side has no pre-release. Comparing the two bools ranks a
        // release above its pre-release (0.3.6 > 0.3.6-rc.1) and makes two releases equal.
        return a.prerelease.empty() <=> b.prerelease.empty();
    }
    const std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
    }
    // All shared identifiers are equal, so the longer list ranks higher: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return a.prerelease.size() <=> b.prerelease.size();
}

bool is_newer(const SemVer& candidate, const SemVer& running) {
    // Equal precedence, such as two versions that differ only in build metadata, does not count as
    // newer.
    return compare_precedence(candidate, running) == std::strong_ordering::greater;
}

}  // namespace lumarth::update
