// mail_find_settings against a fake configuration database over loopback HTTPS and dnsmasq.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/detect/detector.h"
#include "servers.h"
#include "support/closed_port.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace lumarth::mail_detect_test {
namespace {

using core::Json;
using mail::detect::DiscoveredSettings;
using mail::detect::DiscoverySource;
using mail::detect::MailDetector;
using mail::detect::MailDetectorOptions;
using mail::detect::MailServer;
using test_support::run;

// 256 KiB, the size the tests probe around: documents padded to exactly kCap are accepted, and
// kCap + 1 bytes are refused.
constexpr std::size_t kCap = 262'144;

// Suite fixture that shares one HTTPS fake configuration database, signed by a test CA, and one
// dnsmasq across all tests. The database's request log shows which candidate domains each lookup
// asked for, and in what order.
class FindSettings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new test_support::TempDir("mail-find-settings");
        // Routes keyed by domain. A "file" route serves a fixture document. Other keys give a
        // redirect, a status, padding, an oversize body, a slow body, or a large error page, with
        // or without a declared length. Domains without a route get a 404.
        const Json routes = {
            {"example-hosting.test", {{"file", "ssl-server.xml"}}},
            {"starttls.test", {{"file", "starttls-only.xml"}}},
            {"gmx-hosted.test", {{"file", "preset-host.xml"}}},
            {"pop-only.test", {{"file", "extra-attribute.xml"}}},
            {"hoster.test", {{"file", "emaildomain-placeholder.xml"}}},
            {"moved.test", {{"redirect", "/v1.1/example-hosting.test"}}},
            {"exact-declared.test",
             {{"file", "ssl-server.xml"}, {"pad_to", kCap}, {"declare_length", true}}},
            {"exact-undeclared.test",
             {{"file", "ssl-server.xml"}, {"pad_to", kCap}, {"declare_length", false}}},
            {"status-500.test", {{"status", 500}}},
            {"status-403.test", {{"status", 403}}},
            {"to-plain-http.test", {{"redirect", "http://127.0.0.1:9/v1.1/x"}}},
            {"loop.test", {{"redirect", "/v1.1/loop.test"}}},
            {"oversize-declared.test", {{"oversize", kCap + 1}, {"declare_length", true}}},
            {"oversize-undeclared.test", {{"oversize", kCap + 1}, {"declare_length", false}}},
            {"drip.test", {{"drip", true}}},
            {"good-hoster.test", {{"file", "ssl-server.xml"}}},
            {"big-404.test", {{"status", 404}, {"body_size", 4 * kCap}, {"declare_length", true}}},
            {"big-404-undeclared.test",
             {{"status", 404}, {"body_size", 4 * kCap}, {"declare_length", false}}},
        };
        // The database starts first. On failure the early return leaves dns null as well, so SetUp
        // reports this message.
        auto db = FakeDatabase::start(folder->path(), routes);
        if (!db) {
            start_error = new std::string(db.error());
            return;
        }
        database = db->release();
        // Every domain that fails at the database has its mail at good-hoster.test, which the
        // database knows: a failure must end the lookup before that candidate is tried.
        std::vector<std::string> mx = {
            "customer.test,mx1.mail.hoster.test,10",
            "unlisted.test,mx.unlisted-hoster.test,10",
            "two-hosters.test,mx.pop-only.test,10",
            "two-hosters.test,mx.hoster.test,20",
            "big-404.test,mx.good-hoster.test,10",
            "big-404-undeclared.test,mx.good-hoster.test,10",
        };
        // Each failing domain gets an MX host at good-hoster.test, a candidate that would succeed.
        // Finding no request for it proves the failure stopped the lookup. untrusted.test and
        // refused.test have no database route; they fail on the connection itself.
        for (const char* failing :
             {"status-500.test", "status-403.test", "to-plain-http.test", "loop.test",
              "oversize-declared.test", "oversize-undeclared.test", "drip.test", "untrusted.test",
              "refused.test"}) {
            mx.push_back(std::string(failing) + ",mx.good-hoster.test,10");
        }
        auto started = LocalDns::start(folder->path(), mx);
        if (!started) {
            start_error = new std::string(started.error());
            return;
        }
        dns = started->release();
    }
    static void TearDownTestSuite() {
        delete database;
        delete dns;
        delete folder;
        delete start_error;
        database = nullptr;
        dns = nullptr;
        folder = nullptr;
        start_error = nullptr;
    }
    // Both servers are needed; start_error is set whenever either is missing.
    void SetUp() override { ASSERT_TRUE(database && dns) << *start_error; }

    // Each call makes a fresh resolver. The generous request timeout keeps slow machines from
    // turning successes into failures.
    static MailDetectorOptions options() {
        MailDetectorOptions o;
        o.database_origin = database->url();
        o.ca_file = database->ca_file().string();
        o.resolver = std::make_shared<mail::detect::CaresMxResolver>(
            mail::detect::CaresResolverOptions{{dns->server()}});
        o.runtime = &test_support::test_runtime();
        o.request_timeout = std::chrono::seconds(10);
        return o;
    }

    // A new detector per lookup, so no state carries over between rows.
    static core::Result<DiscoveredSettings> find(const MailDetectorOptions& o,
                                                 const std::string& address) {
        MailDetector detector(o);
        return run(detector.mail_find_settings(address));
    }

    // The paths asked for since the last call.
    static std::vector<std::string> new_requests() {
        std::vector<std::string> all = database->requests();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }

    static inline test_support::TempDir* folder = nullptr;
    static inline FakeDatabase* database = nullptr;
    static inline LocalDns* dns = nullptr;
    static inline std::string* start_error = nullptr;
    static inline std::size_t seen = 0;
};

