#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/blocking_pool.h"

namespace lumarth::runtime {

template <typename T>
using Task = asio::awaitable<T>;

struct RuntimeOptions {
    unsigned worker_threads = std::max(2u, std::thread::hardware_concurrency());
    BlockingPoolOptions blocking = {};
};

// The one shared task runtime: a pool of worker threads running coroutines, timers and sockets,
// and a growable pool for work that blocks (files, dialogs, IMAP, pictures).
class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();  // stops the workers and joins every thread
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    BlockingPool& blocking_pool() { return *blocking_; }

    // Starts a task nobody waits for. An exception escaping the task is swallowed: task bodies
    // turn their failures into values before that.
    void spawn(Task<void> task);

    // Runs `fn` on the blocking pool and resumes the awaiting task on a worker with its result;
    // an exception thrown by `fn` is rethrown in the task.
    template <typename F>
    Task<std::invoke_result_t<F>> blocking(F fn);

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
    std::unique_ptr<BlockingPool> blocking_;
};

// The process-wide runtime, created on first use.
Runtime& shared_runtime();

template <typename F>
Task<std::invoke_result_t<F>> Runtime::blocking(F fn) {
    using R = std::invoke_result_t<F>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    using Outcome = std::optional<Value>;
    auto executor = co_await asio::this_coro::executor;
    // The job stays in this coroutine's frame, which outlives the wait; the pool only gets its
    // address. g++ 12 mis-copies objects captured by a lambda written inside a co_await
    // expression, so nothing with state may travel through one.
    F job = std::move(fn);
    F* job_at = &job;
    BlockingPool* pool = blocking_.get();
    auto initiation = [pool, executor, job_at](auto handler) {
        pool->submit([executor, job_at, handler = std::move(handler)]() mutable {
            std::exception_ptr failure;
            Outcome value;
            try {
                if constexpr (std::is_void_v<R>) {
                    (*job_at)();
                    value.emplace();
                } else {
                    value.emplace((*job_at)());
                }
            } catch (...) {
                failure = std::current_exception();
            }
            asio::post(executor,
                       [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                           std::move(handler)(failure, std::move(value));
                       });
        });
    };
    Outcome outcome = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                    void(std::exception_ptr, Outcome)>(
        initiation, asio::use_awaitable);
    if constexpr (std::is_void_v<R>) {
        co_return;
    } else {
        co_return std::move(*outcome);
    }
}

}  // namespace lumarth::runtime
