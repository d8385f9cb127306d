// The service double itself, over real HTTP: the flows and controls the service client's tests
// lean on.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <regex>
#include <string>

#include "support/service_double.h"

namespace lumarth::test_support {
namespace {

using core::Json;

// One double is started for the whole suite and shared by every test in it; the raw pointer is
// taken from the started result and deleted in TearDownTestSuite.
class ServiceDoubleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = ServiceDouble::start();
        ASSERT_TRUE(started) << started.error();
        double_ = std::move(*started).release();
    }
    static void TearDownTestSuite() {
        delete double_;
        double_ = nullptr;
    }
    // Each test begins only after reset() succeeds on the shared double, so the tests do not rely
    // on state left by an earlier test.
    void SetUp() override {
        ASSERT_NE(double_, nullptr);
        ASSERT_TRUE(double_->reset());
    }

    static ServiceDouble* double_;
};

// Starts null, so SetUp stops every test if starting the double failed.
ServiceDouble* ServiceDoubleTest::double_ = nullptr;

// Any port is accepted; only the loopback address and the http scheme are fixed.
TEST_F(ServiceDoubleTest, ListensOnLoopback) {
    EXPECT_TRUE(std::regex_match(double_->url(), std::regex(R"(http://127\.0\.0\.1:\d+)")))
        << double_->url();
}

// The seeded plain account has no second factor, so a correct password gives the tokens at once.
TEST_F(ServiceDoubleTest, SeededSignInGivesASessionAndTheAccount) {
    auto login = double_->send("POST", "/v1/auth/login",
                               Json{{"email", "plain@lumarth.test"},
                                    {"password", "correct horse battery staple"},
                                    {"client", "desktop"}});
    ASSERT_EQ(login.status, 200) << login.body;
    auto session = login.json();
    ASSERT_TRUE(session["accessToken"].is_string());
    ASSERT_TRUE(session["refreshToken"].is_string());
    ASSERT_TRUE(session["sessionId"].is_string());

    // The access token goes as the fourth argument to send, which makes it the bearer of the
    // request.
    auto me =
        double_->send("GET", "/v1/me", std::nullopt, session["accessToken"].get<std::string>());
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json()["email"], "plain@lumarth.test");
    EXPECT_TRUE(me.json()["id"].is_string());
}

TEST_F(ServiceDoubleTest, WrongPasswordIsInvalidCredentials) {
    auto login = double_->send(
        "POST", "/v1/auth/login",
        Json{{"email", "plain@lumarth.test"}, {"password", "wrong"}, {"client", "desktop"}});
    EXPECT_EQ(login.status, 401);
    EXPECT_EQ(login.json()["code"], "INVALID_CREDENTIALS");
    EXPECT_EQ(login.json()["retryable"], false);
}

// The demo account needs a second factor: its login answers with a challenge and no tokens until a
// current code is sent.
TEST_F(ServiceDoubleTest, CurrentAuthenticatorCodeCompletesTheTwoFactorStep) {
    auto login = double_->send("POST", "/v1/auth/login",
                               Json{{"email", "demo@lumarth.test"},
                                    {"password", "correct horse battery staple"},
                                    {"client", "desktop"}});
    ASSERT_EQ(login.status, 200) << login.body;
    auto challenge = login.json();
    ASSERT_EQ(challenge["twoFactorRequired"], true);
    ASSERT_TRUE(challenge["challenge"].is_string());
    EXPECT_FALSE(challenge.contains("accessToken"));

    // The double computes the current six-digit authenticator code for the account.
    const std::string code = double_->totp("demo@lumarth.test");
    ASSERT_TRUE(std::regex_match(code, std::regex(R"(\d{6})"))) << code;
    auto second = double_->send(
        "POST", "/v1/auth/login/2fa",
        Json{{"challenge", challenge["challenge"]}, {"code", code}, {"client", "desktop"}});
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_TRUE(second.json()["accessToken"].is_string());
    EXPECT_TRUE(second.json()["refreshToken"].is_string());

    // A challenge works once; sending it again gives 400 CHALLENGE_INVALID.
    auto reused = double_->send(
        "POST", "/v1/auth/login/2fa",
        Json{{"challenge", challenge["challenge"]}, {"code", code}, {"client", "desktop"}});
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.json()["code"], "CHALLENGE_INVALID");
}

