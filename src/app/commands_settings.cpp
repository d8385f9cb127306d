// Replacing the settings, and the start-at-login commands of store installs.
#include <optional>
#include <string>
#include <utility>

#include "api/client.h"
#include "app/command_bodies.h"
#include "core/settings.h"
#include "mail/store.h"

namespace lumarth::app::bodies {
namespace {

using core::Json;

// A refresh token belongs to the server that issued it, so a new API origin starts signed out.
// The entry removed is the new origin's: a token left there from an earlier visit must not sign
// the user in to that server again. The previous origin's entry stays for a switch back.
runtime::Task<core::Result<void>> forget_session(core::AppState& state, const std::string& origin) {
    auto parsed = core::validate_api_base_url(origin);
    if (!parsed) co_return co_await state.api->clear_local_session();
    co_return co_await state.api->clear_local_session_at(std::move(*parsed));
}

}  // namespace

TaskResult settings_update(Invocation inv) {
    core::AppState& state = *inv.state;
    if (!state.settings || !state.api) co_return std::unexpected(core::app_error_new("INTERNAL"));

    const std::string previous_origin = state.settings->current().api_base_url;
    // The job captures only references to this frame, which waits for it: the runtime hands jobs
    // to the blocking pool soundly under g++ 12 only when they can be copied bit for bit.
    const std::shared_ptr<core::SettingsStore> store = state.settings;
    const core::Settings& wanted = inv.record<core::Settings>("settings");
    auto save = [&store, &wanted] { return store->save(wanted); };
    core::Result<core::Settings> saved = std::unexpected(core::app_error_new("INTERNAL"));
    try {
        saved = co_await runtime::shared_runtime().blocking(std::move(save));
    } catch (...) {
        // Nothing was installed: the record in memory changes only after a complete write.
    }
    if (!saved) co_return std::unexpected(saved.error());

    inv.app->tray_set_visible(saved->keep_in_tray);

    // Compared as text: a stored origin that differs only by a trailing slash counts as a change,
    // which costs one sign-in at worst and never keeps a session across servers.
    if (saved->api_base_url != previous_origin) {
        // The mailboxes belong to an account of the previous server; until the new one names an
        // account, the list shows none of them.
        if (state.mail) co_await state.mail->set_account(std::nullopt);
        auto cleared = co_await forget_session(state, saved->api_base_url);
        if (!cleared) co_return std::unexpected(cleared.error());
    }
    co_return core::settings_to_json(*saved);
}

// This program is never installed from an application store, whose start-up task would govern
// start at login; the interface uses the shell's autostart plug-in instead.
TaskResult store_startup_get(Invocation) {
    co_return std::unexpected(core::app_error_new("STARTUP_UNAVAILABLE"));
}

TaskResult store_startup_set(Invocation) {
    co_return std::unexpected(core::app_error_new("STARTUP_UNAVAILABLE"));
}

}  // namespace lumarth::app::bodies
