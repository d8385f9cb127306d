#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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
    ~BlockingPool();  // runs the jobs already queued, then joins every thread
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(Job job);
    std::size_t thread_count() const;

private:
    void worker_loop();

    const BlockingPoolOptions options_;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<Job> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace lumarth::runtime
