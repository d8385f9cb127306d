// The clean copy: where a redaction lands in pixels, what covering and blurring change, which
// destinations are refused, and what the written file holds.

#include "tools/pictures/clean_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/pictures/picture_files.h"
#include "support/temp_dir.h"
#include "tools/pictures/exif.h"

namespace lumarth::pictures {
namespace {

namespace fs = std::filesystem;
using test_support::drawn_pictures;
using test_support::read_file;
using test_support::write_file;

// Gives the row with infinite corners.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Reduces a result to one string: "written" on success, the code of the only issue when there is
// exactly one, otherwise the error's own code.
std::string reason_of(const core::Result<void>& result) {
    if (result) return "written";
    if (result.error().issues.size() != 1) return result.error().code;
    return result.error().issues[0].code;
}

TEST(RedactionArea, MarginsRoundingAndClamping) {
    struct Row {
        const char* name;
        Region region;
        std::uint32_t width, height;
        std::optional<PixelArea> area;
    };
    // Each area is widened by a margin of 1% of that side and then clamped to the picture: {0.5,
    // 0.5, 0.1, 0.1} on 1000 × 1000 spans 500 to 600, widened by 10 to 490 to 610; on 1000 × 500
    // the zero-width region gets 490 to 510 across and 95 to 155 down, the margin being 5. An area
    // wholly outside the picture, or one with negative width, gives none.
    const std::vector<Row> rows = {
        {"the whole picture", {0, 0, 1, 1}, 200, 100, PixelArea{0, 0, 200, 100}},
        {"edges computed in 32-bit floats",
         {0.5f, 0.5f, 0.1f, 0.1f},
         1000,
         1000,
         PixelArea{490, 490, 610, 610}},
        {"no width still covers two margins",
         {0.5f, 0.2f, 0, 0.1f},
         1000,
         500,
         PixelArea{490, 95, 510, 155}},
        {"at the left and top edges", {0, 0, 0.1f, 0.1f}, 100, 100, PixelArea{0, 0, 11, 11}},
        {"past the right edge clamps",
         {0.95f, 0.95f, 0.5f, 0.5f},
         100,
         100,
         PixelArea{94, 94, 100, 100}},
        {"entirely right of the picture", {1.2f, 0, 0.1f, 0.1f}, 100, 100, std::nullopt},
        {"entirely above the picture", {0, -0.5f, 0.1f, 0.2f}, 100, 100, std::nullopt},
        {"negative width", {0.5f, 0.5f, -0.3f, 0.1f}, 100, 100, std::nullopt},
        {"huge width", {0.5f, 0, 1e30f, 1}, 100, 100, PixelArea{49, 0, 100, 100}},
        {"infinite corners", {-kInf, 0, kInf, 1}, 100, 100, PixelArea{0, 0, 100, 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The optionals are compared, so "no area" must match exactly.
        EXPECT_EQ(redaction_area(row.region, row.width, row.height), row.area);
    }
}

TEST(RedactionArea, DestinationFormatsAndSamePaths) {
    struct FormatRow {
        const char* path;
        std::optional<DestinationFormat> format;
    };
    // The extension's case does not matter, only the last dot counts, and a trailing slash is
    // ignored; a name that is only a dot and extension, a bare trailing dot, a final "..", bytes
    // that are not UTF-8 and an empty path all give no format.
    const std::vector<FormatRow> formats = {
        {"/p/a.jpg", DestinationFormat::jpeg},
        {"/p/a.JPEG", DestinationFormat::jpeg},
        {"/p/a.b.Png", DestinationFormat::png},
        {"/p/a.png/", DestinationFormat::png},
        {"/p/a.webp", std::nullopt},
        {"/p/noextension", std::nullopt},
        {"/p/.png", std::nullopt},
        {"/p/a.", std::nullopt},
        {"/p/a.jpg/..", std::nullopt},
        {"/p/a.\xff\xfe", std::nullopt},
        {"", std::nullopt},
    };
    for (const FormatRow& row : formats) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(destination_format(row.path), row.format);
    }
    struct SameRow {
        const char* a;
        const char* b;
        bool same;
    };
    // Single-dot components, doubled slashes and a trailing slash leave a path the same, but ".."
    // is not resolved, case counts, a relative path never equals an absolute one, and "./a.jpg"
    // differs from "a.jpg".
    const std::vector<SameRow> paths = {
        {"/p/a.jpg", "/p/a.jpg", true},       {"/p/a.jpg", "/p/./a.jpg", true},
        {"/p//a.jpg", "/p/a.jpg", true},      {"/p/a.jpg/", "/p/a.jpg", true},
        {"/p/a.jpg", "/p/a.JPG", false},      {"./a.jpg", "a.jpg", false},
        {"/p/../p/a.jpg", "/p/a.jpg", false}, {"p/a.jpg", "/p/a.jpg", false},
    };
    for (const SameRow& row : paths) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(same_path(row.a, row.b), row.same);
    }
}

TEST(ApplyRedaction, CoverFillsExactlyTheAreaWithTheCoverColour) {
    Picture picture = test_support::pattern_picture(1000, 1000, 3);
    const Picture before = picture;
    // This region covers pixels 490 to 610 each way, as in the RedactionArea rows.
    apply_redaction(picture, Redaction{RedactionMode::cover, {0.5f, 0.5f, 0.1f, 0.1f}});
    // The scan runs ten pixels past each edge, so a cover that spills over or falls short shows.
    for (std::uint32_t y = 480; y < 620; ++y) {
        for (std::uint32_t x = 480; x < 620; ++x) {
            const bool inside = x >= 490 && x < 610 && y >= 490 && y < 610;
            const std::uint8_t* px = picture.row(y) + x * 3;
            const std::uint8_t* old = before.row(y) + x * 3;
            if (inside) {
                // 17, 19, 23 is the cover colour, the bytes of kCover.
                ASSERT_TRUE(px[0] == 17 && px[1] == 19 && px[2] == 23) << x << "," << y;
            } else {
                ASSERT_TRUE(std::equal(px, px + 3, old)) << x << "," << y;
            }
        }
    }
}

TEST(ApplyRedaction, BlurChangesOnlyTheAreaAndBlursWhatWasCoveredBeforeIt) {
    Picture picture = test_support::pattern_picture(200, 100, 4);
    const Picture before = picture;
    // The cover lies inside the later blur's area (0.2 to 0.4 within 0.1 to 0.6), so the blur
    // works on covered pixels.
    apply_redaction(picture, Redaction{RedactionMode::cover, {0.2f, 0.2f, 0.2f, 0.2f}});
    apply_redaction(picture, Redaction{RedactionMode::blur, {0.1f, 0.1f, 0.5f, 0.5f}});
    // The blurred area is computed as apply_redaction computes it, margins included, so the inside
    // test matches it pixel for pixel.
    const PixelArea blurred = *redaction_area({0.1f, 0.1f, 0.5f, 0.5f}, 200, 100);
    std::size_t cover_coloured = 0, changed = 0;
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (std::uint32_t x = 0; x < 200; ++x) {
            const std::uint8_t* px = picture.row(y) + x * 4;
            const std::uint8_t* old = before.row(y) + x * 4;
            const bool inside =
                x >= blurred.x0 && x < blurred.x1 && y >= blurred.y0 && y < blurred.y1;
            if (!inside) {
                // Outside the area all four channels must be untouched.
                ASSERT_TRUE(std::equal(px, px + 4, old)) << x << "," << y;
                continue;
            }
            // Only the colour channels count as changed; alpha is checked apart and must stay 255.
            changed += !std::equal(px, px + 3, old);
            cover_coloured += px[0] == 17 && px[1] == 19 && px[2] == 23;
            ASSERT_EQ(px[3], 255);
        }
    }
    EXPECT_GT(changed, 0u);
    // The blur mixed the cover into its surroundings: no pixel keeps the cover colour exactly.
    EXPECT_EQ(cover_coloured, 0u);
}

class ExportTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::string at(const std::string& name) const { return (dir.path() / name).string(); }

