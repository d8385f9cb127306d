#pragma once

// Runs the program's tasks from a test's own thread: start one on a runtime, wait for its result.
//
//   EXPECT_TRUE(run(client->sign_out()));            // on test_runtime()
//   run(rt, state->mail->set_account(account));       // on a runtime of the test's own
//   auto binding = start(store->set_account(id));     // ... then finish(binding)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/runtime.h"

namespace lumarth::test_support {

// The runtime the integration tests run their tasks on, unless a test brings its own.
inline runtime::Runtime& test_runtime() {
    static runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 4});
    return runtime;
}

// Starts a task on `runtime`; the future holds its result.
template <typename T>
std::future<T> start(runtime::Runtime& runtime, runtime::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    runtime.spawn(
        [](runtime::Task<T> t, std::shared_ptr<std::promise<T>> p) -> runtime::Task<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                p->set_value();
            } else {
                p->set_value(co_await std::move(t));
            }
        }(std::move(task), promise));
    return future;
}

template <typename T>
std::future<T> start(runtime::Task<T> task) {
    return start(test_runtime(), std::move(task));
}

// Waits for a started task. The limit is a safety net against a hang, not a measure.
template <typename T>
T finish(std::future<T>& future) {
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "task did not finish";
        std::abort();
    }
    return future.get();
}

template <typename T>
T run(runtime::Runtime& runtime, runtime::Task<T> task) {
    auto future = start(runtime, std::move(task));
    return finish(future);
}

template <typename T>
T run(runtime::Task<T> task) {
    return run(test_runtime(), std::move(task));
}

}  // namespace lumarth::test_support
