#pragma once

#include <string>

namespace lumarth::mail {

// Appends the UTF-8 form of `c`, which the caller has already made a scalar value (no surrogate,
// nothing above U+10FFFF): both the character references of HTML and the escapes of CSS replace
// the others with U+FFFD before they get here.
void append_utf8(std::string& out, char32_t c);

}  // namespace lumarth::mail
