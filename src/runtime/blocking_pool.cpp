#include "runtime/blocking_pool.h"

namespace lumarth::runtime {

BlockingPool::BlockingPool(BlockingPoolOptions options) : options_(options) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_done_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::submit(Job job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ > 0) {
        wake_.notify_one();
        return;
    }
    if (threads_ < options_.max_threads) {
        ++threads_;
        // Detached: the destructor waits on the thread count instead, so an idle thread can end
        // on its own without anyone joining it.
        std::thread([this] { worker_loop(); }).detach();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingPool::worker_loop() {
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
    if (--threads_ == 0) all_done_.notify_all();
}

}  // namespace lumarth::runtime
