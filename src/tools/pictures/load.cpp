#include "tools/pictures/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "core/unique_fd.h"

namespace lumarth::pictures {
namespace {

// Reads up to `limit` bytes, and one more when there are more, so that a file that grew since it
// was measured is still caught.
std::optional<std::vector<std::uint8_t>> read_at_most(int fd, std::uint64_t expected,
                                                      std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(std::min(expected, limit) + 1));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > limit) break;
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return bytes;
}

}  // namespace

core::AppError picture_issue_error(std::string_view reason) {
    core::AppError error = core::app_error_new("VALIDATION_FAILED");
    error.issues.push_back(core::Issue{"image", std::string(reason)});
    return error;
}

core::Result<LoadedPicture> picture_load(const std::string& path, const LoadOptions& options) {
    // Not blocking on open: a FIFO would otherwise wait for a writer that never comes.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(picture_issue_error("unreadable"));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(picture_issue_error("unreadable"));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > options.max_file_bytes) return std::unexpected(picture_issue_error("too_large"));

    auto bytes = read_at_most(fd.get(), size, options.max_file_bytes);
    if (!bytes) return std::unexpected(picture_issue_error("unreadable"));
    if (bytes->size() > options.max_file_bytes) {
        return std::unexpected(picture_issue_error("too_large"));
    }

    const auto format = detect_format(*bytes);
    if (!format) return std::unexpected(picture_issue_error("unsupported_format"));
    auto picture = decode_picture(*format, *bytes, options.limits);
    if (!picture) return std::unexpected(picture_issue_error("unsupported_format"));

    LoadedPicture loaded;
    loaded.picture = std::move(*picture);
    loaded.bytes = std::move(*bytes);
    loaded.format = *format;
    loaded.file = FileIdentity{st.st_dev, st.st_ino};
    return loaded;
}

}  // namespace lumarth::pictures
