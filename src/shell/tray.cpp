#include "shell/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <array>

#include "shell/guarded.h"
#include "shell/shell_impl.h"

namespace lumarth::shell {
namespace {

// In the order they are tried.
constexpr std::array<const char*, 4> kIndicatorLibraries = {
    "libayatana-appindicator3.so.1",
    "libappindicator3.so.1",
    "libayatana-appindicator3.so",
    "libappindicator3.so",
};

// The few entry points of the indicator API the tray uses; both libraries share them.
enum { kCategoryApplicationStatus = 0 };
enum { kStatusPassive = 0, kStatusActive = 1 };
using IndicatorNew = void* (*)(const char* id, const char* icon_name, int category);
using IndicatorSetStatus = void (*)(void* indicator, int status);
using IndicatorSetMenu = void (*)(void* indicator, GtkMenu* menu);
using IndicatorSetTitle = void (*)(void* indicator, const char* title);

void on_open(GtkMenuItem*, gpointer shell) {
    guarded("tray menu", [&] { static_cast<ShellImpl*>(shell)->show_main_window(); });
}
void on_quit(GtkMenuItem*, gpointer shell) {
    static_cast<ShellImpl*>(shell)->quit();
}

}  // namespace

struct Tray::Library {
    void* handle = nullptr;
    IndicatorNew indicator_new = nullptr;
    IndicatorSetStatus set_status = nullptr;
    IndicatorSetMenu set_menu = nullptr;
    IndicatorSetTitle set_title = nullptr;
    ~Library() {
        // The indicator's GType stays registered with GLib; unloading the library under it
        // would leave dangling class pointers, so the handle is kept for the process's life.
    }
};

bool Tray::supported() {
    for (const char* name : kIndicatorLibraries) {
        if (void* handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
            dlclose(handle);
            return true;
        }
    }
    return false;
}

core::Result<std::unique_ptr<Tray>> Tray::create(ShellImpl& shell, bool visible) {
    auto library = std::make_unique<Library>();
    for (const char* name : kIndicatorLibraries) {
        library->handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
        if (library->handle) break;
    }
    if (!library->handle) return std::unexpected(core::app_error_new("no AppIndicator library"));
    library->indicator_new =
        reinterpret_cast<IndicatorNew>(dlsym(library->handle, "app_indicator_new"));
    library->set_status =
        reinterpret_cast<IndicatorSetStatus>(dlsym(library->handle, "app_indicator_set_status"));
    library->set_menu =
        reinterpret_cast<IndicatorSetMenu>(dlsym(library->handle, "app_indicator_set_menu"));
    library->set_title =
        reinterpret_cast<IndicatorSetTitle>(dlsym(library->handle, "app_indicator_set_title"));
    if (!library->indicator_new || !library->set_status || !library->set_menu) {
        return std::unexpected(core::app_error_new("indicator library lacks its entry points"));
    }

    std::unique_ptr<Tray> tray(new Tray(shell, std::move(library)));
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open = gtk_menu_item_new_with_label("Open Lumarth");
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit Lumarth");
    g_signal_connect(open, "activate", G_CALLBACK(on_open), &shell);
    g_signal_connect(quit, "activate", G_CALLBACK(on_quit), &shell);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show_all(menu);
    tray->menu_ = g_object_ref_sink(menu);

    tray->indicator_ = tray->library_->indicator_new("main", "lumarth", kCategoryApplicationStatus);
    if (!tray->indicator_)
        return std::unexpected(core::app_error_new("indicator could not be created"));
    if (tray->library_->set_title) tray->library_->set_title(tray->indicator_, "Lumarth");
    tray->library_->set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    tray->set_visible(visible);
    return tray;
}

Tray::Tray(ShellImpl& shell, std::unique_ptr<Library> library)
    : shell_(shell), library_(std::move(library)) {}

Tray::~Tray() {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
}

void Tray::set_visible(bool visible) {
    if (indicator_) library_->set_status(indicator_, visible ? kStatusActive : kStatusPassive);
}

}  // namespace lumarth::shell
