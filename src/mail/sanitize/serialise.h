#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mail/sanitize/css_cache.h"

namespace lumarth::mail {
namespace html {
class GumboNames;
}

// Which tree builder built the body: the compact one (tree.h) where it can, else Gumbo.
enum class TreeBuilder { compact, gumbo };

// The whole tree a builder built, for the checks of the builders against another parser: every
// element as "<name>", its content, then "</>"; text with "&", "<", ">" and the carriage return
// written as references; nothing of a style element's text.
struct TreeOutline {
    std::string* out = nullptr;
    const html::GumboNames* names = nullptr;  // Gumbo's input: the names stand-ins stand for
};

// The compact builder (tree.h) writing the kept part of the tree to `out` as the tree's input is
// written. Once it gave up, what it appended to `out` is to be thrown away.
class CompactBody {
public:
    CompactBody(const CssCache& css, std::string& out, std::string* outline = nullptr);
    ~CompactBody();
    CompactBody(const CompactBody&) = delete;
    CompactBody& operator=(const CompactBody&) = delete;

    // As html::CompactTree::feed and gumbo_differs.
    std::optional<std::size_t> feed(std::string_view input, bool end);
    bool gumbo_differs() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Builds the tree of the tree's input (prepass.h) and appends the kept part of it, the allowed
// elements and attributes with their CSS from the cache, to `out`. `builder` gumbo skips the
// compact builder. Returns the builder that built it.
TreeBuilder serialise_body(const std::string& tree_input, const CssCache& css, std::string& out,
                           TreeBuilder builder = TreeBuilder::compact, TreeOutline outline = {});

}  // namespace lumarth::mail
