// settings_update and the start-at-login commands through the dispatch, with the real keyring of
// the test session and the service double for the session that a change of server must end.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/wire.h"
#include "app/commands.h"
#include "core/dispatch.h"
#include "core/keyring_store.h"
#include "core/settings.h"
#include "mail/store.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"
#include "support/service_double.h"
#include "support/service_double_fixture.h"
#include "support/shell_double.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarth;
using core::Json;
using test_support::AppDouble;
using test_support::make_call;
using test_support::run;
using test_support::ServiceDouble;

// Reads the bytes in binary mode, so a refused update can be checked to leave the settings file
// exactly as it was.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns an origin into the keyring entry name the API client uses for its refresh token. An origin
// the validator refuses records a failure and gives an empty key rather than ending the test.
std::string refresh_key(const std::string& origin) {
    auto url = core::validate_api_base_url(origin);
    EXPECT_TRUE(url) << origin;
    return url ? api::refresh_entry_key(*url) : std::string();
}

// Each test gets its own settings directory, the real session keyring and an AppDouble that
// records tray changes. TearDown deletes the refresh-token entries of both origins, so no token
// outlives a test.
class SettingsCommandsTest : public test_support::ServiceDoubleTest {
protected:
    void SetUp() override {
        // Stops SetUp if the service double failed to start, so no later step uses a missing URL.
        ASSERT_NO_FATAL_FAILURE(ServiceDoubleTest::SetUp());
        // The name joins the process id and the test name, so separate tests and parallel runs
        // never share a settings file. remove_all clears whatever an earlier run left there.
        dir = fs::path(::testing::TempDir()) /
              ("settings-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "settings.json";
        here = service().url();
        // The same server under another name: another origin, so another keyring entry.
        elsewhere = "http://localhost:" + here.substr(here.rfind(':') + 1);
        keyring = std::make_shared<core::KeyringStore>();
        app = std::make_shared<AppDouble>();
    }

    void TearDown() override {
        // Runs for both origins whether or not the test signed in there. The result is discarded
        // because an entry may be absent.
        for (const auto& origin : {here, elsewhere})
            (void)keyring->secret_delete(refresh_key(origin));
        fs::remove_all(dir);
    }

    // Starts the program's side as the setup step would: settings from the file as written.
    void start_with(const std::string& file_origin,
                    std::shared_ptr<core::SecretStore> secrets = nullptr) {
        // The file holds only two keys, so every other field takes settings_load's default.
        // record() later differs in motion and sets all five fields.
        std::ofstream(file) << Json{{"apiBaseUrl", file_origin}, {"motion", "system"}}.dump(2);
        state = std::make_shared<core::AppState>();
        state->settings = core::settings_load(file);
        // Checks that the origin is loaded as written. The trailing-slash test depends on the
        // loaded value not being normalized.
        ASSERT_EQ(state->settings->current().api_base_url, file_origin);
        // The client is given the same settings object, so it sees a saved change. A store passed
        // in replaces the keyring, as the failure test does with a MemorySecretStore.
        state->api = api::api_client_new(state->settings, secrets ? secrets : keyring);
        state->mail = mail::mail_store_load(dir / "mail.json", state->api);
        // Registering the state lets the dispatcher's handlers find settings, client and mailbox.
        // It follows the construction of all three.
        managed->manage(state);
    }

    // The mailbox list serves an account of the server, as after a sign-in.
    void bind_mailboxes(const std::string& account) {
        // set_account is run to completion on rt before its result is checked.
        run(rt, state->mail->set_account(account));
        ASSERT_EQ(state->mail->current_account_id(), account);
    }

    // Sends a command through the dispatcher as the shell would, with the AppDouble as the app.
    // get() blocks until the handler resolves the answer, whether it runs in place or on a worker.
    core::Answer answer(std::string name, Json args) {
        auto pending = make_call(std::move(name), std::move(args), app);
        EXPECT_TRUE(dispatcher.invoke_handler(std::move(pending.call)));
        return pending.answer.get();
    }

    core::Answer update(const Json& record) {
        return answer("settings_update", {{"settings", record}});
    }

    // Every field except apiBaseUrl and keepInTray is fixed, and motion differs from what
    // start_with writes, so a save is visible beyond the origin.
    static Json record(std::string origin, bool keep_in_tray = false) {
        return Json{
            {"apiBaseUrl", std::move(origin)},
            {"motion", "reduced"},
            {"interfaceSize", "125"},
            {"keepInTray", keep_in_tray},
            {"notifications", {{"watch", false}, {"canary", true}, {"mailSecurity", false}}}};
    }

    // Signs in at the double as the program would have, and keeps the refresh token for `origin`.
    std::string sign_in_at(const std::string& origin) {
        // Each sign-in at the double yields a token, but only the keyring entry of `origin` is
        // written.
        Json session = service().sign_in();
        const std::string token = session.value("refreshToken", "");
        EXPECT_FALSE(token.empty());
        EXPECT_TRUE(keyring->secret_set(refresh_key(origin), token));
        return token;
    }
    // nullopt means the entry is absent. A keyring error fails the test and also yields nullopt.
    std::optional<std::string> stored_at(const std::string& origin) {
        auto value = keyring->secret_get(refresh_key(origin));
        EXPECT_TRUE(value) << value.error();
        return value ? *value : std::nullopt;
    }
    // Asks through auth_status, so the result is what the shell would be told.
    bool signed_in() {
        core::Answer a = answer("auth_status", Json::object());
        EXPECT_TRUE(a.ok) << a.json;
        return Json::parse(a.json).value("signedIn", false);
    }

    // Two workers let task commands run while the test thread blocks on the answer.
    runtime::Runtime rt{{.worker_threads = 2}};
    std::shared_ptr<core::ManagedStates> managed = std::make_shared<core::ManagedStates>();
    // Declared after rt and managed because members are initialized in declaration order and the
    // dispatcher takes both.
    core::Dispatcher dispatcher{app::command_table(), managed, rt};
    std::shared_ptr<core::KeyringStore> keyring;
    std::shared_ptr<AppDouble> app;
    std::shared_ptr<core::AppState> state;
    fs::path dir;
    fs::path file;
    std::string here;
    std::string elsewhere;
};

TEST_F(SettingsCommandsTest, SavesTheRecordAndKeepsTheSessionWhileTheOriginStays) {
    start_with(here);
    const std::string token = sign_in_at(here);
    bind_mailboxes("account-1");

    // The same origin as typed by a user: blanks, capitals and a trailing slash.
    std::string typed = "  HTTP://127.0.0.1:" + here.substr(here.rfind(':') + 1) + "/ ";
    // The typed text equals `here` once the case, the blanks and the trailing slash are
    // normalized. The answer, the live settings, the reloaded file and settings_get all hold the
    // normalized record. Because the origin counts as unchanged, the token, the mailbox account
    // and the sign-in remain.
    core::Answer a = update(record(typed, true));
    ASSERT_TRUE(a.ok) << a.json;
    const Json saved = record(here, true);
    EXPECT_EQ(a.json, saved.dump());

    EXPECT_EQ(core::settings_to_json(state->settings->current()), saved);
    EXPECT_EQ(core::settings_to_json(core::settings_load(file)->current()), saved);
    EXPECT_EQ(answer("settings_get", Json::object()).json, saved.dump());

    EXPECT_EQ(stored_at(here), token);
    EXPECT_EQ(state->mail->current_account_id(), "account-1");
    EXPECT_TRUE(signed_in());
}

TEST_F(SettingsCommandsTest, TheTrayFollowsEverySavedKeepInTray) {
    start_with(here);
    // Repeated values show that every save reaches the tray, not only a change of keepInTray.
    const std::vector<bool> wanted = {true, true, false, true, false};
    for (bool keep : wanted) ASSERT_TRUE(update(record(here, keep)).ok);
    EXPECT_EQ(app->tray_visibility, wanted);
}

TEST_F(SettingsCommandsTest, ARefusedOriginChangesNothing) {
    start_with(here);
    // The tray log is cleared after this successful save, so any entry recorded during the refused
    // updates fails the test.
    ASSERT_TRUE(update(record(here, true)).ok);
    const std::string token = sign_in_at(here);
    const std::string file_before = read_all(file);
    const core::Settings before = state->settings->current();
    app->tray_visibility.clear();

    // Every row gets the same single issue on apiBaseUrl. A path, a query or credentials are
    // refused even on the double's own origin.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"plain http to a remote host", "http://example.com"},
        {"a path", here + "/api"},
        {"a query", here + "/?x=1"},
        {"credentials", "https://user:pw@api.lumarth.app"},
        {"another scheme", "ftp://api.lumarth.app"},
        {"not a URL", "api.lumarth.app"},
        {"empty", ""},
    };
    for (const auto& [name, origin] : rows) {
        SCOPED_TRACE(name);
        core::Answer a = update(record(origin, false));
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, R"({"code":"VALIDATION_FAILED","retryable":false,"issues":)"
                          R"([{"path":"apiBaseUrl","code":"invalid_server_address"}]})");
    }
    // After all rows, the file bytes, the live settings, the tray and the token are unchanged.
    // Validation therefore precedes the save and every side effect.
    EXPECT_EQ(read_all(file), file_before);
    EXPECT_EQ(state->settings->current(), before);
    EXPECT_TRUE(app->tray_visibility.empty());
    EXPECT_EQ(stored_at(here), token);
}