    // A JPEG that gives away everything: EXIF (camera, place), XMP and a colour profile.
    std::string tell_tale_jpeg() const {
        // IFD0 tag 271 holds the camera make; GPS tags 2 and 4 hold latitude and longitude as
        // degrees, minutes and seconds, each a rational.
        test_support::ExifWriter exif;
        exif.text(EXIF_IFD_0, 271, "Canon")
            .rationals(EXIF_IFD_GPS, 2, {{48, 1}, {51, 1}, {2973, 100}})
            .rationals(EXIF_IFD_GPS, 4, {{2, 1}, {17, 1}, {4, 1}});
        std::string jpeg = test_support::jpeg_of(test_support::pattern_picture(120, 80), 95);
        // The XMP goes in as an APP1 segment behind its namespace header and a NUL.
        jpeg = test_support::jpeg_with_app1(
            jpeg, "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x:xmpmeta/>");
        // Inserted right after the two-byte start-of-image marker: an APP2 segment whose length
        // field 0x0010 counts 16 bytes, itself, "ICC_PROFILE", a NUL and chunk 1 of 1; with the
        // marker that makes 18, and the explicit length keeps the NULs.
        jpeg.insert(2, std::string("\xFF\xE2\x00\x10ICC_PROFILE\0\x01\x01", 18));
        // EXIF goes in last, as APP1 with the EXIF header before the TIFF data.
        return test_support::jpeg_with_app1(jpeg, test_support::exif_header() + exif.tiff());
    }
};

