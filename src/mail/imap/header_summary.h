#pragma once

// What the background check reads of one message: sender address, subject, date and whether it
// carries List-Unsubscribe, from the message's header block.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumarth::mail {

// The most of a subject a summary keeps (its start, cut at a character boundary): enough for
// every phrase the classification looks for, and a hostile subject of megabytes is not kept.
inline constexpr std::size_t kMaxSummarySubjectBytes = 1024;

struct HeaderSummary {
    std::string from;       // address part of the first From address
    std::string subject;    // decoded, at most kMaxSummarySubjectBytes; empty when there is none
    std::int64_t date = 0;  // Unix seconds, UTC; the scan's time when the header is unreadable
    bool list_unsubscribe = false;

    bool operator==(const HeaderSummary&) const = default;
};

// The summary of a header block, or none when the block holds no header lines or no From
// address with an address part. Of a header given more than once, the last one counts. Texts are
// valid UTF-8 (undecodable bytes replaced).
std::optional<HeaderSummary> summarize_header(std::string_view block, std::int64_t scan_time);

}  // namespace lumarth::mail
