#pragma once

#include <string>
#include <string_view>

namespace lumarth::mail {

// Appends the UTF-8 form of `c`, which the caller has already made a scalar value (no surrogate,
// nothing above U+10FFFF): both the character references of HTML and the escapes of CSS replace
// the others with U+FFFD before they get here.
void append_utf8(std::string& out, char32_t c);

// Whether the bytes are strict UTF-8 (core::utf8_is_valid's rules), checked a word at a time
// through ASCII.
bool utf8_valid(std::string_view bytes);

// Appends the bytes with every invalid sequence replaced by U+FFFD, as core::utf8_lossy does,
// copying valid runs whole.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The text itself when it is valid UTF-8 (no copy), else its lossy form.
std::string utf8_lossy_in_place(std::string&& text);

}  // namespace lumarth::mail
