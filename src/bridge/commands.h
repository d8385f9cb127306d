#pragma once

// What the interface needs to help the user install the extension: which supported browsers are
// installed, opening one on the extension's store page or its extensions page, and the folder of
// the extension the program carries, for loading it unpacked.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.h"

namespace lumarth::bridge {

// A browser the interface can open, with the executable names tried in order.
struct LaunchableBrowser {
    std::string_view id;
    std::span<const std::string_view> executables;
    std::string_view extensions_page;
};

std::span<const LaunchableBrowser> launchable_browsers();

// The extension's page in the Chromium web store (the same for every browser).
inline constexpr std::string_view kExtensionStorePage =
    "https://chromewebstore.google.com/detail/hlmkeoabfgjcnpdaiokbmhefgclanpjd";

// The first $PATH folder holding a regular file of the row's first name, else of its second, and
// so on. The execute bit is not checked.
std::optional<std::filesystem::path> find_browser_executable(const LaunchableBrowser& browser);
bool browser_installed(const LaunchableBrowser& browser);

// The ids of the installed browsers, in the table's order.
std::vector<std::string> installed_browsers();

// Starts a program with its arguments, detached; false when it could not be started.
using ProgramStarter =
    std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args)>;

enum class BrowserPage { store, extensions };

// VALIDATION_FAILED for an id outside the table; BROWSER_NOT_FOUND when it is not on $PATH or
// cannot be started.
core::Result<void> open_browser_page(std::string_view browser, BrowserPage page,
                                     const ProgramStarter& start);

// Where the extension's resource folder and its copy live.
struct ExtensionPlaces {
    // The application's resource folder; none when it cannot be resolved.
    std::optional<std::filesystem::path> resource_dir;
    // The application's data folder (the copy's home when running as an AppImage).
    std::optional<std::filesystem::path> data_dir;
    // $APPIMAGE is set: the AppImage's mount disappears with the program, so the browser must
    // load a copy.
    bool appimage = false;
};

// The places of the running program.
ExtensionPlaces extension_places();

// The application's resource folder: "lib/lumarth" beside the executable's "bin" folder when the
// program is installed that way, else the executable's own folder.
std::optional<std::filesystem::path> application_resource_dir(
    const std::filesystem::path& self_exe_link = "/proc/self/exe");

// The folder to load the extension from; EXTENSION_MISSING when the program carries none (no
// "manifest.json") or, in an AppImage, it cannot be copied out.
core::Result<std::filesystem::path> extension_folder_path(const ExtensionPlaces& places);

// Copies a folder tree: regular files (contents and permission bits) and folders; links and
// anything else are skipped. The first error ends the copy.
std::expected<void, std::error_code> copy_dir_recursive(const std::filesystem::path& source,
                                                        const std::filesystem::path& destination);

}  // namespace lumarth::bridge
