#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::update {

// A release version: MAJOR.MINOR.PATCH with an optional pre-release ("-rc.1") and build
// metadata ("+abc"). Releases are ordered by precedence, so a pre-release comes before the
// release it leads to (0.3.6-rc.1 < 0.3.6) and build metadata never makes a copy newer.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers, in order
    std::string build;                    // without the "+"; ignored by comparison
};

// The strict form only: no leading "v", no leading zeros in numbers, no empty identifiers. A
// release manifest is machine-written, so anything looser is a broken manifest, not a version.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order; equal when only the build metadata differs.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Whether `candidate` is strictly newer than `running`.
bool is_newer(const SemVer& candidate, const SemVer& running);

}  // namespace lumarth::update
