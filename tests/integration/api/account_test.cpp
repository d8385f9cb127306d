// The account flows and the commands of the interface, against the service double and the real
// keyring.

#include "api/account.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/command_bodies.h"
#include "app/commands.h"
#include "core/dispatch.h"
#include "fixture.h"

namespace lumarth::api_test {
namespace {

using api::AuthStatus;
using core::AppError;

const AuthStatus kSignedOut{};
const AuthStatus kWaitingForCode{false, std::nullopt, std::nullopt, true};
const AuthStatus kPlain{true, std::string(ServiceDouble::kPlainEmail),
                        "9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f", false};
const AuthStatus kDemo{true, std::string(ServiceDouble::kDemoEmail),
                       "5b0e8c4a-3f1d-4a2b-9c6e-7d8f9a0b1c2d", false};

class AccountTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        state = std::make_shared<core::AppState>();
        state->api = client;
        state->settings = settings;
    }

    // Records what the mailbox list is told.
    api::SetAccount recorder() {
        return [this](std::optional<std::string> account) -> runtime::Task<void> {
            std::lock_guard guard(accounts_mutex);
            accounts.push_back(std::move(account));
            co_return;
        };
    }
    std::vector<std::optional<std::string>> told() {
        std::lock_guard guard(accounts_mutex);
        return std::exchange(accounts, {});
    }

    core::Result<AuthStatus> login(std::string_view email,
                                   std::string_view password = ServiceDouble::kSeedPassword) {
        api::Account account(*state, recorder());
        return run(account.login(std::string(email), api::SecretText(password)));
    }
    core::Result<AuthStatus> login_2fa(std::string_view code) {
        api::Account account(*state, recorder());
        return run(account.login_2fa(api::SecretText(code)));
    }
    core::Result<AuthStatus> status() {
        api::Account account(*state, recorder());
        return run(account.status());
    }
    core::Result<void> reset(std::string_view link, std::string_view password) {
        api::Account account(*state, recorder());
        return run(account.reset_password(api::SecretText(link), api::SecretText(password)));
    }
    core::Result<void> logout() {
        api::Account account(*state, recorder());
        return run(account.logout());
    }
    std::optional<std::string> pending() {
        return run(
            [](std::shared_ptr<core::AppState> s) -> runtime::Task<std::optional<std::string>> {
                auto guard = co_await s->pending_challenge.lock();
                co_return *guard;
            }(state));
    }

    std::shared_ptr<core::AppState> state;
    std::mutex accounts_mutex;  // guards accounts
    std::vector<std::optional<std::string>> accounts;
};

using Told = std::vector<std::optional<std::string>>;

TEST_F(AccountTest, SignInWithPasswordOnly) {
    test_support::LogCapture capture;
    EXPECT_EQ(login(ServiceDouble::kPlainEmail), kPlain);
    EXPECT_EQ(told(), Told{kPlain.user_id});
    EXPECT_TRUE(stored_refresh());

    const Json sent_login = service().request_log("auth.login")[0]["body"];
    EXPECT_EQ(sent_login, (Json{{"email", ServiceDouble::kPlainEmail},
                                {"password", ServiceDouble::kSeedPassword},
                                {"client", "desktop"}}));
    auto signed_in = events_named(capture, "auth.signed_in");
    ASSERT_EQ(signed_in.size(), 1u);
    EXPECT_TRUE(signed_in[0]["session"].is_string());
    // The access token of the sign-in is used: users.me needed no refresh.
    EXPECT_EQ(sent("auth.refresh"), 0u);

    EXPECT_EQ(status(), kPlain);
    EXPECT_EQ(told(), Told{kPlain.user_id});
}

TEST_F(AccountTest, SignInWithSecondFactor) {
    EXPECT_EQ(login(ServiceDouble::kDemoEmail), kWaitingForCode);
    EXPECT_EQ(told(), Told{std::nullopt});
    EXPECT_EQ(stored_refresh(), std::nullopt);
    const auto challenge = pending();
    ASSERT_TRUE(challenge);

    EXPECT_EQ(login_2fa(service().totp()), kDemo);
    EXPECT_EQ(told(), Told{kDemo.user_id});
    EXPECT_TRUE(stored_refresh());
    EXPECT_EQ(pending(), std::nullopt);
    const Json second = service().request_log("auth.login.2fa")[0]["body"];
    EXPECT_EQ(second["challenge"], *challenge);
    EXPECT_EQ(second["client"], "desktop");
}

