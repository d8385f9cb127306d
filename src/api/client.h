#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "api/http.h"
#include "api/secret_text.h"
#include "api/wire.h"
#include "core/error.h"
#include "core/json.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "core/url.h"
#include "runtime/async_mutex.h"
#include "runtime/runtime.h"

namespace lumarth::api {

// One call of a service route.
//
// Not an aggregate on purpose: g++ 12 copies a braced aggregate temporary (and a lambda) written
// inside a co_await expression bit for bit, leaving its strings pointing into the old object, so
// `co_await call_route(RouteCall{...})` must go through a constructor.
struct RouteCall {
    explicit RouteCall(std::string route_id, PathParams path_params = {},
                       std::optional<core::Json> query_members = std::nullopt,
                       std::optional<core::Json> json_body = std::nullopt,
                       bool on_behalf_of_ui = false)
        : route(std::move(route_id)),
          params(std::move(path_params)),
          query(std::move(query_members)),
          body(std::move(json_body)),
          from_ui(on_behalf_of_ui) {}

    std::string route;
    PathParams params;
    std::optional<core::Json> query;
    // Sent as JSON. Its strings are zeroed once it is written out: account bodies hold passwords.
    std::optional<core::Json> body;
    // Set on the interface's behalf: routes it may not call are refused.
    bool from_ui = false;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct ApiClientOptions {
    HttpOptions http;
    // How long an access token is used before it is refreshed; the reply's own expiry is not read.
    std::chrono::seconds token_lifetime = std::chrono::seconds(540);
    MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
    // Where blocking work runs; the process's shared runtime when null.
    runtime::Runtime* runtime = nullptr;
    std::size_t max_reply_depth = kMaxReplyDepth;
    std::size_t max_reply_values = kMaxReplyValues;
};

// The program's one client of the service's API. It owns the short-lived access token (memory
// only) and uses the refresh token that the keyring keeps for the configured API origin. Every
// method is a task for the shared runtime; none holds a lock while a route's own request is in
// flight, and every blocking step (HTTP, keyring) runs on the blocking pool.
//
// The API origin is read once per operation and used for both the keyring key and the URL, so a
// change of settings in between can never send one server's token to another. The cached
// access token carries the origin it was issued by for the same reason.
class ApiClient {
public:
    ApiClient(std::shared_ptr<core::SettingsStore> settings,
              std::shared_ptr<core::SecretStore> secrets, ApiClientOptions options = {});
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // The reply of a route as JSON (null for an empty reply), or the AppError. Order of checks:
    // unknown route NOT_FOUND, a route the interface may not call FORBIDDEN (from_ui), path
    // parameters VALIDATION_FAILED, then the access token, then the request. A route that needs
    // the access token and is answered UNAUTHENTICATED is sent once more with a fresh token.
    runtime::Task<core::Result<core::Json>> call_route(RouteCall call);
    // The same against an origin the caller has read already (a sign-in keeps one for its steps).
    runtime::Task<core::Result<core::Json>> call_route_at(core::Url origin, RouteCall call);
    // The same call for a caller that only passes the reply on: its JSON text (map_reply_text),
    // checked while read and, where it can be, the service's own bytes.
    runtime::Task<core::Result<std::string>> call_route_text(RouteCall call);

    // Forgets the session on this computer: deletes the stored refresh token, then empties the
    // token cache, both under the cache's lock (after any refresh in flight). A keyring failure
    // is returned and leaves the cache as it was.
    runtime::Task<core::Result<void>> clear_local_session();
    runtime::Task<core::Result<void>> clear_local_session_at(core::Url origin);

    // Tells the service the session ends (a failure there is only logged as
    // "auth.logout_remote_failed"), then clears the local session.
    runtime::Task<core::Result<void>> sign_out();

    // Session establishment: the refresh token (when the reply carries one) goes to the keyring,
    // then the access token to the cache, both under the token cache's lock. A refresh still in
    // flight with an older refresh token holds that lock, so it ends before the new session is
    // stored and cannot delete or replace the new token afterwards. A keyring failure is returned
    // and caches nothing.
    runtime::Task<core::Result<void>> install_session(core::Url origin,
                                                      std::optional<SecretText> refresh_token,
                                                      SecretText access_token);
    runtime::Task<core::Result<std::optional<SecretText>>> read_refresh_token(core::Url origin);

    // The API origin as the settings name it now.
    core::Url api_base_url() const;

    const std::shared_ptr<core::SettingsStore>& settings() const { return settings_; }
    const std::shared_ptr<core::SecretStore>& secret_store() const { return secrets_; }
    HttpStats http_stats() const { return http_.stats(); }

private:
    struct TokenCache {
        std::string origin;  // who issued access_token
        std::optional<SecretText> access_token;
        std::optional<std::chrono::steady_clock::time_point> expires_at;
        void clear();
    };

    runtime::Runtime& runtime() const;
    runtime::Task<core::Result<SecretText>> get_access_token(const core::Url& origin);
    // Every change of the stored refresh token happens while the token cache is locked.
    runtime::Task<core::Result<void>> store_refresh_token(const core::Url& origin,
                                                          const SecretText& token);
    runtime::Task<core::Result<void>> clear_refresh_token(const core::Url& origin);
    // How a reply becomes the call's result (on the blocking pool).
    enum class ReplyForm { value, text };
    using Reply = std::variant<core::Json, std::string>;
    runtime::Task<core::Result<Reply>> call_route_as(core::Url origin, RouteCall call,
                                                     ReplyForm form);
    runtime::Task<core::Result<Reply>> send_request(HttpMethod method, std::string url,
                                                    const SecretText* bearer,
                                                    const SecretText* body,
                                                    ReplyForm form = ReplyForm::value);

    const std::shared_ptr<core::SettingsStore> settings_;
    const std::shared_ptr<core::SecretStore> secrets_;
    const ApiClientOptions options_;
    HttpClient http_;
    // Held across a whole refresh, so concurrent callers wait for one refresh and share its token.
    runtime::AsyncLocked<TokenCache> tokens_;
};

std::shared_ptr<ApiClient> api_client_new(std::shared_ptr<core::SettingsStore> settings,
                                          std::shared_ptr<core::SecretStore> secrets,
                                          ApiClientOptions options = {});

}  // namespace lumarth::api
