// Reading one 2 MiB HTML message in the inbox against a real dovecot: cold (fetch over a kept
// session, render, cache) and warm (from the message cache), against the floor, the raw
// "UID FETCH BODY.PEEK[]" transfer of the same message over a signed-in session.
// bench/inbox_read.sh starts the dovecot and seeds it with copies of the message; it passes the
// server through LUMARTH_BENCH_IMAP_PORT, LUMARTH_BENCH_IMAP_CA, LUMARTH_BENCH_IMAP_USER and the
// number of copies through LUMARTH_BENCH_IMAP_COPIES (each cold read takes a copy not read before).
//   inbox_read_bench --pairs N   the cold read against its floor in alternated pairs (floor, then
//                                cold read), the median of each, their ratio, and the peak memory
//                                of a cold read above what the process held before it, and the
//                                pages each of the two faults in and the processor time each takes
//                                (all threads; medians)
//   inbox_read_bench --pairs N --render-alone   the same, and after each pair render_message of
//                                the same bytes alone (more work between the pairs: leave it out
//                                of the figures compared with another build)
//   inbox_read_bench             Google Benchmark: cold, warm and the floor one after another
//   inbox_read_bench --floor-server   the floor of the page's read (bench/shell/mail.mjs): one
//                                signed-in session kept open, driven by lines on standard input:
//                                "fetch UID" answers "fetched <ms> <bytes>" (EXAMINE and the raw
//                                UID FETCH BODY.PEEK[] of it, timed as in the pairs); "view UID
//                                PATH" renders that message as the inbox does, writes its view
//                                document to PATH and answers "view <SHA-256 of it, hex>";
//                                "record UID PATH" the same with the message's record as the
//                                interface receives it (JSON, without the frame URL that each
//                                read makes anew), answering "record <SHA-256 of it, hex>"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "api/client.h"
#include "core/settings.h"
#include "mail/inbox/classification.h"
#include "mail/inbox/inbox.h"
#include "mail/render/message.h"
#include "mail/store.h"
#include "no_secrets.h"
#include "runtime/runtime.h"

namespace {

using namespace lumarth;

struct Server {
    std::uint16_t port = 0;
    std::string ca;
    std::string user;
    std::uint32_t copies = 0;
};

std::optional<Server> server() {
    const char* port = std::getenv("LUMARTH_BENCH_IMAP_PORT");
    const char* ca = std::getenv("LUMARTH_BENCH_IMAP_CA");
    const char* user = std::getenv("LUMARTH_BENCH_IMAP_USER");
    const char* copies = std::getenv("LUMARTH_BENCH_IMAP_COPIES");
    if (!port || !ca || !user || !copies) return std::nullopt;
    return Server{static_cast<std::uint16_t>(std::atoi(port)), ca, user,
                  static_cast<std::uint32_t>(std::atoi(copies))};
}

template <typename T>
T run(runtime::Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    runtime::shared_runtime().spawn(
        [](runtime::Task<T> t, std::promise<T>* p) -> runtime::Task<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                p->set_value();
            } else {
                p->set_value(co_await std::move(t));
            }
        }(std::move(task), &promise));
    return future.get();
}

// An inbox over one mailbox of the current account; the credential comes from here.
std::shared_ptr<mail::InboxState> bench_inbox(const Server& s) {
    const auto dir = std::filesystem::temp_directory_path() / "lumarth-inbox-bench";
    std::filesystem::create_directories(dir);
    auto settings = std::make_shared<core::SettingsStore>(
        dir / "settings.json", core::Settings{.api_base_url = "http://127.0.0.1:9"});
    auto api = api::api_client_new(settings, std::make_shared<bench::NoSecrets>());
    auto store = std::make_shared<mail::MailStore>(dir / "mail.json",
                                                   std::vector<mail::LocalMailbox>{}, api);
    mail::LocalMailbox box;
    box.id = "bench";
    box.owner = "bench-account";
    box.address = s.user;
    box.provider = "imap";
    box.host = "127.0.0.1";
    box.port = s.port;
    (void)store->mail_store_upsert(box);
    run(store->set_account(std::string("bench-account")));
    mail::InboxOptions options;
    options.imap.stream.tls.ca_file = s.ca;
    options.credential = [](const mail::LocalMailbox&) {
        return core::Result<mail::ImapCredential>(mail::ImapCredential::password("bench-pass"));
    };
    return mail::inbox_state_new(store, api, {}, std::move(options));
}