TEST_F(ServiceDoubleTest, QueuedFaultAppliesOnceAndTheLogShowsBothRequests) {
    auto session = double_->sign_in();
    ASSERT_TRUE(session.is_object());
    const auto token = session["accessToken"].get<std::string>();
    // The log is cleared after signing in, so it holds exactly the two requests below.
    ASSERT_TRUE(double_->clear_request_log());
    // A fault is queued under the route's name, users.me, and replaces only the next reply on that
    // route; the second request gets the real answer.
    ASSERT_TRUE(double_->queue_fault(
        "users.me",
        Json{{"status", 503}, {"body", "<html>down</html>"}, {"contentType", "text/html"}}));

    auto first = double_->send("GET", "/v1/me", std::nullopt, token);
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(first.body, "<html>down</html>");
    auto second = double_->send("GET", "/v1/me", std::nullopt, token);
    EXPECT_EQ(second.status, 200) << second.body;

    auto log = double_->request_log("users.me");
    ASSERT_EQ(log.size(), 2u) << log.dump();
    EXPECT_EQ(log[0]["status"], 503);
    EXPECT_EQ(log[0]["fault"], "reply");
    EXPECT_EQ(log[1]["status"], 200);
    EXPECT_EQ(log[1]["hasAuthorization"], true);
    EXPECT_EQ(log[1]["bearer"], token);
    EXPECT_EQ(log[1]["userAgent"], "Lumarth-tests/1 (Linux)");
}

TEST_F(ServiceDoubleTest, ProblemFaultCarriesItsMembers) {
    // A fault given as a problem code becomes the matching problem reply: RATE_LIMITED gives
    // status 429 with retryable true and the retry delay passed through.
    ASSERT_TRUE(double_->queue_fault("health.live",
                                     Json{{"code", "RATE_LIMITED"}, {"retryAfterSeconds", 30}}));
    auto reply = double_->send("GET", "/health");
    EXPECT_EQ(reply.status, 429);
    auto problem = reply.json();
    EXPECT_EQ(problem["code"], "RATE_LIMITED");
    EXPECT_EQ(problem["retryable"], true);
    EXPECT_EQ(problem["retryAfterSeconds"], 30);
}

TEST_F(ServiceDoubleTest, DroppedConnectionIsATransportFailure) {
    // A dropped connection has no status, which send reports as 0, together with a transport
    // error.
    ASSERT_TRUE(double_->queue_fault("health.live", Json{{"drop", true}}));
    auto dropped = double_->send("GET", "/health");
    EXPECT_EQ(dropped.status, 0);
    EXPECT_FALSE(dropped.transport_error.empty());

    ASSERT_TRUE(double_->queue_fault("health.live", Json{{"truncate", true}}));
    auto truncated = double_->send("GET", "/health");
    EXPECT_FALSE(truncated.transport_error.empty());

    // Both queued faults are used up, so the next request succeeds.
    EXPECT_EQ(double_->send("GET", "/health").status, 200);
}

TEST_F(ServiceDoubleTest, NoContentReplyHasNoBody) {
    auto session = double_->sign_in();
    ASSERT_TRUE(session.is_object());
    auto logout = double_->send("POST", "/v1/auth/logout", std::nullopt,
                                session["accessToken"].get<std::string>());
    EXPECT_EQ(logout.status, 204);
    EXPECT_TRUE(logout.body.empty());
    EXPECT_TRUE(logout.content_type.empty()) << logout.content_type;
}

