/*
 * Turns route specs and caller values into request paths, query strings and full URLs, and turns
 * HTTP replies into JSON results or AppErrors. build_route_path fills ":name" segments from the
 * caller's map, request_url joins origin, path and query, and map_reply or map_reply_text reads
 * the status and body that come back. map_reply_text can hand the reply's own buffer back as the
 * result when the body is already compact JSON. Token parsing, wiping JSON strings and the
 * refresh-entry key finish the set.
 */
#include "api/wire.h"

#include <algorithm>
#include <vector>

namespace lumarth::api {
namespace {

using core::AppError;
using core::Json;

// Values are limited to this length and to letters, digits, "-" and "_", so a value can never hold
// "/", "?", "%" or "." and cannot change the shape of the path.
constexpr std::size_t kMaxParamBytes = 64;

bool is_param_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool valid_param(std::string_view value) {
    return !value.empty() && value.size() <= kMaxParamBytes &&
           std::ranges::all_of(value, is_param_char);
}

// The issue names the parameter as "params.<name>"; for example, a route ":id" with a bad or
// missing value gives "params.id".
AppError invalid_param(std::string_view name) {
    AppError error = core::app_error_new("VALIDATION_FAILED");
    error.issues.push_back({"params." + std::string(name), "invalid"});
    return error;
}

// application/x-www-form-urlencoded, as browsers write it.
void append_form_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Unreserved bytes pass through, a space becomes "+", and every other byte, including each
        // byte of a UTF-8 sequence, becomes %XX in uppercase hex; for example, "a b&c" gives
        // "a+b%26c".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
}

}  // namespace

// Example: "/v1/accounts/:id" with {id: "x7"} splits into "", "v1", "accounts" and ":id", and
// yields "/v1/accounts/x7"; a missing or invalid value fails with an issue naming that parameter.
core::Result<std::string> build_route_path(const RouteSpec& route, const PathParams& params) {
    std::string out;
    out.reserve(route.path.size() + 32);
    std::size_t used = 0;
    std::string_view rest = route.path;
    bool first = true;
    // Splitting at every "/" keeps the empty segment before the leading "/".
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        // The slash goes before every segment except the first, so the empty first segment brings
        // back the leading "/".
        if (!first) out.push_back('/');
        first = false;
        if (!segment.empty() && segment.front() == ':') {
            const std::string_view name = segment.substr(1);
            auto it = params.find(name);
            if (it == params.end() || !valid_param(it->second)) {
                return std::unexpected(invalid_param(name));
            }
            out.append(it->second);
            ++used;
        } else {
            out.append(segment);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // A map entry the path never names makes the counts differ and fails without an issue list; so
    // does a name that appears twice in the path, because it is counted twice.
    if (used != params.size()) return std::unexpected(core::app_error_new("VALIDATION_FAILED"));
    return out;
}

std::string encode_query(const Json& query) {
    // A query that is not an object gives an empty string; inside an object, null, array and
    // object values are dropped.
    if (!query.is_object()) return {};
    std::vector<std::pair<std::string_view, std::string>> pairs;
    for (const auto& [name, value] : query.items()) {
        if (value.is_boolean()) {
            pairs.emplace_back(name, value.get<bool>() ? "true" : "false");
        } else if (value.is_number()) {
            pairs.emplace_back(name, value.dump());
        } else if (value.is_string()) {
            pairs.emplace_back(name, value.get_ref<const std::string&>());
        }
    }
    // Sorting by name fixes the order of the pairs no matter how the object iterates, so the same
    // query always encodes to the same text.
    std::ranges::sort(pairs, {}, &std::pair<std::string_view, std::string>::first);
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        append_form_encoded(out, name);
        out.push_back('=');
        append_form_encoded(out, value);
    }
    return out;
}

core::Result<std::string> request_url(const core::Url& origin, std::string_view path,
                                      std::string_view query) {
    // Only http or https origins with a host, plus a path starting with "/", are accepted;
    // anything else is reported as INTERNAL.
    if ((origin.scheme != "https" && origin.scheme != "http") || origin.host.empty() ||
        path.empty() || path.front() != '/') {
        return std::unexpected(core::app_error_new("INTERNAL"));
    }
    std::string url = origin.origin();
    url.append(path);
    if (!query.empty()) url.append("?").append(query);
    return url;
}

// Returns nullopt if any present field has the wrong type, so map_reply falls back to its
// status-based error instead of using a half-read problem. Null fields count as absent.
std::optional<AppError> problem_from_json(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    auto code = body.find("code");
    if (code == body.end() || !code->is_string()) return std::nullopt;
    AppError error = core::app_error_new(code->get<std::string>());

    if (auto it = body.find("retryable"); it != body.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::nullopt;
        error.retryable = it->get<bool>();
    }
    if (auto it = body.find("retryAfterSeconds"); it != body.end() && !it->is_null()) {
        if (!it->is_number_unsigned()) return std::nullopt;
        error.retry_after_seconds = it->get<std::uint64_t>();
    }
    if (auto it = body.find("issues"); it != body.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        for (const Json& item : *it) {
            auto issue = core::issue_from_json(item);
            if (!issue) return std::nullopt;
            error.issues.push_back(std::move(*issue));
        }
    }
    return error;
}

