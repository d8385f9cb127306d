#include "tools/pictures/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/unique_fd.h"

namespace lumarth::pictures {
namespace {

// Reads up to `limit` bytes, and one more when there are more, so that a file that grew since it
// was measured is still caught. The bytes land in a pixel buffer: not zeroed first, and on huge
// pages when large.
std::optional<PixelBuffer> read_at_most(int fd, std::uint64_t expected, std::uint64_t limit) {
    PixelBuffer bytes;
    try {
        bytes = PixelBuffer(static_cast<std::size_t>(std::min(expected, limit) + 1));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > limit) break;
            try {
                PixelBuffer larger(std::min<std::size_t>(bytes.size() * 2, limit + 1));
                std::memcpy(larger.data(), bytes.data(), have);
                bytes = std::move(larger);
            } catch (const std::bad_alloc&) {
                return std::nullopt;
            }
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.shrink_to(have);
    return bytes;
}

// Why a path could not be opened. Running out of descriptors says nothing about the file: it is
// this program's trouble, not an unreadable picture.
core::AppError open_error(int error) {
    if (error == EMFILE || error == ENFILE) return core::app_error_new("INTERNAL");
    return picture_issue_error("unreadable");
}

}  // namespace

core::AppError picture_issue_error(std::string_view reason) {
    core::AppError error = core::app_error_new("VALIDATION_FAILED");
    error.issues.push_back(core::Issue{"image", std::string(reason)});
    return error;
}

core::Result<PictureFile> picture_read(const std::string& path, const LoadOptions& options) {
    // The size is judged on the path's metadata before the file is opened, so that a file too
    // large to take is called that even when it could not be read either.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(open_error(errno));
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > options.max_file_bytes) {
        return std::unexpected(picture_issue_error("too_large"));
    }
    // Not blocking on open: a FIFO would otherwise wait for a writer that never comes.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(open_error(errno));
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(picture_issue_error("unreadable"));
    }
    // Measured again on what was opened: the path may name another file by now.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > options.max_file_bytes) return std::unexpected(picture_issue_error("too_large"));

    auto bytes = read_at_most(fd.get(), size, options.max_file_bytes);
    if (!bytes) return std::unexpected(picture_issue_error("unreadable"));
    if (bytes->size() > options.max_file_bytes) {
        return std::unexpected(picture_issue_error("too_large"));
    }
    const auto format = detect_format(*bytes);
    if (!format) return std::unexpected(picture_issue_error("unsupported_format"));
    return PictureFile{std::move(*bytes), *format, FileIdentity{st.st_dev, st.st_ino}};
}

core::Result<LoadedPicture> picture_load(const std::string& path, const LoadOptions& options) {
    auto file = picture_read(path, options);
    if (!file) return std::unexpected(file.error());
    auto picture = decode_picture(file->format, file->bytes, options.limits);
    if (!picture) return std::unexpected(picture_issue_error("unsupported_format"));

    LoadedPicture loaded;
    loaded.picture = std::move(*picture);
    loaded.bytes = std::move(file->bytes);
    loaded.format = file->format;
    loaded.file = file->file;
    return loaded;
}

}  // namespace lumarth::pictures