// Builds an expected result found in the database: the base result for the domain with provider,
// name, server, via and STARTTLS flag set.
DiscoveredSettings ispdb(std::string domain, std::optional<std::string> provider,
                         std::optional<std::string> name, std::optional<MailServer> server,
                         bool starttls_only = false) {
    DiscoveredSettings s = mail::detect::discovered_base(std::move(domain));
    s.provider = std::move(provider);
    s.name = std::move(name);
    s.server = std::move(server);
    s.via = DiscoverySource::ispdb;
    s.starttls_only = starttls_only;
    return s;
}

// Paths are "/v1.1/<lowercased domain>". Candidates are the address's domain, then each MX host's
// registrable domain. customer.test gets a 404, then hoster.test's document yields
// imap.customer.test, so the placeholder takes the address's domain. moved.test follows the
// redirect but keeps its own domain in the result. A 404, even one with a page four times kCap
// long, moves on to the next candidate. When every candidate gives a 404, the result is the base
// result and still a success.
TEST_F(FindSettings, AnswersFromTheFirstCandidateTheDatabaseKnows) {
    struct Case {
        const char* name;
        const char* address;
        DiscoveredSettings expected;
        std::vector<std::string> asked;
    };
    const MailServer hosting{"imap.example-hosting.test", 993};
    const Case cases[] = {
        {"custom server on the domain",
         "anna@Example-Hosting.test",
         ispdb("example-hosting.test", "imap", "Example Hosting Mail", hosting),
         {"/v1.1/example-hosting.test"}},
        {"a preset's own server",
         "x@gmx-hosted.test",
         ispdb("gmx-hosted.test", "gmx", "GMX Freemail", std::nullopt),
         {"/v1.1/gmx-hosted.test"}},
        {"STARTTLS only",
         "x@starttls.test",
         ispdb("starttls.test", std::nullopt, "Plain Start", std::nullopt, true),
         {"/v1.1/starttls.test"}},
        {"404 on the domain, found on the MX host's registrable domain",
         "bob@customer.test",
         ispdb("customer.test", "imap", std::nullopt, MailServer{"imap.customer.test", 993}),
         {"/v1.1/customer.test", "/v1.1/hoster.test"}},
        {"404, a document without IMAP, then found",
         "x@two-hosters.test",
         ispdb("two-hosters.test", "imap", std::nullopt, MailServer{"imap.two-hosters.test", 993}),
         {"/v1.1/two-hosters.test", "/v1.1/pop-only.test", "/v1.1/hoster.test"}},
        {"https redirect followed",
         "x@moved.test",
         ispdb("moved.test", "imap", "Example Hosting Mail", hosting),
         {"/v1.1/moved.test", "/v1.1/example-hosting.test"}},
        {"document of exactly the size limit",
         "x@exact-declared.test",
         ispdb("exact-declared.test", "imap", "Example Hosting Mail", hosting),
         {"/v1.1/exact-declared.test"}},
        {"the same without a declared length",
         "x@exact-undeclared.test",
         ispdb("exact-undeclared.test", "imap", "Example Hosting Mail", hosting),
         {"/v1.1/exact-undeclared.test"}},
        {"a 404 whose page passes the document limit moves on all the same",
         "x@big-404.test",
         ispdb("big-404.test", "imap", "Example Hosting Mail", hosting),
         {"/v1.1/big-404.test", "/v1.1/good-hoster.test"}},
        {"the same without a declared length",
         "x@big-404-undeclared.test",
         ispdb("big-404-undeclared.test", "imap", "Example Hosting Mail", hosting),
         {"/v1.1/big-404-undeclared.test", "/v1.1/good-hoster.test"}},
        {"every candidate 404",
         "x@unlisted.test",
         mail::detect::discovered_base("unlisted.test"),
         {"/v1.1/unlisted.test", "/v1.1/unlisted-hoster.test"}},
    };
    // Drops requests logged by earlier tests.
    new_requests();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto found = find(options(), row.address);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, row.expected);
        EXPECT_EQ(new_requests(), row.asked);
    }
}

