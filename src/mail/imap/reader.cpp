#include "mail/imap/reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace lumarth::mail::imap {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Room kept after a literal for the rest of its response (the ")" of a FETCH, a few items more).
constexpr std::size_t kRoomAfterLiteral = 256;
constexpr std::string_view kSearchPrefix = "* SEARCH";

std::unexpected<ReadError> too_large() {
    return std::unexpected(ReadError{ReadFailure::too_large});
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

void ResponseReader::start_command(std::uint64_t bytes) {
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - received_;
    budget_end_ = received_ + std::min(bytes, room);
}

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
    if (received_ >= budget_end_) return too_large();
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
    received_ += *got;
    return {};
}

std::expected<void, ReadError> ResponseReader::take_literal(std::string& out, std::uint64_t size,
                                                            std::size_t keep) {
    const std::size_t buffered = buffer_.size() - start_;
    // Refused before any wait when the bytes still to come cannot fit the command's budget.
    if (size > buffered && size - buffered > budget_end_ - std::min(budget_end_, received_)) {
        return too_large();
    }
    // The kept part goes straight into place: its room is made once, for the kept size (which
    // the limits bound, and the budget check above), so a long literal is never copied to a
    // bigger buffer while it arrives. Room not yet written costs address space, not memory.
    if (keep > out.capacity() - out.size()) out.reserve(out.size() + keep + kRoomAfterLiteral);
    const std::size_t from_buffer = std::min(keep, buffered);
    out.append(buffer_, start_, from_buffer);
    start_ += from_buffer;
    std::size_t missing = keep - from_buffer;
    while (missing > 0) {
        if (received_ >= budget_end_) return too_large();
        const std::size_t at = out.size();
        const std::size_t want = std::min(missing, kChunk * 4);
        std::expected<std::size_t, IoFailure> got;
        out.resize_and_overwrite(at + want, [&](char* data, std::size_t) {
            got = stream_->read_some(data + at, want);
            return at + (got ? *got : 0);
        });
        if (!got) return std::unexpected(ReadError{ReadFailure::io, got.error()});
        received_ += *got;
        missing -= *got;
    }
    // The dropped part passes through the buffer, one chunk at a time.
    std::uint64_t drop = size - keep;
    while (drop > 0) {
        const std::size_t available = buffer_.size() - start_;
        if (available == 0) {
            if (auto filled = fill(); !filled) return filled;
            continue;
        }
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(drop, available));
        start_ += step;
        drop -= step;
    }
    return {};
}

std::expected<void, ReadError> ResponseReader::read(RawResponse& out, const ReaderLimits& limits) {
    out.bytes.clear();
    out.literals.clear();
    std::size_t text = 0;  // text bytes of this response so far
    std::size_t kept = 0;  // literal bytes kept for this response so far
    std::size_t scanned = start_;
    while (true) {
        // One line of text, up to LF.
        const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(scanned);
        const auto lf = std::find(begin, buffer_.end(), '\n');
        if (lf == buffer_.end()) {
            if (text + (buffer_.size() - start_) > limits.max_text) return too_large();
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
        if (text > limits.max_text) return too_large();
        out.bytes.append(line);
        start_ = end + 1;
        scanned = start_;

        const auto announced = announced_literal(line);
        if (!announced) return {};
        std::size_t keep = 0;
        if (*announced <= limits.max_literal) {
            keep = static_cast<std::size_t>(*announced);
        } else if (limits.long_literal == LongLiteral::refuse) {
            return too_large();
        } else if (limits.long_literal == LongLiteral::cut) {
            keep = limits.max_literal;
        }
        if (keep > limits.max_literals - kept) return too_large();
        kept += keep;
        out.literals.push_back({out.bytes.size(), keep, *announced});
        if (auto taken = take_literal(out.bytes, *announced, keep); !taken) return taken;
        scanned = start_;
    }
}

std::expected<bool, ReadError> ResponseReader::read_search(const NumberSink& sink) {
    // Enough bytes to tell: the prefix and the byte after it, or the end of a shorter line.
    while (buffer_.size() - start_ <= kSearchPrefix.size() &&
           std::memchr(buffer_.data() + start_, '\n', buffer_.size() - start_) == nullptr) {
        if (auto filled = fill(); !filled) return std::unexpected(filled.error());
    }
    const std::string_view head(buffer_.data() + start_, buffer_.size() - start_);
    if (!starts_with_ascii_ci(head, kSearchPrefix) || head.size() <= kSearchPrefix.size()) {
        return false;
    }
    const char after = head[kSearchPrefix.size()];
    if (after != ' ' && after != '\r' && after != '\n') return false;
    start_ += kSearchPrefix.size();

    std::uint64_t value = 0;
    int digits = 0;
    bool rest_ignored = false;  // after "(": "(MODSEQ n)" carries nothing the program asks for
    while (true) {
        if (start_ == buffer_.size()) {
            if (auto filled = fill(); !filled) return std::unexpected(filled.error());
            continue;
        }
        const char c = buffer_[start_++];
        if (c == '\n') break;
        if (rest_ignored) continue;
        if (c >= '0' && c <= '9') {
            if (++digits > 10) return std::unexpected(ReadError{ReadFailure::malformed});
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            continue;
        }
        if (digits > 0) {
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                return std::unexpected(ReadError{ReadFailure::malformed});
            }
            sink(static_cast<std::uint32_t>(value));
            value = 0;
            digits = 0;
        }
        if (c == '(') {
            rest_ignored = true;
        } else if (c != ' ' && c != '\r') {
            return std::unexpected(ReadError{ReadFailure::malformed});
        }
    }
    if (digits > 0) {
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(ReadError{ReadFailure::malformed});
        }
        sink(static_cast<std::uint32_t>(value));
    }
    return true;
}

}  // namespace lumarth::mail::imap
