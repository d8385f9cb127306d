/*
 * Turns the account actions (status, sign-in with an optional second factor, registration,
 * password reset, sign-out) into route calls through the api client held by the shared state, and
 * turns the replies into AuthStatus values. Each sign-in path ends in establish_session, which
 * installs the tokens, wipes the reply's strings and then asks users.me for the status. On
 * success, status, login, login_2fa and register_account then pass the user id to set_account_. A
 * pending two-factor challenge lives in state_.pending_challenge behind its lock: login stores or
 * clears it, and login_2fa copies it out, then clears it only when it is used or rejected.
 * Passwords, codes and links arrive as SecretText and are replaced once their call is made.
 */
#include "api/account.h"

#include <algorithm>

#include "core/logging.h"
#include "core/utf8.h"

namespace lumarth::api {
namespace {

using core::AppError;
using core::Json;
using core::Result;
using core::Url;

// Once extracted, a token shorter than 32 or longer than 128 characters is rejected as
// VALIDATION_FAILED with the issue token/invalid_link.
constexpr std::size_t kMinResetToken = 32;
constexpr std::size_t kMaxResetToken = 128;
// The session id goes to the log; a service that sends something huge gets it cut.
constexpr std::size_t kMaxLoggedSession = 128;

// The starting value in status(). It stays the result when no refresh token is stored or when
// users.me answers UNAUTHENTICATED.
const AuthStatus kSignedOut{};

AppError error(std::string code) {
    return core::app_error_new(std::move(code));
}

// Letters, digits, '-' and '_'. A token ends at the first other character, such as '&' or '#'.
bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A non-object, a missing member and a non-string member all give nullopt, so callers treat them
// alike.
std::optional<std::string> string_member(const Json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// For example, a 200-byte id is cut to 128 bytes. If byte 128 is a UTF-8 continuation byte, the
// cut steps back to its lead byte, so that whole sequence is dropped.
std::string loggable_session(std::string session) {
    if (session.size() <= kMaxLoggedSession) return session;
    std::size_t cut = kMaxLoggedSession;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(session[cut]) & 0xC0) == 0x80) --cut;
    session.resize(cut);
    return session;
}

// Every sign-in names this program's kind of client.
constexpr const char* kClient = "desktop";

// {email, password, client}. The client zeroes the body's strings once it is written out.
Json credential_body(const std::string& email, const char* secret_name, std::string_view secret) {
    Json body = Json::object();
    body["email"] = email;
    body[secret_name] = std::string(secret);
    body["client"] = kClient;
    return body;
}

}  // namespace

// A missing email or user id becomes JSON null rather than an absent key.
Json auth_status_to_json(const AuthStatus& status) {
    Json out = Json::object();
    out["signedIn"] = status.signed_in;
    out["email"] = status.email ? Json(*status.email) : Json();
    out["userId"] = status.user_id ? Json(*status.user_id) : Json();
    out["twoFactorRequired"] = status.two_factor_required;
    return out;
}

// A reply that is not an object, or that has no boolean twoFactorRequired set to true, needs no
// second factor and gives an empty optional. Asking for one without a string challenge is
// INTERNAL.
Result<std::optional<std::string>> parse_login_reply(const Json& reply) {
    if (!reply.is_object()) return std::optional<std::string>();
    auto asks = reply.find("twoFactorRequired");
    if (asks == reply.end() || !asks->is_boolean() || !asks->get<bool>()) {
        return std::optional<std::string>();
    }
    auto challenge = string_member(reply, "challenge");
    if (!challenge) return std::unexpected(error("INTERNAL"));
    return challenge;
}

// Takes a bare token or a whole pasted link. After trimming, only the text after the last "token="
// is kept, and the token runs up to the first non-token character. For example, "...reset?token="
// followed by 48 token characters and then "&x=1" yields those 48 characters.
Result<SecretText> reset_token_from_link(std::string_view link) {
    std::string_view text = core::trim_unicode_white_space(link);
    constexpr std::string_view kMarker = "token=";
    if (auto at = text.rfind(kMarker); at != std::string_view::npos) {
        text.remove_prefix(at + kMarker.size());
    }
    const auto end = std::ranges::find_if_not(text, is_token_char);
    const std::string_view token = text.substr(0, static_cast<std::size_t>(end - text.begin()));
    if (token.size() < kMinResetToken || token.size() > kMaxResetToken) {
        AppError invalid = error("VALIDATION_FAILED");
        invalid.issues.push_back({"token", "invalid_link"});
        return std::unexpected(invalid);
    }
    return SecretText(token);
}

// api_ binds *state.api, so state.api must be set before construction and must outlive this
// Account.
Account::Account(core::AppState& state, SetAccount set_account)
    : state_(state), api_(*state.api), set_account_(std::move(set_account)) {}

// Any users.me failure passes through unchanged. A missing email or id only leaves that field
// empty, and signed_in is still true.
runtime::Task<Result<AuthStatus>> Account::fetch_me(const Url& origin) {
    auto me = co_await api_.call_route_at(origin, RouteCall("users.me"));
    if (!me) co_return std::unexpected(me.error());
    // A named value: see RouteCall on braced temporaries in coroutines.
    AuthStatus status;
    status.signed_in = true;
    status.email = string_member(*me, "email");
    status.user_id = string_member(*me, "id");
    co_return status;
}

runtime::Task<Result<AuthStatus>> Account::establish_session(const Url& origin, Json& reply) {
    auto session = token_response_from_json(reply);
    // The wipe runs before the check below, so the token strings are cleared even when parsing
    // failed.
    wipe_json_strings(reply);
    if (!session) co_return std::unexpected(error("INTERNAL"));
    auto installed = co_await api_.install_session(origin, std::move(session->refresh_token),
                                                   std::move(session->access_token));
    if (!installed) co_return std::unexpected(installed.error());
    core::log_info("auth.signed_in", {{"session", loggable_session(session->session_id)}});
    co_return co_await fetch_me(origin);
}

