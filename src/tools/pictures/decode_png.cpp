// PNG through libpng. Like libjpeg, libpng leaves an error only by longjmp, so the decoding runs
// in a frame that holds nothing with a destructor.

#include <png.h>

#include <cstring>
#include <new>
#include <vector>

#include "tools/pictures/decode.h"

namespace lumarth::pictures {
namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->at) png_error(png, "truncated");
    std::memcpy(out, reader->data + reader->at, count);
    reader->at += count;
}

void on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Ancillary chunks the picture does not need: skipped unread, so that thousands of text chunks or
// a compressed text bomb cost no more than their bytes.
constexpr png_byte kIgnored[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0"
    "tIME\0zTXt";

bool decode_into(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits,
                 Picture* out, std::vector<png_bytep>* rows) {
    Reader reader{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, read_bytes);
    png_set_user_limits(png, limits.max_side, limits.max_side);
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnored,
                                static_cast<int>(sizeof kIgnored / 5));
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colour = png_get_color_type(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    unsigned native_channels = 0;
    switch (colour) {
        case PNG_COLOR_TYPE_GRAY:
            native_channels = transparency ? 2 : 1;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            native_channels = 2;
            break;
        case PNG_COLOR_TYPE_PALETTE:
        case PNG_COLOR_TYPE_RGB:
            native_channels = transparency ? 4 : 3;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            native_channels = 4;
            break;
        default:
            png_destroy_read_struct(&png, &info, nullptr);
            return false;
    }
    // 16-bit samples are scaled to 8 bits row by row as they are read: the picture is held at
    // one byte a sample whatever the file's depth.
    if (!within_limits(width, height, native_channels, limits)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    png_set_expand(png);
    png_set_scale_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const unsigned channels = png_get_channels(png, info);
    if (channels != native_channels || png_get_bit_depth(png, info) != 8 ||
        png_get_rowbytes(png, info) != std::size_t{width} * channels) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    try {
        *out = allocate_picture(width, height, channels);
        rows->resize(height);
    } catch (const std::bad_alloc&) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = out->row(y);
    png_read_image(png, rows->data());
    // What follows the pixels (text, the end chunk) changes nothing in the picture.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::optional<Picture> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    Picture picture;
    std::vector<png_bytep> rows;
    if (!decode_into(bytes.data(), bytes.size(), limits, &picture, &rows)) return std::nullopt;
    return picture;
}

}  // namespace lumarth::pictures