// Every transport failure gives NETWORK_UNAVAILABLE and stops the lookup. The redirect loop logs 6
// requests: the first plus five redirects before it gives up. With no CA file or nothing
// listening, no request reaches the log. The slow body row shortens the timeout to 500 ms.
TEST_F(FindSettings, EveryTransportFailureIsNetworkUnavailableAndEndsTheLookup) {
    struct Case {
        const char* name;
        const char* address;
        std::function<void(MailDetectorOptions&)> adjust;
        std::size_t asked;
    };
    const Case cases[] = {
        {"server error", "x@status-500.test", nullptr, 1},
        {"other error status", "x@status-403.test", nullptr, 1},
        {"redirect to plain http", "x@to-plain-http.test", nullptr, 1},
        {"endless redirects", "x@loop.test", nullptr, 6},
        {"declared length over the limit", "x@oversize-declared.test", nullptr, 1},
        {"undeclared body over the limit", "x@oversize-undeclared.test", nullptr, 1},
        {"body too slow", "x@drip.test",
         [](MailDetectorOptions& o) { o.request_timeout = std::chrono::milliseconds(500); }, 1},
        {"certificate not trusted", "x@untrusted.test",
         [](MailDetectorOptions& o) { o.ca_file.clear(); }, 0},
        {"nothing listening", "x@refused.test",
         [](MailDetectorOptions& o) { o.database_origin = test_support::closed_port_url(); }, 0},
    };
    new_requests();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        MailDetectorOptions o = options();
        // Most rows use the shared options unchanged.
        if (row.adjust) row.adjust(o);
        auto found = find(o, row.address);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), core::app_error_new("NETWORK_UNAVAILABLE"));
        const auto asked = new_requests();
        EXPECT_EQ(asked.size(), row.asked);
        // No request to good-hoster.test shows the failure ended the lookup rather than falling
        // through to the MX candidate.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "/v1.1/good-hoster.test"), 0);
    }
}

TEST_F(FindSettings, OnlyHttpsOriginsOrLoopbackHttpAreUsed) {
    struct Case {
        const char* origin;
        const char* used;
    };
    const Case cases[] = {
        {"https://autoconfig.example.org/", "https://autoconfig.example.org"},
        {"https://db.example.org:8443", "https://db.example.org:8443"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost:1", "http://localhost:1"},
        {"http://db.example.org", ""},
        {"https://db.example.org/v1.1/", ""},
        {"https://user:pw@db.example.org", ""},
        {"https://db.example.org/?q", ""},
        {"ftp://db.example.org", ""},
        {"", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.origin);
        MailDetectorOptions o = options();
        o.database_origin = row.origin;
        EXPECT_EQ(MailDetector(o).database_origin(), row.used);
    }
    // With a refused origin the lookup fails as NETWORK_UNAVAILABLE without any request reaching
    // the database.
    MailDetectorOptions o = options();
    o.database_origin = "http://db.example.org";
    new_requests();
    auto found = find(o, "x@example-hosting.test");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code, "NETWORK_UNAVAILABLE");
    EXPECT_TRUE(new_requests().empty());
}

// The same three kinds of malformed address as the detect suite, with no database request made.
TEST_F(FindSettings, AddressWithoutADomainFailsBeforeAnyRequest) {
    new_requests();
    for (const char* address : {"a b@example-hosting.test", "example-hosting.test", "a@b"}) {
        SCOPED_TRACE(address);
        auto found = find(options(), address);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), core::app_error_new("VALIDATION_FAILED"));
    }
    EXPECT_TRUE(new_requests().empty());
}

// The MX lookup on the silent server times out after 300 ms. customer.test's own 404 is then the
// only request, hoster.test is never asked, and the result is the base result, not an error.
TEST_F(FindSettings, AnMxLookupThatTimesOutLeavesOnlyTheDomain) {
    SilentDns silent;
    MailDetectorOptions o = options();
    o.resolver = std::make_shared<mail::detect::CaresMxResolver>(
        mail::detect::CaresResolverOptions{{silent.server()}});
    o.mx_timeout = std::chrono::milliseconds(300);
    new_requests();
    auto found = find(o, "bob@customer.test");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, mail::detect::discovered_base("customer.test"));
    EXPECT_EQ(new_requests(), std::vector<std::string>{"/v1.1/customer.test"});
}

}  // namespace
}  // namespace lumarth::mail_detect_test
