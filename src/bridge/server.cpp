#include "bridge/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bridge/pairing.h"
#include "bridge/protocol.h"
#include "bridge/register.h"
#include "core/env.h"
#include "core/logging.h"

namespace lumarth::bridge {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A plain connection attempt: success, or the error of connect().
std::expected<void, std::error_code> try_connect(const sockaddr_un& address) {
    core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::unexpected(last_error());
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_error());
    return {};
}

// Reads one frame, or gives up after `timeout` (nothing: the connection is to close silently).
runtime::Task<std::optional<FrameRead>> read_frame_within(BridgeSocket& socket,
                                                          std::chrono::milliseconds timeout,
                                                          FrameHold& hold) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(socket.get_executor(), timeout);
    auto first = co_await (read_frame(socket, &hold) ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (first.index() != 0) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
}

// Writes one frame; false when it failed or did not leave within `timeout`.
runtime::Task<bool> write_frame_within(BridgeSocket& socket, std::string_view payload,
                                       std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(socket.get_executor(), timeout);
    auto first = co_await (write_frame(socket, payload) ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    co_return first.index() == 0 && std::get<0>(first).has_value();
}

// Counts a connection as open for as long as its task lives.
class OpenConnection {
public:
    explicit OpenConnection(std::shared_ptr<ConnectionLimits> limits)
        : limits_(std::move(limits)) {}
    ~OpenConnection() {
        if (limits_) limits_->open.fetch_sub(1);
    }
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

private:
    std::shared_ptr<ConnectionLimits> limits_;
};

}  // namespace

std::optional<fs::path> bridge_socket_path() {
    return bridge_socket_path(std::getenv("XDG_RUNTIME_DIR"), core::config_dir());
}

std::optional<fs::path> bridge_socket_path(const char* runtime_dir,
                                           const std::optional<fs::path>& config_dir) {
    std::optional<fs::path> candidates[2];
    if (runtime_dir && runtime_dir[0] == '/') {
        candidates[0] = fs::path(runtime_dir) / "lumarth-bridge.sock";
    }
    if (config_dir) candidates[1] = *config_dir / "bridge.sock";
    for (const auto& candidate : candidates) {
        if (candidate && candidate->native().size() <= kMaxSocketPath) return candidate;
    }
    return std::nullopt;
}

std::expected<core::UniqueFd, BindError> bind_bridge_socket(const fs::path& path) {
    auto address = socket_address(path);
    if (!address) {
        return std::unexpected(BindError{std::make_error_code(std::errc::filename_too_long),
                                         "the socket's path is too long"});
    }

    // 1. A folder of our own making is private; one that exists keeps its mode.
    const fs::path folder = path.parent_path();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (auto made = core::ensure_private_dir(folder); !made) {
            return std::unexpected(BindError{made.error(), "the socket's folder cannot be made"});
        }
    }

    // 2-4. A live program keeps its socket; a stale socket file is replaced; anything else stays.
    if (auto connected = try_connect(*address)) {
        return std::unexpected(BindError{std::make_error_code(std::errc::address_in_use),
                                         "Lumarth already answers on this socket"});
    } else if (connected.error() != std::errc::no_such_file_or_directory) {
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0 || !S_ISSOCK(entry.st_mode)) {
            return std::unexpected(BindError{std::make_error_code(std::errc::file_exists),
                                             "something else is at the socket's path"});
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(BindError{last_error(), "the stale socket cannot be removed"});
        }
    }

    // 5-6. A filesystem name, never an abstract one; only its owner may connect.
    core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return std::unexpected(BindError{last_error(), "no socket"});
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(BindError{last_error(), "bind failed"});
    }
    if (::listen(fd.get(), SOMAXCONN) != 0) {
        return std::unexpected(BindError{last_error(), "listen failed"});
    }
    if (::chmod(path.c_str(), 0600) != 0) {
        return std::unexpected(BindError{last_error(), "the socket cannot be made private"});
    }
    return fd;
}

std::optional<uid_t> socket_peer_uid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

