#pragma once

#include <string>

#include "mail/sanitize/css_cache.h"

namespace lumarth::mail {

// Which tree builder built the body: the compact one (tree.h) where it can, else Gumbo.
enum class TreeBuilder { compact, gumbo };

// Builds the tree of the tree's input (prepass.h) and appends the kept part of it, the allowed
// elements and attributes with their CSS from the cache, to `out`. `builder` gumbo skips the
// compact builder. Returns the builder that built it.
TreeBuilder serialise_body(const std::string& tree_input, const CssCache& css, std::string& out,
                           TreeBuilder builder = TreeBuilder::compact);

}  // namespace lumarth::mail
