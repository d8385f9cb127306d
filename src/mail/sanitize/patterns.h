#pragma once

// The fixed patterns of the sanitiser and of rendering, compiled once per process on first use
// and shared read-only. RE2's \s and \b only know ASCII; the patterns spell out the Unicode
// classes they mean: white space is [\t\n\x0B\f\r \p{Z}\x{85}], a word character is a letter,
// mark, decimal digit, connector punctuation or a joiner.

#include <re2/re2.h>

#include <string_view>

namespace lumarth::mail::patterns {

inline std::string_view view(const re2::StringPiece& piece) {
    return {piece.data(), piece.size()};
}

const re2::RE2& style_element();  // (1) "<style ...>" (2) its text (3) "</style>"
const re2::RE2& css_escape();     // (1) hexadecimal digits, or (2) the escaped character
const re2::RE2& css_comment();
const re2::RE2& css_import();
const re2::RE2& css_url();          // (1) the argument, quoted or not
const re2::RE2& css_url_opening();  // "url(" left without its ")"
const re2::RE2& css_image_set();
const re2::RE2& css_image_set_opening();
const re2::RE2& css_active_content();
const re2::RE2& domain();  // (1) the domain
const re2::RE2& hidden_style();
const re2::RE2& text_url();  // (1) the URL (the match may start one character earlier)
const re2::RE2& address();

}  // namespace lumarth::mail::patterns
