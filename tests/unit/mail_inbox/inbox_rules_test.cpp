// The inbox's pure rules: the bounded cache (ages, limits, renewal), page choice over a UID list,
// the page limit, INTERNALDATE, and the mail-view answers that need no cached message.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/inbox/inbox.h"
#include "mail/inbox/ttl_cache.h"
#include "mail/inbox/view.h"

namespace lumarth::mail {
namespace {

using namespace std::chrono_literals;

using Cache = TtlCache<std::string, int>;

const Instant t0 = Instant{} + 1000h;

TEST(InboxCache, AnEntryIsGoneOnceItsAgeReachesTheTimeToLive) {
    struct Row {
        const char* name;
        bool renew;
        std::chrono::seconds read_at;  // a read in between (0: none)
        std::chrono::seconds check_at;
        bool present;
    };
    const Row rows[] = {
        {"one second before", false, 0s, 59s, true},
        {"exactly the time to live", false, 0s, 60s, false},
        {"a read does not renew a list page", false, 30s, 61s, false},
        {"a read renews a message", true, 30s, 61s, true},
        {"renewed, then aged from the read", true, 30s, 90s, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Cache cache({60s, 10, UINT64_MAX, row.renew});
        cache.put("k", 1, 0, t0);
        if (row.read_at > 0s) ASSERT_EQ(cache.get("k", t0 + row.read_at), 1);
        EXPECT_EQ(cache.get("k", t0 + row.check_at).has_value(), row.present);
    }
}

TEST(InboxCache, TheLeastRecentlyUsedGoFirstAndTheNewestStaysEvenWhenTooHeavy) {
    Cache by_count({900s, 3, UINT64_MAX, true});
    by_count.put("a", 1, 0, t0);
    by_count.put("b", 2, 0, t0);
    by_count.put("c", 3, 0, t0);
    ASSERT_EQ(by_count.get("a", t0), 1);  // now the most recent
    by_count.put("d", 4, 0, t0);
    EXPECT_FALSE(by_count.get("b", t0));
    EXPECT_TRUE(by_count.get("a", t0));
    EXPECT_EQ(by_count.size(), 3u);

    Cache by_weight({900s, 30, 100, true});
    by_weight.put("a", 1, 40, t0);
    by_weight.put("b", 2, 40, t0);
    by_weight.put("c", 3, 40, t0);  // 120 > 100: "a" goes
    EXPECT_FALSE(by_weight.get("a", t0));
    EXPECT_EQ(by_weight.total_weight(), 80u);
    by_weight.put("huge", 4, 500, t0);  // alone over the limit: kept, everything else dropped
    EXPECT_EQ(by_weight.size(), 1u);
    EXPECT_EQ(by_weight.get("huge", t0), 4);

    Cache replaced({900s, 30, UINT64_MAX, true});
    replaced.put("a", 1, 10, t0);
    replaced.put("a", 2, 20, t0);
    EXPECT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced.get("a", t0), 2);
    EXPECT_EQ(replaced.total_weight(), 20u);
}

TEST(InboxCache, FindingByValueRenewsEvenWhereReadsDoNot) {
    Cache cache({60s, 10, UINT64_MAX, false});
    cache.put("k", 7, 0, t0);
    EXPECT_EQ(cache.find_renewed([](int v) { return v == 7; }, t0 + 50s), 7);
    EXPECT_TRUE(cache.get("k", t0 + 100s));
    EXPECT_FALSE(cache.find_renewed([](int v) { return v == 8; }, t0 + 100s));
}

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t u = from; u <= to; ++u) out.push_back(u);
    return out;
}

