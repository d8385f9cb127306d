#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace lumarth::update {
namespace {

namespace fs = std::filesystem;

// The download in progress: removed with its descriptor unless it was renamed into place.
class TempFile {
public:
    static std::expected<TempFile, std::string> create_beside(const fs::path& target) {
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkostemp creates the file with mode 0600: nobody can run it before it is checked.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return std::unexpected(std::string("temp_file_failed"));
        return TempFile(fd, fs::path(name.data()));
    }

    TempFile(TempFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
        other.path_.clear();
    }
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    // The file now lives under another name; nothing is left to clean up but the descriptor.
    void committed() { path_.clear(); }

private:
    TempFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    fs::path path_;
};

int fsync_retry(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Makes the rename itself durable. The new file is in place either way, so a failure here is
// not a failed install.
void sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync_retry(fd);
    ::close(fd);
}

}  // namespace

std::expected<fs::path, std::string> install_package(const PlatformPackage& package,
                                                     const UpdateKey& key, const fs::path& target,
                                                     const FetchOptions& fetch,
                                                     std::uint64_t max_bytes) {
    std::error_code ec;
    const fs::path installed = fs::canonical(target, ec);
    if (ec || !fs::is_regular_file(installed, ec)) {
        return std::unexpected(std::string("install_target_missing"));
    }

    auto temp = TempFile::create_beside(installed);
    if (!temp) return std::unexpected(temp.error());

    auto fetched = fetch_to_file(fetch, package.url, temp->fd(), max_bytes);
    if (!fetched)
        return std::unexpected("download_" + std::string(fetch_error_name(fetched.error())));

    if (!key.verify_file(temp->fd(), package.signature)) {
        return std::unexpected(std::string("bad_signature"));
    }
    if (::fchmod(temp->fd(), 0755) != 0 || fsync_retry(temp->fd()) != 0) {
        return std::unexpected(std::string("install_failed"));
    }
    if (::rename(temp->path().c_str(), installed.c_str()) != 0) {
        return std::unexpected(std::string("install_failed"));
    }
    temp->committed();
    sync_directory(installed.parent_path());
    return installed;
}

}  // namespace lumarth::update
