#pragma once

// The local socket the native-messaging host reaches the desktop program through: only processes
// of the socket's owner are served, one task per connection.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "bridge/framing.h"
#include "bridge/state.h"
#include "core/unique_fd.h"
#include "runtime/runtime.h"

namespace lumarth::bridge {

// The longest socket path used (sun_path holds 108 bytes with its terminator).
inline constexpr std::size_t kMaxSocketPath = 100;

// $XDG_RUNTIME_DIR/lumarth-bridge.sock when the variable is absolute, else "bridge.sock" in the
// configuration directory; the first of the two that is at most 100 bytes long. None otherwise.
std::optional<std::filesystem::path> bridge_socket_path();
std::optional<std::filesystem::path> bridge_socket_path(
    const char* runtime_dir, const std::optional<std::filesystem::path>& config_dir);

// Why a socket could not be bound: the error (its kind goes to the log) and what it means.
struct BindError {
    std::error_code error;
    std::string message;
};

// Binds a listening socket at `path` (made private: folder 0700 when created here, socket 0600).
// A stale socket file is replaced; a live listener or anything that is not a socket is left alone.
// The descriptor is non-blocking and closes on exec.
std::expected<core::UniqueFd, BindError> bind_bridge_socket(const std::filesystem::path& path);

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> socket_peer_uid(int fd);

struct ServerOptions {
    // How long a connection may keep the server waiting for its frames, all of them together: a
    // peer that says something now and then does not keep its connection for ever.
    std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
    // How long one reply may take to leave; a peer that does not read is closed.
    std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds accept_pause = std::chrono::seconds(1);
    // Connections served at once; further ones are closed as soon as they are accepted. The host
    // mode uses one per message, a pairing request keeps its own while the user decides.
    std::size_t max_connections = 16;
    // What all connections together may hold of frames still being read.
    std::size_t max_held_bytes = 4 * kMaxFramePayload;
};

// What the connections of one server share: their number and the budget of their frames.
struct ConnectionLimits {
    explicit ConnectionLimits(const ServerOptions& options)
        : max_connections(options.max_connections), frames(options.max_held_bytes) {}
    const std::size_t max_connections;
    std::atomic<std::size_t> open{0};
    FrameBudget frames;
};

// Accepts connections for as long as the program runs. Without a path, or when binding fails,
// it logs "bridge.socket_unavailable" and ends.
runtime::Task<void> bridge_accept_loop(std::shared_ptr<BridgeState> state,
                                       std::optional<std::filesystem::path> socket_path,
                                       ServerOptions options = {});

// Serves one connection until the peer is done, goes silent, stops reading or breaks the framing.
// Without limits, the connection has a frame budget of its own.
runtime::Task<void> handle_bridge_connection(BridgeSocket socket,
                                             std::shared_ptr<BridgeState> state,
                                             ServerOptions options = {},
                                             std::shared_ptr<ConnectionLimits> limits = nullptr);

// Setup's one call: the manifests are rewritten on the blocking pool and the server task starts;
// neither is waited for.
void start_bridge_server(std::shared_ptr<BridgeState> state, runtime::Runtime& runtime,
                         std::optional<std::filesystem::path> socket_path = bridge_socket_path(),
                         ServerOptions options = {});

}  // namespace lumarth::bridge
