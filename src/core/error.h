#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/json.h"

namespace lumarth::core {

// One validation finding.
struct Issue {
    std::string path;
    std::string code;

    bool operator==(const Issue&) const = default;
};

// The one error value of every command. Carries no human text: the interface maps `code` to one.
struct AppError {
    std::string code;
    bool retryable = false;
    std::optional<std::uint64_t> retry_after_seconds;
    std::vector<Issue> issues;

    bool operator==(const AppError&) const = default;
};

template <typename T>
using Result = std::expected<T, AppError>;

AppError app_error_new(std::string code);
Json app_error_to_json(const AppError& error);
Json issue_to_json(const Issue& issue);

// Reads an Issue as the service writes it: an object with `path` and `code` (each once, further
// keys ignored) or the array [path, code]. Errors read "missing field `code`" and the like.
std::expected<Issue, std::string> issue_from_json(const Json& value);

// Debug form for logs and test failures: AppError { code: .., retryable: .., ... }.
std::ostream& operator<<(std::ostream& out, const AppError& error);
std::ostream& operator<<(std::ostream& out, const Issue& issue);

// What the HTTP client reports when a request could not be sent or its reply not received.
struct HttpTransportFailure {
    bool timeout = false;
    bool connect = false;
    // The reply was refused for its size; `status` is the status line it came with, when one had
    // arrived (0 otherwise).
    bool too_large = false;
    long status = 0;
};

// Logs "http.transport_error" {timeout, connect} and answers NETWORK_UNAVAILABLE, retryable.
AppError app_error_from_http(const HttpTransportFailure& failure);

enum class KeyringFailure {
    platform_failure,
    no_storage_access,
    no_entry,
    bad_encoding,
    too_long,
    invalid,
    ambiguous,
};

const char* keyring_failure_kind(KeyringFailure failure);

// Logs "secure_store.error" {kind} and answers SECURE_STORAGE_UNAVAILABLE, not retryable.
AppError app_error_from_keyring(KeyringFailure failure);

}  // namespace lumarth::core
