#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace lumarth::shell {

struct Identity {
    std::string_view product_name;
    std::string_view executable_name;
    std::string_view version;
    // Also the name of the configuration directory.
    std::string_view identifier;
    std::string_view package_name;
    std::string_view authors;
    std::string_view description;
    std::string_view build_name;
};

// The one window. Sizes are logical pixels. Settings that only other platforms' web views read
// are kept so the record stays complete.
struct WindowSettings {
    std::string_view label;
    std::string_view content;  // asset path relative to the origin
    std::string_view title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::optional<std::pair<int, int>> max_size;  // width, height
    bool center = false;
    bool visible = false;
    bool decorations = false;
    // Painted before the page, so the window never flashes white.
    std::uint8_t background_red = 0;
    std::uint8_t background_green = 0;
    std::uint8_t background_blue = 0;
    std::uint8_t background_alpha = 255;
    std::string_view additional_browser_args;

    bool create = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
    std::optional<bool> devtools;           // none: the build's default
    std::optional<std::string_view> theme;  // none: follow the system
    bool javascript_disabled = false;
};

struct UpdaterConfig {
    std::span<const std::string_view> endpoints;
    // Empty: updates are not configured and the update commands say so.
    std::string_view pubkey;
    std::string_view windows_install_mode;
};

// What the interface of one window may call among the shell's own plug-in commands.
struct Capability {
    std::string_view identifier;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> permissions;  // "plugin:<plugin>|<command>"
};

// A picture as decoded pixels: `height` rows of `width` RGBA pixels, one byte a channel, no
// padding between rows.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Everything the shell is built from. Constant: nothing comes from disk or the environment.
struct ShellContext {
    Identity identity;
    WindowSettings window;
    std::string_view content_security_policy;
    UpdaterConfig updater;
    Capability capability;
    // The icon of every window of the program (packaging/icons/32x32.png).
    Icon default_window_icon;
    const AssetTable& assets;
};

// Throws only if the build embedded a broken window icon; the start-up reports that as a failed
// creation of the configuration.
ShellContext generated_context();

// The web view's policy with `script_hashes` ("'sha256-<Base64>'") appended to script-src. A text
// that is not such a hash is left out, so no caller can add a directive through it.
std::string content_security_policy_for_document(std::span<const std::string_view> script_hashes);

// Whether the interface may call this plug-in command ("plugin:window|minimize"); exact match.
bool plugin_command_permitted(std::string_view command);

// The scope of plugin:opener|open_url: http, https and mailto addresses, by their parsed scheme.
// Text with spaces or control characters is refused, so what was checked is what gets opened.
bool open_url_permitted(std::string_view url);

}  // namespace lumarth::shell
