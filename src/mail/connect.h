#pragma once

// Adding a mailbox (the `mail_connect` command): prove that the program can sign in to it and
// open its inbox, register it with the service under the signed-in account, keep its secret in the
// keyring and its record in the mailbox list. While it works it reports its stage.
//
// The order is fixed: nothing is written before the connection test has passed (apart from the
// account binding of the first step); the registration comes before the secret, the secret
// before the record.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/secret_text.h"
#include "core/error.h"
#include "core/json.h"
#include "mail/imap/session.h"
#include "mail/local_mailbox.h"
#include "mail/oauth.h"
#include "runtime/runtime.h"

namespace lumarth::api {
class ApiClient;
}

namespace lumarth::mail {

class MailStore;

// The command's argument `input`.
struct ConnectInput {
    std::string provider;  // a preset id
    std::string address;   // as typed
    AuthMethod method = AuthMethod::app_password;
    std::optional<api::SecretText> password;  // app_password only
    std::optional<std::string> host;          // preset "imap" only
    std::optional<std::uint16_t> port;        // preset "imap" only
};

// Reads `input`: an object with the string members provider and address, method one of the three
// method names, and optional (missing or null) password and host strings and a port that fits 16
// bits. Unknown members are ignored. The reason names the first problem, as the command layer
// reports it ("missing field `address`", "invalid type: ..., expected u16").
std::expected<ConnectInput, std::string> connect_input_from_json(const core::Json& value);
// The same check without keeping anything (the command table's decoder).
std::expected<void, std::string> connect_input_check(const core::Json& value);

// What a connection needs of a provider preset.
struct ConnectPreset {
    std::string id;
    std::string service_provider;  // the provider name the service is told
    std::string host;              // empty for "imap": the user gives it
    std::uint16_t port = 993;
    std::vector<AuthMethod> methods;
};
using PresetLookup = std::function<std::optional<ConnectPreset>(std::string_view id)>;

// The browser sign-in (oauth_sign_in with the program's configuration and opener).
using OAuthSignIn =
    std::function<runtime::Task<core::Result<OAuthGrant>>(AuthMethod method, std::string address)>;

struct MailConnectDeps {
    std::shared_ptr<MailStore> store;
    std::shared_ptr<api::ApiClient> api;
    PresetLookup presets;  // the provider table (mail::detect::connect_preset_by_id)
    OAuthSignIn oauth_sign_in;
    ImapOptions imap;
    // The whole connection test (connect, sign in, open the inbox).
    std::chrono::milliseconds test_timeout = std::chrono::seconds(120);
    runtime::Runtime* runtime = nullptr;  // the shared runtime when null
};

// The mailbox object the service returned for the new mailbox, or the error. `progress` receives
// "browser" (OAuth only), then the stages of the connection test, from the thread that runs it.
runtime::Task<core::Result<core::Json>> mail_connect(MailConnectDeps deps, ConnectInput input,
                                                     ProgressSink progress);

}  // namespace lumarth::mail
