// The mail check against a real dovecot, the service double over real HTTP and the real keyring:
// what it reads, what it uploads in which requests, where it records its position, and what a
// failure leaves behind.

#include "mail/check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "core/dispatch.h"
#include "core/state.h"
#include "integration/mail_imap/imap_world.h"
#include "integration/mail_store/mail_world.h"
#include "mail/clock.h"
#include "support/log_capture.h"
#include "support/service_double.h"
#include "support/service_double_fixture.h"
#include "support/shell_double.h"

namespace lumarth::mail_imap_test {
namespace {

using core::Json;
using mail_test::MailWorld;
using mail_test::TempFolder;
using test_support::run;
using test_support::ServiceDouble;
using namespace std::chrono_literals;

const std::chrono::system_clock::time_point kJan2 = std::chrono::system_clock::time_point(
    std::chrono::seconds(1767323045));  // 2026-01-02T03:04:05Z

// A loopback port that takes connections and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class MailCheck : public test_support::WithServiceDouble<DovecotSuite> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WithServiceDouble::SetUp());
        folder = std::make_unique<TempFolder>("check");
        world = std::make_unique<MailWorld>(folder->path(), service().url());
        ASSERT_NO_FATAL_FAILURE(world->plant_session(service()));
    }
    void TearDown() override {
        world.reset();
        folder.reset();
    }

    mail::MailCheckDeps deps() {
        mail::MailCheckOptions o;
        o.imap = options();
        o.runtime = &test_support::test_runtime();
        o.clock = [] { return kJan2; };
        return mail::MailCheckDeps{world->store, world->api, std::move(o)};
    }

    // A dovecot user registered at the service for the plain account and kept here as a
    // connection leaves it.
    mail::LocalMailbox connect_mailbox(std::string_view name) {
        const std::string address = user(name, "app-pass-1");
        const std::string id =
            mail_test::register_at_service(service(), ServiceDouble::kPlainEmail, address);
        EXPECT_FALSE(id.empty());
        mail::LocalMailbox m = mail_test::local(id, mail_test::kPlainId);
        m.address = address;
        m.host = "127.0.0.1";
        m.port = dovecot().port();
        world->plant(m, "app-pass-1");
        return m;
    }

    void deliver(const std::string& address, std::string_view from, std::string_view subject,
                 std::chrono::system_clock::time_point date, std::string_view extra = {}) {
        dovecot().add_message(
            address, test_support::message_text(from, subject, date, address, extra), date);
    }

    std::optional<mail::LocalMailbox> record(const std::string& id) {
        return world->store->mail_store_find(id);
    }

    // The bodies of the findings uploads the double received, in order.
    std::vector<Json> uploads() {
        std::vector<Json> out;
        for (const Json& entry : service().request_log(mail::kFindingsRoute)) {
            out.push_back(entry["body"]);
        }
        return out;
    }

    std::unique_ptr<TempFolder> folder;
    std::unique_ptr<MailWorld> world;
};