core::Result<Json> map_reply(long status, std::string_view body, std::size_t max_depth,
                             std::size_t max_values) {
    // A 204 gives JSON null without looking at the body.
    if (status == 204) return Json();
    const core::JsonReadOptions options{.max_depth = max_depth, .max_values = max_values};
    std::optional<Json> value;
    // A body that fails to parse for any reason other than too many values is ignored: a 2xx then
    // gives null, and other statuses fall back to the status.
    if (!body.empty()) {
        auto parsed = core::json_parse(body, options);
        if (parsed) {
            value = std::move(*parsed);
        } else if (parsed.error() == core::kJsonTooManyValues) {
            // The same failure as a reply over the size cap, which the transport refuses.
            return std::unexpected(core::app_error_from_http(core::HttpTransportFailure{}));
        }
    }
    if (status >= 200 && status <= 299) return value ? std::move(*value) : Json();
    if (value) {
        if (auto problem = problem_from_json(*value)) return std::unexpected(*problem);
    }
    // For example, a 503 with an HTML body becomes a retryable SERVICE_UNAVAILABLE, while a 404
    // without a problem body becomes INTERNAL.
    if (status >= 500 && status <= 599) {
        AppError error = core::app_error_new("SERVICE_UNAVAILABLE");
        error.retryable = true;
        return std::unexpected(error);
    }
    return std::unexpected(core::app_error_new("INTERNAL"));
}

core::Result<std::string> map_reply_text(long status, SecretText& body, std::size_t max_depth,
                                         std::size_t max_values, core::JsonStreamCheck* check) {
    // Only a 2xx other than 204 that has a body takes the direct path; every other reply goes
    // through map_reply and is dumped compactly.
    const bool success = status >= 200 && status <= 299 && status != 204;
    if (!success || body.empty()) {
        auto value = map_reply(status, body.view(), max_depth, max_values);
        if (!value) return std::unexpected(value.error());
        auto text = core::json_dump_compact(*value);
        if (!text) return std::unexpected(core::app_error_new("INTERNAL"));
        return std::move(*text);
    }
    const core::JsonReadOptions options{.max_depth = max_depth, .max_values = max_values};
    // A stream check has already read the bytes during the transfer and only completes here;
    // without one, the whole body is checked now.
    auto checked = check ? check->finish(body.view()) : core::json_check(body.view(), options);
    if (!checked) {
        if (checked.error() == core::kJsonTooManyValues) {
            return std::unexpected(core::app_error_from_http(core::HttpTransportFailure{}));
        }
        return std::string("null");  // a success whose body is not JSON
    }
    // Text the check does not mark as plain is parsed and dumped again in compact form.
    if (!checked->plain) {
        auto value = core::json_parse(body.view(), options);
        if (!value) return std::string("null");
        auto text = core::json_dump_compact(*value);
        if (!text) return std::unexpected(core::app_error_new("INTERNAL"));
        return std::move(*text);
    }
    // The body's own bytes become the result: no copy unless blanks or a byte order mark lead.
    std::string& bytes = body.buffer();
    // Example: for the body "\n {\"a\":1} " the value starts at offset 2 and is 7 bytes long, so 2
    // bytes are erased from the front and the string is cut to 7.
    const std::string_view value = core::json_value_text(bytes);
    const auto offset = static_cast<std::size_t>(value.data() - bytes.data());
    const std::size_t size = value.size();
    if (offset > 0) bytes.erase(0, offset);
    bytes.resize(size);
    return std::move(bytes);
}

// accessToken and sessionId must both be strings; refreshToken may be absent or null, but any
// other type rejects the whole reply.
std::optional<TokenResponse> token_response_from_json(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto access = reply.find("accessToken");
    auto session = reply.find("sessionId");
    if (access == reply.end() || !access->is_string() || session == reply.end() ||
        !session->is_string()) {
        return std::nullopt;
    }
    TokenResponse out;
    if (auto refresh = reply.find("refreshToken"); refresh != reply.end() && !refresh->is_null()) {
        if (!refresh->is_string()) return std::nullopt;
        out.refresh_token.emplace(refresh->get_ref<const std::string&>());
    }
    out.access_token = SecretText(access->get_ref<const std::string&>());
    out.session_id = session->get<std::string>();
    return out;
}

// Visits every node of the tree and zeroes each string's buffer through wipe, so token text does
// not remain in freed memory after the tree is destroyed.
void wipe_json_strings(Json& value) {
    // Iterative: a reply may be nested as deep as the reader allows.
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
        Json* node = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            wipe(node->get_ref<std::string&>());
        } else if (node->is_structured()) {
            for (Json& child : *node) pending.push_back(&child);
        }
    }
}

// Example: https with host "h" and no explicit port gives "refresh:h:443"; an unknown scheme
// without a port gives port 0.
std::string refresh_entry_key(const core::Url& origin) {
    std::string key = "refresh:";
    key.append(origin.host.empty() ? "unknown" : origin.host);
    std::uint16_t port = 0;
    if (origin.port) {
        port = *origin.port;
    } else if (origin.scheme == "https") {
        port = 443;
    } else if (origin.scheme == "http") {
        port = 80;
    }
    key.append(":").append(std::to_string(port));
    return key;
}

}  // namespace lumarth::api
