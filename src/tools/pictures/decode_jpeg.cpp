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

struct Progress {
    jpeg_progress_mgr base;
    j_decompress_ptr info;
};

[[noreturn]] void fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Every corrupt-data warning ends the decoding: a damaged file decodes to grey blocks or garbage
// that is no picture of the user's, and warnings such as a bogus progression are what a file
// crafted to take minutes to decode sets off.
void on_message(j_common_ptr info, int level) {
    if (level < 0) fail(info);
}

void silent(j_common_ptr) {}

// A progressive file may hold any number of scans, each a pass over the whole picture's
// coefficients: thousands of them take minutes. Real encoders write a dozen or so.
void count_scans(j_common_ptr common) {
    auto* progress = reinterpret_cast<Progress*>(common->progress);
    if (progress->info->input_scan_number > static_cast<int>(kMaxJpegScans)) fail(common);
}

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

std::uint8_t luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2] + 5000u) / 10000u);
}

// What one call decodes: the whole picture at 1/`denominator` of its size, or (at full size, as
// grey) the rectangle `region` of it.
struct Job {
    unsigned denominator = 1;
    const JpegRegion* region = nullptr;
};

// Scratch the caller owns, so that nothing in the decoding frame needs a destructor.
struct Scratch {
    std::vector<std::uint8_t> rows;  // CMYK rows, or the colour rows of a region
};

bool decode_into(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits,
                 const Job& job, Picture* out, Scratch* scratch) {
    // Zeroed, so that destroying after a failed create is harmless.
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    Progress progress{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = fail;
    errors.base.emit_message = on_message;
    errors.base.output_message = silent;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    progress.base.progress_monitor = count_scans;
    progress.info = &info;
    info.progress = &progress.base;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const std::uint32_t channels = grey ? 1 : 3;
    // The limit is judged at full size whatever is asked for, so that a picture is accepted or
    // refused the same way by every use.
    if (!within_limits(info.image_width, info.image_height, channels, limits)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = job.denominator;
    jpeg_calc_output_dimensions(&info);
    const std::uint64_t full_bytes = std::uint64_t{info.image_width} * info.image_height * channels;
    // What libjpeg keeps itself (above all a progressive file's coefficients, up to six bytes a
    // pixel) shares the limit with the picture it fills.
    info.mem->max_memory_to_use =
        static_cast<long>(limits.max_bytes - std::min(limits.max_bytes, full_bytes));
    if (info.mem->max_memory_to_use <= 0) info.mem->max_memory_to_use = 1;

    const JpegRegion* region = job.region;
    if (region && (region->width == 0 || region->height == 0 ||
                   std::uint64_t{region->x} + region->width > info.image_width ||
                   std::uint64_t{region->y} + region->height > info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const std::uint32_t width = region ? region->width : info.output_width;
    const std::uint32_t height = region ? region->height : info.output_height;
    try {
        *out = allocate_picture(width, height, region ? 1 : channels);
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    const int components = static_cast<int>(cmyk ? 4 : channels);
    if (info.output_components != components ||
        (!region && (info.output_width != width || info.output_height != height))) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    JDIMENSION first_column = 0;
    if (region) {
        // Decoding starts at the iMCU column at or left of the region and may run past it.
        JDIMENSION x = region->x, w = region->width;
        jpeg_crop_scanline(&info, &x, &w);
        first_column = region->x - x;
        if (region->y > 0 && jpeg_skip_scanlines(&info, region->y) != region->y) {
            jpeg_destroy_decompress(&info);
            return false;
        }
    }
    const bool staged = cmyk || region;
    const std::size_t staged_row = std::size_t{info.output_width} * components;
    try {
        if (staged) scratch->rows.resize(staged_row * 16);
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool inverted = info.saw_Adobe_marker;
    JSAMPROW rows[16];
    std::uint32_t done = 0;
    while (done < height) {
        const JDIMENSION want = std::min<JDIMENSION>(16, height - done);
        for (JDIMENSION i = 0; i < want; ++i) {
            rows[i] = staged ? scratch->rows.data() + i * staged_row : out->row(done + i);
        }
        const JDIMENSION got = jpeg_read_scanlines(&info, rows, want);
        if (got == 0) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        for (JDIMENSION i = 0; staged && i < got; ++i) {
            std::uint8_t* row = rows[i];
            if (cmyk) cmyk_to_rgb(row, row, info.output_width, inverted);  // in place, 4 → 3
            if (!region) {
                std::copy(row, row + out->row_bytes(), out->row(done + i));
                continue;
            }
            std::uint8_t* grey_row = out->row(done + i);
            const std::uint8_t* px = row + std::size_t{first_column} * channels;
            for (std::uint32_t x = 0; x < width; ++x, px += channels) {
                grey_row[x] = channels == 1 ? px[0] : luma(px);
            }
        }
        done += got;
    }
    // The rest of the file changes nothing in what was asked for.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

std::optional<Picture> decode_jpeg(std::span<const std::uint8_t> bytes,
                                   const DecodeLimits& limits) {
    return decode_jpeg_scaled(bytes, limits, 1);
}

std::optional<Picture> decode_jpeg_scaled(std::span<const std::uint8_t> bytes,
                                          const DecodeLimits& limits, unsigned denominator) {
    Picture picture;
    Scratch scratch;
    if (!decode_into(bytes.data(), bytes.size(), limits, Job{denominator, nullptr}, &picture,
                     &scratch)) {
        return std::nullopt;
    }
    return picture;
}

std::optional<Picture> decode_jpeg_grey_region(std::span<const std::uint8_t> bytes,
                                               const DecodeLimits& limits,
                                               const JpegRegion& region) {
    Picture picture;
    Scratch scratch;
    if (!decode_into(bytes.data(), bytes.size(), limits, Job{1, &region}, &picture, &scratch)) {
        return std::nullopt;
    }
    return picture;
}

std::optional<JpegSize> jpeg_size(std::span<const std::uint8_t> bytes) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = fail;
    errors.base.emit_message = on_message;
    errors.base.output_message = silent;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    const JpegSize size{info.image_width, info.image_height};
    jpeg_destroy_decompress(&info);
    return size;
}

}  // namespace lumarth::pictures