// A compare-and-clear under the lock: the challenge is removed only if it still equals the one
// this call used.
runtime::Task<void> Account::clear_challenge_if(const std::string& challenge) {
    auto pending = co_await state_.pending_challenge.lock();
    // A sign-in that started meanwhile has put its own challenge there; that one stays.
    if (*pending && **pending == challenge) {
        wipe(**pending);
        pending->reset();
    }
}

runtime::Task<Result<AuthStatus>> Account::status() {
    const Url origin = api_.api_base_url();
    // Only whether a refresh token is stored matters here, so the token itself is dropped at once.
    auto stored = co_await api_.read_refresh_token(origin);
    if (!stored) co_return std::unexpected(stored.error());
    AuthStatus status = kSignedOut;
    if (*stored) {
        stored->reset();
        auto me = co_await fetch_me(origin);
        if (me) {
            status = std::move(*me);
        } else if (me.error().code != "UNAUTHENTICATED") {
            co_return std::unexpected(me.error());
        }
    }
    co_await set_account_(status.user_id);
    co_return status;
}

runtime::Task<Result<AuthStatus>> Account::login(std::string email, SecretText password) {
    const Url origin = api_.api_base_url();
    RouteCall call("auth.login", {}, std::nullopt,
                   credential_body(email, "password", password.view()));
    auto reply = co_await api_.call_route_at(origin, std::move(call));
    // The password is dropped right after the call, whether or not it succeeded.
    password = SecretText();
    if (!reply) co_return std::unexpected(reply.error());
    auto challenge = parse_login_reply(*reply);
    if (!challenge) co_return std::unexpected(challenge.error());

    AuthStatus status;
    if (*challenge) {
        {
            // A challenge left by an earlier sign-in is wiped and replaced. The inner block
            // releases the lock before anything else is awaited.
            auto pending = co_await state_.pending_challenge.lock();
            if (*pending) wipe(**pending);
            *pending = std::move(*challenge);
        }
        status.two_factor_required = true;
    } else {
        {
            // A sign-in without a second factor clears any stale challenge before the session is
            // set up.
            auto pending = co_await state_.pending_challenge.lock();
            if (*pending) wipe(**pending);
            pending->reset();
        }
        auto established = co_await establish_session(origin, *reply);
        if (!established) co_return std::unexpected(established.error());
        status = std::move(*established);
    }
    co_await set_account_(status.user_id);
    co_return status;
}

runtime::Task<Result<AuthStatus>> Account::login_2fa(SecretText code) {
    std::optional<std::string> challenge;
    {
        // The challenge is copied out so that the lock is not held across the network call.
        auto pending = co_await state_.pending_challenge.lock();
        challenge = *pending;
    }
    if (!challenge) co_return std::unexpected(error("CHALLENGE_INVALID"));

    const Url origin = api_.api_base_url();
    RouteCall call("auth.login.2fa", {}, std::nullopt, Json::object());
    (*call.body)["challenge"] = *challenge;
    (*call.body)["code"] = std::string(code.view());
    (*call.body)["client"] = kClient;
    auto reply = co_await api_.call_route_at(origin, std::move(call));
    code = SecretText();
    if (!reply) {
        // A wrong code or a network failure keeps the challenge, so the user can try again.
        if (reply.error().code == "CHALLENGE_INVALID") co_await clear_challenge_if(*challenge);
        // The local copy is wiped on every path, while the stored one stays unless it was
        // rejected.
        wipe(*challenge);
        co_return std::unexpected(reply.error());
    }
    co_await clear_challenge_if(*challenge);
    wipe(*challenge);
    auto status = co_await establish_session(origin, *reply);
    if (!status) co_return std::unexpected(status.error());
    co_await set_account_(status->user_id);
    co_return status;
}

runtime::Task<Result<AuthStatus>> Account::register_account(std::string email,
                                                            SecretText password) {
    const Url origin = api_.api_base_url();
    RouteCall call("auth.register", {}, std::nullopt,
                   credential_body(email, "password", password.view()));
    auto reply = co_await api_.call_route_at(origin, std::move(call));
    password = SecretText();
    if (!reply) co_return std::unexpected(reply.error());
    auto status = co_await establish_session(origin, *reply);
    if (!status) co_return std::unexpected(status.error());
    co_await set_account_(status->user_id);
    co_return status;
}

// The token is checked locally, so a malformed link never reaches the service. This call uses
// call_route rather than an explicit origin, and the reply body is ignored: success means only
// that there was no error.
runtime::Task<Result<void>> Account::reset_password(SecretText link, SecretText password) {
    auto token = reset_token_from_link(link.view());
    link = SecretText();
    if (!token) co_return std::unexpected(token.error());
    RouteCall call("auth.password.reset", {}, std::nullopt, Json::object());
    (*call.body)["token"] = std::string(token->view());
    (*call.body)["password"] = std::string(password.view());
    auto reply = co_await api_.call_route(std::move(call));
    if (!reply) co_return std::unexpected(reply.error());
    co_return Result<void>{};
}

runtime::Task<Result<void>> Account::logout() {
    // logout_lock serialises sign-outs. The account is cleared before api_.sign_out runs, so it is
    // cleared even when sign_out then fails.
    auto held = co_await state_.logout_lock.lock();
    co_await set_account_(std::nullopt);
    co_return co_await api_.sign_out();
}

}  // namespace lumarth::api
