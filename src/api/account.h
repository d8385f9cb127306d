#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/secret_text.h"
#include "core/error.h"
#include "core/json.h"
#include "core/state.h"
#include "runtime/runtime.h"

namespace lumarth::api {

// What the interface learns about the session on this computer.
struct AuthStatus {
    bool signed_in = false;
    std::optional<std::string> email;
    std::optional<std::string> user_id;
    bool two_factor_required = false;

    bool operator==(const AuthStatus&) const = default;
};

// {"signedIn", "email", "userId", "twoFactorRequired"}, in this order.
core::Json auth_status_to_json(const AuthStatus& status);

// Tells the mailbox list which service account is current (none when signed out). Never fails.
using SetAccount = std::function<runtime::Task<void>(std::optional<std::string> account)>;

// The account flows. Each reads the service client, the pending two-factor challenge and the
// sign-out lock from `state`, and after every change of the signed-in account calls
// `set_account`. The API origin is read once at the start of a flow and used for all its steps.
class Account {
public:
    Account(core::AppState& state, SetAccount set_account);

    // Signed out without a request when no refresh token is stored; signed out, not an error,
    // when the service refuses the session.
    runtime::Task<core::Result<AuthStatus>> status();
    // Either signed in, or waiting for the second factor (`two_factor_required`).
    runtime::Task<core::Result<AuthStatus>> login(std::string email, SecretText password);
    runtime::Task<core::Result<AuthStatus>> login_2fa(SecretText code);
    runtime::Task<core::Result<AuthStatus>> register_account(std::string email,
                                                             SecretText password);
    runtime::Task<core::Result<void>> reset_password(SecretText link, SecretText password);
    // Ends the session here even when the service cannot be told.
    runtime::Task<core::Result<void>> logout();

private:
    runtime::Task<core::Result<AuthStatus>> establish_session(const core::Url& origin,
                                                              core::Json& reply);
    runtime::Task<core::Result<AuthStatus>> fetch_me(const core::Url& origin);
    runtime::Task<void> clear_challenge_if(const std::string& challenge);

    core::AppState& state_;
    ApiClient& api_;
    SetAccount set_account_;
};

// The challenge of a login reply that asks for a second factor, none when it does not; INTERNAL
// when it asks without a string `challenge`.
core::Result<std::optional<std::string>> parse_login_reply(const core::Json& reply);

// The reset token in a pasted link or token: the text after the last "token=" (or all of it),
// up to the first character other than A-Z, a-z, 0-9, "-" and "_"; 32 to 128 characters, else
// VALIDATION_FAILED with the issue token / invalid_link.
core::Result<SecretText> reset_token_from_link(std::string_view link);

}  // namespace lumarth::api
