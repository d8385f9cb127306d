// libjpeg and libpng report errors only by longjmp, so each encoder runs in a function whose own
// frame holds nothing with a destructor; what they write belongs to the caller.

#include "tools/pictures/encode.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <new>
#include <vector>

namespace lumarth::pictures {
namespace {

struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void jpeg_silent(j_common_ptr) {}

bool jpeg_into(const Picture& picture, int quality, bool full_chroma, std::string* out) {
    jpeg_compress_struct info{};
    JpegErrors errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpeg_fail;
    errors.base.output_message = jpeg_silent;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = picture.width;
    info.image_height = picture.height;
    // libjpeg-turbo reads RGBA directly and ignores the fourth byte.
    info.input_components = static_cast<int>(picture.channels);
    info.in_color_space = picture.channels == 4 ? JCS_EXT_RGBA : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (full_chroma) {
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[16];
    while (info.next_scanline < info.image_height) {
        const JDIMENSION first = info.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, info.image_height - first);
        for (JDIMENSION i = 0; i < count; ++i) {
            rows[i] = const_cast<JSAMPROW>(picture.row(first + i));
        }
        jpeg_write_scanlines(&info, rows, count);
    }
    jpeg_finish_compress(&info);
    bool copied = true;
    try {
        out->assign(reinterpret_cast<const char*>(buffer), size);
    } catch (const std::bad_alloc&) {
        copied = false;
    }
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return copied;
}

void png_fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void png_silent(png_structp, png_const_charp) {}

void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    bool appended = true;
    try {
        out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        appended = false;
    }
    if (!appended) png_error(png, "out of memory");
}

void png_no_flush(png_structp) {}

bool png_into(const Picture& picture, int zlib_level, bool as_rgba, std::string* out,
              std::vector<std::uint8_t>* rgba_row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_silent);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, png_append, png_no_flush);
    if (zlib_level >= 0) png_set_compression_level(png, zlib_level);
    int colour = PNG_COLOR_TYPE_RGB;
    switch (picture.channels) {
        case 1:
            colour = PNG_COLOR_TYPE_GRAY;
            break;
        case 2:
            colour = PNG_COLOR_TYPE_GRAY_ALPHA;
            break;
        case 4:
            colour = PNG_COLOR_TYPE_RGB_ALPHA;
            break;
        default:
            break;
    }
    const bool add_alpha = as_rgba && picture.channels == 3;
    if (add_alpha) colour = PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, picture.width, picture.height, 8, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        if (!add_alpha) {
            png_write_row(png, picture.row(y));
            continue;
        }
        const std::uint8_t* in = picture.row(y);
        std::uint8_t* out = rgba_row->data();
        for (std::uint32_t x = 0; x < picture.width; ++x, in += 3, out += 4) {
            out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 0xFF;
        }
        png_write_row(png, rgba_row->data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<std::string> encode_jpeg(const Picture& picture, int quality, bool full_chroma) {
    if (picture.channels != 3 && picture.channels != 4) return std::nullopt;
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    std::string out;
    if (!jpeg_into(picture, quality, full_chroma, &out)) return std::nullopt;
    return out;
}

std::optional<std::string> encode_png(const Picture& picture, int zlib_level, bool as_rgba) {
    if (picture.channels < 1 || picture.channels > 4) return std::nullopt;
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    std::string out;
    std::vector<std::uint8_t> rgba_row;
    if (as_rgba && picture.channels == 3) rgba_row.resize(std::size_t{picture.width} * 4);
    if (!png_into(picture, zlib_level, as_rgba, &out, &rgba_row)) return std::nullopt;
    return out;
}

}  // namespace lumarth::pictures
