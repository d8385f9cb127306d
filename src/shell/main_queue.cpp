#include "shell/main_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

#include "shell/guarded.h"

namespace lumarth::shell {
namespace {

struct Queue {
    std::mutex mutex;  // guards jobs, scheduled, closed and unfinished
    std::deque<runtime::MainJob> jobs;
    bool scheduled = false;  // an idle source that drains the queue is attached
    bool closed = false;
    std::size_t unfinished = 0;  // jobs posted and not yet run to their end
};

// Never destroyed: worker threads may still post while the process exits.
Queue& queue() {
    static Queue* q = new Queue();
    return *q;
}

gboolean drain(gpointer) {
    Queue& q = queue();
    std::deque<runtime::MainJob> batch;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.jobs);
        q.scheduled = false;
    }
    for (runtime::MainJob& job : batch) {
        guarded("main-thread job", [&] { job(); });
        job = nullptr;  // what it held goes with it, before it counts as done
        std::lock_guard lock(q.mutex);
        if (q.unfinished > 0) --q.unfinished;
    }
    return G_SOURCE_REMOVE;
}

void post(runtime::MainJob job) {
    Queue& q = queue();
    runtime::MainJob dropped;  // destroyed after the lock is released: it may post in turn
    bool schedule = false;
    {
        std::lock_guard lock(q.mutex);
        if (q.closed) {
            dropped = std::move(job);
        } else {
            q.jobs.push_back(std::move(job));
            ++q.unfinished;
            schedule = !std::exchange(q.scheduled, true);
        }
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace

void install_main_queue() {
    {
        Queue& q = queue();
        std::lock_guard lock(q.mutex);
        q.closed = false;
    }
    runtime::set_main_poster(post);
}

bool main_queue_idle() {
    if (!g_main_context_is_owner(g_main_context_default())) return false;
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return !q.closed && q.unfinished == 0;
}

void close_main_queue() {
    runtime::end_main_loop();
    std::deque<runtime::MainJob> dropped;
    {
        Queue& q = queue();
        std::lock_guard lock(q.mutex);
        q.closed = true;
        dropped.swap(q.jobs);
        q.unfinished = 0;
    }
}

}  // namespace lumarth::shell
