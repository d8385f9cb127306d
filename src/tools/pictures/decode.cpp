/*
 * Checks whether an announced picture size may be decoded, and hands a file's bytes to the decoder
 * for its format; TIFF, and any format value the switch does not list, give none.
 */
#include "tools/pictures/decode.h"

namespace lumarth::pictures {

bool within_limits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                   const DecodeLimits& limits) {
    if (width == 0 || height == 0) return false;
    // With the default limits, 12000 by 12000 at 4 bytes a pixel passes the side check but not the
    // byte check: 144,000,000 pixels exceed 536,870,912 / 4 = 134,217,728.
    if (width > limits.max_side || height > limits.max_side) return false;
    // Both sides are at most 2^32, so the product cannot overflow before the division.
    return width * height <= limits.max_bytes / bytes_per_pixel;
}

std::optional<Picture> decode_picture(PictureFormat format, std::span<const std::uint8_t> bytes,
                                      const DecodeLimits& limits) {
    switch (format) {
        case PictureFormat::jpeg:
            return decode_jpeg(bytes, limits);
        case PictureFormat::png:
            return decode_png(bytes, limits);
        case PictureFormat::gif:
            return decode_gif(bytes, limits);
        case PictureFormat::webp:
            return decode_webp(bytes, limits);
        case PictureFormat::bmp:
            return decode_bmp(bytes, limits);
        case PictureFormat::tiff:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace lumarth::pictures
