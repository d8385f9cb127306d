#include "tools/pictures/blur.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumarth::pictures {
namespace {

// One output position's share of one block.
struct Share {
    std::uint32_t block;
    double weight;
};

// For each output position along an axis, the blocks its kernel window touches and the weight
// each receives. `sources` maps output positions to blocks and never decreases, so blocks are
// runs of equal sources. The window is clamped: positions before the first pixel read the first
// pixel, and after the last the last, so the first run reaches out to minus infinity and the last
// to plus infinity.
std::vector<std::vector<Share>> shares_along(const std::vector<std::uint32_t>& sources,
                                             const std::vector<double>& kernel) {
    const auto length = static_cast<std::int64_t>(sources.size());
    const auto taps = static_cast<std::int64_t>(kernel.size());
    const std::int64_t radius = taps / 2;

    // Runs: [starts[j], starts[j + 1]) holds block blocks[j].
    std::vector<std::int64_t> starts;
    std::vector<std::uint32_t> blocks;
    for (std::int64_t p = 0; p < length; ++p) {
        if (p == 0 || sources[p] != sources[p - 1]) {
            starts.push_back(p);
            blocks.push_back(sources[p]);
        }
    }
    const std::size_t runs = blocks.size();
    starts.push_back(length);

    std::vector<double> prefix(taps + 1, 0.0);  // prefix[m]: the first m taps
    for (std::int64_t i = 0; i < taps; ++i) prefix[i + 1] = prefix[i] + kernel[i];
    const auto taps_before = [&](std::int64_t m) {
        return prefix[std::clamp<std::int64_t>(m, 0, taps)];
    };

    std::vector<std::vector<Share>> shares(sources.size());
    std::size_t first_run = 0;
    for (std::int64_t p = 0; p < length; ++p) {
        const std::int64_t lo = p - radius;  // window [lo, lo + taps)
        while (first_run + 1 < runs && starts[first_run + 1] <= lo) ++first_run;
        for (std::size_t j = first_run; j < runs; ++j) {
            const std::int64_t begin = j == 0 ? lo : std::max(starts[j], lo);
            const std::int64_t end = j + 1 == runs ? lo + taps : std::min(starts[j + 1], lo + taps);
            if (begin >= lo + taps) break;
            if (end <= begin) continue;
            const double weight = taps_before(end - lo) - taps_before(begin - lo);
            shares[p].push_back(Share{blocks[j], weight});
        }
    }
    return shares;
}

}  // namespace

std::uint32_t gaussian_taps(float sigma) {
    float n = ((sigma - 0.8f) / 0.3f + 1.0f) * 2.0f + 1.0f;
    n = std::max(n, 3.0f);
    return static_cast<std::uint32_t>(n) | 1u;
}

std::vector<double> gaussian_kernel(float sigma) {
    const std::uint32_t taps = gaussian_taps(sigma);
    const double s = sigma;
    const double centre = taps / 2;
    std::vector<double> kernel(taps);
    double sum = 0;
    for (std::uint32_t i = 0; i < taps; ++i) {
        const double d = (i - centre) / s;
        kernel[i] = std::exp(-0.5 * d * d) / (s * std::sqrt(2.0 * std::numbers::pi));
        sum += kernel[i];
    }
    for (double& k : kernel) k /= sum;
    return kernel;
}

std::uint8_t blurred_byte(double value) {
    // Cut toward zero after adding a half: the floor, since the value is positive here.
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0) + 0.5);
}

Picture blur_blocks(const Picture& small, Size size, float sigma) {
    Picture out = allocate_picture(size.width, size.height, small.channels);
    blur_blocks_into(small, view_of(out), sigma);
    return out;
}

void blur_blocks_into(const Picture& small, PixelView out, float sigma) {
    const std::uint32_t c = small.channels;
    const auto kernel = gaussian_kernel(sigma);
    const auto columns = nearest_sources(small.width, out.width);
    const auto rows = nearest_sources(small.height, out.height);
    const auto across = shares_along(columns, kernel);
    const auto down = shares_along(rows, kernel);

    // Across: one blurred row per row of the small picture, kept as numbers for the pass down.
    const std::size_t row_values = out.row_bytes();
    std::vector<double> blurred_rows(std::size_t{small.height} * row_values);
    for (std::uint32_t sy = 0; sy < small.height; ++sy) {
        const std::uint8_t* in = small.row(sy);
        double* row = blurred_rows.data() + sy * row_values;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            for (std::uint32_t k = 0; k < c; ++k) {
                double acc = 0;
                for (const Share& s : across[x]) acc += s.weight * in[s.block * c + k];
                row[x * c + k] = blurred_byte(acc);
            }
        }
    }

    // Down: every output row is a weighted sum of a few of those rows.
    std::vector<double> sums(row_values);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        double* __restrict acc = sums.data();
        std::fill(acc, acc + row_values, 0.0);
        for (const Share& s : down[y]) {
            const double* __restrict row = blurred_rows.data() + s.block * row_values;
            const double w = s.weight;
            for (std::size_t i = 0; i < row_values; ++i) acc[i] += w * row[i];
        }
        std::uint8_t* __restrict dst = out.row(y);
        for (std::size_t i = 0; i < row_values; ++i) dst[i] = blurred_byte(acc[i]);
    }
}

}  // namespace lumarth::pictures
