/*
 * Resizes pictures by tables built once per axis: for each output position, the first input
 * position it draws on, the run of float weights for it and that run's length. The area and
 * triangle filters differ only in how they build those tables. resample applies the across table
 * to each source row it needs, keeps those rows in a small ring, then adds them with the down
 * weights and rounds each value to a byte. The opaque variants leave out the last channel of a
 * picture with alpha. Nearest-neighbour resizing copies one source pixel per output pixel and uses
 * no weights.
 */
#include "tools/pictures/resample.h"

#include <algorithm>
#include <cmath>

namespace lumarth::pictures {
namespace {

// The input positions and weights behind every output position along one axis.
struct Axis {
    std::vector<std::uint32_t> first;   // first input position of output i
    std::vector<std::uint32_t> offset;  // where output i's weights start in `weights`
    std::vector<std::uint32_t> count;
    std::vector<float> weights;
    // The longest run of weights of any output position; resample sizes its ring of scaled rows by
    // it along the down axis.
    std::uint32_t widest = 0;
};

// Adds one output position's weights, dropping zero weights at either end and normalising.
void add_taps(Axis& axis, std::uint32_t first, std::vector<double>& w) {
    // Trims zero or negative weights from the end, then from the start, always leaving at least
    // one: [0, 0.5, 0.5, 0] keeps its middle two, and `first` moves on by one.
    std::size_t lo = 0, hi = w.size();
    while (hi > lo + 1 && w[hi - 1] <= 0) --hi;
    while (lo + 1 < hi && w[lo] <= 0) ++lo;
    double sum = 0;
    for (std::size_t i = lo; i < hi; ++i) sum += w[i];
    axis.first.push_back(first + static_cast<std::uint32_t>(lo));
    axis.offset.push_back(static_cast<std::uint32_t>(axis.weights.size()));
    axis.count.push_back(static_cast<std::uint32_t>(hi - lo));
    for (std::size_t i = lo; i < hi; ++i) {
        // When the kept weights add up to nothing, each takes an equal share, so the output still
        // draws on its input.
        axis.weights.push_back(static_cast<float>(sum > 0 ? w[i] / sum : 1.0 / (hi - lo)));
    }
    axis.widest = std::max(axis.widest, static_cast<std::uint32_t>(hi - lo));
}

// Output pixel o covers the input span [o·s, (o+1)·s); each input pixel weighs as much as it
// overlaps that span. Enlarging, a span lies within one input pixel or straddles two.
Axis area_axis(std::uint32_t from, std::uint32_t to) {
    Axis axis;
    // Example, 5 to 2: scale 2.5, so output 0 covers [0, 2.5); pixels 0 and 1 overlap it by 1 and
    // pixel 2 by 0.5, which normalise to 0.4, 0.4 and 0.2.
    const double scale = static_cast<double>(from) / to;
    std::vector<double> w;
    for (std::uint32_t o = 0; o < to; ++o) {
        const double lo = o * scale;
        // Clamped so the span never reaches past the last input pixel.
        const double hi = std::min((o + 1) * scale, static_cast<double>(from));
        const auto first = static_cast<std::uint32_t>(std::floor(lo));
        const auto last = std::min(static_cast<std::uint32_t>(std::ceil(hi)), from);
        w.clear();
        // At least one tap, even when the span is narrower than a pixel and lies inside it.
        for (std::uint32_t i = first; i < std::max(last, first + 1); ++i) {
            w.push_back(std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i)));
        }
        add_taps(axis, first, w);
    }
    return axis;
}

// The triangle (linear) filter, widened by the reduction factor when shrinking.
Axis triangle_axis(std::uint32_t from, std::uint32_t to) {
    Axis axis;
    const double ratio = static_cast<double>(from) / to;
    // Enlarging, the triangle reaches one input pixel either side of the centre; shrinking by 3,
    // it reaches 3, so every input pixel counts towards some output.
    const double scale = std::max(ratio, 1.0);
    std::vector<double> w;
    for (std::uint32_t o = 0; o < to; ++o) {
        // The output pixel's centre in input coordinates.
        const double centre = (o + 0.5) * ratio;
        const auto first = static_cast<std::uint32_t>(std::max(0.0, std::floor(centre - scale)));
        auto last = static_cast<std::uint32_t>(
            std::min(static_cast<double>(from), std::ceil(centre + scale)));
        last = std::max(last, first + 1);
        w.clear();
        for (std::uint32_t i = first; i < last; ++i) {
            w.push_back(std::max(0.0, 1.0 - std::abs((i + 0.5 - centre) / scale)));
        }
        add_taps(axis, std::min(first, from - 1), w);
    }
    return axis;
}

std::uint8_t to_byte(float value) {
    // Written as a negated test, so that NaN as well as anything at or below zero becomes 0; the
    // rest rounds to the nearest byte.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<std::uint8_t>(value + 0.5f);
}

// Scales the first C of every `Step` channels of a row.
template <std::uint32_t C, std::uint32_t Step = C>
void resample_row(const std::uint8_t* in, float* out, const Axis& axis) {
    const std::size_t n = axis.first.size();
    for (std::size_t o = 0; o < n; ++o) {
        float acc[C] = {};
        const std::uint8_t* src = in + std::size_t{axis.first[o]} * Step;
        const float* w = axis.weights.data() + axis.offset[o];
        for (std::uint32_t k = 0; k < axis.count[o]; ++k, src += Step) {
            for (std::uint32_t c = 0; c < C; ++c) acc[c] += w[k] * src[c];
        }
        for (std::uint32_t c = 0; c < C; ++c) out[o * C + c] = acc[c];
    }
}

