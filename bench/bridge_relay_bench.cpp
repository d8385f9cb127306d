// The browser bridge's round trip: one hello from the browser's pipes through the native-messaging
// host (the real program in host mode, a separate process), over a fresh connection to the bridge
// socket, answered by the server, and back through the host to the pipes.
//
//   BM_HostRoundTrip     browser pipes -> host process -> socket -> server -> back; p50/p95 of
//                        1000 hellos to one running host
//   BM_DirectSocket      the server's own part: a fresh connection per hello, as the host opens
//   BM_UnixEchoFloor     the floor: one frame echoed over a connected Unix socket by a thread
//
// The server reads the sign-in state from a secret store in memory, so the keyring (a D-Bus
// round trip) is not what is measured.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "bridge/framing.h"
#include "bridge/server.h"
#include "bridge/state.h"
#include "core/settings.h"
#include "core/unique_fd.h"
#include "no_secrets.h"
#include "runtime/runtime.h"

extern char** environ;

using namespace lumarth;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kRoundTrips = 1000;
const std::string kHello = R"({"type":"hello","browser":"chrome","extensionVersion":"1.0"})";

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void report(benchmark::State& state, const std::vector<double>& us) {
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p95_us"] = percentile(us, 0.95);
}

std::string frame(std::string_view payload) {
    return bridge::frame_header(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool read_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One frame out, one frame back, on descriptors (pipes or a socket).
bool round_trip(int out, int in, const std::string& framed, std::string& reply) {
    if (!write_all(out, framed)) return false;
    unsigned char header[4];
    if (!read_all(in, reinterpret_cast<char*>(header), 4)) return false;
    reply.resize(bridge::frame_length(header));
    return read_all(in, reply.data(), reply.size());
}

int connect_to(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The bridge server of a desktop program, on a socket in a private runtime folder.
struct Program {
    fs::path runtime_dir;
    fs::path socket;
    runtime::Runtime runtime{runtime::RuntimeOptions{.worker_threads = 2}};
    std::shared_ptr<bridge::BridgeState> state;

    Program() {
        std::string pattern = (fs::temp_directory_path() / "lumarth-bridge-bench-XXXXXX").string();
        runtime_dir = ::mkdtemp(pattern.data());
        socket = runtime_dir / "lumarth-bridge.sock";
        auto settings = std::make_shared<core::SettingsStore>(runtime_dir / "settings.json",
                                                              core::settings_default());
        auto api = api::api_client_new(settings, std::make_shared<bench::NoSecrets>(),
                                       api::ApiClientOptions{.runtime = &runtime});
        state = std::make_shared<bridge::BridgeState>(api, bridge::InterfaceLink{});
        runtime.spawn(bridge::bridge_accept_loop(state, socket));
        for (int i = 0; i < 500; ++i) {
            const int fd = connect_to(socket);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~Program() {
        std::error_code ignored;
        fs::remove_all(runtime_dir, ignored);
    }
};

// The built program beside the benchmarks' folder, started as a browser starts its host.
struct Host {
    pid_t pid = -1;
    core::UniqueFd to_host;
    core::UniqueFd from_host;

    explicit Host(const fs::path& runtime_dir) {
        const fs::path program =
            fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lumarth";
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string path = program.string();
        std::string origin = "chrome-extension://hlmkeoabfgjcnpdaiokbmhefgclanpjd/";
        char* argv[] = {path.data(), origin.data(), nullptr};
        std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "XDG_RUNTIME_DIR=" + runtime_dir.string(),
                                        "HOME=" + runtime_dir.string()};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_host = core::UniqueFd(in[1]);
        from_host = core::UniqueFd(out[0]);
    }
    ~Host() {
        to_host.reset();  // the browser is done: the host ends
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

void BM_HostRoundTrip(benchmark::State& state) {
    Program program;
    Host host(program.runtime_dir);
    const std::string framed = frame(kHello);
    std::string reply;
    // The first message also pays for the host's start.
    if (host.pid <= 0 || !round_trip(host.to_host.get(), host.from_host.get(), framed, reply)) {
        state.SkipWithError("the host did not answer");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!round_trip(host.to_host.get(), host.from_host.get(), framed, reply)) {
            state.SkipWithError("the host stopped answering");
            break;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        us.push_back(took.count() * 1e6);
    }
    if (reply.find("\"app\":\"lumarth\"") == std::string::npos) state.SkipWithError(reply.c_str());
    if (!us.empty()) report(state, us);
}

void BM_DirectSocket(benchmark::State& state) {
    Program program;
    const std::string framed = frame(kHello);
    std::string reply;
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = connect_to(program.socket);
        const bool ok = fd >= 0 && round_trip(fd, fd, framed, reply);
        if (fd >= 0) ::close(fd);
        if (!ok) {
            state.SkipWithError("the server did not answer");
            break;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        us.push_back(took.count() * 1e6);
    }
    if (!us.empty()) report(state, us);
}

void BM_UnixEchoFloor(benchmark::State& state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    core::UniqueFd ours(fds[0]), theirs(fds[1]);
    std::thread echo([fd = theirs.get()] {
        std::string payload;
        while (true) {
            unsigned char header[4];
            if (!read_all(fd, reinterpret_cast<char*>(header), 4)) return;
            payload.resize(bridge::frame_length(header));
            if (!read_all(fd, payload.data(), payload.size())) return;
            if (!write_all(fd, std::string(reinterpret_cast<char*>(header), 4) + payload)) return;
        }
    });
    const std::string framed = frame(kHello);
    std::string reply;
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        round_trip(ours.get(), ours.get(), framed, reply);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        us.push_back(took.count() * 1e6);
    }
    ::shutdown(ours.get(), SHUT_RDWR);
    echo.join();
    report(state, us);
}

}  // namespace

BENCHMARK(BM_HostRoundTrip)
    ->Iterations(kRoundTrips)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectSocket)->Iterations(kRoundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnixEchoFloor)
    ->Iterations(kRoundTrips)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
