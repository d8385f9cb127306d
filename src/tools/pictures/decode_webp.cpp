// WebP through libwebp; an animation through its demuxer, of which only the first frame is drawn.

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <new>

#include "tools/pictures/decode.h"

namespace lumarth::pictures {
namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// What libwebp keeps itself while decoding a bitstream of this many pixels: a lossless one holds
// all its pixels as 32-bit values besides the output; a lossy one a few rows, and an alpha plane.
std::uint64_t working_bytes(const WebPBitstreamFeatures& features, std::uint64_t pixels) {
    return features.format == 2 ? 4 * pixels : features.has_alpha ? pixels : 0;
}

// Decodes one still bitstream (a whole file or a frame's fragment) into `out`, a rectangle of
// some picture with 3 or 4 channels.
bool decode_still(const std::uint8_t* data, std::size_t size, PixelView out) {
    const std::size_t total = (out.height - 1) * out.stride + out.row_bytes();
    const int stride = static_cast<int>(out.stride);
    const std::uint8_t* done = out.channels == 4
                                   ? WebPDecodeRGBAInto(data, size, out.data, total, stride)
                                   : WebPDecodeRGBInto(data, size, out.data, total, stride);
    return done != nullptr;
}

std::optional<Picture> first_frame(std::span<const std::uint8_t> bytes,
                                   const DecodeLimits& limits) {
    const WebPData whole{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&whole));
    if (!demux) return std::nullopt;
    const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (!within_limits(width, height, 4, limits)) return std::nullopt;

    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return std::nullopt;
    std::optional<Picture> canvas;
    WebPBitstreamFeatures features;
    bool ok =
        frame.width > 0 && frame.height > 0 && frame.x_offset >= 0 && frame.y_offset >= 0 &&
        std::uint64_t{static_cast<std::uint32_t>(frame.x_offset)} + frame.width <= width &&
        std::uint64_t{static_cast<std::uint32_t>(frame.y_offset)} + frame.height <= height &&
        WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) == VP8_STATUS_OK &&
        features.width == frame.width && features.height == frame.height;
    if (ok) {
        const std::uint64_t frame_pixels = std::uint64_t{static_cast<std::uint32_t>(frame.width)} *
                                           static_cast<std::uint32_t>(frame.height);
        ok = std::uint64_t{width} * height * 4 + working_bytes(features, frame_pixels) <=
             limits.max_bytes;
    }
    if (ok) {
        try {
            canvas = make_picture(width, height, 4);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    // The first frame lands on an empty canvas, so drawing it there without blending is the same
    // as blending it: it is decoded right into its place.
    ok = ok && decode_still(frame.fragment.bytes, frame.fragment.size,
                            view_of(*canvas, static_cast<std::uint32_t>(frame.x_offset),
                                    static_cast<std::uint32_t>(frame.y_offset),
                                    static_cast<std::uint32_t>(frame.width),
                                    static_cast<std::uint32_t>(frame.height)));
    WebPDemuxReleaseIterator(&frame);
    if (!ok) return std::nullopt;
    return canvas;
}

}  // namespace

std::optional<Picture> decode_webp(std::span<const std::uint8_t> bytes,
                                   const DecodeLimits& limits) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
        return std::nullopt;
    }
    if (features.has_animation) return first_frame(bytes, limits);
    if (features.width <= 0 || features.height <= 0) return std::nullopt;
    const std::uint32_t channels = features.has_alpha ? 4 : 3;
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    if (!within_limits(width, height, channels, limits)) return std::nullopt;
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels * channels + working_bytes(features, pixels) > limits.max_bytes) {
        return std::nullopt;
    }
    std::optional<Picture> picture;
    try {
        picture = allocate_picture(width, height, channels);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!decode_still(bytes.data(), bytes.size(), view_of(*picture))) return std::nullopt;
    return picture;
}

}  // namespace lumarth::pictures
