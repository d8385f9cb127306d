#pragma once

// Reads whole IMAP responses from a stream: one line, or several lines joined by the literals that
// end them ("{n}" CRLF, then n bytes). Everything is bounded by limits fixed before the bytes
// arrive: a size the server announces is checked before anything is allocated for it, and all
// responses to one command together have a budget of bytes, so a server cannot keep a command
// reading for ever by sending many small responses.
//
// SEARCH answers are the one kind that can be legitimately huge (one number per message of the
// mailbox): they can be read number by number instead, without the line ever being held.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/stream.h"

namespace lumarth::mail::imap {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// What to do with a literal longer than the limit for one literal.
enum class LongLiteral {
    refuse,  // the response fails (too_large) and the connection is dropped
    cut,     // its first `max_literal` bytes are kept, the rest is read and dropped
    skip,    // nothing of it is kept; it is read and dropped
};

struct ReaderLimits {
    // The text of one response, its literals not counted.
    std::size_t max_text = kMiB;
    // One literal (see `long_literal` for what happens past it).
    std::size_t max_literal = kMiB;
    // What all literals of one response keep together; past it the response fails.
    std::size_t max_literals = kMiB;
    LongLiteral long_literal = LongLiteral::refuse;
    // Everything the server sends in answer to one command, its tagged answer included, and
    // whatever is read and dropped: past it the command fails (too_large).
    std::uint64_t max_command = 16 * kMiB;
};

// One response. `bytes` holds its text without line ends, each literal's bytes placed right after
// the "{n}" that announced it; `literals` says where those bytes are.
struct RawResponse {
    struct Literal {
        std::size_t offset = 0;
        std::size_t size = 0;         // the bytes kept
        std::uint64_t announced = 0;  // the bytes the server sent
        bool cut() const { return announced > size; }
    };
    std::string bytes;
    std::vector<Literal> literals;
};

enum class ReadFailure {
    io,         // see the stream's failure
    too_large,  // a line or literal past the limits, or the command's budget spent
    malformed,  // a SEARCH answer that is not a list of numbers
};

struct ReadError {
    ReadFailure kind = ReadFailure::io;
    IoFailure io = IoFailure::failed;
};

// Receives the numbers of a SEARCH answer one at a time.
using NumberSink = std::function<void(std::uint32_t)>;

class ResponseReader {
public:
    explicit ResponseReader(TlsStream& stream) : stream_(&stream) {}

    // Starts the budget of a command: from now on at most `bytes` more may be read for it.
    void start_command(std::uint64_t bytes);

    // Reads the next response into `out` (replacing what it held).
    std::expected<void, ReadError> read(RawResponse& out, const ReaderLimits& limits = {});

    // When the next response is an untagged SEARCH answer, reads it to its end, handing each
    // number to `sink` as it is read, and answers true; the line is never held whole. Answers
    // false, having consumed nothing, for any other response.
    std::expected<bool, ReadError> read_search(const NumberSink& sink);

    void rebind(TlsStream& stream) { stream_ = &stream; }

private:
    std::expected<void, ReadError> fill();
    // Reads `size` bytes of a literal: the first `keep` appended to `out`, the rest dropped.
    std::expected<void, ReadError> take_literal(std::string& out, std::uint64_t size,
                                                std::size_t keep);
    // The literal size a line announces at its end ("{123}"), when it announces one; sizes
    // beyond what fits saturate.
    static std::optional<std::uint64_t> announced_literal(std::string_view line);

    TlsStream* stream_;
    std::string buffer_;
    std::size_t start_ = 0;       // first unread byte of buffer_
    std::uint64_t received_ = 0;  // bytes read from the stream so far
    std::uint64_t budget_end_ = std::numeric_limits<std::uint64_t>::max();  // of `received_`
};

}  // namespace lumarth::mail::imap
