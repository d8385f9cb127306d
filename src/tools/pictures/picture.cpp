#include "tools/pictures/picture.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace lumarth::pictures {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    if (bytes.size() < at + magic.size()) return false;
    return std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((2126u * r + 7152u * g + 722u * b + 5000u) / 10000u);
}

// Calls `put(out, in)` for every pixel, `in` pointing at the source pixel.
template <typename Put>
Picture convert(const Picture& from, std::uint32_t channels, Put put) {
    Picture to = make_picture(from.width, from.height, channels);
    const std::size_t count = std::size_t{from.width} * from.height;
    const std::uint8_t* in = from.pixels.data();
    std::uint8_t* out = to.pixels.data();
    for (std::size_t i = 0; i < count; ++i, in += from.channels, out += channels) put(out, in);
    return to;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

template <>
void* PixelAllocator<std::uint8_t>::allocate_pixels(std::size_t bytes) {
    if (bytes < 2 * kHugePage) return ::operator new(bytes);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without it, plain pages serve
    return p;
}

template <>
void PixelAllocator<std::uint8_t>::free_pixels(void* p, std::size_t bytes) noexcept {
    if (bytes < 2 * kHugePage) {
        ::operator delete(p);
    } else {
        std::free(p);
    }
}

std::string_view format_name(PictureFormat format) {
    switch (format) {
        case PictureFormat::jpeg:
            return "jpeg";
        case PictureFormat::png:
            return "png";
        case PictureFormat::gif:
            return "gif";
        case PictureFormat::webp:
            return "webp";
        case PictureFormat::bmp:
            return "bmp";
        case PictureFormat::tiff:
            return "tiff";
    }
    return "";
}

std::optional<PictureFormat> detect_format(std::span<const std::uint8_t> bytes) {
    using namespace std::string_view_literals;
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return PictureFormat::png;
    if (starts_with(bytes, "\xff\xd8\xff"sv)) return PictureFormat::jpeg;
    if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return PictureFormat::gif;
    if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return PictureFormat::webp;
    if (starts_with(bytes, "II*\0"sv) || starts_with(bytes, "MM\0*"sv)) return PictureFormat::tiff;
    if (starts_with(bytes, "BM"sv)) return PictureFormat::bmp;
    return std::nullopt;
}

PixelView view_of(Picture& picture) {
    return PixelView{picture.pixels.data(), picture.width, picture.height, picture.channels,
                     picture.row_bytes()};
}

ConstPixelView view_of(const Picture& picture) {
    return ConstPixelView{picture.pixels.data(), picture.width, picture.height, picture.channels,
                          picture.row_bytes()};
}

PixelView view_of(Picture& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t width,
                  std::uint32_t height) {
    return PixelView{picture.row(y0) + std::size_t{x0} * picture.channels, width, height,
                     picture.channels, picture.row_bytes()};
}

Picture make_picture(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    picture.pixels.assign(std::size_t{width} * height * channels, 0);
    return picture;
}

Picture to_grey(const Picture& picture) {
    switch (picture.channels) {
        case 1:
            return picture;
        case 2:
            return convert(picture, 1, [](std::uint8_t* o, const std::uint8_t* i) { o[0] = i[0]; });
        default:
            return convert(picture, 1, [](std::uint8_t* o, const std::uint8_t* i) {
                o[0] = luma(i[0], i[1], i[2]);
            });
    }
}

Picture to_rgb(const Picture& picture) {
    switch (picture.channels) {
        case 1:
        case 2:
            return convert(picture, 3, [](std::uint8_t* o, const std::uint8_t* i) {
                o[0] = o[1] = o[2] = i[0];
            });
        case 3:
            return picture;
        default:
            return convert(picture, 3,
                           [](std::uint8_t* o, const std::uint8_t* i) { std::memcpy(o, i, 3); });
    }
}

Picture to_rgba(const Picture& picture) {
    switch (picture.channels) {
        case 1:
            return convert(picture, 4, [](std::uint8_t* o, const std::uint8_t* i) {
                o[0] = o[1] = o[2] = i[0];
                o[3] = 255;
            });
        case 2:
            return convert(picture, 4, [](std::uint8_t* o, const std::uint8_t* i) {
                o[0] = o[1] = o[2] = i[0];
                o[3] = i[1];
            });
        case 3:
            return convert(picture, 4, [](std::uint8_t* o, const std::uint8_t* i) {
                std::memcpy(o, i, 3);
                o[3] = 255;
            });
        default:
            return picture;
    }
}

Picture to_colour(Picture&& picture) {
    if (picture.channels == 3 || picture.channels == 4) return std::move(picture);
    return picture.channels == 2 ? to_rgba(picture) : to_rgb(picture);
}

}  // namespace lumarth::pictures
