#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "mail/sanitize/tokenizer.h"

namespace lumarth::mail {

// Readable text of an HTML body: the text of the document with line breaks where blocks, rows and
// breaks were, without scripts, styles or the title.
std::string html_to_text(std::string_view html);

// The same text written from the tokens of the one reading (read.h), up to a byte limit: once
// more than `limit` bytes of it are sure to stay, it stops.
class TextWriter {
public:
    // `expected`: about how long the text may grow (its room is made once, not by copies).
    TextWriter(std::size_t limit, std::size_t expected) : limit_(limit) {
        out_.reserve(std::min(limit == std::string::npos ? limit : limit + 1, expected));
    }

    void take(const html::Token& token);
    // The text; when cut, it holds more than `limit` bytes whose first `limit` + 1 are final.
    std::string finish();
    bool cut() const { return cut_; }
    // Inside a template its tokenizer reads on without switching text states.
    bool reads_apart() const { return std::string_view(hidden_) == "template"; }

private:
    void append_run(std::string_view text);
    void line_break(int wanted);
    void settle(std::size_t from);  // after text appended from `from` on

    std::size_t limit_;
    bool cut_ = false;
    std::string out_;
    std::string hidden_;  // the element whose content is skipped
    int pre_ = 0;
};

}  // namespace lumarth::mail
