#pragma once

// The decoders: JPEG (libjpeg-turbo), PNG (libpng), GIF (giflib), WebP (libwebp) and BMP
// (GdkPixbuf behind our own header check). Each checks the picture's size against the limits
// before it allocates the pixels, so a small file that announces a huge picture costs nothing.

#include <cstdint>
#include <optional>
#include <span>

#include "tools/pictures/picture.h"

namespace lumarth::pictures {

struct DecodeLimits {
    std::uint32_t max_side = 12000;
    // Judged on the format's own decoded layout (three bytes a pixel for RGB, four with alpha,
    // twice that for 16-bit PNG samples), whatever form the pixels are then kept in.
    std::uint64_t max_bytes = std::uint64_t{512} << 20;
};

// True when a picture of this size, `bytes_per_pixel` bytes a pixel in its decoded layout, may be
// decoded. A side of 0 never may.
bool within_limits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                   const DecodeLimits& limits);

// Decodes the picture in `format`. None for a format without decoder (TIFF), a damaged file, or a
// picture over a limit. Grey, grey with alpha, RGB or RGBA, as the file holds it; 16-bit samples
// are scaled to 8 bits and palettes expanded. Only the first frame of an animation is decoded.
std::optional<Picture> decode_picture(PictureFormat format, std::span<const std::uint8_t> bytes,
                                      const DecodeLimits& limits = {});

std::optional<Picture> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
std::optional<Picture> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
std::optional<Picture> decode_gif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
std::optional<Picture> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
std::optional<Picture> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

}  // namespace lumarth::pictures
