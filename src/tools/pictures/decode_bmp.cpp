// BMP through GdkPixbuf's loader, behind a header check of our own: the loader trusts the sizes
// a header announces, so the size limits and the length of the pixel data are checked here
// first. GdkPixbuf is GLib-based; it stays inside this file.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <new>

#include "tools/pictures/decode.h"

namespace lumarth::pictures {
namespace {

std::uint32_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (std::uint32_t{b[at + 1]} << 8);
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return u16_at(b, at) | (u16_at(b, at + 2) << 16);
}

struct BmpHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // without the sign that says "top row first"
    std::uint32_t bits = 0;
    bool run_length = false;
};

// The file and information headers, when they describe a picture GdkPixbuf can decode from the
// bytes that are there.
std::optional<BmpHeader> check_header(std::span<const std::uint8_t> b) {
    constexpr std::size_t kFileHeader = 14;
    if (b.size() < kFileHeader + 12 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    const std::uint32_t pixels_at = u32_at(b, 10);
    const std::uint32_t info_size = u32_at(b, 14);
    if (info_size < 12 || b.size() - kFileHeader < info_size) return std::nullopt;

    BmpHeader header;
    std::uint32_t planes = 0, compression = 0;
    std::int64_t signed_height = 0;
    if (info_size == 12) {  // OS/2 1.x core header
        header.width = u16_at(b, 18);
        signed_height = u16_at(b, 20);
        planes = u16_at(b, 22);
        header.bits = u16_at(b, 24);
    } else if (info_size >= 40) {
        header.width = u32_at(b, 18);
        signed_height = static_cast<std::int32_t>(u32_at(b, 22));
        planes = u16_at(b, 26);
        header.bits = u16_at(b, 28);
        compression = u32_at(b, 30);
    } else {
        return std::nullopt;
    }
    if (static_cast<std::int32_t>(header.width) <= 0 || signed_height == 0 || planes != 1) {
        return std::nullopt;
    }
    header.height = static_cast<std::uint32_t>(signed_height < 0 ? -signed_height : signed_height);

    const std::uint32_t bits = header.bits;
    const bool plain = compression == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 16 ||
                                            bits == 24 || bits == 32);
    const bool run_length = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
    const bool bit_fields = compression == 3 && (bits == 16 || bits == 32);
    if (!plain && !run_length && !bit_fields) return std::nullopt;
    header.run_length = run_length;
    if (pixels_at >= b.size()) return std::nullopt;
    if (!run_length) {
        const std::uint64_t stride = (std::uint64_t{header.width} * bits + 31) / 32 * 4;
        if (stride * header.height > b.size() - pixels_at) return std::nullopt;
    }
    return header;
}

// GdkPixbuf fills a picture with alpha for 32-bit and run-length encoded bitmaps (whose runs may
// skip pixels, left transparent), one without for the rest; each row padded to four bytes.
std::uint32_t pixbuf_channels(const BmpHeader& header) {
    return header.bits == 32 || header.run_length ? 4 : 3;
}

std::uint64_t pixbuf_bytes(const BmpHeader& header) {
    const std::uint64_t stride =
        (std::uint64_t{header.width} * pixbuf_channels(header) + 3) / 4 * 4;
    return stride * header.height;
}

void release_pixbuf(void* pixbuf) {
    g_object_unref(pixbuf);
}

}  // namespace

std::optional<Picture> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    const auto header = check_header(bytes);
    if (!header) return std::nullopt;
    if (!within_limits(header->width, header->height, 1, limits) ||
        pixbuf_bytes(*header) > limits.max_bytes) {
        return std::nullopt;
    }

    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", &error);
    if (!loader) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
    g_clear_error(&error);
    // Closed even after a failed write: the loader must be closed before it is released.
    const bool closed = gdk_pixbuf_loader_close(loader, &error);
    g_clear_error(&error);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    if (!pixbuf) return std::nullopt;

    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)) != header->width ||
        static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf)) != header->height ||
        (channels != 3 && channels != 4) ||
        stride < std::size_t{header->width} * static_cast<std::size_t>(channels)) {
        g_object_unref(pixbuf);
        return std::nullopt;
    }
    // The pixels stay where GdkPixbuf put them: the rows are closed up in place (each moves
    // toward the start, so none is overwritten before it moves) and the pixbuf is kept alive by
    // the picture instead of copied out.
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    Picture picture;
    picture.width = header->width;
    picture.height = header->height;
    picture.channels = static_cast<std::uint32_t>(channels);
    const std::size_t row_bytes = picture.row_bytes();
    if (stride != row_bytes) {
        for (std::uint32_t y = 1; y < picture.height; ++y) {
            std::memmove(pixels + y * row_bytes, pixels + y * stride, row_bytes);
        }
    }
    picture.pixels =
        PixelBuffer(pixels, row_bytes * picture.height, release_pixbuf, static_cast<void*>(pixbuf));
    return picture;
}

}  // namespace lumarth::pictures