TEST_F(ServiceDoubleTest, StaleTokenIsUnauthenticatedAndRefreshRotates) {
    auto session = double_->sign_in();
    ASSERT_TRUE(session.is_object());
    // Makes tokens already handed out stale, so the access token from sign_in is refused next.
    ASSERT_TRUE(double_->expire_tokens());

    auto stale =
        double_->send("GET", "/v1/me", std::nullopt, session["accessToken"].get<std::string>());
    EXPECT_EQ(stale.status, 401);
    EXPECT_EQ(stale.json()["code"], "UNAUTHENTICATED");
    // A request with no token at all is refused with the same code.
    auto missing = double_->send("GET", "/v1/graph");
    EXPECT_EQ(missing.json()["code"], "UNAUTHENTICATED");

    auto refreshed =
        double_->send("POST", "/v1/auth/refresh", Json{{"refreshToken", session["refreshToken"]}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    // A refresh hands out a new refresh token and retires the old one, which then gets
    // UNAUTHENTICATED.
    EXPECT_NE(refreshed.json()["refreshToken"], session["refreshToken"]);
    auto again =
        double_->send("POST", "/v1/auth/refresh", Json{{"refreshToken", session["refreshToken"]}});
    EXPECT_EQ(again.json()["code"], "UNAUTHENTICATED");

    auto me = double_->send("GET", "/v1/me", std::nullopt,
                            refreshed.json()["accessToken"].get<std::string>());
    EXPECT_EQ(me.status, 200);
}

// A known route with no handler in the double answers 501 NOT_IMPLEMENTED, not 404.
TEST_F(ServiceDoubleTest, RouteWithoutHandlerIsNotImplemented) {
    auto session = double_->sign_in();
    ASSERT_TRUE(session.is_object());
    auto reply =
        double_->send("GET", "/v1/support/tickets", std::nullopt, session["accessToken"].get<std::string>());
    EXPECT_EQ(reply.status, 501);
    EXPECT_EQ(reply.json()["code"], "NOT_IMPLEMENTED");
}

TEST_F(ServiceDoubleTest, SupportResetCodeSetsANewPasswordOnce) {
    auto handed = double_->issue_reset_code("plain@lumarth.test");
    ASSERT_TRUE(handed.is_object());
    const auto token = handed["token"].get<std::string>();
    // The token is 43 characters long and appears in the link followed by '&', so more query
    // parameters come after it.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_NE(handed["link"].get<std::string>().find("token=" + token + "&"), std::string::npos);
    EXPECT_EQ(double_->reset_codes("plain@lumarth.test").size(), 1u);

    auto reset = double_->send("POST", "/v1/auth/password/reset",
                               Json{{"token", token}, {"password", "a brand new passphrase"}});
    EXPECT_EQ(reset.status, 204) << reset.body;
    // A reset code works once; reusing it gives TOKEN_INVALID while the new password stays in
    // force.
    auto reused = double_->send("POST", "/v1/auth/password/reset",
                                Json{{"token", token}, {"password", "a brand new passphrase"}});
    EXPECT_EQ(reused.json()["code"], "TOKEN_INVALID");
    EXPECT_TRUE(double_->sign_in("plain@lumarth.test", "a brand new passphrase").is_object());
}

// Starts its own double with TLS rather than using the shared one; a successful request shows the
// client trusts the test CA whose file the double reports.
TEST(ServiceDoubleTls, ServesHttpsWithTheTestCa) {
    auto started = ServiceDouble::start({.tls = true});
    ASSERT_TRUE(started) << started.error();
    auto& tls = **started;
    EXPECT_TRUE(tls.url().starts_with("https://127.0.0.1:")) << tls.url();
    EXPECT_FALSE(tls.ca_file().empty());
    auto reply = tls.send("GET", "/health");
    EXPECT_EQ(reply.status, 200) << reply.transport_error;
}

// The double is destroyed when its scope ends; kill with signal 0 only checks whether the process
// exists, and failing with ESRCH means the double's process ended with its owner.
TEST(ServiceDoubleLifetime, EndsWithItsOwner) {
    pid_t pid = -1;
    {
        auto started = ServiceDouble::start();
        ASSERT_TRUE(started) << started.error();
        pid = (*started)->pid();
        ASSERT_GT(pid, 0);
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace lumarth::test_support