TEST_F(ExportTest, CleanCopyHoldsThePixelsAndNothingElse) {
    write_file(at("source.jpg"), tell_tale_jpeg());
    const auto source = picture_load(at("source.jpg"));
    ASSERT_TRUE(source);
    // The source must really carry EXIF, or the copy's lack of it would prove nothing.
    ASSERT_FALSE(find_exif_blocks(source->bytes).empty());

    // The upper-case extension must select JPEG as well.
    for (const char* name : {"copy.png", "copy.JPEG"}) {
        SCOPED_TRACE(name);
        // An empty redaction list copies the pixels unchanged.
        ASSERT_EQ(reason_of(picture_export(at("source.jpg"), at(name), {})), "written");
        const std::string written = read_file(at(name));
        EXPECT_TRUE(find_exif_blocks(test_support::as_bytes(written)).empty());
        // Neither XMP nor a colour profile may survive, whether in JPEG form (ICC_PROFILE) or PNG
        // form (the iCCP chunk).
        EXPECT_EQ(written.find("xmpmeta"), std::string::npos);
        EXPECT_EQ(written.find("ICC_PROFILE"), std::string::npos);
        EXPECT_EQ(written.find("iCCP"), std::string::npos);
        const auto copy = picture_load(at(name));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->picture.width, 120u);
        EXPECT_EQ(copy->picture.height, 80u);
        // to_rgb drops the PNG copy's alpha, so each byte lines up with the same byte of the
        // source.
        const Picture rgb = to_rgb(copy->picture);
        double total = 0;
        for (std::size_t i = 0; i < rgb.pixels.size(); ++i) {
            total += std::abs(int{rgb.pixels[i]} - int{source->picture.pixels[i]});
        }
        const double mean = total / rgb.pixels.size();
        if (std::string(name) == "copy.png") {
            EXPECT_EQ(mean, 0.0);  // lossless: the very pixels, written as RGBA
            EXPECT_EQ(copy->picture.channels, 4u);
        } else {
            EXPECT_LT(mean, 3.0);  // quality 92
        }
    }
}

