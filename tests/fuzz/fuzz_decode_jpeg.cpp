#include <cstdint>
#include <cstdlib>
#include <span>

#include "tools/pictures/decode.h"

// The JPEG reader on any bytes, within small limits: the scans counted on the markers never pass
// the count asked for by more than one, a picture is decoded whole or not at all, and the grey
// and block-averaged pair has the sizes it promises.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumarth::pictures;
    const std::span<const std::uint8_t> bytes(data, size);
    if (jpeg_scan_count(bytes, kMaxJpegScans) > kMaxJpegScans + 1) std::abort();
    const DecodeLimits limits{1024, std::uint64_t{16} << 20};
    if (const auto picture = decode_jpeg(bytes, limits)) {
        const std::size_t want = std::size_t{picture->width} * picture->height * picture->channels;
        if (picture->pixels.size() != want) std::abort();
    }
    const unsigned denominator = 1u << (size % 4);
    if (const auto split = decode_jpeg_grey_and_reduced(bytes, limits, denominator)) {
        if (split->grey.channels != 1) std::abort();
        if (split->reduced.width != (split->grey.width + denominator - 1) / denominator) {
            std::abort();
        }
        if (split->reduced.height != (split->grey.height + denominator - 1) / denominator) {
            std::abort();
        }
    }
    return 0;
}
