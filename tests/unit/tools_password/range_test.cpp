// The password check's own arithmetic: which part of the hash is sent, and how the service's list
// of suffixes is read back.

#include "tools/password/range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumarth::tools {
namespace {

TEST(PasswordRangeParts, SplitsTheUpperCaseSha1AfterFiveCharacters) {
    struct Row {
        const char* name;
        std::string password;
        const char* prefix;
        const char* suffix;
    };
    const std::vector<Row> rows = {
        {"ascii", "password", "5BAA6", "1E4C9B93F3F0682250B6CF8331B7EE68FD8"},
        {"FIPS 180 example", "abc", "A9993", "E364706816ABA3E25717850C26C9CD0D89D"},
        // The bytes of the UTF-8 text are hashed, not some other encoding of its characters.
        {"non-ASCII UTF-8", "p\xC3\xA4ssw\xC3\xB6rd", "F517D",
         "DF1D32A112FF1AD55C66D1B12CB38E7E8F7"},
        {"one NUL byte", std::string(1, '\0'), "5BA93", "C9DB0CFF93F52B521D7420E43F6EDA2784F"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RangeParts parts = password_range_parts(row.password);
        EXPECT_EQ(parts.prefix, row.prefix);
        EXPECT_EQ(parts.suffix.view(), row.suffix);
    }
}

TEST(RangeReply, FirstMatchingLineDecides) {
    const std::string suffix = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";
    const std::string other = "0018A45C4D1DEF81644B54AB7F969B88D65";
    struct Row {
        const char* name;
        std::string reply;
        std::uint64_t count;
    };
    const std::vector<Row> rows = {
        {"LF lines", other + ":1\n" + suffix + ":3861493\n", 3861493},
        {"CRLF lines", other + ":1\r\n" + suffix + ":3861493\r\n", 3861493},
        {"last line without a line feed", other + ":1\r\n" + suffix + ":42", 42},
        {"suffix in lower case", "1e4c9b93f3f0682250b6cf8331b7ee68fd8:7\n", 7},
        {"blanks and a carriage return around the count", suffix + ":  12 \r\n", 12},
        {"blanks around the whole line", "  \t" + suffix + ":12\t \r\n", 12},
        {"no-break spaces around the line are white space too",
         "\xC2\xA0" + suffix + ":12\xC2\xA0\n", 12},
        {"a leading plus", suffix + ":+5\n", 5},
        {"the largest count", suffix + ":18446744073709551615\n", UINT64_MAX},
        {"one past the largest count", suffix + ":18446744073709551616\n", 0},
        {"a count far too large", suffix + ":99999999999999999999\n", 0},
        {"a minus sign", suffix + ":-5\n", 0},
        {"a plus alone", suffix + ":+\n", 0},
        {"two plus signs", suffix + ":++5\n", 0},
        {"trailing junk after the count", suffix + ":5 junk\n", 0},
        {"a second colon", suffix + ":5:6\n", 0},
        {"an empty count ends the search", suffix + ":\n" + suffix + ":9\n", 0},
        {"an unreadable count ends the search", suffix + ":x\n" + suffix + ":9\n", 0},
        {"padding with count 0 only", other + ":0\n" + suffix + ":0\n", 0},
        {"a longer hash is no match", suffix + "0:5\n" + suffix + ":6\n", 6},
        {"a shorter hash is no match", suffix.substr(1) + ":5\n" + suffix + ":6\n", 6},
        {"blanks inside the hash are no match",
         suffix.substr(0, 10) + " " + suffix.substr(10) + ":5\n" + suffix + ":6\n", 6},
        {"a line without a colon is passed over", suffix + "\n" + suffix + ":6\n", 6},
        {"a non-hexadecimal line is passed over", "ZZZZ:1\nnot a line at all\n" + suffix + ":6\n",
         6},
        {"junk after the last line", suffix + ":6\n\x01\xFF garbage without colon", 6},
        {"no match", other + ":5\n", 0},
        {"empty reply", "", 0},
        {"only line feeds", "\n\n\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(range_count_for_suffix(row.reply, suffix), row.count);
    }
}

TEST(RangeReply, ScansLargeRepliesToTheLastLine) {
    const std::string suffix = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";
    // About 2 MB of padding lines, the match last.
    std::string reply;
    reply.reserve(2'100'000);
    for (int i = 0; reply.size() < 2'000'000; ++i) {
        std::string line = std::to_string(i);
        line.insert(0, 35 - line.size(), '0');
        reply += line + ":0\r\n";
    }
    reply += suffix + ":17";
    EXPECT_EQ(range_count_for_suffix(reply, suffix), 17u);
}

}  // namespace
}  // namespace lumarth::tools
