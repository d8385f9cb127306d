#include "shell/main_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace lumarth::shell {
namespace {

struct Queue {
    std::mutex mutex;  // guards jobs and scheduled
    std::deque<runtime::MainJob> jobs;
    bool scheduled = false;
};

Queue& queue() {
    static Queue q;
    return q;
}

gboolean drain(gpointer) {
    Queue& q = queue();
    std::deque<runtime::MainJob> batch;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.jobs);
        q.scheduled = false;
    }
    for (runtime::MainJob& job : batch) job();
    return G_SOURCE_REMOVE;
}

}  // namespace

void install_main_queue() {
    runtime::set_main_poster([](runtime::MainJob job) {
        Queue& q = queue();
        bool schedule = false;
        {
            std::lock_guard lock(q.mutex);
            q.jobs.push_back(std::move(job));
            schedule = !std::exchange(q.scheduled, true);
        }
        if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    });
}

}  // namespace lumarth::shell
