#pragma once

// One reading of a message's HTML: a single token stream feeds the sanitiser's tree, the link and
// picture analysis and the readable text, whichever are asked for, with each distinct piece of
// CSS sanitised once.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail/sanitize/sanitize.h"
#include "mail/sanitize/serialise.h"

namespace lumarth::mail {

struct HtmlReadingRequest {
    std::string* body = nullptr;                // the sanitised body is appended here
    std::vector<MessageLink>* links = nullptr;  // the analysis: links appended, counts returned
    std::optional<std::size_t> text_limit;      // the readable text, up to this many bytes
    std::stop_token stop;                       // once requested, the reading ends unfinished
    // The body's tree builder: the compact one where it can (else Gumbo), or Gumbo only. The two
    // give the same body; the tests compare them.
    TreeBuilder tree_builder = TreeBuilder::compact;
    TreeBuilder* built_by = nullptr;  // set to the builder that built the body
    // Set where the compact builder built a tree Gumbo would build otherwise (tree.h).
    bool* gumbo_differs = nullptr;
    std::string* outline = nullptr;  // the whole tree the builder built (TreeOutline)
};

struct HtmlReading {
    HtmlCounts counts;
    std::string text;
    // The text goes on past the limit: `text` then holds more than the limit, and its first
    // limit + 1 bytes are those of the whole text.
    bool text_cut = false;
    // The stop was requested before the reading was done: nothing of it is usable.
    bool stopped = false;
};

HtmlReading read_html(std::string_view html, const HtmlReadingRequest& request);

}  // namespace lumarth::mail
