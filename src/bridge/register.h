#pragma once

// The native-messaging manifest through which Chromium-family browsers start this program as the
// host of the extension, written into the configuration folder of nine browsers at every start.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumarth::bridge {

class BridgeState;

inline constexpr std::string_view kNativeHostName = "app.lumarth.bridge";
inline constexpr std::string_view kManifestFileName = "app.lumarth.bridge.json";

// The origins of the extension's two published builds.
inline constexpr std::array<std::string_view, 2> kExtensionOrigins = {
    "chrome-extension://hlmkeoabfgjcnpdaiokbmhefgclanpjd/",
    "chrome-extension://nejdpamofhkbcglieopmdanbjfkhcgle/"};

// Relative to the configuration base folder; each gets "NativeMessagingHosts/<manifest>".
inline constexpr std::array<std::string_view, 9> kBrowserConfigFolders = {
    "google-chrome",
    "google-chrome-beta",
    "google-chrome-unstable",
    "chromium",
    "microsoft-edge",
    "microsoft-edge-beta",
    "microsoft-edge-dev",
    "BraveSoftware/Brave-Browser",
    "vivaldi"};

// The manifest's bytes for a host executable: keys in ascending order, two-space indent, one
// final newline.
std::string native_host_manifest(const std::filesystem::path& executable);

// $XDG_CONFIG_HOME when absolute, else $HOME/.config when $HOME is absolute; none otherwise.
std::optional<std::filesystem::path> browser_config_base();

// Writes the manifest into every browser folder under `base` whose file differs: the number of
// files written, or the first failure when not one folder could be brought up to date.
std::expected<std::size_t, std::error_code> write_native_host_manifests(
    const std::filesystem::path& base, std::string_view manifest);

// At start-up, on the blocking pool: the manifests for the running executable; sets the state's
// `registered` flag and logs "bridge.registered" or "bridge.register_failed".
void register_native_host(BridgeState& state);

}  // namespace lumarth::bridge
