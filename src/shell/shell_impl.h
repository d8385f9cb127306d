#pragma once

// Internals shared by the shell's own files (application, plug-ins, tray). Main thread only
// unless a member says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace lumarth::shell {

// The app origin the interface is served from.
inline constexpr const char* kAppScheme = "lumarth";
inline constexpr const char* kAppOrigin = "lumarth://localhost";
// The private scheme of the mail view's frame.
inline constexpr const char* kMailViewScheme = "lmmail";

// A plug-in command's answer is delivered through the same resolver as a program command's.
using PluginResolver = core::Resolver;

class Tray;

class ShellImpl : public Shell {
public:
    ShellImpl(ShellOptions options, ShellCallbacks callbacks);
    ~ShellImpl() override;

    // The exit status, or why the application could not be built.
    std::expected<int, std::string> run();

    // Shell
    bool tray_supported() override;
    core::Result<void> tray_create(bool visible) override;
    void tray_set_visible(bool visible) override;
    // Main thread only.
    void set_tray_visibility(bool visible);
    bool tray_exists() const override;
    void show_main_window() override;
    void emit_event(std::string_view name, core::Json payload) override;
    std::shared_ptr<core::AppHandle> app_handle() override { return app_handle_; }

    // The same decision as the window manager's close button: hide to the tray or close.
    void request_close();
    // Delivers a payload to the page's shim ("event" or "channel"); main thread only.
    void deliver(const char* kind, const std::string& target, const std::string& payload_json);
    void quit();

    GtkApplication* application() const { return application_; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

private:
    friend struct ShellSignals;

    void on_startup();
    void on_activate();
    void build_window();

    ShellOptions options_;
    ShellCallbacks callbacks_;
    std::string token_;
    GtkApplication* application_ = nullptr;  // owned
    GtkWindow* window_ = nullptr;            // owned by the application
    WebKitWebView* view_ = nullptr;          // owned by the window
    WebKitWebContext* context_ = nullptr;    // owned
    guint keep_context_source_ = 0;          // keeps WebKit on one message context
    bool activated_once_ = false;
    bool setup_done_ = false;
    bool setup_failed_ = false;
    std::unique_ptr<Tray> tray_;
    std::shared_ptr<core::AppHandle> app_handle_;
};

// Runs one plug-in command ("plugin:<name>|<command>") that the permission layer allowed.
void plugin_invoke(ShellImpl& shell, const std::string& command, core::Json args,
                   PluginResolver resolve);

}  // namespace lumarth::shell
