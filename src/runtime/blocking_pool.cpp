#include "runtime/blocking_pool.h"

namespace lumarth::runtime {

BlockingPool::BlockingPool(BlockingPoolOptions options) : options_(options) {}

BlockingPool::~BlockingPool() {
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        all_done_.wait(lock, [this] { return threads_ == 0; });
        ended.swap(ended_);
    }
    for (std::thread& thread : ended) thread.join();
}

void BlockingPool::submit(Job job) {
    // Threads that ended on their own (idle too long) are joined here, outside the lock; they are
    // past their loop, so this waits at most for their thread-local clean-up.
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        ended.swap(ended_);
        if (idle_ > 0) {
            wake_.notify_one();
        } else if (threads_ < options_.max_threads) {
            ++threads_;
            // The thread takes the lock before anything else, so it finds its own entry filled.
            const Threads::iterator at = running_.emplace(running_.end());
            *at = std::thread([this, at] { worker_loop(at); });
        }
    }
    for (std::thread& thread : ended) thread.join();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingPool::worker_loop(Threads::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // captured state dies outside the lock
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        bool woke = wake_.wait_for(lock, options_.idle_timeout,
                                   [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woke) break;
    }
    // To be joined by the next submit, or by the destructor.
    ended_.push_back(std::move(*self));
    running_.erase(self);
    if (--threads_ == 0) all_done_.notify_all();
}

}  // namespace lumarth::runtime