void resample_row(const std::uint8_t* in, float* out, const Axis& axis, std::uint32_t channels,
                  std::uint32_t keep) {
    // Keeping fewer channels than are stored drops the alpha: the step still moves one whole pixel
    // at a time but sums only the colour channels.
    if (keep == 3 && channels == 4) return resample_row<3, 4>(in, out, axis);
    if (keep == 1 && channels == 2) return resample_row<1, 2>(in, out, axis);
    switch (channels) {
        case 1:
            return resample_row<1>(in, out, axis);
        case 2:
            return resample_row<2>(in, out, axis);
        case 3:
            return resample_row<3>(in, out, axis);
        default:
            return resample_row<4>(in, out, axis);
    }
}

// Across, then down. Rows scaled across are kept in a small ring, each made once, so memory
// stays at a few output rows whatever the input's size.
Picture resample(ConstPixelView in, Size size, const Axis& across, const Axis& down,
                 std::uint32_t keep) {
    Picture out = allocate_picture(size.width, size.height, keep);
    const std::size_t row_values = out.row_bytes();
    // The rows that one output row needs are consecutive and at most `widest` in number, so
    // `source % ring` gives each of them its own slot.
    const std::uint32_t ring = std::max(down.widest, 1u);
    std::vector<float> rows(row_values * ring);
    // The source row held in each slot, -1 for none; a row shared by neighbouring output rows is
    // scaled across only once.
    std::vector<std::int64_t> held(ring, -1);
    std::vector<float> acc(row_values);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = down.weights.data() + down.offset[y];
        for (std::uint32_t k = 0; k < down.count[y]; ++k) {
            const std::uint32_t source = down.first[y] + k;
            const std::uint32_t slot = source % ring;
            float* row = rows.data() + slot * row_values;
            if (held[slot] != source) {
                resample_row(in.row(source), row, across, in.channels, keep);
                held[slot] = source;
            }
            const float weight = w[k];
            for (std::size_t i = 0; i < row_values; ++i) acc[i] += weight * row[i];
        }
        std::uint8_t* dst = out.row(y);
        for (std::size_t i = 0; i < row_values; ++i) dst[i] = to_byte(acc[i]);
    }
    return out;
}

}  // namespace

Size fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
    // The smaller of the two ratios, so that both sides fit the box: 4000 × 3000 into 1000 gives
    // 0.25 and 1000 × 750. A picture smaller than the box is enlarged.
    const double factor =
        std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
    const auto side = [factor](std::uint32_t old) {
        // Each side is at least 1, however thin the picture.
        return static_cast<std::uint32_t>(std::max(1.0, std::round(old * factor)));
    };
    return Size{side(width), side(height)};
}

Picture resize_area(const Picture& picture, Size size) {
    return resample(view_of(picture), size, area_axis(picture.width, size.width),
                    area_axis(picture.height, size.height), picture.channels);
}

Picture resize_area_opaque(const Picture& picture, Size size) {
    // With alpha, the output holds only the channels before it.
    const std::uint32_t keep = picture.has_alpha() ? picture.channels - 1 : picture.channels;
    return resample(view_of(picture), size, area_axis(picture.width, size.width),
                    area_axis(picture.height, size.height), keep);
}

Picture resize_triangle_opaque(const Picture& picture, Size size) {
    const std::uint32_t keep = picture.has_alpha() ? picture.channels - 1 : picture.channels;
    return resample(view_of(picture), size, triangle_axis(picture.width, size.width),
                    triangle_axis(picture.height, size.height), keep);
}

Picture resize_triangle(const Picture& picture, Size size) {
    return resize_triangle(view_of(picture), size);
}

Picture resize_triangle(ConstPixelView pixels, Size size) {
    return resample(pixels, size, triangle_axis(pixels.width, size.width),
                    triangle_axis(pixels.height, size.height), pixels.channels);
}

std::vector<std::uint32_t> nearest_sources(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> sources(to);
    for (std::uint32_t o = 0; o < to; ++o) {
        // The source under the output pixel's centre, (o + 0.5) · from / to rounded down, in whole
        // numbers: 3 to 2 gives sources 0 and 2. The product is taken in 64 bits so that it cannot
        // wrap.
        const std::uint64_t source = (2 * std::uint64_t{o} + 1) * from / (2 * std::uint64_t{to});
        sources[o] = static_cast<std::uint32_t>(std::min<std::uint64_t>(source, from - 1));
    }
    return sources;
}

Picture resize_nearest(const Picture& picture, Size size) {
    Picture out = allocate_picture(size.width, size.height, picture.channels);
    const auto columns = nearest_sources(picture.width, size.width);
    const auto rows = nearest_sources(picture.height, size.height);
    const std::uint32_t c = picture.channels;
    for (std::uint32_t y = 0; y < size.height; ++y) {
        const std::uint8_t* in = picture.row(rows[y]);
        std::uint8_t* o = out.row(y);
        for (std::uint32_t x = 0; x < size.width; ++x) {
            for (std::uint32_t k = 0; k < c; ++k) o[x * c + k] = in[columns[x] * c + k];
        }
    }
    return out;
}

}  // namespace lumarth::pictures
