#pragma once

// A decoded picture: 8-bit samples, rows top to bottom, no padding between rows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumarth::pictures {

// What a picture file holds, told by its first bytes.
enum class PictureFormat { jpeg, png, gif, webp, bmp, tiff };

// "jpeg", "png", "gif", "webp", "bmp", "tiff".
std::string_view format_name(PictureFormat format);

// The format the leading bytes announce; the file's name plays no part. None when no known
// signature matches.
std::optional<PictureFormat> detect_format(std::span<const std::uint8_t> bytes);

// The bytes of a picture's pixels (or of a picture file). Large buffers come straight from the
// kernel, asked to sit on huge pages: a 12-megapixel picture otherwise costs thousands of page
// faults each time it is decoded, copied or scaled; and since fresh pages are zero already, a
// buffer that must start at zero costs no pass over it. A buffer may also hold memory a decoding
// library allocated (its owner is released with it), so that its pixels need not be copied out.
class PixelBuffer {
public:
    PixelBuffer() = default;
    // `size` bytes, left as they come: meant for a decoder or a conversion that writes every one.
    explicit PixelBuffer(std::size_t size);
    // `size` bytes at `data`, kept alive by `owner` until `release(owner)`.
    PixelBuffer(std::uint8_t* data, std::size_t size, void (*release)(void*), void* owner) noexcept;
    PixelBuffer(const PixelBuffer& other);
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(const PixelBuffer& other);
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    ~PixelBuffer();

    // `size` bytes, every one zero.
    static PixelBuffer zeroed(std::size_t size);

    // Keeps only the first `size` bytes (no more than there are); the memory stays until release.
    void shrink_to(std::size_t size) noexcept { size_ = size < size_ ? size : size_; }

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::uint8_t* begin() noexcept { return data_; }
    std::uint8_t* end() noexcept { return data_ + size_; }
    const std::uint8_t* begin() const noexcept { return data_; }
    const std::uint8_t* end() const noexcept { return data_ + size_; }
    std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    void reset() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t allocated_ = 0;  // what was allocated, whatever is kept of it
    bool mapped_ = false;        // from mmap (else operator new, or a foreign owner)
    void (*release_)(void*) = nullptr;
    void* owner_ = nullptr;
};

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
    std::uint32_t channels = 3;
    PixelBuffer pixels;  // width * height * channels

    bool has_alpha() const { return channels == 2 || channels == 4; }
    std::size_t row_bytes() const { return std::size_t{width} * channels; }
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * row_bytes(); }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * row_bytes(); }
};

// A rectangle of some picture's pixels, rows `stride` bytes apart; it does not own them.
template <typename Byte>
struct BasicPixelView {
    Byte* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 3;
    std::size_t stride = 0;

    Byte* row(std::uint32_t y) const { return data + y * stride; }
    std::size_t row_bytes() const { return std::size_t{width} * channels; }
    operator BasicPixelView<const Byte>() const { return {data, width, height, channels, stride}; }
};
using PixelView = BasicPixelView<std::uint8_t>;
using ConstPixelView = BasicPixelView<const std::uint8_t>;

// The whole picture, or the rectangle [x0, x0 + width) × [y0, y0 + height) of it.
PixelView view_of(Picture& picture);
ConstPixelView view_of(const Picture& picture);
PixelView view_of(Picture& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t width,
                  std::uint32_t height);
ConstPixelView view_of(const Picture& picture, std::uint32_t x0, std::uint32_t y0,
                       std::uint32_t width, std::uint32_t height);

// A picture of the given size with every sample zero. Throws std::bad_alloc like any allocation.
Picture make_picture(std::uint32_t width, std::uint32_t height, std::uint32_t channels);

// A picture of the given size whose samples are left as they come, for a writer that sets every
// one of them. Throws std::bad_alloc like any allocation.
Picture allocate_picture(std::uint32_t width, std::uint32_t height, std::uint32_t channels);

// Channel conversions. Grey is the luma of Rec. 709 (0.2126 R + 0.7152 G + 0.0722 B); an alpha
// channel is dropped without blending, or added as opaque.
Picture to_grey(const Picture& picture);
Picture to_grey(ConstPixelView pixels);
Picture to_rgb(const Picture& picture);
Picture to_rgba(const Picture& picture);

// RGB when the picture has no alpha channel, RGBA when it has one: the form the clean copy works
// on. A picture already in that form is moved through unchanged.
Picture to_colour(Picture&& picture);

}  // namespace lumarth::pictures
