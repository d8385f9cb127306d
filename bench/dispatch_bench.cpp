// Round trips through the command dispatch: decode, run, encode, answer.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>

#include "../tests/support/shell_double.h"
#include "app/commands.h"
#include "core/dispatch.h"
#include "core/settings.h"

using namespace lumarth;

namespace {

struct Fixture {
    Fixture()
        : managed(std::make_shared<core::ManagedStates>()),
          dispatcher(app::command_table(), managed, rt) {
        auto state = std::make_shared<core::AppState>();
        auto dir = std::filesystem::temp_directory_path() / "lumarth-dispatch-bench";
        state->settings = core::settings_load(dir / "settings.json");
        managed->manage(state);
    }
    runtime::Runtime rt{{.worker_threads = 2}};
    std::shared_ptr<core::ManagedStates> managed;
    core::Dispatcher dispatcher;
    std::shared_ptr<test_support::AppDouble> app = std::make_shared<test_support::AppDouble>();
    std::shared_ptr<test_support::WindowDouble> window =
        std::make_shared<test_support::WindowDouble>();
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// settings_get answers on the calling thread.
void BM_InPlaceRoundTrip(benchmark::State& state) {
    Fixture& f = fixture();
    std::string answer;
    for (auto _ : state) {
        core::Call call{"settings_get", core::Json::object(), f.app, f.window,
                        [&answer](core::Answer a) { answer = std::move(a.json); }};
        f.dispatcher.invoke_handler(std::move(call));
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_InPlaceRoundTrip);

// store_startup_set decodes a boolean, runs as a task on the runtime and answers from a worker.
void BM_TaskRoundTrip(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        std::promise<core::Answer> done;
        auto answered = done.get_future();
        core::Call call{"store_startup_set", core::Json{{"on", true}}, f.app, f.window,
                        [&done](core::Answer a) { done.set_value(std::move(a)); }};
        f.dispatcher.invoke_handler(std::move(call));
        benchmark::DoNotOptimize(answered.get());
    }
}
BENCHMARK(BM_TaskRoundTrip)->UseRealTime();

}  // namespace
