// The header scan of the background check against a real dovecot: where it starts reading, what
// it reads of each message, its limits, and that it never marks anything as read.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "imap_world.h"

namespace lumarth::mail_imap_test {
namespace {

using namespace std::chrono;
using mail::ImapCredential;

// This turns a civil date into UTC seconds at the given hour. For example, utc(2024, 3, 31) is
// 2024-03-31 12:00:00 UTC, so the default values sit mid-day, clear of any date boundary.
sys_seconds utc(int y, unsigned m, unsigned d, int hour = 12) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hour};
}

class HeaderScan : public DovecotSuite {
protected:
    core::Result<mail::HeaderScan> scan(const std::string& address,
                                        std::optional<std::uint32_t> uid_validity,
                                        std::optional<std::uint32_t> last_uid,
                                        const mail::ImapOptions& o) {
        // Every scan signs in with password "pw", so users scanned through this helper must be
        // created with that password.
        return mail::imap_fetch_headers("127.0.0.1", dovecot().port(), address,
                                        ImapCredential::password("pw"), uid_validity, last_uid, o,
                                        no_cancel());
    }

    // This keeps the recorded commands that begin with the prefix, in the order they were sent.
    static std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                                  std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            if (line.starts_with(prefix)) out.push_back(line);
        }
        return out;
    }
};

TEST_F(HeaderScan, ReadsOnlyWhatCameAfterTheStoredPosition) {
    const std::string address = user("incremental", "pw");
    // The 120 messages get UIDs 1 to 120. The stored position passed below (7, 120) matches this
    // mailbox exactly.
    dovecot().add_messages(address, 120);
    dovecot().set_uid_validity(address, 7);

    // Nothing new: the search asks for 121:*, dovecot answers with 120 anyway, nothing is read and
    // the position stays.
    Recorder sent;
    mail::ImapOptions o = options();
    o.observer = sent.observer();
    auto none = scan(address, 7, 120, o);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(starting_with(*sent.lines, "UID SEARCH"),
              std::vector<std::string>{"UID SEARCH UID 121:*"});
    EXPECT_TRUE(starting_with(*sent.lines, "UID FETCH").empty());
    EXPECT_EQ(none->uid_validity, 7u);
    EXPECT_EQ(none->last_uid, 120u);
    EXPECT_EQ(none->messages, 0u);
    EXPECT_TRUE(none->headers.empty());
    // The session ends with LOGOUT even when there is nothing to fetch.
    EXPECT_EQ(sent.lines->back(), "LOGOUT");

    // Three new messages: exactly those are read.
    const auto now = system_clock::now();
    // The three new messages get UIDs 121 to 123. One carries List-Unsubscribe, one has a fixed
    // Date, and one has an encoded sender and subject.
    dovecot().add_message(
        address,
        test_support::message_text("Shop <news@shop.example>", "Spring sale", now, address,
                                   "List-Unsubscribe: <mailto:u@shop.example>\r\n"),
        now);
    dovecot().add_message(address,
                          test_support::message_text("bank@bank.example", "Reset your password",
                                                     utc(2025, 6, 1, 8), address),
                          now);
    dovecot().add_message(address,
                          test_support::message_text("=?UTF-8?B?w5xiZXI=?= <ueber@post.example>",
                                                     "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", now, address),
                          now);
    sent.lines->clear();
    auto fresh = scan(address, 7, 120, o);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(starting_with(*sent.lines, "UID FETCH"),
              std::vector<std::string>{"UID FETCH 121,122,123 (UID RFC822.HEADER)"});
    EXPECT_EQ(fresh->last_uid, 123u);
    EXPECT_EQ(fresh->messages, 3u);
    ASSERT_EQ(fresh->headers.size(), 3u);
    std::vector<std::string> senders;
    for (const auto& h : fresh->headers) senders.push_back(h.from);
    // The order of the headers is not part of the contract, so the senders are sorted before they
    // are compared.
    std::sort(senders.begin(), senders.end());
    EXPECT_EQ(senders, (std::vector<std::string>{"bank@bank.example", "news@shop.example",
                                                 "ueber@post.example"}));
    for (const auto& h : fresh->headers) {
        SCOPED_TRACE(h.from);
        if (h.from == "news@shop.example") {
            EXPECT_TRUE(h.list_unsubscribe);
            EXPECT_EQ(h.subject, "Spring sale");
        } else if (h.from == "bank@bank.example") {
            EXPECT_FALSE(h.list_unsubscribe);
            // The date is compared as whole seconds since the epoch, taken from the message's Date
            // header.
            EXPECT_EQ(h.date, sys_seconds(utc(2025, 6, 1, 8)).time_since_epoch().count());
        } else {
            EXPECT_EQ(h.subject,
                      "Gr\xc3\xbc\xc3\x9f"
                      "e");
        }
    }
}

