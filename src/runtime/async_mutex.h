#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <utility>

namespace lumarth::runtime {

// A lock that a task may hold across a suspension (a refresh request, a sign-out). Waiters are
// served in arrival order; a waiting task blocks no thread.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        bool owns_lock() const { return owner_ != nullptr; }
        void release() {
            if (owner_) std::exchange(owner_, nullptr)->unlock();
        }

    private:
        AsyncMutex* owner_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    asio::awaitable<Guard> lock();
    Guard try_lock();
    // How many tasks wait for the lock now.
    std::size_t waiting() const;

private:
    using Waiter = std::move_only_function<void()>;
    void unlock();

    mutable std::mutex mutex_;  // guards locked_ and waiters_
    bool locked_ = false;
    std::deque<Waiter> waiters_;
};

// AsyncMutex over a value: the value is reached only through the guard.
template <typename T>
class AsyncLocked {
public:
    class Guard {
    public:
        Guard(AsyncMutex::Guard g, T* value) : guard_(std::move(g)), value_(value) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        AsyncMutex::Guard guard_;
        T* value_;
    };

    explicit AsyncLocked(T value = T{}) : value_(std::move(value)) {}
    asio::awaitable<Guard> lock() { co_return Guard(co_await mutex_.lock(), &value_); }

private:
    AsyncMutex mutex_;
    T value_;  // guarded by mutex_
};

}  // namespace lumarth::runtime
