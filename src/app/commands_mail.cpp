#include <memory>
#include <optional>
#include <utility>

#include "api/client.h"
#include "app/command_bodies.h"
#include "core/secret_entry.h"
#include "core/settings.h"
#include "core/state.h"
#include "mail/store.h"

namespace lumarth::app::bodies {
namespace {

using core::Json;
using core::Result;

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

core::AppError internal() {
    return core::app_error_new("INTERNAL");
}

}  // namespace

Result<Json> mail_local(Invocation& inv) {
    Json list = Json::array();
    if (inv.state->mail) {
        for (const mail::LocalMailbox& m : inv.state->mail->mailboxes_for_current_account()) {
            Json item = Json::object();
            item["id"] = m.id;
            item["lastScan"] = optional_text(m.last_scan_at);
            item["lastError"] = optional_text(m.last_error);
            list.push_back(std::move(item));
        }
    }
    Json out = Json::object();
    out["mailboxes"] = std::move(list);
    return out;
}

Result<Json> mail_forget(Invocation& inv) {
    if (!inv.state->mail) return std::unexpected(internal());
    // The command answers in place, so the keyring delete runs here on the main thread: a few
    // round trips on the local session bus, which the answer has to wait for in any case.
    auto forgotten = inv.state->mail->mail_forget(inv.text("mailboxId"));
    if (!forgotten) return std::unexpected(forgotten.error());
    return Json();
}

TaskResult clear_this_pc(Invocation inv) {
    const std::shared_ptr<core::AppState> state = inv.state;
    if (!state->api || !state->settings) co_return std::unexpected(internal());
    // Held for the whole run: a sign-out or a second clearing waits rather than interleaves.
    auto held = co_await state->logout_lock.lock();

    // Whether the service heard of it or not, this computer forgets the session below.
    (void)co_await state->api->sign_out();
    if (state->mail) co_await state->mail->set_account(std::nullopt);

    runtime::Runtime& runtime = runtime::shared_runtime();
    auto wipe = [&state] {
        return core::wipe_stored_secrets(*state->api->secret_store(), *state->settings);
    };
    Result<void> wiped = co_await runtime.blocking(wipe);
    if (!wiped) co_return std::unexpected(wiped.error());

    if (state->mail) {
        auto forget = [&state] { return state->mail->forget_all_mailboxes(); };
        Result<void> forgotten = co_await runtime.blocking(forget);
        if (!forgotten) co_return std::unexpected(forgotten.error());
    }

    // Everything back to the defaults but the server the user chose.
    auto reset = [&state] {
        core::Settings next = core::settings_default();
        next.api_base_url = state->settings->current().api_base_url;
        return state->settings->save(std::move(next));
    };
    Result<core::Settings> saved = co_await runtime.blocking(reset);
    if (!saved) co_return std::unexpected(saved.error());
    co_return Json();
}

}  // namespace lumarth::app::bodies
