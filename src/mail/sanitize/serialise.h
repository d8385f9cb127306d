#pragma once

#include <string>

#include "mail/sanitize/css_cache.h"

namespace lumarth::mail {

// Builds the tree of the tree's input (prepass.h) and appends the kept part of it, the allowed
// elements and attributes with their CSS from the cache, to `out`.
void serialise_body(const std::string& tree_input, const CssCache& css, std::string& out);

}  // namespace lumarth::mail
