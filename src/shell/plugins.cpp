// The shell's own plug-in commands that the interface may call: start at login, dialogs, events,
// notifications, the opener and the window controls. The permission layer has already checked
// the name against the allowed list before anything here runs; the arguments are decoded here
// like a program command's, and one that does not decode is refused before anything happens.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <any>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/fs.h"
#include "shell/config.h"
#include "shell/gobject_ptr.h"
#include "shell/guarded.h"
#include "shell/shell_impl.h"

namespace lumarth::shell {
namespace {

using core::ArgKind;
using core::Json;

core::Answer ok(const Json& value) {
    auto text = core::json_dump_compact(value);
    if (!text) return {false, Json(text.error()).dump()};
    return {true, std::move(*text)};
}

core::Answer refuse(std::string_view reason) {
    return {false, Json(std::string(reason)).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// ---- argument records ------------------------------------------------------------------------

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions {
    std::string title;
    std::string default_path;
    std::vector<FileFilter> filters;
    bool directory = false;
    bool multiple = false;
};

struct NotificationOptions {
    std::string title;
    std::string body;
};

using Reason = std::optional<std::string>;

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + core::json_unexpected(value) + ", expected " + std::string(expected);
}

// An optional member: absent or null leaves `out` as it was.
const Json* optional_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

Reason read_member(const Json& object, const char* key, bool& out) {
    const Json* value = optional_member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) return invalid_type(*value, "a boolean");
    out = value->get<bool>();
    return std::nullopt;
}

Reason read_member(const Json& object, const char* key, std::string& out) {
    const Json* value = optional_member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) return invalid_type(*value, "a string");
    out = value->get<std::string>();
    return std::nullopt;
}

Reason read_texts(const Json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    for (const Json& item : value) {
        if (!item.is_string()) return invalid_type(item, "a string");
        out.push_back(item.get<std::string>());
    }
    return std::nullopt;
}

Reason read_filters(const Json& object, std::vector<FileFilter>& out) {
    const Json* value = optional_member(object, "filters");
    if (!value) return std::nullopt;
    if (!value->is_array()) return invalid_type(*value, "a sequence");
    for (const Json& item : *value) {
        if (!item.is_object()) return invalid_type(item, "struct DialogFilter");
        FileFilter filter;
        auto name = item.find("name");
        if (name == item.end()) return "missing field `name`";
        if (!name->is_string()) return invalid_type(*name, "a string");
        filter.name = name->get<std::string>();
        auto extensions = item.find("extensions");
        if (extensions == item.end()) return "missing field `extensions`";
        if (auto reason = read_texts(*extensions, filter.extensions)) return reason;
        out.push_back(std::move(filter));
    }
    return std::nullopt;
}

std::expected<std::any, std::string> read_dialog_options(const Json& value, bool open) {
    if (!value.is_object()) {
        return std::unexpected(
            invalid_type(value, open ? "struct OpenDialogOptions" : "struct SaveDialogOptions"));
    }
    DialogOptions options;
    Reason reason = read_member(value, "title", options.title);
    if (!reason) reason = read_member(value, "defaultPath", options.default_path);
    if (!reason) reason = read_filters(value, options.filters);
    if (!reason && open) reason = read_member(value, "directory", options.directory);
    if (!reason && open) reason = read_member(value, "multiple", options.multiple);
    if (reason) return std::unexpected(std::move(*reason));
    return options;
}

std::expected<std::any, std::string> read_open_options(const Json& value) {
    return read_dialog_options(value, true);
}

std::expected<std::any, std::string> read_save_options(const Json& value) {
    return read_dialog_options(value, false);
}

std::expected<std::any, std::string> read_notification(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Notification"));
    NotificationOptions options;
    Reason reason = read_member(value, "title", options.title);
    if (!reason) reason = read_member(value, "body", options.body);
    if (reason) return std::unexpected(std::move(*reason));
    return options;
}

std::expected<std::any, std::string> read_paths(const Json& value) {
    std::vector<std::string> paths;
    if (auto reason = read_texts(value, paths)) return std::unexpected(std::move(*reason));
    return paths;
}

// ---- the plug-in command table ---------------------------------------------------------------

struct PluginCommand {
    std::string_view plugin;
    core::CommandSpec spec;  // the name as the refusals quote it, and the arguments
};

core::CommandSpec spec(std::string_view name, std::vector<core::ArgSpec> args = {}) {
    return core::CommandSpec{name, core::CommandMode::in_place, std::move(args)};
}

const std::vector<PluginCommand>& plugin_commands() {
    using A = core::ArgSpec;
    static const std::vector<PluginCommand> table = [] {
        std::vector<PluginCommand> t;
        for (std::string_view name : {"disable", "enable", "is_enabled"}) {
            t.push_back({"autostart", spec(name)});
        }
        t.push_back(
            {"dialog", spec("open", {A{"options", ArgKind::record, false, read_open_options}})});
        t.push_back(
            {"dialog", spec("save", {A{"options", ArgKind::record, false, read_save_options}})});
        t.push_back(
            {"event", spec("emit", {A{"event", ArgKind::text}, A{"payload", ArgKind::any, true}})});
        t.push_back(
            {"event", spec("emit_to", {A{"target", ArgKind::any, true}, A{"event", ArgKind::text},
                                       A{"payload", ArgKind::any, true}})});
        // The handler id is the page's own and comes back as the answer, whatever it is.
        t.push_back(
            {"event", spec("listen", {A{"event", ArgKind::text}, A{"target", ArgKind::any, true},
                                      A{"handler", ArgKind::any}})});
        t.push_back(
            {"event", spec("unlisten", {A{"event", ArgKind::text}, A{"eventId", ArgKind::u32}})});
        for (std::string_view name : {"notify", "show"}) {
            t.push_back({"notification",
                         spec(name, {A{"options", ArgKind::record, false, read_notification}})});
        }
        for (std::string_view name :
             {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
              "get_active", "get_pending", "is_permission_granted", "list_channels",
              "permission_state", "register_action_types", "register_listener", "remove_active",
              "remove_listener", "request_permission"}) {
            t.push_back({"notification", spec(name)});
        }
        t.push_back({"opener",
                     spec("open_url", {A{"url", ArgKind::text}, A{"with", ArgKind::text, true}})});
        t.push_back({"opener",
                     spec("reveal_item_in_dir", {A{"paths", ArgKind::record, false, read_paths}})});
        for (std::string_view name :
             {"close", "is_maximized", "minimize", "start_dragging", "toggle_maximize"}) {
            t.push_back({"window", spec(name)});
        }
        return t;
    }();
    return table;
}

const PluginCommand* find_plugin_command(std::string_view plugin, std::string_view name) {
    for (const PluginCommand& c : plugin_commands()) {
        if (c.plugin == plugin && c.spec.name == name) return &c;
    }
    return nullptr;
}

// ---- start at login --------------------------------------------------------------------------

std::filesystem::path autostart_file() {
    return std::filesystem::path(g_get_user_config_dir()) / "autostart" / "lumarth.desktop";
}

// A desktop entry's Exec value: the program in double quotes with the characters the format
// reserves escaped, then every backslash doubled once more because Exec is itself a string value.
std::string desktop_exec_quote(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string escaped;
    for (char c : quoted) {
        escaped.push_back(c);
        if (c == '\\') escaped.push_back('\\');
    }
    return escaped;
}

core::Answer autostart(std::string_view command) {
    std::filesystem::path file = autostart_file();
    std::error_code ec;
    if (command == "is_enabled") return ok(std::filesystem::is_regular_file(file, ec));
    if (command == "disable") {
        std::filesystem::remove(file, ec);
        if (ec) return refuse("could not remove the start-at-login entry");
        return ok(Json());
    }
    auto program = core::current_executable();
    if (!program) return refuse("the program's path is unknown");
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Lumarth\n"
        "Comment=Lumarth startup script\n"
        "Exec=" +
        desktop_exec_quote(program->string()) +
        " --minimized\n"
        "StartupNotify=false\n"
        "Terminal=false\n";
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec || !core::write_file_atomic(file, entry, 0644)) {
        return refuse("could not write the start-at-login entry");
    }
    return ok(Json());
}

