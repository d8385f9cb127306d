// The pieces of the browser sign-in that need no network: PKCE, the authorisation URL, reading
// the redirect and the provider's replies, the loopback pages, and the command's argument.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

#include "mail/connect.h"
#include "mail/oauth.h"

namespace lumarth::mail {
namespace {

using core::Json;

TEST(OAuthPkce, ChallengeAndRandomTokensHaveTheirForms) {
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::set<std::string> seen;
    for (std::size_t bytes : {24u, 48u}) {
        const std::string token = oauth_random_token(bytes);
        EXPECT_EQ(token.size(), bytes * 4 / 3);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789-_"),
                  std::string::npos);
        EXPECT_TRUE(seen.insert(token).second);
    }
    EXPECT_EQ(pkce_challenge(oauth_random_token(48)).size(), 43u);
}

TEST(OAuthAuthorizeUrl, CarriesItsParametersInOrder) {
    const OAuthConfig& build = oauth_build_config();
    EXPECT_EQ(oauth_authorize_url(build.google.endpoints, "cid", "http://127.0.0.1:5555/callback",
                                  "st", "ch", "ann+x@example.test"),
              "https://accounts.google.com/o/oauth2/v2/auth?client_id=cid&redirect_uri=http%3A%2F%"
              "2F127.0.0.1%3A5555%2Fcallback&response_type=code&scope=https%3A%2F%2Fmail.google."
              "com%2F+openid+email&state=st&code_challenge=ch&code_challenge_method=S256&login_"
              "hint=ann%2Bx%40example.test&access_type=offline&prompt=consent");
    EXPECT_EQ(oauth_authorize_url(build.microsoft.endpoints, "cid",
                                  "http://localhost:5555/callback", "st", "ch", "a@b.c"),
              "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=cid&"
              "redirect_uri=http%3A%2F%2Flocalhost%3A5555%2Fcallback&response_type=code&scope="
              "https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All+offline_access+openid+"
              "email&state=st&code_challenge=ch&code_challenge_method=S256&login_hint=a%40b.c");
}

TEST(OAuthBuild, ThisBuildCarriesNoClientRegistration) {
    EXPECT_FALSE(oauth_client_registered(AuthMethod::google));
    EXPECT_FALSE(oauth_client_registered(AuthMethod::microsoft));
    EXPECT_FALSE(oauth_client_registered(AuthMethod::app_password));
}

TEST(OAuthCallback, TellsCodeErrorWrongStateAndStrangersApart) {
    enum class Kind { code, cancelled, failed, bad_state, not_found };
    struct Row {
        const char* name;
        const char* line;
        Kind kind;
        const char* code = "";
    };
    const Row rows[] = {
        {"code", "GET /callback?code=4%2F0Ab&state=S1 HTTP/1.1", Kind::code, "4/0Ab"},
        {"last occurrence counts", "GET /callback?code=a&state=X&code=b&state=S1 HTTP/1.1",
         Kind::code, "b"},
        {"plus is a space", "GET /callback?state=S1&code=a+b HTTP/1.1", Kind::code, "a b"},
        {"runs of blanks", "GET   /callback?state=S1&code=c   HTTP/1.1", Kind::code, "c"},
        {"declined", "GET /callback?error=access_denied&state=S1 HTTP/1.1", Kind::cancelled},
        {"code and error", "GET /callback?code=c&error=x&state=S1 HTTP/1.1", Kind::cancelled},
        {"no code", "GET /callback?state=S1 HTTP/1.1", Kind::failed},
        {"empty code", "GET /callback?state=S1&code= HTTP/1.1", Kind::failed},
        {"state in other case", "GET /callback?code=c&state=s1 HTTP/1.1", Kind::bad_state},
        {"no state", "GET /callback?code=c HTTP/1.1", Kind::bad_state},
        {"favicon", "GET /favicon.ico HTTP/1.1", Kind::not_found},
        {"other path", "GET /callback/x?code=c&state=S1 HTTP/1.1", Kind::not_found},
        {"POST", "POST /callback?code=c&state=S1 HTTP/1.1", Kind::not_found},
        {"no target", "GET", Kind::not_found},
        {"absolute target", "GET http://evil.example/callback?code=c&state=S1 HTTP/1.1",
         Kind::not_found},
        {"authority trick", "GET @evil.example/callback?code=c&state=S1 HTTP/1.1", Kind::not_found},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallbackOutcome outcome = oauth_parse_callback(row.line, "S1");
        switch (row.kind) {
            case Kind::code:
                ASSERT_TRUE(std::holds_alternative<api::SecretText>(outcome));
                EXPECT_EQ(std::get<api::SecretText>(outcome).view(), row.code);
                break;
            case Kind::cancelled:
            case Kind::failed:
                ASSERT_TRUE(std::holds_alternative<core::AppError>(outcome));
                EXPECT_EQ(std::get<core::AppError>(outcome).code,
                          row.kind == Kind::cancelled ? "OAUTH_CANCELLED" : "OAUTH_FAILED");
                break;
            case Kind::bad_state:
                EXPECT_TRUE(std::holds_alternative<CallbackBadState>(outcome));
                break;
            case Kind::not_found:
                EXPECT_TRUE(std::holds_alternative<CallbackNotFound>(outcome));
                break;
        }
    }
}

TEST(OAuthLoopbackPages, AreWholeResponsesWithTheirLength) {
    const std::string ok = oauth_loopback_response(200);
    const std::string body =
        "<!doctype html><meta charset=utf-8><title>Lumarth</title><body style=\"font-family:Segoe "
        "UI,sans-serif;background:#0a0b0d;color:#c3c8cf;display:grid;place-items:center;height:"
        "100vh;margin:0\"><p>Done. You can close this tab and return to Lumarth.</p></body>";
    EXPECT_EQ(ok, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    EXPECT_NE(oauth_loopback_response(400).find("400 Bad Request\r\n"), std::string::npos);
    EXPECT_NE(oauth_loopback_response(400).find("couldn\xe2\x80\x99t finish"), std::string::npos);
    EXPECT_NE(oauth_loopback_response(404).find("<p>Not found.</p>"), std::string::npos);
}

std::string id_token(const std::string& payload_b64) {
    return "eyJhbGciOiJSUzI1NiJ9." + payload_b64 + ".c2ln";
}

TEST(OAuthIdToken, NamesTheAddressWhenItCan) {
    struct Row {
        const char* name;
        std::string token;
        std::optional<std::string> email;
    };
    const Row rows[] = {
        // {"email":"Ann@Example.TEST"}
        {"email, lower-cased", id_token("eyJlbWFpbCI6IkFubkBFeGFtcGxlLlRFU1QifQ"),
         "ann@example.test"},
        // {"preferred_username":"Bo@Work.Example"}
        {"preferred_username", id_token("eyJwcmVmZXJyZWRfdXNlcm5hbWUiOiJCb0BXb3JrLkV4YW1wbGUifQ"),
         "bo@work.example"},
        // {"email":"x@y.z"} with padding left on
        {"padding", id_token("eyJlbWFpbCI6InhAeS56In0="), "x@y.z"},
        // {"email":7}
        {"not a string", id_token("eyJlbWFpbCI6N30"), std::nullopt},
        // {"sub":"1"}
        {"no such key", id_token("eyJzdWIiOiIxIn0"), std::nullopt},
        // [1]
        {"not an object", id_token("WzFd"), std::nullopt},
        {"not base64", id_token("!!!"), std::nullopt},
        {"one part only", "abc", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(oauth_id_token_email(row.token), row.email);
    }
}

TEST(OAuthTokenReply, NeedsAnAccessToken) {
    auto full = oauth_token_response_from(
        R"({"access_token":"at","refresh_token":"rt","id_token":"it","expires_in":3599})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->access_token.view(), "at");
    ASSERT_TRUE(full->refresh_token);
    EXPECT_EQ(full->refresh_token->view(), "rt");
    EXPECT_EQ(full->id_token, "it");
    auto access_only = oauth_token_response_from(R"({"access_token":"at","refresh_token":null})");
    ASSERT_TRUE(access_only);
    EXPECT_FALSE(access_only->refresh_token);
    for (const char* bad : {"", "[]", "{}", R"({"access_token":5})",
                            R"({"access_token":"a","refresh_token":5})", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(oauth_token_response_from(bad));
    }
}

TEST(ConnectInput, IsReadAsTheCommandLayerWould) {
    auto full = connect_input_from_json(Json{{"provider", "imap"},
                                             {"address", "a@b.c"},
                                             {"method", "app_password"},
                                             {"password", " "},
                                             {"host", "imap.b.c"},
                                             {"port", 143},
                                             {"extra", true}});
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->provider, "imap");
    EXPECT_EQ(full->method, AuthMethod::app_password);
    EXPECT_EQ(full->password->view(), " ");
    EXPECT_EQ(full->host, "imap.b.c");
    EXPECT_EQ(full->port, 143);
    auto nulls = connect_input_from_json(Json{{"provider", "gmail"},
                                              {"address", "a@b.c"},
                                              {"method", "google"},
                                              {"password", nullptr},
                                              {"host", nullptr},
                                              {"port", nullptr}});
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->password || nulls->host || nulls->port);

    struct Row {
        const char* name;
        Json input;
        const char* reason;
    };
    const Row rows[] = {
        {"not an object", Json::array(), "invalid type: sequence, expected struct ConnectInput"},
        {"missing provider", Json{{"address", "a"}, {"method", "google"}},
         "missing field `provider`"},
        {"missing method", Json{{"provider", "imap"}, {"address", "a"}}, "missing field `method`"},
        {"address not text", Json{{"provider", "imap"}, {"address", 5}, {"method", "google"}},
         "invalid type: integer `5`, expected a string"},
        {"method in capitals", Json{{"provider", "imap"}, {"address", "a"}, {"method", "Google"}},
         "unknown variant `Google`, expected one of `app_password`, `google`, `microsoft`"},
        {"negative port",
         Json{{"provider", "imap"}, {"address", "a"}, {"method", "google"}, {"port", -1}},
         "invalid value: integer `-1`, expected u16"},
        {"fractional port",
         Json{{"provider", "imap"}, {"address", "a"}, {"method", "google"}, {"port", 993.5}},
         "invalid type: floating point `993.5`, expected u16"},
        {"password not text",
         Json{{"provider", "imap"}, {"address", "a"}, {"method", "google"}, {"password", false}},
         "invalid type: boolean `false`, expected a string"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto read = connect_input_from_json(row.input);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), row.reason);
    }
}

}  // namespace
}  // namespace lumarth::mail
