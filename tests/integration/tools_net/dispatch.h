/*
 * Builds a dispatcher over the program's real command table with a fresh AppState registered, so
 * the tools' tests call commands by name as the shell does. invoke serves commands that resolve
 * inside invoke_handler. invoke_task serves those resolved later from a worker of the shared test
 * runtime and waits for them. The state is registered before the dispatcher is created.
 */
#pragma once

// The program's own command table behind a dispatcher, as the shell drives it, for the tools'
// commands.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/commands.h"
#include "core/dispatch.h"
#include "core/state.h"
#include "support/run_task.h"

namespace lumarth::tools_test {

using core::Json;

class ToolsDispatch {
public:
    ToolsDispatch()
        : state(std::make_shared<core::AppState>()),
          managed(std::make_shared<core::ManagedStates>()) {
        managed->manage(state);
        dispatcher = std::make_unique<core::Dispatcher>(app::command_table(), managed,
                                                        test_support::test_runtime());
    }

    // In-place commands answer before invoke_handler returns.
    core::Answer invoke(std::string name, Json args) {
        std::optional<core::Answer> answer;
        core::Call call;
        call.name = std::move(name);
        call.args = std::move(args);
        // Capturing `answer` by reference holds only because an in-place command calls the
        // resolver before invoke returns.
        call.resolve = [&](core::Answer a) { answer = std::move(a); };
        EXPECT_TRUE(dispatcher->invoke_handler(std::move(call)));
        EXPECT_TRUE(answer) << "no answer in place";
        // An empty Answer stands in when nothing arrived, after the failure is recorded.
        return answer.value_or(core::Answer{});
    }

    // Task commands answer from a worker; waits for that answer.
    core::Answer invoke_task(std::string name, Json args) {
        auto promise = std::make_shared<std::promise<core::Answer>>();
        auto answer = promise->get_future();
        core::Call call;
        call.name = std::move(name);
        call.args = std::move(args);
        // The promise is held by shared pointer, so it stays alive for a worker that resolves
        // after invoke_task has moved on.
        call.resolve = [promise](core::Answer a) { promise->set_value(std::move(a)); };
        EXPECT_TRUE(dispatcher->invoke_handler(std::move(call)));
        return test_support::finish(answer);
    }

    std::shared_ptr<core::AppState> state;
    std::shared_ptr<core::ManagedStates> managed;
    std::unique_ptr<core::Dispatcher> dispatcher;
};

}  // namespace lumarth::tools_test
