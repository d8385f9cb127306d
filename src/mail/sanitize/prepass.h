#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumarth::mail::html {

// Limits that keep the tree builder linear: it walks the open elements for many tokens, and each
// formatting element still active is cloned again wherever it is reopened.
inline constexpr std::size_t kMaxOpenElements = 512;
inline constexpr std::size_t kMaxActiveFormatting = 16;

// Rewrites an HTML fragment into a plain form that the tree builder reads token for token as this
// pass did (no raw text that could hold markup, no comments, escaped text, quoted attributes),
// dropping what the sanitiser would drop with its content anyway (script, title, textarea,
// iframe, noscript, noembed, noframes) and every start tag past the limits above. A model of the
// open elements that never closes one the tree builder keeps open decides the limits.
std::string prepare_for_tree(std::string_view html);

}  // namespace lumarth::mail::html
