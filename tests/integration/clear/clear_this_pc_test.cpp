// Clearing this computer from the running program: the session, the mailboxes with their
// secrets and the settings go; the chosen server stays. Real keyring, real service double.

#include <gtest/gtest.h>

#include "app/commands.h"
#include "core/dispatch.h"
#include "core/state.h"
#include "integration/mail_store/mail_world.h"
#include "support/closed_port.h"
#include "support/service_double_fixture.h"

namespace lumarth::mail_test {
namespace {

using test_support::closed_port_url;

// Everything a user may have changed, so that a reset shows.
core::Settings changed_settings(const std::string& url) {
    // Keeps the given server URL so the clear test can check that api_base_url survives, while
    // every other field set here must come back equal to core::settings_default().
    core::Settings s;
    s.api_base_url = url;
    s.motion = core::Motion::reduced;
    s.interface_size = core::InterfaceSize::s125;
    s.keep_in_tray = true;
    s.notifications = {.watch = false, .canary = false, .mail_security = false};
    return s;
}

// The running program's pieces around one configuration folder, and its command table.
struct Program {
    // The state's api, settings and mail fields share the world's objects, so whatever the
    // dispatched command changes is what the test later reads through world; the state is
    // registered with managed before the dispatcher is built on top of it.
    explicit Program(const fs::path& dir, const std::string& url)
        : world(dir, url, &runtime::shared_runtime()) {
        state = std::make_shared<core::AppState>();
        state->api = world.api;
        state->settings = world.settings;
        state->mail = world.store;
        managed = std::make_shared<core::ManagedStates>();
        managed->manage(state);
        dispatcher = std::make_unique<core::Dispatcher>(app::command_table(), managed,
                                                        runtime::shared_runtime());
    }

    // Starts clear_this_pc; the future holds its answer.
    std::future<core::Answer> clear() {
        // The promise lives in a shared_ptr captured by the resolve callback, so it stays alive
        // after clear() returns and the handler can answer later on the runtime.
        auto promise = std::make_shared<std::promise<core::Answer>>();
        auto answer = promise->get_future();
        core::Call call;
        call.name = "clear_this_pc";
        call.args = Json::object();
        call.resolve = [promise](core::Answer a) { promise->set_value(std::move(a)); };
        // A refused call is recorded as a test failure, but the future is still returned, and the
        // caller then waits on it.
        EXPECT_TRUE(dispatcher->invoke_handler(std::move(call)));
        return answer;
    }

    // Members are destroyed in reverse order: the dispatcher goes first and the world last, so
    // nothing built on the world outlives it.
    MailWorld world;
    std::shared_ptr<core::AppState> state;
    std::shared_ptr<core::ManagedStates> managed;
    std::unique_ptr<core::Dispatcher> dispatcher;
};

class ClearThisPc : public test_support::ServiceDoubleTest {
protected:
    // Another server's session entry, which clearing must leave alone. Its host is this
    // process's own: test processes share one keyring.
    static std::string other_server_key(const fs::path& dir) {
        const std::string url = "https://p" + std::to_string(::getpid()) + ".other.test";
        // This store at other.json exists only so secret_entry_name can build the refresh key for
        // a different URL, in the same shape as the program's own key.
        core::SettingsStore other(dir / "other.json", core::Settings{.api_base_url = url});
        return core::secret_entry_name(other, "refresh");
    }