// A phone photo stored sideways says so in its EXIF orientation; the copy comes out as it is meant
// to be seen. Stored, the six grey pixels read A B C over D E F.
TEST_F(ExportTest, TheCopyIsTurnedAsTheExifOrientationSays) {
    Picture stored;
    stored.width = 3;
    stored.height = 2;
    stored.channels = 3;
    stored.pixels = PixelBuffer(18);
    const std::string letters = "ABCDEF";
    for (std::size_t i = 0; i < 6; ++i) {
        // The six pixels are greys 10, 40, 70, 100, 130 and 160, with all three bytes of a pixel
        // equal.
        std::memset(stored.pixels.data() + 3 * i, 10 + 30 * static_cast<int>(i), 3);
    }
    // To the nearest letter, as a JPEG copy comes back a little off.
    const auto letter_at = [&](const Picture& p, std::uint32_t x, std::uint32_t y) {
        // (v + 5) / 30 maps 10 + 30i to letter i, and any value from 25 to 54 still reads as B, so
        // JPEG's loss of a few levels does not change the letter.
        return letters.at((p.row(y)[std::size_t{x} * p.channels] + 5) / 30);
    };
    const auto read_back = [&](const Picture& p) {
        // Rows are joined by '/', so the stored 3 × 2 reads "ABC/DEF".
        std::string rows;
        for (std::uint32_t y = 0; y < p.height; ++y) {
            if (y > 0) rows += '/';
            for (std::uint32_t x = 0; x < p.width; ++x) rows += letter_at(p, x, y);
        }
        return rows;
    };
    // Orientations 5 to 8 swap the sides, so 3 × 2 comes out 2 × 3; 9 is out of range and leaves
    // the picture as stored.
    const struct {
        const char* name;
        int orientation;  // 0: no EXIF block at all
        const char* seen;
    } rows[] = {
        {"no EXIF", 0, "ABC/DEF"},
        {"1 as stored", 1, "ABC/DEF"},
        {"2 mirrored", 2, "CBA/FED"},
        {"3 upside down", 3, "FED/CBA"},
        {"4 mirrored upside down", 4, "DEF/ABC"},
        {"5 transposed", 5, "AD/BE/CF"},
        {"6 turned right", 6, "DA/EB/FC"},
        {"7 transversed", 7, "FC/EB/DA"},
        {"8 turned left", 8, "CF/BE/AD"},
        {"9 is not an orientation", 9, "ABC/DEF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string png = test_support::png_of(stored);
        // Orientation 0 writes no eXIf chunk at all.
        if (row.orientation > 0) {
            test_support::ExifWriter exif;
            // Tag 274 of IFD0 is the EXIF orientation, carried in the PNG's eXIf chunk.
            exif.unsigned_short(EXIF_IFD_0, 274, static_cast<std::uint16_t>(row.orientation));
            png = test_support::png_with_chunks(png, test_support::png_chunk("eXIf", exif.tiff()));
        }
        write_file(at("phone.png"), png);
        // Each orientation is written as both PNG and JPEG.
        for (const char* name : {"copy.png", "copy.jpg"}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(reason_of(picture_export(at("phone.png"), at(name), {})), "written");
            const auto copy = picture_load(at(name));
            ASSERT_TRUE(copy);
            EXPECT_EQ(read_back(copy->picture), row.seen);
            // The copy carries no EXIF, so a reader that honours orientation will not turn it a
            // second time.
            EXPECT_TRUE(find_exif_blocks(test_support::as_bytes(read_file(at(name)))).empty());
        }
    }
}

// Turned a quarter, the copy is made a band of shown rows at a time, each band from its own run of
// stored columns. A picture stored 300 pixels wide shows 300 rows: two whole bands of 128 and a
// part band of 44. Every shown pixel comes from the stored pixel its orientation names, in every
// band. The stored red rises across and green down, so a pixel from the wrong place shows even
// through JPEG's loss.
TEST_F(ExportTest, EveryBandOfAQuarterTurnedCopyHasTheRightColumns) {
    // The 300 stored columns become 300 shown rows, which the export writes in bands of 128.
    constexpr std::uint32_t kWidth = 300, kHeight = 24, kBand = 128;
    Picture stored = make_picture(kWidth, kHeight, 3);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* px = stored.row(y) + std::size_t{x} * 3;
            // Red rises from 0 at column 0 to 255 at column 299, green from 0 at row 0 to 255 at
            // row 23, so every stored pixel has its own colour.
            px[0] = static_cast<std::uint8_t>(x * 255 / (kWidth - 1));
            px[1] = static_cast<std::uint8_t>(y * 255 / (kHeight - 1));
            px[2] = 128;
        }
    }
    struct Row {
        const char* name;
        int orientation;
        // The stored pixel shown at column `x` of row `y`.
        std::pair<std::uint32_t, std::uint32_t> (*from)(std::uint32_t x, std::uint32_t y);
    };
    // Each function gives the stored pixel for a shown one; for orientation 6 shown (x, y) comes
    // from stored (y, 23 − x), so the shown top-left is the stored bottom-left, (0, 23).
    const Row rows[] = {
        {"5 transposed", 5,
         [](std::uint32_t x, std::uint32_t y) {
             return std::pair{y, x};
         }},
        {"6 turned right", 6,
         [](std::uint32_t x, std::uint32_t y) {
             return std::pair{y, kHeight - 1 - x};
         }},
        {"7 transversed", 7,
         [](std::uint32_t x, std::uint32_t y) {
             return std::pair{kWidth - 1 - y, kHeight - 1 - x};
         }},
        {"8 turned left", 8,
         [](std::uint32_t x, std::uint32_t y) {
             return std::pair{kWidth - 1 - y, x};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::ExifWriter exif;
        exif.unsigned_short(EXIF_IFD_0, 274, static_cast<std::uint16_t>(row.orientation));
        write_file(at("wide.png"),
                   test_support::png_with_chunks(test_support::png_of(stored),
                                                 test_support::png_chunk("eXIf", exif.tiff())));
        // The PNG copy must match exactly, the JPEG within 6 on each channel.
        for (const auto& [name, tolerance] : {std::pair{"copy.png", 0}, std::pair{"copy.jpg", 6}}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(reason_of(picture_export(at("wide.png"), at(name), {})), "written");
            const auto copy = picture_load(at(name));
            ASSERT_TRUE(copy);
            // Turned a quarter, the copy is 24 wide and 300 tall.
            ASSERT_EQ(copy->picture.width, kHeight);
            ASSERT_EQ(copy->picture.height, kWidth);
            // Bands start at rows 0, 128 and 256; the loop stops once a band would start at or
            // past row 300.
            for (std::uint32_t band = 0; band * kBand < kWidth; ++band) {
                std::uint32_t wrong = 0;
                // min stops the last band at row 299, giving it 44 rows.
                for (std::uint32_t y = band * kBand; y < std::min(kWidth, (band + 1) * kBand);
                     ++y) {
                    for (std::uint32_t x = 0; x < kHeight; ++x) {
                        const auto [sx, sy] = row.from(x, y);
                        const std::uint8_t* want = stored.row(sy) + std::size_t{sx} * 3;
                        const std::uint8_t* got =
                            copy->picture.row(y) + std::size_t{x} * copy->picture.channels;
                        for (int c = 0; c < 3; ++c) {
                            // One bad channel counts its pixel once.
                            if (std::abs(int{got[c]} - int{want[c]}) > tolerance) {
                                ++wrong;
                                break;
                            }
                        }
                    }
                }
                // Mistakes are counted per band, so the failure names the band that took the wrong
                // columns.
                EXPECT_EQ(wrong, 0u) << "in the band of shown rows from " << band * kBand;
            }
        }
    }
}

// The areas are chosen on the picture as stored (the preview's order); they are covered before
// the copy is turned, so they stay on what they marked.
TEST_F(ExportTest, AreasAreCoveredWhereTheyWereMarkedBeforeTheCopyIsTurned) {
    test_support::ExifWriter exif;
    // Orientation 6, turned right: the 40 × 20 stored picture becomes 20 × 40.
    exif.unsigned_short(EXIF_IFD_0, 274, 6);
    const std::string png = test_support::png_of(test_support::pattern_picture(40, 20));
    write_file(at("phone.png"),
               test_support::png_with_chunks(png, test_support::png_chunk("eXIf", exif.tiff())));
    // The stored top-left quarter.
    const Redaction cover{RedactionMode::cover, Region{0, 0, 0.25f, 0.5f}};
    // The one redaction is applied to the stored picture.
    ASSERT_EQ(reason_of(picture_export(at("phone.png"), at("copy.png"), {cover})), "written");
    const auto copy = picture_load(at("copy.png"));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->picture.width, 20u);
    ASSERT_EQ(copy->picture.height, 40u);
    // Only the first three bytes are compared with kCover, whatever the copy's channel count.
    const auto covered = [&](std::uint32_t x, std::uint32_t y) {
        return std::memcmp(copy->picture.row(y) + std::size_t{x} * copy->picture.channels, kCover,
                           3) == 0;
    };
    // Turned right, the stored top-left lands at the top right.
    EXPECT_TRUE(covered(19, 0));
    // Turned right, stored (sx, sy) shows at (19 − sy, sx): stored (8, 7), inside the quarter,
    // shows at (12, 8).
    EXPECT_TRUE(covered(12, 8));
    // Shown (0, 0) is stored (0, 19), the bottom-left, and shown (19, 39) is stored (39, 0), the
    // top-right; both lie outside the cover.
    EXPECT_FALSE(covered(0, 0));
    EXPECT_FALSE(covered(19, 39));
}

