/*
 * Lets coroutines take a lock without blocking a thread. lock takes a free lock at once, or else
 * queues a callback that resumes the caller. try_lock never waits. unlock, reached through a
 * Guard's release, hands the lock to the oldest waiter with locked_ left true, or clears it when
 * none waits. mutex_ covers only locked_ and waiters_.
 */
#include "runtime/async_mutex.h"

#include <asio/this_coro.hpp>

namespace lumarth::runtime {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, executor](auto handler) {
            std::unique_lock lock(mutex_);
            if (!locked_) {
                locked_ = true;
                lock.unlock();
                asio::post(executor, std::move(handler));
                return;
            }
            // Ownership passes straight to the first waiter on unlock; it resumes on its own
            // executor.
            waiters_.emplace_back([executor, handler = std::move(handler)]() mutable {
                asio::post(executor, std::move(handler));
            });
        },
        asio::use_awaitable);
    co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void AsyncMutex::unlock() {
    Waiter next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    // Runs outside mutex_; locked_ stayed true, so this waiter already owns the lock.
    next();
}

}  // namespace lumarth::runtime
