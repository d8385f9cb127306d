// Scaling: the fitted sizes, area averaging with partial pixels, the triangle filter's reach, and
// which input pixel nearest neighbour takes.

#include "tools/pictures/resample.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures/pictures/picture_files.h"

namespace lumarth::pictures {
namespace {

// Builds a one-channel picture whose width is the number of values and copies the same values into
// each of its rows, so every row is identical.
Picture grey_row(std::vector<std::uint8_t> values, std::uint32_t height = 1) {
    Picture p = make_picture(static_cast<std::uint32_t>(values.size()), height, 1);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::copy(values.begin(), values.end(), p.row(y));
    }
    return p;
}

// Copies row 0 in full, row_bytes() bytes, so any stray value in the row shows up in the
// comparison.
std::vector<std::uint8_t> first_row(const Picture& p) {
    return {p.row(0), p.row(0) + p.row_bytes()};
}

// The fitted size scales the longer side to the box and rounds the other side to the nearest whole
// pixel, with a floor of 1. For example, 1000×333 in 1600 gives 333·1.6 = 532.8, which rounds to
// 533, and 12000×1 gives 0.13, which is kept at 1.
TEST(FitWithin, KeepsTheAspectRatioAndEnlargesSmallPictures) {
    struct Row {
        const char* name;
        std::uint32_t width, height, box;
        Size fitted;
    };
    const std::vector<Row> rows = {
        {"small and wide, enlarged", 100, 50, 1600, {1600, 800}},
        {"4000 × 3000", 4000, 3000, 1600, {1600, 1200}},
        {"portrait", 3000, 4000, 1600, {1200, 1600}},
        {"a line never shrinks to nothing", 12000, 1, 1600, {1600, 1}},
        {"rounded to nearest", 1000, 333, 1600, {1600, 533}},
        {"recognition size", 6000, 3000, 4000, {4000, 2000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fit_within(row.width, row.height, row.box), row.fitted);
    }
}

TEST(ResizeArea, AveragesWhatEachOutputPixelCoversWithPartialPixelsWeighted) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> in;
        std::uint32_t to;
        std::vector<std::uint8_t> out;
    };
    // Worked cases: halving averages pairs, (0+100)/2 = 50. In three-into-two the first output
    // takes all of 0 and half of 90 over 1.5, giving 30. When enlarging 0,200 to three outputs,
    // the middle output takes a third of each input, giving 100.
    const std::vector<Row> rows = {
        {"halving", {0, 100, 200, 40}, 2, {50, 120}},
        // Three into two: each output covers one and a half inputs.
        {"partial pixels", {0, 90, 180}, 2, {30, 150}},
        {"to one", {10, 20, 30, 40, 50}, 1, {30}},
        {"enlarging repeats, straddling pixels blend", {0, 200}, 3, {0, 100, 200}},
        {"same size is unchanged", {7, 8, 9}, 3, {7, 8, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Input and output are both two rows tall, so only the horizontal averaging is measured.
        const Picture out = resize_area(grey_row(row.in, 2), Size{row.to, 2});
        EXPECT_EQ(first_row(out), row.out);
    }
}

TEST(ResizeArea, KeepsEveryChannelApart) {
    Picture p = make_picture(2, 1, 4);
    const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 0};
    std::copy(std::begin(pixels), std::end(pixels), p.pixels.begin());
    const Picture out = resize_area(p, Size{1, 1});
    // Each channel is averaged on its own, and 127.5 rounds up to 128.
    EXPECT_EQ(first_row(out), (std::vector<std::uint8_t>{128, 0, 128, 128}));
}

TEST(ResizeTriangle, WidensWithTheReductionAndKeepsFlatAreasFlat) {
    // Shrinking by 4, each output pixel sees about eight inputs: a single bright pixel spreads
    // into its own output and no further than the neighbour.
    std::vector<std::uint8_t> in(16, 0);
    in[5] = 255;
    // Input 5 falls inside output 1, which covers inputs 4–7, while output 3 covers inputs 12–15.
    const Picture out = resize_triangle(grey_row(in), Size{4, 1});
    EXPECT_GT(out.row(0)[1], 0);
    EXPECT_EQ(out.row(0)[3], 0);
    // 37 to 5 is not a whole ratio, yet the weights for each output still sum to one, so a flat 90
    // stays exactly 90.
    const Picture flat =
        resize_triangle(grey_row(std::vector<std::uint8_t>(37, 90), 5), Size{5, 2});
    for (std::uint8_t v : flat.pixels) EXPECT_EQ(v, 90);
}

TEST(NearestSources, TakesThePixelUnderEachCentre) {
    // The source index is floor((i + 0.5) · from / to). For 2→6 at i = 3 that is 3.5/3 = 1.17,
    // which gives 1. For 4→2 at i = 1 it is 1.5·2 = 3.
    EXPECT_EQ(nearest_sources(2, 6), (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(nearest_sources(3, 7), (std::vector<std::uint32_t>{0, 0, 1, 1, 1, 2, 2}));
    EXPECT_EQ(nearest_sources(4, 2), (std::vector<std::uint32_t>{1, 3}));
    const Picture p = test_support::pattern_picture(3, 2);
    const Picture big = resize_nearest(p, Size{6, 4});
    // Output row 3 maps to source row 1, since 3.5·2/4 = 1.75, and column 5 maps to column 2.
    // Pixel indices are multiplied by 3 to give byte offsets for three channels.
    EXPECT_EQ(big.row(3)[5 * 3], p.row(1)[2 * 3]);
    EXPECT_EQ(big.row(0)[0], p.row(0)[0]);
}

}  // namespace
}  // namespace lumarth::pictures