// This process's resident memory as /proc/self/status gives it ("VmRSS", "VmHWM"), in bytes.
std::uint64_t status_bytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // Values are given in kB: stoull skips the spaces after the colon and stops at " kB", and
        // the product is bytes.
        if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
    // A field that is not found reads as zero.
    return 0;
}

// How far this process's peak resident memory rose above what was resident before `work` ran.
// Writing 5 to clear_refs starts the peak again from what is resident now.
std::optional<std::uint64_t> peak_growth(const std::function<void()>& work) {
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        // Where clear_refs cannot be written, no peak can be measured, and the caller skips the
        // test.
        if (!clear.flush()) return std::nullopt;
    }
    const std::uint64_t before = status_bytes("VmRSS");
    work();
    const std::uint64_t peak = status_bytes("VmHWM");
    // A peak that did not rise above the starting point counts as no growth.
    return peak > before ? peak - before : 0;
}

// A phone photo stored sideways costs what the same photo stored upright costs: the copy is turned
// as it is written, not into a second copy of the picture (here 3000 × 2000, 18 MB as RGB).
TEST_F(ExportTest, ATurnedCopyTakesNoMoreMemoryThanAnUprightOne) {
    const std::string jpeg = test_support::jpeg_of(test_support::pattern_picture(3000, 2000), 90);
    // 3000 × 2000 × 3 bytes is 18,000,000.
    const std::uint64_t picture_bytes = std::uint64_t{3000} * 2000 * 3;
    std::optional<std::uint64_t> upright, turned;
    for (const int orientation : {1, 6}) {
        test_support::ExifWriter exif;
        exif.unsigned_short(EXIF_IFD_0, 274, static_cast<std::uint16_t>(orientation));
        write_file(at("phone.jpg"),
                   test_support::jpeg_with_app1(jpeg, test_support::exif_header() + exif.tiff()));
        for (const char* copy : {"copy.jpg", "copy.png"}) {
            SCOPED_TRACE(std::string(copy) + " of orientation " + std::to_string(orientation));
            // The peak is reset before each export, so each one is measured alone.
            const auto growth = peak_growth([&] {
                EXPECT_EQ(reason_of(picture_export(at("phone.jpg"), at(copy), {})), "written");
            });
            // GTEST_SKIP returns from the test body, so nothing after it runs.
            if (!growth) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
            auto& kept = orientation == 1 ? upright : turned;
            // For each orientation, the larger growth of the two copy formats is kept.
            kept = std::max(kept.value_or(0), *growth);
        }
    }
    // The picture itself is the largest part of either; a second copy would add all of it.
    EXPECT_GT(*upright, picture_bytes);
    // The turned copy may grow by less than a quarter picture, 4.5 MB, beyond the upright one.
    EXPECT_LT(*turned, *upright + picture_bytes / 4)
        << "upright " << *upright << " bytes, turned " << *turned << " bytes";
}

