// The bridge's wire: frames of a 4-byte little-endian length and that many bytes of JSON, read by
// the host from its standard input and by the program from its local socket, and the requests
// they hold. The input's first byte chooses how the rest is cut on its way (the writer sends it
// in pieces of those sizes, so a header or a payload arrives in parts); the rest is the stream.
//
// Checked on every input, for both readers:
// - the frames read are the frames the stream holds, in order, and the reading ends as the stream
//   does: at a clean end between frames, a truncated frame (a header cut short, or fewer payload
//   bytes than announced) or a length past the largest payload, which names that length;
// - a header that claims more than arrives costs no more than the bytes that did arrive: the
//   reader's largest allocation (on the pipe) and its share of the budget (on the socket) stay
//   within twice the payload bytes that came, or the first step when fewer came;
// - every payload is either a request whose fields are the JSON's own members, each by its rule,
//   or refused with "invalid" or "unsupported" for the reason that word names; a refusal's reply
//   is the JSON {"error": word} and fits in a frame.
// AddressSanitizer and libFuzzer's limits catch the rest: no crash, no leak, no runaway memory.

#include <sanitizer/allocator_interface.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "bridge/framing.h"
#include "bridge/protocol.h"
#include "core/json.h"

namespace {

namespace bridge = lumarth::bridge;
using lumarth::core::Json;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// What the stream holds, frame by frame.
struct Expected {
    std::vector<std::string_view> payloads;
    enum class End { clean, truncated, too_large } end = End::clean;
    std::uint64_t announced = 0;  // too_large
    // For each read, the payload bytes that arrive for it (the last one possibly cut short).
    std::vector<std::size_t> arrived;
};

Expected frames_in(std::string_view stream) {
    Expected out;
    for (;;) {
        if (stream.empty()) return out;
        if (stream.size() < 4) {
            out.arrived.push_back(0);
            out.end = Expected::End::truncated;
            return out;
        }
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint64_t>(static_cast<unsigned char>(stream[i]));
        };
        const std::uint64_t length = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        stream.remove_prefix(4);
        if (length > bridge::kMaxFramePayload) {
            out.arrived.push_back(0);
            out.end = Expected::End::too_large;
            out.announced = length;
            return out;
        }
        out.arrived.push_back(
            static_cast<std::size_t>(std::min<std::uint64_t>(length, stream.size())));
        if (stream.size() < length) {
            out.end = Expected::End::truncated;
            return out;
        }
        out.payloads.push_back(stream.substr(0, length));
        stream.remove_prefix(length);
    }
}

// The most a read may hold for a payload of which `arrived` bytes came: the first step of 16 KiB,
// or twice what came.
std::size_t room_bound(std::size_t arrived) {
    return std::max<std::size_t>(16 * 1024, 2 * arrived);
}

// Writes the stream to `fd` in pieces whose sizes the cut byte chooses, then closes it.
void write_in_pieces(int fd, std::string_view stream, unsigned char cut) {
    std::uint32_t state = cut * 2654435761u + 1;
    while (!stream.empty()) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = cut < 16 ? cut + 1 : 1 + (state >> 8) % (cut < 128 ? 7 : 70000);
        const ssize_t n = ::write(fd, stream.data(), std::min(piece, stream.size()));
        if (n <= 0) break;  // the reader stopped and closed its end
        stream.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

// The largest block allocated on this thread while it measures.
thread_local bool measuring = false;
thread_local std::size_t largest = 0;

void on_malloc(const volatile void*, std::size_t size) {
    if (measuring) largest = std::max(largest, size);
}
void on_free(const volatile void*) {}

void check_end(const bridge::FrameError& error, const Expected& expected) {
    switch (expected.end) {
        case Expected::End::clean:
            check(false);
            break;
        case Expected::End::truncated:
            check(error.kind == bridge::FrameError::Kind::truncated);
            break;
        case Expected::End::too_large:
            check(error.kind == bridge::FrameError::Kind::too_large);
            check(error.length == expected.announced);
            break;
    }
}

// The host's reader, on a pipe.
std::vector<std::string> read_from_pipe(std::string_view stream, unsigned char cut,
                                        const Expected& expected) {
    int fds[2];
    check(::pipe(fds) == 0);
    std::thread writer(write_in_pieces, fds[1], stream, cut);
    std::vector<std::string> payloads;
    for (std::size_t index = 0;; ++index) {
        largest = 0;
        measuring = true;
        bridge::FrameRead read = bridge::read_stdio_frame(fds[0]);
        measuring = false;
        if (index < expected.arrived.size()) {
            check(largest <= room_bound(expected.arrived[index]) + 64);
        }
        if (!read) {
            check_end(read.error(), expected);
            check(index + 1 == expected.arrived.size());
            break;
        }
        if (!read->has_value()) {
            check(expected.end == Expected::End::clean && index == expected.payloads.size());
            break;
        }
        payloads.push_back(std::move(**read));
    }
    ::close(fds[0]);
    writer.join();
    return payloads;
}

// The program's reader, on a socket, its payloads paid from a budget.
std::vector<std::string> read_from_socket(std::string_view stream, unsigned char cut,
                                          const Expected& expected) {
    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    std::thread writer(write_in_pieces, fds[1], stream, cut);
    asio::io_context io;
    bridge::BridgeSocket socket(io, asio::local::stream_protocol(), fds[0]);
    bridge::FrameBudget budget(4 * bridge::kMaxFramePayload);
    std::vector<std::string> payloads;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (std::size_t index = 0;; ++index) {
                bridge::FrameHold hold(&budget);
                bridge::FrameRead read = co_await bridge::read_frame(socket, &hold);
                if (index < expected.arrived.size()) {
                    check(hold.held() <= room_bound(expected.arrived[index]));
                }
                if (!read) {
                    check_end(read.error(), expected);
                    check(index + 1 == expected.arrived.size());
                    break;
                }
                if (!read->has_value()) {
                    check(expected.end == Expected::End::clean &&
                          index == expected.payloads.size());
                    break;
                }
                payloads.push_back(std::move(**read));
            }
        },
        asio::detached);
    io.run();
    check(budget.held() == 0);
    socket.close();
    writer.join();
    return payloads;
}