    // What a user leaves behind: changed settings, a session, mailboxes of the account and a
    // local one, and another server's session.
    struct Planted {
        std::vector<std::string> mailboxes;
        std::string other_key;
    };
    // With reachable set, a real session is opened against the service double; otherwise only a
    // refresh secret is stored, for a server that cannot answer. The first mailbox belongs to the
    // kPlainId account and the second to none, and set_account makes that account current so that
    // clearing must unset it.
    Planted plant_everything(Program& program, const fs::path& dir, bool reachable) {
        MailWorld& w = program.world;
        EXPECT_TRUE(w.settings->save(changed_settings(w.settings->current().api_base_url)));
        if (reachable) {
            w.plant_session(service());
        } else {
            EXPECT_TRUE(w.secrets->secret_set(w.refresh_key(), "refresh-of-a-dead-server"));
        }
        // Aggregate order matters: mailboxes[0] is the account's mailbox and mailboxes[1] the
        // local one, matching the two plant calls below.
        Planted planted{{unique_id("owned"), unique_id("local")}, other_server_key(dir)};
        w.plant(local(planted.mailboxes[0], kPlainId), long_secret('o'));
        w.plant(local(planted.mailboxes[1]), "app-password");
        EXPECT_TRUE(w.secrets->secret_set(planted.other_key, "other-session"));
        run(w.store->set_account(std::string(kPlainId)));
        return planted;
    }

    // secret_get yields an outer result for whether the keyring read worked at all, wrapping an
    // optional that is empty when the entry is gone. Settings are checked both as freshly loaded
    // from disk and in memory, so a reset kept only in memory would fail.
    void expect_cleared(Program& program, const Planted& planted, const std::string& url) {
        MailWorld& w = program.world;
        auto refresh = w.secrets->secret_get(w.refresh_key());
        ASSERT_TRUE(refresh);
        EXPECT_EQ(*refresh, std::nullopt);
        for (const auto& id : planted.mailboxes) EXPECT_FALSE(w.any_secret_entry(id)) << id;
        EXPECT_EQ(slurp(w.mail_json()), "[]");
        EXPECT_EQ(w.store->current_account_id(), std::nullopt);

        core::Settings expected = core::settings_default();
        expected.api_base_url = url;
        EXPECT_EQ(core::settings_load(w.settings->path())->current(), expected);
        EXPECT_EQ(w.settings->current(), expected);

        auto other = w.secrets->secret_get(planted.other_key);
        ASSERT_TRUE(other);
        EXPECT_EQ(*other, "other-session");
        (void)w.secrets->secret_delete(planted.other_key);
    }
};

TEST_F(ClearThisPc, ForgetsSessionMailboxesAndSettingsButKeepsTheServer) {
    struct Row {
        const char* name;
        bool reachable;
    };
    // The unreachable row points the program at a closed port, so the logout request cannot get
    // through; clearing must still succeed and leave the same local result.
    const Row rows[] = {{"service reachable", true}, {"service unreachable", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder(row.reachable ? "clear-reachable" : "clear-unreachable");
        const std::string url = row.reachable ? service().url() : closed_port_url();
        Program program(folder.path(), url);
        const Planted planted = plant_everything(program, folder.path(), row.reachable);
        // Emptied after planting, so the log afterwards holds only requests made by the clear
        // command itself.
        service().clear_request_log();

        auto answer = program.clear();
        auto done = finish(answer);
        EXPECT_TRUE(done.ok) << done.json;
        // A successful answer carries no payload, only JSON null.
        EXPECT_EQ(done.json, "null");
        expect_cleared(program, planted, url);
        if (row.reachable) {
            // The service was told that the session ends.
            auto logout = service().request_log("auth.logout");
            ASSERT_EQ(logout.size(), 1u);
            // value("status", 0) yields 0 when the entry has no status, so a missing status fails
            // this check as well.
            EXPECT_EQ(logout[0].value("status", 0), 204);
        }
    }
}

TEST_F(ClearThisPc, TwoAtOnceBothSucceed) {
    TempFolder folder("clear-twice");
    Program program(folder.path(), service().url());
    const Planted planted = plant_everything(program, folder.path(), true);

    // Both calls are started before either is awaited, so they may overlap; each must resolve ok,
    // and the end state must match a single clear.
    auto first = program.clear();
    auto second = program.clear();
    auto a = finish(first);
    auto b = finish(second);
    EXPECT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
    EXPECT_TRUE(b.ok) << b.json;
    EXPECT_EQ(b.json, "null");
    expect_cleared(program, planted, service().url());
}

}  // namespace
}  // namespace lumarth::mail_test
