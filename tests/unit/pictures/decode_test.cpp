// The decoders' own limits: what a 16-bit PNG is counted at, and the cap on a JPEG's scans.

#include <gtest/gtest.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/pictures/picture_files.h"
#include "support/temp_dir.h"
#include "tools/pictures/decode.h"
#include "tools/pictures/load.h"

namespace lumarth::pictures {
namespace {

using test_support::as_bytes;

void append_png(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// A PNG of 16-bit samples, `channels` of them a pixel (3 RGB, 4 RGBA), every sample 0x1234.
std::string png16(std::uint32_t width, std::uint32_t height, int channels) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append_png, nullptr);
    png_set_IHDR(png, info, width, height, 16,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(std::size_t{width} * channels * 2);
    for (std::size_t i = 0; i < row.size(); i += 2) row[i] = 0x12, row[i + 1] = 0x34;
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// 16-bit samples are scaled to 8 bits as they are read, so a 16-bit picture takes what the same
// picture of 8-bit samples takes, and is judged on that.
TEST(DecodeLimitsTest, SixteenBitPngsAreCountedAtTheEightBitsTheyAreDecodedTo) {
    struct Row {
        const char* name;
        int channels;
        std::uint64_t max_bytes;
        bool decodes;
    };
    // 100 × 80: 24 000 bytes as RGB, 32 000 as RGBA.
    const std::vector<Row> rows = {
        {"RGB with room for its 8-bit samples", 3, 24'000, true},
        {"RGB a byte short", 3, 23'999, false},
        {"RGBA with room for its 8-bit samples", 4, 32'000, true},
        {"RGBA a byte short", 4, 31'999, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = png16(100, 80, row.channels);
        const auto picture = decode_png(as_bytes(file), DecodeLimits{12000, row.max_bytes});
        ASSERT_EQ(picture.has_value(), row.decodes);
        if (!picture) continue;
        EXPECT_EQ(picture->channels, static_cast<std::uint32_t>(row.channels));
        EXPECT_EQ(picture->pixels.size(), std::size_t{100} * 80 * row.channels);
        EXPECT_EQ(picture->row(79)[0], 0x12);  // 0x1234 scaled to 8 bits
    }
}

// A progressive JPEG of `picture` with `count` scans, each one allowed: the DC coefficients in one
// scan, then one AC coefficient of one component a scan, each first sent from its eleventh bit
// and then refined bit by bit, as far as `count` reaches. At most 1 + 3 × 63 × 11 = 2080.
std::string jpeg_with_scans(const Picture& picture, std::size_t count) {
    std::vector<jpeg_scan_info> scans;
    scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int component = 0; component < 3; ++component) {
        for (int k = 1; k < 64; ++k) {
            for (int bit = 10; bit >= 0; --bit) {
                scans.push_back(
                    jpeg_scan_info{1, {component, 0, 0, 0}, k, k, bit == 10 ? 0 : bit + 1, bit});
            }
        }
    }
    scans.resize(count);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = picture.width;
    info.image_height = picture.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.row(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

std::string reason_of(const core::Result<LoadedPicture>& loaded) {
    if (loaded) return "loaded";
    return loaded.error().issues.empty() ? loaded.error().code : loaded.error().issues[0].code;
}

// Every scan is a pass over the whole picture: a file may hold 100 of them, and one of thousands
// of valid refinement scans is refused before its scans are decoded.
TEST(JpegScanCap, AFileOfMoreScansThanTheCapIsRefusedBeforeItsScansAreRead) {
    const Picture picture = test_support::pattern_picture(48, 32);
    test_support::TempDir dir;
    struct Row {
        const char* name;
        std::size_t scans;
        const char* reason;
        unsigned scans_decoded;
    };
    const std::vector<Row> rows = {
        {"as many scans as the cap", kMaxJpegScans, "loaded", kMaxJpegScans},
        {"one more", kMaxJpegScans + 1, "unsupported_format", 0},
        {"every refinement there is", 2080, "unsupported_format", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = jpeg_with_scans(picture, row.scans);
        test_support::write_file(dir.path() / "scans.jpg", file);
        EXPECT_EQ(reason_of(picture_load((dir.path() / "scans.jpg").string())), row.reason);
        // The scans the decoder began to read: none of a file that is refused.
        JpegTrace trace;
        decode_jpeg(as_bytes(file), DecodeLimits{}, &trace);
        EXPECT_EQ(trace.scans_started, row.scans_decoded);
    }
}

}  // namespace
}  // namespace lumarth::pictures
