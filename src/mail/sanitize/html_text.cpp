/*
 * Turns an HTML body into readable plain text. html_to_text reads the whole document with no limit
 * and keeps only the text. A TextWriter gets each token through take and then one finish call.
 * take collapses blanks, writes line breaks for blocks, breaks and cells, and skips hidden
 * elements up to their end tag. It stops taking anything once settle finds a character other than
 * a blank or line end past the limit.
 */
#include "mail/sanitize/html_text.h"

#include "mail/sanitize/elements.h"
#include "mail/sanitize/read.h"

namespace lumarth::mail {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::string html_to_text(std::string_view html) {
    return std::move(read_html(html, HtmlReadingRequest{.text_limit = std::string::npos}).text);
}

// Trailing blanks go first. Line ends are then added until `wanted` of them close the text: "a\n"
// with wanted 2 gets one more. An empty text gets none, so the text never starts with blank lines.
void TextWriter::line_break(int wanted) {
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    if (out_.empty()) return;
    int have = 0;
    // At most `wanted` line ends are counted, so `wanted - have` never goes below zero.
    for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && have < wanted; ++it) ++have;
    out_.append(static_cast<std::size_t>(wanted - have), '\n');
}

// Only blanks and line ends at the end are ever taken back: once a character other than those
// lies beyond the limit, the text is sure to be longer than the limit.
void TextWriter::settle(std::size_t from) {
    // Only what was just appended is looked at, so that long blank endings stay linear.
    for (std::size_t i = out_.size(); i > from && i > limit_; --i) {
        if (out_[i - 1] != ' ' && out_[i - 1] != '\n') {
            cut_ = true;
            return;
        }
    }
}

void TextWriter::append_run(std::string_view text) {
    // Blanks collapse to one blank, none at a line's start; NUL characters are dropped.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        while (i < text.size() && !is_blank(text[i]) && text[i] != '\0') ++i;
        out_.append(text.substr(start, i - start));
        if (i >= text.size()) break;
        // A NUL inside a word does not split it: "a\0b" gives "ab".
        if (text[i] == '\0') {
            ++i;
            continue;
        }
        while (i < text.size() && (is_blank(text[i]) || text[i] == '\0')) {
            // The check is against the text already written, so a blank is never doubled even
            // across tokens, and none follows a line end.
            if (is_blank(text[i]) && !out_.empty() && out_.back() != ' ' && out_.back() != '\n') {
                out_ += ' ';
            }
            ++i;
        }
    }
}

void TextWriter::take(const html::Token& token) {
    if (cut_) return;
    const std::string_view name = token.tag->name;
    // Every token is dropped until an end tag with the same name, even when another element of
    // that name opened inside it.
    if (!hidden_.empty()) {
        if (token.kind == html::TokenKind::end_tag && name == hidden_) hidden_.clear();
        return;
    }
    switch (token.kind) {
        case html::TokenKind::start_tag: {
            const std::uint32_t flags = html::element_flags(name);
            if (flags & html::kTextHidden) {
                // A self-closing hidden element has no content, so there is nothing to skip.
                if (!token.tag->self_closing) hidden_ = name;
            } else if (name == "br") {
                while (!out_.empty() && out_.back() == ' ') out_.pop_back();
                out_ += '\n';
            } else if (name == "td" || name == "th") {
                // Cells of one row are set apart by a single blank.
                if (!out_.empty() && out_.back() != '\n' && out_.back() != ' ') out_ += ' ';
            } else if (flags & html::kTextBlock) {
                line_break(name == "p" ? 2 : 1);
                // pre_ counts nested pre elements; while it is above zero, text is kept as
                // written.
                if (name == "pre") ++pre_;
            }
            break;
        }
        case html::TokenKind::end_tag:
            if (html::element_flags(name) & html::kTextBlock) {
                line_break(name == "p" ? 2 : 1);
                if (name == "pre" && pre_ > 0) --pre_;
            }
            break;
        case html::TokenKind::text: {
            const std::size_t from = out_.size();
            if (pre_ > 0) {
                out_.append(token.data);
            } else {
                append_run(token.data);
            }
            // Only text tokens are checked, since tags add nothing but blanks and line ends.
            settle(from);
            break;
        }
        case html::TokenKind::comment:
        case html::TokenKind::doctype:
            break;
    }
}

std::string TextWriter::finish() {
    // A cut text keeps its end as it is.
    if (!cut_) {
        while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\n')) out_.pop_back();
    }
    return std::move(out_);
}

}  // namespace lumarth::mail