// ---- dialogs ---------------------------------------------------------------------------------

// Each filter the dialog offers, with the extension a name saved under it gets when typed
// without one (its first; none for a filter without extensions).
using OfferedFilters = std::vector<std::pair<GtkFileFilter*, std::string>>;

OfferedFilters add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    OfferedFilters offered;
    for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& extension : f.extensions) {
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
        offered.emplace_back(filter, f.extensions.empty() ? std::string() : f.extensions.front());
    }
    return offered;
}

struct DialogRun {
    PluginResolver resolve;
    bool multiple = false;
    bool save = false;
    OfferedFilters filters;
};

// A name typed without an extension in a save dialog gets the chosen filter's, as the desktop's
// own programs do: "holiday" saved under "PNG" becomes "holiday.png", unless that name is taken.
std::string with_filter_extension(GtkFileChooser* chooser, const DialogRun& run, std::string path) {
    const std::filesystem::path p(path);
    if (p.filename().empty() || p.filename().string().find('.') != std::string::npos) return path;
    GtkFileFilter* chosen = gtk_file_chooser_get_filter(chooser);
    for (const auto& [filter, extension] : run.filters) {
        if (filter != chosen || extension.empty()) continue;
        // The dialog asked about replacing the typed name only: never let the longer one replace
        // a file nobody was asked about.
        std::string extended = path + "." + extension;
        std::error_code ec;
        if (std::filesystem::symlink_status(extended, ec).type() !=
            std::filesystem::file_type::not_found) {
            return path;
        }
        return extended;
    }
    return path;
}

