#pragma once

// Header values whose charsets are read as the web's Encoding Standard reads them. GMime decodes
// encoded words with its own reading of charset names (iso-8859-1 as Latin-1, whose bytes 0x80
// to 0x9F are control characters, and 8-bit bytes under us-ascii as "?") and raw 8-bit bytes as
// UTF-8 or else Latin-1. So each header's raw value is first rewritten into one that GMime
// decodes to the standard's text: every encoded word in a charset the standard knows becomes a
// UTF-8 one holding the text its decoder gives, and a value that is not UTF-8 has its 8-bit
// bytes read as windows-1252 (the standard's reading of Latin-1). GMime then decodes as before,
// with its own rules for where encoded words may stand.

#include <string>
#include <string_view>

namespace lumarth::mail {

// The raw value rewritten so; the value itself when nothing in it needs it.
std::string header_value_for_decoding(std::string_view raw);

}  // namespace lumarth::mail