TEST_F(MailCheck, ReportsFindingsThenRecordsThePosition) {
    const mail::LocalMailbox box = connect_mailbox("first");
    const auto t0 = kJan2 - 48h;
    deliver(box.address, "Shop <no-reply@shop-example.com>", "Reset your password", t0);
    deliver(box.address, "no-reply@mail.shop-example.com", "Password reset", t0 + 1h);
    deliver(box.address, "news@shop-example.com", "Spring sale", t0 + 2h,
            "List-Unsubscribe: <mailto:leave@shop-example.com>\r\n");
    deliver(box.address, "info@peoplefinder-example.com", "We found you", t0 + 3h);
    deliver(box.address, "friend@gmail.com", "Data breach at work", t0 + 4h);

    test_support::LogCapture log;
    auto summary = run(mail::mail_check(deps(), box.id));
    ASSERT_TRUE(summary) << summary.error().code;
    EXPECT_EQ(*summary, (mail::ScanSummary{5, 3, 1}));

    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    const std::string r0 = mail::rfc3339_from_unix_secs(
        std::chrono::duration_cast<std::chrono::seconds>(t0.time_since_epoch()).count());
    auto at = [&](std::chrono::hours h) {
        return mail::rfc3339_from_unix_secs(
            std::chrono::duration_cast<std::chrono::seconds>((t0 + h).time_since_epoch()).count());
    };
    EXPECT_EQ(sent[0].dump(), Json({{"findings",
                                     {{{"category", nullptr},
                                       {"count", 1},
                                       {"domain", "peoplefinder-example.com"},
                                       {"firstSeenAt", at(3h)},
                                       {"kind", "broker"},
                                       {"lastSeenAt", at(3h)}},
                                      {{"category", nullptr},
                                       {"count", 1},
                                       {"domain", "shop-example.com"},
                                       {"firstSeenAt", at(2h)},
                                       {"kind", "newsletter"},
                                       {"lastSeenAt", at(2h)}},
                                      {{"category", "password_reset"},
                                       {"count", 2},
                                       {"domain", "shop-example.com"},
                                       {"firstSeenAt", r0},
                                       {"kind", "security_alert"},
                                       {"lastSeenAt", at(1h)}}}},
                                    {"scannedAt", "2026-01-02T03:04:05.000Z"}})
                                  .dump());

    // The position moved, and the file says so too.
    const auto after = record(box.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->last_uid, 5u);
    EXPECT_TRUE(after->uid_validity);
    EXPECT_TRUE(after->last_scan_at);
    EXPECT_FALSE(after->last_error);
    ASSERT_EQ(world->on_disk().size(), 1u);
    EXPECT_EQ(world->on_disk()[0].last_uid, 5u);

    int checked = 0;
    for (const auto& e : log.events()) {
        const std::string text = e.fields.dump();
        EXPECT_EQ(text.find(box.address), std::string::npos) << text;
        if (e.fields["event"] == "mail.checked") {
            ++checked;
            EXPECT_EQ(
                e.fields,
                (Json{{"event", "mail.checked"}, {"messages", 5}, {"findings", 3}, {"alerts", 1}}));
        }
    }
    EXPECT_EQ(checked, 1);
}

TEST_F(MailCheck, NothingFoundStillSendsOneEmptyUpload) {
    const mail::LocalMailbox box = connect_mailbox("empty");
    deliver(box.address, "friend@gmail.com", "Lunch?", kJan2 - 1h);
    deliver(box.address, "root@localhost", "cron", kJan2 - 1h);

    auto summary = run(mail::mail_check(deps(), box.id));
    ASSERT_TRUE(summary) << summary.error().code;
    EXPECT_EQ(*summary, (mail::ScanSummary{2, 0, 0}));
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
              (Json{{"findings", Json::array()}, {"scannedAt", "2026-01-02T03:04:05.000Z"}}));
    EXPECT_EQ(record(box.id)->last_uid, 2u);
}

TEST_F(MailCheck, ManyFindingsGoInRequestsOfTwoThousandWithTheirAlertsSummed) {
    const mail::LocalMailbox box = connect_mailbox("many");
    for (int i = 0; i < 4500; ++i) {
        deliver(box.address, "alerts@shop" + std::to_string(i) + "-example.com", "Security alert",
                kJan2 - std::chrono::minutes(4500 - i));
    }
    auto summary = run(mail::mail_check(deps(), box.id));
    ASSERT_TRUE(summary) << summary.error().code;
    // The double counts one alert per security_alert finding it receives.
    EXPECT_EQ(*summary, (mail::ScanSummary{4500, 4500, 4500}));
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["findings"].size(), 2000u);
    EXPECT_EQ(sent[1]["findings"].size(), 2000u);
    EXPECT_EQ(sent[2]["findings"].size(), 500u);
    // Consecutive chunks of the sorted list.
    EXPECT_LT(sent[0]["findings"].back()["domain"].get<std::string>(),
              sent[1]["findings"].front()["domain"].get<std::string>());
    EXPECT_LT(sent[1]["findings"].back()["domain"].get<std::string>(),
              sent[2]["findings"].front()["domain"].get<std::string>());
}

