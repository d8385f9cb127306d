// The service client against the service double over real HTTP.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "core/secret_entry.h"
#include "fixture.h"

namespace lumarth::api_test {
namespace {

using core::AppError;

// Builds the error that the client is expected to return for a transient failure: the code from
// core::app_error_new with the retryable flag set. Rows can then compare whole AppError values
// with EXPECT_EQ rather than only their codes.
AppError retryable(std::string code) {
    AppError error = core::app_error_new(std::move(code));
    error.retryable = true;
    return error;
}

// ---- order of checks ------------------------------------------------------------------------

TEST_F(ApiTest, RefusesBeforeSendingAnything) {
    // A malformed id and a missing id must both give this same error, with its one issue on
    // params.id, so two rows share this value.
    AppError bad_id = core::app_error_new("VALIDATION_FAILED");
    bad_id.issues.push_back({"params.id", "invalid"});
    struct Row {
        const char* name;
        CallSpec call;
        AppError want;
    };
    // Each row pairs a check that should stop the call with a second fault that would also fail.
    // The expected error shows which check runs first. An unknown route with a slash in its
    // parameter gives NOT_FOUND, not VALIDATION_FAILED. A route not open to the interface gives
    // FORBIDDEN before its parameters are looked at. This test plants no session, so the
    // signed-out row fails only at the sign-in check, after every earlier check has passed.
    const std::vector<Row> rows = {
        {"unknown id, bad parameters too",
         {.route = "users.nope", .params = {{"x", "a/b"}}, .from_ui = true},
         core::app_error_new("NOT_FOUND")},
        {"not for the interface, bad parameters too",
         {.route = "auth.login", .params = {{"id", "a/b"}}, .from_ui = true},
         core::app_error_new("FORBIDDEN")},
        {"refresh route from the interface",
         {.route = "auth.refresh", .from_ui = true},
         core::app_error_new("FORBIDDEN")},
        {"browser session route from the interface",
         {.route = "browser.state", .from_ui = true},
         core::app_error_new("FORBIDDEN")},
        {"parameter the path does not take",
         {.route = "users.me", .params = {{"id", "x"}}, .from_ui = true},
         core::app_error_new("VALIDATION_FAILED")},
        {"malformed parameter",
         {.route = "accounts.update", .params = {{"id", "a/b"}}, .from_ui = true},
         bad_id},
        {"missing parameter", {.route = "accounts.update", .from_ui = true}, bad_id},
        {"one parameter too many",
         {.route = "accounts.update", .params = {{"id", "x"}, {"y", "z"}}, .from_ui = true},
         core::app_error_new("VALIDATION_FAILED")},
        {"access route while signed out",
         {.route = "users.me", .from_ui = true},
         core::app_error_new("UNAUTHENTICATED")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(call(row.call), std::unexpected(row.want));
        // Checked after every row, so a row whose refusal came after a request was sent fails
        // under its own trace name.
        EXPECT_EQ(sent_total(), 0u);
    }
}

// ---- what goes on the wire ------------------------------------------------------------------

TEST_F(ApiTest, SendsWhatTheRouteDescribes) {
    // A session is planted so that bearer routes reach the wire. The public rows are still
    // expected to go out without an Authorization header.
    plant_session();
    struct Row {
        const char* name;
        CallSpec call;
        const char* method;
        const char* path;
        bool bearer;
        Json content_type;  // null: no Content-Type header at all
        Json body;
        // The query as the double parsed it, with every value a string.
        Json query;
    };
    // In the health.status row, booleans and numbers arrive as their text, and the string with a
    // space survives encoding. The null and array members are dropped, so only a, b and c are
    // expected. The bodyless POST and DELETE rows expect no Content-Type, so the HTTP layer must
    // not fall back to a default form type.
    const std::vector<Row> rows = {
        {"PATCH with parameter and body",
         {.route = "accounts.update",
          .params = {{"id", "abc_DEF-1"}},
          .body = Json{{"label", "x"}}},
         "PATCH",
         "/v1/accounts/abc_DEF-1",
         true,
         "application/json",
         Json{{"label", "x"}},
         Json::object()},
        {"POST without a body carries no form type",
         {.route = "scans.start"},
         "POST",
         "/v1/scans",
         true,
         nullptr,
         nullptr,
         Json::object()},
        {"DELETE without a body",
         {.route = "accounts.remove", .params = {{"id", "a1"}}},
         "DELETE",
         "/v1/accounts/a1",
         true,
         nullptr,
         nullptr,
         Json::object()},
        {"public GET with a query",
         {.route = "health.status",
          .query =
              Json{{"b", 2}, {"a", true}, {"c", "x y"}, {"d", nullptr}, {"e", Json::array({1})}}},
         "GET",
         "/v1/status",
         false,
         nullptr,
         nullptr,
         Json{{"a", "true"}, {"b", "2"}, {"c", "x y"}}},
        {"public POST with a body",
         {.route = "stats.view", .body = Json{{"page", "overview"}}},
         "POST",
         "/v1/stats/view",
         false,
         "application/json",
         Json{{"page", "overview"}},
         Json::object()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing the log first lets the single-entry check below also prove that the call was
        // sent once and not resent.
        service().clear_request_log();
        call(row.call);
        const Json log = service().request_log(row.call.route);
        ASSERT_EQ(log.size(), 1u) << log.dump();
        const Json& entry = log[0];
        EXPECT_EQ(entry["method"], row.method);
        EXPECT_EQ(entry["path"], row.path);
        EXPECT_EQ(entry["query"], row.query);
        EXPECT_EQ(entry["hasAuthorization"], row.bearer);
        EXPECT_EQ(entry["contentType"], row.content_type);
        EXPECT_EQ(entry["body"], row.body);
        // Every request carries the same fixed User-Agent, whether public or not.
        EXPECT_EQ(entry["userAgent"], "Lumarth/0.3.5 (Linux)");
        // An HTTP client may send "Expect: 100-continue" with a body and hold the body back until
        // the server answers. No request may carry that header.
        EXPECT_FALSE(entry["headers"].contains("expect"));
    }
}

// ---- replies and faults ---------------------------------------------------------------------

TEST_F(ApiTest, MapsEveryReplyAndFault) {
    // The 700 ms timeout keeps the delay and drip rows short. The 16 KiB cap is what the 64 KiB
    // body row goes over.
    client = make_client(
        {.http = {.timeout = std::chrono::milliseconds(700), .max_reply_bytes = 16 * 1024}});
    // 5000 nested arrays. A 2xx with this body comes back as null Json, like any non-JSON body,
    // and a 5xx with it becomes SERVICE_UNAVAILABLE.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    AppError rate_limited = retryable("RATE_LIMITED");
    rate_limited.retry_after_seconds = 30;
    struct Row {
        const char* name;
        Json fault;
        // The client's result. For the 2xx rows, Json() is a null value, not an error.
        core::Result<Json> want;
        Json transport;  // the "http.transport_error" fields, or null when none is logged
    };
    // A Problem body is taken as the error, retryAfterSeconds included. A 5xx without a usable
    // Problem becomes retryable SERVICE_UNAVAILABLE. A 4xx without one, a malformed one, or a
    // redirect becomes INTERNAL. An empty, non-JSON or 204 success yields null. A truncated body,
    // a dropped connection, a drip or delay past 700 ms, or a body over the cap becomes retryable
    // NETWORK_UNAVAILABLE. Only these last rows log a transport event, with timeout true just for
    // the drip and delay.
    const std::vector<Row> rows = {
        {"Problem with every member",
         {{"code", "RATE_LIMITED"}, {"retryable", true}, {"retryAfterSeconds", 30}},
         std::unexpected(rate_limited),
         nullptr},
        {"5xx with a Problem",
         {{"status", 503}, {"code", "MAINTENANCE"}, {"retryable", true}},
         std::unexpected(retryable("MAINTENANCE")),
         nullptr},
        {"5xx with an HTML page",
         {{"status", 503}, {"body", "<html>down</html>"}, {"contentType", "text/html"}},
         std::unexpected(retryable("SERVICE_UNAVAILABLE")),
         nullptr},
        {"5xx without a body",
         {{"status", 500}},
         std::unexpected(retryable("SERVICE_UNAVAILABLE")),
         nullptr},
        {"4xx without a body",
         {{"status", 404}},
         std::unexpected(core::app_error_new("INTERNAL")),
         nullptr},
        {"malformed Problem",
         {{"status", 400}, {"body", {{"code", 17}}}},
         std::unexpected(core::app_error_new("INTERNAL")),
         nullptr},
        {"redirect is not followed",
         {{"status", 302}, {"headers", {{"Location", service().url() + "/ready"}}}},
         std::unexpected(core::app_error_new("INTERNAL")),
         nullptr},
        {"2xx empty", {{"status", 200}}, Json(), nullptr},
        {"2xx not JSON",
         {{"status", 200}, {"body", "hello"}, {"contentType", "text/plain"}},
         Json(),
         nullptr},
        {"204", {{"status", 204}}, Json(), nullptr},
        {"2xx nested too deep", {{"status", 200}, {"body", deep}}, Json(), nullptr},
        {"5xx nested too deep",
         {{"status", 500}, {"body", deep}},
         std::unexpected(retryable("SERVICE_UNAVAILABLE")),
         nullptr},
        {"2xx JSON", {{"status", 200}, {"body", {{"ok", true}}}}, Json{{"ok", true}}, nullptr},
        {"short body",
         {{"truncate", true}},
         std::unexpected(retryable("NETWORK_UNAVAILABLE")),
         Json{{"timeout", false}, {"connect", false}}},
        // libcurl sends once more on a fresh connection when a reused one dies unanswered.
        {"dropped connection",
         {{"drop", true}, {"times", 2}},
         std::unexpected(retryable("NETWORK_UNAVAILABLE")),
         Json{{"timeout", false}, {"connect", false}}},
        {"stalled body",
         {{"drip", true}, {"dripIntervalMs", 100}},
         std::unexpected(retryable("NETWORK_UNAVAILABLE")),
         Json{{"timeout", true}, {"connect", false}}},
        {"no answer in time",
         {{"delayMs", 5000}},
         std::unexpected(retryable("NETWORK_UNAVAILABLE")),
         Json{{"timeout", true}, {"connect", false}}},
        {"body over the cap",
         {{"status", 200}, {"body", std::string(64 * 1024, 'x')}},
         std::unexpected(retryable("NETWORK_UNAVAILABLE")),
         Json{{"timeout", false}, {"connect", false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(service().reset());  // no fault of the row before is left over
        // The fault is queued on health.live, the route that the call below goes to.
        ASSERT_TRUE(service().queue_fault("health.live", row.fault));
        test_support::LogCapture capture;
        EXPECT_EQ(call({.route = "health.live", .from_ui = true}), row.want);
        // The redirect row's Location points at the double's /ready. Checking health.ready after
        // every row shows that no Location header is followed.
        EXPECT_EQ(sent("health.ready"), 0u) << "no redirect followed";
        auto events = events_named(capture, "http.transport_error");
        // A null transport field means the result was decided from the reply, so no transport
        // event may be logged. Otherwise exactly one event must be logged, with matching flags.
        if (row.transport.is_null()) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0]["timeout"], row.transport["timeout"]);
            EXPECT_EQ(events[0]["connect"], row.transport["connect"]);
        }
    }
}

// A reply of many small values is refused while it is read, like a reply over the size cap, so
// neither the program nor the page ever holds it: "[[],[],...]" of 30 MB used to become more than
// a gigabyte in each.
TEST_F(ApiTest, ReplyOfTooManyValuesIsRefusedLikeAnOversizeOne) {
    // The budget counts JSON values, containers included, not bytes.
    const std::size_t budget = api::kMaxReplyValues;
    const AppError oversize = retryable("NETWORK_UNAVAILABLE");
    // An array of `n` zeros: n + 1 values.
    const auto zeros = [](std::size_t n) {
        // The double writes head, then unit count times, then tail. For n = 3 that is "[" + "0,0,"
        // + "0]" = "[0,0,0]", which is three zeros plus the array: four values.
        return Json{
            {"status", 200},
            {"bodyRepeat", {{"head", "["}, {"unit", "0,"}, {"count", n - 1}, {"tail", "0]"}}}};
    };
    struct Row {
        const char* name;
        Json fault;
        bool refused;
    };
    // zeros(budget - 1) holds exactly budget values and is accepted, while zeros(budget) is one
    // over. The 30 MB row repeats "[]," ten million times, which is far more values than bytes
    // would suggest. The 400 row holds the object, its code string, the array and budget + 1 empty
    // objects, so error replies are counted too.
    const std::vector<Row> rows = {
        {"at the budget", zeros(budget - 1), false},
        {"one value past it", zeros(budget), true},
        {"30 MB of empty arrays",
         {{"status", 200},
          {"bodyRepeat", {{"head", "["}, {"unit", "[],"}, {"count", 10'000'000}, {"tail", "[]]"}}}},
         true},
        {"an error reply past it",
         {{"status", 400},
          {"bodyRepeat",
           {{"head", R"({"code":"VALIDATION_FAILED","issues":[)"},
            {"unit", "{},"},
            {"count", budget},
            {"tail", "{}]}"}}}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(service().queue_fault("health.live", row.fault));
        test_support::LogCapture capture;
        auto reply = call({.route = "health.live", .from_ui = true});
        auto transport = events_named(capture, "http.transport_error");
        if (row.refused) {
            // A refused reply looks exactly like an oversize body: the same retryable error and
            // one transport event with both flags false.
            EXPECT_EQ(reply, std::unexpected(oversize));
            ASSERT_EQ(transport.size(), 1u);
            EXPECT_EQ(transport[0]["timeout"], false);
            EXPECT_EQ(transport[0]["connect"], false);
        } else {
            ASSERT_TRUE(reply) << reply.error();
            // For the accepted array, size() is its element count, budget - 1 zeros.
            EXPECT_EQ(reply->size(), budget - 1);
            EXPECT_TRUE(transport.empty());
        }
    }
}

TEST_F(ApiTest, RefusedConnectionIsANetworkFailure) {
    // closed_port_url gives a base URL that nothing listens on, so the connection attempt itself
    // fails and the event reports connect as true.
    settings = std::make_shared<core::SettingsStore>(
        "unused.json", core::Settings{.api_base_url = closed_port_url()});
    client = make_client();
    test_support::LogCapture capture;
    EXPECT_EQ(call({.route = "health.live"}), std::unexpected(retryable("NETWORK_UNAVAILABLE")));
    auto events = events_named(capture, "http.transport_error");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["connect"], true);
    EXPECT_EQ(events[0]["timeout"], false);
}

TEST_F(ApiTest, ReusesConnections) {
    // connections stays at 1 only if the client keeps its connection open between the five
    // requests.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(call({.route = "health.live"}));
    const auto stats = client->http_stats();
    EXPECT_EQ(stats.requests, 5u);
    EXPECT_EQ(stats.connections, 1u);
}

// ---- TLS ------------------------------------------------------------------------------------

TEST_F(ApiTest, TrustsOnlyTheGivenRoots) {
    // The double serves HTTPS with a certificate from a test CA whose file ca_file() gives.
    auto started = ServiceDouble::start({.tls = true});
    ASSERT_TRUE(started) << started.error();
    auto& tls_service = **started;
    settings = std::make_shared<core::SettingsStore>(
        "unused.json", core::Settings{.api_base_url = tls_service.url()});
    // This guards that the base URL really is https, so the checks below exercise TLS and not
    // plain HTTP.
    ASSERT_EQ(settings->api_base_url().scheme, "https");

    // With ca_file set, the client trusts that CA, so the first call succeeds.
    client = make_client({.http = {.ca_file = tls_service.ca_file().string()}});
    auto trusted = call({.route = "health.live"});
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_TRUE(trusted->is_object());

    // The system's roots do not know the test CA: no request gets through.
    client = make_client();
    test_support::LogCapture capture;
    EXPECT_EQ(call({.route = "health.live"}), std::unexpected(retryable("NETWORK_UNAVAILABLE")));
    // The log holds only the trusted call's request. The rejected handshake sent no request.
    EXPECT_EQ(tls_service.request_log().size(), 1u);
    auto events = events_named(capture, "http.transport_error");
    ASSERT_EQ(events.size(), 1u);
    // A failed certificate check is reported as a connect failure.
    EXPECT_EQ(events[0]["connect"], true);
}

// ---- the access token -----------------------------------------------------------------------

TEST_F(ApiTest, TenConcurrentCallsShareOneRefresh) {
    // plant_session stores only a refresh token, so every call below needs an access token first.
    // Ten concurrent callers must wait on a single refresh instead of each starting their own.
    plant_session();
    std::vector<std::future<core::Result<Json>>> calls;
    for (int i = 0; i < 10; ++i) {
        calls.push_back(std::async(
            std::launch::async, [this] { return call({.route = "users.me", .from_ui = true}); }));
    }
    for (auto& c : calls) {
        auto reply = c.get();
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ((*reply)["email"], ServiceDouble::kPlainEmail);
    }
    EXPECT_EQ(sent("auth.refresh"), 1u);
    EXPECT_EQ(sent("users.me"), 10u);
}

TEST_F(ApiTest, RejectedTokenIsRefreshedAndSentOnceMore) {
    plant_session();
    // This first call refreshes and caches an access token. expire_tokens then makes the double
    // reject it.
    ASSERT_TRUE(call({.route = "users.me"}));
    ASSERT_TRUE(service().expire_tokens());
    service().clear_request_log();

    auto reply = call({.route = "users.me"});
    ASSERT_TRUE(reply) << reply.error();
    const Json log = service().request_log();
    // Three requests in order: the rejected send with 401, one refresh, and the resend with a
    // different bearer.
    ASSERT_EQ(log.size(), 3u) << log.dump();
    EXPECT_EQ(log[0]["routeId"], "users.me");
    EXPECT_EQ(log[0]["status"], 401);
    EXPECT_EQ(log[1]["routeId"], "auth.refresh");
    EXPECT_EQ(log[2]["routeId"], "users.me");
    EXPECT_NE(log[2]["bearer"], log[0]["bearer"]);
}

TEST_F(ApiTest, SecondRejectionStands) {
    plant_session();
    // Five rejections are more than the client will try. Trace: no cached token, so refresh 1.
    // users.me gets 401, so refresh 2. users.me gets 401 again, and that error is returned without
    // a third try. That gives two of each.
    ASSERT_TRUE(service().queue_fault("users.me", {{"code", "UNAUTHENTICATED"}, {"times", 5}}));
    EXPECT_EQ(call({.route = "users.me"}), std::unexpected(core::app_error_new("UNAUTHENTICATED")));
    EXPECT_EQ(sent("users.me"), 2u);
    EXPECT_EQ(sent("auth.refresh"), 2u);
}

TEST_F(ApiTest, RefusedRefreshSignsThisComputerOut) {
    plant_session();
    ASSERT_TRUE(service().revoke_refresh_tokens());
    EXPECT_EQ(call({.route = "users.me"}), std::unexpected(core::app_error_new("UNAUTHENTICATED")));
    // When the refresh itself is refused, the stored refresh token is deleted and users.me is
    // never sent.
    EXPECT_EQ(stored_refresh(), std::nullopt);
    EXPECT_EQ(sent("users.me"), 0u);

    service().clear_request_log();
    EXPECT_EQ(call({.route = "users.me"}), std::unexpected(core::app_error_new("UNAUTHENTICATED")));
    // With no token stored, the next call is refused before any request, a refresh included.
    EXPECT_EQ(sent_total(), 0u);
}

TEST_F(ApiTest, FailedRefreshKeepsTheSession) {
    struct Row {
        const char* name;
        Json fault;
        AppError want;
    };
    // A transport failure and a 5xx keep their own codes. A 200 refresh reply that lacks a session
    // id, or is not an object, becomes INTERNAL.
    const std::vector<Row> rows = {
        {"time-out", {{"delayMs", 5000}}, retryable("NETWORK_UNAVAILABLE")},
        {"server error", {{"status", 502}}, retryable("SERVICE_UNAVAILABLE")},
        {"reply without a session id",
         {{"status", 200}, {"body", {{"accessToken", "a"}, {"refreshToken", "r"}}}},
         core::app_error_new("INTERNAL")},
        {"reply that is no object",
         {{"status", 200}, {"body", "[]"}},
         core::app_error_new("INTERNAL")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh client per row drops any access token cached by the row before, so each row's
        // first call must refresh. The 700 ms timeout makes the 5000 ms delay row fail quickly.
        client = make_client({.http = {.timeout = std::chrono::milliseconds(700)}});
        const std::string refresh = plant_session();
        ASSERT_TRUE(service().queue_fault("auth.refresh", row.fault));
        EXPECT_EQ(call({.route = "users.me"}), std::unexpected(row.want));
        // A failed refresh leaves the stored refresh token as it was, and users.me is not sent.
        EXPECT_EQ(stored_refresh(), refresh);
        EXPECT_EQ(sent("users.me"), 0u);
        // The next call tries again, and succeeds.
        EXPECT_TRUE(call({.route = "users.me"}));
    }
}

TEST_F(ApiTest, RefreshReplacesTheStoredTokenOnlyWhenItSendsOne) {
    const std::string first = plant_session();
    ASSERT_TRUE(call({.route = "users.me"}));
    // The double rotates refresh tokens by default, so the first refresh replaces the planted one.
    const auto rotated = stored_refresh();
    ASSERT_TRUE(rotated);
    EXPECT_NE(*rotated, first);

    // A non-null reply from configure is taken as success.
    ASSERT_FALSE(service().configure({{"rotateRefreshTokens", false}}).is_null());
    const std::string kept = plant_session();
    client = make_client();  // empty cache
    ASSERT_TRUE(call({.route = "users.me"}));
    // With rotation off, the stored token stays the one that was planted.
    EXPECT_EQ(stored_refresh(), kept);
}

TEST_F(ApiTest, AccessTokenIsUsedForItsLifetime) {
    // The injected clock starts at the steady_clock epoch and moves only when the test stores into
    // now. The atomic is shared by the lambda's copy of the pointer and the test.
    auto now = std::make_shared<std::atomic<std::chrono::steady_clock::duration>>();
    client = make_client(
        {.clock = [now] { return std::chrono::steady_clock::time_point(now->load()); }});
    plant_session();
    // The first call refreshes at clock time zero.
    ASSERT_TRUE(call({.route = "users.me"}));
    *now = std::chrono::seconds(539);
    ASSERT_TRUE(call({.route = "users.me"}));
    EXPECT_EQ(sent("auth.refresh"), 1u);
    *now = std::chrono::seconds(540);
    ASSERT_TRUE(call({.route = "users.me"}));
    // At 539 s the first access token is still used. At 540 s a second refresh is made, so the
    // cut-off lies between those two times after the first refresh.
    EXPECT_EQ(sent("auth.refresh"), 2u);
}

TEST_F(ApiTest, TokenOfOneServerNeverGoesToAnother) {
    plant_session();
    ASSERT_TRUE(call({.route = "users.me"}));  // server A's token is cached now
    // The bearer actually sent to A, to search for in B's log.
    const std::string token_a = service().request_log("users.me")[0]["bearer"];

    auto started = ServiceDouble::start();
    ASSERT_TRUE(started) << started.error();
    auto& server_b = **started;
    // Saving settings points the same client at B, while A's access token is still cached.
    ASSERT_TRUE(settings->save(core::Settings{.api_base_url = server_b.url()}));

    // B has no session here: refused without a request.
    EXPECT_EQ(call({.route = "users.me"}), std::unexpected(core::app_error_new("UNAUTHENTICATED")));
    // Nothing reaches B, not even a refresh. refresh_key() follows the current settings, so it now
    // names B's entry, which is empty.
    EXPECT_EQ(server_b.request_log().size(), 0u);

    // Signed in at B too: B sees only its own tokens.
    Json session_b = server_b.sign_in();
    // Stores B's refresh token under B's key.
    ASSERT_TRUE(secrets->secret_set(refresh_key(), session_b["refreshToken"].get<std::string>()));
    server_b.clear_request_log();
    ASSERT_TRUE(call({.route = "users.me"}));
    for (const Json& entry : server_b.request_log()) {
        EXPECT_NE(entry["bearer"], token_a);
        // A's token must not appear in any bearer or raw body at B, and that includes the refresh
        // request.
        EXPECT_EQ(entry["rawBody"].get<std::string>().find(token_a), std::string::npos);
    }
    // One refresh at B shows that A's cached access token was not reused.
    EXPECT_EQ(server_b.request_log("auth.refresh").size(), 1u);
}

// ---- ending the session ---------------------------------------------------------------------

// Clearing this computer and the forget mode wipe the session through the core's key rule.
TEST_F(ApiTest, CoreWipeRemovesTheSessionTheClientKeeps) {
    // The client and the core must agree on this entry name, or the wipe would leave the client's
    // refresh token behind.
    EXPECT_EQ(refresh_key(), core::secret_entry_name(*settings, "refresh"));
    plant_session();
    ASSERT_TRUE(core::wipe_stored_secrets(*secrets, *settings));
    EXPECT_EQ(call({.route = "users.me"}), std::unexpected(core::app_error_new("UNAUTHENTICATED")));
    // After the wipe, nothing is left to refresh with, so the call is refused before any request.
    EXPECT_EQ(sent_total(), 0u);
}

TEST_F(ApiTest, SignOutWhileTheServiceIsDownStillClearsThisComputer) {
    // A double of its own, so that stopping it leaves the fixture's service running.
    auto started = ServiceDouble::start();
    ASSERT_TRUE(started) << started.error();
    auto& own = **started;
    settings = std::make_shared<core::SettingsStore>("unused.json",
                                                     core::Settings{.api_base_url = own.url()});
    client = make_client();
    Json session = own.sign_in();
    ASSERT_TRUE(secrets->secret_set(refresh_key(), session["refreshToken"].get<std::string>()));
    ASSERT_TRUE(call({.route = "users.me"}));
    // Stopping the double makes the logout request fail at the transport.
    own.stop();

    test_support::LogCapture capture;
    EXPECT_TRUE(run(client->sign_out()));
    EXPECT_EQ(stored_refresh(), std::nullopt);
    auto events = events_named(capture, "auth.logout_remote_failed");
    ASSERT_EQ(events.size(), 1u);
    // sign_out still succeeds, clears the stored token, and only logs the remote failure with its
    // code.
    EXPECT_EQ(events[0]["code"], "NETWORK_UNAVAILABLE");
    // The cached access token is gone too: nothing is tried.
    EXPECT_EQ(call({.route = "users.me"}), std::unexpected(core::app_error_new("UNAUTHENTICATED")));
}

TEST_F(ApiTest, SignOutEndsTheSessionAtTheService) {
    plant_session();
    ASSERT_TRUE(call({.route = "users.me"}));
    const std::string token = service().request_log("users.me")[0]["bearer"];
    EXPECT_TRUE(run(client->sign_out()));
    ASSERT_EQ(sent("auth.logout"), 1u);
    // The logout request carries the access token that the session was using.
    EXPECT_EQ(service().request_log("auth.logout")[0]["bearer"], token);
    EXPECT_EQ(service().request_log("auth.logout")[0]["status"], 204);
    EXPECT_EQ(stored_refresh(), std::nullopt);
}

TEST_F(ApiTest, KeyringFailureWhileClearingKeepsTheCachedToken) {
    // A keyring that fails on demand; the real one cannot be made to.
    auto flaky = std::make_shared<MemorySecretStore>();
    secrets = flaky;
    // The client is remade so that it uses the flaky store.
    client = make_client();
    plant_session();
    ASSERT_TRUE(call({.route = "users.me"}));
    flaky->set_failing(true);
    // Clearing fails with SECURE_STORAGE_UNAVAILABLE. The next call then goes through without a
    // refresh, so the in-memory access token was kept.
    EXPECT_EQ(run(client->clear_local_session()),
              std::unexpected(core::app_error_new("SECURE_STORAGE_UNAVAILABLE")));
    flaky->set_failing(false);
    service().clear_request_log();
    EXPECT_TRUE(call({.route = "users.me"}));
    EXPECT_EQ(sent("auth.refresh"), 0u);
}

}  // namespace
}  // namespace lumarth::api_test
