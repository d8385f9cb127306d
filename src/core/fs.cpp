#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "core/unique_fd.h"

namespace lumarth::core {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// close() may report a delayed write error (NFS, quota), so the result counts.
std::error_code close_checked(UniqueFd& fd) {
    return ::close(fd.release()) == 0 ? std::error_code{} : last_error();
}

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string temp_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint64_t r = rng();
    std::string out = "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".";
    for (int i = 0; i < 8; ++i, r >>= 4) out += kHex[r & 0xF];
    return out + ".tmp";
}

}  // namespace

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& file,
                                                       std::string_view bytes, mode_t mode) {
    const std::filesystem::path dir =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (!file.has_filename())
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));

    std::filesystem::path temp;
    int raw = -1;
    // O_EXCL guarantees the name is ours; a clash with a leftover or a concurrent writer only
    // costs another try.
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temp = dir / ("." + file.filename().string() + temp_suffix());
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (raw < 0 && errno != EEXIST) return std::unexpected(last_error());
    }
    if (raw < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));

    UniqueFd fd(raw);
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    };
    if (auto ec = write_all(fd.get(), bytes)) return fail(ec);
    if (::fsync(fd.get()) != 0) return fail(last_error());
    if (auto ec = close_checked(fd)) return fail(ec);
    if (::rename(temp.c_str(), file.c_str()) != 0) return fail(last_error());

    // The rename is only durable once the folder's entry is on disk. Its result is not reported:
    // the new content is already what every reader sees, so a failure here must not make the
    // caller believe the old content is still in place (some file systems cannot flush a folder
    // at all).
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.valid()) (void)::fsync(dir_fd.get());
    return {};
}

std::expected<void, std::error_code> write_private_file(const std::filesystem::path& file,
                                                        std::string_view bytes) {
    // A link at the destination is refused rather than followed: the secret would land, and the
    // mode change apply, wherever the link points. O_NONBLOCK keeps a FIFO without a reader from
    // blocking the open; only a regular file is written.
    UniqueFd fd(::open(
        file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
        0600));
    if (!fd.valid()) return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // The creation mode does not touch a file that already existed with a wider mode.
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_error());
    if (auto ec = write_all(fd.get(), bytes)) return std::unexpected(ec);
    if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
    if (auto ec = close_checked(fd)) return std::unexpected(ec);
    return {};
}

std::optional<std::string> read_file(const std::filesystem::path& file, std::size_t max_bytes) {
    // O_NONBLOCK keeps a FIFO with no writer from blocking the open; such files are refused below.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;

    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // The size can change while reading; the limit holds for what is actually read.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace lumarth::core