TEST_F(SettingsCommandsTest, ANewOriginSignsOutThereAndLeavesThePreviousEntry) {
    start_with(here);
    const std::string token_here = sign_in_at(here);
    sign_in_at(elsewhere);
    bind_mailboxes("account-1");

    // Both origins hold a token before the change. The save deletes only the new origin's entry,
    // clears the mailbox account and keeps the old origin's token.
    core::Answer a = update(record(elsewhere));
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, record(elsewhere).dump());
    EXPECT_EQ(state->mail->current_account_id(), std::nullopt);

    EXPECT_EQ(stored_at(elsewhere), std::nullopt);
    EXPECT_EQ(stored_at(here), token_here);
    // Clearing the log first lets the emptiness check prove that neither auth_status nor the API
    // request reached the server. The client answers UNAUTHENTICATED on its own.
    service().clear_request_log();
    EXPECT_FALSE(signed_in());
    core::Answer call = answer("api_request", {{"route", "auth.sessions.list"}});
    EXPECT_EQ(call.json, R"({"code":"UNAUTHENTICATED","retryable":false})");
    EXPECT_TRUE(service().request_log().empty()) << service().request_log().dump();
}

TEST_F(SettingsCommandsTest, ATrailingSlashInTheLoadedFileCountsAsANewOrigin) {
    // The stored origin keeps its trailing slash, and the comparison is against that text. Saving
    // the normalized `here` therefore counts as a change: the token and the account go.
    start_with(here + "/");
    sign_in_at(here);
    bind_mailboxes("account-1");

    core::Answer a = update(record(here));
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(state->settings->current().api_base_url, here);
    EXPECT_EQ(stored_at(here), std::nullopt);
    EXPECT_EQ(state->mail->current_account_id(), std::nullopt);
    EXPECT_FALSE(signed_in());
}

