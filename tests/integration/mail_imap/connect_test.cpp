// `mail_connect` through the program's own command table, against a real dovecot, the service
// double and the real keyring: what it writes, in which order, and what it refuses before any of
// it.

#include "mail/connect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands.h"
#include "core/dispatch.h"
#include "core/state.h"
#include "fake_provider.h"
#include "fake_server.h"
#include "imap_world.h"
#include "integration/mail_store/mail_world.h"
#include "mail/detect/providers.h"
#include "mail/oauth.h"
#include "support/log_capture.h"
#include "support/service_double.h"
#include "support/service_double_fixture.h"
#include "support/shell_double.h"
#include "support/temp_dir.h"

namespace lumarth::mail_imap_test {
namespace {

using core::Json;
using mail_test::MailWorld;
using mail_test::TempFolder;
using test_support::ServiceDouble;

// The interface's end of a progress channel.
class RecordingChannel : public core::Channel {
public:
    void send(Json message) override {
        std::lock_guard guard(mutex_);
        messages_.push_back(message.is_string() ? message.get<std::string>() : message.dump());
    }
    std::vector<std::string> messages() const {
        std::lock_guard guard(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;  // guards messages_
    std::vector<std::string> messages_;
};

class ChannelApp : public test_support::AppDouble {
public:
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::vector<std::string> opened_urls;
    std::expected<std::shared_ptr<core::Channel>, std::string> channel_from_arg(
        const Json& arg) override {
        if (!arg.is_object() || !arg.contains("__lumarthChannel")) {
            return std::unexpected(std::string("invalid channel"));
        }
        return channel;
    }
    core::Result<void> open_url_blocking(const std::string& url) override {
        opened_urls.push_back(url);
        return {};
    }
};

class MailConnect : public test_support::WithServiceDouble<DovecotSuite> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WithServiceDouble::SetUp());
        // The program trusts the system's store; here that is the test CA.
        ::setenv("SSL_CERT_FILE", dovecot().ca_file().c_str(), 1);
        folder = std::make_unique<TempFolder>("connect");
        world = std::make_unique<MailWorld>(folder->path(), service().url());
        ASSERT_NO_FATAL_FAILURE(world->plant_session(service()));
        dispatcher = world->command_dispatcher();
    }
    void TearDown() override {
        for (const auto& m : world->store->mail_store_snapshot()) {
            (void)world->secrets->secret_delete_chunked(mail::mail_secret_key(m.id));
        }
        dispatcher.reset();
        world.reset();
        folder.reset();
    }

    // One mail_connect call through the command table; its answer and the stages it reported.
    struct Outcome {
        core::Answer answer;
        std::vector<std::string> stages;
        Json value() const { return core::json_parse(answer.json).value_or(Json()); }
    };
    Outcome connect(Json input) {
        auto app = std::make_shared<ChannelApp>();
        auto pending = test_support::make_call(
            "mail_connect",
            Json{{"input", std::move(input)}, {"progress", {{"__lumarthChannel", 7}}}}, app);
        EXPECT_TRUE(dispatcher->invoke_handler(std::move(pending.call)));
        Outcome out{test_support::finish(pending.answer), app->channel->messages()};
        last_app = app;
        return out;
    }

    static Json imap_input(std::string address, std::string password, std::uint16_t port) {
        return Json{{"provider", "imap"},       {"address", std::move(address)},
                    {"method", "app_password"}, {"password", std::move(password)},
                    {"host", "127.0.0.1"},      {"port", port}};
    }

    std::size_t registrations() {
        return service().request_log("connections.mailboxes.add").size();
    }

    std::unique_ptr<TempFolder> folder;
    std::unique_ptr<MailWorld> world;
    std::unique_ptr<core::Dispatcher> dispatcher;
    std::shared_ptr<ChannelApp> last_app;
};

TEST_F(MailConnect, RegistersThenKeepsTheSecretThenTheRecord) {
    const std::string address = user("ann", "app pass 1");
    std::string typed = "  " + address + " ";
    for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Json input = imap_input(typed, "app pass 1", dovecot().port());
    input["host"] = "  127.0.0.1\t";

    test_support::LogCapture log;
    const Outcome out = connect(input);
    ASSERT_TRUE(out.answer.ok) << out.answer.json;
    EXPECT_EQ(out.stages, (std::vector<std::string>{"connecting", "signing_in", "opening_inbox"}));

    // The service's object comes back as it is.
    const Json mailbox = out.value();
    ASSERT_TRUE(mailbox.is_object());
    const std::string id = mailbox.value("id", "");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(mailbox.value("address", ""), address);

    // The service saw the registration, with the trimmed, lower-cased address.
    const Json added = service().request_log("connections.mailboxes.add");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["body"],
              (Json{{"address", address}, {"provider", "imap"}, {"authMethod", "app_password"}}));