TEST_F(AccountTest, ChallengeSurvivesAWrongCodeAndDiesWhenTheServiceSaysSo) {
    ASSERT_EQ(login(ServiceDouble::kDemoEmail), kWaitingForCode);
    told();
    const auto challenge = pending();

    auto wrong = login_2fa("000000");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, "TWO_FACTOR_INVALID");
    EXPECT_EQ(pending(), challenge);

    ASSERT_TRUE(service().expire_challenges());
    EXPECT_EQ(login_2fa(service().totp()),
              std::unexpected(core::app_error_new("CHALLENGE_INVALID")));
    EXPECT_EQ(pending(), std::nullopt);
    const Json attempts = service().request_log("auth.login.2fa");
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0]["body"]["challenge"], attempts[1]["body"]["challenge"]);

    // Nothing is pending now: refused here, without a request.
    EXPECT_EQ(login_2fa(service().totp()),
              std::unexpected(core::app_error_new("CHALLENGE_INVALID")));
    EXPECT_EQ(sent("auth.login.2fa"), 2u);
    EXPECT_EQ(told(), Told{});
    EXPECT_EQ(stored_refresh(), std::nullopt);
}

TEST_F(AccountTest, NetworkFailureKeepsTheChallenge) {
    ASSERT_EQ(login(ServiceDouble::kDemoEmail), kWaitingForCode);
    const auto challenge = pending();
    // libcurl sends once more on a fresh connection when a reused one dies unanswered.
    ASSERT_TRUE(service().queue_fault("auth.login.2fa", {{"drop", true}, {"times", 2}}));
    auto dropped = login_2fa(service().totp());
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().code, "NETWORK_UNAVAILABLE");
    EXPECT_EQ(pending(), challenge);
    EXPECT_EQ(login_2fa(service().totp()), kDemo);
}

TEST_F(AccountTest, PasswordSignInReplacesAPendingChallenge) {
    ASSERT_EQ(login(ServiceDouble::kDemoEmail), kWaitingForCode);
    EXPECT_EQ(login(ServiceDouble::kPlainEmail), kPlain);
    EXPECT_EQ(pending(), std::nullopt);
    EXPECT_EQ(login_2fa(service().totp()),
              std::unexpected(core::app_error_new("CHALLENGE_INVALID")));
    EXPECT_EQ(sent("auth.login.2fa"), 0u);
}

TEST_F(AccountTest, FailedSignInChangesNothing) {
    struct Row {
        const char* name;
        std::string password;
        Json fault;
        std::string code;
        bool keeps_challenge;
    };
    const std::string good(ServiceDouble::kSeedPassword);
    const std::vector<Row> rows = {
        {"wrong password", "wrong password", nullptr, "INVALID_CREDENTIALS", true},
        {"asks for a code without a challenge",
         good,
         {{"status", 200}, {"body", {{"twoFactorRequired", true}}}},
         "INTERNAL",
         true},
        // The reply is no request for a code, so the earlier challenge ends before the session
        // turns out to be unusable.
        {"session without a session id",
         good,
         {{"status", 200}, {"body", {{"accessToken", "a"}, {"refreshToken", "r"}}}},
         "INTERNAL",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(login(ServiceDouble::kDemoEmail), kWaitingForCode);
        const auto challenge = pending();
        told();
        if (!row.fault.is_null()) {
            ASSERT_TRUE(service().queue_fault("auth.login", row.fault));
        }
        auto result = login(ServiceDouble::kPlainEmail, row.password);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, row.code);
        EXPECT_EQ(told(), Told{});
        EXPECT_EQ(stored_refresh(), std::nullopt);
        EXPECT_EQ(pending(), row.keeps_challenge ? challenge : std::nullopt);
    }
}

