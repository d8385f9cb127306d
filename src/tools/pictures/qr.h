#pragma once

// QR codes in a picture, through ZXing.

#include <string>
#include <string_view>
#include <vector>

#include "tools/pictures/findings.h"
#include "tools/pictures/picture.h"

namespace lumarth::pictures {

// At most the first `count` characters (Unicode scalar values) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

// Appends a "qr" finding for every QR symbol in the picture, in the decoder's order: the label
// carries the first 80 characters of its text, the region the corners' bounding box. The picture
// is searched at full size in 8-bit grey.
void append_qr_findings(const Picture& picture, std::vector<Finding>& findings);

}  // namespace lumarth::pictures