    // The secret under "mail:<id>", the record in mail.json.
    EXPECT_EQ(world->secret_of(id), "app pass 1");
    const auto on_disk = world->on_disk();
    ASSERT_EQ(on_disk.size(), 1u);
    const mail::LocalMailbox& record = on_disk.front();
    EXPECT_EQ(record.id, id);
    EXPECT_EQ(record.owner, std::string(mail_test::kPlainId));
    EXPECT_EQ(record.address, address);
    EXPECT_EQ(record.provider, "imap");
    EXPECT_EQ(record.method, mail::AuthMethod::app_password);
    EXPECT_EQ(record.host, "127.0.0.1");
    EXPECT_EQ(record.port, dovecot().port());
    EXPECT_FALSE(record.uid_validity || record.last_uid || record.last_scan_at ||
                 record.last_error);

    // One event, with the preset and the method, and nothing that names the mailbox.
    int connected = 0;
    for (const auto& e : log.events()) {
        const std::string text = e.fields.dump();
        EXPECT_EQ(text.find(address), std::string::npos) << text;
        EXPECT_EQ(text.find("app pass 1"), std::string::npos) << text;
        if (e.fields["event"] == "mail.connected") {
            ++connected;
            EXPECT_EQ(e.fields, (Json{{"event", "mail.connected"},
                                      {"provider", "imap"},
                                      {"method", "app_password"}}));
        }
    }
    EXPECT_EQ(connected, 1);
}

TEST_F(MailConnect, ASecondConnectionReplacesTheRecordAndResetsItsScan) {
    const std::string address = user("again", "pw-1");
    const Outcome first = connect(imap_input(address, "pw-1", dovecot().port()));
    ASSERT_TRUE(first.answer.ok) << first.answer.json;
    const std::string id = first.value().value("id", "");
    ASSERT_TRUE(world->store->mail_store_record_scan(id, 7, 120));
    ASSERT_TRUE(world->store->mail_store_record_error(id, "The last check didn\u2019t finish."));

    // The service knows the address already (CONFLICT); its listed entry gives the same id.
    dovecot().add_user(address, "pw-2");
    const Outcome second = connect(imap_input(address, "pw-2", dovecot().port()));
    ASSERT_TRUE(second.answer.ok) << second.answer.json;
    EXPECT_EQ(second.value().value("id", ""), id);
    EXPECT_EQ(world->secret_of(id), "pw-2");
    const auto on_disk = world->on_disk();
    ASSERT_EQ(on_disk.size(), 1u);
    EXPECT_FALSE(on_disk[0].uid_validity || on_disk[0].last_uid || on_disk[0].last_scan_at ||
                 on_disk[0].last_error);
}