TEST_F(HeaderScan, ANewUidValidityReadsTheLastTwentyFourMonthsByDate) {
    struct Row {
        const char* name;
        sys_seconds today;
        const char* since;
        sys_seconds just_before;
        sys_seconds on_the_day;
    };
    // The window is 24 months back by calendar. 2026-03-31 gives 2024-03-31. From 2028-02-29, the
    // date 2026-02-29 does not exist, so the window starts on 28 Feb. just_before, one day
    // earlier, must be left out.
    const Row rows[] = {
        {"31 March", utc(2026, 3, 31), "SINCE 31-Mar-2024", utc(2024, 3, 30), utc(2024, 3, 31)},
        {"29 February", utc(2028, 2, 29), "SINCE 28-Feb-2026", utc(2026, 2, 27), utc(2026, 2, 28)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string address = user("by-date", "pw");
        dovecot().add_message(
            address,
            test_support::message_text("old@example.test", "too old", row.just_before, address),
            row.just_before);
        dovecot().add_message(
            address,
            test_support::message_text("edge@example.test", "on the day", row.on_the_day, address),
            row.on_the_day);
        // Without a Date header: dated by the scan's own clock.
        dovecot().add_message(address,
                              "From: undated@example.test\r\nSubject: no date\r\n\r\nbody\r\n",
                              row.today - hours(1));
        // Without a From header: counted, but gives no summary.
        dovecot().add_message(
            address, "Subject: nobody\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n\r\nx\r\n",
            row.today - hours(1));
        // The stored UIDVALIDITY of 7 differs from the new 8, so the stored last_uid of 120 is
        // ignored and a date search is used.
        dovecot().set_uid_validity(address, 8);

        Recorder sent;
        mail::ImapOptions o = options();
        o.observer = sent.observer();
        // The scan's clock is fixed at row.today, both for SINCE and for dating messages that have
        // no Date header.
        o.clock = [today = row.today] { return system_clock::time_point(today); };
        // The stored position belongs to an older UIDVALIDITY: it no longer means anything.
        auto result = scan(address, 7, 120, o);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(starting_with(*sent.lines, "UID SEARCH"),
                  std::vector<std::string>{std::string("UID SEARCH ") + row.since});
        EXPECT_EQ(result->uid_validity, 8u);
        // Three of the four messages match: edge, undated and the one without a From. Only two of
        // them yield headers, because the message without a From gives no summary.
        EXPECT_EQ(result->messages, 3u);
        // UID 1, the one too old, is not read, yet the position still moves to the highest UID the
        // search found.
        EXPECT_EQ(result->last_uid, 4u);  // the four files in the order they were added
        std::vector<std::string> senders;
        for (const auto& h : result->headers) {
            senders.push_back(h.from);
            if (h.from == "undated@example.test") {
                EXPECT_EQ(h.date, row.today.time_since_epoch().count());
            }
        }
        std::sort(senders.begin(), senders.end());
        EXPECT_EQ(senders, (std::vector<std::string>{"edge@example.test", "undated@example.test"}));
    }
}

TEST_F(HeaderScan, AMailboxWithNoPositionAndNoRecentMailGivesNoPosition) {
    const std::string address = user("empty", "pw");
    auto result = scan(address, std::nullopt, std::nullopt, options());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->messages, 0u);
    // With no messages there is no UID to store. The UIDVALIDITY is still reported so the next
    // scan can compare it.
    EXPECT_FALSE(result->last_uid);
    EXPECT_TRUE(result->uid_validity);
}

