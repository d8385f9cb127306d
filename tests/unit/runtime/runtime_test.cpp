#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/async_mutex.h"
#include "runtime/main_thread.h"

using namespace std::chrono_literals;
using lumarth::runtime::AsyncMutex;
using lumarth::runtime::BlockingPool;
using lumarth::runtime::MainQueue;
using lumarth::runtime::Runtime;
using lumarth::runtime::Task;

namespace {

template <typename T>
T run_task(Runtime& rt, Task<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    rt.spawn([](Task<T> t, std::promise<T>& p) -> Task<void> {
        try {
            p.set_value(co_await std::move(t));
        } catch (...) {
            p.set_exception(std::current_exception());
        }
    }(std::move(task), done));
    return result.get();
}

}  // namespace

TEST(RuntimeBlocking, ReturnsValuesAndCarriesExceptionsBackToTheTask) {
    Runtime rt({.worker_threads = 2});
    EXPECT_EQ(run_task(rt, rt.blocking([] { return std::string("done"); })), "done");
    EXPECT_THROW(run_task(rt, rt.blocking([]() -> int { throw std::runtime_error("disk gone"); })),
                 std::runtime_error);
    // A void job still resumes its task.
    std::atomic<bool> ran = false;
    run_task(rt, [](Runtime& rt, std::atomic<bool>& ran) -> Task<int> {
        co_await rt.blocking([&] { ran = true; });
        co_return 0;
    }(rt, ran));
    EXPECT_TRUE(ran);
}

TEST(RuntimeBlocking, JobsKeepTheStateTheyCarry) {
    // Jobs that own strings and shared pointers by value must see exactly what they were given
    // and release it once; a job moved through the wait by a bad copy reads freed memory.
    Runtime rt({.worker_threads = 2});
    auto shared = std::make_shared<std::string>(64, 'k');
    for (int i = 0; i < 50; ++i) {
        std::string text(200 + i, 'a' + i % 26);
        std::string expected = text + *shared;
        auto got =
            run_task(rt, rt.blocking([text = std::move(text), shared] { return text + *shared; }));
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(RuntimeBlocking, PoolGrowsWhileJobsBlockAndShrinksWhenIdle) {
    BlockingPool pool({.max_threads = 8, .idle_timeout = 20ms});
    constexpr int jobs = 6;
    std::latch all_running(jobs);
    std::latch finished(jobs);
    std::atomic<std::size_t> threads_while_all_ran = 0;
    for (int i = 0; i < jobs; ++i) {
        pool.submit([&] {
            // Every job waits for all the others: this only completes when they run side by side.
            all_running.count_down();
            all_running.wait();
            // Read while every job still runs, so no thread can have gone idle and left yet
            // (with a 20 ms idle timeout, a read after the jobs end races the shrinking).
            std::size_t seen = pool.thread_count();
            std::size_t most = threads_while_all_ran.load();
            while (seen > most && !threads_while_all_ran.compare_exchange_weak(most, seen)) {
            }
            finished.count_down();
        });
    }
    finished.wait();
    EXPECT_GE(threads_while_all_ran.load(), static_cast<std::size_t>(jobs));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(RuntimeBlocking, CappedPoolQueuesJobsInOrder) {
    std::vector<int> order;
    std::mutex order_mutex;
    {
        BlockingPool pool({.max_threads = 1, .idle_timeout = 1s});
        for (int i = 0; i < 50; ++i) {
            pool.submit([&, i] {
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            });
        }
    }  // the destructor runs what was queued
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

// What a thread leaves behind (a library's per-thread state) is cleaned up as the thread ends.
struct ThreadEnd {
    static inline std::atomic<int> cleaned{0};
    ~ThreadEnd() {
        std::this_thread::sleep_for(200ms);
        ++cleaned;
    }
};

TEST(RuntimeBlocking, APoolEndsOnlyOnceItsThreadsAreGone) {
    // At the end of the process the pool's end is followed by the libraries' own clean-up at exit
    // (OpenSSL frees what its per-thread clean-up still uses): a thread still ending then
    // corrupts the heap. So the pool's end waits for the threads themselves, not only for their
    // jobs, whether they ended by the pool's end or on their own, idle.
    ThreadEnd::cleaned = 0;
    {
        BlockingPool pool({.max_threads = 4, .idle_timeout = 20ms});
        pool.submit([] {
            thread_local ThreadEnd end;
            (void)&end;
        });
        // Gone idle on its own by now, or soon: either way the end below must wait for it.
        std::this_thread::sleep_for(50ms);
        std::latch ran(2);
        for (int i = 0; i < 2; ++i) {
            pool.submit([&ran] {
                thread_local ThreadEnd end;
                (void)&end;
                ran.count_down();
                ran.wait();
            });
        }
        ran.wait();
    }
    EXPECT_EQ(ThreadEnd::cleaned.load(), 3);
}

TEST(AsyncMutexTest, HeldAcrossSuspensionsAndServedInArrivalOrder) {
    Runtime rt({.worker_threads = 4});
    AsyncMutex mutex;
    std::atomic<int> inside = 0;
    std::atomic<int> most_inside = 0;
    std::vector<int> order;
    constexpr int tasks = 20;
    std::latch done(tasks);

    // The first holder keeps the lock until every other task queued behind it.
    auto first = mutex.try_lock();
    ASSERT_TRUE(first.owns_lock());
    EXPECT_FALSE(mutex.try_lock().owns_lock());

    for (int i = 0; i < tasks; ++i) {
        rt.spawn([](AsyncMutex& m, int id, std::atomic<int>& inside, std::atomic<int>& most,
                    std::vector<int>& order, std::latch& done) -> Task<void> {
            auto ex = co_await asio::this_coro::executor;
            auto guard = co_await m.lock();
            int now = inside.fetch_add(1) + 1;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            order.push_back(id);
            asio::steady_timer timer(ex, 1ms);
            co_await timer.async_wait(asio::use_awaitable);  // still holding the lock
            inside.fetch_sub(1);
            done.count_down();
        }(mutex, i, inside, most_inside, order, done));
        // Wait for this task to queue before starting the next, so arrival order is known.
        while (mutex.waiting() <= static_cast<std::size_t>(i)) std::this_thread::yield();
    }
    first.release();
    done.wait();
    EXPECT_EQ(most_inside.load(), 1);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(tasks));
    for (int i = 0; i < tasks; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainQueueTest, RunsJobsInPostingOrderFromAnyThread) {
    MainQueue queue;
    std::vector<int> seen;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) queue.post([&seen, i] { seen.push_back(i); });
    });
    producer.join();
    EXPECT_EQ(queue.run_pending(), 100u);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}
