#pragma once

// Scaling: area averaging (each output pixel the average of the input it covers, partial pixels
// weighted), the triangle filter and nearest neighbour. Each works on any channel count and
// keeps it.

#include <cstdint>
#include <vector>

#include "tools/pictures/picture.h"

namespace lumarth::pictures {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// The size that fits within `box` × `box`, keeping the aspect ratio: both sides times the smaller
// of box / width and box / height, to the nearest integer and at least 1. Enlarges small pictures.
Size fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

Picture resize_area(const Picture& picture, Size size);
Picture resize_triangle(const Picture& picture, Size size);
Picture resize_triangle(ConstPixelView pixels, Size size);
Picture resize_nearest(const Picture& picture, Size size);

// The same scalings with an alpha channel dropped on the way (grey and alpha gives grey, RGBA gives
// RGB), so that no copy of the whole picture without it is needed first.
Picture resize_area_opaque(const Picture& picture, Size size);
Picture resize_triangle_opaque(const Picture& picture, Size size);

// For each of `to` output positions, the input position nearest-neighbour scaling takes it from:
// the input pixel under the output pixel's centre.
std::vector<std::uint32_t> nearest_sources(std::uint32_t from, std::uint32_t to);

}  // namespace lumarth::pictures
