// api_request end to end: the dispatch decodes the call, the service client sends it over real
// HTTP on loopback, checks the reply as JSON while reading it, and hands its bytes on as the
// answer for the interface.
//
// The peer is a small HTTP/1.1 server in this program (keep-alive, fixed reply, optional delay),
// so the figures measure the client and not a peer in another language.
//
//   BM_ApiRequest5MB     latency p50/p95 of one api_request answered with a 5 MB JSON body, and
//                        the peak resident memory it adds (RSS high-water mark over the start);
//                        against its floor in the same run: curl fetching the same URL (its own
//                        time_total, connection to last byte), one curl then one api_request per
//                        pair, and the ratio of the medians (`ratio_to_curl`).
//   BM_Concurrent50      wall time of 50 concurrent api_request calls that the peer answers
//                        after 200 ms each, with requests per newly opened connection.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "app/commands.h"
#include "core/dispatch.h"
#include "core/settings.h"
#include "no_secrets.h"

using namespace lumarth;
using namespace std::chrono_literals;

namespace {

// Answers every request with `body` after `delay`, keeping connections open.
class LoopbackPeer {
public:
    LoopbackPeer(std::string body, std::chrono::milliseconds delay)
        : body_(std::move(body)), delay_(delay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 256);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackPeer() {
        stopping_ = true;
        acceptor_.join();
        ::close(listener_);
        std::lock_guard guard(mutex_);
        for (auto& t : connections_) t.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint64_t accepted() const { return accepted_.load(); }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd pfd{listener_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            accepted_.fetch_add(1);
            std::lock_guard guard(mutex_);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string pending;
        char buffer[8192];
        while (!stopping_) {
            const auto end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                pollfd pfd{fd, POLLIN, 0};
                if (::poll(&pfd, 1, 50) <= 0) continue;
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            pending.erase(0, end + 4);  // requests of this benchmark carry no body
            if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body_.size()) + "\r\n\r\n";
            if (!write_all(fd, head) || !write_all(fd, body_)) break;
        }
        ::close(fd);
    }

    static bool write_all(int fd, std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    const std::string body_;
    const std::chrono::milliseconds delay_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;  // guards connections_
    std::vector<std::thread> connections_;
};

std::string five_megabytes_of_json() {
    std::string out = "{\"items\":[";
    for (int i = 0; out.size() < 5'000'000; ++i) {
        if (i) out += ',';
        out += "{\"id\":\"item-" + std::to_string(i) +
               "\",\"label\":\"a label of some length for item\",\"score\":" +
               std::to_string(i % 100) + ",\"tags\":[\"alpha\",\"beta\"],\"seen\":true}";
    }
    out += "]}";
    return out;
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

struct Program {
    explicit Program(const std::string& url)
        : managed(std::make_shared<core::ManagedStates>()),
          dispatcher(app::command_table(), managed, rt) {
        auto state = std::make_shared<core::AppState>();
        state->settings = std::make_shared<core::SettingsStore>(
            std::filesystem::temp_directory_path() / "lumarth-api-bench.json",
            core::Settings{.api_base_url = url});
        state->api = api::api_client_new(state->settings, std::make_shared<bench::NoSecrets>(),
                                         {.runtime = &rt});
        api = state->api;
        managed->manage(state);
    }

    core::Answer api_request(const char* route) {
        std::promise<core::Answer> done;
        auto answered = done.get_future();
        core::Call call;
        call.name = "api_request";
        call.args = core::Json{{"route", route}};
        call.resolve = [&done](core::Answer a) { done.set_value(std::move(a)); };
        dispatcher.invoke_handler(std::move(call));
        return answered.get();
    }

    runtime::Runtime rt{{.worker_threads = 4}};
    std::shared_ptr<core::ManagedStates> managed;
    core::Dispatcher dispatcher;
    std::shared_ptr<api::ApiClient> api;
};

// One run of the curl tool on `url`: its time_total in milliseconds (negative when it failed).
double curl_ms(const std::string& url) {
    const std::string command = "curl -s -o /dev/null -w '%{time_total}' '" + url + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char out[64] = {};
    const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    if (::pclose(pipe) != 0 || n == 0) return -1;
    return std::strtod(out, nullptr) * 1000.0;
}

double percentile(std::vector<double> values, double p) {
    std::ranges::sort(values);
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void BM_ApiRequest5MB(benchmark::State& state) {
    LoopbackPeer peer(five_megabytes_of_json(), 0ms);
    Program program(peer.url());
    program.api_request("health.live");  // connection and TLS-free warm-up

    std::ofstream("/proc/self/clear_refs") << "5";  // resets the RSS high-water mark
    const long rss_before = status_kib("VmRSS:");
    std::vector<double> ms;
    std::vector<double> floor_ms;
    for (auto _ : state) {
        state.PauseTiming();
        const double floor = curl_ms(peer.url() + "/health");
        if (floor < 0) state.SkipWithError("curl failed");
        floor_ms.push_back(floor);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        core::Answer answer = program.api_request("health.live");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (!answer.ok || answer.json.size() < 4'000'000) state.SkipWithError("bad answer");
        benchmark::DoNotOptimize(answer);
    }
    const long peak = status_kib("VmHWM:");
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["curl_p50_ms"] = percentile(floor_ms, 0.50);
    state.counters["ratio_to_curl"] = percentile(ms, 0.50) / percentile(floor_ms, 0.50);
    state.counters["peak_rss_delta_MiB"] = static_cast<double>(peak - rss_before) / 1024.0;
    state.counters["connections"] = static_cast<double>(program.api->http_stats().connections);
}
BENCHMARK(BM_ApiRequest5MB)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_Concurrent50(benchmark::State& state) {
    LoopbackPeer peer(R"({"status":"ok"})", 200ms);
    Program program(peer.url());
    std::vector<double> wall_ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::future<core::Answer>> calls;
        for (int i = 0; i < 50; ++i) {
            calls.push_back(std::async(std::launch::async,
                                       [&program] { return program.api_request("health.live"); }));
        }
        for (auto& c : calls) {
            if (!c.get().ok) state.SkipWithError("bad answer");
        }
        wall_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    const auto stats = program.api->http_stats();
    state.counters["wall_p50_ms"] = percentile(wall_ms, 0.50);
    state.counters["wall_max_ms"] = *std::ranges::max_element(wall_ms);
    state.counters["requests"] = static_cast<double>(stats.requests);
    state.counters["connections"] = static_cast<double>(stats.connections);
    state.counters["requests_per_connection"] =
        static_cast<double>(stats.requests) /
        static_cast<double>(std::max<std::uint64_t>(1, stats.connections));
    state.counters["peer_accepted"] = static_cast<double>(peer.accepted());
}
BENCHMARK(BM_Concurrent50)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
