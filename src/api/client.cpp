#include "api/client.h"

#include <type_traits>
#include <utility>

#include "core/logging.h"

namespace lumarth::api {
namespace {

using core::AppError;
using core::Json;
using core::Result;
using core::Url;

// The refresh is the client's own request: fixed, not looked up in the route table.
constexpr std::string_view kRefreshPath = "/v1/auth/refresh";

AppError internal() {
    return core::app_error_new("INTERNAL");
}

// {"refreshToken": token}, written straight into memory that is zeroed after the request.
Result<SecretText> refresh_body(const SecretText& token) {
    Json value = Json::object();
    value["refreshToken"] = std::string(token.view());
    auto text = core::json_dump_compact(value);
    wipe_json_strings(value);
    if (!text) return std::unexpected(internal());
    return SecretText::take(*text);
}

// Runs `job` (answering a Result) on the blocking pool; an exception becomes INTERNAL.
//
// g++ 12 copies a lambda or braced temporary written inside a co_await expression bit for bit,
// so a capture that owns memory would be freed twice. Jobs are therefore handed over as named
// values and capture only pointers, references and plain numbers: the runtime's own hop to the
// blocking pool builds such a temporary around the job.
template <typename F>
runtime::Task<std::invoke_result_t<F&>> off_workers(runtime::Runtime& rt, F job) {
    using R = std::invoke_result_t<F&>;
    auto guarded = [job = std::move(job)]() mutable -> R {
        try {
            return job();
        } catch (...) {
            return std::unexpected(internal());
        }
    };
    co_return co_await rt.blocking(std::move(guarded));
}

// Zeroes the body's strings when the call ends, whichever way it ends.
class BodyWiper {
public:
    explicit BodyWiper(std::optional<Json>& body) : body_(body) {}
    ~BodyWiper() {
        if (body_) wipe_json_strings(*body_);
    }
    BodyWiper(const BodyWiper&) = delete;
    BodyWiper& operator=(const BodyWiper&) = delete;

private:
    std::optional<Json>& body_;
};

}  // namespace

void ApiClient::TokenCache::clear() {
    origin.clear();
    access_token.reset();
    expires_at.reset();
}

ApiClient::ApiClient(std::shared_ptr<core::SettingsStore> settings,
                     std::shared_ptr<core::SecretStore> secrets, ApiClientOptions options)
    : settings_(std::move(settings)),
      secrets_(std::move(secrets)),
      options_(std::move(options)),
      http_(options_.http) {}

ApiClient::~ApiClient() = default;

std::shared_ptr<ApiClient> api_client_new(std::shared_ptr<core::SettingsStore> settings,
                                          std::shared_ptr<core::SecretStore> secrets,
                                          ApiClientOptions options) {
    return std::make_shared<ApiClient>(std::move(settings), std::move(secrets), std::move(options));
}

runtime::Runtime& ApiClient::runtime() const {
    return options_.runtime ? *options_.runtime : runtime::shared_runtime();
}

Url ApiClient::api_base_url() const {
    return settings_->api_base_url();
}

runtime::Task<Result<Json>> ApiClient::call_route(RouteCall call) {
    co_return co_await call_route_at(api_base_url(), std::move(call));
}

runtime::Task<Result<Json>> ApiClient::call_route_at(Url origin, RouteCall call) {
    auto reply = co_await call_route_as(std::move(origin), std::move(call), ReplyForm::value);
    if (!reply) co_return std::unexpected(reply.error());
    co_return std::move(std::get<Json>(*reply));
}

runtime::Task<Result<std::string>> ApiClient::call_route_text(RouteCall call) {
    auto reply = co_await call_route_as(api_base_url(), std::move(call), ReplyForm::text);
    if (!reply) co_return std::unexpected(reply.error());
    co_return std::move(std::get<std::string>(*reply));
}

runtime::Task<Result<ApiClient::Reply>> ApiClient::call_route_as(Url origin, RouteCall call,
                                                                 ReplyForm form) {
    BodyWiper wiper(call.body);
    auto route = find_route(call.route);
    if (!route) co_return std::unexpected(route.error());
    if (call.from_ui && !route->ui_callable) {
        co_return std::unexpected(core::app_error_new("FORBIDDEN"));
    }
    auto path = build_route_path(*route, call.params);
    if (!path) co_return std::unexpected(path.error());
    auto method = http_method_from_name(route->method);
    if (!method) co_return std::unexpected(internal());
    auto url = request_url(origin, *path, call.query ? encode_query(*call.query) : std::string());
    if (!url) co_return std::unexpected(url.error());

    std::optional<SecretText> body;
    if (call.body) {
        auto text = core::json_dump_compact(*call.body);
        if (!text) co_return std::unexpected(internal());
        body = SecretText::take(*text);
    }
    const SecretText* body_text = body ? &*body : nullptr;

    // Only the exact value "access" carries a credential; every other kind goes without one.
    if (route->auth != "access") {
        co_return co_await send_request(*method, std::move(*url), nullptr, body_text, form);
    }

    auto token = co_await get_access_token(origin);
    if (!token) co_return std::unexpected(token.error());
    auto first = co_await send_request(*method, *url, &*token, body_text, form);
    if (first || first.error().code != "UNAUTHENTICATED") co_return first;

    {
        auto cache = co_await tokens_.lock();
        // Only the token the service refused is dropped. When a concurrent call has refreshed it
        // already, this call takes the new one instead of refreshing once more.
        if (cache->access_token && cache->access_token->view() == token->view()) cache->clear();
    }
    token = co_await get_access_token(origin);
    if (!token) co_return std::unexpected(token.error());
    co_return co_await send_request(*method, std::move(*url), &*token, body_text, form);
}

runtime::Task<Result<SecretText>> ApiClient::get_access_token(const Url& origin) {
    auto cache = co_await tokens_.lock();
    const std::string issuer = origin.origin();
    if (cache->access_token && cache->expires_at && cache->origin == issuer &&
        options_.clock() < *cache->expires_at) {
        co_return SecretText(cache->access_token->view());
    }

    auto stored = co_await read_refresh_token(origin);
    if (!stored) co_return std::unexpected(stored.error());
    if (!*stored) co_return std::unexpected(core::app_error_new("UNAUTHENTICATED"));
    auto body = refresh_body(**stored);
    stored->reset();
    if (!body) co_return std::unexpected(body.error());
    auto url = request_url(origin, kRefreshPath, {});
    if (!url) co_return std::unexpected(url.error());

    auto sent = co_await send_request(HttpMethod::post, std::move(*url), nullptr, &*body);
    auto reply = sent ? Result<Json>(std::move(std::get<Json>(*sent)))
                      : Result<Json>(std::unexpected(sent.error()));
    if (!reply) {
        if (reply.error().code == "UNAUTHENTICATED") {
            // The service no longer knows this refresh token: this computer is signed out.
            auto removed = co_await clear_refresh_token(origin);
            if (!removed) co_return std::unexpected(removed.error());
            cache->clear();
        }
        co_return std::unexpected(reply.error());
    }
    auto session = token_response_from_json(*reply);
    wipe_json_strings(*reply);
    if (!session) co_return std::unexpected(internal());
    if (session->refresh_token) {
        auto saved = co_await store_refresh_token(origin, *session->refresh_token);
        if (!saved) co_return std::unexpected(saved.error());
    }
    cache->origin = issuer;
    cache->access_token.emplace(session->access_token.view());
    cache->expires_at = options_.clock() + options_.token_lifetime;
    co_return std::move(session->access_token);
}

runtime::Task<Result<ApiClient::Reply>> ApiClient::send_request(HttpMethod method, std::string url,
                                                                const SecretText* bearer,
                                                                const SecretText* body,
                                                                ReplyForm form) {
    const std::size_t depth = options_.max_reply_depth;
    const std::size_t values = options_.max_reply_values;
    // A reply passed on as text is checked while it arrives.
    core::JsonStreamCheck check({.max_depth = depth, .max_values = values});
    HttpRequest request{method, std::move(url), bearer, body};
    if (form == ReplyForm::text) request.reply_check = &check;
    // Reading and checking a large reply takes a while too: all of it stays off the workers.
    auto job = [this, &request, &check, depth, values, form]() -> Result<Reply> {
        auto reply = http_.perform(request);
        if (!reply) return std::unexpected(core::app_error_from_http(reply.error()));
        if (form == ReplyForm::text) {
            auto text = map_reply_text(reply->status, reply->body, depth, values, &check);
            if (!text) return std::unexpected(text.error());
            return Reply(std::in_place_type<std::string>, std::move(*text));
        }
        auto value = map_reply(reply->status, reply->body.view(), depth, values);
        if (!value) return std::unexpected(value.error());
        return Reply(std::in_place_type<Json>, std::move(*value));
    };
    co_return co_await off_workers(runtime(), std::move(job));
}

runtime::Task<Result<std::optional<SecretText>>> ApiClient::read_refresh_token(Url origin) {
    const std::string key = refresh_entry_key(origin);
    auto job = [this, &key]() -> Result<std::optional<SecretText>> {
        auto value = secrets_->secret_get(key);
        if (!value) return std::unexpected(value.error());
        if (!*value) return std::optional<SecretText>();
        return std::optional<SecretText>(SecretText::take(**value));
    };
    co_return co_await off_workers(runtime(), std::move(job));
}

runtime::Task<Result<void>> ApiClient::store_refresh_token(const Url& origin,
                                                           const SecretText& token) {
    const std::string key = refresh_entry_key(origin);
    auto job = [this, &key, &token]() -> Result<void> {
        return secrets_->secret_set(key, token.view());
    };
    co_return co_await off_workers(runtime(), std::move(job));
}

runtime::Task<Result<void>> ApiClient::clear_refresh_token(const Url& origin) {
    const std::string key = refresh_entry_key(origin);
    auto job = [this, &key]() -> Result<void> { return secrets_->secret_delete(key); };
    co_return co_await off_workers(runtime(), std::move(job));
}

runtime::Task<Result<void>> ApiClient::install_session(Url origin,
                                                       std::optional<SecretText> refresh_token,
                                                       SecretText access_token) {
    // Locked before the keyring is written: a refresh that sent the previous session's token may
    // still be waiting for its answer, and when that answer says the token is dead the refresh
    // deletes the stored entry. Only after it ends may the entry hold this session's token.
    auto cache = co_await tokens_.lock();
    if (refresh_token) {
        auto saved = co_await store_refresh_token(origin, *refresh_token);
        if (!saved) co_return std::unexpected(saved.error());
    }
    cache->origin = origin.origin();
    cache->access_token.emplace(std::move(access_token));
    cache->expires_at = options_.clock() + options_.token_lifetime;
    co_return Result<void>{};
}

runtime::Task<Result<void>> ApiClient::clear_local_session() {
    co_return co_await clear_local_session_at(api_base_url());
}

runtime::Task<Result<void>> ApiClient::clear_local_session_at(Url origin) {
    // Locked first, like a sign-in: a refresh in flight could otherwise store a replacement token
    // after the entry is gone and sign this computer in again.
    auto cache = co_await tokens_.lock();
    auto removed = co_await clear_refresh_token(origin);
    if (!removed) co_return std::unexpected(removed.error());
    cache->clear();
    co_return Result<void>{};
}

runtime::Task<Result<void>> ApiClient::sign_out() {
    const Url origin = api_base_url();
    auto ended = co_await call_route_at(origin, RouteCall("auth.logout"));
    if (!ended) core::log_warn("auth.logout_remote_failed", {{"code", ended.error().code}});
    co_return co_await clear_local_session_at(origin);
}

}  // namespace lumarth::api