TEST_F(ExportTest, AlphaIsDroppedForJpegAndKeptForPng) {
    const std::string source = (drawn_pictures() / "half-clear.png").string();
    ASSERT_EQ(reason_of(picture_export(source, at("flat.jpg"), {})), "written");
    ASSERT_EQ(reason_of(picture_export(source, at("clear.png"), {})), "written");
    const auto flat = picture_load(at("flat.jpg"));
    const auto clear = picture_load(at("clear.png"));
    ASSERT_TRUE(flat && clear);
    // The transparent half is transparent black: dropped, it is black, not blended onto white.
    EXPECT_EQ(flat->picture.channels, 3u);
    // Row 10, column 60 lies in the transparent half and column 5 in the opaque one; offset 1 is
    // the green byte, so the JPEG must show near black and near full green there.
    EXPECT_LT(flat->picture.row(10)[60 * 3 + 1], 16);
    EXPECT_GT(flat->picture.row(10)[5 * 3 + 1], 240);
    EXPECT_EQ(clear->picture.channels, 4u);
    // Offset 3 of four bytes is alpha, which the PNG keeps at 0 and 255.
    EXPECT_EQ(clear->picture.row(10)[60 * 4 + 3], 0);
    EXPECT_EQ(clear->picture.row(10)[5 * 4 + 3], 255);
}

