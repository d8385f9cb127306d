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

// Decodes one still bitstream (a whole file or a frame's fragment) into `out`, which has the
// bitstream's size and 3 or 4 channels.
bool decode_still(const std::uint8_t* data, std::size_t size, Picture& out) {
    const std::size_t stride = out.row_bytes();
    const std::size_t total = out.pixels.size();
    const std::uint8_t* done =
        out.channels == 4
            ? WebPDecodeRGBAInto(data, size, out.pixels.data(), total, static_cast<int>(stride))
            : WebPDecodeRGBInto(data, size, out.pixels.data(), total, static_cast<int>(stride));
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
    Picture drawn;
    bool ok = frame.width > 0 && frame.height > 0 && frame.x_offset >= 0 && frame.y_offset >= 0 &&
              std::uint64_t{static_cast<std::uint32_t>(frame.x_offset)} + frame.width <= width &&
              std::uint64_t{static_cast<std::uint32_t>(frame.y_offset)} + frame.height <= height;
    if (ok) {
        try {
            canvas = make_picture(width, height, 4);
            drawn = make_picture(static_cast<std::uint32_t>(frame.width),
                                 static_cast<std::uint32_t>(frame.height), 4);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    ok = ok && decode_still(frame.fragment.bytes, frame.fragment.size, drawn);
    if (ok) {
        // The first frame lands on an empty canvas, so blending it changes nothing.
        for (std::uint32_t y = 0; y < drawn.height; ++y) {
            std::memcpy(canvas->row(y + static_cast<std::uint32_t>(frame.y_offset)) +
                            std::size_t{static_cast<std::uint32_t>(frame.x_offset)} * 4,
                        drawn.row(y), drawn.row_bytes());
        }
    }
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
    std::optional<Picture> picture;
    try {
        picture = make_picture(width, height, channels);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!decode_still(bytes.data(), bytes.size(), *picture)) return std::nullopt;
    return picture;
}

}  // namespace lumarth::pictures
