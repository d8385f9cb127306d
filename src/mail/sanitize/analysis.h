#pragma once

// The link and picture analysis of a message's HTML, fed the tokens of the one reading (read.h).

#include <optional>
#include <string>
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

    std::vector<MessageLink>& links_;
    CssCache& css_;
    HtmlCounts counts_;
    std::optional<OpenLink> open_;
    std::optional<std::string> style_text_;
};

}  // namespace lumarth::mail
