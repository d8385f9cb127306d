#pragma once

// The application shell: one GTK window showing the embedded interface in a WebKit view, the
// bridge from the page to the program's commands, the shell's own plug-in commands, the tray icon
// and the single running instance. The only code of the program that calls GTK or WebKit.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dispatch.h"
#include "core/error.h"
#include "core/json.h"
#include "shell/config.h"

namespace lumarth::shell {

class Shell;

// One answer of a private scheme: status, headers in order, body (null: empty).
struct SchemeResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const std::string> body;
};

struct ShellCallbacks {
    // Runs once on the main thread when the loop is ready and the window exists, before any
    // command is dispatched. An error stops the program with "Failed to setup app: <error>".
    std::function<core::Result<void>(Shell&)> setup;
    // The program's commands; false when the name is not one of them.
    std::function<bool(core::Call&&)> invoke;
    // Answers a request of the mail-view scheme "lmmail" (method, URI); on the main thread. The
    // scheme is registered before setup runs; without this callback every request is a 404.
    std::function<SchemeResponse(std::string_view method, std::string_view uri)> mail_view;
    // Whether closing the window only hides it (keepInTray and a tray icon exists).
    std::function<bool(Shell&)> hide_on_close;
};

struct ShellOptions {
    std::string program_path;             // argv[0], the only argument the application object sees
    bool automation = false;              // hand the main view to a WebDriver session (test builds)
    std::optional<ShellContext> context;  // identity, window, policy, permissions and assets
};

class Shell {
public:
    virtual ~Shell() = default;

    // True when one of the indicator libraries can be loaded.
    virtual bool tray_supported() = 0;
    // Builds the tray icon "main" with its menu; the icon shows only while `visible`.
    virtual core::Result<void> tray_create(bool visible) = 0;
    virtual void tray_set_visible(bool visible) = 0;
    virtual bool tray_exists() const = 0;
    // Show, unminimise and focus the window "main"; safe from any thread.
    virtual void show_main_window() = 0;
    // Sends an event to the interface; safe from any thread, delivered in posting order.
    virtual void emit_event(std::string_view name, core::Json payload) = 0;
    // The handle that commands receive as their `app` context argument.
    virtual std::shared_ptr<core::AppHandle> app_handle() = 0;
};

// Builds the application and runs its loop; answers the exit status, or why the application
// could not be built (no display, no single-instance guard).
std::expected<int, std::string> shell_run(const ShellOptions& options, ShellCallbacks callbacks);

}  // namespace lumarth::shell