TEST_F(ExportTest, DestinationsThatAreRefused) {
    const std::string jpeg = tell_tale_jpeg();
    fs::create_directory(dir.path() / "p");
    write_file(at("p/a.jpg"), jpeg);
    // A hard link names the same file under another name; the symbolic link carries a .png name
    // but points at the .jpg source, so only comparing the files themselves can catch either.
    fs::create_hard_link(at("p/a.jpg"), at("p/hard.jpg"));
    fs::create_symlink(at("p/a.jpg"), at("p/soft.png"));
    fs::create_directory(at("p/folder.png"));
    // A named pipe carrying a .png name serves as a destination that is not a regular file.
    ASSERT_EQ(::mkfifo(at("p/fifo.png").c_str(), 0600), 0);

    struct Row {
        const char* name;
        std::string source;
        std::string destination;
        const char* reason;
    };
    // The webp row's source does not exist, yet the answer is unsupported_destination, not
    // unreadable, so the destination's format is judged before the source is read; the four
    // same-file rows are refused whether they match by text, by components or by link.
    const std::vector<Row> rows = {
        {"same text", at("p/a.jpg"), at("p/a.jpg"), "would_overwrite_original"},
        {"same components", at("p/a.jpg"), at("p/./a.jpg"), "would_overwrite_original"},
        {"a hard link to the source", at("p/a.jpg"), at("p/hard.jpg"), "would_overwrite_original"},
        {"a symbolic link to the source", at("p/a.jpg"), at("p/soft.png"),
         "would_overwrite_original"},
        {"webp, before the source is read", at("p/missing.jpg"), at("p/out.webp"),
         "unsupported_destination"},
        {"no extension", at("p/a.jpg"), at("p/out"), "unsupported_destination"},
        {"missing source", at("p/missing.jpg"), at("p/out.png"), "unreadable"},
        {"a folder", at("p/a.jpg"), at("p/folder.png"), "unwritable"},
        {"a missing folder", at("p/a.jpg"), at("p/none/out.png"), "unwritable"},
        {"a FIFO", at("p/a.jpg"), at("p/fifo.png"), "unwritable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(reason_of(picture_export(row.source, row.destination, {})), row.reason);
    }
    // After every refusal the source's bytes are unchanged.
    EXPECT_EQ(read_file(at("p/a.jpg")), jpeg);

    // Another spelling's case names another file, which is written.
    EXPECT_EQ(reason_of(picture_export(at("p/a.jpg"), at("p/a.JPG"), {})), "written");
    // Writing a.JPG left the source's bytes unchanged as well.
    EXPECT_EQ(read_file(at("p/a.jpg")), jpeg);
}

TEST_F(ExportTest, AnExistingDestinationIsReplacedAndANewOneGetsTheDefaultMode) {
    write_file(at("a.jpg"), tell_tale_jpeg());
    // 100000 bytes that are no picture.
    write_file(at("old.png"), std::string(100000, 'x'));
    ASSERT_EQ(reason_of(picture_export(at("a.jpg"), at("old.png"), {})), "written");
    EXPECT_TRUE(picture_load(at("old.png")));
    // The junk was replaced, not added to: the file is now a readable picture, smaller than
    // before.
    EXPECT_LT(fs::file_size(at("old.png")), 100000u);

    // Setting the mask to 022 fixes the expected mode whatever mask the test runner has; it is
    // restored right after the export, so later tests keep their own.
    const mode_t old_mask = ::umask(022);
    ASSERT_EQ(reason_of(picture_export(at("a.jpg"), at("new.jpg"), {})), "written");
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(at("new.jpg").c_str(), &st), 0);
    // Only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace lumarth::pictures
