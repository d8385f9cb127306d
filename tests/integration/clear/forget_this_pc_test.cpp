// `lumarth --forget-this-pc`, the real program, against the real keyring and a service double
// that must hear nothing.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "integration/mail_store/mail_world.h"
#include "support/run_lumarth.h"
#include "support/service_double_fixture.h"

namespace lumarth::mail_test {
namespace {

using test_support::run_lumarth;

// Lists regular files only, as paths relative to root, sorted so the result can be compared with a
// literal list whatever order the directory walk takes.
std::vector<fs::path> files_under(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class ForgetThisPc : public test_support::ServiceDoubleTest {
protected:
    // The child process and the test reach the keyring through this session bus address; without
    // it each test stops here. bus_ keeps the address so rows can pass either it or a dead one.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceDoubleTest::SetUp());
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_NE(bus, nullptr) << "needs the test session's bus and keyring (scripts/test.sh)";
        bus_ = bus;
    }

    std::string bus_;
};

TEST_F(ForgetThisPc, RemovesTheServersSessionAndEveryMailboxSilently) {
    struct Row {
        const char* name;
        bool keyring_reachable;
    };
    const Row rows[] = {{"keyring reachable", true}, {"keyring unreachable", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder home(row.keyring_reachable ? "forget-home" : "forget-home-nobus");
        // The child is given HOME but no XDG_CONFIG_HOME, and this test expects its files under
        // HOME/.config/app.lumarth.desktop.
        const fs::path config = home.path() / ".config" / "app.lumarth.desktop";
        MailWorld world(config, service().url());
        ASSERT_TRUE(world.settings->save(core::Settings{.api_base_url = service().url()}));
        world.plant_session(service());
        // Another server's session, with the same key shape: it must stay.
        core::SettingsStore other(
            home.path() / "unused.json",
            core::Settings{.api_base_url =
                               "https://p" + std::to_string(::getpid()) + ".other.test:8443"});
        const std::string other_key = core::secret_entry_name(other, "refresh");
        ASSERT_TRUE(world.secrets->secret_set(other_key, "other-session"));
        const std::vector<std::string> ids = {unique_id("owned"), unique_id("local"),
                                              unique_id("other-account")};
        world.plant(local(ids[0], kPlainId), long_secret('o'));
        world.plant(local(ids[1]), "app-password");
        // A third mailbox under kDemoId, a different account; in the reachable row it must be
        // removed too, so forgetting is not limited to the current account.
        world.plant(local(ids[2], kDemoId), R"({"provider":"google","refresh":"1//x"})");
        // Snapshots taken before the run, for the byte-for-byte comparisons below.
        const std::string settings_before = slurp(config / "settings.json");
        const std::string list_before = slurp(world.mail_json());
        service().clear_request_log();

        const std::string bus =
            row.keyring_reachable ? bus_ : "unix:path=" + (home.path() / "no-bus").string();
        // The child's environment holds exactly these three variables and nothing inherited.
        EXPECT_EQ(
            run_lumarth({"--forget-this-pc"}, {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                                               "DBUS_SESSION_BUS_ADDRESS=" + bus}),
            0);

        auto refresh = world.secrets->secret_get(world.refresh_key());
        ASSERT_TRUE(refresh);
        auto other_session = world.secrets->secret_get(other_key);
        ASSERT_TRUE(other_session);
        EXPECT_EQ(*other_session, "other-session");
        if (row.keyring_reachable) {
            EXPECT_EQ(*refresh, std::nullopt);
            for (const auto& id : ids) EXPECT_FALSE(world.any_secret_entry(id)) << id;
            EXPECT_EQ(slurp(world.mail_json()), "[]");
        } else {
            // No secret could be deleted, so no record was removed either.
            EXPECT_NE(*refresh, std::nullopt);
            EXPECT_EQ(world.secret_of(ids[0]), long_secret('o'));
            EXPECT_EQ(slurp(world.mail_json()), list_before);
        }
        // In both rows the settings file stays byte-identical: forgetting never touches settings.
        EXPECT_EQ(slurp(config / "settings.json"), settings_before);
        // Nothing but the two files of the configuration folder: no log was written.
        EXPECT_EQ(files_under(home.path()),
                  (std::vector<fs::path>{".config/app.lumarth.desktop/mail.json",
                                         ".config/app.lumarth.desktop/settings.json"}));
        // The request log must be empty: although a live session existed, forget mode sends no
        // request to the service.
        EXPECT_TRUE(service().request_log().empty()) << service().request_log().dump();
        (void)world.secrets->secret_delete(other_key);
    }
}

}  // namespace
}  // namespace lumarth::mail_test
