#pragma once

// The k-anonymity range query of the password breach check: the SHA-1 of a password split into
// the five characters that are sent and the thirty-five that never leave the computer, and the
// count read back from the service's list of suffixes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/secret_text.h"

namespace lumarth::tools {

inline constexpr std::size_t kRangePrefixLength = 5;
inline constexpr std::size_t kRangeSuffixLength = 35;

struct RangeParts {
    std::string prefix;      // upper-case hexadecimal; the only part that is sent
    api::SecretText suffix;  // upper-case hexadecimal; zeroed when released
};

// The upper-case hexadecimal SHA-1 of `password`'s bytes, split after its fifth character. No
// other copy of the hash is left in memory.
RangeParts password_range_parts(std::string_view password);

// The count of the first reply line whose hash suffix is `suffix` (ASCII letters compared without
// regard to case); 0 when no line matches or that line's count is not an unsigned 64-bit decimal
// number (an optional leading "+" allowed). Lines end at line feeds and are trimmed of white
// space, so carriage returns do not matter; lines without a colon are passed over.
std::uint64_t range_count_for_suffix(std::string_view reply, std::string_view suffix);

}  // namespace lumarth::tools
