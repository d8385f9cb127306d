#include "mail/connect.h"

#include <algorithm>
#include <limits>

#include "api/client.h"
#include "core/logging.h"
#include "core/utf8.h"
#include "mail/imap/job.h"
#include "mail/imap/lowercase.h"
#include "mail/store.h"

namespace lumarth::mail {
namespace {

using core::app_error_new;
using core::AppError;
using core::Json;
using core::Result;

AppError validation_failed() {
    return app_error_new("VALIDATION_FAILED");
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + core::json_unexpected(value) + ", expected " + std::string(expected);
}

// Control characters (C0, DEL, C1) have no place in an address or a host name; they could change
// what a protocol line says.
bool has_control(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const core::Utf8Sequence seq = core::utf8_next(text.substr(pos));
        if (!seq.valid) return true;
        const char32_t c = seq.code_point;
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
        pos += seq.length;
    }
    return false;
}

std::string trim_lower(std::string_view text) {
    return unicode_lower(core::trim_unicode_white_space(text));
}

// A host for the custom IMAP preset: non-empty, with a dot, ASCII letters, digits, "-" and "."
// only.
bool valid_custom_host(std::string_view host) {
    if (host.empty() || host.find('.') == std::string_view::npos) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

// The record's place in the service's list after a CONFLICT: the first element whose address is
// the one sent, byte for byte.
std::optional<Json> listed_mailbox(const Json& reply, const std::string& address) {
    if (!reply.is_object()) return std::nullopt;
    auto list = reply.find("mailboxes");
    if (list == reply.end() || !list->is_array()) return std::nullopt;
    for (const Json& element : *list) {
        if (!element.is_object()) continue;
        auto it = element.find("address");
        if (it != element.end() && it->is_string() &&
            it->get_ref<const std::string&>() == address) {
            return element;
        }
    }
    return std::nullopt;
}

struct Wiped {
    std::string text;
    ~Wiped() { api::wipe(text); }
};

}  // namespace

// ---- the argument ----------------------------------------------------------------------------

std::expected<ConnectInput, std::string> connect_input_from_json(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct ConnectInput"));
    ConnectInput input;
    bool has_provider = false;
    bool has_address = false;
    bool has_method = false;
    for (const auto& [key, member] : value.items()) {
        if (key == "provider" || key == "address") {
            if (!member.is_string()) return std::unexpected(invalid_type(member, "a string"));
            (key == "provider" ? input.provider : input.address) = member.get<std::string>();
            (key == "provider" ? has_provider : has_address) = true;
        } else if (key == "method") {
            if (!member.is_string()) return std::unexpected(invalid_type(member, "a string"));
            const auto& name = member.get_ref<const std::string&>();
            auto method = auth_method_from_name(name);
            if (!method) {
                return std::unexpected("unknown variant `" + name +
                                       "`, expected one of `app_password`, `google`, `microsoft`");
            }
            input.method = *method;
            has_method = true;
        } else if (key == "password" || key == "host") {
            if (member.is_null()) continue;
            if (!member.is_string()) return std::unexpected(invalid_type(member, "a string"));
            if (key == "password") {
                input.password = api::SecretText(member.get_ref<const std::string&>());
            } else {
                input.host = member.get<std::string>();
            }
        } else if (key == "port") {
            if (member.is_null()) continue;
            if (!member.is_number_integer()) return std::unexpected(invalid_type(member, "u16"));
            const bool fits = member.is_number_unsigned() ? member.get<std::uint64_t>() <= 65535
                                                          : member.get<std::int64_t>() >= 0 &&
                                                                member.get<std::int64_t>() <= 65535;
            if (fits) {
                input.port = static_cast<std::uint16_t>(member.get<std::int64_t>());
            } else {
                return std::unexpected("invalid value: integer `" + member.dump() +
                                       "`, expected u16");
            }
        }
    }
    if (!has_provider) return std::unexpected(std::string("missing field `provider`"));
    if (!has_address) return std::unexpected(std::string("missing field `address`"));
    if (!has_method) return std::unexpected(std::string("missing field `method`"));
    return input;
}

std::expected<void, std::string> connect_input_check(const Json& value) {
    auto input = connect_input_from_json(value);
    if (!input) return std::unexpected(input.error());
    return {};
}

// ---- the command's work ------------------------------------------------------------------------

runtime::Task<Result<Json>> mail_connect(MailConnectDeps deps, ConnectInput input,
                                         ProgressSink progress) {
    runtime::Runtime& runtime = deps.runtime ? *deps.runtime : runtime::shared_runtime();
    if (!deps.store || !deps.api || !deps.presets)
        co_return std::unexpected(app_error_new("INTERNAL"));

    // 1. The account the mailbox will belong to.
    Result<std::string> account = co_await deps.store->fetch_current_account();
    if (!account) co_return std::unexpected(account.error());

    // 2. and 3. The preset and one of its methods.
    const std::optional<ConnectPreset> preset = deps.presets(input.provider);
    if (!preset) co_return std::unexpected(validation_failed());
    if (std::find(preset->methods.begin(), preset->methods.end(), input.method) ==
        preset->methods.end()) {
        co_return std::unexpected(validation_failed());
    }

    // 4. The server: the preset's, or the one typed for a custom IMAP server.
    std::string host = preset->host;
    std::uint16_t port = preset->port;
    if (preset->id == "imap") {
        host = trim_lower(input.host.value_or(""));
        if (!valid_custom_host(host)) co_return std::unexpected(validation_failed());
        port = input.port.value_or(993);
    }

    // 5. The address: the IMAP user name, the registered and the stored address.
    std::string address = trim_lower(input.address);
    if (has_control(address)) co_return std::unexpected(validation_failed());

    // 6. Sign-in and connection test.
    std::optional<ImapCredential> credential;
    Wiped secret;  // what the keyring will keep
    if (input.method == AuthMethod::app_password) {
        if (!input.password || input.password->empty()) {
            co_return std::unexpected(validation_failed());
        }
        credential = ImapCredential::password(input.password->view());
        secret.text = input.password->view();
        input.password.reset();
    } else {
        if (progress) progress(ConnectStage::browser);
        if (!deps.oauth_sign_in) co_return std::unexpected(app_error_new("OAUTH_NOT_CONFIGURED"));
        Result<OAuthGrant> grant = co_await deps.oauth_sign_in(input.method, address);
        if (!grant) co_return std::unexpected(grant.error());
        address = grant->address;
        credential = ImapCredential::xoauth2(grant->access_token.view());
        OAuthSecret kept{std::string(auth_method_name(input.method)),
                         std::string(grant->refresh_token.view())};
        auto text = oauth_secret_to_text(kept);
        api::wipe(kept.refresh);
        if (!text) co_return std::unexpected(app_error_new("INTERNAL"));
        secret.text = std::move(*text);
    }

    // The job owns copies of everything it uses: when the wait ends first, it runs on alone until
    // its stop token ends it.
    auto test = [host, port, address, credential = std::move(*credential), progress,
                 options = deps.imap](const Cancel& cancel) {
        return imap_open_inbox(host, port, address, credential, progress, options, cancel);
    };
    JobOutcome<Result<void>> tested = co_await run_job(runtime, deps.test_timeout, std::move(test));
    if (tested.timed_out) {
        AppError error = app_error_new("MAIL_SERVER_UNREACHABLE");
        error.retryable = true;
        co_return std::unexpected(error);
    }
    if (!tested.value) co_return std::unexpected(app_error_new("INTERNAL"));
    if (!*tested.value) co_return std::unexpected(tested.value->error());

    // 7. Registration with the service.
    Json body = Json::object();
    body["address"] = address;
    body["provider"] = preset->service_provider;
    body["authMethod"] = std::string(auth_method_name(input.method));
    api::RouteCall add("connections.mailboxes.add", {}, std::nullopt, std::move(body));
    Result<Json> mailbox = co_await deps.api->call_route(std::move(add));
    if (!mailbox && mailbox.error().code == "CONFLICT") {
        const AppError conflict = mailbox.error();
        api::RouteCall list("connections.list");
        Result<Json> listed = co_await deps.api->call_route(std::move(list));
        if (!listed) co_return std::unexpected(listed.error());
        std::optional<Json> existing = listed_mailbox(*listed, address);
        if (!existing) co_return std::unexpected(conflict);
        mailbox = std::move(*existing);
    }
    if (!mailbox) co_return std::unexpected(mailbox.error());

    // 8. The id the service gave it.
    if (!mailbox->is_object()) co_return std::unexpected(app_error_new("INTERNAL"));
    auto id_member = mailbox->find("id");
    if (id_member == mailbox->end() || !id_member->is_string()) {
        co_return std::unexpected(app_error_new("INTERNAL"));
    }
    const std::string id = id_member->get<std::string>();

    // 9. The secret, before the record.
    core::SecretStore* secrets = deps.api->secret_store().get();
    if (!secrets) co_return std::unexpected(app_error_new("INTERNAL"));
    const std::string* id_at = &id;
    const std::string* secret_at = &secret.text;
    auto keep_secret = [secrets, id_at, secret_at]() -> Result<void> {
        return secrets->secret_set_chunked(mail_secret_key(*id_at), *secret_at);
    };
    Result<void> kept = co_await runtime.blocking(keep_secret);
    if (!kept) co_return std::unexpected(kept.error());

    // 10. The record; a record with the same id is replaced, its scan position reset.
    LocalMailbox record;
    record.id = id;
    record.owner = *account;
    record.address = address;
    record.provider = preset->id;
    record.method = input.method;
    record.host = host;
    record.port = port;
    MailStore* store = deps.store.get();
    const LocalMailbox* record_at = &record;
    auto write_record = [store, record_at]() -> Result<void> {
        return store->mail_store_upsert(*record_at);
    };
    Result<void> written = co_await runtime.blocking(write_record);
    if (!written) co_return std::unexpected(written.error());

    // 11. and 12.
    core::log_info("mail.connected", {{"provider", preset->id},
                                      {"method", std::string(auth_method_name(input.method))}});
    co_return std::move(*mailbox);
}

}  // namespace lumarth::mail
