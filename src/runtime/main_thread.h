#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace lumarth::runtime {

using MainJob = std::move_only_function<void()>;
using MainPoster = std::function<void(MainJob)>;

// Everything that must happen on the main thread (window calls, replies to the web view, events)
// goes through one FIFO queue, so a progress message never overtakes the reply that follows it.
// The application shell installs the poster that feeds its event loop.
//
// Before any poster is installed (the headless modes) a job runs where it is posted. Once the
// event loop has ended (`end_main_loop`), a job is dropped where it is posted: it is destroyed
// without running, since what it would touch on the main thread is gone.
void set_main_poster(MainPoster poster);
void end_main_loop();
void post_to_main(MainJob job);

// A stand-in main loop for headless runs and tests: jobs wait until a thread drains them.
class MainQueue {
public:
    void post(MainJob job);
    // Runs the jobs queued so far; returns how many ran.
    std::size_t run_pending();
    // Waits until at least one job is queued or `timeout` passes, then runs what is queued.
    std::size_t run_for(std::chrono::milliseconds timeout);
    MainPoster poster();

private:
    std::mutex mutex_;  // guards jobs_
    std::condition_variable ready_;
    std::deque<MainJob> jobs_;
};

}  // namespace lumarth::runtime