runtime::Task<void> bridge_accept_loop(std::shared_ptr<BridgeState> state,
                                       std::optional<fs::path> socket_path, ServerOptions options) {
    if (!socket_path) {
        core::log_warn("bridge.socket_unavailable", {{"kind", "no_folder"}});
        co_return;
    }
    auto bound = bind_bridge_socket(*socket_path);
    if (!bound) {
        core::log_warn("bridge.socket_unavailable",
                       {{"kind", core::os_error_kind(bound.error().error)}});
        co_return;
    }
    core::log_info("bridge.listening");

    // Served are the processes of the user who owns the socket, that is, our own.
    std::optional<uid_t> allowed;
    if (struct stat info{}; ::lstat(socket_path->c_str(), &info) == 0) allowed = info.st_uid;

    auto executor = co_await asio::this_coro::executor;
    auto limits = std::make_shared<ConnectionLimits>(options);
    asio::local::stream_protocol::acceptor acceptor(executor);
    acceptor.assign(asio::local::stream_protocol(), bound->release());
    asio::steady_timer pause(executor);
    constexpr auto token = asio::experimental::as_tuple(asio::use_awaitable);

    while (true) {
        auto [waited] = co_await acceptor.async_wait(asio::socket_base::wait_read, token);
        if (waited == asio::error::operation_aborted) co_return;
        // accept4 rather than the acceptor's accept: the connection must close on exec.
        const int fd =
            ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            core::log_warn("bridge.accept_failed", {{"kind", core::os_error_kind(last_error())}});
            pause.expires_after(options.accept_pause);
            co_await pause.async_wait(token);
            continue;
        }
        core::UniqueFd connection(fd);
        const auto peer = socket_peer_uid(connection.get());
        if (!allowed || !peer || *peer != *allowed) {
            core::log_warn("bridge.foreign_peer");
            continue;  // closed with `connection`
        }
        // Beyond the cap a connection is closed at once: its descriptor is back before the next
        // accept, so no number of idle peers can use up the program's descriptors.
        if (limits->open.load() >= limits->max_connections) continue;
        BridgeSocket socket(executor);
        std::error_code assigned;
        socket.assign(asio::local::stream_protocol(), connection.release(), assigned);
        if (assigned) continue;
        limits->open.fetch_add(1);
        asio::co_spawn(executor,
                       handle_bridge_connection(std::move(socket), state, options, limits),
                       asio::detached);
    }
}

runtime::Task<void> handle_bridge_connection(BridgeSocket socket,
                                             std::shared_ptr<BridgeState> state,
                                             ServerOptions options,
                                             std::shared_ptr<ConnectionLimits> limits) {
    if (!limits) {
        limits = std::make_shared<ConnectionLimits>(options);
        limits->open.fetch_add(1);
    }
    OpenConnection counted(limits);
    FrameHold hold(&limits->frames);
    // The time this peer may still keep the server waiting, over all of its frames.
    auto allowance = options.read_timeout;
    while (allowance.count() > 0) {
        const auto waiting_since = std::chrono::steady_clock::now();
        auto read = co_await read_frame_within(socket, allowance, hold);
        allowance -= std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - waiting_since);
        if (!read) co_return;  // silent for too long
        if (!*read) {
            // Out of step after an oversized header: say so once, then close.
            if (read->error().kind == FrameError::Kind::too_large) {
                (void)co_await write_frame_within(socket, error_reply_bytes("too_large"),
                                                  options.write_timeout);
            }
            co_return;
        }
        if (!**read) co_return;  // the peer is done

        std::string reply;
        {
            auto request = parse_bridge_request(***read);
            read.reset();
            hold.release();  // the payload is gone; a pairing request may wait long
            if (!request) {
                reply = error_reply_bytes(request.error());
            } else {
                reply = co_await answer_bridge_request(state, std::move(*request));
            }
        }
        if (!co_await write_frame_within(socket, reply, options.write_timeout)) co_return;
    }
}

void start_bridge_server(std::shared_ptr<BridgeState> state, runtime::Runtime& runtime,
                         std::optional<fs::path> socket_path, ServerOptions options) {
    runtime.blocking_pool().submit([state] { register_native_host(*state); });
    runtime.spawn(bridge_accept_loop(std::move(state), std::move(socket_path), options));
}

}  // namespace lumarth::bridge
