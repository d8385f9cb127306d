#pragma once

// Reads whole IMAP responses from a stream: one line, or several lines joined by the literals that
// end them ("{n}" CRLF, then n bytes). Everything is bounded by limits fixed before the bytes
// arrive: a size the server announces is checked before anything is allocated for it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/stream.h"

namespace lumarth::mail::imap {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

struct ReaderLimits {
    // The text of one response, its literals not counted.
    std::size_t max_text = kMiB;
    // All literals of one response together.
    std::size_t max_literals = kMiB;
};

// One response. `bytes` holds its text without line ends, each literal's bytes placed right after
// the "{n}" that announced it; `literals` says where those bytes are.
struct RawResponse {
    struct Literal {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    std::string bytes;
    std::vector<Literal> literals;
};

enum class ReadFailure {
    io,         // see the stream's failure
    too_large,  // a line or literal past the limits
};

struct ReadError {
    ReadFailure kind = ReadFailure::io;
    IoFailure io = IoFailure::failed;
};

class ResponseReader {
public:
    explicit ResponseReader(TlsStream& stream) : stream_(&stream) {}

    // Reads the next response into `out` (replacing what it held).
    std::expected<void, ReadError> read(RawResponse& out, const ReaderLimits& limits = {});

    void rebind(TlsStream& stream) { stream_ = &stream; }

private:
    std::expected<void, ReadError> fill();
    // The literal size a line announces at its end ("{123}"), when it announces one; sizes
    // beyond what fits saturate.
    static std::optional<std::uint64_t> announced_literal(std::string_view line);

    TlsStream* stream_;
    std::string buffer_;
    std::size_t start_ = 0;  // first unread byte of buffer_
};

}  // namespace lumarth::mail::imap
