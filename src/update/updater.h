#pragma once

// The two update commands' work, blocking: call it on the blocking pool.
//
// Nothing touches the network unless an update-signing key is configured. With a key, the
// manifest is read from the first endpoint that serves a valid one; a release is offered only
// when its version is strictly newer than the running one. Installing replaces the AppImage the
// program runs from (see install.h) and then hands over to `restart`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/version.h"
#include "update/fetch.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace lumarth::update {

// The AppImage this program runs from: $APPIMAGE when it is absolute. None for any other kind
// of install, which the program cannot replace by itself (a package manager owns it).
std::optional<std::filesystem::path> installed_appimage();

// Starts the freshly installed program in place of this one and asks this one to quit.
using RestartFn = std::function<void(const std::filesystem::path& installed)>;

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    // The update-signing key as configured; empty or blank means updates are not configured.
    std::string pubkey;
    std::string current_version = core::kVersion;
    std::string platform = std::string(kPlatformKey);
    FetchOptions manifest_fetch = {};
    FetchOptions package_fetch = {.timeout = std::chrono::minutes(30)};
    std::size_t max_manifest_bytes = std::size_t{1} << 20;
    // Well above any AppImage of this program, low enough that a hostile server cannot fill the
    // disk.
    std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
    std::optional<std::filesystem::path> appimage = installed_appimage();
};

// A newer release, as the check found it.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    PlatformPackage package;
};

// What the update commands need of a configuration. Failures are short reasons for the log,
// never an address or a key.
class Updater {
public:
    // Fails with "bad_public_key", "no_endpoint" or "insecure_endpoint".
    static std::expected<Updater, std::string> build(const UpdaterConfig& config);

    // None when the newest release is not newer than the running program.
    std::expected<std::optional<Release>, std::string> check() const;

    // Downloads, verifies and installs; answers the path now holding the new release.
    std::expected<std::filesystem::path, std::string> download_and_install(
        const Release& release) const;

private:
    Updater(UpdaterConfig config, UpdateKey key, SemVer running);
    UpdaterConfig config_;
    UpdateKey key_;
    SemVer running_;
};

// The configured key with blanks trimmed; none when that leaves nothing.
std::optional<std::string> updater_pubkey(const UpdaterConfig& config);

// Logs "update.failed" {reason} and answers UPDATE_UNAVAILABLE, retryable.
core::AppError update_failed_error(std::string_view reason);

// `update_check`: {"state":"notConfigured"|"upToDate","version"} or
// {"state":"available","version","current","notes"}.
core::Result<core::Json> run_update_check(const UpdaterConfig& config);

// `update_install`: null when there is nothing newer; otherwise installs, calls `restart` and
// answers null, which the program's quit normally keeps from ever reaching the interface.
core::Result<core::Json> run_update_install(const UpdaterConfig& config, const RestartFn& restart);

}  // namespace lumarth::update
