// GIF through giflib, record by record: only the first image is read, and nothing after it, so
// an animation of a thousand frames costs one frame.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tools/pictures/decode.h"

namespace lumarth::pictures {
namespace {

// The bytes giflib reads from, with `at` the offset of the next unread byte. DGifOpen passes it to
// read_bytes through the UserData pointer.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

// giflib's input callback. It copies at most the bytes left, so `at` never passes `size`, and near
// the end it returns fewer than `count` (0 once the data is used up).
int read_bytes(GifFileType* gif, GifByteType* out, int count) {
    auto* reader = static_cast<Reader*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(count), reader->size - reader->at);
    std::memcpy(out, reader->data + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

// Closing through unique_ptr frees giflib's state on every early return after DGifOpen. The
// close's error code is ignored.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// Skips the rest of an extension block; the transparent colour index of a graphics control
// extension is kept.
bool read_extension(GifFileType* gif, int& transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
    // block[0] is the length of the first sub-block, and DGifExtensionToGCB needs the 4 bytes of a
    // graphics control block.
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
            // When several control extensions come before the image, each one overwrites the last,
            // so the last one read applies.
            transparent = control.TransparentColor;
        }
    }
    // Sub-blocks are read until giflib gives a null block, which ends the extension. Only then is
    // the next record type read from the right place.
    while (block) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    }
    return true;
}

}  // namespace

std::optional<Picture> decode_gif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    Reader reader{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifPtr gif(DGifOpen(&reader, read_bytes, &error));
    if (!gif) return std::nullopt;

    // Stays NO_TRANSPARENT_COLOR when no control extension comes before the image, so that no
    // palette index is skipped.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return std::nullopt;
        if (type == EXTENSION_RECORD_TYPE) {
            if (!read_extension(gif.get(), transparent)) return std::nullopt;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return std::nullopt;  // the end, without an image
        break;
    }
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return std::nullopt;

    const GifImageDesc& frame = gif->Image;
    // Negative sizes or offsets are refused here, before the sides are cast to unsigned.
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
        return std::nullopt;
    }
    const auto frame_width = static_cast<std::uint32_t>(frame.Width);
    const auto frame_height = static_cast<std::uint32_t>(frame.Height);
    // The frame's sides are checked on their own because a frame may be larger than the screen it
    // is clipped to.
    if (frame_width > limits.max_side || frame_height > limits.max_side) return std::nullopt;
    // The picture is the logical screen; a file that leaves the screen's size at zero gets the
    // first image's extent.
    const std::uint64_t width =
        gif->SWidth > 0 ? gif->SWidth : std::uint64_t{frame_width} + frame.Left;
    const std::uint64_t height =
        gif->SHeight > 0 ? gif->SHeight : std::uint64_t{frame_height} + frame.Top;
    // Four bytes a pixel for the RGBA canvas. For example, with a zero screen width, a 100-pixel
    // frame at Left 20 gives a width of 120.
    if (!within_limits(width, height, 4, limits)) return std::nullopt;
    // A frame's local colour table is used ahead of the global one. With neither table, indices
    // cannot be mapped.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours || !colours->Colors) return std::nullopt;

    std::optional<Picture> picture;
    std::vector<GifPixelType> line;
    // A failed allocation of the canvas or the line buffer gives none instead of an exception.
    try {
        picture =
            make_picture(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 4);
        line.resize(frame_width);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }

    // Interlaced images arrive in four passes over the rows.
    struct Pass {
        std::uint32_t start, step;
    };
    // With 10 rows, an interlaced image delivers them in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    const std::vector<Pass> passes = frame.Interlace
                                         ? std::vector<Pass>{{0, 8}, {4, 8}, {2, 4}, {1, 2}}
                                         : std::vector<Pass>{{0, 1}};
    for (const Pass& pass : passes) {
        for (std::uint32_t y = pass.start; y < frame_height; y += pass.step) {
            // A line is read for every frame row, even one below the screen, so that giflib's
            // decoding stays in step with the rows.
            if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK) return std::nullopt;
            const std::uint64_t row = std::uint64_t{y} + frame.Top;
            if (row >= height) continue;
            std::uint8_t* out = picture->row(static_cast<std::uint32_t>(row));
            for (std::uint32_t x = 0; x < frame_width; ++x) {
                const std::uint64_t column = std::uint64_t{x} + frame.Left;
                // Columns increase along the row, so once one is past the screen's width, all the
                // rest are too.
                if (column >= width) break;
                const int index = line[x];
                if (index == transparent) continue;  // stays transparent
                std::uint8_t* pixel = out + column * 4;
                // An index beyond the colour table leaves the canvas colour as it is, but the
                // pixel is still made opaque.
                if (index < colours->ColorCount) {
                    const GifColorType& c = colours->Colors[index];
                    pixel[0] = c.Red, pixel[1] = c.Green, pixel[2] = c.Blue;
                }
                pixel[3] = 255;
            }
        }
    }
    return picture;
}

}  // namespace lumarth::pictures
