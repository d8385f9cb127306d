// The blur: kernel lengths, the plan for an area, and the fast run-wise convolution checked pixel
// for pixel against the plain sum over every tap.

#include "tools/pictures/blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tools/pictures/clean_copy.h"

namespace lumarth::pictures {
namespace {

// The reference: every tap of the kernel summed at every pixel, across then down, pixels beyond
// the edges repeating the edge, each pass rounded to bytes.
Picture blur_direct(const Picture& in, float sigma) {
    // The kernel has odd length, so half its size, rounded down, is the number of taps on each
    // side of the centre.
    const auto kernel = gaussian_kernel(sigma);
    const int radius = static_cast<int>(kernel.size() / 2);
    // Signed ints let x + i − radius go negative before it is clamped.
    const int w = static_cast<int>(in.width), h = static_cast<int>(in.height);
    const int c = static_cast<int>(in.channels);
    Picture across = make_picture(in.width, in.height, in.channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < c; ++k) {
                double acc = 0;
                for (int i = 0; i < static_cast<int>(kernel.size()); ++i) {
                    // Clamping repeats the edge pixel for every tap that falls outside the
                    // picture.
                    const int sx = std::clamp(x + i - radius, 0, w - 1);
                    acc += kernel[i] * in.row(y)[sx * c + k];
                }
                // Rounding each pass with blurred_byte, as the fast path does, is what lets the
                // comparison demand exact equality.
                across.row(y)[x * c + k] = blurred_byte(acc);
            }
        }
    }
    // The second pass reads the rounded bytes of the first, not unrounded sums.
    Picture down = make_picture(in.width, in.height, in.channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < c; ++k) {
                double acc = 0;
                for (int i = 0; i < static_cast<int>(kernel.size()); ++i) {
                    const int sy = std::clamp(y + i - radius, 0, h - 1);
                    acc += kernel[i] * across.row(sy)[x * c + k];
                }
                down.row(y)[x * c + k] = blurred_byte(acc);
            }
        }
    }
    return down;
}

TEST(Blur, KernelLengthFollowsTheStandardDeviation) {
    struct Row {
        float sigma;
        std::uint32_t taps;
    };
    // For these deviations the kernel lengths are 57, 157, 37, 3 and 2665, each odd.
    for (const Row& row :
         std::vector<Row>{{9.0f, 57}, {24.0f, 157}, {6.0f, 37}, {0.5f, 3}, {400.0f, 2665}}) {
        SCOPED_TRACE(row.sigma);
        EXPECT_EQ(gaussian_taps(row.sigma), row.taps);
        const auto kernel = gaussian_kernel(row.sigma);
        ASSERT_EQ(kernel.size(), row.taps);
        double sum = 0;
        for (double k : kernel) sum += k;
        // Even at 2665 taps the weights must sum to one within 1e-12.
        EXPECT_NEAR(sum, 1.0, 1e-12);
        // The largest weight sits at index taps / 2, e.g. 28 of 57, the kernel's centre.
        EXPECT_EQ(std::max_element(kernel.begin(), kernel.end()) - kernel.begin(), row.taps / 2);
    }
}

TEST(Blur, PlanForAnAreaFollowsItsLongerSide) {
    struct Row {
        const char* name;
        std::uint32_t width, height;
        std::uint32_t block;
        Size reduced;
        float sigma;
    };
    // In these rows the block is the longer side over twelve but never under eight, the reduced
    // size is each side over the block, rounded down and at least one, and sigma is the longer
    // side over ten but never under six: 4000 × 3000 gives 333, 12 × 9 and 400; 20 × 10 gives 8, 2
    // × 1 and 6; 100 × 3 gives a reduced height of 1.
    const std::vector<Row> rows = {
        {"90 × 30", 90, 30, 8, {11, 3}, 9.0f},
        {"240 × 240", 240, 240, 20, {12, 12}, 24.0f},
        {"small", 20, 10, 8, {2, 1}, 6.0f},
        {"thinner than a block", 100, 3, 8, {12, 1}, 10.0f},
        {"whole 4000 × 3000 picture", 4000, 3000, 333, {12, 9}, 400.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const BlurPlan plan = blur_plan(row.width, row.height);
        EXPECT_EQ(plan.block, row.block);
        EXPECT_EQ(plan.reduced, row.reduced);
        // The float is compared exactly, so sigma must come out as these exact values.
        EXPECT_EQ(plan.sigma, row.sigma);
    }
}

TEST(Blur, RunWiseConvolutionEqualsTheSumOverEveryTap) {
    std::mt19937 random(20240517);
    struct Row {
        const char* name;
        std::uint32_t small_w, small_h, w, h, channels;
        float sigma;
    };
    // Sizes that are not multiples of the small picture, such as 45 over 7, make blocks of unequal
    // width; in the third row 57 taps span a 20-pixel area, so clamping at the edges decides most
    // of each sum.
    const std::vector<Row> rows = {
        {"blocks of eight, RGBA", 5, 3, 40, 24, 4, 6.0f},
        {"uneven blocks", 7, 4, 45, 31, 3, 6.0f},
        {"kernel wider than the area", 3, 2, 20, 9, 3, 9.0f},
        {"one block", 1, 1, 17, 13, 4, 6.0f},
        {"a single row of blocks", 9, 1, 90, 5, 3, 9.0f},
        {"large blur", 12, 9, 120, 90, 3, 12.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Three rounds of random pixels per row, from a fixed seed, so every run sees the same
        // pictures.
        for (int round = 0; round < 3; ++round) {
            Picture small = make_picture(row.small_w, row.small_h, row.channels);
            for (auto& v : small.pixels) v = static_cast<std::uint8_t>(random() % 256);
            // The fast blur is given the small picture and the target size; the reference first
            // enlarges by nearest neighbour and then sums every tap, so both treat the same
            // enlarged picture.
            const Picture fast = blur_blocks(small, Size{row.w, row.h}, row.sigma);
            const Picture direct =
                blur_direct(resize_nearest(small, Size{row.w, row.h}), row.sigma);
            ASSERT_EQ(fast.pixels.size(), direct.pixels.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < fast.pixels.size(); ++i) {
                differing += fast.pixels[i] != direct.pixels[i];
            }
            // No tolerance: every byte must match.
            EXPECT_EQ(differing, 0u);
        }
    }
}

TEST(Blur, OpaqueStaysOpaqueAndFlatStaysFlat) {
    // A 4 × 4 RGBA picture whose every alpha is 255 and every colour byte 77.
    Picture small = make_picture(4, 4, 4);
    for (std::size_t i = 0; i < small.pixels.size(); ++i) {
        small.pixels[i] = i % 4 == 3 ? 255 : 77;
    }
    // 50 × 37 is no multiple of 4, and sigma 24 is wider than the picture; a flat input must still
    // come out flat, so neither the weights nor the rounding may drift by one.
    const Picture out = blur_blocks(small, Size{50, 37}, 24.0f);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        ASSERT_EQ(out.pixels[i], i % 4 == 3 ? 255 : 77) << i;
    }
}

}  // namespace
}  // namespace lumarth::pictures
