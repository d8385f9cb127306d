#pragma once

// A decoded picture: 8-bit samples, rows top to bottom, no padding between rows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumarth::pictures {

// What a picture file holds, told by its first bytes.
enum class PictureFormat { jpeg, png, gif, webp, bmp, tiff };

// "jpeg", "png", "gif", "webp", "bmp", "tiff".
std::string_view format_name(PictureFormat format);

// The format the leading bytes announce; the file's name plays no part. None when no known
// signature matches.
std::optional<PictureFormat> detect_format(std::span<const std::uint8_t> bytes);

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
    std::uint32_t channels = 3;
    std::vector<std::uint8_t> pixels;  // width * height * channels

    bool has_alpha() const { return channels == 2 || channels == 4; }
    std::size_t row_bytes() const { return std::size_t{width} * channels; }
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * row_bytes(); }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * row_bytes(); }
};

// A picture of the given size with every sample zero. Throws std::bad_alloc like any allocation.
Picture make_picture(std::uint32_t width, std::uint32_t height, std::uint32_t channels);

// Channel conversions. Grey is the luma of Rec. 709 (0.2126 R + 0.7152 G + 0.0722 B); an alpha
// channel is dropped without blending, or added as opaque.
Picture to_grey(const Picture& picture);
Picture to_rgb(const Picture& picture);
Picture to_rgba(const Picture& picture);

// RGB when the picture has no alpha channel, RGBA when it has one: the form the clean copy works
// on. A picture already in that form is moved through unchanged.
Picture to_colour(Picture&& picture);

}  // namespace lumarth::pictures
