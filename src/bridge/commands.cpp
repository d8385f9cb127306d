#include "bridge/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/env.h"
#include "core/fs.h"
#include "core/unique_fd.h"

namespace lumarth::bridge {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChromeNames[] = {"google-chrome-stable", "google-chrome", "chromium",
                                             "chromium-browser"};
constexpr std::string_view kEdgeNames[] = {"microsoft-edge-stable", "microsoft-edge"};
constexpr std::string_view kBraveNames[] = {"brave-browser", "brave"};

constexpr LaunchableBrowser kBrowsers[] = {
    {"chrome", kChromeNames, "chrome://extensions"},
    {"edge", kEdgeNames, "edge://extensions"},
    {"brave", kBraveNames, "brave://extensions"},
};

constexpr std::string_view kExtensionResource = "browser-extension";
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

core::AppError missing() {
    return core::app_error_new("EXTENSION_MISSING");
}

std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

// Copies one regular file with its permission bits. Both descriptors close on exec, so a program
// started meanwhile by another thread inherits neither.
std::expected<void, std::error_code> copy_file(const fs::path& from, const fs::path& to,
                                               mode_t mode) {
    core::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) return std::unexpected(last_error());
    core::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.valid()) return std::unexpected(last_error());
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_error());
            }
            done += w;
        }
    }
    if (::fchmod(out.get(), mode & 07777) != 0) return std::unexpected(last_error());
    if (::close(out.release()) != 0 && errno != EINTR) return std::unexpected(last_error());
    return {};
}

}  // namespace

std::span<const LaunchableBrowser> launchable_browsers() {
    return kBrowsers;
}

std::optional<fs::path> find_browser_executable(const LaunchableBrowser& browser) {
    for (std::string_view name : browser.executables) {
        if (auto found = core::find_in_path(name)) return found;
    }
    return std::nullopt;
}

bool browser_installed(const LaunchableBrowser& browser) {
    return find_browser_executable(browser).has_value();
}

std::vector<std::string> installed_browsers() {
    std::vector<std::string> ids;
    for (const LaunchableBrowser& browser : kBrowsers) {
        if (browser_installed(browser)) ids.emplace_back(browser.id);
    }
    return ids;
}

core::Result<void> open_browser_page(std::string_view browser, BrowserPage page,
                                     const ProgramStarter& start) {
    const LaunchableBrowser* row = nullptr;
    for (const LaunchableBrowser& candidate : kBrowsers) {
        if (candidate.id == browser) row = &candidate;
    }
    if (!row) return std::unexpected(core::app_error_new("VALIDATION_FAILED"));
    auto executable = find_browser_executable(*row);
    if (!executable) return std::unexpected(core::app_error_new("BROWSER_NOT_FOUND"));
    const std::string target(page == BrowserPage::store ? kExtensionStorePage
                                                        : row->extensions_page);
    if (!start || !start(*executable, {target})) {
        return std::unexpected(core::app_error_new("BROWSER_NOT_FOUND"));
    }
    return {};
}

std::optional<fs::path> application_resource_dir(const fs::path& self_exe_link) {
    std::error_code ec;
    const fs::path executable = fs::read_symlink(self_exe_link, ec);
    if (ec || !executable.has_parent_path()) return std::nullopt;
    const fs::path folder = executable.parent_path();
    if (folder.filename() == "bin") {
        const fs::path installed = folder.parent_path() / "lib" / "lumarth";
        if (fs::is_directory(installed, ec)) return installed;
    }
    return folder;
}

ExtensionPlaces extension_places() {
    return ExtensionPlaces{application_resource_dir(), core::data_dir(),
                           std::getenv("APPIMAGE") != nullptr};
}

core::Result<fs::path> extension_folder_path(const ExtensionPlaces& places) {
    if (!places.resource_dir) return std::unexpected(missing());
    const fs::path resource = *places.resource_dir / kExtensionResource;
    struct stat info {};
    if (::stat((resource / "manifest.json").c_str(), &info) != 0) return std::unexpected(missing());
    if (!places.appimage) return resource;

    if (!places.data_dir) return std::unexpected(missing());
    const fs::path target = *places.data_dir / kExtensionResource;
    auto manifest = core::read_file(resource / "manifest.json", kMaxManifestBytes);
    if (!manifest) return std::unexpected(missing());
    if (auto copied = core::read_file(target / "manifest.json", kMaxManifestBytes);
        copied && *copied == *manifest) {
        return target;
    }

    // The copy is replaced whole: built beside it, then moved into place.
    std::error_code ec;
    fs::path staging = target;
    staging += ".new";
    fs::remove_all(staging, ec);
    if (!copy_dir_recursive(resource, staging)) return std::unexpected(missing());
    fs::remove_all(target, ec);
    fs::rename(staging, target, ec);
    if (ec) return std::unexpected(missing());
    return target;
}

std::expected<void, std::error_code> copy_dir_recursive(const fs::path& source,
                                                        const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return std::unexpected(ec);
    fs::directory_iterator entries(source, ec);
    if (ec) return std::unexpected(ec);
    for (const fs::directory_entry& entry : entries) {
        const fs::file_status status = entry.symlink_status(ec);
        if (ec) return std::unexpected(ec);
        const fs::path to = destination / entry.path().filename();
        if (fs::is_regular_file(status)) {
            auto copied = copy_file(entry.path(), to, static_cast<mode_t>(status.permissions()));
            if (!copied) return copied;
        } else if (fs::is_directory(status)) {
            if (auto copied = copy_dir_recursive(entry.path(), to); !copied) return copied;
        }
    }
    return {};
}

}  // namespace lumarth::bridge
