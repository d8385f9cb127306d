// What the header scan takes from a message's header block.

#include "mail/imap/header_summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/utf8.h"

namespace lumarth::mail {
namespace {

// Fallback date handed to summarize_header. Rows without a readable Date header expect exactly
// this value back.
constexpr std::int64_t kScanTime = 1767323045;  // 2026-01-02T03:04:05Z

// Worked case for "zone offset applied": 05:04:05 at +0200 is 03:04:05 UTC, the same instant as
// kScanTime, so the offset must be subtracted. In the folded subject, two encoded words separated
// only by the fold join with no space between them. In the group row, the empty group "Team: ;" is
// passed over and the first address of the next group is used. Text after the blank line ending
// the header block is body and is never read.
TEST(HeaderSummary, TakesSenderSubjectDateAndUnsubscribe) {
    struct Row {
        const char* name;
        // Each block ends with the blank line that closes the header block, except where a row
        // tests otherwise.
        const char* block;
        const char* from;
        const char* subject;
        // Unix seconds; kScanTime where the block has no Date header or an unreadable one.
        std::int64_t date;
        bool unsubscribe;
    };
    const Row rows[] = {
        {"plain",
         "From: Shop <news@shop.example>\r\nSubject: Sale\r\nDate: Fri, 02 Jan 2026 03:04:05 "
         "+0000\r\n\r\n",
         "news@shop.example", "Sale", 1767323045, false},
        {"zone offset applied",
         "From: a@b.example\r\nDate: Fri, 02 Jan 2026 05:04:05 +0200\r\n\r\n", "a@b.example", "",
         1767323045, false},
        {"folded subject, encoded words",
         "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n =?ISO-8859-1?Q?aus_K=F6ln?=\r\nFrom: "
         "x@y.example\r\n\r\n",
         "x@y.example",
         "Gr\xc3\xbc\xc3\x9f"
         "eaus K\xc3\xb6ln",
         kScanTime, false},
        {"last From counts", "From: first@a.example\r\nFrom: second@b.example\r\n\r\n",
         "second@b.example", "", kScanTime, false},
        {"group form", "From: Team: ;, Staff: one@c.example, two@c.example;\r\n\r\n",
         "one@c.example", "", kScanTime, false},
        {"unsubscribe in any case",
         "from: z@d.example\r\nLIST-UNSUBSCRIBE: <mailto:u@d.example>\r\n\r\n", "z@d.example", "",
         kScanTime, true},
        {"unreadable date", "From: q@e.example\r\nDate: sometime soon\r\n\r\n", "q@e.example", "",
         kScanTime, false},
        {"body ignored", "From: r@f.example\r\n\r\nList-Unsubscribe: no\r\n", "r@f.example", "",
         kScanTime, false},
        // Charsets as the web reads them: iso-8859-1 and us-ascii name windows-1252, and so do
        // 8-bit bytes that are not UTF-8.
        {"iso-8859-1 encoded word",
         "From: s@g.example\r\nSubject: =?iso-8859-1?q?It=92s_=93quoted=94_=80_=85?=\r\n\r\n",
         "s@g.example", "It\u2019s \u201cquoted\u201d \u20ac \u2026", kScanTime, false},
        {"us-ascii encoded word", "From: s@g.example\r\nSubject: =?us-ascii?B?SXSScw==?=\r\n\r\n",
         "s@g.example", "It\u2019s", kScanTime, false},
        {"raw 8-bit subject", "From: s@g.example\r\nSubject: It\x92s \x80 5\r\n\r\n", "s@g.example",
         "It\u2019s \u20ac 5", kScanTime, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto summary = summarize_header(row.block, kScanTime);
        // ASSERT so that summary is only dereferenced when a summary exists.
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->from, row.from);
        EXPECT_EQ(summary->subject, row.subject);
        EXPECT_EQ(summary->date, row.date);
        EXPECT_EQ(summary->list_unsubscribe, row.unsubscribe);
    }
}

// Each block lacks a sender address: empty input, no From, an empty group, a display name alone,
// text with no header syntax, and a From that comes after a leading blank line and so lies in the
// body.
TEST(HeaderSummary, GivesNothingWithoutAnAddressToName) {
    for (const char* block :
         {"", "Subject: no sender\r\n\r\n", "From: Undisclosed recipients:;\r\n\r\n",
          "From: just a name\r\n\r\n", "not a header at all", "\r\nFrom: a@b.c\r\n"}) {
        SCOPED_TRACE(block);
        EXPECT_FALSE(summarize_header(block, kScanTime));
    }
}

TEST(HeaderSummary, TextsAreAlwaysValidUtf8) {
    // The subject carries high bytes that are not UTF-8. Only validity is checked, not which
    // characters they decode to.
    auto summary =
        summarize_header("From: a@b.example\r\nSubject: caf\xe9 \xff\xfe\r\n\r\n", kScanTime);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(core::utf8_is_valid(summary->subject));
    EXPECT_TRUE(core::utf8_is_valid(summary->from));
}

}  // namespace
}  // namespace lumarth::mail
