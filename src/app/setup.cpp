#include "app/setup.h"

#include "api/client.h"
#include "app/app.h"
#include "app/command_bodies.h"
#include "bridge/server.h"
#include "bridge/state.h"
#include "core/env.h"
#include "core/keyring_store.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/version.h"
#include "mail/check.h"
#include "mail/inbox/inbox.h"
#include "mail/store.h"
#include "runtime/main_thread.h"
#include "runtime/runtime.h"

namespace lumarth::app {

core::Result<void> app_setup(shell::Shell& shell, core::ManagedStates& managed,
                             std::span<const std::string_view> args) {
    // 1. Logging first; without a data directory the program simply keeps no log.
    if (auto data = core::data_dir()) core::logging_init(*data / "logs");

    // 2-3. The configuration directory, made private.
    auto config = core::config_dir();
    if (!config) return std::unexpected(core::app_error_new("no configuration directory"));
    if (auto made = core::ensure_private_dir(*config); !made) {
        core::log_warn("app.config_dir_unprotected", {{"kind", core::os_error_kind(made.error())}});
    }

    // 4. Settings; a missing or invalid file means the defaults and is never rewritten here.
    auto state = std::make_shared<core::AppState>();
    state->settings = core::settings_load(*config / "settings.json");

    // 5-6. The keyring-backed secret store and the service client. The keyring is not touched
    // here: an unavailable secret service shows only when something first needs a secret.
    std::shared_ptr<core::SecretStore> secrets = std::make_shared<core::KeyringStore>();
    state->api = api::api_client_new(state->settings, secrets);

    // 7-8. The tray, visible only while keepInTray is set.
    const bool keep_in_tray = state->settings->current().keep_in_tray;
    if (!shell.tray_supported()) {
        core::log_warn("app.tray_unavailable", {{"reason", "no AppIndicator library"}});
    } else if (auto tray = shell.tray_create(keep_in_tray); !tray) {
        core::log_warn("app.tray_unavailable", {{"reason", tray.error().code}});
    }

    // 9. The mailbox list; no account is current until the account commands name one.
    state->mail = mail::mail_store_load(*config / "mail.json", state->api);
    // 10. The periodic mail check, for as long as the program runs.
    mail::MailCheckDeps check{state->mail, state->api, {}};
    runtime::shared_runtime().spawn(mail::mail_check_loop(std::move(check)));

    // 11. The bridge: its state, the manifests rewritten on the blocking pool, the socket server.
    // Its events reach the shell through the main thread's queue, so none arrives once the
    // shell has gone.
    bridge::InterfaceLink link{
        [&shell] { runtime::post_to_main([&shell] { shell.show_main_window(); }); },
        [&shell](std::string_view name, core::Json payload) {
            runtime::post_to_main([&shell, name = std::string(name), p = std::move(payload)] {
                shell.emit_event(name, p);
            });
            return true;
        }};
    auto bridge = std::make_shared<bridge::BridgeState>(state->api, std::move(link));
    bridge::start_bridge_server(bridge, runtime::shared_runtime());
    managed.manage(std::move(bridge));

    // 12. The inbox, its idle sweep, and its managed state.
    auto inbox = mail::inbox_state_new(state->mail, state->api);
    runtime::shared_runtime().spawn(mail::inbox_sweep_loop(inbox));
    managed.manage(inbox);

    // 13-15. The core's managed state.
    state->start_hidden = start_hidden_flag(keep_in_tray && shell.tray_exists(), args);
    // The account status the interface asks for first, read while the interface is loading.
    bodies::start_early_status(state, runtime::shared_runtime());
    managed.manage(state);

    // 16. Always the last line of the step.
    core::log_info("app.started", {{"version", core::kVersion}});
    return {};
}

}  // namespace lumarth::app
