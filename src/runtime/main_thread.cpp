#include "runtime/main_thread.h"

#include <memory>
#include <utility>

namespace lumarth::runtime {
namespace {

struct Poster {
    std::mutex mutex;  // guards current and ended
    MainPoster current;
    bool ended = false;
};

// Never destroyed: worker threads may still post while the process exits.
Poster& poster_state() {
    static Poster* state = new Poster();
    return *state;
}

}  // namespace

void set_main_poster(MainPoster poster) {
    Poster& state = poster_state();
    std::lock_guard lock(state.mutex);
    state.current = std::move(poster);
    state.ended = false;
}

void end_main_loop() {
    MainPoster old;
    {
        Poster& state = poster_state();
        std::lock_guard lock(state.mutex);
        old = std::exchange(state.current, nullptr);
        state.ended = true;
    }
}

void post_to_main(MainJob job) {
    MainPoster poster;
    bool ended = false;
    {
        Poster& state = poster_state();
        std::lock_guard lock(state.mutex);
        poster = state.current;
        ended = state.ended;
    }
    if (poster) {
        poster(std::move(job));
    } else if (!ended) {
        job();  // no event loop (headless modes): run where we are
    }
    // Otherwise the loop is over: the job is dropped here, unrun.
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
