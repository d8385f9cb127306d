/*
 * Builds the shell's fixed configuration and the checks it applies to the page. generated_context
 * puts the identity, main window settings, base content security policy, updater endpoints,
 * capability, decoded window icon and the shared asset table into one ShellContext.
 * content_security_policy_for_document widens the base policy's script-src directive with the
 * script assets' hashes. plugin_command_permitted and open_url_permitted answer page requests
 * against the fixed permission list and the opener's allowed URL forms. Because decode_window_icon
 * throws on a bad icon, generated_context throws instead of returning a context without one.
 */
#include "shell/config.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/url.h"
#include "core/version.h"

namespace lumarth::shell {

namespace {

// content_security_policy_for_document searches this text for "script-src 'self'", so that
// directive must keep exactly this spelling.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "font-src 'self'; connect-src ipc: http://ipc.localhost; "
    "frame-src http://lmmail.localhost lmmail://localhost; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'none'";

constexpr std::array<std::string_view, 1> kUpdaterEndpoints{
    "https://lumarth.app/downloads/updater-linux.json",
};

constexpr std::array<std::string_view, 1> kCapabilityWindows{"main"};

// Exactly what the interface's own pages and title bar call; anything else (resizing, showing or
// moving the window, opening local paths) stays out of the page's reach.
constexpr std::array<std::string_view, 33> kPluginPermissions{
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|remove_listener",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:window|close",
    "plugin:window|is_maximized",
    "plugin:window|minimize",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

constexpr WindowSettings kMainWindow{
    .label = "main",
    .content = "index.html",
    .title = "Lumarth",
    .width = 1360,
    .height = 860,
    .min_width = 1100,
    .min_height = 720,
    .max_size = std::nullopt,
    .center = true,
    // Shown by app_ready once the interface has painted, so the user never sees an empty frame.
    .visible = false,
    // The interface draws its own title bar with window buttons.
    .decorations = false,
    .background_red = 10,
    .background_green = 11,
    .background_blue = 13,
    .background_alpha = 255,
    .additional_browser_args =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,"
        "msEnhancedTrackingPreventionEnabled",
};

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
    return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Folds only ASCII capitals; std::ranges::equal also compares lengths, so "mail" or "mailtox"
// never equals "mailto".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto fold = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return fold(x) == fold(y);
    });
}

// mailto: has no host, so the general URL parser (which only accepts server addresses) cannot
// read it; the scheme is read as RFC 3986 defines it.
bool is_mailto(std::string_view url) {
    // The first colon ends the scheme. For "MailTo:a@b" the scheme is "MailTo", which folds to
    // "mailto" and passes, while "mailto:" alone fails the last check because nothing follows the
    // colon.
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(url.front())) {
        return false;
    }
    const std::string_view scheme = url.substr(0, colon);
    // A character outside letters, digits, "+", "-" and "." before the colon means there is no
    // scheme, as in "x y:z".
    if (!std::ranges::all_of(scheme, is_scheme_char)) {
        return false;
    }
    return equals_ignoring_case(scheme, "mailto") && colon + 1 < url.size();
}

bool is_web_url(std::string_view url) {
    const auto parsed = core::url_parse(url);
    // Only schemes the URL parser reports as exactly "https" or "http" pass; a text it cannot
    // parse gives false.
    return parsed && (parsed->scheme == "https" || parsed->scheme == "http");
}

// A source expression "'sha256-<Base64>'" and nothing else.
bool is_script_hash(std::string_view text) {
    constexpr std::string_view kPrefix = "'sha256-";
    // The size check demands at least one character between the prefix and the closing quote:
    // "'sha256-'" is 9 bytes, not more than 8 + 1, and is refused.
    if (!text.starts_with(kPrefix) || !text.ends_with('\'') || text.size() <= kPrefix.size() + 1) {
        return false;
    }
    const std::string_view base64 = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
    return std::ranges::all_of(base64, [](char c) {
        return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    });
}

