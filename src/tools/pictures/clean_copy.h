#pragma once

// The clean copy (`picture_export`, behind `post_export`): a new file encoded from the decoded
// pixels only, with chosen areas blurred or covered. Nothing of the source file's metadata (EXIF,
// XMP, colour profile, comments) reaches it. The areas are given in the stored pixel order, as the
// check's preview shows the picture; the copy is then turned as the EXIF orientation says, so that
// a phone photo taken upright is saved upright although the orientation itself is not kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tools/pictures/findings.h"
#include "tools/pictures/load.h"
#include "tools/pictures/resample.h"

namespace lumarth::pictures {

enum class RedactionMode { blur, cover };

struct Redaction {
    RedactionMode mode = RedactionMode::cover;
    Region region;
};

// The pixels a redaction changes: columns [x0, x1) and rows [y0, y1).
struct PixelArea {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const PixelArea&) const = default;
};

// The region widened by a margin of 0.01 of the picture's width or height on every side, in
// pixels, computed in 32-bit floating point: left and top edges cut toward zero, right and bottom
// edges rounded up, then clamped to the picture. None when nothing is left.
std::optional<PixelArea> redaction_area(const Region& region, std::uint32_t width,
                                        std::uint32_t height);

// How an area of this size is blurred: blocks of a twelfth of its longer side (at least 8 pixels),
// then a Gaussian of a tenth of that side (at least 6).
struct BlurPlan {
    std::uint32_t block = 0;
    Size reduced;
    float sigma = 0;
};
BlurPlan blur_plan(std::uint32_t width, std::uint32_t height);

// The cover colour: red 17, green 19, blue 23, opaque.
inline constexpr std::uint8_t kCover[4] = {0x11, 0x13, 0x17, 0xFF};

// Applies one redaction to an RGB or RGBA picture.
void apply_redaction(Picture& picture, const Redaction& redaction);

enum class DestinationFormat { jpeg, png };

// The destination's format from its extension (after the last dot of its last component, in ASCII
// lower case): "jpg" and "jpeg" are JPEG, "png" is PNG; anything else, no extension, or one that
// is not UTF-8, is none.
std::optional<DestinationFormat> destination_format(std::string_view path);

// True when the two paths are the same text, or the same component by component ("a//b" and
// "a/./b" both equal "a/b"). Paths are not made absolute and links are not followed.
bool same_path(std::string_view a, std::string_view b);

// Writes the clean copy of `source` to `destination`. Refused with "would_overwrite_original"
// when the destination names the source, by its text or its components, or is the very same file
// (same device and inode, also through a link); with "unsupported_destination" for an extension
// other than jpg, jpeg or png; with the load's reasons for the source; "INTERNAL" when encoding
// fails; "unwritable" when the destination cannot be written (also when it is not a regular file).
core::Result<void> picture_export(const std::string& source, const std::string& destination,
                                  const std::vector<Redaction>& redactions,
                                  const LoadOptions& options = {});

}  // namespace lumarth::pictures
