// Classification and aggregation of the mail check over 100 000 synthetic headers (goal: under
// 1 µs per header), against classification alone:
//   build/bench/mail_classify_bench
// The time per header is 1e9 / items_per_second ns.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mail/check.h"
#include "mail/classify/classify.h"

using namespace lumarth;

namespace {

// A mix as a real inbox has it: mostly newsletters and plain mail from a few hundred senders,
// some consumer mail, some security messages and welcomes, a few German and non-ASCII subjects.
std::vector<mail::HeaderSummary> headers(std::size_t count) {
    const char* subjects[] = {
        "Your weekly digest: 12 new stories",
        "Reset your password",
        "Welcome to Example Shop",
        "New sign-in from Chrome on Linux",
        "Order #12345 has shipped",
        "Neue Anmeldung bei Ihrem Konto",
        "Sicherheitshinweis: Ihr Passwort wurde geändert",
        "Invitation: team meeting on Thursday",
        "Notice of Data Breach",
        "Last chance: 30% off everything this weekend only",
    };
    std::vector<mail::HeaderSummary> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string from = (i % 7 == 0)
                               ? "friend" + std::to_string(i % 50) + "@gmail.com"
                               : "news@mail.shop" + std::to_string(i % 400) + "-example.com";
        out.push_back(mail::HeaderSummary{std::move(from), subjects[i % std::size(subjects)],
                                          1'700'000'000 + static_cast<std::int64_t>(i),
                                          i % 3 == 0});
    }
    return out;
}

const std::vector<mail::HeaderSummary>& corpus() {
    static const auto all = headers(100'000);
    return all;
}

const mail::DomainSet& brokers() {
    static const mail::DomainSet set = {"shop7-example.com", "peoplefinder-example.com"};
    return set;
}

void BM_ClassifyAndAggregate(benchmark::State& state) {
    const auto& all = corpus();
    for (auto _ : state) {
        auto findings = mail::aggregate_findings(all, brokers());
        benchmark::DoNotOptimize(findings);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_ClassifyAndAggregate)->Unit(benchmark::kMillisecond);

void BM_ClassifyOnly(benchmark::State& state) {
    const auto& all = corpus();
    for (auto _ : state) {
        std::size_t kept = 0;
        for (const auto& h : all) kept += mail::classify_mail(h, brokers()).has_value();
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_ClassifyOnly)->Unit(benchmark::kMillisecond);

}  // namespace
