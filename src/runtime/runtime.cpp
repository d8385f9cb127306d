#include "runtime/runtime.h"

namespace lumarth::runtime {

Runtime::Runtime(RuntimeOptions options)
    : io_(static_cast<int>(options.worker_threads)),
      work_(asio::make_work_guard(io_)),
      blocking_(std::make_unique<BlockingPool>(options.blocking)) {
    workers_.reserve(options.worker_threads);
    for (unsigned i = 0; i < options.worker_threads; ++i) {
        workers_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (std::thread& t : workers_) t.join();
    blocking_.reset();
}

void Runtime::spawn(Task<void> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr) {});
}

Runtime& shared_runtime() {
    // Never destroyed: long-lived tasks run until the process ends, and tearing the pools down
    // during static destruction would race them.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

}  // namespace lumarth::runtime
