#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lumarth::mail {

// How the program signs in to a mailbox; written as "app_password", "google" or "microsoft".
enum class AuthMethod : std::uint8_t { app_password, google, microsoft };

std::string_view auth_method_name(AuthMethod method);
std::optional<AuthMethod> auth_method_from_name(std::string_view name);

// One connected mailbox as "mail.json" keeps it. The secret (app password or OAuth refresh
// secret) is never here: it lives in the keyring under mail_secret_key(id).
struct LocalMailbox {
    std::string id;                    // given by the service; also names the secret
    std::optional<std::string> owner;  // service account id; none while only local
    std::string address;               // trimmed and lower-cased; the IMAP user name
    std::string provider;              // preset id ("gmail", ..., "imap")
    AuthMethod method = AuthMethod::app_password;
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::uint32_t> uid_validity;  // "uidValidity" at the last good check
    std::optional<std::uint32_t> last_uid;      // "lastUid"
    std::optional<std::string> last_scan_at;    // "lastScanAt", RFC 3339
    std::optional<std::string> last_error;      // "lastError", the user-facing text

    bool operator==(const LocalMailbox&) const = default;
};

// Every field in declaration order, a missing optional as null.
core::Json local_mailbox_to_json(const LocalMailbox& mailbox);

// The object form (unknown keys ignored, optional keys may be missing) or the positional form
// (exactly the eleven values in declaration order). A wrong type, a number out of range or an
// unknown method is refused with the reason, e.g. "missing field `host`".
std::expected<LocalMailbox, std::string> local_mailbox_from_json(const core::Json& value);

// The text of "mail.json": a JSON array, pretty with a two-space indent, no final newline ("[]"
// when empty). Fails only on text that is not valid UTF-8.
std::expected<std::string, std::string> mailbox_list_to_text(
    const std::vector<LocalMailbox>& mailboxes);

// Reads the text of "mail.json" as a whole: a key given twice anywhere, or one bad record, refuses
// the file.
std::expected<std::vector<LocalMailbox>, std::string> mailbox_list_from_text(std::string_view text);

// The keyring key of a mailbox's secret: "mail:" and the id, the same for every API server.
std::string mail_secret_key(std::string_view mailbox_id);

// The secret of a mailbox signed in through Google or Microsoft, kept as compact JSON
// {"provider", "refresh"}.
struct OAuthSecret {
    std::string provider;  // "google" or "microsoft"
    std::string refresh;   // the provider's refresh token

    bool operator==(const OAuthSecret&) const = default;
};

std::expected<std::string, std::string> oauth_secret_to_text(const OAuthSecret& secret);
// Both members are required strings; other members are ignored. The positional form
// [provider, refresh] is read as well.
std::expected<OAuthSecret, std::string> oauth_secret_from_text(std::string_view text);

}  // namespace lumarth::mail
