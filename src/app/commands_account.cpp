// The service client's command and the account commands: decode, call the client or the account
// flow, encode. The account flows tell the mailbox list which account is current.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/account.h"
#include "api/client.h"
#include "app/command_bodies.h"
#include "core/state.h"
#include "mail/store.h"

namespace lumarth::app::bodies {
namespace {

using api::Account;
using api::AuthStatus;
using api::RouteCall;
using api::SecretText;
using api::SetAccount;
using core::Json;
using core::Result;

// The mailbox list learns the current account through this. Until the mail service is built the
// state holds none, and there is nobody to tell.
runtime::Task<void> bind_mailboxes(std::shared_ptr<core::AppState> state,
                                   std::optional<std::string> account) {
    if (!state->mail) co_return;
    co_await state->mail->set_account(std::move(account));
}

SetAccount mailbox_binding(std::shared_ptr<core::AppState> state) {
    return [state = std::move(state)](std::optional<std::string> account) {
        return bind_mailboxes(state, std::move(account));
    };
}

// A secret argument, taken out of the decoded call so that only one copy remains.
SecretText take_secret(Invocation& inv, std::string_view key) {
    for (auto& [name, value] : inv.values) {
        if (name == key && value.is_string())
            return SecretText::take(value.get_ref<std::string&>());
    }
    return SecretText();
}

Result<Json> status_reply(const Result<AuthStatus>& status) {
    if (!status) return std::unexpected(status.error());
    return auth_status_to_json(*status);
}

Result<Json> null_reply(const Result<void>& done) {
    if (!done) return std::unexpected(done.error());
    return Json();
}

bool has_client(const Invocation& inv) {
    return inv.state && inv.state->api;
}

core::AppError no_client() {
    return core::app_error_new("INTERNAL");
}

runtime::Task<void> read_early_status(std::shared_ptr<core::AppState> state,
                                      runtime::AsyncMutex::Guard held) {
    Account account(*state, mailbox_binding(state));
    state->early_status = status_reply(co_await account.status());
    held.release();
}

runtime::Task<std::optional<Result<Json>>> take_early_status(core::AppState& state) {
    auto held = co_await state.early_status_lock.lock();
    co_return std::exchange(state.early_status, std::nullopt);
}

}  // namespace

// The reply goes to the interface as the service's checked text, never built and written again.
runtime::Task<Result<std::string>> api_request(Invocation inv) {
    if (!has_client(inv)) co_return std::unexpected(no_client());
    RouteCall call(inv.text("route"));
    call.from_ui = true;
    // The dispatch has checked the types: params holds only strings, query is an object.
    if (const Json& params = inv.arg("params"); params.is_object()) {
        for (const auto& [name, value] : params.items()) {
            if (!value.is_string()) {
                core::AppError invalid = core::app_error_new("VALIDATION_FAILED");
                invalid.issues.push_back({"params." + name, "invalid"});
                co_return std::unexpected(invalid);
            }
            call.params.emplace(name, value.get<std::string>());
        }
    }
    if (const Json& query = inv.arg("query"); query.is_object()) call.query = query;
    if (const Json& body = inv.arg("body"); !body.is_null()) call.body = body;
    co_return co_await inv.state->api->call_route_text(std::move(call));
}

// Reading the status takes the keyring and, signed in, a token refresh and a request to the
// service: started as the program starts, it is done by the time the interface asks. Only the
// first ask gets that answer, unless something signed in or out before it; every later ask
// reads afresh.
void start_early_status(std::shared_ptr<core::AppState> state, runtime::Runtime& runtime) {
    if (!state || !state->api) return;
    // Taken here, before the read is even scheduled, so that no ask can get in ahead of it.
    auto held = state->early_status_lock.try_lock();
    if (!held.owns_lock()) return;
    runtime.spawn(read_early_status(std::move(state), std::move(held)));
}

runtime::Task<void> drop_early_status(core::AppState& state) {
    (void)co_await take_early_status(state);
}

TaskResult auth_status(Invocation inv) {
    if (!has_client(inv)) co_return std::unexpected(no_client());
    if (auto early = co_await take_early_status(*inv.state)) co_return std::move(*early);
    Account account(*inv.state, mailbox_binding(inv.state));
    co_return status_reply(co_await account.status());
}

TaskResult auth_login(Invocation inv) {
    if (!has_client(inv)) co_return std::unexpected(no_client());
    co_await drop_early_status(*inv.state);
    SecretText password = take_secret(inv, "password");
    Account account(*inv.state, mailbox_binding(inv.state));
    co_return status_reply(co_await account.login(inv.text("email"), std::move(password)));
}

TaskResult auth_login_2fa(Invocation inv) {
    if (!has_client(inv)) co_return std::unexpected(no_client());
    co_await drop_early_status(*inv.state);
    SecretText code = take_secret(inv, "code");
    Account account(*inv.state, mailbox_binding(inv.state));
    co_return status_reply(co_await account.login_2fa(std::move(code)));
}

TaskResult auth_register(Invocation inv) {
    if (!has_client(inv)) co_return std::unexpected(no_client());
    co_await drop_early_status(*inv.state);
    SecretText password = take_secret(inv, "password");
    Account account(*inv.state, mailbox_binding(inv.state));
    co_return status_reply(
        co_await account.register_account(inv.text("email"), std::move(password)));
}

TaskResult auth_reset(Invocation inv) {
    if (!has_client(inv)) co_return std::unexpected(no_client());
    co_await drop_early_status(*inv.state);
    SecretText password = take_secret(inv, "password");
    SecretText link = take_secret(inv, "link");
    Account account(*inv.state, mailbox_binding(inv.state));
    co_return null_reply(co_await account.reset_password(std::move(link), std::move(password)));
}

TaskResult auth_logout(Invocation inv) {
    if (!has_client(inv)) co_return std::unexpected(no_client());
    co_await drop_early_status(*inv.state);
    Account account(*inv.state, mailbox_binding(inv.state));
    co_return null_reply(co_await account.logout());
}

}  // namespace lumarth::app::bodies
