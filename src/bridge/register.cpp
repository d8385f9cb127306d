#include "bridge/register.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "bridge/state.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/logging.h"
#include "core/unique_fd.h"

namespace lumarth::bridge {
namespace {

namespace fs = std::filesystem;

bool absolute_value(const char* value) {
    return value != nullptr && value[0] == '/';
}

// What is at a manifest's path now.
struct Current {
    enum Kind { absent, regular, other } kind = absent;
    std::string bytes;  // regular: up to one byte more than `limit`
};

// Looks at the path without following a link and without waiting on a FIFO or a device: a
// regular file is read (no further than `limit` + 1 bytes, enough to tell it differs), a link or
// anything missing or unreadable counts as absent (it is replaced), and a folder, FIFO, socket or
// device is something else, which is left as it is.
Current current_manifest(const fs::path& file, std::size_t limit) {
    core::UniqueFd fd(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return {};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return {};
    if (!S_ISREG(info.st_mode)) return {Current::other, {}};
    Current current{Current::regular, {}};
    char buffer[4096];
    while (current.bytes.size() <= limit) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        current.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return current;
}

// Brings one browser's manifest up to date: true when it was written, false when it was current.
std::expected<bool, std::error_code> update_manifest(const fs::path& folder,
                                                     std::string_view manifest) {
    const fs::path file = folder / kManifestFileName;
    const Current current = current_manifest(file, manifest.size());
    if (current.kind == Current::regular && current.bytes == manifest) return false;
    if (current.kind == Current::other) {
        return std::unexpected(std::make_error_code(std::errc::file_exists));
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec);
    // A new regular file renamed over the old one: a reader never sees half a manifest, and
    // whatever stood at the name (a link included) is replaced, never written through.
    if (auto wrote = core::write_file_atomic(file, manifest, 0644); !wrote) {
        return std::unexpected(wrote.error());
    }
    return true;
}

}  // namespace

std::string native_host_manifest(const fs::path& executable) {
    nlohmann::json manifest = {
        {"allowed_origins", nlohmann::json::array({std::string(kExtensionOrigins[0]),
                                                   std::string(kExtensionOrigins[1])})},
        {"description", "Lumarth"},
        {"name", std::string(kNativeHostName)},
        {"path", core::display_path(executable)},
        {"type", "stdio"},
    };
    return manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<fs::path> browser_config_base() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); absolute_value(xdg)) return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); absolute_value(home)) {
        return fs::path(home) / ".config";
    }
    return std::nullopt;
}

std::expected<std::size_t, std::error_code> write_native_host_manifests(const fs::path& base,
                                                                        std::string_view manifest) {
    std::size_t done = 0;
    std::size_t written = 0;
    std::optional<std::error_code> first_failure;
    for (std::string_view browser : kBrowserConfigFolders) {
        auto updated = update_manifest(base / browser / "NativeMessagingHosts", manifest);
        if (updated) {
            ++done;
            if (*updated) ++written;
        } else if (!first_failure) {
            first_failure = updated.error();
        }
    }
    if (first_failure && done == 0) return std::unexpected(*first_failure);
    return written;
}

void register_native_host(BridgeState& state) {
    auto outcome = [&]() -> std::expected<std::size_t, std::error_code> {
        auto base = browser_config_base();
        if (!base)
            return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        auto executable = core::current_executable();
        if (!executable) return std::unexpected(executable.error());
        return write_native_host_manifests(*base, native_host_manifest(*executable));
    }();
    state.set_registered(outcome.has_value());
    if (outcome) {
        core::log_info("bridge.registered",
                       {{"manifest_written", false}, {"keys_written", *outcome}});
    } else {
        core::log_warn("bridge.register_failed", {{"kind", core::os_error_kind(outcome.error())}});
    }
}

}  // namespace lumarth::bridge
