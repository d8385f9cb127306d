#pragma once

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF. U+0000 is a
// character like any other.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumarth::core {

// The sequence at the start of some bytes.
struct Utf8Sequence {
    // When valid, the whole sequence (1 to 4 bytes). When not, the longest start of a well-formed
    // sequence found there (1 to 3 bytes): a decoder replaces exactly those bytes and goes on.
    std::size_t length = 1;
    bool valid = false;
    char32_t code_point = 0;  // only when valid
};

// Reads the sequence that starts `bytes`, which must not be empty.
Utf8Sequence utf8_next(std::string_view bytes);

bool utf8_is_valid(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD, one replacement for each longest start
// of a sequence (utf8_next's length), as decoders conventionally do.
std::string utf8_lossy(std::string_view bytes);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without Unicode white space at either end. Trimming stops at an invalid sequence.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace lumarth::core
