#include "tools/pictures/clean_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/unique_fd.h"
#include "core/utf8.h"
#include "tools/pictures/blur.h"
#include "tools/pictures/encode.h"
#include "tools/pictures/exif.h"

namespace lumarth::pictures {
namespace {

constexpr float kMargin = 0.01f;
// A copy meant to be shared keeps its colour detail: at this quality, halving the colour
// resolution would be the largest loss left.
constexpr int kJpegQuality = 92;

// A float to an unsigned 32-bit integer as a saturating cast does: NaN and negatives to 0, values
// beyond the range to its largest value, the rest cut toward zero.
std::uint32_t saturate(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 4294967296.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(value);
}

// One axis of a redaction: [edge(start − margin), edge(end + margin)) in pixels.
std::pair<std::uint32_t, std::uint32_t> span(float start, float length, std::uint32_t pixels) {
    const auto size = static_cast<float>(pixels);
    const std::uint32_t lo = saturate(std::fmax(start - kMargin, 0.0f) * size);
    const std::uint32_t hi =
        saturate(std::ceil(std::fmin((start + length) + kMargin, 1.0f) * size));
    return {lo, hi};
}

// A path's components as a path comparison sees them: a leading "/" is the root, empty
// components and "." vanish (a "." at the very start of a relative path stays), ".." stays.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.starts_with('/')) parts.push_back("/");
    std::size_t at = 0;
    bool first = true;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        if (part == "." && first && !path.starts_with('/')) {
            parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        first = false;
        at = end + 1;
    }
    return parts;
}

void cover(Picture& picture, const PixelArea& area) {
    const std::uint32_t c = picture.channels;
    for (std::uint32_t y = area.y0; y < area.y1; ++y) {
        std::uint8_t* px = picture.row(y) + std::size_t{area.x0} * c;
        for (std::uint32_t x = area.x0; x < area.x1; ++x, px += c) std::memcpy(px, kCover, c);
    }
}

// Blurs the area in place: it is read once, scaled down, and written over with the blurred
// blocks, without a copy of the area.
void blur(Picture& picture, const PixelArea& area) {
    const PixelView pixels =
        view_of(picture, area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
    const BlurPlan plan = blur_plan(pixels.width, pixels.height);
    const Picture blocks = resize_triangle(ConstPixelView(pixels), plan.reduced);
    blur_blocks_into(blocks, pixels, plan.sigma);
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// Writes `bytes` over the destination in place. The file is opened before it is truncated, so a
// destination that turns out to be the source itself is refused with the source untouched.
core::Result<void> write_destination(const std::string& path, std::string_view bytes,
                                     const FileIdentity& source) {
    // Not blocking on open: a FIFO without a reader is refused instead of waited on.
    core::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!fd.valid()) {
        // Out of descriptors says nothing about the destination.
        if (errno == EMFILE || errno == ENFILE) {
            return std::unexpected(core::app_error_new("INTERNAL"));
        }
        return std::unexpected(picture_issue_error("unwritable"));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(picture_issue_error("unwritable"));
    }
    if (FileIdentity{st.st_dev, st.st_ino} == source) {
        return std::unexpected(picture_issue_error("would_overwrite_original"));
    }
    if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(picture_issue_error("unwritable"));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(picture_issue_error("unwritable"));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0) return std::unexpected(picture_issue_error("unwritable"));
    return {};
}

}  // namespace

std::optional<PixelArea> redaction_area(const Region& region, std::uint32_t width,
                                        std::uint32_t height) {
    auto [x0, x1] = span(region.x, region.w, width);
    if (x0 >= x1) return std::nullopt;
    auto [y0, y1] = span(region.y, region.h, height);
    if (y0 >= y1) return std::nullopt;
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    // Clamping can empty an area whose left or top edge lies at or beyond the picture's edge.
    if (x0 >= x1 || y0 >= y1) return std::nullopt;
    return PixelArea{x0, y0, x1, y1};
}

BlurPlan blur_plan(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t longer = std::max(width, height);
    BlurPlan plan;
    plan.block = std::max(longer / 12, 8u);
    plan.reduced = Size{std::max(width / plan.block, 1u), std::max(height / plan.block, 1u)};
    plan.sigma = std::max(static_cast<float>(longer) / 10.0f, 6.0f);
    return plan;
}

void apply_redaction(Picture& picture, const Redaction& redaction) {
    const auto area = redaction_area(redaction.region, picture.width, picture.height);
    if (!area) return;
    if (redaction.mode == RedactionMode::cover) {
        cover(picture, *area);
    } else {
        blur(picture, *area);
    }
}

std::optional<DestinationFormat> destination_format(std::string_view path) {
    const auto parts = components(path);
    if (parts.empty()) return std::nullopt;
    const std::string_view name = parts.back();
    if (name == "/" || name == "." || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    if (!core::utf8_is_valid(extension)) return std::nullopt;
    std::string lower(extension);
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (lower == "jpg" || lower == "jpeg") return DestinationFormat::jpeg;
    if (lower == "png") return DestinationFormat::png;
    return std::nullopt;
}

bool same_path(std::string_view a, std::string_view b) {
    return a == b || components(a) == components(b);
}

core::Result<void> picture_export(const std::string& source, const std::string& destination,
                                  const std::vector<Redaction>& redactions,
                                  const LoadOptions& options) {
    if (same_path(source, destination)) {
        return std::unexpected(picture_issue_error("would_overwrite_original"));
    }
    // Another name for the same file (a link, a relative path) would overwrite it all the same.
    const auto source_file = identity_of(source);
    if (source_file && source_file == identity_of(destination)) {
        return std::unexpected(picture_issue_error("would_overwrite_original"));
    }
    const auto format = destination_format(destination);
    if (!format) return std::unexpected(picture_issue_error("unsupported_destination"));

    auto loaded = picture_load(source, options);
    if (!loaded) return std::unexpected(loaded.error());
    // RGB, or RGBA when the source has alpha: the same pixels as working in RGBA throughout,
    // since an opaque alpha channel stays opaque under covering and blurring.
    Picture picture = to_colour(std::move(loaded->picture));
    const int orientation = file_orientation(loaded->bytes);
    loaded->bytes = {};
    for (const Redaction& redaction : redactions) apply_redaction(picture, redaction);

    // Turned as it is written, so that a turned picture takes no second copy of itself.
    const auto encoded = *format == DestinationFormat::jpeg
                             ? encode_jpeg(picture, kJpegQuality, /*full_chroma=*/true, orientation)
                             : encode_png(picture, -1, /*as_rgba=*/true, orientation);
    if (!encoded) return std::unexpected(core::app_error_new("INTERNAL"));
    return write_destination(destination, *encoded, loaded->file);
}

}  // namespace lumarth::pictures
