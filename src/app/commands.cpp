// The command table: every command the interface can call, its arguments in order, its mode and
// its body. Bodies stay thin: decode, call the module that owns the work, encode.
#include "app/commands.h"

#include <array>
#include <system_error>

#include "app/command_bodies.h"
#include "core/env.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/version.h"

namespace lumarth::app {
namespace {

using namespace core;

using K = ArgKind;
using Body = Result<Json>;

// ---- records read by the dispatch ------------------------------------------------------------

std::expected<std::any, std::string> read_settings(const Json& value) {
    // Any reason settings_from_json gives is passed on unchanged as the refusal text. The parsed
    // settings are moved into the std::any, so a body must cast it back to exactly the type
    // settings_from_json yields, or std::any_cast fails.
    auto settings = settings_from_json(value);
    if (!settings) return std::unexpected(settings.error());
    return std::any(std::move(*settings));
}

std::expected<std::any, std::string> read_save_kind(const Json& value) {
    // Anything but a JSON string is refused with the same "invalid type: …, expected …" wording as
    // the other readers, built from json_unexpected's account of the value it got.
    if (!value.is_string()) {
        return std::unexpected("invalid type: " + json_unexpected(value) + ", expected a string");
    }
    const auto& text = value.get_ref<const std::string&>();
    // Only the two exact spellings pass. A different case or extra spaces, such as "Data-Export",
    // is refused, and the message quotes the text it got.
    if (text != "data-export" && text != "backup-codes") {
        return std::unexpected("unknown variant `" + text +
                               "`, expected `data-export` or `backup-codes`");
    }
    // The record holds a std::string copy of the text, so the body reads the kind back as a
    // string.
    return std::any(text);
}

// Records whose readers come with the modules that own them; until then only their shape is
// checked, so a malformed call is still refused before any body runs.
std::expected<std::any, std::string> read_map_record(const Json& value) {
    if (!value.is_object()) {
        return std::unexpected("invalid type: " + json_unexpected(value) + ", expected a map");
    }
    return std::any(value);
}

// ---- bodies ---------------------------------------------------------------------------------

Body not_built(Invocation&) {
    return std::unexpected(app_error_new("INTERNAL"));
}

runtime::Task<Body> not_built_task(Invocation) {
    co_return std::unexpected(app_error_new("INTERNAL"));
}

// "os" is the fixed text "linux"; only "package" and "tray" come from the running program.
Body app_info(Invocation& inv) {
    Json out = Json::object();  // keys in ascending order
    out["os"] = "linux";
    out["package"] = install_kind();
    out["tray"] = inv.app->tray_exists();
    out["version"] = kVersion;
    return out;
}

Body app_ready(Invocation& inv) {
    // When start_hidden holds, the window is neither shown nor focused and stays as it was.
    // Otherwise it is shown first and then focused, since focusing a hidden window would not bring
    // it up.
    if (!inv.state->start_hidden) {
        inv.window->show();
        inv.window->focus();
    }
    return Json();
}

Body log_event_body(Invocation& inv) {
    const Json& fields = inv.arg("fields");
    // A missing or non-object fields argument is logged as an empty object, so log_event always
    // receives an object whatever the interface sent.
    log_event(inv.text("level"), inv.text("event"), fields.is_object() ? fields : Json::object());
    return Json();
}

Body settings_get(Invocation& inv) {
    // With no settings store in the state, the defaults are answered instead of an error, so the
    // interface can still show its settings.
    if (!inv.state->settings) return settings_to_json(settings_default());
    return settings_to_json(inv.state->settings->current());
}

Body open_log_folder(Invocation& inv) {
    auto dir = inv.app->log_dir();
    // Each failure here answers the same bare INTERNAL with no issues: no log folder known, the
    // folder not creatable, or the folder not opened.
    if (!dir) return std::unexpected(app_error_new("INTERNAL"));
    std::error_code ec;
    // create_directories also makes any missing parents and succeeds quietly when the folder
    // already exists. Opening therefore never fails just because nothing has been logged yet.
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected(app_error_new("INTERNAL"));
    auto opened = inv.app->open_folder(*dir);
    if (!opened) return std::unexpected(app_error_new("INTERNAL"));
    return Json();
}

// ---- the table ------------------------------------------------------------------------------

CommandSpec in_place(std::string_view name, std::vector<ArgSpec> args,
                     InPlaceBody body = not_built) {
    // An in-place spec fills only the synchronous body slot and leaves the task slot null; task
    // does the reverse.
    return CommandSpec{name, CommandMode::in_place, std::move(args), body, nullptr};
}

CommandSpec task(std::string_view name, std::vector<ArgSpec> args, TaskBody body = not_built_task) {
    return CommandSpec{name, CommandMode::task, std::move(args), nullptr, body};
}

// text_task leaves both other body slots null and fills the last one. Its body answers JSON text,
// not a Json value, so api_request can hand on the service's text without building it again.
CommandSpec text_task(std::string_view name, std::vector<ArgSpec> args, TextTaskBody body) {
    return CommandSpec{name, CommandMode::task, std::move(args), nullptr, nullptr, body};
}

// The third field set to true marks the argument as allowed to be absent.
ArgSpec optional(std::string_view key, ArgKind kind) {
    return ArgSpec{key, kind, true};
}
// A record argument is never optional, because false is passed explicitly. Its reader turns the
// raw value into a std::any, and any unexpected text it returns becomes the refusal.
ArgSpec record(std::string_view key, RecordReader read) {
    return ArgSpec{key, K::record, false, read};
}

const std::vector<CommandSpec>& table() {
    // The function-local static builds the table once, on first use. C++ runs that initialization
    // a single time even if several threads reach it together. The order of each argument list is
    // the order given to the dispatch.
    static const std::vector<CommandSpec> commands = {
        in_place("app_info", {{"app", K::app}}, app_info),
        in_place("app_ready", {{"window", K::window}, {"state", K::state}}, app_ready),
        in_place("log_event",
                 {{"level", K::text}, {"event", K::text}, optional("fields", K::object)},
                 log_event_body),
        in_place("settings_get", {{"state", K::state}}, settings_get),
        in_place("open_log_folder", {{"app", K::app}}, open_log_folder),
        task("settings_update",
             {{"app", K::app}, {"state", K::state}, record("settings", read_settings)},
             bodies::settings_update),
        task("clear_this_pc", {{"state", K::state}}, bodies::clear_this_pc),
        task("update_check", {{"app", K::app}}, bodies::update_check),
        task("update_install", {{"app", K::app}}, bodies::update_install),
        task("save_text",
             {{"app", K::app},
              record("kind", read_save_kind),
              {"contents", K::text},
              {"date", K::text}},
             bodies::save_text),
        task("save_document", {{"app", K::app}, {"name", K::text}, {"contentsBase64", K::text}},
             bodies::save_document),
        task("store_startup_get", {}, bodies::store_startup_get),
        task("store_startup_set", {{"on", K::boolean}}, bodies::store_startup_set),
        text_task("api_request",
                  {{"state", K::state},
                   {"route", K::text},
                   optional("params", K::text_map),
                   optional("query", K::object),
                   optional("body", K::any)},
                  bodies::api_request),
        task("auth_status", {{"state", K::state}}, bodies::auth_status),
        task("auth_login", {{"state", K::state}, {"email", K::text}, {"password", K::text}},
             bodies::auth_login),
        task("auth_login_2fa", {{"state", K::state}, {"code", K::text}}, bodies::auth_login_2fa),
        task("auth_register", {{"state", K::state}, {"email", K::text}, {"password", K::text}},
             bodies::auth_register),
        task("auth_reset", {{"state", K::state}, {"link", K::text}, {"password", K::text}},
             bodies::auth_reset),
        task("auth_logout", {{"state", K::state}}, bodies::auth_logout),
        in_place("mail_presets", {}, bodies::mail_presets),
        task("mail_detect", {{"state", K::state}, {"address", K::text}}, bodies::mail_detect),
        task("mail_find_settings", {{"state", K::state}, {"address", K::text}},
             bodies::mail_find_settings),
        task("mail_connect",
             {{"app", K::app},
              {"state", K::state},
              record("input", bodies::read_connect_input),
              {"progress", K::channel}},
             bodies::mail_connect),
        in_place("mail_local", {{"state", K::state}}, bodies::mail_local),
        in_place("mail_forget", {{"state", K::state}, {"mailboxId", K::text}}, bodies::mail_forget),
        task("mail_scan", {{"state", K::state}, {"mailboxId", K::text}}, bodies::mail_scan),
        task("mail_inbox_mailboxes", {{"inbox", K::inbox}}, bodies::mail_inbox_mailboxes),
        task("mail_inbox_list",
             {{"inbox", K::inbox},
              {"mailboxId", K::text},
              optional("beforeUid", K::u32),
              optional("limit", K::u32)},
             bodies::mail_inbox_list),
        task("mail_inbox_read", {{"inbox", K::inbox}, {"mailboxId", K::text}, {"uid", K::u32}},
             bodies::mail_inbox_read),
        in_place("mail_inbox_close", {{"inbox", K::inbox}}, bodies::mail_inbox_close),
        in_place("bridge_status", {{"bridge", K::bridge}}, bodies::bridge_status),
        in_place("bridge_expect", {{"bridge", K::bridge}, optional("browser", K::text)},
                 bodies::bridge_expect),
        in_place("bridge_answer",
                 {{"bridge", K::bridge}, {"requestId", K::text}, {"accept", K::boolean}},
                 bodies::bridge_answer),
        in_place("installed_browsers", {}, bodies::installed_browsers),
        in_place("open_browser_store", {{"browser", K::text}}, bodies::open_browser_store),
        in_place("open_browser_extensions", {{"browser", K::text}},
                 bodies::open_browser_extensions),
        in_place("extension_folder", {{"app", K::app}}, bodies::extension_folder),
        in_place("reveal_extension_folder", {{"app", K::app}}, bodies::reveal_extension_folder),
        task("post_analyze", {{"path", K::text}}, bodies::post_analyze),
        task("post_export",
             {{"source", K::text},
              {"destination", K::text},
              record("redactions", bodies::read_redactions)},
             bodies::post_export),
        task("password_check", {{"password", K::text}}, bodies::password_check),
        in_place("relay_prepare_key", {{"state", K::state}}, bodies::relay_prepare_key),
        in_place("relay_write_config",
                 {{"state", K::state},
                  {"requestId", K::text},
                  record("config", bodies::read_relay_config),
                  {"destination", K::text}},
                 bodies::relay_write_config),
        in_place("relay_wireguard_installed", {}, bodies::relay_wireguard_installed),
    };
    // A reference to the static, which lives until the program ends, so spans taken from it stay
    // valid.
    return commands;
}

}  // namespace

namespace bodies {

std::optional<core::AppError> refuse_nul_path(std::string_view argument, std::string issue_path,
                                              std::string issue_code) {
    // The scan covers the whole view, embedded NULs included, because a string_view's length does
    // not stop at a NUL. For example, "a\0b" of length 3 is found and refused.
    if (argument.find('\0') == std::string_view::npos) return std::nullopt;
    // The refusal carries exactly one issue, made of the caller's path and code, both moved in.
    core::AppError refused = core::app_error_new("VALIDATION_FAILED");
    refused.issues.push_back({std::move(issue_path), std::move(issue_code)});
    return refused;
}

}  // namespace bodies

std::span<const core::CommandSpec> command_table() {
    // Exposes the static vector as a read-only span; its size is the number of entries in the
    // table.
    return table();
}

}  // namespace lumarth::app