TEST_F(AccountTest, SessionWithoutRefreshTokenLastsOnlyInMemory) {
    // A session as the web client gets it: no refresh token.
    Json web = service()
                   .send("POST", "/v1/auth/login",
                         Json{{"email", ServiceDouble::kPlainEmail},
                              {"password", ServiceDouble::kSeedPassword},
                              {"client", "web"}})
                   .json();
    ASSERT_TRUE(web.contains("accessToken"));
    ASSERT_FALSE(web.contains("refreshToken"));
    ASSERT_TRUE(service().queue_fault("auth.login", {{"status", 200}, {"body", web}}));

    EXPECT_EQ(login(ServiceDouble::kPlainEmail), kPlain);
    EXPECT_EQ(stored_refresh(), std::nullopt);
    told();
    EXPECT_EQ(status(), kSignedOut);
    EXPECT_EQ(told(), Told{std::nullopt});
}

TEST_F(AccountTest, Register) {
    api::Account account(*state, recorder());
    auto made = run(account.register_account("new@lumarth.test",
                                             api::SecretText("a long enough passphrase 42")));
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->signed_in);
    EXPECT_EQ(made->email, "new@lumarth.test");
    ASSERT_TRUE(made->user_id);
    EXPECT_EQ(told(), Told{made->user_id});
    EXPECT_TRUE(stored_refresh());
    EXPECT_EQ(service().request_log("auth.register")[0]["body"]["client"], "desktop");

    auto again = run(account.register_account("new@lumarth.test",
                                              api::SecretText("a long enough passphrase 42")));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "EMAIL_TAKEN");
    EXPECT_EQ(told(), Told{});
}

TEST_F(AccountTest, ResetFromALinkOrAToken) {
    const std::string password = "a brand new passphrase 7";
    struct Row {
        const char* name;
        int length;
        bool whole_link;
    };
    const std::vector<Row> rows = {
        {"link with a further member", 43, true},
        {"bare token of 32", 32, false},
        {"bare token of 128", 128, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json code = service().issue_reset_code(ServiceDouble::kPlainEmail, row.length);
        const std::string text = code[row.whole_link ? "link" : "token"];
        EXPECT_TRUE(reset(text, password));
        EXPECT_EQ(service().request_log("auth.password.reset").back()["body"],
                  (Json{{"token", code["token"]}, {"password", password}}));
        EXPECT_EQ(login(ServiceDouble::kPlainEmail, password), kPlain);
        EXPECT_TRUE(logout());
        ASSERT_TRUE(service().reset());
    }
}

TEST_F(AccountTest, ResetRefusesAnUnusableLinkWithoutSending) {
    AppError invalid = core::app_error_new("VALIDATION_FAILED");
    invalid.issues.push_back({"token", "invalid_link"});
    for (const std::string& link : {std::string(31, 'a'), std::string(129, 'a'),
                                    std::string("https://app.lumarth.test/reset-password")}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(reset(link, "a brand new passphrase 7"), std::unexpected(invalid));
    }
    EXPECT_EQ(sent_total(), 0u);
    // A well-formed token the service does not know: its error, unchanged.
    auto unknown = reset(std::string(43, 'a'), "a brand new passphrase 7");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, "TOKEN_INVALID");
}

TEST_F(AccountTest, StatusFollowsTheSession) {
    // Nothing stored: signed out without asking the service.
    EXPECT_EQ(status(), kSignedOut);
    EXPECT_EQ(told(), Told{std::nullopt});
    EXPECT_EQ(sent_total(), 0u);

    plant_session();
    EXPECT_EQ(status(), kPlain);
    EXPECT_EQ(told(), Told{kPlain.user_id});

    // `users.me` without an e-mail: still signed in.
    ASSERT_TRUE(service().queue_fault("users.me", {{"status", 200}, {"body", {{"id", "u-7"}}}}));
    EXPECT_EQ(status(), (AuthStatus{true, std::nullopt, "u-7", false}));
    told();

    // The service cannot be reached: the error, and the mailbox list is not told.
    ASSERT_TRUE(service().expire_tokens());
    ASSERT_TRUE(service().queue_fault("auth.refresh", {{"drop", true}, {"times", 2}}));
    auto unreachable = status();
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().code, "NETWORK_UNAVAILABLE");
    EXPECT_EQ(told(), Told{});
    EXPECT_TRUE(stored_refresh());

    // The session is revoked: signed out, not an error, and the stored token is gone.
    ASSERT_TRUE(service().revoke_refresh_tokens());
    EXPECT_EQ(status(), kSignedOut);
    EXPECT_EQ(told(), Told{std::nullopt});
    EXPECT_EQ(stored_refresh(), std::nullopt);
}