// The embedded PNG as 32 x 32 RGBA pixels.
Icon decode_window_icon() {
    std::span<const unsigned char> png = generated::kWindowIconPng;
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    bool decoded = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                   gdk_pixbuf_loader_close(loader, &error);
    // A failure has already made `decoded` false, so the GError is only freed, never read.
    if (error) g_error_free(error);
    GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    Icon icon;
    // Only 8-bit RGB with alpha at exactly 32 by 32 is copied; any other format leaves rgba empty
    // and the throw below fires.
    if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
        gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_has_alpha(pixbuf) &&
        gdk_pixbuf_get_n_channels(pixbuf) == 4 && gdk_pixbuf_get_width(pixbuf) == 32 &&
        gdk_pixbuf_get_height(pixbuf) == 32) {
        icon.width = 32;
        icon.height = 32;
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        for (int row = 0; row < icon.height; ++row) {
            // Rows are copied one at a time because the rowstride can be larger than width times
            // 4. Each row gives 128 bytes, 4096 in all.
            const guint8* start = pixels + static_cast<std::ptrdiff_t>(row) * stride;
            icon.rgba.insert(icon.rgba.end(), start, start + icon.width * 4);
        }
    }
    // The pixbuf belongs to the loader, so its pixels are copied out before the loader is
    // released.
    if (loader) g_object_unref(loader);
    if (icon.rgba.empty())
        throw std::runtime_error("the embedded window icon is not a 32x32 RGBA PNG");
    return icon;
}

}  // namespace

ShellContext generated_context() {
    // decode_window_icon runs on each call and can throw; assets refers to the table shared
    // through asset_table().
    return ShellContext{
        .identity =
            {
                .product_name = "Lumarth",
                .executable_name = "lumarth",
                .version = core::kVersion,
                .identifier = "app.lumarth.desktop",
                .package_name = "Lumarth",
                .authors = "Lumarth",
                .description = "Lumarth desktop client",
                .build_name = "lumarth-desktop",
            },
        .window = kMainWindow,
        .content_security_policy = kContentSecurityPolicy,
        .updater =
            {
                .endpoints = kUpdaterEndpoints,
                .pubkey = "",
                .windows_install_mode = "passive",
            },
        .capability =
            {
                .identifier = "default",
                .windows = kCapabilityWindows,
                .permissions = kPluginPermissions,
            },
        .default_window_icon = decode_window_icon(),
        .assets = asset_table(),
    };
}

std::string content_security_policy_for_document(std::span<const std::string_view> script_hashes) {
    constexpr std::string_view kScriptSrc = "script-src 'self'";
    std::string policy(kContentSecurityPolicy);
    std::size_t at = policy.find(kScriptSrc);
    // The constant above holds the directive; this cannot fail.
    at += kScriptSrc.size();
    // Each accepted hash goes right after the previous one, so the input order is kept: hashes A
    // then B give "script-src 'self' A B". An invalid entry is skipped without refusing the rest.
    for (std::string_view hash : script_hashes) {
        if (!is_script_hash(hash)) {
            continue;
        }
        const std::string source = " " + std::string(hash);
        policy.insert(at, source);
        at += source.size();
    }
    return policy;
}

bool plugin_command_permitted(std::string_view command) {
    // An exact, case-sensitive match against the list, checked by a linear scan.
    return std::ranges::find(kPluginPermissions, command) != kPluginPermissions.end();
}

bool open_url_permitted(std::string_view url) {
    // Space, control bytes up to 0x20 and DEL refuse the URL before any parsing, so text with a
    // space or newline inside never reaches the opener.
    const bool clean = std::ranges::none_of(url, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (!clean) {
        return false;
    }
    // The opener's scope, in its order: "https://*", "http://*", "mailto:*".
    return is_web_url(url) || is_mailto(url);
}

}  // namespace lumarth::shell