TEST_F(MailCheck, FailedUploadKeepsThePositionAndTheNextCheckReadsTheSameMessages) {
    const mail::LocalMailbox box = connect_mailbox("retry");
    deliver(box.address, "a@shop-example.com", "Welcome to Shop", kJan2 - 2h);
    deliver(box.address, "a@shop-example.com", "New login on your account", kJan2 - 1h);

    // The upload's reply breaks off: a transport failure.
    ASSERT_TRUE(service().queue_fault(mail::kFindingsRoute, Json{{"truncate", true}}));
    test_support::LogCapture log;
    auto failed = run(mail::mail_check(deps(), box.id));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "NETWORK_UNAVAILABLE");
    auto after = record(box.id);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->last_uid);
    EXPECT_FALSE(after->last_scan_at);
    EXPECT_EQ(after->last_error, "The mail server didn’t answer. Lumarth tries again later.");
    bool logged = false;
    for (const auto& e : log.events()) {
        if (e.fields["event"] == "mail.check_failed") {
            logged =
                e.fields == Json{{"event", "mail.check_failed"}, {"code", "NETWORK_UNAVAILABLE"}};
        }
    }
    EXPECT_TRUE(logged);

    auto again = run(mail::mail_check(deps(), box.id));
    ASSERT_TRUE(again) << again.error().code;
    EXPECT_EQ(again->messages, 2u);
    EXPECT_EQ(again->findings, 2u);
    after = record(box.id);
    EXPECT_EQ(after->last_uid, 2u);
    EXPECT_FALSE(after->last_error);
    // The same findings, sent again as they were.
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["findings"], sent[1]["findings"]);
    EXPECT_EQ(sent[1]["findings"].size(), 2u);
}

TEST_F(MailCheck, ScanThatTakesTooLongSetsTheTooSlowText) {
    SilentServer silent;
    mail::LocalMailbox box = mail_test::local(mail_test::unique_id("slow"), mail_test::kPlainId);
    box.host = "127.0.0.1";
    box.port = silent.port();
    box.last_uid = 40;
    box.uid_validity = 3;
    world->plant(box, "app-pass-1");

    auto d = deps();
    d.options.scan_timeout = 200ms;
    auto failed = run(mail::mail_check(d, box.id));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "MAIL_CHECK_TIMEOUT");
    EXPECT_FALSE(failed.error().retryable);
    const auto after = record(box.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->last_uid, 40u);
    EXPECT_EQ(after->last_error,
              "The mail server was too slow, so Lumarth stopped the check. It tries again later.");
    EXPECT_TRUE(uploads().empty());
}

TEST_F(MailCheck, SignInRefusedLeavesItsText) {
    mail::LocalMailbox box = connect_mailbox("refused");
    ASSERT_TRUE(world->secrets->secret_set_chunked(mail::mail_secret_key(box.id), "wrong"));
    auto failed = run(mail::mail_check(deps(), box.id));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "MAIL_SIGN_IN_FAILED");
    EXPECT_EQ(record(box.id)->last_error,
              "Lumarth couldn’t sign in. The password may have changed or access was removed. "
              "Connect the mailbox again.");
}

TEST_F(MailCheck, PassChecksOnlyMailboxesDueAfterSixHours) {
    mail::LocalMailbox recent = connect_mailbox("recent");
    mail::LocalMailbox due = connect_mailbox("due");
    mail::LocalMailbox never = connect_mailbox("never");
    recent.last_scan_at = "2026-01-01T21:05:05.000Z";  // 5 h 59 min before the pass
    due.last_scan_at = "2026-01-01T21:04:05.000Z";     // exactly 6 h
    ASSERT_TRUE(world->store->mail_store_upsert(recent));
    ASSERT_TRUE(world->store->mail_store_upsert(due));

    run(mail::mail_check_pass(deps()));
    std::vector<std::string> checked;
    for (const Json& entry : service().request_log(mail::kFindingsRoute)) {
        checked.push_back(entry["params"]["id"].get<std::string>());
    }
    // In list order: `never` was planted first, then re-upserted ones went to the end.
    EXPECT_EQ(checked, (std::vector<std::string>{never.id, due.id}));
}