TEST_F(AccountTest, SignOutWhileTheServiceIsDown) {
    auto started = ServiceDouble::start();
    ASSERT_TRUE(started) << started.error();
    auto& own = **started;
    settings = std::make_shared<core::SettingsStore>("unused.json",
                                                     core::Settings{.api_base_url = own.url()});
    client = make_client();
    state->api = client;
    state->settings = settings;
    ASSERT_TRUE(login(ServiceDouble::kPlainEmail));
    told();
    own.stop();

    test_support::LogCapture capture;
    EXPECT_TRUE(logout());
    EXPECT_EQ(told(), Told{std::nullopt});
    EXPECT_EQ(stored_refresh(), std::nullopt);
    auto failed = events_named(capture, "auth.logout_remote_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["code"], "NETWORK_UNAVAILABLE");
    EXPECT_EQ(status(), kSignedOut);
}

TEST_F(AccountTest, SignOutWaitsForTheSignOutLock) {
    ASSERT_TRUE(login(ServiceDouble::kPlainEmail));
    auto held = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    // Clearing this computer holds the lock meanwhile.
    test_runtime().spawn([](std::shared_ptr<core::AppState> s,
                            std::shared_ptr<std::promise<void>> h,
                            std::shared_ptr<std::promise<void>> r) -> runtime::Task<void> {
        auto guard = co_await s->logout_lock.lock();
        h->set_value();
        // Only a plain pointer goes through the runtime's blocking hop: g++ 12 mis-copies the
        // lambda that carries the job there, and an owning capture would be freed twice.
        auto wait_for_release = [release = r.get()] { release->get_future().wait(); };
        co_await test_runtime().blocking(std::move(wait_for_release));
    }(state, held, release));
    held->get_future().wait();

    auto done = std::async(std::launch::async, [this] { return logout(); });
    // Until the lock is free, nothing of the sign-out has happened.
    while (state->logout_lock.waiting() == 0) std::this_thread::yield();
    EXPECT_EQ(sent("auth.logout"), 0u);
    EXPECT_TRUE(stored_refresh());
    release->set_value();
    EXPECT_TRUE(done.get());
    EXPECT_EQ(sent("auth.logout"), 1u);
    EXPECT_EQ(stored_refresh(), std::nullopt);
}

// A refresh sent with the previous session's token can still be waiting for its answer when the
// user signs in again. That answer says the old token is dead; it must not take the new session's
// token with it.
TEST_F(AccountTest, AStaleRefreshCannotUndoANewSignIn) {
    const std::string old_refresh = plant_session();
    // The old session's refresh token is dead, and the service is slow to say so.
    ASSERT_TRUE(service().revoke_refresh_tokens());
    ASSERT_TRUE(service().queue_fault("auth.refresh", {{"delayMs", 2000}}));
    auto stale = std::async(std::launch::async,
                            [this] { return call({.route = "users.me", .from_ui = true}); });
    // The user signs in while the refresh is on its way.
    for (int i = 0; i < 2000 && sent("auth.refresh") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(sent("auth.refresh"), 1u);
    EXPECT_EQ(login(ServiceDouble::kPlainEmail), kPlain);
    EXPECT_EQ(told(), Told{kPlain.user_id});

    EXPECT_EQ(stale.get(), std::unexpected(core::app_error_new("UNAUTHENTICATED")));
    const auto stored = stored_refresh();
    ASSERT_TRUE(stored) << "the new session's refresh token was deleted";
    EXPECT_NE(*stored, old_refresh);
    EXPECT_EQ(status(), kPlain);
    // The token stored is the one the service knows: the session goes on after the access token.
    ASSERT_TRUE(service().expire_tokens());
    EXPECT_EQ(status(), kPlain);
}

// ---- the commands, through the dispatch -----------------------------------------------------

class CommandTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        managed = std::make_shared<core::ManagedStates>();
        managed->manage(state);
        dispatcher =
            std::make_unique<core::Dispatcher>(app::command_table(), managed, test_runtime());
    }

    // The answer of one command, as the interface receives it.
    core::Answer invoke(std::string name, Json args) {
        auto promise = std::make_shared<std::promise<core::Answer>>();
        auto future = promise->get_future();
        core::Call c;
        c.name = std::move(name);
        c.args = std::move(args);
        c.resolve = [promise](core::Answer answer) { promise->set_value(std::move(answer)); };
        EXPECT_TRUE(dispatcher->invoke_handler(std::move(c)));
        if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) std::abort();
        return future.get();
    }

    std::shared_ptr<core::ManagedStates> managed;
    std::unique_ptr<core::Dispatcher> dispatcher;
};

