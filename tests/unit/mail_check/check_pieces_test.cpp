// The pure parts of the mail check: aggregation, the upload's JSON, the lastError texts, when a
// mailbox is due, and the route ids it calls.

#include <gtest/gtest.h>

#include <chrono>

#include "api/route_table.h"
#include "mail/check.h"

namespace lumarth::mail {
namespace {

using K = FindingKind;
using C = FindingCategory;

HeaderSummary header(std::string from, std::string subject, std::int64_t date,
                     bool unsubscribe = false) {
    return HeaderSummary{std::move(from), std::move(subject), date, unsubscribe};
}

TEST(AggregateFindings, CountsPerDomainAndClassificationWithTheirTimeSpan) {
    const std::vector<HeaderSummary> headers = {
        header("a@shop-example.com", "Reset your password", 300),
        header("b@shop-example.com", "Our sale", 200, true),
        header("c@mail.shop-example.com", "Password reset requested", 100),
        header("friend@gmail.com", "Reset your password", 50),
        header("nobody", "Reset your password", 50),
    };
    const std::vector<ScanFinding> expected = {
        {"shop-example.com", K::newsletter, std::nullopt, 200, 200, 1},
        {"shop-example.com", K::security_alert, C::password_reset, 100, 300, 2},
    };
    EXPECT_EQ(aggregate_findings(headers, {}), expected);
}

TEST(AggregateFindings, OrdersByDomainBytesThenKindThenCategory) {
    const std::vector<HeaderSummary> headers = {
        header("x@peoplefinder-example.com", "", 1),
        header("x@b-example.com", "Data breach", 1),
        header("x@b-example.com", "Security alert", 1),
        header("x@b-example.com", "New login", 1),
        header("x@b-example.com", "Reset password", 1),
        header("x@b-example.com", "news", 1, true),
        header("x@b-example.com", "Welcome to", 1),
        header("x@b.com", "Welcome to", 1),
        header("x@b.co", "Welcome to", 1),
    };
    std::vector<std::pair<std::string, std::string>> order;
    for (const ScanFinding& f : aggregate_findings(headers, {"peoplefinder-example.com"})) {
        order.emplace_back(
            f.domain,
            std::string(finding_kind_name(f.kind)) +
                (f.category ? "/" + std::string(finding_category_name(*f.category)) : ""));
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"b-example.com", "account"},
        {"b-example.com", "newsletter"},
        {"b-example.com", "security_alert/password_reset"},
        {"b-example.com", "security_alert/new_sign_in"},
        {"b-example.com", "security_alert/security_notice"},
        {"b-example.com", "security_alert/breach_notice"},
        // A shorter prefix first: "b.co" before "b.com".
        {"b.co", "account"},
        {"b.com", "account"},
        {"peoplefinder-example.com", "broker"},
    };
    EXPECT_EQ(order, expected);
}

TEST(FindingsUpload, FindingsAndBodyAreWrittenWithTheirKeysInAscendingOrder) {
    const std::vector<ScanFinding> findings = {
        {"shop-example.com", K::newsletter, std::nullopt, 1767323045, 1767323045, 1},
        {"shop-example.com", K::security_alert, C::breach_notice, 0, 86400, 3},
    };
    EXPECT_EQ(findings_upload_body(findings, "2026-01-02T03:04:05.000Z").dump(),
              R"({"findings":[{"category":null,"count":1,"domain":"shop-example.com",)"
              R"("firstSeenAt":"2026-01-02T03:04:05.000Z","kind":"newsletter",)"
              R"("lastSeenAt":"2026-01-02T03:04:05.000Z"},{"category":"breach_notice","count":3,)"
              R"("domain":"shop-example.com","firstSeenAt":"1970-01-01T00:00:00.000Z",)"
              R"("kind":"security_alert","lastSeenAt":"1970-01-02T00:00:00.000Z"}],)"
              R"("scannedAt":"2026-01-02T03:04:05.000Z"})");
    EXPECT_EQ(findings_upload_body({}, "2026-01-02T03:04:05.000Z").dump(),
              R"({"findings":[],"scannedAt":"2026-01-02T03:04:05.000Z"})");
}

TEST(ScanSummary, KeepsItsDeclaredOrder) {
    EXPECT_EQ(scan_summary_to_json(ScanSummary{7, 2, 1}).dump(),
              R"({"messages":7,"findings":2,"alerts":1})");
}

TEST(MailCheckMessage, TextPerCode) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"MAIL_IMAP_DISABLED",
         "IMAP access is switched off for this mailbox. Switch it on in your mail settings, then "
         "choose Reconnect."},
        {"MAIL_CHECK_TIMEOUT",
         "The mail server was too slow, so Lumarth stopped the check. It tries again later."},
        {"MAIL_SIGN_IN_FAILED",
         "Lumarth couldn’t sign in. The password may have changed or access was removed. Connect "
         "the mailbox again."},
        {"MAIL_SIGN_IN_BLOCKED",
         "Your provider blocked the sign-in. Sign in on its website, confirm it was you, then "
         "choose Reconnect."},
        {"MAIL_TLS_UNAVAILABLE",
         "Lumarth couldn’t open a secure connection to the mail server. It tries again later."},
        {"MAIL_INBOX_UNAVAILABLE", "Lumarth signed in but couldn’t open the inbox."},
        {"MAIL_APP_PASSWORD_REQUIRED",
         "The provider now asks for an app password instead of your password. Choose Reconnect "
         "and use one."},
        {"MAIL_SERVER_UNREACHABLE", "The mail server didn’t answer. Lumarth tries again later."},
        {"NETWORK_UNAVAILABLE", "The mail server didn’t answer. Lumarth tries again later."},
        {"SERVICE_UNAVAILABLE", "The last check didn’t finish. Lumarth tries again later."},
        {"mail_check_timeout", "The last check didn’t finish. Lumarth tries again later."},
        {"", "The last check didn’t finish. Lumarth tries again later."},
    };
    for (const auto& [code, text] : rows) {
        SCOPED_TRACE(code);
        EXPECT_EQ(mail_check_message(code), text);
    }
}

