#pragma once

// The encoding an HTML part declares in its own markup, for a part whose MIME header names none
// the standard knows: the HTML standard's prescan of the first 1024 bytes for a meta element
// with a charset (or an http-equiv Content-Type and a content with one), as a browser reads a
// page its server sent without a charset.

#include <optional>
#include <string_view>

#include "mail/charset.h"

namespace lumarth::mail {

std::optional<Encoding> prescan_html_encoding(std::string_view bytes);

}  // namespace lumarth::mail
