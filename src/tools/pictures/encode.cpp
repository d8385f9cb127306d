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
#include <cstring>
#include <new>
#include <vector>

namespace lumarth::pictures {
namespace {

// The rows of a picture as an EXIF orientation shows it, made a band at a time.
class OrientedRows {
public:
    // Turned a quarter, each stored row gives a band a run of this many neighbouring pixels: long
    // enough that fetching it from memory is mostly reading, not waiting.
    static constexpr std::uint32_t kBand = 128;

    OrientedRows(const Picture& picture, int orientation)
        : picture_(picture), orientation_(orientation >= 2 && orientation <= 8 ? orientation : 1) {}

    // Turned a quarter (orientations 5 to 8), the stored columns become the rows.
    bool swaps() const { return orientation_ >= 5; }
    std::uint32_t width() const { return swaps() ? picture_.height : picture_.width; }
    std::uint32_t height() const { return swaps() ? picture_.width : picture_.height; }
    // As stored: the picture's own rows serve, nothing is made.
    bool as_stored() const { return orientation_ == 1; }
    std::size_t band_bytes() const { return std::size_t{kBand} * width() * picture_.channels; }

    // Fills `count` (at most kBand) rows from `first` into `band`, rows packed one after another.
    void fill(std::uint32_t first, std::uint32_t count, std::uint8_t* band) const {
        switch (picture_.channels) {
            case 1:
                return fill_with<1>(first, count, band);
            case 2:
                return fill_with<2>(first, count, band);
            case 3:
                return fill_with<3>(first, count, band);
            default:
                return fill_with<4>(first, count, band);
        }
    }

private:
    template <std::uint32_t N>
    void fill_with(std::uint32_t first, std::uint32_t count, std::uint8_t* band) const {
        const std::uint32_t w = picture_.width, h = picture_.height;
        const std::size_t out_row = std::size_t{width()} * N;
        if (!swaps()) {
            // 2 mirrors across, 3 turns upside down (both), 4 mirrors top to bottom.
            const bool across = orientation_ == 2 || orientation_ == 3;
            const bool down = orientation_ == 3 || orientation_ == 4;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t y = first + i;
                const std::uint8_t* in = picture_.row(down ? h - 1 - y : y);
                std::uint8_t* out = band + i * out_row;
                if (!across) {
                    std::memcpy(out, in, out_row);
                    continue;
                }
                for (std::uint32_t x = 0; x < w; ++x) {
                    std::memcpy(out + std::size_t{x} * N, in + std::size_t{w - 1 - x} * N, N);
                }
            }
            return;
        }
        // Shown row y is stored column y (5, 6) or w - 1 - y (7, 8); shown column x is stored row
        // x (5, 8) or h - 1 - x (6, 7). Each stored row is read once a band, along the band's
        // neighbouring columns, so the reads stay in cache.
        const bool mirror_columns = orientation_ == 7 || orientation_ == 8;
        const bool mirror_rows = orientation_ == 6 || orientation_ == 7;
        const std::uint32_t lowest = mirror_columns ? w - first - count : first;
        for (std::uint32_t x = 0; x < h; ++x) {
            const std::uint8_t* in = picture_.row(mirror_rows ? h - 1 - x : x);
            // The rows are far apart in memory: the fetch of one a few ahead is started now.
            if (x + 8 < h) {
                const std::uint8_t* ahead = picture_.row(mirror_rows ? h - 9 - x : x + 8);
                for (std::size_t at = 0; at < std::size_t{count} * N; at += 64) {
                    __builtin_prefetch(ahead + std::size_t{lowest} * N + at);
                }
            }
            std::uint8_t* out = band + std::size_t{x} * N;
            for (std::uint32_t i = 0; i < count; ++i, out += out_row) {
                const std::uint32_t column = mirror_columns ? w - 1 - (first + i) : first + i;
                std::memcpy(out, in + std::size_t{column} * N, N);
            }
        }
    }

    const Picture& picture_;
    int orientation_;
};

struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void jpeg_silent(j_common_ptr) {}

bool jpeg_into(const OrientedRows& rows_of, const Picture& picture, int quality, bool full_chroma,
               std::string* out, std::uint8_t* band) {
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
    info.image_width = rows_of.width();
    info.image_height = rows_of.height();
    // libjpeg-turbo reads RGBA directly and ignores the fourth byte.
    info.input_components = static_cast<int>(picture.channels);
    info.in_color_space = picture.channels == 4 ? JCS_EXT_RGBA : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (full_chroma) {
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[OrientedRows::kBand];
    while (info.next_scanline < info.image_height) {
        const JDIMENSION first = info.next_scanline;
        const JDIMENSION count =
            std::min<JDIMENSION>(OrientedRows::kBand, info.image_height - first);
        if (!rows_of.as_stored()) rows_of.fill(first, count, band);
        const std::size_t row_bytes = std::size_t{info.image_width} * picture.channels;
        for (JDIMENSION i = 0; i < count; ++i) {
            rows[i] = rows_of.as_stored() ? const_cast<JSAMPROW>(picture.row(first + i))
                                          : band + i * row_bytes;
        }
        // Whatever libjpeg does not take now is made again from its row on the next round.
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

bool png_into(const OrientedRows& rows_of, const Picture& picture, int zlib_level, bool as_rgba,
              std::string* out, std::uint8_t* band, std::uint8_t* rgba_row) {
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
    const std::uint32_t width = rows_of.width(), height = rows_of.height();
    png_set_IHDR(png, info, width, height, 8, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t row_bytes = std::size_t{width} * picture.channels;
    for (std::uint32_t first = 0; first < height; first += OrientedRows::kBand) {
        const std::uint32_t count = std::min(OrientedRows::kBand, height - first);
        if (!rows_of.as_stored()) rows_of.fill(first, count, band);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* row =
                rows_of.as_stored() ? picture.row(first + i) : band + i * row_bytes;
            if (!add_alpha) {
                png_write_row(png, row);
                continue;
            }
            std::uint8_t* rgba = rgba_row;
            for (std::uint32_t x = 0; x < width; ++x, row += 3, rgba += 4) {
                rgba[0] = row[0], rgba[1] = row[1], rgba[2] = row[2], rgba[3] = 0xFF;
            }
            png_write_row(png, rgba_row);
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<std::string> encode_jpeg(const Picture& picture, int quality, bool full_chroma,
                                       int orientation) {
    if (picture.channels != 3 && picture.channels != 4) return std::nullopt;
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    const OrientedRows rows(picture, orientation);
    std::vector<std::uint8_t> band(rows.as_stored() ? 0 : rows.band_bytes());
    std::string out;
    if (!jpeg_into(rows, picture, quality, full_chroma, &out, band.data())) return std::nullopt;
    return out;
}

std::optional<std::string> encode_png(const Picture& picture, int zlib_level, bool as_rgba,
                                      int orientation) {
    if (picture.channels < 1 || picture.channels > 4) return std::nullopt;
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    const OrientedRows rows(picture, orientation);
    std::vector<std::uint8_t> band(rows.as_stored() ? 0 : rows.band_bytes());
    std::vector<std::uint8_t> rgba_row;
    if (as_rgba && picture.channels == 3) rgba_row.resize(std::size_t{rows.width()} * 4);
    std::string out;
    if (!png_into(rows, picture, zlib_level, as_rgba, &out, band.data(), rgba_row.data())) {
        return std::nullopt;
    }
    return out;
}

}  // namespace lumarth::pictures
