#pragma once

// The Gaussian blur of a blocky picture: a small picture scaled up with nearest neighbour and then
// blurred, in one step. Scaled up that way the picture is constant within each block, so a pass
// needs, for each output pixel, only the share of the kernel that falls on each block (a
// difference of the kernel's prefix sums) instead of every tap: a 4000 × 3000 area blurred with a
// kernel of 2665 taps takes a fraction of a second, not minutes, with the same result as
// convolving pixel by pixel.

#include <cstdint>
#include <vector>

#include "tools/pictures/picture.h"
#include "tools/pictures/resample.h"

namespace lumarth::pictures {

// The kernel's odd length for standard deviation `sigma`: ((σ − 0.8) / 0.3 + 1) × 2 + 1, at
// least 3, cut to an integer, with its lowest bit set.
std::uint32_t gaussian_taps(float sigma);

// The kernel's weights, exp(−½((i − ⌊n/2⌋)/σ)²), divided by their sum.
std::vector<double> gaussian_kernel(float sigma);

// The byte a blurred value is stored as: rounded to the nearest integer, halves up, within 0–255.
std::uint8_t blurred_byte(double value);

// `small` scaled up to `size` with nearest neighbour (resize_nearest), then blurred across and
// down with the kernel above; each pass rounds to bytes, and pixels beyond the edges repeat the
// edge pixel. Every channel is blurred, alpha included.
Picture blur_blocks(const Picture& small, Size size, float sigma);

// The same, written into `out` (whose size is the size scaled to), which may be a part of a
// larger picture.
void blur_blocks_into(const Picture& small, PixelView out, float sigma);

}  // namespace lumarth::pictures