void dialog_done(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    guarded("dialog response", [&] {
        Json result;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            Json list = Json::array();
            for (GSList* f = files; f; f = f->next) {
                list.push_back(std::string(static_cast<char*>(f->data)));
                g_free(f->data);
            }
            g_slist_free(files);
            if (run->multiple) {
                result = std::move(list);
            } else if (!list.empty()) {
                result = run->save ? Json(with_filter_extension(GTK_FILE_CHOOSER(dialog), *run,
                                                                list[0].get<std::string>()))
                                   : list[0];
            }
        }
        run->resolve(ok(result));
    });
    g_object_unref(dialog);
}

void dialog(ShellImpl& shell, bool save, const DialogOptions& options, PluginResolver resolve) {
    GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                    shell.window(), action, nullptr, nullptr);
    auto* fc = GTK_FILE_CHOOSER(chooser);
    bool multiple = !save && options.multiple;
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!options.default_path.empty()) {
        std::filesystem::path p(options.default_path);
        if (save && p.has_parent_path())
            gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
        if (save) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
        if (!save) gtk_file_chooser_set_current_folder(fc, options.default_path.c_str());
    }
    OfferedFilters offered = add_filters(fc, options.filters);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto run = std::make_unique<DialogRun>(
        DialogRun{std::move(resolve), multiple, save, std::move(offered)});
    g_signal_connect(chooser, "response", G_CALLBACK(dialog_done), run.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// ---- notifications ---------------------------------------------------------------------------

core::Answer notify(const NotificationOptions& options) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return refuse("no session bus");
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Lumarth", 0u, "", options.title.c_str(),
                      options.body.c_str(), &actions, &hints, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    g_object_unref(bus);
    return ok(Json());
}

core::Answer notification(std::string_view command, const core::Invocation& inv) {
    if (command == "notify" || command == "show") {
        return notify(inv.record<NotificationOptions>("options"));
    }
    if (command == "is_permission_granted") return ok(true);
    if (command == "request_permission" || command == "permission_state") return ok("granted");
    if (command == "check_permissions") return ok(Json{{"display", "granted"}});
    if (command == "get_active" || command == "get_pending" || command == "list_channels") {
        return ok(Json::array());
    }
    // cancel, batch, channels, action types and listeners have nothing to do on this desktop.
    return ok(Json());
}

// ---- opener ----------------------------------------------------------------------------------

core::Answer open_url(const std::string& url) {
    if (!open_url_permitted(url)) return refuse("Not allowed to open url " + url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        GErrorPtr owned(error);
        return refuse("the URL could not be opened");
    }
    return ok(Json());
}

// Opens a folder with the desktop's folder handler, chosen by type: whatever happens to the path
// meanwhile, no other kind of program is ever started for it.
bool open_folder_with_file_manager(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    GAppInfo* handler = g_app_info_get_default_for_type("inode/directory", FALSE);
    if (!handler) return false;
    GFilePtr file(g_file_new_for_path(folder.c_str()));
    GList* files = g_list_append(nullptr, file.get());
    GError* error = nullptr;
    const bool launched = g_app_info_launch(handler, files, nullptr, &error);
    g_list_free(files);
    g_object_unref(handler);
    GErrorPtr owned(error);
    return launched;
}

struct RevealRun {
    PluginResolver resolve;
    std::filesystem::path folder;  // the folder that holds the first item
};