// The status read as the program starts answers the interface's first ask without a second
// read; later asks read afresh. Whatever signs in or out before the first ask makes that answer
// stale, so it is let go and the ask reads what the session is now.
TEST_F(CommandTest, TheStatusReadAtStartAnswersTheFirstAskOnly) {
    const auto status_json = [](const AuthStatus& s) { return api::auth_status_to_json(s).dump(); };
    plant_session();
    app::bodies::start_early_status(state, test_runtime());
    EXPECT_EQ(invoke("auth_status", Json::object()).json, status_json(kPlain));
    EXPECT_EQ(sent("users.me"), 1u);
    EXPECT_EQ(invoke("auth_status", Json::object()).json, status_json(kPlain));
    EXPECT_EQ(sent("users.me"), 2u);

    struct Row {
        const char* name;
        bool session_at_start;
        const char* command;
        Json args;
        AuthStatus after;
    };
    const std::vector<Row> rows = {
        {"signed in before the ask",
         false,
         "auth_login",
         {{"email", ServiceDouble::kPlainEmail}, {"password", ServiceDouble::kSeedPassword}},
         kPlain},
        {"signed out before the ask", true, "auth_logout", Json::object(), kSignedOut},
        {"this computer cleared before the ask", true, "clear_this_pc", Json::object(),
         kSignedOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.session_at_start) {
            plant_session();
        } else {
            ASSERT_TRUE(secrets->secret_delete(refresh_key()));
        }
        app::bodies::start_early_status(state, test_runtime());
        // The read at start has ended (its answer kept) before the command comes.
        while (!state->early_status_lock.try_lock().owns_lock()) std::this_thread::yield();
        EXPECT_TRUE(invoke(row.command, row.args).ok);
        EXPECT_EQ(invoke("auth_status", Json::object()).json, status_json(row.after));
    }
}

TEST_F(CommandTest, ApiRequestAnswersTheServiceOrTheError) {
    auto signed_in = invoke("auth_login", {{"email", ServiceDouble::kPlainEmail},
                                           {"password", ServiceDouble::kSeedPassword}});
    EXPECT_TRUE(signed_in.ok);
    EXPECT_EQ(Json::parse(signed_in.json), api::auth_status_to_json(kPlain));

    struct Row {
        const char* name;
        Json args;
        bool ok;
        std::string json;  // empty: only `ok` is checked
    };
    const std::vector<Row> rows = {
        {"all optional arguments null",
         {{"route", "users.me"}, {"params", nullptr}, {"query", nullptr}, {"body", nullptr}},
         true,
         ""},
        {"params empty", {{"route", "users.me"}, {"params", Json::object()}}, true, ""},
        {"params naming what the path does not take",
         {{"route", "users.me"}, {"params", {{"id", "x"}}}},
         false,
         R"({"code":"VALIDATION_FAILED","retryable":false})"},
        {"account route",
         {{"route", "auth.login"}},
         false,
         R"({"code":"FORBIDDEN","retryable":false})"},
        {"unknown route", {{"route", "nope"}}, false, R"({"code":"NOT_FOUND","retryable":false})"},
        {"204", {{"route", "auth.sessions.revoke-others"}}, true, "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto answer = invoke("api_request", row.args);
        EXPECT_EQ(answer.ok, row.ok) << answer.json;
        if (!row.json.empty()) {
            EXPECT_EQ(answer.json, row.json);
        }
        if (row.ok && row.json.empty()) {
            EXPECT_EQ(Json::parse(answer.json)["email"], ServiceDouble::kPlainEmail);
        }
    }

    EXPECT_EQ(invoke("auth_logout", Json::object()).json, "null");
    EXPECT_EQ(invoke("auth_status", Json::object()).json,
              api::auth_status_to_json(kSignedOut).dump());
    EXPECT_EQ(invoke("auth_login_2fa", {{"code", "123456"}}).json,
              R"({"code":"CHALLENGE_INVALID","retryable":false})");
    EXPECT_EQ(
        invoke("auth_reset", {{"link", "short"}, {"password", "x"}}).json,
        R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"token","code":"invalid_link"}]})");
}

