// The text patterns, matched with PCRE2 in UTF mode with Unicode properties: \d, \s, \b and
// case folding all follow Unicode.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "core/utf8.h"
#include "tools/pictures/ocr.h"

namespace lumarth::pictures {
namespace {

// One entry per kind of finding. `kind`, `label`, `detail` and `severity` are passed to
// add_finding as they stand, with the label put before the matched text; `expression` is the PCRE2
// source.
struct TextPattern {
    const char* kind;
    const char* label;
    const char* detail;
    const char* severity;
    const char* expression;
};

// Order matters: the patterns run in this order over each line, and a later match that overlaps an
// accepted one is dropped. So text already taken as an email or IBAN is not reported again as a
// phone number or plate.
constexpr std::array<TextPattern, 7> kPatterns{{
    {"email", "Email address", "Readable in the picture.", "exposed",
     R"((?i)\b[a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,}\b)"},
    {"iban", "Bank account number (IBAN)", "Looks like an IBAN.", "exposed",
     R"(\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){3,7}(?: ?[A-Z0-9]{1,4})?\b)"},
    {"phone", "Phone number", "Readable in the picture.", "exposed",
     R"((?:\+|\b00)?\d[\d ()/.-]{7,}\d\b)"},
    {"url", "Web address", "May point to an account or place.", "attention",
     R"((?i)\b(?:https?://|www\.)[^\s]+)"},
    {"handle", "Username", "An @handle that can be searched.", "attention",
     R"((?:^|\s)@[A-Za-z0-9_.]{3,30}\b)"},
    {"plate", "Possible licence plate", "Text shaped like a number plate.", "attention",
     R"(\b(?:[A-Z]{1,3}[- ][A-Z]{1,2} ?\d{1,4}[EH]?|[A-Z]{2}\d{2} ?[A-Z]{3})\b)"},
    {"document", "Private screen or document",
     "Words that often appear in inboxes, bills and account pages.", "attention",
     R"((?i)\b(?:password|passwort|inbox|posteingang|invoice|rechnung|iban|account number|kontonummer)\b)"},
}};

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// The seven patterns, compiled once. A pattern that does not compile is a fault of this file.
const std::array<Code, 7>& compiled_patterns() {
    // A function-local static, so the array is built once, on first use, even with several
    // threads. If a compile throws, the next call tries again.
    static const std::array<Code, 7> codes = [] {
        std::array<Code, 7> out;
        for (std::size_t i = 0; i < kPatterns.size(); ++i) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            out[i].reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPatterns[i].expression),
                                       PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error,
                                       &offset, nullptr));
            if (!out[i]) throw std::logic_error("text pattern does not compile");
        }
        return out;
    }();
    return codes;
}

// Ranges are half-open: [0,5) and [5,9) touch but do not overlap.
bool overlaps(ByteRange a, ByteRange b) {
    return a.start < b.end && b.start < a.end;
}

// Only ASCII 0–9 count, although \d under PCRE2_UCP also matches the digits of other scripts.
std::size_t ascii_digits(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// The bounding box of the boxes, or none when there are none.
std::optional<Region> bounding_box(const std::vector<Region>& boxes) {
    if (boxes.empty()) return std::nullopt;
    float left = boxes[0].x, top = boxes[0].y;
    float right = boxes[0].x + boxes[0].w, bottom = boxes[0].y + boxes[0].h;
    for (const Region& box : boxes) {
        left = std::min(left, box.x);
        top = std::min(top, box.y);
        right = std::max(right, box.x + box.w);
        bottom = std::max(bottom, box.y + box.h);
    }
    return Region{left, top, right - left, bottom - top};
}

void append_line_findings(const OcrLine& line, std::vector<Finding>& findings,
                          pcre2_match_data* match) {
    // Words are joined by single spaces and each word's byte span is recorded: "call" and "0171"
    // give "call 0171", with spans [0,4) and [5,9).
    std::string text;
    std::vector<ByteRange> word_ranges;
    for (const OcrWord& word : line) {
        if (!text.empty()) text += ' ';
        word_ranges.push_back(ByteRange{text.size(), text.size() + word.text.size()});
        text += word.text;
    }
    // Recognised text was decoded with replacement characters, so it is valid UTF-8.
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    // Spans accepted so far on this line, across all patterns.
    std::vector<ByteRange> accepted;
    const auto& codes = compiled_patterns();
    for (std::size_t p = 0; p < kPatterns.size(); ++p) {
        const TextPattern& pattern = kPatterns[p];
        PCRE2_SIZE from = 0;
        // `<=` lets a search start at the very end of the text, where an empty match may still be
        // found.
        while (from <= text.size()) {
            const int rc = pcre2_match(codes[p].get(), subject, text.size(), from,
                                       PCRE2_NO_UTF_CHECK, match, nullptr);
            // A negative code means either no match or a matching error; both end this pattern on
            // this line.
            if (rc < 0) break;
            const PCRE2_SIZE* at = pcre2_get_ovector_pointer(match);
            const ByteRange found{at[0], at[1]};
            if (found.end <= found.start) {  // an empty match: step over one character
                if (found.start >= text.size()) break;
                from = found.start +
                       core::utf8_next(std::string_view(text).substr(found.start)).length;
                continue;
            }
            // The next search starts after this match even when the match is skipped below, so one
            // match is never found twice.
            from = found.end;
            if (std::any_of(accepted.begin(), accepted.end(),
                            [&](ByteRange r) { return overlaps(found, r); })) {
                continue;
            }
            const std::string_view matched =
                std::string_view(text).substr(found.start, found.end - found.start);
            // The phone pattern needs only nine characters from its class, so the match must also
            // hold nine ASCII digits: "12 34 56 78" has eight and is dropped.
            if (std::string_view(pattern.kind) == "phone" && ascii_digits(matched) < 9) continue;
            accepted.push_back(found);
            // The region is the bounding box of every word the match touches, or none when no word
            // overlaps it.
            add_finding(findings, pattern.kind,
                        std::string(pattern.label) + ": " +
                            std::string(core::trim_unicode_white_space(matched)),
                        pattern.detail, pattern.severity,
                        bounding_box(overlapping_word_boxes(word_ranges, line, found)));
        }
    }
}

}  // namespace

// `word_ranges[i]` is the span of `words[i]` in the joined line text. The loop stops at the
// shorter of the two, and the boxes keep the words' order.
std::vector<Region> overlapping_word_boxes(const std::vector<ByteRange>& word_ranges,
                                           const OcrLine& words, ByteRange match) {
    std::vector<Region> boxes;
    for (std::size_t i = 0; i < word_ranges.size() && i < words.size(); ++i) {
        if (overlaps(word_ranges[i], match)) {
            boxes.push_back(Region{words[i].x, words[i].y, words[i].w, words[i].h});
        }
    }
    return boxes;
}

void append_text_findings(const std::vector<OcrLine>& lines, std::vector<Finding>& findings) {
    if (lines.empty()) return;
    // One match block with room for 8 pairs is shared by every line and pattern, and only the
    // whole-match pair is read. An empty list returns before the block is allocated.
    MatchData match(pcre2_match_data_create(8, nullptr));
    if (!match) throw std::bad_alloc();
    for (const OcrLine& line : lines) append_line_findings(line, findings, match.get());
}

}  // namespace lumarth::pictures
