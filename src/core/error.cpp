/*
 * Converts AppError and Issue values to JSON and to a struct-like debug text, reads an Issue back
 * from the JSON a service sends, and turns HTTP transport and keyring failures into AppError
 * values after logging them. Serialisation builds each Issue through issue_to_json.
 * issue_from_json accepts either the object form or the two-element array form and returns a
 * readable message instead of throwing.
 */
#include "core/error.h"

#include "core/logging.h"

namespace lumarth::core {

AppError app_error_new(std::string code) {
    return AppError{.code = std::move(code)};
}

Json issue_to_json(const Issue& issue) {
    Json out = Json::object();
    out["path"] = issue.path;
    out["code"] = issue.code;
    return out;
}

Json app_error_to_json(const AppError& error) {
    Json out = Json::object();
    out["code"] = error.code;
    out["retryable"] = error.retryable;
    // retryAfterSeconds is left out when unset rather than written as null, and "issues" is left
    // out when the list is empty, so a plain error serialises to just code and retryable.
    if (error.retry_after_seconds) out["retryAfterSeconds"] = *error.retry_after_seconds;
    if (!error.issues.empty()) {
        Json list = Json::array();
        for (const Issue& issue : error.issues) list.push_back(issue_to_json(issue));
        out["issues"] = std::move(list);
    }
    return out;
}

std::expected<Issue, std::string> issue_from_json(const Json& value) {
    // `name` is unused; the message names only the JSON type found, through json_unexpected, e.g.
    // "invalid type: null, expected a string".
    auto text_field = [](const Json& v,
                         const char* name) -> std::expected<std::string, std::string> {
        if (!v.is_string()) {
            return std::unexpected("invalid type: " + json_unexpected(v) + ", expected a string");
        }
        (void)name;
        return v.get<std::string>();
    };
    // In the array form the order is fixed, path first: ["a","b"] gives Issue{"a","b"}, while
    // ["a"] fails with "invalid length 1".
    if (value.is_array()) {
        if (value.size() != 2) {
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected struct Issue with 2 elements");
        }
        auto path = text_field(value[0], "path");
        if (!path) return std::unexpected(path.error());
        auto code = text_field(value[1], "code");
        if (!code) return std::unexpected(code.error());
        return Issue{*path, *code};
    }
    if (!value.is_object()) {
        return std::unexpected("invalid type: " + json_unexpected(value) +
                               ", expected struct Issue");
    }
    // The parser that read `value` keeps one entry per key; a reader that must see repeated keys
    // parses with reject_duplicate_keys, which reports "duplicate field" itself.
    std::optional<std::string> path, code;
    // The repeat test comes before the type test, so a second `path` is reported as a duplicate
    // even when its value is not a string.
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::optional<std::string>* slot = nullptr;
        if (it.key() == "path") slot = &path;
        if (it.key() == "code") slot = &code;
        if (!slot) continue;
        if (*slot) return std::unexpected("duplicate field `" + it.key() + "`");
        auto text = text_field(it.value(), it.key().c_str());
        if (!text) return std::unexpected(text.error());
        *slot = std::move(*text);
    }
    // When both fields are absent, only the missing `path` is reported.
    if (!path) return std::unexpected(std::string("missing field `path`"));
    if (!code) return std::unexpected(std::string("missing field `code`"));
    return Issue{std::move(*path), std::move(*code)};
}

std::ostream& operator<<(std::ostream& out, const Issue& issue) {
    return out << "Issue { path: \"" << issue.path << "\", code: \"" << issue.code << "\" }";
}

std::ostream& operator<<(std::ostream& out, const AppError& error) {
    out << "AppError { code: \"" << error.code
        << "\", retryable: " << (error.retryable ? "true" : "false") << ", retry_after_seconds: ";
    if (error.retry_after_seconds) {
        out << "Some(" << *error.retry_after_seconds << ")";
    } else {
        out << "None";
    }
    out << ", issues: [";
    // The separator goes before every issue but the first.
    for (std::size_t i = 0; i < error.issues.size(); ++i) out << (i ? ", " : "") << error.issues[i];
    return out << "] }";
}

AppError app_error_from_http(const HttpTransportFailure& failure) {
    // Only the two flags reach the log; too_large and status are not read here, so every transport
    // failure yields the same code.
    log_warn("http.transport_error", {{"timeout", failure.timeout}, {"connect", failure.connect}});
    AppError error = app_error_new("NETWORK_UNAVAILABLE");
    error.retryable = true;
    return error;
}

const char* keyring_failure_kind(KeyringFailure failure) {
    switch (failure) {
        case KeyringFailure::platform_failure:
            return "platform_failure";
        case KeyringFailure::no_storage_access:
            return "no_storage_access";
        case KeyringFailure::no_entry:
            return "no_entry";
        case KeyringFailure::bad_encoding:
            return "bad_encoding";
        case KeyringFailure::too_long:
            return "too_long";
        case KeyringFailure::invalid:
            return "invalid";
        case KeyringFailure::ambiguous:
            return "ambiguous";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "platform_failure";
}

AppError app_error_from_keyring(KeyringFailure failure) {
    // The kind exists only in the log; the returned error keeps retryable false and is the same
    // for every kind.
    log_error("secure_store.error", {{"kind", keyring_failure_kind(failure)}});
    return app_error_new("SECURE_STORAGE_UNAVAILABLE");
}

}  // namespace lumarth::core
