// How long a burst of events keeps its callers busy, and how long the writer thread then needs
// to get all of it onto the disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.h"

namespace {

namespace fs = std::filesystem;
using lumarth::core::DailyFileWriter;
using lumarth::core::FileLogSink;
using lumarth::core::LogLevel;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kEvents = 100'000;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "lumarth-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Iteration time is the callers' wall time for the whole burst; the flush that follows is
// reported as a counter of its own.
void BM_BurstFromEightThreads(benchmark::State& state) {
    TempDir dir;
    FileLogSink sink(std::make_unique<DailyFileWriter>(dir.path()));
    double flush_seconds = 0;
    double worst_emit_seconds = 0;
    std::uint64_t bursts = 0;

    for (auto _ : state) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<double> worst(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                for (int i = t; i < kEvents; i += kThreads) {
                    const auto before = Clock::now();
                    sink.emit(LogLevel::warn, "lumarth", "http.transport_error",
                              {{"timeout", (i & 1) == 0},
                               {"connect", false},
                               {"seq", i},
                               {"kind", "connect_refused"}});
                    worst[t] = std::max(worst[t], seconds_between(before, Clock::now()));
                }
            });
        }
        while (ready.load() < kThreads) std::this_thread::yield();

        const auto start = Clock::now();
        go.store(true, std::memory_order_release);
        for (auto& thread : threads) thread.join();
        const auto emitted = Clock::now();
        sink.flush();
        const auto flushed = Clock::now();

        state.SetIterationTime(seconds_between(start, emitted));
        flush_seconds += seconds_between(emitted, flushed);
        worst_emit_seconds =
            std::max(worst_emit_seconds, *std::max_element(worst.begin(), worst.end()));
        ++bursts;
    }

    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEvents);
    state.counters["flush_ms"] = benchmark::Counter(flush_seconds * 1e3 / bursts);
    state.counters["worst_emit_us"] = benchmark::Counter(worst_emit_seconds * 1e6);
    state.counters["dropped"] = benchmark::Counter(static_cast<double>(sink.dropped_lines()));
}
BENCHMARK(BM_BurstFromEightThreads)->UseManualTime()->Unit(benchmark::kMillisecond);

// The part of every event that runs on the caller's thread.
void BM_FormatLine(benchmark::State& state) {
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumarth::core::format_log_line(
            now, LogLevel::warn, "lumarth", "http.transport_error",
            {{"timeout", true}, {"connect", false}, {"seq", 12345}, {"kind", "connect_refused"}}));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatLine);

}  // namespace
