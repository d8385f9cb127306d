// The three detection commands through the program's own command table and dispatch.

#include "app/commands.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/dispatch.h"
#include "core/state.h"
#include "mail/store.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace lumarth::mail_detect_test {
namespace {

using core::Json;

// Fixture that runs the real command table through a dispatcher over one managed app state. The
// state's mail store holds two saved mailboxes, both owned by account-1: a custom IMAP one and a
// Gmail one. Each test reaches the commands only by name, as the program itself would.
class DetectCommands : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::make_unique<test_support::TempDir>("detect-commands");
        auto state = std::make_shared<core::AppState>();
        mail::LocalMailbox custom;
        custom.id = "mailbox-1";
        custom.owner = "account-1";
        custom.address = "me@corp.example";
        custom.provider = "imap";
        custom.host = "imap.corp.example";
        // A non-default port, so the saved answer must carry the stored server and cannot be a
        // preset's default.
        custom.port = 10993;
        // Copying `custom` keeps the owner. Only the fields that differ are overwritten.
        mail::LocalMailbox gmail = custom;
        gmail.id = "mailbox-2";
        gmail.address = "me@gmail-hosted.example";
        gmail.provider = "gmail";
        gmail.host = "imap.gmail.com";
        gmail.port = 993;
        state->mail = std::make_shared<mail::MailStore>(
            folder->path() / "mail.json", std::vector<mail::LocalMailbox>{custom, gmail}, nullptr,
            mail::MailStoreOptions{.runtime = &test_support::test_runtime()});
        // Selects account-1, the owner of both mailboxes. The "saved" rows in the detect test
        // expect exactly these two addresses to be found.
        test_support::run(state->mail->set_account(std::string("account-1")));
        managed = std::make_shared<core::ManagedStates>();
        managed->manage(state);
        dispatcher = std::make_unique<core::Dispatcher>(app::command_table(), managed,
                                                        test_support::test_runtime());
    }

    // Dispatches one call and blocks until it is resolved. A promise carries the answer, so
    // handlers that resolve later on the runtime are waited for as well as ones that resolve at
    // once.
    core::Answer invoke(std::string name, Json args) {
        auto promise = std::make_shared<std::promise<core::Answer>>();
        auto answer = promise->get_future();
        core::Call call;
        call.name = std::move(name);
        call.args = std::move(args);
        // The promise is held through a shared pointer because std::promise is move-only, while
        // the callback may need to be copyable.
        call.resolve = [promise](core::Answer a) { promise->set_value(std::move(a)); };
        EXPECT_TRUE(dispatcher->invoke_handler(std::move(call)));
        return test_support::finish(answer);
    }

    std::unique_ptr<test_support::TempDir> folder;
    std::shared_ptr<core::ManagedStates> managed;
    std::unique_ptr<core::Dispatcher> dispatcher;
};

// The answer is read straight after invoke_handler with no wait, so mail_presets must resolve
// before the dispatch returns. Both OAuth flags are false in this state. Presets are listed in a
// fixed order, ending with the generic IMAP entry.
TEST_F(DetectCommands, PresetsAnswerTheThirteenRowsInOrderWithoutOAuth) {
    // In place: answered before the dispatch returns.
    std::optional<core::Answer> answer;
    core::Call call;
    call.name = "mail_presets";
    call.args = Json::object();
    // Capturing `answer` by reference is only valid because resolve runs inside invoke_handler, as
    // the assertion below requires.
    call.resolve = [&](core::Answer a) { answer = std::move(a); };
    ASSERT_TRUE(dispatcher->invoke_handler(std::move(call)));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->json,
              R"x({"oauth":{"google":false,"microsoft":false},"presets":[)x"
              R"x({"id":"gmail","methods":["google","app_password"],"name":"Gmail"},)x"
              R"x({"id":"outlook","methods":["microsoft"],"name":"Outlook, Hotmail, Live"},)x"
              R"x({"id":"gmx","methods":["app_password"],"name":"GMX"},)x"
              R"x({"id":"gmxcom","methods":["app_password"],"name":"GMX.com"},)x"
              R"x({"id":"webde","methods":["app_password"],"name":"WEB.DE"},)x"
              R"x({"id":"tonline","methods":["app_password"],"name":"T-Online"},)x"
              R"x({"id":"yahoo","methods":["app_password"],"name":"Yahoo Mail"},)x"
              R"x({"id":"icloud","methods":["app_password"],"name":"iCloud Mail"},)x"
              R"x({"id":"aol","methods":["app_password"],"name":"AOL Mail"},)x"
              R"x({"id":"posteo","methods":["app_password"],"name":"Posteo"},)x"
              R"x({"id":"mailboxorg","methods":["app_password"],"name":"mailbox.org"},)x"
              R"x({"id":"freenet","methods":["app_password"],"name":"freenet Mail"},)x"
              R"x({"id":"imap","methods":["app_password"],"name":"Other (IMAP)"}]})x");
}

// Each row is answered from saved mailboxes or the domain table.
TEST_F(DetectCommands, DetectAnswersWithoutTheNetworkForSavedAndKnownDomains) {
    struct Case {
        const char* name;
        const char* address;
        const char* json;
    };
    const Case cases[] = {
        {"saved custom IMAP mailbox", " Me@Corp.Example ",
         R"({"domain":"corp.example","provider":"imap","name":null,)"
         R"("server":{"host":"imap.corp.example","port":10993},"via":"saved","starttlsOnly":false})"},
        {"saved Gmail mailbox", "me@gmail-hosted.example",
         R"({"domain":"gmail-hosted.example","provider":"gmail","name":null,"server":null,)"
         R"("via":"saved","starttlsOnly":false})"},
        {"address-domain table", "someone@GMX.co.uk",
         R"({"domain":"gmx.co.uk","provider":"gmxcom","name":null,"server":null,)"
         R"("via":"domain","starttlsOnly":false})"},
        {"provider without a preset", "x@pm.me",
         R"({"domain":"pm.me","provider":"proton","name":null,"server":null,)"
         R"("via":"domain","starttlsOnly":false})"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const core::Answer answer = invoke("mail_detect", {{"address", row.address}});
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.json, row.json);
    }
}

// Three malformed addresses: a space in the local part, no "@", and a single-label domain. Each
// must give exactly this non-retryable validation error from both commands.
TEST_F(DetectCommands, AddressesWithoutADomainAreRefusedWithValidationFailed) {
    for (const char* command : {"mail_detect", "mail_find_settings"}) {
        for (const char* address : {"first last@example.com", "example.com", "x@intranet"}) {
            SCOPED_TRACE(std::string(command) + " " + address);
            const core::Answer answer = invoke(command, {{"address", address}});
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.json, R"({"code":"VALIDATION_FAILED","retryable":false})");
        }
        // Declared at loop-body scope, so the missing-key check below is labelled with the command
        // alone.
        SCOPED_TRACE(command);
        // With no address key at all, only the error text is checked, by substring.
        const core::Answer missing = invoke(command, Json::object());
        EXPECT_FALSE(missing.ok);
        EXPECT_NE(missing.json.find("missing required key address"), std::string::npos)
            << missing.json;
    }
}

}  // namespace
}  // namespace lumarth::mail_detect_test
