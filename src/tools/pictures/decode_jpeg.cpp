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
#include <cstring>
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
    JpegTrace* trace;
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

// The scans were counted on the markers before decoding began; this holds the decoder to the same
// cap whatever it meets on the way.
void count_scans(j_common_ptr common) {
    auto* progress = reinterpret_cast<Progress*>(common->progress);
    const int scan = progress->info->input_scan_number;
    if (progress->trace) progress->trace->scans_started = static_cast<unsigned>(std::max(scan, 0));
    if (scan > static_cast<int>(kMaxJpegScans)) fail(common);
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

// What one call decodes: the whole picture in colour (`split` unset), or the picture in grey at
// full size together with its colours box-averaged down by `denominator`.
struct Job {
    GreyAndReduced* split = nullptr;
    unsigned denominator = 1;
    JpegTrace* trace = nullptr;
};

// Scratch the caller owns, so that nothing in the decoding frame needs a destructor.
struct Scratch {
    std::vector<std::uint8_t> rows;   // CMYK rows, or the colour rows of a split decoding
    std::vector<std::uint32_t> sums;  // one row of blocks of a split decoding, summed
};

// Adds a decoded row to the sums of its blocks.
void add_to_blocks(const std::uint8_t* row, std::uint32_t width, std::uint32_t channels,
                   unsigned denominator, std::uint32_t* sums) {
    for (std::uint32_t x0 = 0; x0 < width; x0 += denominator, sums += channels) {
        const std::uint32_t end = std::min<std::uint32_t>(width, x0 + denominator);
        for (std::uint32_t x = x0; x < end; ++x) {
            for (std::uint32_t c = 0; c < channels; ++c)
                sums[c] += row[std::size_t{x} * channels + c];
        }
    }
}

// Writes one row of block averages and clears the sums; `rows` rows went into them.
void finish_blocks(std::uint32_t* sums, std::uint32_t width, std::uint32_t channels,
                   unsigned denominator, std::uint32_t rows, std::uint8_t* out) {
    for (std::uint32_t x0 = 0; x0 < width; x0 += denominator) {
        const std::uint32_t count = (std::min<std::uint32_t>(width, x0 + denominator) - x0) * rows;
        for (std::uint32_t c = 0; c < channels; ++c, ++sums, ++out) {
            *out = static_cast<std::uint8_t>((*sums + count / 2) / count);
            *sums = 0;
        }
    }
}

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
    progress.trace = job.trace;
    info.progress = &progress.base;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const std::uint32_t channels = grey ? 1 : 3;
    // The limit is judged at full size in colour whatever is asked for, so that a picture is
    // accepted or refused the same way by every use.
    if (!within_limits(info.image_width, info.image_height, channels, limits)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    const std::uint64_t full_bytes = std::uint64_t{info.image_width} * info.image_height * channels;
    // What libjpeg keeps itself (above all a progressive file's coefficients, up to six bytes a
    // pixel) shares the limit with the picture it fills.
    info.mem->max_memory_to_use =
        static_cast<long>(limits.max_bytes - std::min(limits.max_bytes, full_bytes));
    if (info.mem->max_memory_to_use <= 0) info.mem->max_memory_to_use = 1;

    const std::uint32_t width = info.image_width;
    const std::uint32_t height = info.image_height;
    GreyAndReduced* split = job.split;
    const unsigned d = job.denominator;
    try {
        if (split) {
            split->grey = allocate_picture(width, height, 1);
            split->reduced = allocate_picture((width + d - 1) / d, (height + d - 1) / d, channels);
            scratch->sums.assign(std::size_t{split->reduced.width} * channels, 0);
        } else {
            *out = allocate_picture(width, height, channels);
        }
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    const int components = static_cast<int>(cmyk ? 4 : channels);
    if (info.output_components != components || info.output_width != width ||
        info.output_height != height) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool staged = cmyk || split;
    const std::size_t staged_row = std::size_t{width} * components;
    try {
        if (staged) scratch->rows.resize(staged_row * 16);
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool inverted = info.saw_Adobe_marker;
    const std::size_t colour_row = std::size_t{width} * channels;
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
            const std::uint32_t y = done + i;
            if (cmyk) cmyk_to_rgb(row, row, width, inverted);  // in place, 4 → 3
            if (!split) {
                std::copy(row, row + colour_row, out->row(y));
                continue;
            }
            std::uint8_t* grey_row = split->grey.row(y);
            if (channels == 1) {
                std::copy(row, row + width, grey_row);
            } else {
                const std::uint8_t* px = row;
                for (std::uint32_t x = 0; x < width; ++x, px += 3) grey_row[x] = luma(px);
            }
            add_to_blocks(row, width, channels, d, scratch->sums.data());
            if ((y + 1) % d == 0 || y + 1 == height) {
                finish_blocks(scratch->sums.data(), width, channels, d, y % d + 1,
                              split->reduced.row(y / d));
            }
        }
        done += got;
    }
    // The rest of the file changes nothing in what was asked for.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool too_many_scans(std::span<const std::uint8_t> bytes) {
    return jpeg_scan_count(bytes, kMaxJpegScans) > kMaxJpegScans;
}

}  // namespace

unsigned jpeg_scan_count(std::span<const std::uint8_t> bytes, unsigned stop_after) {
    const std::size_t size = bytes.size();
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 0;
    unsigned scans = 0;
    std::size_t at = 2;
    while (at < size) {
        // Whatever is not a marker is skipped as the decoder skips it: the entropy-coded data of a
        // scan, and stray bytes (which the decoder refuses anyway).
        if (bytes[at] != 0xFF) {
            const void* next = std::memchr(bytes.data() + at, 0xFF, size - at);
            if (!next) break;
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - bytes.data());
        }
        std::size_t code_at = at + 1;
        while (code_at < size && bytes[code_at] == 0xFF) ++code_at;  // fill bytes
        if (code_at == size) break;
        const std::uint8_t code = bytes[code_at];
        at = code_at + 1;
        // A stuffed zero byte inside entropy-coded data, a restart marker, or TEM: no segment.
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (code == 0xD9) break;  // the end of the image
        if (size - at < 2) break;
        const std::size_t length = std::size_t{bytes[at]} << 8 | bytes[at + 1];
        if (length < 2 || length > size - at) break;
        if (code == 0xDA && ++scans > stop_after) break;
        at += length;
    }
    return scans;
}

std::optional<Picture> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                   JpegTrace* trace) {
    if (too_many_scans(bytes)) return std::nullopt;
    Picture picture;
    Scratch scratch;
    if (!decode_into(bytes.data(), bytes.size(), limits, Job{nullptr, 1, trace}, &picture,
                     &scratch)) {
        return std::nullopt;
    }
    return picture;
}

std::optional<GreyAndReduced> decode_jpeg_grey_and_reduced(std::span<const std::uint8_t> bytes,
                                                           const DecodeLimits& limits,
                                                           unsigned denominator) {
    if (denominator == 0 || too_many_scans(bytes)) return std::nullopt;
    GreyAndReduced split;
    Scratch scratch;
    if (!decode_into(bytes.data(), bytes.size(), limits, Job{&split, denominator, nullptr}, nullptr,
                     &scratch)) {
        return std::nullopt;
    }
    return split;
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
