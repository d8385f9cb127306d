#pragma once

// The bridge's one wire format, on both legs (browser <-> host over standard input and output,
// host <-> program over the local socket): a 4-byte little-endian length, then that many bytes of
// JSON. The length is checked before a byte of the payload is read or written.

#include <asio/local/stream_protocol.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/runtime.h"

namespace lumarth::bridge {

// The largest payload in either direction; exactly this much is accepted.
inline constexpr std::size_t kMaxFramePayload = 1048576;

struct FrameError {
    enum class Kind {
        too_large,  // a header announced, or a writer was given, more than kMaxFramePayload
        truncated,  // the input ended after 1 to 3 header bytes, or inside the payload
        io,         // any other read or write failure
    };
    Kind kind = Kind::io;
    std::uint64_t length = 0;  // too_large: the announced or offered length
    std::error_code error;     // io: what the operating system said

    static FrameError too_large(std::uint64_t length) { return {Kind::too_large, length, {}}; }
    static FrameError truncated() { return {Kind::truncated, 0, {}}; }
    static FrameError io(std::error_code error) { return {Kind::io, 0, error}; }
};

// A read gives a payload, a clean end (nothing: the input ended before a header began), or an
// error.
using FrameRead = std::expected<std::optional<std::string>, FrameError>;
using FrameWrite = std::expected<void, FrameError>;

// The end of input inside a frame is a truncated frame; every other error keeps its kind.
FrameError frame_io_error(const std::error_code& error);

// The header of a payload of `length` bytes.
std::string frame_header(std::uint32_t length);
std::uint32_t frame_length(const unsigned char header[4]);

// What the payloads being read on many connections may hold together. A header only announces a
// length: the payload's memory grows with the bytes that really arrived, and each step of that
// growth is taken from the budget first.
class FrameBudget {
public:
    explicit FrameBudget(std::size_t limit) : limit_(limit) {}
    FrameBudget(const FrameBudget&) = delete;
    FrameBudget& operator=(const FrameBudget&) = delete;

    // False (and nothing taken) when `bytes` more would go over the limit.
    bool take(std::size_t bytes);
    void give(std::size_t bytes);
    std::size_t held() const { return held_.load(); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
};

// One reader's share of a budget. Released by `release()` or on destruction; a large share also
// hands the freed memory back to the system, so a burst of big frames does not stay resident.
class FrameHold {
public:
    explicit FrameHold(FrameBudget* budget = nullptr) : budget_(budget) {}
    ~FrameHold() { release(); }
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;

    // Raises the share to `bytes`; false when the budget cannot give that much.
    bool grow_to(std::size_t bytes);
    // Call once the payload the share paid for is gone.
    void release();
    std::size_t held() const { return held_; }

private:
    FrameBudget* budget_;
    std::size_t held_ = 0;
};

using BridgeSocket = asio::local::stream_protocol::socket;

// On a socket of the task runtime. The writer sends header and payload as one buffer. With a
// hold, the payload's growth is taken from its budget; when the budget is spent the read fails
// as an input/output error (ENOBUFS).
runtime::Task<FrameRead> read_frame(BridgeSocket& socket, FrameHold* hold = nullptr);
runtime::Task<FrameWrite> write_frame(BridgeSocket& socket, std::string_view payload);

// Blocking, on a descriptor (the host's standard input and its private copy of standard output).
// Interrupted calls are retried; the writer writes the header, then the payload.
FrameRead read_stdio_frame(int fd);
FrameWrite write_stdio_frame(int fd, std::string_view payload);

}  // namespace lumarth::bridge