TEST_F(SettingsCommandsTest, AKeyringFailureAfterTheSaveIsReportedAndTheSaveStands) {
    // Deleting the refresh token fails. The save and the tray update still stand: the answer is
    // SECURE_STORAGE_UNAVAILABLE, the new origin is in memory and on disk, and the tray was set
    // once.
    auto deletes_fail = std::make_shared<test_support::MemorySecretStore>();
    deletes_fail->set_deletes_failing(true);
    start_with(here, deletes_fail);
    core::Answer a = update(record(elsewhere, true));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, R"({"code":"SECURE_STORAGE_UNAVAILABLE","retryable":false})");
    EXPECT_EQ(state->settings->current().api_base_url, elsewhere);
    EXPECT_EQ(core::settings_load(file)->current().api_base_url, elsewhere);
    EXPECT_EQ(app->tray_visibility, std::vector<bool>{true});
}

TEST_F(SettingsCommandsTest, StartAtLoginBelongsToStoreInstallsOnly) {
    // Every store_startup call is refused here. Well-formed calls get STARTUP_UNAVAILABLE.
    // Malformed arguments get the command layer's text. get ignores an extra "on".
    const std::string unavailable = R"({"code":"STARTUP_UNAVAILABLE","retryable":false})";
    struct Row {
        const char* name;
        const char* command;
        Json args;
        std::optional<std::string> refusal;  // the command layer's text; none: the command's error
    };
    const std::vector<Row> rows = {
        {"get", "store_startup_get", Json::object(), std::nullopt},
        {"get ignores arguments", "store_startup_get", Json{{"on", true}}, std::nullopt},
        {"set on", "store_startup_set", Json{{"on", true}}, std::nullopt},
        {"set off", "store_startup_set", Json{{"on", false}}, std::nullopt},
        {"set without on", "store_startup_set", Json::object(),
         "invalid args `on` for command `store_startup_set`: command store_startup_set missing "
         "required key on"},
        {"set with on as text", "store_startup_set", Json{{"on", "true"}},
         "invalid args `on` for command `store_startup_set`: invalid type: string \"true\", "
         "expected a boolean"},
        {"set with on as a number", "store_startup_set", Json{{"on", 1}},
         "invalid args `on` for command `store_startup_set`: invalid type: integer `1`, expected "
         "a boolean"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core::Answer a = answer(row.command, row.args);
        EXPECT_FALSE(a.ok);
        // Json(...).dump() wraps the refusal text in a JSON string, so, for example, the quotes
        // around true arrive escaped.
        EXPECT_EQ(a.json, row.refusal ? Json(*row.refusal).dump() : unavailable);
    }
}

}  // namespace