// "1" to "1.2.3.4": groups of one to five digits.
bool version_by_rule(std::string_view version) {
    std::size_t groups = 1;
    std::size_t digits = 0;
    for (char c : version) {
        if (c == '.') {
            if (digits == 0) return false;
            ++groups;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
        if (digits > 5 || groups > 4) return false;
    }
    return digits > 0;
}

const std::string* text_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool browser_by_rule(const std::string* browser) {
    static constexpr std::string_view kBrowsers[] = {"chrome", "edge",    "brave",
                                                     "opera",  "vivaldi", "chromium"};
    return browser &&
           std::find(std::begin(kBrowsers), std::end(kBrowsers), *browser) != std::end(kBrowsers);
}

void check_request(std::string_view payload) {
    const auto request = bridge::parse_bridge_request(payload);
    const auto json = lumarth::core::json_parse(payload);
    if (!request) {
        check(request.error() == bridge::kInvalid || request.error() == bridge::kUnsupported);
        const Json reply = Json::parse(bridge::error_reply_bytes(request.error()));
        check(reply == Json{{"error", std::string(request.error())}});
    }
    if (!json || !json->is_object()) {
        check(!request && request.error() == bridge::kInvalid);
        return;
    }
    const std::string* type = text_member(*json, "type");
    const std::string* browser = text_member(*json, "browser");
    const std::string* version = text_member(*json, "extensionVersion");
    const bool versioned = type && (*type == "hello" || *type == "pair");
    if (!type) {
        check(!request && request.error() == bridge::kInvalid);
    } else if (versioned) {
        const bool valid = browser_by_rule(browser) && version && version_by_rule(*version);
        check(request.has_value() == valid);
        if (!valid) {
            check(request.error() == bridge::kInvalid);
        } else if (*type == "hello") {
            const auto* hello = std::get_if<bridge::HelloRequest>(&*request);
            check(hello && hello->browser == *browser && hello->extension_version == *version);
        } else {
            const auto* pair = std::get_if<bridge::PairRequestMessage>(&*request);
            check(pair && pair->browser == *browser && pair->extension_version == *version);
        }
    } else if (*type == "paired") {
        check(request.has_value() == browser_by_rule(browser));
        if (request) {
            const auto* paired = std::get_if<bridge::PairedRequest>(&*request);
            check(paired && paired->browser == *browser);
        } else {
            check(request.error() == bridge::kInvalid);
        }
    } else {
        check(!request && request.error() == bridge::kUnsupported);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::signal(SIGPIPE, SIG_IGN);
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto cut = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const Expected expected = frames_in(stream);

    const std::vector<std::string> piped = read_from_pipe(stream, cut, expected);
    check(piped.size() == expected.payloads.size());
    for (std::size_t i = 0; i < piped.size(); ++i) check(piped[i] == expected.payloads[i]);

    const std::vector<std::string> socketed = read_from_socket(stream, cut, expected);
    check(socketed == piped);

    for (const std::string& payload : piped) check_request(payload);
    return 0;
}
