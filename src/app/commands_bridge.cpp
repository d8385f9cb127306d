// Bodies of the bridge's commands: pairing state for the interface, and the browsers and the
// extension folder for installing the extension.
#include "app/command_bodies.h"
#include "bridge/commands.h"
#include "bridge/state.h"
#include "core/env.h"
#include "shell/desktop_launch.h"

namespace lumarth::app::bodies {
namespace {

using core::Json;
using core::Result;

std::optional<std::string> optional_text(const Invocation& inv, std::string_view key) {
    const Json& value = inv.arg(key);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

Result<Json> open_page(Invocation& inv, bridge::BrowserPage page) {
    auto opened = bridge::open_browser_page(inv.text("browser"), page, shell::spawn_detached);
    if (!opened) return std::unexpected(opened.error());
    return Json();
}

}  // namespace

Result<Json> bridge_status(Invocation& inv) {
    return inv.bridge->status();
}

Result<Json> bridge_expect(Invocation& inv) {
    auto stored = inv.bridge->expect(optional_text(inv, "browser"));
    if (!stored) return std::unexpected(stored.error());
    return Json();
}

Result<Json> bridge_answer(Invocation& inv) {
    auto answered = inv.bridge->answer(inv.text("requestId"), inv.arg("accept").get<bool>());
    if (!answered) return std::unexpected(answered.error());
    return Json();
}

Result<Json> installed_browsers(Invocation&) {
    return Json(bridge::installed_browsers());
}

Result<Json> open_browser_store(Invocation& inv) {
    return open_page(inv, bridge::BrowserPage::store);
}

Result<Json> open_browser_extensions(Invocation& inv) {
    return open_page(inv, bridge::BrowserPage::extensions);
}

Result<Json> extension_folder(Invocation&) {
    auto folder = bridge::extension_folder_path(bridge::extension_places());
    if (!folder) return std::unexpected(folder.error());
    return Json(core::display_path(*folder));
}

Result<Json> reveal_extension_folder(Invocation& inv) {
    auto folder = bridge::extension_folder_path(bridge::extension_places());
    if (!folder) return std::unexpected(folder.error());
    if (auto revealed = inv.app->reveal_file(*folder / "manifest.json"); !revealed) {
        return std::unexpected(core::app_error_new("INTERNAL"));
    }
    return Json(core::display_path(*folder));
}

}  // namespace lumarth::app::bodies
