// The picture check as a whole: the order and ids of its findings, the preview's size for extreme
// shapes, and what happens without the recogniser.

#include "tools/pictures/analyze.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "fixtures/pictures/picture_files.h"
#include "support/temp_dir.h"

namespace lumarth::pictures {
namespace {

using test_support::write_file;

// The size of the JPEG inside a preview data URL, read from its frame header.
Size preview_size(const std::string& url) {
    // Only a JPEG data URL is accepted here; anything else fails this expectation, and decoding
    // still goes on.
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    const std::string text = url.substr(prefix.size());
    // Each four base64 characters give three bytes, so this is the largest decoded length; padding
    // only leaves trailing zero bytes, which do not touch the frame header read below.
    std::string jpeg(text.size() / 4 * 3, '\0');
    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(jpeg.data()),
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    // Only the baseline frame marker is looked for; without it the size comes back as a default
    // Size.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos) return {};
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(jpeg[sof + at]); };
    // After the two marker bytes come a two-byte length and one precision byte, then the height
    // and the width, each big-endian; so bytes 5 and 6 are the height, 7 and 8 the width, and Size
    // takes the width first.
    return Size{static_cast<std::uint32_t>(byte(7) << 8 | byte(8)),
                static_cast<std::uint32_t>(byte(5) << 8 | byte(6))};
}

// Each test gets its own temporary folder, and at() names a file inside it.
class AnalyzeTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::string at(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST_F(AnalyzeTest, PreviewFitsWithin1600AtAnyShape) {
    struct Row {
        const char* name;
        std::uint32_t width, height;
        Size preview;
    };
    // In every row the longer side becomes 1600, whether the picture is larger or smaller, and the
    // other side keeps the ratio but never falls under one pixel: 12000 × 1 gives 1600 × 1, and
    // 100 × 50 gives 1600 × 800.
    const std::vector<Row> rows = {
        {"100 × 50, enlarged", 100, 50, {1600, 800}},
        {"4000 × 3000", 4000, 3000, {1600, 1200}},
        {"one pixel", 1, 1, {1600, 1600}},
        {"a line across", 12000, 1, {1600, 1}},
        {"a line down", 1, 12000, {1, 1600}},
    };
    AnalyzeOptions options;
    // With text recognition off, only size, format and preview are exercised.
    options.recognise_text = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same file name is rewritten for every row.
        write_file(at("p.png"),
                   test_support::png_of(test_support::pattern_picture(row.width, row.height)));
        const auto analysis = picture_analyze(at("p.png"), options);
        ASSERT_TRUE(analysis);
        EXPECT_EQ(analysis->width, row.width);
        EXPECT_EQ(analysis->height, row.height);
        EXPECT_EQ(analysis->format, "png");
        EXPECT_EQ(preview_size(analysis->preview), row.preview);
    }
}

TEST_F(AnalyzeTest, LargeJpegsAreDecodedSmallerWithoutChangingWhatIsReported) {
    struct Row {
        const char* name;
        std::uint32_t width, height;
        unsigned denominator;
        Size preview;
    };
    // The denominator is how much the decoder shrinks the JPEG while reading it; the reported
    // width and height stay those of the file. Decoded whole, 3000 × 2000 gives a preview height
    // of 2000 × 1600 / 3000 = 1066.7, rounded to 1067.
    const std::vector<Row> rows = {
        {"4000 × 3000, half", 4000, 3000, 2, {1600, 1200}},
        {"8000 × 600, a quarter", 8000, 600, 4, {1600, 120}},
        {"3000 × 2000, whole", 3000, 2000, 1, {1600, 1067}},
        {"1000 × 800, whole and enlarged", 1000, 800, 1, {1600, 1280}},
    };
    AnalyzeOptions options;
    options.recognise_text = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scaled_decoding(row.width, row.height), row.denominator);
        write_file(at("p.jpg"),
                   test_support::jpeg_of(test_support::pattern_picture(row.width, row.height)));
        const auto analysis = picture_analyze(at("p.jpg"), options);
        ASSERT_TRUE(analysis);
        EXPECT_EQ(analysis->width, row.width);
        EXPECT_EQ(analysis->height, row.height);
        EXPECT_EQ(analysis->format, "jpeg");
        EXPECT_EQ(preview_size(analysis->preview), row.preview);
    }
    // A 12000-pixel square also gets a quarter, the same as 8000 × 600.
    EXPECT_EQ(scaled_decoding(12000, 12000), 4u);
}

TEST_F(AnalyzeTest, XmpAloneIsFindingZeroAndNothingIsScannedWithoutTheRecogniser) {
    // A PNG text chunk keyed "XML" carries the XMP. The explicit length of 16 keeps the NUL
    // between keyword and text, which a plain C string would cut off.
    const std::string png = test_support::png_with_chunks(
        test_support::png_of(test_support::pattern_picture(40, 30, 4)),
        test_support::png_chunk("tEXt", std::string("XML\0<x:xmpmeta/>", 16)));
    write_file(at("x.png"), png);
    AnalyzeOptions options;
    // The recogniser names a program that does not exist in the temporary folder, so neither text
    // nor faces can be scanned, yet the analysis still succeeds and XMP is its first finding.
    options.recogniser.program = dir.path() / "no-such-recogniser";
    const auto analysis = picture_analyze(at("x.png"), options);
    ASSERT_TRUE(analysis);
    ASSERT_EQ(analysis->findings.size(), 1u);
    EXPECT_EQ(analysis->findings[0].id, "f0");
    EXPECT_EQ(analysis->findings[0].kind, "xmp");
    EXPECT_FALSE(analysis->text_scanned);
    EXPECT_FALSE(analysis->faces_scanned);

    // The finding's JSON is compared byte for byte, field order included; the region is null
    // because XMP marks no place in the picture.
    const core::Json json = post_analysis_to_json(*analysis);
    EXPECT_EQ(
        json["findings"][0].dump(),
        R"json({"id":"f0","kind":"xmp","label":"Editing history (XMP)","detail":"Editors store document IDs and history that can link files together.","severity":"attention","region":null})json");
}

TEST(RegionJson, FloatsAreWrittenWithTheirShortestDigits) {
    // The float one third is written as 0.33333334, the shortest digits that give back the same
    // float, not the longer digits of the widened double; zero still carries its ".0".
    EXPECT_EQ(region_to_json(Region{0.1f, 0.5f, 1.0f / 3, 0}).dump(),
              R"({"x":0.1,"y":0.5,"w":0.33333334,"h":0.0})");
}

}  // namespace
}  // namespace lumarth::pictures
