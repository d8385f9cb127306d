// JPEG through libjpeg-turbo. libjpeg reports errors by calling back, and the only way out of a
// callback is longjmp, so the decoding runs in a function whose own frame holds nothing with a
// destructor; the picture it fills belongs to the caller.

// jpeglib.h needs size_t and FILE declared first, and jerror.h needs jpeglib.h.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <new>
#include <vector>

#include "tools/pictures/decode.h"

namespace lumarth::pictures {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Corrupt-data warnings are tolerated, as viewers do, except those that say the data ran out:
// a truncated file decodes to grey below the cut, which is no picture of the user's.
void on_message(j_common_ptr info, int level) {
    if (level >= 0) return;
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) fail(info);
}

void silent(j_common_ptr) {}

std::uint8_t scale_ink(unsigned a, unsigned b) {
    return static_cast<std::uint8_t>((a * b + 127) / 255);
}

// CMYK as libjpeg hands it over: Adobe's files store the inks inverted.
void cmyk_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        out[0] = scale_ink(c, k);
        out[1] = scale_ink(m, k);
        out[2] = scale_ink(y, k);
    }
}

bool decode_into(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits,
                 Picture* out, std::vector<std::uint8_t>* cmyk_rows) {
    // Zeroed, so that destroying after a failed create is harmless.
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = fail;
    errors.base.emit_message = on_message;
    errors.base.output_message = silent;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = static_cast<long>(limits.max_bytes);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const std::uint32_t channels = grey ? 1 : 3;
    if (!within_limits(info.image_width, info.image_height, channels, limits)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    try {
        *out = make_picture(info.image_width, info.image_height, channels);
        if (cmyk) cmyk_rows->assign(std::size_t{info.image_width} * 4 * 16, 0);
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    if (info.output_width != out->width || info.output_height != out->height ||
        info.output_components != static_cast<int>(cmyk ? 4 : channels)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool inverted = info.saw_Adobe_marker;
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION want = std::min<JDIMENSION>(16, info.output_height - first);
        for (JDIMENSION i = 0; i < want; ++i) {
            rows[i] =
                cmyk ? cmyk_rows->data() + std::size_t{i} * out->width * 4 : out->row(first + i);
        }
        const JDIMENSION got = jpeg_read_scanlines(&info, rows, want);
        if (got == 0) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        if (cmyk) {
            for (JDIMENSION i = 0; i < got; ++i) {
                cmyk_to_rgb(rows[i], out->row(first + i), out->width, inverted);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

std::optional<Picture> decode_jpeg(std::span<const std::uint8_t> bytes,
                                   const DecodeLimits& limits) {
    Picture picture;
    std::vector<std::uint8_t> cmyk_rows;
    if (!decode_into(bytes.data(), bytes.size(), limits, &picture, &cmyk_rows)) return std::nullopt;
    return picture;
}

}  // namespace lumarth::pictures