// A large reply arrives in many pieces and is checked while it does: the interface gets the
// service's bytes as they came (without blanks around them), the value written again where a
// built value would differ (a key repeated or the integer -0 at the very end), null for a reply
// that turns out not to be JSON only at its end, and the oversize failure for too many values or
// the transfer's failure for a reply cut off while it is checked.
TEST_F(CommandTest, ApiRequestPassesLargeRepliesOnAsTheServiceWroteThem) {
    const std::string head = R"({"items":[)";
    const std::string unit = R"({"id":"x","n":-1.5e3,"s":"caf\u00e9 é","ok":true},)";
    constexpr int kUnits = 40'000;  // about 2 MB
    const auto repeat = [&](const std::string& before, const std::string& tail) {
        return Json{{"status", 200},
                    {"bodyRepeat",
                     {{"head", before + head}, {"unit", unit}, {"count", kUnits}, {"tail", tail}}}};
    };
    std::string items;
    for (int i = 0; i < kUnits; ++i) items += unit;
    const std::string plain = head + items + "null]}";
    const auto rebuilt = [&](const std::string& text) {
        return *core::json_dump_compact(*core::json_parse(text));
    };
    struct Row {
        const char* name;
        Json fault;
        bool ok;
        std::string json;
    };
    const std::vector<Row> rows = {
        {"as it came", repeat("", "null]}"), true, plain},
        {"blanks around it", repeat(" \r\n", "null]} \n"), true, plain},
        {"a key repeated at its end", repeat("", R"(null],"items":7})"), true, R"({"items":7})"},
        {"the integer -0 at its end", repeat("", "-0]}"), true, rebuilt(head + items + "-0]}")},
        {"cut short at its end", repeat("", "null]"), true, "null"},
        {"cut off by the service while it is checked",
         [&] {
             Json fault = repeat("", "null]}");
             fault["truncate"] = true;
             return fault;
         }(),
         false, R"({"code":"NETWORK_UNAVAILABLE","retryable":true})"},
        {"too many values",
         {{"status", 200},
          {"bodyRepeat",
           {{"head", "["}, {"unit", "0,"}, {"count", api::kMaxReplyValues}, {"tail", "0]"}}}},
         false,
         R"({"code":"NETWORK_UNAVAILABLE","retryable":true})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(service().queue_fault("health.live", row.fault));
        auto answer = invoke("api_request", {{"route", "health.live"}});
        EXPECT_EQ(answer.ok, row.ok);
        EXPECT_TRUE(answer.json == row.json) << answer.json.substr(0, 200);
    }
}

// Nothing secret reaches the log: not the password, nor a token, nor a code.
TEST_F(CommandTest, LogsNoSecret) {
    test_support::LogCapture capture;
    invoke("auth_login",
           {{"email", ServiceDouble::kDemoEmail}, {"password", ServiceDouble::kSeedPassword}});
    const std::string code = service().totp();
    invoke("auth_login_2fa", {{"code", code}});
    ASSERT_TRUE(service().expire_tokens());
    invoke("api_request", {{"route", "users.me"}});
    ASSERT_TRUE(service().queue_fault("users.me", {{"drop", true}}));
    invoke("api_request", {{"route", "users.me"}});
    invoke("auth_logout", Json::object());

    std::vector<std::string> secrets_seen = {std::string(ServiceDouble::kSeedPassword), code};
    for (const Json& entry : service().request_log()) {
        if (entry["bearer"].is_string()) secrets_seen.push_back(entry["bearer"]);
        const Json& body = entry["body"];
        for (const char* key : {"refreshToken", "challenge"}) {
            if (body.is_object() && body.contains(key)) secrets_seen.push_back(body[key]);
        }
    }
    ASSERT_GT(secrets_seen.size(), 4u);
    const auto events = capture.events();
    ASSERT_FALSE(events.empty());
    for (const auto& event : events) {
        const std::string text = event.fields.dump();
        for (const std::string& secret : secrets_seen) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace lumarth::api_test
