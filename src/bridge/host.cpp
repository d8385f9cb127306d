#include "bridge/host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <future>

#include "bridge/protocol.h"
#include "bridge/server.h"
#include "core/env.h"
#include "core/json.h"
#include "core/unique_fd.h"

namespace lumarth::bridge {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string app_unavailable() {
    return error_reply_bytes("app_unavailable");
}

// One connection attempt; the connected descriptor, or the error of connect().
std::expected<core::UniqueFd, int> connect_once(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return std::unexpected(ENAMETOOLONG);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return std::unexpected(errno);
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(errno);
    return fd;
}

// Standard output carries frames and nothing else: the frames go to a private copy, and
// descriptor 1 points at /dev/null, so no library's stray print can corrupt the stream.
int take_standard_output() {
    const int frames = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 1);
        ::close(null);
    }
    return frames;
}

}  // namespace

bool is_native_messaging_launch(std::span<const std::string_view> args) {
    constexpr std::string_view origin_prefix = "chrome-extension://";
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].starts_with(origin_prefix)) return true;
    }
    return false;
}

runtime::Task<std::expected<std::string, FrameError>> exchange_frame(BridgeSocket& socket,
                                                                     std::string_view message) {
    if (auto sent = co_await write_frame(socket, message); !sent) {
        co_return std::unexpected(sent.error());
    }
    auto reply = co_await read_frame(socket);
    if (!reply) co_return std::unexpected(reply.error());
    if (!*reply) co_return std::unexpected(FrameError::truncated());  // closed without a reply
    co_return std::move(**reply);
}

runtime::Task<std::string> relay_to_app(fs::path socket_path, std::string message,
                                        std::function<void()> launcher, RelayTimings timings,
                                        uid_t own_uid) {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto token = asio::experimental::as_tuple(asio::use_awaitable);
    auto executor = co_await asio::this_coro::executor;
    const auto start = Clock::now();
    bool launched = false;
    asio::steady_timer pause(executor);

    core::UniqueFd connected;
    while (true) {
        auto attempt = connect_once(socket_path);
        if (attempt) {
            connected = std::move(*attempt);
            break;
        }
        const auto elapsed = Clock::now() - start;
        const bool nobody_listens = attempt.error() == ENOENT || attempt.error() == ECONNREFUSED;
        if (nobody_listens && !launched && elapsed >= timings.launch_delay) {
            if (launcher) launcher();
            launched = true;
        }
        if (elapsed >= timings.connect_deadline) co_return app_unavailable();
        pause.expires_after(timings.retry_pause);
        co_await pause.async_wait(token);
    }

    // Only a listener of our own user gets the message: another user's process at the path could
    // pose as the program and read what the extension sends, pairing codes included.
    const auto peer = socket_peer_uid(connected.get());
    if (!peer || *peer != own_uid) co_return app_unavailable();

    BridgeSocket socket(executor);
    std::error_code assigned;
    socket.assign(asio::local::stream_protocol(), connected.release(), assigned);
    if (assigned) co_return app_unavailable();

    asio::steady_timer deadline(executor, timings.reply_timeout);
    auto first = co_await (exchange_frame(socket, message) || deadline.async_wait(token));
    if (first.index() != 0) co_return app_unavailable();
    auto& reply = std::get<0>(first);
    if (!reply) co_return app_unavailable();
    co_return std::move(*reply);
}

int run_bridge_host(const HostOptions& options, runtime::Runtime& runtime) {
    while (true) {
        auto frame = read_stdio_frame(options.input_fd);
        if (!frame) {
            if (frame.error().kind == FrameError::Kind::too_large) {
                (void)write_stdio_frame(options.output_fd, error_reply_bytes("too_large"));
            }
            return 1;
        }
        if (!*frame) return 0;

        std::string reply;
        auto parsed = core::json_parse(**frame);
        if (!parsed || !parsed->is_object()) {
            reply = error_reply_bytes(kInvalid);
        } else if (!options.socket_path) {
            reply = app_unavailable();
        } else {
            parsed = core::Json();  // only the bytes travel on
            std::promise<std::string> done;
            auto relayed = done.get_future();
            runtime.spawn([](std::promise<std::string> out, fs::path path, std::string message,
                             std::function<void()> launcher, RelayTimings timings,
                             uid_t uid) -> runtime::Task<void> {
                out.set_value(co_await relay_to_app(std::move(path), std::move(message),
                                                    std::move(launcher), timings, uid));
            }(std::move(done), *options.socket_path, std::move(**frame), options.launcher,
                                        options.timings, options.own_uid));
            reply = relayed.get();
        }
        if (!write_stdio_frame(options.output_fd, reply)) return 1;
    }
}

int run_bridge_host() {
    // Before anything else can write: frames own standard output, a reader that went away is an
    // error to handle rather than a signal, and nothing this process holds leaks into a child.
    ::signal(SIGPIPE, SIG_IGN);
    const int frames = take_standard_output();
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (frames < 0) return 1;
    core::UniqueFd output(frames);

    core::RelaunchOnce relaunch;
    HostOptions options;
    options.input_fd = 0;
    options.output_fd = output.get();
    options.socket_path = bridge_socket_path();
    options.launcher = [&relaunch] { relaunch(); };
    options.own_uid = ::geteuid();
    runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 1});
    return run_bridge_host(options, runtime);
}

}  // namespace lumarth::bridge
