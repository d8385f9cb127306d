/*
 * Turns an UpdaterConfig into the results of the two update commands. Updater::build checks the
 * key, the endpoints and the running version once. check then walks the endpoints in order for a
 * manifest, and download_and_install passes the release's package, the key and the target AppImage
 * to install_package. run_update_check and run_update_install stop before building when no key is
 * configured. Otherwise they build, check and, for install, install and call restart, and each
 * failure reason becomes a logged, retryable UPDATE_UNAVAILABLE error.
 */
#include "update/updater.h"

#include <cctype>
#include <cstdlib>

#include "core/logging.h"
#include "core/url.h"
#include "update/install.h"

namespace lumarth::update {
namespace {

std::string_view trim(std::string_view text) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching std::isspace as negative
    // values, which it does not accept.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The prefixes keep the causes apart in the log: a transport failure reads "manifest_" plus the
// fetch error's name, and a body that does not parse reads "manifest_invalid".
std::expected<Manifest, std::string> fetch_manifest(const UpdaterConfig& config,
                                                    const std::string& endpoint) {
    auto text = fetch_text(config.manifest_fetch, endpoint, config.max_manifest_bytes);
    if (!text) return std::unexpected("manifest_" + std::string(fetch_error_name(text.error())));
    auto manifest = parse_manifest(*text, config.platform);
    if (!manifest) return std::unexpected(std::string("manifest_invalid"));
    return manifest;
}

}  // namespace

std::optional<std::filesystem::path> installed_appimage() {
    // The same rule as the current executable: only an absolute $APPIMAGE names the file.
    const char* value = std::getenv("APPIMAGE");
    // An unset or relative $APPIMAGE leaves config.appimage empty, and download_and_install then
    // fails with "unsupported_install".
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::string> updater_pubkey(const UpdaterConfig& config) {
    const std::string_view key = trim(config.pubkey);
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

core::AppError update_failed_error(std::string_view reason) {
    core::log_warn("update.failed", {{"reason", std::string(reason)}});
    core::AppError error = core::app_error_new("UPDATE_UNAVAILABLE");
    error.retryable = true;
    return error;
}

Updater::Updater(UpdaterConfig config, UpdateKey key, SemVer running)
    : config_(std::move(config)), key_(std::move(key)), running_(std::move(running)) {}

std::expected<Updater, std::string> Updater::build(const UpdaterConfig& config) {
    const auto text = updater_pubkey(config);
    // A blank key and a key that does not decode both end here as "bad_public_key". The key is
    // checked before the endpoints, so a config with a bad key and no endpoints reports the key.
    auto key = text ? UpdateKey::from_base64(*text) : std::nullopt;
    if (!key) return std::unexpected(std::string("bad_public_key"));
    if (config.endpoints.empty()) return std::unexpected(std::string("no_endpoint"));
    for (const auto& endpoint : config.endpoints) {
        const auto url = core::url_parse(endpoint);
        // One endpoint that fails to parse or is not https rejects the whole config, even when the
        // others are valid.
        if (!url || url->scheme != "https") {
            return std::unexpected(std::string("insecure_endpoint"));
        }
    }
    auto running = parse_semver(config.current_version);
    if (!running) return std::unexpected(std::string("bad_running_version"));
    return Updater(config, std::move(*key), std::move(*running));
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
    std::string failure;
    for (const auto& endpoint : config_.endpoints) {
        auto manifest = fetch_manifest(config_, endpoint);
        if (!manifest) {
            // The next endpoint may serve what this one could not.
            failure = manifest.error();
            continue;
        }
        // The first valid manifest settles the check, and later endpoints are not asked. For
        // example, with 2.0.0 running, a failed first endpoint and a second endpoint serving
        // 1.9.0, the answer is none.
        if (!is_newer(manifest->version, running_)) return std::nullopt;
        // A newer release with no package for this platform is an error. It does not fall through
        // to the next endpoint.
        if (!manifest->package) return std::unexpected(std::string("manifest_no_platform"));
        return Release{manifest->version_text, std::move(manifest->notes),
                       std::move(*manifest->package)};
    }
    // build refuses an empty endpoint list, so this holds the last endpoint's failure reason.
    return std::unexpected(failure);
}

std::expected<std::filesystem::path, std::string> Updater::download_and_install(
    const Release& release) const {
    if (!config_.appimage) return std::unexpected(std::string("unsupported_install"));
    return install_package(release.package, key_, *config_.appimage, config_.package_fetch,
                           config_.max_package_bytes);
}

core::Result<core::Json> run_update_check(const UpdaterConfig& config) {
    core::Json status = core::Json::object();
    // Checked before build, so an unconfigured key is reported as a state rather than a failure.
    if (!updater_pubkey(config)) {
        status["state"] = "notConfigured";
        status["version"] = config.current_version;
        return status;
    }
    auto updater = Updater::build(config);
    if (!updater) return std::unexpected(update_failed_error(updater.error()));
    auto release = updater->check();
    if (!release) return std::unexpected(update_failed_error(release.error()));
    if (!*release) {
        status["state"] = "upToDate";
        status["version"] = config.current_version;
        return status;
    }
    status["state"] = "available";
    status["version"] = (*release)->version;
    status["current"] = config.current_version;
    // Missing notes become JSON null, so the member is always present.
    status["notes"] = (*release)->notes ? core::Json((*release)->notes.value()) : core::Json();
    return status;
}

core::Result<core::Json> run_update_install(const UpdaterConfig& config, const RestartFn& restart) {
    if (!updater_pubkey(config))
        return std::unexpected(core::app_error_new("UPDATE_NOT_CONFIGURED"));
    auto updater = Updater::build(config);
    if (!updater) return std::unexpected(update_failed_error(updater.error()));
    auto release = updater->check();
    if (!release) return std::unexpected(update_failed_error(release.error()));
    // Nothing newer: answer null without downloading and without calling restart.
    if (!*release) return core::Json();

    core::log_info("update.installing", {{"version", (*release)->version}});
    auto installed = updater->download_and_install(**release);
    if (!installed) return std::unexpected(update_failed_error(installed.error()));
    // restart runs only after install_package has put the new release at the returned path.
    restart(*installed);
    return core::Json();
}

}  // namespace lumarth::update
