#include "runtime/main_thread.h"

#include <memory>

namespace lumarth::runtime {
namespace {

std::mutex poster_mutex;  // guards current_poster
MainPoster current_poster;

}  // namespace

void set_main_poster(MainPoster poster) {
    std::lock_guard lock(poster_mutex);
    current_poster = std::move(poster);
}

void post_to_main(MainJob job) {
    MainPoster poster;
    {
        std::lock_guard lock(poster_mutex);
        poster = current_poster;
    }
    if (poster) {
        poster(std::move(job));
    } else {
        job();  // no event loop (headless modes): run where we are
    }
}

void MainQueue::post(MainJob job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

std::size_t MainQueue::run_pending() {
    std::deque<MainJob> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(jobs_);
    }
    for (MainJob& job : batch) job();
    return batch.size();
}

std::size_t MainQueue::run_for(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [this] { return !jobs_.empty(); });
    }
    return run_pending();
}

MainPoster MainQueue::poster() {
    return [this](MainJob job) { post(std::move(job)); };
}

}  // namespace lumarth::runtime
