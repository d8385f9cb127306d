#pragma once

// Stands in for src/mail/imap/stream.h in the IMAP reader's fuzz build: the reader needs only a
// stream it can read from, and this one hands out the fuzz input in pieces of the sizes it is
// told, then reports the connection closed.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <expected>
#include <string_view>
#include <vector>

namespace lumarth::mail::imap {

enum class IoFailure {
    timeout,
    cancelled,
    closed,
    failed,
};

class TlsStream {
public:
    // Reads of the `pieces` sizes in turn, then of as much as is asked for.
    TlsStream(std::string_view bytes, std::vector<std::size_t> pieces)
        : bytes_(bytes), pieces_(std::move(pieces)) {}

    std::expected<std::size_t, IoFailure> read_some(char* buffer, std::size_t size) {
        if (bytes_.empty()) return std::unexpected(IoFailure::closed);
        std::size_t n = std::min(size, bytes_.size());
        if (next_ < pieces_.size()) n = std::min(n, std::max<std::size_t>(1, pieces_[next_++]));
        std::memcpy(buffer, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return n;
    }

private:
    std::string_view bytes_;
    std::vector<std::size_t> pieces_;
    std::size_t next_ = 0;
};

}  // namespace lumarth::mail::imap
