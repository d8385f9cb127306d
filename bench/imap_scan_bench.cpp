// The header scan of the background check against a real dovecot holding 12 345 messages: sign
// in, SELECT, the 24-month UID SEARCH, the 5000 newest headers in 25 FETCHes, parsed into
// summaries. bench/imap_scan.sh starts the dovecot, seeds it and compares the figures with the
// raw transfer of the same commands (bench/imap_raw_fetch.py); it passes the server here through
// LUMARTH_BENCH_IMAP_PORT, LUMARTH_BENCH_IMAP_CA and LUMARTH_BENCH_IMAP_USER.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "mail/imap/session.h"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_HeaderScan(benchmark::State& state) {
    const char* port = std::getenv("LUMARTH_BENCH_IMAP_PORT");
    const char* ca = std::getenv("LUMARTH_BENCH_IMAP_CA");
    const char* user = std::getenv("LUMARTH_BENCH_IMAP_USER");
    if (!port || !ca || !user) {
        state.SkipWithError("needs a seeded dovecot: run bench/imap_scan.sh");
        return;
    }
    lumarth::mail::ImapOptions options;
    options.stream.tls.ca_file = ca;
    const auto credential = lumarth::mail::ImapCredential::password("bench-pass");
    const long before = peak_rss_kib();
    std::size_t headers = 0;
    for (auto _ : state) {
        auto scan = lumarth::mail::imap_fetch_headers(
            "127.0.0.1", static_cast<std::uint16_t>(std::atoi(port)), user, credential,
            std::nullopt, std::nullopt, options, lumarth::mail::Cancel{});
        if (!scan) {
            state.SkipWithError(("scan failed: " + scan.error().code).c_str());
            return;
        }
        headers = scan->headers.size();
        benchmark::DoNotOptimize(scan->headers.data());
    }
    state.counters["headers"] = static_cast<double>(headers);
    state.counters["rss_before_kib"] = static_cast<double>(before);
    state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}
BENCHMARK(BM_HeaderScan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
