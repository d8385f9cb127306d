#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace lumarth::runtime {

struct BlockingPoolOptions {
    std::size_t max_threads = 512;
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
};

// Threads are started when a job finds none idle, up to `max_threads`, and end after sitting idle
// for `idle_timeout`; beyond the cap, jobs wait in order.
class BlockingPool {
public:
    using Job = std::move_only_function<void()>;

    explicit BlockingPool(BlockingPoolOptions options = {});
    // Runs the jobs already queued, then joins every thread: when it returns, no thread of the
    // pool runs any more, not even the clean-up of its thread-local state (which, at the end of
    // the process, must not race the libraries' own clean-up).
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(Job job);
    std::size_t thread_count() const;

private:
    using Threads = std::list<std::thread>;
    void worker_loop(Threads::iterator self);

    const BlockingPoolOptions options_;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<Job> queue_;
    Threads running_;                 // the threads in their loop
    std::vector<std::thread> ended_;  // out of their loop, still to be joined
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace lumarth::runtime
