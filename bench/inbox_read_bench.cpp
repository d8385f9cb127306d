// Reading one 2 MiB HTML message in the inbox against a real dovecot: cold (fetch over a kept
// session, render, cache) and warm (from the message cache), against the floor, the raw
// "UID FETCH BODY.PEEK[]" transfer of the same message over a signed-in session.
// bench/inbox_read.sh starts the dovecot and seeds it with copies of the message; it passes the
// server through LUMARTH_BENCH_IMAP_PORT, LUMARTH_BENCH_IMAP_CA, LUMARTH_BENCH_IMAP_USER and the
// number of copies through LUMARTH_BENCH_IMAP_COPIES (each cold read takes a copy not read before).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <type_traits>

#include "api/client.h"
#include "core/settings.h"
#include "mail/inbox/inbox.h"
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

}  // namespace
