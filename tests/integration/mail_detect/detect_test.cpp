// mail_detect and the MX lookup against a real name server (dnsmasq) and one that never answers.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/detect/detector.h"
#include "servers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace lumarth::mail_detect_test {
namespace {

using mail::detect::CaresMxResolver;
using mail::detect::DiscoveredSettings;
using mail::detect::DiscoverySource;
using mail::detect::MailDetector;
using mail::detect::MailDetectorOptions;
using mail::detect::MailServer;
using test_support::run;

// Starts one dnsmasq for the whole suite. Its owners are static raw pointers created in
// SetUpTestSuite and freed in TearDownTestSuite. A start failure is kept as a message, so every
// test fails in SetUp with the reason.
class MailDetectThroughDns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new test_support::TempDir("mail-detect-dns");
        // Rows are "domain,exchange,preference". order.test is listed out of preference order to
        // test sorting. upper.test's exchange is in capitals. workspace.test gives a filter host
        // preference 5, below Google's 10.
        auto started = LocalDns::start(
            folder->path(), {
                                "hosted.test,Example-Test.mail.protection.outlook.com,10",
                                "hosted.test,backup.mx.example.net,20",
                                "workspace.test,alt1.aspmx.l.google.com,10",
                                "workspace.test,inbound.filter.example.net,5",
                                "plain.test,mx.plain.test,10",
                                "order.test,third.order.test,30",
                                "order.test,first.order.test,10",
                                "order.test,second.order.test,20",
                                "upper.test,MX.Upper.TEST,10",
                                "icloud-custom.test,mx01.mail.icloud.com,10",
                                "proton-custom.test,mail.protonmail.ch,10",
                            });
        // release hands ownership to the static pointer that TearDownTestSuite deletes.
        if (started)
            dns = started->release();
        else
            start_error = new std::string(started.error());
    }
    static void TearDownTestSuite() {
        delete dns;
        delete folder;
        delete start_error;
        // Reset after deletion so the pointers do not dangle if the suite is set up again.
        dns = nullptr;
        folder = nullptr;
        start_error = nullptr;
    }
    // The streamed message is only evaluated when the assertion fails. That happens only if dns is
    // null, which is exactly when start_error was set.
    void SetUp() override { ASSERT_TRUE(dns) << *start_error; }

    // Builds a detector whose resolver asks only `server`. mx_timeout bounds how long an MX lookup
    // may take.
    static std::unique_ptr<MailDetector> detector_for(std::string server,
                                                      std::chrono::milliseconds mx_timeout) {
        MailDetectorOptions options;
        options.resolver =
            std::make_shared<CaresMxResolver>(mail::detect::CaresResolverOptions{{server}});
        options.mx_timeout = mx_timeout;
        options.runtime = &test_support::test_runtime();
        return std::make_unique<MailDetector>(options);
    }

    static inline test_support::TempDir* folder = nullptr;
    static inline LocalDns* dns = nullptr;
    static inline std::string* start_error = nullptr;
};

// order.test comes back sorted by preference 10, 20, 30. A trailing dot on the query and capitals
// in the exchange are both dropped. An unknown name yields an empty list, not an error.
TEST_F(MailDetectThroughDns, MxHostsComeLowestPreferenceFirstWithoutDotsOrCapitals) {
    auto detector = detector_for(dns->server(), std::chrono::seconds(15));
    EXPECT_EQ(
        run(detector->mx_lookup("order.test")),
        (std::vector<std::string>{"first.order.test", "second.order.test", "third.order.test"}));
    EXPECT_EQ(run(detector->mx_lookup("upper.test.")), std::vector<std::string>{"mx.upper.test"});
    // dnsmasq refuses names it does not know: no hosts, no error.
    EXPECT_TRUE(run(detector->mx_lookup("unknown.test")).empty());
}

