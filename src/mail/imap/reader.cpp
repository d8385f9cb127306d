#include "mail/imap/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace lumarth::mail::imap {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

std::optional<std::uint64_t> ResponseReader::announced_literal(std::string_view line) {
    if (line.empty() || line.back() != '}') return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    // A non-synchronising literal ("{n+}") from a server is read the same way.
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        value = value * 10 + digit;
    }
    return value;
}

std::expected<void, ReadError> ResponseReader::fill() {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > kChunk) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    auto got = stream_->read_some(buffer_.data() + old, kChunk);
    buffer_.resize(old + (got ? *got : 0));
    if (!got) return std::unexpected(ReadError{ReadFailure::io, got.error()});
    return {};
}

std::expected<void, ReadError> ResponseReader::read(RawResponse& out, const ReaderLimits& limits) {
    out.bytes.clear();
    out.literals.clear();
    std::size_t text = 0;      // text bytes of this response so far
    std::size_t literals = 0;  // literal bytes of this response so far
    std::size_t scanned = start_;
    while (true) {
        // One line of text, up to LF.
        const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(scanned);
        const auto lf = std::find(begin, buffer_.end(), '\n');
        if (lf == buffer_.end()) {
            if (text + (buffer_.size() - start_) > limits.max_text) {
                return std::unexpected(ReadError{ReadFailure::too_large});
            }
            scanned = buffer_.size();
            const std::size_t offset = scanned - start_;
            if (auto filled = fill(); !filled) return filled;
            scanned = start_ + offset;
            continue;
        }
        const auto end = static_cast<std::size_t>(lf - buffer_.begin());
        std::string_view line(buffer_.data() + start_, end - start_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        text += line.size();
        if (text > limits.max_text) return std::unexpected(ReadError{ReadFailure::too_large});
        out.bytes.append(line);
        start_ = end + 1;
        scanned = start_;

        const auto announced = announced_literal(line);
        if (!announced) return {};
        if (*announced > limits.max_literals - literals) {
            return std::unexpected(ReadError{ReadFailure::too_large});
        }
        // The literal's bytes, exactly as many as announced: what is buffered, then the rest
        // straight into place.
        const auto size = static_cast<std::size_t>(*announced);
        literals += size;
        const std::size_t offset = out.bytes.size();
        out.literals.push_back({offset, size});
        const std::size_t buffered = std::min(size, buffer_.size() - start_);
        out.bytes.append(buffer_, start_, buffered);
        start_ += buffered;
        std::size_t missing = size - buffered;
        while (missing > 0) {
            const std::size_t at = out.bytes.size();
            // Grown step by step as bytes arrive, never to the announced size up front.
            out.bytes.resize(at + std::min(missing, kChunk * 4));
            auto got = stream_->read_some(out.bytes.data() + at, out.bytes.size() - at);
            out.bytes.resize(at + (got ? *got : 0));
            if (!got) return std::unexpected(ReadError{ReadFailure::io, got.error()});
            missing -= *got;
        }
        scanned = start_;
    }
}

}  // namespace lumarth::mail::imap
