// The decoders' own limits (what a 16-bit PNG is counted at, the cap on a JPEG's scans) and the
// JPEG decoded once into grey and reduced colour.

#include <gtest/gtest.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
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
// A large JPEG checked without the recogniser is decoded once into grey at full size and colour
// averaged down in blocks. Where a side is not a multiple of the reduction, the last row and
// column of blocks stand for what is left: the preview's bottom and right edges. Every block is
// the average of the pixels it stands for in the full decoding, and the grey is their luma.
TEST(SplitJpegDecoding, TheLastRowAndColumnOfBlocksAverageWhatIsLeft) {
    struct Row {
        const char* name;
        std::uint32_t width, height;
        unsigned denominator;
    };
    const std::vector<Row> rows = {
        {"halves, one row and column left", 61, 41, 2},
        {"quarters, three rows left", 64, 99, 4},
        {"eighths, five rows and one column left", 41, 29, 8},
        {"eighths, sides that are multiples", 48, 32, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string jpeg =
            test_support::jpeg_of(test_support::pattern_picture(row.width, row.height), 90);
        const auto full = decode_jpeg(as_bytes(jpeg), {});
        const auto split = decode_jpeg_grey_and_reduced(as_bytes(jpeg), {}, row.denominator);
        ASSERT_TRUE(full && split);
        const unsigned d = row.denominator;
        const Picture& reduced = split->reduced;
        ASSERT_EQ(reduced.width, (row.width + d - 1) / d);
        ASSERT_EQ(reduced.height, (row.height + d - 1) / d);
        ASSERT_EQ(reduced.channels, 3u);
        for (std::uint32_t by = 0; by < reduced.height; ++by) {
            std::string wrong;
            for (std::uint32_t bx = 0; bx < reduced.width; ++bx) {
                const std::uint32_t x1 = std::min(row.width, (bx + 1) * d);
                const std::uint32_t y1 = std::min(row.height, (by + 1) * d);
                const std::uint32_t count = (x1 - bx * d) * (y1 - by * d);
                for (std::uint32_t c = 0; c < 3; ++c) {
                    std::uint32_t sum = 0;
                    for (std::uint32_t y = by * d; y < y1; ++y) {
                        for (std::uint32_t x = bx * d; x < x1; ++x) sum += full->row(y)[x * 3 + c];
                    }
                    const auto want = static_cast<int>((sum + count / 2) / count);
                    const int got = reduced.row(by)[bx * 3 + c];
                    if (got != want) {
                        wrong += " block " + std::to_string(bx) + " channel " + std::to_string(c) +
                                 ": " + std::to_string(got) + " for " + std::to_string(want) + ";";
                    }
                }
            }
            EXPECT_EQ(wrong, "") << "in row " << by << " of " << reduced.height;
        }
        const Picture grey = to_grey(*full);
        ASSERT_EQ(split->grey.width, row.width);
        ASSERT_EQ(split->grey.height, row.height);
        EXPECT_TRUE(std::equal(grey.pixels.begin(), grey.pixels.end(), split->grey.pixels.begin()));
    }
}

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