void BM_InboxReadCold(benchmark::State& state) {
    auto s = server();
    if (!s) return state.SkipWithError("needs a seeded dovecot: run bench/inbox_read.sh");
    auto inbox = bench_inbox(*s);
    (void)run(mail::mail_inbox_list(inbox, "bench", std::nullopt, 1));  // signs in once
    std::uint32_t uid = 0;
    for (auto _ : state) {
        if (++uid > s->copies) return state.SkipWithError("out of unread copies");
        auto read = run(mail::mail_inbox_read(inbox, "bench", uid));
        if (!read) return state.SkipWithError(("read failed: " + read.error().code).c_str());
        benchmark::DoNotOptimize(read->size());
    }
}
BENCHMARK(BM_InboxReadCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_InboxReadWarm(benchmark::State& state) {
    auto s = server();
    if (!s) return state.SkipWithError("needs a seeded dovecot: run bench/inbox_read.sh");
    auto inbox = bench_inbox(*s);
    if (!run(mail::mail_inbox_read(inbox, "bench", 1))) return state.SkipWithError("read failed");
    for (auto _ : state) {
        auto read = run(mail::mail_inbox_read(inbox, "bench", 1));
        benchmark::DoNotOptimize(read->size());
    }
}
BENCHMARK(BM_InboxReadWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawBodyFetch(benchmark::State& state) {
    auto s = server();
    if (!s) return state.SkipWithError("needs a seeded dovecot: run bench/inbox_read.sh");
    mail::ImapOptions options;
    options.stream.tls.ca_file = s->ca;
    auto session = mail::imap_connect_and_login("127.0.0.1", s->port, s->user,
                                                mail::ImapCredential::password("bench-pass"),
                                                options, mail::Cancel{});
    if (!session) return state.SkipWithError("sign-in failed");
    std::uint32_t uid = 0;
    std::size_t bytes = 0;
    mail::imap::ReaderLimits limits = session->limits();
    limits.max_literal = limits.max_literals = mail::kMaxMessageBytes;
    limits.max_command = mail::kMaxBodyLiteral + 4 * mail::imap::kMiB;
    for (auto _ : state) {
        uid = uid % s->copies + 1;
        (void)session->examine("INBOX");
        auto fetched = session->uid_fetch(
            std::to_string(uid), "(UID BODY.PEEK[])", limits, [&](const mail::imap::Response& r) {
                if (const auto* body = mail::imap::fetch_item(r, "BODY[]"))
                    bytes = body->text.size();
            });
        if (!fetched) return state.SkipWithError("fetch failed");
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    session->logout();
}
BENCHMARK(BM_RawBodyFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The resident set of this process and its peak, in kB (/proc/self/status).
std::pair<long, long> resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) rss = std::atol(line.c_str() + 6);
        if (line.starts_with("VmHWM:")) peak = std::atol(line.c_str() + 6);
    }
    return {rss, peak};
}

// Pages the process has faulted in so far. Fresh memory costs a fault per 4 KiB page when first
// written, which on virtual machines can cost more than the writing: the floor's literal reuses
// the memory its last one freed, while a read's view document stays in the message cache and
// must take new pages.
long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The processor time of all the process's threads so far, user and system, in seconds: the work
// done, which a loaded machine stretches less than the time that passes.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Alternated pairs: the raw fetch of a copy on its own signed-in session, then the cold read of
// another copy through the inbox (fetch, render, cache, the record for the interface).
int compare_in_pairs(int pairs, bool render_alone) {
    auto s = server();
    if (!s) {
        std::fprintf(stderr, "needs a seeded dovecot: run bench/inbox_read.sh\n");
        return 2;
    }
    if (static_cast<std::uint32_t>(pairs) > s->copies) {
        std::fprintf(stderr, "only %u unread copies\n", s->copies);
        return 2;
    }
    auto inbox = bench_inbox(*s);
    (void)run(mail::mail_inbox_list(inbox, "bench", std::nullopt, 1));  // signs in once
    mail::ImapOptions options;
    options.stream.tls.ca_file = s->ca;
    auto session = mail::imap_connect_and_login("127.0.0.1", s->port, s->user,
                                                mail::ImapCredential::password("bench-pass"),
                                                options, mail::Cancel{});
    if (!session) {
        std::fprintf(stderr, "sign-in failed\n");
        return 2;
    }
    auto seconds_of = [](auto&& work) {
        auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> floor_times, cold_times, render_times, peaks, floor_faults, cold_faults;
    std::vector<double> floor_cpu, cold_cpu;
    std::string message;  // the floor's bytes, for rendering alone
    const mail::InboxLookups lookups;
    const mail::SenderClassifier classify = mail::inbox_sender_classifier();
    double floor_first_peak = 0;
    std::size_t bytes = 0;
    mail::imap::ReaderLimits limits = session->limits();
    limits.max_literal = limits.max_literals = mail::kMaxMessageBytes;
    limits.max_command = mail::kMaxBodyLiteral + 4 * mail::imap::kMiB;
    for (int i = 1; i <= pairs; ++i) {
        const std::uint32_t uid = static_cast<std::uint32_t>(i);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long floor_before = resident_kb().first;
        long faults = minor_faults();
        double cpu = cpu_seconds();
        floor_times.push_back(seconds_of([&] {
            (void)session->examine("INBOX");
            (void)session->uid_fetch(std::to_string(uid), "(UID BODY.PEEK[])", limits,
                                     [&](const mail::imap::Response& r) {
                                         if (const auto* body = mail::imap::fetch_item(r, "BODY[]"))
                                             bytes = body->text.size();
                                     });
        }));
        floor_cpu.push_back(cpu_seconds() - cpu);
        if (i == 1) floor_first_peak = static_cast<double>(resident_kb().second - floor_before);
        if (i == 1 && render_alone) {
            (void)session->uid_fetch(std::to_string(uid), "(UID BODY.PEEK[])", limits,
                                     [&](const mail::imap::Response& r) {
                                         if (const auto* body = mail::imap::fetch_item(r, "BODY[]"))
                                             message.assign(body->text);
                                     });
        }
        floor_faults.push_back(static_cast<double>(minor_faults() - faults));
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
        const long before = resident_kb().first;
        bool ok = false;
        faults = minor_faults();
        cpu = cpu_seconds();
        cold_times.push_back(seconds_of([&] {
            auto read = run(mail::mail_inbox_read(inbox, "bench", uid));
            ok = read.has_value();
            if (ok) benchmark::DoNotOptimize(read->dump().size());
        }));
        cold_cpu.push_back(cpu_seconds() - cpu);
        cold_faults.push_back(static_cast<double>(minor_faults() - faults));
        peaks.push_back(static_cast<double>(resident_kb().second - before));
        if (!ok) {
            std::fprintf(stderr, "read %u failed\n", uid);
            return 1;
        }
        // Rendering alone of the same bytes, after the peak is taken.
        if (!render_alone) continue;
        render_times.push_back(seconds_of([&] {
            auto rendered = mail::render_message("bench", uid, message, lookups, classify, {});
            benchmark::DoNotOptimize(rendered);
        }));
    }
    session->logout();
    const double floor_median = median(floor_times), cold = median(cold_times);
    std::printf("cold read of a %.2f MiB message, %d alternated pairs\n", bytes / 1048576.0, pairs);
    std::printf("  floor (raw UID FETCH BODY.PEEK[])  median %7.2f ms\n", floor_median * 1e3);
    std::printf("  cold read (fetch, render, cache)   median %7.2f ms\n", cold * 1e3);
    // The first read of a process also grows the pools that rendering keeps for the next ones.
    const double first = peaks.front();
    const double later =
        peaks.size() > 1 ? median(std::vector<double>(peaks.begin() + 1, peaks.end())) : first;
    auto times_message = [&](double kb) {
        return bytes ? kb * 1024.0 / static_cast<double>(bytes) : 0.0;
    };
    if (render_alone) {
        std::printf("  of which rendering alone (render_message) median %7.2f ms\n",
                    median(render_times) * 1e3);
    }
    std::printf("  ratio %.2f\n", cold / floor_median);
    std::printf(
        "  peak memory above the process before the read: first read +%.1f MiB (%.1f x the "
        "message), later reads median +%.1f MiB (%.1f x)\n",
        first / 1024.0, times_message(first), later / 1024.0, times_message(later));
    std::printf("  pages faulted in per read, median: floor %.0f, cold read %.0f\n",
                median(floor_faults), median(cold_faults));
    std::printf(
        "  processor time per read (all threads), median: floor %.2f ms, cold read %.2f ms\n",
        median(floor_cpu) * 1e3, median(cold_cpu) * 1e3);
    // What fetching alone takes the first time (a session's buffers grow to the message).
    std::printf("  peak memory of the floor's first fetch: +%.1f MiB (%.1f x)\n",
                floor_first_peak / 1024.0, times_message(floor_first_peak));
    return 0;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

int floor_server() {
    const char* port = std::getenv("LUMARTH_BENCH_IMAP_PORT");
    const char* ca = std::getenv("LUMARTH_BENCH_IMAP_CA");
    const char* user = std::getenv("LUMARTH_BENCH_IMAP_USER");
    const char* password = std::getenv("LUMARTH_BENCH_IMAP_PASSWORD");
    if (!port || !ca || !user) {
        std::fprintf(stderr, "needs LUMARTH_BENCH_IMAP_PORT, _CA and _USER\n");
        return 2;
    }
    mail::ImapOptions options;
    options.stream.tls.ca_file = ca;
    auto session = mail::imap_connect_and_login(
        "127.0.0.1", static_cast<std::uint16_t>(std::atoi(port)), user,
        mail::ImapCredential::password(password ? password : "bench-pass"), options,
        mail::Cancel{});
    if (!session) {
        std::fprintf(stderr, "sign-in failed\n");
        return 2;
    }
    mail::imap::ReaderLimits limits = session->limits();
    limits.max_literal = limits.max_literals = mail::kMaxMessageBytes;
    limits.max_command = mail::kMaxBodyLiteral + 4 * mail::imap::kMiB;
    const mail::InboxLookups lookups;
    const mail::SenderClassifier classify = mail::inbox_sender_classifier();
    std::string line;
    while (std::getline(std::cin, line)) {
        char what[8] = {};
        unsigned uid = 0;
        char path[4096] = {};
        const int fields = std::sscanf(line.c_str(), "%7s %u %4095s", what, &uid, path);
        std::string body;
        std::size_t bytes = 0;
        auto start = std::chrono::steady_clock::now();
        (void)session->examine("INBOX");
        auto fetched = session->uid_fetch(
            std::to_string(uid), "(UID BODY.PEEK[])", limits, [&](const mail::imap::Response& r) {
                if (const auto* b = mail::imap::fetch_item(r, "BODY[]")) {
                    bytes = b->text.size();
                    if (what[0] == 'v' || what[0] == 'r') body.assign(b->text);
                }
            });
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!fetched || bytes == 0) {
            std::printf("failed\n");
        } else if (fields == 2 && std::strcmp(what, "fetch") == 0) {
            std::printf("fetched %.3f %zu\n", ms, bytes);
        } else if (fields == 3 && std::strcmp(what, "view") == 0) {
            auto rendered = mail::render_message("bench", uid, body, lookups, classify, {});
            if (!rendered || !rendered->view_document) {
                std::printf("failed\n");
            } else {
                std::ofstream(path, std::ios::binary) << *rendered->view_document;
                std::printf("view %s\n", sha256_hex(*rendered->view_document).c_str());
            }
        } else if (fields == 3 && std::strcmp(what, "record") == 0) {
            auto rendered = mail::render_message("bench", uid, body, lookups, classify, {});
            if (!rendered) {
                std::printf("failed\n");
            } else {
                const std::string record = mail::to_json(rendered->message).dump();
                std::ofstream(path, std::ios::binary) << record;
                std::printf("record %s\n", sha256_hex(record).c_str());
            }
        } else {
            std::printf("failed\n");
        }
        std::fflush(stdout);
    }
    session->logout();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--floor-server") == 0) return floor_server();
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--pairs") == 0) {
        return compare_in_pairs(std::atoi(argv[2]),
                                argc == 4 && std::strcmp(argv[3], "--render-alone") == 0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
