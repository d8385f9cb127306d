/*
 * Tests parse_semver, compare_precedence and is_newer. Parsing accepts only strict
 * semantic-version text. Ordering follows semantic-version precedence: a pre-release sorts before
 * its release, and build metadata is ignored.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumarth::update {
namespace {

TEST(SemVer, PrecedenceOrdersReleasesAndPreReleases) {
    // Each version is strictly newer than the one before it.
    const std::vector<std::string> ascending = {
        "0.3.5",      "0.3.9",        "0.3.10",        "0.9.0",
        "0.10.0",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.0.1-0",      "1.0.1",         "18446744073709551615.0.0",
    };
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        SCOPED_TRACE(ascending[i - 1] + " < " + ascending[i]);
        const auto older = parse_semver(ascending[i - 1]);
        const auto newer = parse_semver(ascending[i]);
        ASSERT_TRUE(older && newer);
        // Both directions are checked, so a comparison that answers true both ways fails.
        EXPECT_TRUE(is_newer(*newer, *older));
        EXPECT_FALSE(is_newer(*older, *newer));
    }
}

TEST(SemVer, BuildMetadataNeverMakesACopyNewer) {
    const auto plain = parse_semver("0.3.5");
    // The build text is kept in build but plays no part in precedence.
    const auto built = parse_semver("0.3.5+linux.20250601");
    ASSERT_TRUE(plain && built);
    EXPECT_EQ(built->build, "linux.20250601");
    EXPECT_EQ(compare_precedence(*plain, *built), std::strong_ordering::equal);
    EXPECT_FALSE(is_newer(*built, *plain));
    EXPECT_FALSE(is_newer(*plain, *plain));
}

TEST(SemVer, LooseOrBrokenTextIsNotAVersion) {
    struct Row {
        const char* name;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"empty", ""},
        {"two parts", "0.3"},
        {"four parts", "0.3.5.1"},
        {"leading v", "v0.3.5"},
        {"blank around", " 0.3.5"},
        {"leading zero", "0.03.5"},
        {"empty part", "0..5"},
        {"sign", "-0.3.5"},
        {"letters in a number", "0.3.5a"},
        {"number too large", "18446744073709551616.0.0"},
        {"empty pre-release", "0.3.5-"},
        {"empty pre-release identifier", "0.3.5-rc..1"},
        {"numeric pre-release with leading zero", "0.3.5-rc.01"},
        {"pre-release outside the alphabet", "0.3.5-rc_1"},
        {"empty build", "0.3.5+"},
        {"non-ASCII", "0.3.5-r\xc3\xa9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(parse_semver(row.text).has_value());
    }
}

}  // namespace
}  // namespace lumarth::update