TEST_F(MailCheck, PassWithoutASignedInUserDoesNothing) {
    const mail::LocalMailbox box = connect_mailbox("signed-out");
    ASSERT_TRUE(world->secrets->secret_delete(world->refresh_key()));
    run(mail::mail_check_pass(deps()));
    EXPECT_TRUE(service().request_log("users.me").empty());
    EXPECT_TRUE(uploads().empty());
    EXPECT_FALSE(record(box.id)->last_scan_at);
}

TEST_F(MailCheck, LoopRunsTheFirstPassAfterItsDelay) {
    const mail::LocalMailbox box = connect_mailbox("loop");
    deliver(box.address, "a@shop-example.com", "Welcome to Shop", kJan2 - 2h);
    auto d = deps();
    d.options.clock = [] { return std::chrono::system_clock::now(); };
    d.options.first_delay = 50ms;
    d.options.pass_interval = 20ms;
    std::stop_source stop;
    auto loop = test_support::start(mail::mail_check_loop(d, stop.get_token()));
    ASSERT_TRUE(mail_test::eventually([&] { return record(box.id)->last_scan_at.has_value(); }));
    stop.request_stop();
    test_support::finish(loop);
    // Later passes found the mailbox checked and not due again.
    EXPECT_EQ(uploads().size(), 1u);
}

// ---- mail_scan through the program's command table ----

class MailScanCommand : public MailCheck {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MailCheck::SetUp());
        // The program trusts the system's store; here that is the test CA.
        ::setenv("SSL_CERT_FILE", dovecot().ca_file().c_str(), 1);
        dispatcher = world->command_dispatcher();
    }
    void TearDown() override {
        dispatcher.reset();
        MailCheck::TearDown();
    }

    core::Answer scan(const std::string& id) {
        auto pending = test_support::make_call("mail_scan", Json{{"mailboxId", id}});
        EXPECT_TRUE(dispatcher->invoke_handler(std::move(pending.call)));
        return test_support::finish(pending.answer);
    }

    std::unique_ptr<core::Dispatcher> dispatcher;
};

TEST_F(MailScanCommand, ChecksAtOnceAndAnswersTheSummary) {
    mail::LocalMailbox box = connect_mailbox("scan-now");
    box.last_scan_at = mail::now_rfc3339();  // not due: mail_scan checks anyway
    ASSERT_TRUE(world->store->mail_store_upsert(box));
    deliver(box.address, "a@shop-example.com", "Confirm your account", kJan2 - 2h);
    const core::Answer answer = scan(box.id);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, R"({"messages":1,"findings":1,"alerts":0})");
}

TEST_F(MailScanCommand, MailboxTheServiceNoLongerKnowsIsForgottenHere) {
    const mail::LocalMailbox box = connect_mailbox("gone");
    // The service forgets it (another device removed it).
    service().reset();
    world->plant_session(service());
    ASSERT_TRUE(world->any_secret_entry(box.id));

    test_support::LogCapture log;
    const core::Answer answer = scan(box.id);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(core::json_parse(answer.json).value_or(Json())["code"], "NOT_FOUND");
    EXPECT_FALSE(record(box.id));
    EXPECT_TRUE(world->on_disk().empty());
    EXPECT_FALSE(world->any_secret_entry(box.id));
    std::vector<Json> events;
    for (const auto& e : log.events()) {
        if (e.fields["event"].get<std::string>().starts_with("mail.")) events.push_back(e.fields);
    }
    EXPECT_EQ(events, (std::vector<Json>{{{"event", "mail.removed_elsewhere"}},
                                         {{"event", "mail.check_failed"}, {"code", "NOT_FOUND"}}}));
}

TEST_F(MailScanCommand, MailboxOfNoCurrentAccountIsNotFoundAndKept) {
    const mail::LocalMailbox box = mail_test::local(mail_test::unique_id("unowned"));
    world->plant(box, "secret");
    const core::Answer answer = scan(box.id);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(core::json_parse(answer.json).value_or(Json())["code"], "NOT_FOUND");
    ASSERT_TRUE(record(box.id));
    EXPECT_FALSE(record(box.id)->last_error);
}

}  // namespace
}  // namespace lumarth::mail_imap_test
