#pragma once

// How requests to the service are written and its replies read: pure functions, no I/O.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/route_table.h"
#include "api/secret_text.h"
#include "core/error.h"
#include "core/json.h"
#include "core/url.h"

namespace lumarth::api {

// Path parameters by name.
using PathParams = std::map<std::string, std::string, std::less<>>;

// Replies nested deeper than this are not JSON to the client; the interface's JSON writer and
// the command layer recurse, so depth must stay bounded.
inline constexpr std::size_t kMaxReplyDepth = 128;

// Replies with more JSON values than this are refused like a reply over the size cap: the page
// gets the reply too, and a value costs some fifty bytes in the program and more in the page, so
// a reply of small values ("[[],[],...]") would otherwise grow thirty-fold on its way there. The
// service's largest replies (a mapped identity graph, a page of a list) stay far below it.
inline constexpr std::size_t kMaxReplyValues = 1'000'000;

// The route's path with each ":name" segment replaced by its parameter (1 to 64 of A-Z, a-z,
// 0-9, "-", "_"). VALIDATION_FAILED with the issue params.<name> / invalid for the first bad or
// missing one; VALIDATION_FAILED without issues when `params` names one the path does not take.
core::Result<std::string> build_route_path(const RouteSpec& route, const PathParams& params);

// The query members in ascending byte order of their names, form-encoded: booleans and numbers
// as their JSON text, strings as they are; null, array and object members left out. Empty when
// nothing is left.
std::string encode_query(const core::Json& query);

// The URL of `path` (which begins with "/") and `query` on the API origin. INTERNAL when the
// origin is not an http(s) one.
core::Result<std::string> request_url(const core::Url& origin, std::string_view path,
                                      std::string_view query);

// The service's error body as an AppError: `code` (string, required), `retryable` (boolean),
// `retryAfterSeconds` (unsigned integer or null), `issues` (list of Issue). Nothing when `body`
// does not fit.
std::optional<core::AppError> problem_from_json(const core::Json& body);

// A reply as the client's result: 204 and any 2xx whose body is empty or not JSON give null;
// other statuses give the Problem in the body, else SERVICE_UNAVAILABLE (retryable) for 5xx and
// INTERNAL for the rest. A body of more than `max_values` values, whatever the status, is the
// transport failure of an oversize reply (NETWORK_UNAVAILABLE, retryable).
core::Result<core::Json> map_reply(long status, std::string_view body,
                                   std::size_t max_depth = kMaxReplyDepth,
                                   std::size_t max_values = kMaxReplyValues);

// The same reply as the interface receives it: the JSON text of map_reply's result. A 2xx body that
// is JSON is checked while it is read (depth and value budget as map_reply) and handed on as the
// service wrote it, without a byte order mark or blanks around it; only a body whose built value
// would differ from its text (a repeated key, the integer -0) is built and written again. `body`
// is taken (its buffer becomes the result where it can). `check`, when given, has read `body` as
// it arrived (HttpRequest::reply_check), with the same depth and value budget.
core::Result<std::string> map_reply_text(long status, SecretText& body,
                                         std::size_t max_depth = kMaxReplyDepth,
                                         std::size_t max_values = kMaxReplyValues,
                                         core::JsonStreamCheck* check = nullptr);

// The service's session reply.
struct TokenResponse {
    SecretText access_token;
    std::optional<SecretText> refresh_token;  // absent or null: the stored one stays
    std::string session_id;
};

// Nothing when `reply` is not an object with string `accessToken` and `sessionId` and a string
// or null (or no) `refreshToken`.
std::optional<TokenResponse> token_response_from_json(const core::Json& reply);

// Zeroes every string inside `value` (a reply or body that carried tokens or a password).
void wipe_json_strings(core::Json& value);

// The keyring key of the session's refresh token for one API origin: "refresh:{host}:{port}",
// the port being the scheme's default when the URL names none.
std::string refresh_entry_key(const core::Url& origin);

}  // namespace lumarth::api
