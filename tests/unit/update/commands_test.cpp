// The update commands as the interface calls them, through the command dispatch.

#include "app/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/version.h"
#include "support/log_capture.h"
#include "support/shell_double.h"

namespace lumarth::app {
namespace {

// Runs both update commands through a real dispatcher with two worker threads and compares each
// answer with the row's ok flag and its exact JSON text.
TEST(UpdateCommands, ThisBuildCarriesNoKeySoNeitherCommandGoesOnline) {
    runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 2});
    core::Dispatcher dispatcher(command_table(), std::make_shared<core::ManagedStates>(), runtime);
    test_support::LogCapture log;

    struct Row {
        const char* command;
        bool ok;
        std::string json;
    };
    // Checking succeeds with state notConfigured and the running version, while installing fails
    // with a code marked not retryable.
    const std::vector<Row> rows = {
        {"update_check", true,
         std::string(R"({"state":"notConfigured","version":")") + core::kVersion + "\"}"},
        {"update_install", false, R"({"code":"UPDATE_NOT_CONFIGURED","retryable":false})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        auto pending = test_support::make_call(row.command, core::Json::object());
        // A false result means the dispatcher did not take the call; the answer is then awaited
        // for at most 60 seconds, so a hung handler fails the test instead of blocking it.
        ASSERT_TRUE(dispatcher.invoke_handler(std::move(pending.call)));
        ASSERT_EQ(pending.answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const core::Answer answer = pending.answer.get();
        EXPECT_EQ(answer.ok, row.ok);
        EXPECT_EQ(answer.json, row.json);
    }
    // Neither a transport error nor a failed update: nothing was attempted.
    EXPECT_TRUE(log.events().empty());
}

}  // namespace
}  // namespace lumarth::app
