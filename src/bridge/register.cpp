#include "bridge/register.h"

#include <fcntl.h>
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

// Replaces the file's content in place (created when missing); browsers only read it.
std::expected<void, std::error_code> write_in_place(const fs::path& file, std::string_view bytes) {
    core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return std::unexpected(std::error_code(errno, std::system_category()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0 && errno != EINTR) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return {};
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
        const fs::path folder = base / browser / "NativeMessagingHosts";
        const fs::path file = folder / kManifestFileName;
        if (auto current = core::read_file(file); current && *current == manifest) {
            ++done;
            continue;
        }
        std::error_code ec;
        fs::create_directories(folder, ec);
        std::expected<void, std::error_code> wrote =
            ec ? std::expected<void, std::error_code>(std::unexpected(ec))
               : write_in_place(file, manifest);
        if (wrote) {
            ++done;
            ++written;
        } else if (!first_failure) {
            first_failure = wrote.error();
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