TEST_F(HeaderScan, ALargeMailboxIsReadNewestFiveThousandInTwentyFiveFetches) {
    const std::string address = user("large", "pw");
    dovecot().add_messages(address, 12345);
    Recorder sent;
    mail::ImapOptions o = options();
    o.observer = sent.observer();
    auto result = scan(address, std::nullopt, std::nullopt, o);
    ASSERT_TRUE(result) << result.error();
    const auto fetches = starting_with(*sent.lines, "UID FETCH");
    // 12345 − 5000 + 1 = 7346, so UIDs 7346 to 12345 are read. Split over 25 fetches, that is 200
    // UIDs per FETCH.
    ASSERT_EQ(fetches.size(), 25u);
    EXPECT_TRUE(fetches.front().starts_with("UID FETCH 7346,7347,"))
        << fetches.front().substr(0, 40);
    EXPECT_TRUE(fetches.back().ends_with(",12345 (UID RFC822.HEADER)"));
    EXPECT_EQ(result->messages, 5000u);
    EXPECT_EQ(result->headers.size(), 5000u);
    EXPECT_EQ(result->last_uid, 12345u);
    // The last header belongs to the newest message, UID 12345.
    EXPECT_EQ(result->headers.back().subject, "Message 12345");

    // Reading headers never marks a message as read.
    const auto flags = dovecot().flags(address);
    ASSERT_EQ(flags.size(), 12345u);
    // RFC822.HEADER does not set \Seen, unlike a plain BODY[] fetch, so no message may show that
    // flag.
    EXPECT_EQ(
        std::count_if(flags.begin(), flags.end(),
                      [](const std::string& f) { return f.find("\\Seen") != std::string::npos; }),
        0);
}

TEST_F(HeaderScan, AMessageWithA1Point3MegabyteRecipientListIsPassedNotStoppedAt) {
    // Its header block is longer than a block may be kept: the scan reads past it, counts it and
    // moves the position beyond it, and the messages around it are summarised as usual.
    const std::string address = user("long-to", "pw");
    const auto now = system_clock::now();
    dovecot().add_message(
        address, test_support::message_text("before@example.test", "Before", now, address), now);
    std::string to = "To: ";
    // The header grows until it passes 1.3 MB. Each address is followed by CRLF and a space, which
    // folds the header into continuation lines. The user's own address closes it.
    for (int i = 0; to.size() < 1'300'000; ++i) {
        to += "person" + std::to_string(i) + "@lists.example.test,\r\n ";
    }
    dovecot().add_message(address,
                          "From: list@lists.example.test\r\nSubject: Everyone\r\n" + to + address +
                              "\r\n\r\nHi all\r\n",
                          now);
    dovecot().add_message(
        address, test_support::message_text("after@example.test", "After", now, address), now);
    auto result = scan(address, std::nullopt, std::nullopt, options());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->messages, 3u);
    EXPECT_EQ(result->last_uid, 3u);
    std::vector<std::string> senders;
    for (const auto& h : result->headers) senders.push_back(h.from);
    // Here the order is checked without sorting: the two summaries come in UID order, with the
    // oversized message skipped between them.
    EXPECT_EQ(senders, (std::vector<std::string>{"before@example.test", "after@example.test"}));

    // The next check starts after it.
    auto next = scan(address, result->uid_validity, result->last_uid, options());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->messages, 0u);
    EXPECT_EQ(next->last_uid, 3u);
}

TEST_F(HeaderScan, ConnectionTestAndScanLeaveEveryMessageUnread) {
    const std::string address = user("unread", "pw");
    dovecot().add_messages(address, 30);
    // An inbox open and two scans, one from the start and one from UID 10, must together leave all
    // 30 messages without \Seen.
    ASSERT_TRUE(mail::imap_open_inbox("127.0.0.1", dovecot().port(), address,
                                      ImapCredential::password("pw"), {}, options(), no_cancel()));
    ASSERT_TRUE(scan(address, std::nullopt, std::nullopt, options()));
    ASSERT_TRUE(scan(address, std::nullopt, 10, options()));
    const auto flags = dovecot().flags(address);
    ASSERT_EQ(flags.size(), 30u);
    for (const auto& f : flags) EXPECT_EQ(f.find("\\Seen"), std::string::npos) << f;
}

TEST_F(HeaderScan, ASignInRefusalEndsTheScanWithItsCode) {
    // The address comes from fresh_address and not from user(), so dovecot has no password for it
    // and refuses it with the WEBALERT text.
    const std::string address = fresh_address("blocked");
    dovecot().refuse(address, "[WEBALERT https://accounts.example/continue] Web login required.");
    auto result = scan(address, std::nullopt, std::nullopt, options());
    ASSERT_FALSE(result);
    // The WEBALERT refusal is reported as MAIL_SIGN_IN_BLOCKED rather than as a plain sign-in
    // failure.
    EXPECT_EQ(result.error().code, "MAIL_SIGN_IN_BLOCKED");
}

}  // namespace
}  // namespace lumarth::mail_imap_test