TEST_F(MailConnect, BadInputIsRefusedBeforeAnyConnection) {
    const std::string address = user("valid", "pw");
    const std::uint16_t port = dovecot().port();
    struct Row {
        const char* name;
        Json input;
    };
    auto with = [&](const char* key, Json value) {
        Json input = imap_input(address, "pw", port);
        if (value.is_null()) {
            input.erase(key);
        } else {
            input[key] = std::move(value);
        }
        return input;
    };
    const std::vector<Row> rows = {
        {"unknown preset", with("provider", "mystery")},
        {"method the preset does not offer", Json{{"provider", "outlook"},
                                                  {"address", address},
                                                  {"method", "app_password"},
                                                  {"password", "pw"}}},
        {"custom server without a host", with("host", nullptr)},
        {"host without a dot", with("host", "localhost")},
        {"host with other characters", with("host", "imap_server.example")},
        {"host with a line break", with("host", "127.0.\r\n0.1")},
        {"no password", with("password", nullptr)},
        {"empty password", with("password", "")},
        {"address with a line break", with("address", address + "\r\nA1 LOGOUT")},
        {"address with a control character", with("address", "ann\x01@example.test")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome out = connect(row.input);
        EXPECT_FALSE(out.answer.ok);
        EXPECT_EQ(out.value(), (Json{{"code", "VALIDATION_FAILED"}, {"retryable", false}}));
        EXPECT_TRUE(out.stages.empty());
    }
    EXPECT_EQ(registrations(), 0u);
    EXPECT_TRUE(world->on_disk().empty());
}

TEST_F(MailConnect, ArgumentsOfTheWrongShapeNeverReachTheCommand) {
    struct Row {
        const char* name;
        Json input;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"missing address", Json{{"provider", "imap"}, {"method", "app_password"}},
         "missing field `address`"},
        {"unknown method", Json{{"provider", "imap"}, {"address", "a@b.c"}, {"method", "pop3"}},
         "unknown variant `pop3`"},
        {"port out of range",
         Json{{"provider", "imap"},
              {"address", "a@b.c"},
              {"method", "app_password"},
              {"port", 70000}},
         "expected u16"},
        {"port as text",
         Json{{"provider", "imap"},
              {"address", "a@b.c"},
              {"method", "app_password"},
              {"port", "993"}},
         "expected u16"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome out = connect(row.input);
        EXPECT_FALSE(out.answer.ok);
        EXPECT_NE(out.answer.json.find("invalid args `input` for command `mail_connect`"),
                  std::string::npos)
            << out.answer.json;
        EXPECT_NE(out.answer.json.find(row.reason), std::string::npos) << out.answer.json;
    }
    EXPECT_TRUE(service().request_log("users.me").empty());
}

TEST_F(MailConnect, ProviderSignInInThisBuildStopsAfterTheBrowserStage) {
    for (const char* provider : {"gmail", "outlook"}) {
        SCOPED_TRACE(provider);
        const std::string method = std::string(provider) == "gmail" ? "google" : "microsoft";
        const Outcome out = connect(
            Json{{"provider", provider}, {"address", "someone@example.test"}, {"method", method}});
        EXPECT_EQ(out.value(), (Json{{"code", "OAUTH_NOT_CONFIGURED"}, {"retryable", false}}));
        EXPECT_EQ(out.stages, std::vector<std::string>{"browser"});
        EXPECT_TRUE(last_app->opened_urls.empty());
    }
    EXPECT_EQ(registrations(), 0u);
    EXPECT_TRUE(world->on_disk().empty());
}

TEST_F(MailConnect, ProviderSignInConnectsTheAddressTheProviderNames) {
    // The whole flow with a registration: a fake provider on loopback, the browser, the code
    // exchange, XOAUTH2 against dovecot with the access token, then registration and storage.
    test_support::TempDir scratch("connect-oauth");
    auto ca = test_support::make_test_ca(scratch.path());
    ASSERT_TRUE(ca) << ca.error();
    FakeProvider provider(*ca);
    Browser browser(ca->ca_file);
    const std::string real = fresh_address("google");
    std::string named = real;
    for (char& c : named) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    provider.behaviour().id_claims = Json{{"email", named}};
    provider.behaviour().access_token = "ya29.for-dovecot";
    dovecot().add_user(real, "ya29.for-dovecot");

    mail::OAuthConfig config;
    config.google = {provider.endpoints("127.0.0.1", true),
                     mail::OAuthClientRegistration{"test-client", std::nullopt}};
    api::HttpOptions http;
    http.ca_file = ca->ca_file.string();
    config.http = std::make_shared<api::HttpClient>(http);

    mail::MailConnectDeps deps;
    deps.store = world->store;
    deps.api = world->api;
    deps.runtime = &test_support::test_runtime();
    const std::uint16_t port = dovecot().port();
    deps.presets = [port](std::string_view id) -> std::optional<mail::ConnectPreset> {
        if (id != "gmail") return std::nullopt;
        return mail::ConnectPreset{"gmail",
                                   "gmail",
                                   "127.0.0.1",
                                   port,
                                   {mail::AuthMethod::google, mail::AuthMethod::app_password}};
    };
    Browser* b = &browser;
    const mail::OAuthConfig* config_at = &config;
    deps.oauth_sign_in = [b, config_at](mail::AuthMethod method, std::string address) {
        mail::UrlOpener open = [b](const std::string& url) -> core::Result<void> {
            b->open(url);
            return {};
        };
        return mail::oauth_sign_in(*config_at, method, std::move(address), std::move(open),
                                   test_support::test_runtime());
    };
    mail::ConnectInput input;
    input.provider = "gmail";
    input.address = "Typed@Example.test";
    input.method = mail::AuthMethod::google;
    auto stages = std::make_shared<std::vector<std::string>>();
    auto stage_mutex = std::make_shared<std::mutex>();
    mail::ProgressSink sink = [stages, stage_mutex](mail::ConnectStage s) {
        std::lock_guard guard(*stage_mutex);
        stages->emplace_back(mail::connect_stage_name(s));
    };

    auto result = test_support::run(mail::mail_connect(std::move(deps), std::move(input), sink));
    ASSERT_TRUE(result) << result.error();
    {
        std::lock_guard guard(*stage_mutex);
        EXPECT_EQ(*stages, (std::vector<std::string>{"browser", "connecting", "signing_in",
                                                     "opening_inbox"}));
    }
    const std::string id = result->value("id", "");
    const Json added = service().request_log("connections.mailboxes.add");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["body"],
              (Json{{"address", real}, {"provider", "gmail"}, {"authMethod", "google"}}));
    EXPECT_EQ(world->secret_of(id), R"({"provider":"google","refresh":"1//fake-refresh"})");
    const auto on_disk = world->on_disk();
    ASSERT_EQ(on_disk.size(), 1u);
    EXPECT_EQ(on_disk[0].address, real);
    EXPECT_EQ(on_disk[0].method, mail::AuthMethod::google);
    EXPECT_EQ(on_disk[0].provider, "gmail");
    EXPECT_EQ(on_disk[0].port, port);
}

TEST_F(MailConnect, AFailedConnectionTestWritesNothing) {
    const std::string address = fresh_address("refused");
    dovecot().refuse(address, "[ALERT] Application-specific password required");
    const Outcome refused = connect(imap_input(address, "pw", dovecot().port()));
    EXPECT_EQ(refused.value(),
              (Json{{"code", "MAIL_APP_PASSWORD_REQUIRED"}, {"retryable", false}}));
    EXPECT_EQ(refused.stages, (std::vector<std::string>{"connecting", "signing_in"}));

    // No port given: 993, where nothing listens here.
    Json no_port = imap_input(user("default-port", "pw"), "pw", 0);
    no_port.erase("port");
    const Outcome unreachable = connect(no_port);
    EXPECT_EQ(unreachable.value(),
              (Json{{"code", "MAIL_SERVER_UNREACHABLE"}, {"retryable", true}}));

    EXPECT_EQ(registrations(), 0u);
    EXPECT_TRUE(world->on_disk().empty());
}

TEST_F(MailConnect, AConnectionTestThatRunsOutOfTimeIsUnreachable) {
    // A server that takes the connection and never answers; the whole test is cut short.
    test_support::TempDir scratch("connect-timeout");
    auto ca = test_support::make_test_ca(scratch.path());
    ASSERT_TRUE(ca) << ca.error();
    FakeServer::Options o;
    o.cert_file = ca->cert_file;
    o.key_file = ca->key_file;
    o.handshake = false;
    FakeServer server(o, [](FakeConnection&) {});

    mail::MailConnectDeps deps;
    deps.store = world->store;
    deps.api = world->api;
    deps.presets = mail::detect::connect_preset_by_id;
    deps.test_timeout = std::chrono::milliseconds(800);
    deps.runtime = &test_support::test_runtime();
    mail::ConnectInput input;
    input.provider = "imap";
    input.address = "slow@example.test";
    input.password = api::SecretText("pw");
    input.host = "127.0.0.1";
    input.port = server.port();
    auto stages = std::make_shared<std::vector<mail::ConnectStage>>();
    auto stage_mutex = std::make_shared<std::mutex>();
    mail::ProgressSink sink = [stages, stage_mutex](mail::ConnectStage s) {
        std::lock_guard guard(*stage_mutex);
        stages->push_back(s);
    };
    auto result = test_support::run(mail::mail_connect(std::move(deps), std::move(input), sink));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "MAIL_SERVER_UNREACHABLE");
    EXPECT_TRUE(result.error().retryable);
    {
        std::lock_guard guard(*stage_mutex);
        EXPECT_EQ(*stages, std::vector<mail::ConnectStage>{mail::ConnectStage::connecting});
    }
    EXPECT_EQ(registrations(), 0u);
}

}  // namespace
}  // namespace lumarth::mail_imap_test
