#include "api/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumarth;
using core::AppError;
using core::Json;

namespace {

AppError with_issue(std::string code, std::string path, std::string issue) {
    AppError error = core::app_error_new(std::move(code));
    error.issues.push_back({std::move(path), std::move(issue)});
    return error;
}

TEST(BuildRoutePath, FillsAndChecksParameters) {
    const api::RouteSpec update{"accounts.update", "PATCH", "/v1/accounts/:id", "access", true};
    const api::RouteSpec step{"lock.steps.update", "PATCH", "/v1/lock/incidents/:id/steps/:key",
                              "access", true};
    const api::RouteSpec me{"users.me", "GET", "/v1/me", "access", true};
    const AppError bad_id = with_issue("VALIDATION_FAILED", "params.id", "invalid");
    const AppError unused = core::app_error_new("VALIDATION_FAILED");
    struct Row {
        const char* name;
        api::RouteSpec route;
        api::PathParams params;
        core::Result<std::string> want;
    };
    const std::vector<Row> rows = {
        {"letters, digits, - and _", update, {{"id", "abc_DEF-1"}}, "/v1/accounts/abc_DEF-1"},
        {"64 bytes",
         update,
         {{"id", std::string(64, 'a')}},
         "/v1/accounts/" + std::string(64, 'a')},
        {"two parameters", step, {{"id", "i1"}, {"key", "k2"}}, "/v1/lock/incidents/i1/steps/k2"},
        {"no parameters", me, {}, "/v1/me"},
        {"a slash", update, {{"id", "a/b"}}, std::unexpected(bad_id)},
        {"empty", update, {{"id", ""}}, std::unexpected(bad_id)},
        {"65 bytes", update, {{"id", std::string(65, 'a')}}, std::unexpected(bad_id)},
        {"a dot", update, {{"id", "a.b"}}, std::unexpected(bad_id)},
        {"dot segment", update, {{"id", ".."}}, std::unexpected(bad_id)},
        {"percent encoding", update, {{"id", "%2F"}}, std::unexpected(bad_id)},
        {"non-ASCII", update, {{"id", "caf\xC3\xA9"}}, std::unexpected(bad_id)},
        {"missing", update, {}, std::unexpected(bad_id)},
        {"first bad one named",
         step,
         {{"id", "ok"}},
         std::unexpected(with_issue("VALIDATION_FAILED", "params.key", "invalid"))},
        {"one the path does not take",
         update,
         {{"id", "x"}, {"other", "y"}},
         std::unexpected(unused)},
        {"any for a path without parameters", me, {{"id", "x"}}, std::unexpected(unused)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(api::build_route_path(row.route, row.params), row.want);
    }
}

TEST(EncodeQuery, SortsEncodesAndLeavesOutStructuredValues) {
    struct Row {
        const char* name;
        Json query;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"mixed members",
         Json{{"b", 2}, {"a", true}, {"c", "x y"}, {"d", nullptr}, {"e", Json::array({1})}},
         "a=true&b=2&c=x+y"},
        {"reserved characters", Json{{"q", "a&b=c+d/é?#%"}}, "q=a%26b%3Dc%2Bd%2F%C3%A9%3F%23%25"},
        {"names are encoded and sorted by bytes", Json{{"z y", "1"}, {"Z", false}, {"_", -1.5}},
         "Z=false&_=-1.5&z+y=1"},
        {"nothing left", Json{{"o", Json::object()}}, ""},
        {"not an object", Json::array({1}), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(api::encode_query(row.query), row.want);
    }
}

TEST(RequestUrl, PutsThePathOnTheOrigin) {
    auto origin = core::url_parse("http://[::1]:8443/");
    ASSERT_TRUE(origin);
    EXPECT_EQ(api::request_url(*origin, "/v1/me", "a=1"), "http://[::1]:8443/v1/me?a=1");
    auto https = core::url_parse("https://api.lumarth.app");
    ASSERT_TRUE(https);
    EXPECT_EQ(api::request_url(*https, "/v1/me", ""), "https://api.lumarth.app/v1/me");
    auto other = core::url_parse("ftp://example.com/");
    ASSERT_TRUE(other);
    EXPECT_EQ(api::request_url(*other, "/v1/me", ""),
              std::unexpected(core::app_error_new("INTERNAL")));
}

TEST(MapReply, TurnsEveryReplyIntoAValueOrAnError) {
    AppError rate_limited = core::app_error_new("RATE_LIMITED");
    rate_limited.retryable = true;
    rate_limited.retry_after_seconds = 30;
    AppError unavailable = core::app_error_new("SERVICE_UNAVAILABLE");
    unavailable.retryable = true;
    const AppError internal = core::app_error_new("INTERNAL");
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Row {
        const char* name;
        long status;
        std::string body;
        core::Result<Json> want;
    };
    const std::vector<Row> rows = {
        {"204", 204, "", Json()},
        {"204 with a body", 204, "{\"a\":1}", Json()},
        {"200 JSON", 200, R"({"id":"u1","n":[1,2]})", Json{{"id", "u1"}, {"n", {1, 2}}}},
        {"201 scalar", 201, "7", Json(7)},
        {"200 empty", 200, "", Json()},
        {"200 not JSON", 200, "<html>ok</html>", Json()},
        {"200 truncated JSON", 200, R"({"a":)", Json()},
        {"200 invalid UTF-8", 200, "\"\xFF\"", Json()},
        {"200 nested too deep", 200, deep, Json()},
        {"404 Problem", 404, R"({"code":"NOT_FOUND","status":404,"requestId":"r1"})",
         std::unexpected(core::app_error_new("NOT_FOUND"))},
        {"404 without a body", 404, "", std::unexpected(internal)},
        {"429 Problem with every member", 429,
         R"({"code":"RATE_LIMITED","retryable":true,"retryAfterSeconds":30,"issues":[]})",
         std::unexpected(rate_limited)},
        {"400 Problem with issues", 400,
         R"({"code":"VALIDATION_FAILED","issues":[{"path":"email","code":"invalid_email","x":1},["password","too_short"]]})",
         std::unexpected([] {
             AppError e = with_issue("VALIDATION_FAILED", "email", "invalid_email");
             e.issues.push_back({"password", "too_short"});
             return e;
         }())},
        {"503 HTML page", 503, "<html>down</html>", std::unexpected(unavailable)},
        {"500 without a body", 500, "", std::unexpected(unavailable)},
        {"500 Problem", 500, R"({"code":"INTERNAL","retryable":true})", std::unexpected([] {
             AppError e = core::app_error_new("INTERNAL");
             e.retryable = true;
             return e;
         }())},
        {"502 nested too deep", 502, deep, std::unexpected(unavailable)},
        {"302 redirect", 302, "", std::unexpected(internal)},
        {"400 code not a string", 400, R"({"code":400})", std::unexpected(internal)},
        {"400 retryable not a boolean", 400, R"({"code":"X","retryable":"yes"})",
         std::unexpected(internal)},
        {"400 negative retry delay", 400, R"({"code":"X","retryAfterSeconds":-1})",
         std::unexpected(internal)},
        {"400 fractional retry delay", 400, R"({"code":"X","retryAfterSeconds":1.5})",
         std::unexpected(internal)},
        {"400 issue without code", 400, R"({"code":"X","issues":[{"path":"a"}]})",
         std::unexpected(internal)},
        {"400 issues not a list", 400, R"({"code":"X","issues":{}})", std::unexpected(internal)},
        {"400 array body", 400, R"(["code"])", std::unexpected(internal)},
        {"503 malformed Problem", 503, R"({"code":null})", std::unexpected(unavailable)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(api::map_reply(row.status, row.body), row.want);
    }
}

// A reply of more values than the budget is the failure of an oversize reply, whatever its
// status; one at the budget is read as usual.
TEST(MapReply, ValuesPastTheBudgetAreAnOversizeReply) {
    AppError oversize = core::app_error_new("NETWORK_UNAVAILABLE");
    oversize.retryable = true;
    const AppError internal = core::app_error_new("INTERNAL");
    const std::string four = "[[],[],[]]";
    struct Row {
        const char* name;
        long status;
        std::string body;
        core::Result<Json> want;
    };
    const std::vector<Row> rows = {
        {"200 at the budget", 200, four, Json::parse(four)},
        {"200 past the budget", 200, "[[],[],[],[]]", std::unexpected(oversize)},
        {"201 past the budget", 201, R"({"a":[1,2,3,4]})", std::unexpected(oversize)},
        {"400 Problem at the budget", 400, R"({"code":"X","retryable":true,"issues":null})",
         std::unexpected([] {
             AppError e = core::app_error_new("X");
             e.retryable = true;
             return e;
         }())},
        {"400 Problem past the budget", 400, R"({"code":"X","issues":[[],[],[]]})",
         std::unexpected(oversize)},
        {"503 past the budget", 503, "[0,0,0,0,0]", std::unexpected(oversize)},
        {"404 not JSON stays what it was", 404, "<html>gone</html>", std::unexpected(internal)},
        {"204 is not read", 204, "[0,0,0,0,0]", Json()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(api::map_reply(row.status, row.body, api::kMaxReplyDepth, 4), row.want);
    }
}

// The text the interface receives: the service's own bytes where they are the value, the value
// written again where a built value would differ, and the same whether the body was checked
// while it arrived (in pieces ending anywhere) or after.
TEST(MapReplyText, HandsTheBytesThroughWhereverTheCheckWasMade) {
    AppError oversize = core::app_error_new("NETWORK_UNAVAILABLE");
    oversize.retryable = true;
    struct Row {
        const char* name;
        long status;
        std::string body;
        core::Result<std::string> want;
    };
    const std::vector<Row> rows = {
        {"an object", 200, R"({"a":[1,2.5e3,"x\u00e9"],"b":null})",
         R"({"a":[1,2.5e3,"x\u00e9"],"b":null})"},
        {"a byte order mark and blanks", 200, "\xEF\xBB\xBF \n[1, 2] \t", "[1, 2]"},
        {"a repeated key", 201, R"({"a":1,"b":2,"a":3})", R"({"b":2,"a":3})"},
        {"the integer -0", 200, "[-0, -0.0]", "[0,-0.0]"},
        {"not JSON", 200, "<html>ok</html>", "null"},
        {"cut short", 200, R"({"a":)", "null"},
        {"past the value budget", 200, "[1,2,3,4,5,6,7,8]", std::unexpected(oversize)},
        {"a Problem", 404, R"({"code":"NOT_FOUND"})",
         std::unexpected(core::app_error_new("NOT_FOUND"))},
        {"204", 204, "[1]", "null"},
    };
    constexpr std::size_t kValues = 8;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        api::SecretText after(row.body);
        EXPECT_EQ(api::map_reply_text(row.status, after, api::kMaxReplyDepth, kValues), row.want);
        for (std::size_t cut = 0; cut <= row.body.size(); ++cut) {
            core::JsonStreamCheck check({.max_depth = api::kMaxReplyDepth, .max_values = kValues});
            check.feed(std::string_view(row.body).substr(0, cut));
            api::SecretText body(row.body);
            ASSERT_EQ(api::map_reply_text(row.status, body, api::kMaxReplyDepth, kValues, &check),
                      row.want)
                << "first piece of " << cut << " bytes";
        }
    }
}

TEST(TokenResponse, ReadsOnlyASession) {
    struct Row {
        const char* name;
        Json reply;
        bool fits;
        bool has_refresh;
    };
    const std::vector<Row> rows = {
        {"full session", Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"sessionId", "s"}},
         true, true},
        {"no refresh token", Json{{"accessToken", "a"}, {"sessionId", "s"}}, true, false},
        {"null refresh token",
         Json{{"accessToken", "a"}, {"refreshToken", nullptr}, {"sessionId", "s"}}, true, false},
        {"no session id", Json{{"accessToken", "a"}, {"refreshToken", "r"}}, false, false},
        {"no access token", Json{{"refreshToken", "r"}, {"sessionId", "s"}}, false, false},
        {"refresh token a number",
         Json{{"accessToken", "a"}, {"refreshToken", 1}, {"sessionId", "s"}}, false, false},
        {"not an object", Json::array(), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto session = api::token_response_from_json(row.reply);
        ASSERT_EQ(session.has_value(), row.fits);
        if (!session) continue;
        EXPECT_EQ(session->access_token.view(), "a");
        EXPECT_EQ(session->session_id, "s");
        EXPECT_EQ(session->refresh_token.has_value(), row.has_refresh);
    }
}

TEST(RefreshEntryKey, NamesHostAndPortOfTheOrigin) {
    struct Row {
        const char* url;
        const char* key;
    };
    const std::vector<Row> rows = {
        {"https://API.Lumarth.app", "refresh:api.lumarth.app:443"},
        {"https://api.lumarth.app:8443/", "refresh:api.lumarth.app:8443"},
        {"http://127.0.0.1:4010", "refresh:127.0.0.1:4010"},
        {"http://localhost", "refresh:localhost:80"},
        {"http://[::1]:9", "refresh:[::1]:9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        auto url = core::url_parse(row.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(api::refresh_entry_key(*url), row.key);
    }
}

TEST(WipeJsonStrings, ZeroesEveryStringInPlace) {
    Json value = Json::parse(R"({"a":"secret-1","b":[{"c":"secret-2"}],"n":1})");
    const std::string* inner = &value["b"][0]["c"].get_ref<const std::string&>();
    api::wipe_json_strings(value);
    EXPECT_EQ(value.dump(), R"({"a":"","b":[{"c":""}],"n":1})");
    EXPECT_TRUE(inner->empty());
}

}  // namespace
