// Scan times as the mailbox list stores them.

#include "mail/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace lumarth::mail {
namespace {

// Whole seconds since the Unix epoch become UTC text with a fixed ".000" fraction. Negative values
// count back from the epoch: -1 is the last second of 1969. The two outer rows are the ends of the
// range the format accepts, years 0000 and 9999.
TEST(MailClock, WritesUtcWithThreeZeroFractionDigits) {
    struct Row {
        const char* name;
        std::int64_t seconds;
        const char* text;
    };
    const Row rows[] = {
        {"epoch", 0, "1970-01-01T00:00:00.000Z"},
        {"example", 1767323045, "2026-01-02T03:04:05.000Z"},
        {"leap day", 951827696, "2000-02-29T12:34:56.000Z"},
        {"before the epoch", -1, "1969-12-31T23:59:59.000Z"},
        {"first representable", -62167219200, "0000-01-01T00:00:00.000Z"},
        {"last representable", 253402300799, "9999-12-31T23:59:59.000Z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rfc3339_from_unix_secs(row.seconds), row.text);
    }
}

TEST(MailClock, TimesBeyondYear9999BecomeTheCurrentTime) {
    for (std::int64_t seconds :
         {std::int64_t{253402300800}, std::int64_t{-62167219201}, INT64_MAX, INT64_MIN}) {
        SCOPED_TRACE(seconds);
        // A fallback to the current time can only be checked by bracketing it between two clock
        // readings taken around the call.
        const std::string before = now_rfc3339();
        const std::string text = rfc3339_from_unix_secs(seconds);
        const std::string after = now_rfc3339();
        // The strings sort like the times they name.
        EXPECT_LE(before, text);
        EXPECT_LE(text, after);
    }
}

TEST(MailClock, NowDropsTheFractionRatherThanRoundingIt) {
    using namespace std::chrono;
    // now_rfc3339 also accepts an explicit time point, so truncation can be tested without the
    // real clock. 1999 ms must become second 1, not 2.
    const system_clock::time_point almost_two(milliseconds(1999));
    EXPECT_EQ(now_rfc3339(almost_two), "1970-01-01T00:00:01.000Z");
    // -1 ms floors to the second before the epoch rather than truncating toward zero to 00:00:00.
    const system_clock::time_point just_before_epoch(milliseconds(-1));
    EXPECT_EQ(now_rfc3339(just_before_epoch), "1969-12-31T23:59:59.000Z");
}

}  // namespace
}  // namespace lumarth::mail