void reveal_shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealRun> run(static_cast<RevealRun*>(data));
    guarded("reveal", [&] {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        GErrorPtr owned(error);
        if (reply) {
            g_variant_unref(reply);
            run->resolve(ok(Json()));
            return;
        }
        // No file manager service: open the folder that holds the first item instead.
        if (open_folder_with_file_manager(run->folder)) {
            run->resolve(ok(Json()));
        } else {
            run->resolve(refuse("the file manager could not be opened"));
        }
    });
}

// Only existing items named by absolute paths are revealed, each as the path it resolves to; a
// path is never opened itself, only the folder that holds it.
void reveal(const std::vector<std::string>& paths, PluginResolver resolve) {
    if (paths.empty()) {
        resolve(refuse("there is nothing to reveal"));
        return;
    }
    std::vector<std::filesystem::path> items;
    for (const std::string& text : paths) {
        std::filesystem::path path(text);
        std::error_code ec;
        if (text.empty() || !path.is_absolute()) {
            resolve(refuse("the item to reveal is not an absolute path"));
            return;
        }
        // The system reads a path only up to a NUL byte, which would name another item.
        if (text.find('\0') != std::string::npos) {
            resolve(refuse("the item to reveal is not a path"));
            return;
        }
        std::filesystem::path item = std::filesystem::canonical(path, ec);
        if (ec) {
            resolve(refuse("the item to reveal does not exist"));
            return;
        }
        items.push_back(std::move(item));
    }

    auto run =
        std::make_unique<RevealRun>(RevealRun{std::move(resolve), items.front().parent_path()});
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        bool opened = open_folder_with_file_manager(run->folder);
        run->resolve(opened ? ok(Json()) : refuse("the file manager could not be opened"));
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::filesystem::path& item : items) {
        GFilePtr file(g_file_new_for_path(item.c_str()));
        GCharPtr uri(g_file_get_uri(file.get()));
        g_variant_builder_add(&uris, "s", uri.get());
    }
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                           nullptr, reveal_shown, run.release());
    g_object_unref(bus);
}

// ---- window controls -------------------------------------------------------------------------

core::Answer window_control(ShellImpl& shell, std::string_view command) {
    GtkWindow* window = shell.window();
    if (!window) return refuse("no window");
    if (command == "is_maximized") return ok(static_cast<bool>(gtk_window_is_maximized(window)));
    if (command == "minimize") {
        gtk_window_iconify(window);
    } else if (command == "toggle_maximize") {
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
    } else if (command == "close") {
        shell.request_close();
    } else if (command == "start_dragging") {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return refuse("no pointer");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
    }
    return ok(Json());
}

// ---- events ----------------------------------------------------------------------------------

core::Answer event(ShellImpl& shell, std::string_view command, const core::Invocation& inv) {
    if (command == "listen") return ok(inv.arg("handler"));
    if (command == "unlisten") return ok(Json());
    // emit and emit_to: the interface is the only listener there is.
    std::string name = inv.text("event");
    if (name.empty()) return refuse("missing event");
    shell.emit_event(name, inv.arg("payload"));
    return ok(Json());
}

}  // namespace

void plugin_invoke(ShellImpl& shell, const std::string& command, core::Json args,
                   PluginResolver resolve) {
    // "plugin:<name>|<command>"
    constexpr std::string_view kPrefix = "plugin:";
    std::string_view rest = std::string_view(command).substr(kPrefix.size());
    const std::size_t bar = rest.find('|');
    const std::string_view plugin = rest.substr(0, bar);
    const std::string_view name = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
    const PluginCommand* entry = find_plugin_command(plugin, name);
    if (!entry) {
        resolve(refuse(command + " not found"));
        return;
    }

    core::Call call{std::string(name), std::move(args), nullptr, nullptr, nullptr};
    static const core::ManagedStates kNoStates;
    auto inv = core::decode_call(entry->spec, call, kNoStates);
    if (!inv) {
        resolve(refuse(inv.error()));
        return;
    }

    if (plugin == "dialog") {
        dialog(shell, name == "save", inv->record<DialogOptions>("options"), std::move(resolve));
        return;
    }
    if (plugin == "opener" && name == "reveal_item_in_dir") {
        reveal(inv->record<std::vector<std::string>>("paths"), std::move(resolve));
        return;
    }
    core::Answer answer = plugin == "autostart"      ? autostart(name)
                          : plugin == "notification" ? notification(name, *inv)
                          : plugin == "opener"       ? open_url(inv->text("url"))
                          : plugin == "window"       ? window_control(shell, name)
                                                     : event(shell, name, *inv);
    resolve(std::move(answer));
}

}  // namespace lumarth::shell
