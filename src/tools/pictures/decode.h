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
    // Judged on what decoding really takes: the picture in the layout the decoding library fills
    // (three bytes a pixel for RGB, four with alpha; 16-bit PNG samples are scaled to 8 bits row
    // by row, so they take no more) together with the library's own buffers for the whole picture
    // (a progressive JPEG's coefficients, a lossless WebP's pixels).
    std::uint64_t max_bytes = std::uint64_t{512} << 20;
};

// More scans than this make a JPEG damaged: each is a pass over the whole picture. They are counted
// on the file's markers before anything is decoded, so that a file of thousands of scans costs no
// more to refuse than reading its bytes.
inline constexpr unsigned kMaxJpegScans = 100;

// True when a picture of this size, `bytes_per_pixel` bytes a pixel in its decoded layout, may be
// decoded. A side of 0 never may.
bool within_limits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                   const DecodeLimits& limits);

// Decodes the picture in `format`. None for a format without decoder (TIFF), a damaged file, or a
// picture over a limit. Grey, grey with alpha, RGB or RGBA, as the file holds it; 16-bit samples
// are scaled to 8 bits and palettes expanded. Only the first frame of an animation is decoded.
std::optional<Picture> decode_picture(PictureFormat format, std::span<const std::uint8_t> bytes,
                                      const DecodeLimits& limits = {});

// How far decoding a JPEG got: the scans the decoder began to read.
struct JpegTrace {
    unsigned scans_started = 0;
};

std::optional<Picture> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                   JpegTrace* trace = nullptr);

// The number of scans a JPEG's markers announce, found as the decoder finds its markers (segments
// skipped by their length, entropy-coded data up to the next marker), without decoding anything.
// Counting stops at the end of the image, at a marker structure that breaks off, or once the count
// passes `stop_after`.
unsigned jpeg_scan_count(std::span<const std::uint8_t> bytes, unsigned stop_after);

// A JPEG decoded once for a picture check that needs its colours only small: the picture at full
// size in 8-bit grey (the luma of `to_grey`), and in colour (RGB, or grey for a grey file) at
// 1/`denominator` of each side, rounded up, each pixel the average of the block of pixels it
// stands for. The limits are judged as for decoding the whole picture in colour.
struct GreyAndReduced {
    Picture grey;
    Picture reduced;
};
std::optional<GreyAndReduced> decode_jpeg_grey_and_reduced(std::span<const std::uint8_t> bytes,
                                                           const DecodeLimits& limits,
                                                           unsigned denominator);

// The size a JPEG's header announces.
struct JpegSize {
    std::uint32_t width = 0, height = 0;
};
std::optional<JpegSize> jpeg_size(std::span<const std::uint8_t> bytes);
std::optional<Picture> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
std::optional<Picture> decode_gif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
std::optional<Picture> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
std::optional<Picture> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

}  // namespace lumarth::pictures
