/*
 * Owns pixel memory and converts pictures between channel layouts. A PixelBuffer takes its bytes
 * from the heap when small, from huge-page-aligned anonymous mappings when large, or from a
 * foreign owner with a release function, and reset frees each kind its own way. make_picture and
 * allocate_picture size a buffer for width × height × channels. The converters build a new picture
 * through convert, which walks source and destination one pixel at a time. detect_format reads
 * only signature bytes at fixed offsets.
 */
#include "tools/pictures/picture.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace lumarth::pictures {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    // The first test keeps `bytes.size() - at` from wrapping below zero when the offset lies
    // beyond the end.
    if (bytes.size() < at || bytes.size() - at < magic.size()) return false;
    return std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Integer weights summing to 10000, with 5000 added to round to nearest: white 255,255,255
    // stays 255, and pure red 255,0,0 gives 547130 / 10000 = 54.
    return static_cast<std::uint8_t>((2126u * r + 7152u * g + 722u * b + 5000u) / 10000u);
}

// Calls `put(out, in)` for every pixel, `in` pointing at the source pixel.
template <typename Put>
Picture convert(const Picture& from, std::uint32_t channels, Put put) {
    Picture to = allocate_picture(from.width, from.height, channels);
    const std::size_t count = std::size_t{from.width} * from.height;
    const std::uint8_t* in = from.pixels.data();
    std::uint8_t* out = to.pixels.data();
    // Both pointers step by their own channel count, so a 4-channel source can feed a 3-channel
    // destination in one pass.
    for (std::size_t i = 0; i < count; ++i, in += from.channels, out += channels) put(out, in);
    return to;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mapped_length(std::size_t bytes) {
    // Rounds up to a whole number of 2 MiB huge pages: 5 MiB gives 6 MiB, and exactly 4 MiB stays
    // 4 MiB.
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// Fresh anonymous pages, zero until written. Small buffers come from the heap instead.
std::uint8_t* allocate_bytes(std::size_t bytes, bool& mapped) {
    // Buffers under two huge pages (4 MiB) go to operator new; a zero-byte request still gets one
    // byte, so there is a real pointer to delete.
    mapped = bytes >= 2 * kHugePage;
    if (!mapped) return static_cast<std::uint8_t*>(::operator new(bytes == 0 ? 1 : bytes));
    // Over-allocated by one huge page so that the buffer can start on a huge-page boundary.
    const std::size_t length = mapped_length(bytes) + kHugePage;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<std::uint8_t*>(p);
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    // Worked through for 5 MiB: the mapping is 6 + 2 = 8 MiB. If it starts 0.5 MiB past a 2 MiB
    // boundary, lead is 1.5 MiB and is unmapped, the aligned 6 MiB follows, and the last 0.5 MiB
    // is unmapped as tail.
    const std::size_t lead = (kHugePage - address % kHugePage) % kHugePage;
    if (lead > 0) ::munmap(base, lead);
    const std::size_t tail = length - lead - mapped_length(bytes);
    if (tail > 0) ::munmap(base + lead + mapped_length(bytes), tail);
    ::madvise(base + lead, mapped_length(bytes), MADV_HUGEPAGE);  // a hint: plain pages serve too
    return base + lead;
}

}  // namespace

PixelBuffer::PixelBuffer(std::size_t size) : size_(size), allocated_(size) {
    // mapped_ records which allocator served the request, so that reset frees the memory the
    // matching way.
    data_ = allocate_bytes(size, mapped_);
}

PixelBuffer::PixelBuffer(std::uint8_t* data, std::size_t size, void (*release)(void*),
                         void* owner) noexcept
    : data_(data), size_(size), allocated_(size), release_(release), owner_(owner) {}

// A copy always gets its own fresh allocation, even when the source is foreign-owned, and it
// copies only the kept size_ bytes.
PixelBuffer::PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.size_) {
    if (size_ > 0) std::memcpy(data_, other.data_, size_);
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      allocated_(std::exchange(other.allocated_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      release_(std::exchange(other.release_, nullptr)),
      owner_(std::exchange(other.owner_, nullptr)) {}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
    // Copy, then move: the temporary is built before anything is released, so a failed allocation
    // leaves this buffer unchanged.
    if (this != &other) *this = PixelBuffer(other);
    return *this;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        // This buffer's memory is released first, and the source is left empty so that its
        // destructor frees nothing.
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        allocated_ = std::exchange(other.allocated_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        release_ = std::exchange(other.release_, nullptr);
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

PixelBuffer::~PixelBuffer() {
    reset();
}

PixelBuffer PixelBuffer::zeroed(std::size_t size) {
    PixelBuffer buffer(size);
    // Mapped buffers are fresh kernel pages and already zero, so only heap buffers need the
    // memset.
    if (!buffer.mapped_ && size > 0) std::memset(buffer.data_, 0, size);
    return buffer;
}

void PixelBuffer::reset() noexcept {
    // A foreign owner is freed by its release function alone. A mapping is unmapped over
    // allocated_ rounded up to huge pages, which is the length kept after trimming; shrink_to only
    // lowers size_, so the full length is still released.
    if (release_) {
        release_(owner_);
    } else if (mapped_) {
        ::munmap(data_, mapped_length(allocated_));
    } else if (data_) {
        ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = 0;
    allocated_ = 0;
    mapped_ = false;
    release_ = nullptr;
    owner_ = nullptr;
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
    // WebP is a RIFF container, so its format tag is checked at byte offset 8 as well as the
    // leading bytes.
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
    // The view starts at column x0 of row y0 and keeps the whole picture's row length as stride;
    // the rectangle is expected to lie within the picture.
    return PixelView{picture.row(y0) + std::size_t{x0} * picture.channels, width, height,
                     picture.channels, picture.row_bytes()};
}

ConstPixelView view_of(const Picture& picture, std::uint32_t x0, std::uint32_t y0,
                       std::uint32_t width, std::uint32_t height) {
    return ConstPixelView{picture.row(y0) + std::size_t{x0} * picture.channels, width, height,
                          picture.channels, picture.row_bytes()};
}

Picture make_picture(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    // The product is taken in size_t, so 40000 × 40000 × 4 does not wrap around at 32 bits.
    picture.pixels = PixelBuffer::zeroed(std::size_t{width} * height * channels);
    return picture;
}

Picture allocate_picture(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    picture.pixels = PixelBuffer(std::size_t{width} * height * channels);
    return picture;
}

Picture to_grey(const Picture& picture) {
    switch (picture.channels) {
        case 1:
            return picture;
        case 2:
            // Grey with alpha keeps its grey sample and drops the alpha; 3 and 4 channels go
            // through luma, ignoring any alpha.
            return convert(picture, 1, [](std::uint8_t* o, const std::uint8_t* i) { o[0] = i[0]; });
        default:
            return convert(picture, 1, [](std::uint8_t* o, const std::uint8_t* i) {
                o[0] = luma(i[0], i[1], i[2]);
            });
    }
}

Picture to_grey(ConstPixelView pixels) {
    Picture grey = allocate_picture(pixels.width, pixels.height, 1);
    const std::uint32_t c = pixels.channels;
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        const std::uint8_t* in = pixels.row(y);
        std::uint8_t* out = grey.row(y);
        if (c < 3) {
            // One- and two-channel views take the first sample of each pixel as grey.
            for (std::uint32_t x = 0; x < pixels.width; ++x, in += c) out[x] = in[0];
        } else {
            for (std::uint32_t x = 0; x < pixels.width; ++x, in += c) {
                out[x] = luma(in[0], in[1], in[2]);
            }
        }
    }
    return grey;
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
            // A 4-channel picture is returned as a copy, which allocates and copies its pixels.
            return picture;
    }
}

Picture to_colour(Picture&& picture) {
    if (picture.channels == 3 || picture.channels == 4) return std::move(picture);
    // Grey with alpha becomes RGBA so that the alpha is kept; plain grey becomes RGB.
    return picture.channels == 2 ? to_rgba(picture) : to_rgb(picture);
}

}  // namespace lumarth::pictures
