#include <memory>
#include <optional>
#include <utility>

#include "api/client.h"
#include "app/command_bodies.h"
#include "core/secret_entry.h"
#include "core/settings.h"
#include "core/state.h"
#include "mail/check.h"
#include "mail/connect.h"
#include "mail/detect/providers.h"
#include "mail/oauth.h"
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

// The decoded `input` of a call, its password taken out of the call's own copy so that only one
// copy remains (zeroed when the connection is done with it).
std::optional<mail::ConnectInput> take_connect_input(Invocation& inv) {
    for (auto& [key, value] : inv.values) {
        if (key != "input") continue;
        auto input = mail::connect_input_from_json(value);
        if (auto password = value.find("password");
            password != value.end() && password->is_string()) {
            api::wipe(password->get_ref<std::string&>());
        }
        if (input) return std::move(*input);
    }
    return std::nullopt;
}

runtime::Task<Result<mail::OAuthGrant>> browser_sign_in(std::shared_ptr<core::AppHandle> app,
                                                        mail::AuthMethod method,
                                                        std::string address) {
    mail::UrlOpener opener = [app](const std::string& url) -> Result<void> {
        if (!app) return std::unexpected(internal());
        return app->open_url_blocking(url);
    };
    co_return co_await mail::oauth_sign_in(mail::oauth_build_config(), method, std::move(address),
                                           std::move(opener), runtime::shared_runtime());
}

}  // namespace

std::expected<std::any, std::string> read_connect_input(const Json& value) {
    // Checked here so that a malformed call is refused before the body runs; the body reads the
    // value again and takes the password out of it.
    auto checked = mail::connect_input_check(value);
    if (!checked) return std::unexpected(checked.error());
    return std::any();
}

TaskResult mail_connect(Invocation inv) {
    const std::shared_ptr<core::AppState> state = inv.state;
    std::optional<mail::ConnectInput> input = take_connect_input(inv);
    if (!state || !state->mail || !state->api || !input) co_return std::unexpected(internal());

    std::shared_ptr<core::Channel> channel = inv.channel;
    mail::ProgressSink progress = [channel](mail::ConnectStage stage) {
        if (channel) channel->send(Json(std::string(mail::connect_stage_name(stage))));
    };
    mail::MailConnectDeps deps;
    deps.store = state->mail;
    deps.api = state->api;
    deps.presets = mail::detect::connect_preset_by_id;
    deps.oauth_sign_in = [app = inv.app](mail::AuthMethod method, std::string address) {
        return browser_sign_in(app, method, std::move(address));
    };
    co_return co_await mail::mail_connect(std::move(deps), std::move(*input), std::move(progress));
}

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

TaskResult mail_scan(Invocation inv) {
    const std::shared_ptr<core::AppState> state = inv.state;
    if (!state || !state->mail || !state->api) co_return std::unexpected(internal());
    mail::MailCheckDeps deps{state->mail, state->api, {}};
    std::string mailbox_id = inv.text("mailboxId");
    Result<mail::ScanSummary> summary = co_await mail::mail_check(deps, std::move(mailbox_id));
    if (!summary) co_return std::unexpected(summary.error());
    co_return mail::scan_summary_to_json(*summary);
}

TaskResult clear_this_pc(Invocation inv) {
    const std::shared_ptr<core::AppState> state = inv.state;
    if (!state->api || !state->settings) co_return std::unexpected(internal());
    co_await drop_early_status(*state);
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
