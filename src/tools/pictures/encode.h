#pragma once

// Encoding pictures afresh from pixels: nothing but the pixels (no metadata, no colour profile,
// no comment) reaches the file.

#include <cstdint>
#include <optional>
#include <string>

#include "tools/pictures/picture.h"

namespace lumarth::pictures {

// The encoders write the picture turned and mirrored as an EXIF orientation says (1 to 8; any
// other value writes it as stored). The turned rows are made as they are written, a few at a time,
// so a turned picture costs no second copy of itself.

// A baseline JPEG at `quality` (1–100) from an RGB or RGBA picture; an alpha channel is dropped
// without blending. Colour is sampled at half resolution unless `full_chroma` is set. None when
// encoding fails or the picture has another channel count.
std::optional<std::string> encode_jpeg(const Picture& picture, int quality,
                                       bool full_chroma = false, int orientation = 1);

// A PNG at the given zlib level (-1 is zlib's default) with libpng's default filtering, in the
// picture's own channel layout, or as RGBA when `as_rgba` is set (alpha added as opaque).
std::optional<std::string> encode_png(const Picture& picture, int zlib_level = -1,
                                      bool as_rgba = false, int orientation = 1);

}  // namespace lumarth::pictures
