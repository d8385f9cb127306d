#pragma once

// What the readers of a message's HTML need to know about an element by its (lower-case) name,
// looked up once per tag.

#include <cstdint>
#include <string_view>

namespace lumarth::mail::html {

enum ElementFlag : std::uint32_t {
    kVoidElement = 1u << 0,     // has no end tag
    kFormatting = 1u << 1,      // the tree builder's formatting elements
    kSpecial = 1u << 2,         // the tree builder's special HTML elements
    kScopeBoundary = 1u << 3,   // ends the scope of an end tag (and select)
    kScoped = 1u << 4,          // an end tag that closes its element when in scope
    kTablePart = 1u << 5,       // td, th, tr, tbody, thead, tfoot, caption, colgroup
    kClosesP = 1u << 6,         // its start tag closes a p element in button scope
    kDroppedRaw = 1u << 7,      // dropped with its content, read as raw text
    kTextBlock = 1u << 8,       // a line break before and after it in the readable text
    kTextHidden = 1u << 9,      // its content is not readable text
    kForeignHidden = 1u << 10,  // inside SVG or MathML: content that is never shown
    // The tree's input handles it itself: SVG, MathML, templates, selects, xmp, plaintext, and
    // the document tags a body ignores.
    kPrepassOwn = 1u << 11,
};

std::uint32_t element_flags(std::string_view name);

// Attributes that can survive the sanitiser on some element, and the two that change how the tree
// is built (a hidden input in a table, an HTML annotation in MathML).
bool useful_attribute(std::string_view name);

}  // namespace lumarth::mail::html
