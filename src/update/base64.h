#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace lumarth::update {

// Standard Base64 (RFC 4648 alphabet with "=" padding), strictly: the length must be a multiple
// of four, padding only at the end, no blanks inside and no bits left over in the last group.
// A key or a signature has exactly one spelling, so a damaged one is refused, never half-read.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace lumarth::update
