// password_check end to end against the range API double (tests/support/range_double.mjs, Node,
// plain HTTP on loopback): the dispatch decodes the call, the task hashes the password on the
// blocking pool, a fresh HTTP client asks the double for the prefix's range, the 1000-line reply
// is scanned, and the count is encoded for the interface.
//
//   BM_PasswordCheckEndToEnd   latency p50/p95 of one password_check call
//   BM_RangeScan1000           p50 of scanning the same 1000-line reply for the suffix (the
//                              match on the last line, so every line is read), and its share of
//                              the end-to-end p50
//
// Plain HTTP is the conservative case for the share: TLS only lengthens the round trip.

#include <benchmark/benchmark.h>
#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/range_double.h"
#include "app/commands.h"
#include "core/dispatch.h"
#include "tools/password/check.h"
#include "tools/password/range.h"

using namespace lumarth;

namespace {

constexpr const char* kPassword = "correct horse battery staple";

double percentile(std::vector<double> values, double p) {
    std::ranges::sort(values);
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// The double, its folder and the reply, made once for both benchmarks.
struct World {
    std::filesystem::path folder;
    std::unique_ptr<test_support::RangeDouble> range;
    std::string reply;
    std::string suffix;
    double end_to_end_p50_us = 0;

    World() {
        std::string pattern = (std::filesystem::temp_directory_path() / "range-bench-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        auto started = test_support::RangeDouble::start(folder / "double");
        if (!started) {
            std::fprintf(stderr, "range double: %s\n", started.error().c_str());
            std::abort();
        }
        range = std::move(*started);

        const tools::RangeParts parts = tools::password_range_parts(kPassword);
        suffix = std::string(parts.suffix.view());
        // 999 padding lines of other suffixes (a third with count 0, as padding sends), then ours.
        for (int i = 0; i < 999; ++i) {
            std::string other = std::to_string(i * 7919 + 1);
            other.insert(0, 35 - other.size(), 'F');
            reply += other + ":" + std::to_string(i % 3 == 0 ? 0 : i * 13) + "\r\n";
        }
        reply += suffix + ":3861493\r\n";
        range->set("/range/" + parts.prefix, {.body = reply});
        tools::set_range_api_options({.base_url = range->base_url()});
    }
    ~World() {
        range.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

World& world() {
    static World instance;
    return instance;
}

void BM_PasswordCheckEndToEnd(benchmark::State& state) {
    World& w = world();
    auto managed = std::make_shared<core::ManagedStates>();
    managed->manage(std::make_shared<core::AppState>());
    core::Dispatcher dispatcher(app::command_table(), managed, runtime::shared_runtime());
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::promise<core::Answer> promise;
        auto answer = promise.get_future();
        core::Call call;
        call.name = "password_check";
        call.args = core::Json{{"password", kPassword}};
        call.resolve = [&promise](core::Answer a) { promise.set_value(std::move(a)); };
        dispatcher.invoke_handler(std::move(call));
        const core::Answer got = answer.get();
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (!got.ok || got.json != "3861493") {
            state.SkipWithError(("unexpected answer " + got.json).c_str());
            return;
        }
    }
    w.end_to_end_p50_us = percentile(us, 0.50);
    state.counters["p50_us"] = w.end_to_end_p50_us;
    state.counters["p95_us"] = percentile(us, 0.95);
    state.counters["reply_bytes"] = static_cast<double>(w.reply.size());
}
BENCHMARK(BM_PasswordCheckEndToEnd)->Unit(benchmark::kMicrosecond)->Iterations(300)->UseRealTime();

void BM_RangeScan1000(benchmark::State& state) {
    World& w = world();
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto count = tools::range_count_for_suffix(w.reply, w.suffix);
        benchmark::DoNotOptimize(count);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    const double p50 = percentile(us, 0.50);
    state.counters["p50_us"] = p50;
    if (w.end_to_end_p50_us > 0) {
        state.counters["share_of_end_to_end_pct"] = 100.0 * p50 / w.end_to_end_p50_us;
    }
}
BENCHMARK(BM_RangeScan1000)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
