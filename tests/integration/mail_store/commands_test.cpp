// The interface's two in-place mailbox commands, through the program's own command table.

#include "app/commands.h"

#include <gtest/gtest.h>

#include "core/dispatch.h"
#include "core/state.h"
#include "mail_world.h"
#include "support/service_double_fixture.h"

namespace lumarth::mail_test {
namespace {

class MailCommands : public test_support::ServiceDoubleTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceDoubleTest::SetUp());
        folder = std::make_unique<TempFolder>("commands");
        world = std::make_unique<MailWorld>(folder->path(), service().url());
        dispatcher = world->command_dispatcher();
    }
    void TearDown() override {
        dispatcher.reset();
        world.reset();
        folder.reset();
    }

    // In-place commands answer before invoke_handler returns.
    core::Answer invoke(std::string name, Json args) {
        std::optional<core::Answer> answer;
        core::Call call;
        call.name = std::move(name);
        call.args = std::move(args);
        call.resolve = [&](core::Answer a) { answer = std::move(a); };
        EXPECT_TRUE(dispatcher->invoke_handler(std::move(call)));
        EXPECT_TRUE(answer) << "no answer in place";
        return answer.value_or(core::Answer{});
    }

    // Task commands answer from a worker; waits for that answer.
    core::Answer invoke_task(std::string name, Json args) {
        auto promise = std::make_shared<std::promise<core::Answer>>();
        auto answer = promise->get_future();
        core::Call call;
        call.name = std::move(name);
        call.args = std::move(args);
        call.resolve = [promise](core::Answer a) { promise->set_value(std::move(a)); };
        EXPECT_TRUE(dispatcher->invoke_handler(std::move(call)));
        return finish(answer);
    }

    std::unique_ptr<TempFolder> folder;
    std::unique_ptr<MailWorld> world;
    std::unique_ptr<core::Dispatcher> dispatcher;
};

TEST_F(MailCommands, LocalListShowsTheCurrentAccountsMailboxesInFileOrder) {
    const std::string first = unique_id("first");
    const std::string unowned = unique_id("unowned");
    const std::string second = unique_id("second");
    LocalMailbox checked = local(first, kPlainId);
    checked.last_scan_at = "2026-01-02T03:04:05.000Z";
    LocalMailbox failing = local(second, kPlainId);
    failing.last_error = "The server refused the sign-in.";
    world->plant(checked, "pw");
    world->plant(local(unowned), "pw");
    world->plant(failing, "pw");

    // Mailboxes on disk, but no account yet: none are shown.
    auto before = invoke("mail_local", Json::object());
    EXPECT_TRUE(before.ok);
    EXPECT_EQ(before.json, R"({"mailboxes":[]})");

    world->plant_session(service());
    run(world->store->set_account(std::string(kPlainId)));
    auto after = invoke("mail_local", Json::object());
    EXPECT_TRUE(after.ok);
    EXPECT_EQ(after.json,
              R"({"mailboxes":[{"id":")" + first +
                  R"(","lastScan":"2026-01-02T03:04:05.000Z","lastError":null},{"id":")" + second +
                  R"(","lastScan":null,"lastError":"The server refused the sign-in."}]})");
}

TEST_F(MailCommands, ForgetRemovesAnyMailboxItNamesWithItsSecret) {
    const std::string theirs = unique_id("theirs");
    world->plant(local(theirs, kDemoId), long_secret());

    // Neither the owner nor the service is consulted.
    auto forgotten = invoke("mail_forget", Json{{"mailboxId", theirs}});
    EXPECT_TRUE(forgotten.ok);
    EXPECT_EQ(forgotten.json, "null");
    EXPECT_FALSE(world->any_secret_entry(theirs));
    EXPECT_TRUE(world->on_disk().empty());
    EXPECT_TRUE(service().request_log().empty());

    auto unknown = invoke("mail_forget", Json{{"mailboxId", unique_id("never-seen")}});
    EXPECT_TRUE(unknown.ok);
    EXPECT_EQ(unknown.json, "null");

    auto undecodable = invoke("mail_forget", Json{{"mailboxId", 7}});
    EXPECT_FALSE(undecodable.ok);
}

TEST_F(MailCommands, SigningInAndOutMovesTheListBetweenAccounts) {
    const std::string listed =
        register_at_service(service(), ServiceDouble::kPlainEmail,
                            "signin-" + std::to_string(::getpid()) + "@example.test");
    const std::string theirs = unique_id("theirs");
    world->plant(local(listed), "pw");
    world->plant(local(theirs, kDemoId), long_secret());

    auto signed_in = invoke_task("auth_login", Json{{"email", ServiceDouble::kPlainEmail},
                                                    {"password", ServiceDouble::kSeedPassword}});
    ASSERT_TRUE(signed_in.ok) << signed_in.json;
    EXPECT_EQ(world->store->current_account_id(), kPlainId);
    EXPECT_EQ(ids_of(world->store->mail_store_snapshot()), std::vector<std::string>{listed});
    EXPECT_FALSE(world->any_secret_entry(theirs));
    auto shown = invoke("mail_local", Json::object());
    EXPECT_EQ(shown.json,
              R"({"mailboxes":[{"id":")" + listed + R"(","lastScan":null,"lastError":null}]})");

    auto signed_out = invoke_task("auth_logout", Json::object());
    ASSERT_TRUE(signed_out.ok) << signed_out.json;
    EXPECT_EQ(world->store->current_account_id(), std::nullopt);
    EXPECT_EQ(ids_of(world->store->mail_store_snapshot()), std::vector<std::string>{listed});
    EXPECT_EQ(invoke("mail_local", Json::object()).json, R"({"mailboxes":[]})");
}

}  // namespace
}  // namespace lumarth::mail_test
