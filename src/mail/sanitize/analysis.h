#pragma once

// The link and picture analysis of a message's HTML, fed the tokens of the one reading (read.h).

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "mail/sanitize/css_cache.h"
#include "mail/sanitize/sanitize.h"
#include "mail/sanitize/tokenizer.h"

namespace lumarth::mail {

class HtmlAnalysis {
public:
    HtmlAnalysis(std::vector<MessageLink>& links, CssCache& css) : links_(links), css_(css) {}

    // Tokens as the tokenizer reads them when it switches its text state after every start tag
    // that has one (text_state_after).
    void take(const html::Token& token);
    HtmlCounts finish();

private:
    struct OpenLink {
        std::string href;
        std::string text;
        std::optional<std::string> picture_text;
    };
    void close_link();
    void finish_style();
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
    // Adds `text` to `set` within the memory the analysis keeps for what it read before.
    void remember(TextSet& set, std::string text);
    static constexpr std::size_t kMaxRememberedBytes = 256 * 1024;
    static constexpr std::size_t kEntryBytes = 64;  // what an entry costs besides its text

    std::vector<MessageLink>& links_;
    CssCache& css_;
    HtmlCounts counts_;
    std::optional<OpenLink> open_;
    std::optional<std::string> style_text_;
    // The hrefs of links read so far (within the memory below).
    TextSet read_hrefs_;
    std::size_t remembered_bytes_ = 0;
};

}  // namespace lumarth::mail