// Shows how MX rows map to a provider. On workspace.test the preference-5 filter comes first but
// names no provider, so the Google host at preference 10 decides. The domain is matched regardless
// of case. plain.test and unknown.test name nothing, so provider and name stay empty.
TEST_F(MailDetectThroughDns, MxRowsNameTheHostedProvider) {
    auto detector = detector_for(dns->server(), std::chrono::seconds(15));
    struct Case {
        const char* name;
        const char* address;
        std::optional<std::string> provider;
        std::optional<std::string> display;
    };
    const Case cases[] = {
        {"own domain on Microsoft 365", "ceo@hosted.test", "outlook", "Microsoft 365"},
        {"the filter with the lower preference is passed over", "x@workspace.test", "gmail",
         "Google Workspace"},
        {"custom domain at iCloud", "x@icloud-custom.test", "icloud", "iCloud Mail"},
        {"custom domain at Proton", "x@Proton-Custom.TEST", "proton", "Proton Mail"},
        {"own mail server", "x@plain.test", std::nullopt, std::nullopt},
        {"no MX records", "x@unknown.test", std::nullopt, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The second argument holds saved mailboxes; it is empty here so only DNS can answer.
        auto found = run(detector->mail_detect(row.address, {}));
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->provider, row.provider);
        EXPECT_EQ(found->name, row.display);
        EXPECT_EQ(found->server, std::nullopt);
        // via is mx only when a provider was named; otherwise it is none.
        EXPECT_EQ(found->via, row.provider ? DiscoverySource::mx : DiscoverySource::none);
        EXPECT_FALSE(found->starttls_only);
    }
}

// The silent server would make any query hang. A count of zero afterwards shows neither answer
// touched DNS.
TEST_F(MailDetectThroughDns, SavedMailboxesAndTheDomainTableNeedNoQuery) {
    SilentDns silent;
    auto detector = detector_for(silent.server(), std::chrono::milliseconds(300));
    mail::LocalMailbox custom;
    custom.id = "m1";
    custom.owner = "account";
    custom.address = "me@hosted.test";
    custom.provider = "imap";
    custom.host = "imap.hosted.test";
    custom.port = 10993;

    auto saved = run(detector->mail_detect("Me@Hosted.test", {custom}));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->via, DiscoverySource::saved);
    EXPECT_EQ(saved->server, (MailServer{"imap.hosted.test", 10993}));

    // posteo.de is known from the domain table. The saved mailbox is for another domain, so it
    // does not match.
    auto table = run(detector->mail_detect("someone@posteo.de", {custom}));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->provider, "posteo");
    EXPECT_EQ(table->via, DiscoverySource::domain);
    EXPECT_EQ(silent.take_queries(), 0);
}

// With no answer, mail_detect still succeeds after the 300 ms limit. It returns the bare result
// for the domain, not an error.
TEST_F(MailDetectThroughDns, ASilentServerCostsOnlyTheTimeLimitAndGivesNone) {
    SilentDns silent;
    auto detector = detector_for(silent.server(), std::chrono::milliseconds(300));
    auto found = run(detector->mail_detect("x@hosted.test", {}));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, mail::detect::discovered_base("hosted.test"));
    EXPECT_GE(silent.take_queries(), 1);
    // The cancelled query sends nothing more afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(silent.take_queries(), 0);
}

// A space in the local part, no "@", a single-label domain and an empty string all fail
// validation. Zero queries shows the check runs before DNS.
TEST_F(MailDetectThroughDns, AddressesWithoutADomainFailBeforeAnyQuery) {
    SilentDns silent;
    auto detector = detector_for(silent.server(), std::chrono::milliseconds(300));
    for (const char* address : {"first last@hosted.test", "hosted.test", "x@localhost", ""}) {
        SCOPED_TRACE(address);
        auto found = run(detector->mail_detect(address, {}));
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), core::app_error_new("VALIDATION_FAILED"));
    }
    EXPECT_EQ(silent.take_queries(), 0);
}

}  // namespace
}  // namespace lumarth::mail_detect_test
