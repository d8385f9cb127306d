#pragma once

// Waiting with a time-out from a task: for the first value some other thread or task delivers
// (OneShot), and for a job on the blocking pool (run_job). A job that its waiter gives up on is
// told so through the stop token and the deadline of its Cancel, so it ends at its next wait
// instead of running on with a socket.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "mail/imap/stream.h"
#include "runtime/runtime.h"

namespace lumarth::mail {

// The first of several values that may arrive, from any thread; later ones are dropped.
template <typename T>
class OneShot : public std::enable_shared_from_this<OneShot<T>> {
public:
    enum class End { value, timed_out, closed };

    static std::shared_ptr<OneShot> make() { return std::shared_ptr<OneShot>(new OneShot()); }

    // False when a value was delivered already or the shot is closed.
    bool deliver(T value) {
        std::move_only_function<void()> wake;
        {
            std::lock_guard guard(mutex_);
            if (value_ || closed_) return false;
            value_.emplace(std::move(value));
            wake = std::move(waker_);
            waker_ = nullptr;
        }
        if (wake) wake();
        return true;
    }

    // No value will come (the producer is gone); a waiter wakes with `closed`.
    void close() {
        std::move_only_function<void()> wake;
        {
            std::lock_guard guard(mutex_);
            closed_ = true;
            wake = std::move(waker_);
            waker_ = nullptr;
        }
        if (wake) wake();
    }

    // Waits at most `timeout` for the value. One waiter at a time.
    runtime::Task<End> wait(std::chrono::milliseconds timeout) {
        auto executor = co_await asio::this_coro::executor;
        auto self = this->shared_from_this();
        auto initiation = [self, executor, timeout](auto handler) {
            auto done = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [executor, done]() mutable {
                asio::post(executor, [done]() mutable { std::move (*done)(); });
            };
            {
                std::lock_guard guard(self->mutex_);
                if (!self->value_ && !self->closed_) {
                    self->waker_ = std::move(resume);
                    self->arm_timer(executor, timeout);
                    return;
                }
            }
            resume();
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation,
                                                                             asio::use_awaitable);
        std::lock_guard guard(mutex_);
        disarm_timer();
        if (value_) return_value_ = std::move(value_);
        if (return_value_) co_return End::value;
        co_return closed_ ? End::closed : End::timed_out;
    }

    // The value after wait() answered `value`.
    T take() { return std::move(*return_value_); }

private:
    OneShot() = default;

    // Under mutex_.
    void arm_timer(const asio::any_io_executor& executor, std::chrono::milliseconds timeout) {
        timer_strand_.emplace(asio::make_strand(executor));
        timer_.emplace(*timer_strand_);
        auto self = this->shared_from_this();
        asio::post(*timer_strand_, [self, timeout] {
            self->timer_->expires_after(timeout);
            self->timer_->async_wait([self](std::error_code ec) {
                if (ec) return;
                std::move_only_function<void()> wake;
                {
                    std::lock_guard guard(self->mutex_);
                    wake = std::move(self->waker_);
                    self->waker_ = nullptr;
                }
                if (wake) wake();
            });
        });
    }

    // Under mutex_.
    void disarm_timer() {
        if (!timer_strand_) return;
        auto self = this->shared_from_this();
        asio::post(*timer_strand_, [self] { self->timer_->cancel(); });
    }

    std::mutex mutex_;  // guards value_, closed_, waker_
    std::optional<T> value_;
    bool closed_ = false;
    std::move_only_function<void()> waker_;
    std::optional<T> return_value_;  // the waiter's own

    // Only touched on their strand after creation.
    std::optional<asio::strand<asio::any_io_executor>> timer_strand_;
    std::optional<asio::steady_timer> timer_;
};

inline constexpr std::chrono::seconds kJobDeadlineGrace{1};

// How a blocking job ended for its waiter.
template <typename R>
struct JobOutcome {
    std::optional<R> value;  // set when the job finished in time
    bool timed_out = false;  // neither: the job threw
};

// Runs `job(cancel)` on the runtime's blocking pool and waits at most `timeout` for it. When the
// time is up the job is asked to stop (its Cancel's stop token; its deadline passes at the same
// moment) and its result, whenever it comes, is dropped. The job must own everything it uses.
template <typename F>
runtime::Task<JobOutcome<std::invoke_result_t<F&, const imap::Cancel&>>> run_job(
    runtime::Runtime& runtime, std::chrono::milliseconds timeout, F job) {
    using R = std::invoke_result_t<F&, const imap::Cancel&>;
    struct Shared {
        std::stop_source stop;
        std::optional<F> job;
    };
    auto shared = std::make_shared<Shared>();
    shared->job.emplace(std::move(job));
    auto shot = OneShot<std::optional<R>>::make();
    // The stop request ends the job when the wait is over; its deadline, a little later, is the
    // backstop. (Were they equal, the job could fail on its deadline just before the wait ended,
    // and its caller would see that failure instead of the time-out.)
    const imap::Cancel cancel{imap::Clock::now() + timeout + kJobDeadlineGrace,
                              shared->stop.get_token()};
    runtime.blocking_pool().submit([shared, shot, cancel]() mutable {
        std::optional<R> value;
        try {
            value.emplace((*shared->job)(cancel));
        } catch (...) {
        }
        shared->job.reset();  // what it owned goes now, not with the last reference
        shot->deliver(std::move(value));
    });
    const auto end = co_await shot->wait(timeout);
    JobOutcome<R> outcome;
    if (end == OneShot<std::optional<R>>::End::value) {
        outcome.value = shot->take();
    } else {
        shared->stop.request_stop();
        outcome.timed_out = true;
    }
    co_return outcome;
}

}  // namespace lumarth::mail
