// The main-thread queue over the GLib main context, without a window: jobs from any thread run on
// the loop's thread in order, and once the loop has ended none runs anywhere.

#include "shell/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using lumarth::runtime::post_to_main;

namespace {

// Iterates the default main context until `done` holds (or a generous bound passes).
template <typename Done>
void run_loop_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// What a job captured: whether it ran, on which thread, and whether it was let go.
struct Witness {
    std::atomic<bool> ran = false;
    std::atomic<bool> released = false;
    std::thread::id ran_on;
};

struct Capture {
    std::shared_ptr<Witness> witness;
    explicit Capture(std::shared_ptr<Witness> w) : witness(std::move(w)) {}
    Capture(Capture&& other) noexcept : witness(std::move(other.witness)) {}
    ~Capture() {
        if (witness) witness->released = true;
    }
};

void post_witnessed(const std::shared_ptr<Witness>& witness) {
    post_to_main([capture = Capture(witness)] {
        capture.witness->ran_on = std::this_thread::get_id();
        capture.witness->ran = true;
    });
}

class MainQueue : public ::testing::Test {
protected:
    void SetUp() override { lumarth::shell::install_main_queue(); }
    void TearDown() override { lumarth::shell::close_main_queue(); }
};

TEST_F(MainQueue, JobsFromWorkersRunOnTheLoopsThreadInPostingOrder) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            post_to_main([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    worker.join();
    run_loop_until([&] { return order.size() == 100; });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Quitting from the tray while a task still runs: the task's last job must not run on its worker
// against a shell that is gone, nor anywhere later.
TEST_F(MainQueue, OnceTheLoopHasEndedJobsAreDroppedWhereverTheyWerePosted) {
    auto queued = std::make_shared<Witness>();
    post_witnessed(queued);  // waiting in the queue when the loop ends
    lumarth::shell::close_main_queue();

    auto late = std::make_shared<Witness>();
    std::thread worker([&] { post_witnessed(late); });
    worker.join();
    auto late_here = std::make_shared<Witness>();
    post_witnessed(late_here);
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);  // any stray source

    for (const auto& [name, witness] :
         {std::pair{"queued before the end", queued}, std::pair{"posted by a worker", late},
          std::pair{"posted on the main thread", late_here}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(witness->ran);
        EXPECT_TRUE(witness->released);
    }
}

TEST_F(MainQueue, AJobThatThrowsDoesNotStopTheJobsAfterIt) {
    bool after = false;
    post_to_main([] { throw std::runtime_error("a failing job"); });
    post_to_main([&] { after = true; });
    run_loop_until([&] { return after; });
    EXPECT_TRUE(after);
}

// What the loop's thread asks before answering a call at once: nothing queued, nothing running.
TEST_F(MainQueue, IdleOnlyOnTheLoopsThreadWithNothingQueuedOrRunning) {
    // Runs `probe` as a source of the loop, at `priority`, and answers what it said.
    auto from_the_loop = [](int priority) {
        struct Seen {
            bool done = false;
            bool idle = false;
        } seen;
        g_idle_add_full(
            priority,
            [](gpointer data) {
                auto* s = static_cast<Seen*>(data);
                s->idle = lumarth::shell::main_queue_idle();
                s->done = true;
                return G_SOURCE_REMOVE;
            },
            &seen, nullptr);
        run_loop_until([&] { return seen.done; });
        return seen.idle;
    };
    EXPECT_TRUE(from_the_loop(G_PRIORITY_DEFAULT));

    bool idle_inside_a_job = true;
    bool ran = false;
    post_to_main([&] {
        idle_inside_a_job = lumarth::shell::main_queue_idle();
        ran = true;
    });
    EXPECT_FALSE(from_the_loop(G_PRIORITY_HIGH));  // runs before the queued job
    run_loop_until([&] { return ran; });
    EXPECT_FALSE(idle_inside_a_job);
    EXPECT_TRUE(from_the_loop(G_PRIORITY_DEFAULT));

    bool idle_elsewhere = true;
    std::thread worker([&] { idle_elsewhere = lumarth::shell::main_queue_idle(); });
    worker.join();
    EXPECT_FALSE(idle_elsewhere);
}

}  // namespace
