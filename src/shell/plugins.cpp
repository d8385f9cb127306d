// The shell's own plug-in commands that the interface may call: start at login, dialogs, events,
// notifications, the opener and the window controls. The permission layer has already checked
// the name against the allowed list before anything here runs.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/fs.h"
#include "shell/config.h"
#include "shell/gobject_ptr.h"
#include "shell/shell_impl.h"

namespace lumarth::shell {
namespace {

using core::Json;

core::Answer ok(const Json& value) {
    auto text = core::json_dump_compact(value);
    if (!text) return {false, Json(text.error()).dump()};
    return {true, std::move(*text)};
}

core::Answer refuse(std::string_view reason) {
    return {false, Json(std::string(reason)).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::string text_arg(const Json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json& object_arg(const Json& args, const char* key) {
    static const Json empty = Json::object();
    if (!args.is_object()) return empty;
    auto it = args.find(key);
    return it != args.end() && it->is_object() ? *it : empty;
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

core::Answer autostart(const std::string& command) {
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

void add_filters(GtkFileChooser* chooser, const Json& options) {
    auto it = options.find("filters");
    if (it == options.end() || !it->is_array()) return;
    for (const Json& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
            for (const Json& e : *ext) {
                if (e.is_string())
                    gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

struct DialogRun {
    PluginResolver resolve;
    bool multiple = false;
};

void dialog_done(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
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
            result = list[0];
        }
    }
    g_object_unref(dialog);
    run->resolve(ok(result));
}

void dialog(ShellImpl& shell, const std::string& command, const Json& args,
            PluginResolver resolve) {
    const Json& options = object_arg(args, "options");
    bool save = command == "save";
    bool directory = options.value("directory", false);
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_arg(options, "title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), shell.window(), action, nullptr, nullptr);
    auto* fc = GTK_FILE_CHOOSER(chooser);
    bool multiple = !save && options.value("multiple", false);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    std::string default_path = text_arg(options, "defaultPath");
    if (!default_path.empty()) {
        std::filesystem::path p(default_path);
        if (save && p.has_parent_path())
            gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
        if (save) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
        if (!save) gtk_file_chooser_set_current_folder(fc, default_path.c_str());
    }
    add_filters(fc, options);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto run = std::make_unique<DialogRun>(DialogRun{std::move(resolve), multiple});
    g_signal_connect(chooser, "response", G_CALLBACK(dialog_done), run.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// ---- notifications ---------------------------------------------------------------------------

core::Answer notify(const Json& args) {
    const Json& options = object_arg(args, "options");
    std::string title = text_arg(options, "title");
    std::string body = text_arg(options, "body");
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return refuse("no session bus");
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Lumarth", 0u, "", title.c_str(),
                                         body.c_str(), &actions, &hints, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    g_object_unref(bus);
    return ok(Json());
}

core::Answer notification(const std::string& command, const Json& args) {
    if (command == "notify" || command == "show") return notify(args);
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

core::Answer open_url(const Json& args) {
    std::string url = text_arg(args, "url");
    if (!open_url_permitted(url)) return refuse("Not allowed to open url " + url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        GErrorPtr owned(error);
        return refuse("the URL could not be opened");
    }
    return ok(Json());
}

core::Answer reveal(const Json& args) {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
        return refuse("invalid args `paths` for command `reveal_item_in_dir`");
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    std::string first_parent;
    for (const Json& p : args["paths"]) {
        if (!p.is_string()) continue;
        GFilePtr file(g_file_new_for_path(p.get<std::string>().c_str()));
        GCharPtr uri(g_file_get_uri(file.get()));
        g_variant_builder_add(&uris, "s", uri.get());
        if (first_parent.empty()) {
            GFilePtr parent(g_file_get_parent(file.get()));
            if (parent) first_parent = GCharPtr(g_file_get_uri(parent.get())).get();
        }
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GError* error = nullptr;
    GVariant* reply = nullptr;
    if (bus) {
        reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
        g_object_unref(bus);
    } else {
        g_variant_builder_clear(&uris);
    }
    if (reply) {
        g_variant_unref(reply);
        return ok(Json());
    }
    g_clear_error(&error);
    // No file manager service: open the folder that holds the first item instead.
    if (!first_parent.empty() &&
        g_app_info_launch_default_for_uri(first_parent.c_str(), nullptr, &error)) {
        return ok(Json());
    }
    g_clear_error(&error);
    return refuse("the file manager could not be opened");
}

// ---- window controls -------------------------------------------------------------------------

core::Answer window_control(ShellImpl& shell, const std::string& command) {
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

core::Answer event(ShellImpl& shell, const std::string& command, const Json& args) {
    if (command == "listen") {
        if (!args.is_object() || !args.contains("handler")) return refuse("missing handler");
        return ok(args["handler"]);
    }
    if (command == "unlisten") return ok(Json());
    // emit and emit_to: the interface is the only listener there is.
    std::string name = text_arg(args, "event");
    if (name.empty()) return refuse("missing event");
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
    shell.emit_event(name, std::move(payload));
    return ok(Json());
}

}  // namespace

void plugin_invoke(ShellImpl& shell, const std::string& command, const Json& args,
                   PluginResolver resolve) {
    // "plugin:<name>|<command>"
    auto bar = command.find('|');
    std::string plugin = command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    std::string name = bar == std::string::npos ? std::string() : command.substr(bar + 1);
    if (plugin == "dialog") {
        dialog(shell, name, args, std::move(resolve));
        return;
    }
    core::Answer answer = plugin == "autostart"      ? autostart(name)
                          : plugin == "notification" ? notification(name, args)
                          : plugin == "opener"
                              ? (name == "open_url" ? open_url(args) : reveal(args))
                          : plugin == "window" ? window_control(shell, name)
                          : plugin == "event"  ? event(shell, name, args)
                                               : refuse(command + " not found");
    resolve(std::move(answer));
}

}  // namespace lumarth::shell