TEST(ScanIsDue, SixHoursAfterTheLastSuccessfulCheck) {
    using namespace std::chrono;
    const auto now = system_clock::time_point(seconds(1767323045));  // 2026-01-02T03:04:05Z
    struct Row {
        const char* name;
        std::optional<std::string> last;
        bool due;
    };
    const std::vector<Row> rows = {
        {"never checked", std::nullopt, true},
        {"unreadable", "yesterday", true},
        {"empty", "", true},
        {"no zone", "2026-01-01T21:04:05.000", true},
        {"5 h 59 min ago", "2026-01-01T21:05:05.000Z", false},
        {"exactly 6 h ago", "2026-01-01T21:04:05.000Z", true},
        {"6 h ago in another zone", "2026-01-01T22:04:05+01:00", true},
        {"5 h 59 min ago without a fraction", "2026-01-01T21:05:05Z", false},
        {"long ago", "2020-01-01T00:00:00.000Z", true},
        {"in the future", "2026-01-03T00:00:00.000Z", false},
        {"impossible date", "2026-02-30T00:00:00.000Z", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scan_is_due(row.last, now, 6), row.due);
    }
}

TEST(MailCheckRoutes, AreRoutesOfTheTable) {
    // A typo here would make every upload fail with NOT_FOUND, and that forgets the mailbox.
    auto findings = api::find_route(kFindingsRoute);
    ASSERT_TRUE(findings);
    EXPECT_EQ(findings->method, "POST");
    EXPECT_EQ(findings->path, "/v1/connections/mailboxes/:id/findings");
    auto brokers = api::find_route(kBrokersRoute);
    ASSERT_TRUE(brokers);
    EXPECT_EQ(brokers->method, "GET");
    EXPECT_EQ(brokers->path, "/v1/brokers");
}

}  // namespace
}  // namespace lumarth::mail
