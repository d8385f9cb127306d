#pragma once

#include <string>
#include <string_view>

namespace lumarth::mail {

// `text` lower-cased with Unicode's full case mapping (a character may become several); invalid
// UTF-8 comes out as U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace lumarth::mail