TEST(InboxPages, ThePageIsTheHighestUidsBelowTheCursor) {
    const auto all = range(1, 120);
    struct Row {
        const char* name;
        std::vector<std::uint32_t> uids;
        std::optional<std::uint32_t> before;
        std::uint32_t limit;
        std::vector<std::uint32_t> page;
        bool more;
    };
    const Row rows[] = {
        {"newest", all, std::nullopt, 50, range(71, 120), true},
        {"below 71", all, 71, 50, range(21, 70), true},
        {"below 21", all, 21, 50, range(1, 20), false},
        {"below 1", all, 1, 50, {}, false},
        {"cursor above every uid", all, 4000000000u, 5, range(116, 120), true},
        {"cursor between uids", {3, 9, 40, 41}, 40, 50, {3, 9}, false},
        {"exactly the limit", range(1, 50), std::nullopt, 50, range(1, 50), false},
        {"empty mailbox", {}, std::nullopt, 50, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const UidPage page = uid_page(row.uids, row.before, row.limit);
        EXPECT_EQ(page.uids, row.page);
        EXPECT_EQ(page.has_more, row.more);
    }
    EXPECT_EQ(clamp_page_limit(std::nullopt), 50u);
    EXPECT_EQ(clamp_page_limit(0), 1u);
    EXPECT_EQ(clamp_page_limit(500), 50u);
    EXPECT_EQ(clamp_page_limit(7), 7u);
}

TEST(InboxPages, InternalDatesAreReadWithTheirZone) {
    EXPECT_EQ(parse_internal_date("17-Jul-1996 02:44:25 -0700"), 837596665);
    EXPECT_EQ(parse_internal_date(" 1-Jan-2024 00:00:00 +0000"), 1704067200);
    EXPECT_EQ(parse_internal_date("01-jan-2024 01:30:00 +0130"), 1704067200);
    for (const char* bad :
         {"", "32-Jan-2024 00:00:00 +0000", "1-Foo-2024 00:00:00 +0000", "1-Jan-2024 00:00:00",
          "1-Jan-2024 00:00:00 +0000x", "29-Feb-2023 00:00:00 +0000"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_internal_date(bad));
    }
}

TEST(MailView, RequestsThatNeedNoPageAreRefusedWithTheSecurityHeaders) {
    auto inbox = inbox_state_new(nullptr, nullptr);
    const std::string id(32, 'a');
    struct Row {
        const char* name;
        const char* method;
        std::string uri;
        int status;
    };
    const Row rows[] = {
        {"HEAD", "HEAD", "lmmail://localhost/" + id, 405},
        {"POST", "POST", "lmmail://localhost/" + id, 405},
        {"unknown page", "GET", "lmmail://localhost/" + id, 404},
        {"upper case", "GET", "lmmail://localhost/" + std::string(32, 'A'), 404},
        {"too short", "GET", "lmmail://localhost/" + std::string(31, 'a'), 404},
        {"not hexadecimal", "GET", "lmmail://localhost/" + std::string(31, 'a') + "g", 404},
        {"empty path", "GET", "lmmail://localhost", 404},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = mail_view_response(*inbox, {row.method, row.uri});
        EXPECT_EQ(answer.status, row.status);
        ASSERT_EQ(answer.headers.size(), 4u);
        EXPECT_EQ(answer.headers[0].first, "content-security-policy");
        EXPECT_EQ(answer.headers[0].second,
                  "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:");
        EXPECT_EQ(answer.headers[1],
                  std::make_pair(std::string("x-content-type-options"), std::string("nosniff")));
        EXPECT_EQ(answer.headers[2],
                  std::make_pair(std::string("referrer-policy"), std::string("no-referrer")));
        EXPECT_EQ(answer.headers[3],
                  std::make_pair(std::string("cache-control"), std::string("no-store")));
        EXPECT_EQ(answer.body, nullptr);
    }
    const auto unmanaged = mail_view_protocol(nullptr, {"GET", "lmmail://localhost/" + id});
    EXPECT_EQ(unmanaged.status, 404);
    EXPECT_TRUE(unmanaged.headers.empty());
}

}  // namespace
}  // namespace lumarth::mail
