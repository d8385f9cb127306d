#pragma once

// The native-messaging host: a browser starts the program with the extension's origin as an
// argument and exchanges frames with it over standard input and output. Each message is passed
// unchanged to the running desktop program over the bridge socket, on a fresh connection, and its
// reply goes back; a desktop program that does not answer is started, once.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/framing.h"
#include "runtime/runtime.h"

namespace lumarth::bridge {

// A browser starts its native-messaging host with the extension's origin as an argument.
bool is_native_messaging_launch(std::span<const std::string_view> args);

struct RelayTimings {
    // How long the socket may refuse connections before the desktop program is started.
    std::chrono::milliseconds launch_delay = std::chrono::milliseconds(750);
    // How long one relay keeps trying to connect.
    std::chrono::milliseconds connect_deadline = std::chrono::seconds(15);
    // How long one exchange (the message out, the reply back) may take once connected.
    std::chrono::milliseconds reply_timeout = std::chrono::seconds(150);
    std::chrono::milliseconds retry_pause = std::chrono::milliseconds(100);
};

// Writes one frame and reads one frame back: the reply's payload, or why there is none.
runtime::Task<std::expected<std::string, FrameError>> exchange_frame(BridgeSocket& socket,
                                                                     std::string_view message);

// The reply for the browser: the desktop program's own, or {"error":"app_unavailable"} when it
// cannot be reached in time, breaks off, or the socket is served by another user's process.
// `launcher` is called at most once, when nothing has listened for `launch_delay`.
runtime::Task<std::string> relay_to_app(std::filesystem::path socket_path, std::string message,
                                        std::function<void()> launcher, RelayTimings timings,
                                        uid_t own_uid);

struct HostOptions {
    int input_fd = 0;
    int output_fd = 1;
    std::optional<std::filesystem::path> socket_path;
    std::function<void()> launcher;  // starts the desktop program; guarded to run once
    RelayTimings timings;
    uid_t own_uid = 0;
};

// The host's loop over its input: 0 when the browser closed it cleanly, 1 after a frame error on
// it or a failed write to the output.
int run_bridge_host(const HostOptions& options, runtime::Runtime& runtime);

// The host mode of the process: standard output is kept for frames alone, then the loop runs with
// the bridge socket's path and the desktop program as the launcher. Answers the exit status.
int run_bridge_host();

}  // namespace lumarth::bridge
