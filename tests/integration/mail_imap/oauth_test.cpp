// The browser sign-in against a fake provider on loopback: the real loopback listener, PKCE, the
// code exchange and the refresh over the program's HTTP client, with a "browser" that follows the
// redirects.

#include "mail/oauth.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/http.h"
#include "core/unique_fd.h"
#include "fake_provider.h"
#include "integration/mail_store/mail_world.h"
#include "mail/oauth_loopback.h"
#include "support/closed_port.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace lumarth::mail_imap_test {
namespace {

using namespace std::chrono_literals;
using core::Json;
using mail::AuthMethod;

class OAuthSignIn : public ::testing::Test {
protected:
    // The CA and scratch folder are kept in raw static pointers so they outlive each test. If
    // make_test_ca fails, the ASSERT returns early and ca_ stays null, and SetUp then fails every
    // test of the suite instead of crashing.
    static void SetUpTestSuite() {
        scratch_ = new test_support::TempDir("oauth");
        auto ca = test_support::make_test_ca(scratch_->path());
        ASSERT_TRUE(ca) << ca.error();
        ca_ = new test_support::TestCa(*ca);
    }
    // The CA goes before the folder because its files were made under scratch_->path(). Deleting
    // null pointers after a failed setup does nothing.
    static void TearDownTestSuite() {
        delete ca_;
        delete scratch_;
    }

    void SetUp() override {
        ASSERT_NE(ca_, nullptr);
        // Each test starts from its own provider, browser and config, so behaviour changes made by
        // one test never reach the next.
        fresh();
    }

    // A new provider and browser, and the configuration that points at them.
    void fresh() {
        // The old browser is dropped before the provider is replaced, so its pending visits finish
        // while the provider they talk to still exists.
        browser.reset();
        provider = std::make_unique<FakeProvider>(*ca_);
        browser = std::make_unique<Browser>(ca_->ca_file);
        config.google = {provider->endpoints("127.0.0.1", true),
                         mail::OAuthClientRegistration{"test-client", "test-secret"}};
        config.microsoft = {provider->endpoints("localhost", false),
                            mail::OAuthClientRegistration{"test-client", std::nullopt}};
        // The case in which nobody returns shortens redirect_wait itself. Every other sign-in gets
        // 30 seconds before giving up.
        config.redirect_wait = 30s;
        api::HttpOptions http;
        http.timeout = 30s;
        http.ca_file = ca_->ca_file.string();
        // A new HTTP client is built on each call, so the code exchange and the refresh only trust
        // the CA of this suite.
        config.http = std::make_shared<api::HttpClient>(http);
    }

    void TearDown() override {
        // This is the same order as in fresh(): the browser's visits end before the provider goes
        // away.
        browser.reset();  // waits for its visits
        provider.reset();
    }

    mail::UrlOpener opener() {
        // The opener captures a raw browser pointer. It must not be used after fresh() replaces
        // the browser. It reports success as soon as the URL has been handed over, so the outcome
        // comes from the loopback listener and not from the opener.
        Browser* b = browser.get();
        return [b](const std::string& url) -> core::Result<void> {
            b->open(url);
            return {};
        };
    }

    core::Result<mail::OAuthGrant> sign_in(AuthMethod method, std::string address,
                                           mail::UrlOpener open) {
        // config is read at call time, so a test may change it between calls, as the timeout case
        // does with redirect_wait.
        return test_support::run(mail::oauth_sign_in(
            config, method, std::move(address), std::move(open), test_support::test_runtime()));
    }

    static inline test_support::TempDir* scratch_ = nullptr;
    static inline test_support::TestCa* ca_ = nullptr;
    std::unique_ptr<FakeProvider> provider;
    std::unique_ptr<Browser> browser;
    mail::OAuthConfig config;
};

TEST_F(OAuthSignIn, BrowserSignInGivesTokensAndTheAddressTheProviderNames) {
    struct Row {
        const char* name;
        AuthMethod method;
        Json claims;
        const char* address;
        const char* redirect_host;
    };
    const Row rows[] = {
        {"Google, email claim", AuthMethod::google, Json{{"email", "Ann.Real@Example.TEST"}},
         "ann.real@example.test", "127.0.0.1"},
        {"Microsoft, preferred_username", AuthMethod::microsoft,
         Json{{"preferred_username", "Bo@Work.Example"}}, "bo@work.example", "localhost"},
        {"no e-mail in the token: the typed address", AuthMethod::google, Json{{"sub", "1"}},
         "typed@example.test", "127.0.0.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The claims set here are what the fake puts in its ID token. The expected address is the
        // lower-cased email or preferred_username. The third row has no address claim, so the
        // address typed by the user is kept.
        provider->behaviour().id_claims = row.claims;
        auto grant = sign_in(row.method, "typed@example.test", opener());
        ASSERT_TRUE(grant) << grant.error();
        EXPECT_EQ(grant->access_token.view(), "ya29.fake-access");
        EXPECT_EQ(grant->refresh_token.view(), "1//fake-refresh");
        EXPECT_EQ(grant->address, row.address);

        // The user's browser ended on the listener's page.
        const auto [status, page] = browser->last_page();
        EXPECT_EQ(status, 200);
        EXPECT_NE(page.find("Done. You can close this tab and return to Lumarth."),
                  std::string::npos);

        // What the provider was asked: PKCE with S256, the redirect on the loopback listener.
        auto asked = provider->last_authorize();
        EXPECT_EQ(asked["client_id"], "test-client");
        EXPECT_EQ(asked["response_type"], "code");
        EXPECT_EQ(asked["code_challenge_method"], "S256");
        // S256 takes the SHA-256 of the verifier and encodes it as unpadded base64url. The 32-byte
        // hash therefore becomes ceil(32 * 8 / 6) = 43 characters.
        EXPECT_EQ(asked["code_challenge"].size(), 43u);
        EXPECT_EQ(asked["state"].size(), 32u);
        EXPECT_EQ(asked["login_hint"], "typed@example.test");
        EXPECT_TRUE(
            asked["redirect_uri"].starts_with(std::string("http://") + row.redirect_host + ":"));
        EXPECT_TRUE(asked["redirect_uri"].ends_with("/callback"));
        // access_type is expected only in Google's authorisation request.
        EXPECT_EQ(asked.count("access_type"), row.method == AuthMethod::google ? 1u : 0u);
        // The exchange carried the verifier (the provider checked it) and the secret only where
        // the registration has one.
        const auto exchange = provider->token_requests().back();
        // A 64-character verifier lies within PKCE's allowed range of 43 to 128 characters.
        EXPECT_EQ(exchange.at("code_verifier").size(), 64u);
        EXPECT_EQ(exchange.count("client_secret"), row.method == AuthMethod::google ? 1u : 0u);
    }
}

// The sections run in this order on one provider. Each one restores what it changed, such as the
// deny flag, before the next sign-in.
TEST_F(OAuthSignIn, RedirectsThatDoNotCarryACodeEndOrLeaveTheSignInWaiting) {
    // Declined at the provider.
    provider->behaviour().deny = "access_denied";
    auto declined = sign_in(AuthMethod::google, "a@example.test", opener());
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().code, "OAUTH_CANCELLED");
    // A refusal ends the sign-in at once with an error page, and no code is exchanged.
    EXPECT_EQ(browser->last_page().first, 400);
    EXPECT_TRUE(provider->token_requests().empty());
    provider->behaviour().deny.reset();

    // Strangers on the listener first: a favicon, a forged redirect, a connection that says
    // nothing. None ends the sign-in; the real redirect then does.
    Browser* b = browser.get();
    // This opener sends stray requests to the listener before the real redirect. All of them run
    // inside a single browser visit, so they reach the listener one after another.
    auto probing = [b](const std::string& url) -> core::Result<void> {
        b->visit([b, url] {
            const std::string loopback = url.substr(url.find("redirect_uri=") + 13);
            const std::string base = url_decode(loopback.substr(0, loopback.find('&')));
            const std::string origin = base.substr(0, base.rfind('/'));
            // Connected, but not a word: answered by nobody, and no obstacle to the others.
            std::thread([origin] {
                CURL* curl = curl_easy_init();
                curl_easy_setopt(curl, CURLOPT_URL, origin.c_str());
                curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
                curl_easy_perform(curl);
                std::this_thread::sleep_for(std::chrono::seconds(2));
                curl_easy_cleanup(curl);
            }).detach();
            // A favicon gets 404 and a wrong state gets 400. Neither ends the sign-in, because the
            // final visit to the real URL still produces the grant.
            EXPECT_EQ(b->get(origin + "/favicon.ico").first, 404);
            EXPECT_EQ(b->get(base + "?code=forged&state=not-the-state").first, 400);
            return b->get(url);
        });
        return {};
    };
    auto granted = sign_in(AuthMethod::google, "a@example.test", probing);
    ASSERT_TRUE(granted) << granted.error();

    // Nobody comes back.
    config.redirect_wait = 300ms;
    auto nobody = sign_in(AuthMethod::google, "a@example.test",
                          [](const std::string&) -> core::Result<void> { return {}; });
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().code, "OAUTH_TIMEOUT");

    // No browser to open.
    auto no_browser =
        sign_in(AuthMethod::google, "a@example.test", [](const std::string&) -> core::Result<void> {
            // The opener's own error is returned unchanged, code and all.
            return std::unexpected(core::app_error_new("INTERNAL"));
        });
    ASSERT_FALSE(no_browser);
    EXPECT_EQ(no_browser.error().code, "INTERNAL");
}

// Each row changes the provider or the config in one way and names the error code and the
// retryable flag that sign-in must return.
TEST_F(OAuthSignIn, TheCodeExchangeFailsWithTheCodeOfItsCause) {
    struct Row {
        const char* name;
        std::function<void(FakeProvider::Behaviour&, mail::OAuthConfig&)> change;
        const char* code;
        bool retryable;
    };
    const Row rows[] = {
        {"provider refuses", [](auto& b, auto&) { b.token_status = 400; }, "MAIL_SIGN_IN_FAILED",
         false},
        {"wrong client", [](auto& b, auto&) { b.client_id = "someone-else"; },
         "MAIL_SIGN_IN_FAILED", false},
        {"no refresh token", [](auto& b, auto&) { b.send_refresh_token = false; }, "OAUTH_FAILED",
         false},
        {"token endpoint down",
         [](auto&, auto& c) {
             // Pointing the token URL at a closed port is the only row with a network failure, and
             // the only one expected to be retryable.
             c.google.endpoints.token_url = test_support::closed_port_url() + "/token";
         },
         "NETWORK_UNAVAILABLE", true},
        {"no registration", [](auto&, auto& c) { c.google.registration.reset(); },
         "OAUTH_NOT_CONFIGURED", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows mutate the provider's behaviour and the config, so each row starts from fresh().
        // Without it, a 400 status from one row would decide every row after it.
        fresh();
        row.change(provider->behaviour(), config);
        auto grant = sign_in(AuthMethod::google, "a@example.test", opener());
        ASSERT_FALSE(grant);
        EXPECT_EQ(grant.error().code, row.code);
        EXPECT_EQ(grant.error().retryable, row.retryable);
    }
}

// Where the provider sends the browser: the Location of its authorisation answer.
std::string redirect_of(const std::string& authorize_url, const std::filesystem::path& ca_file) {
    // FOLLOWLOCATION is never set, so curl stops at the provider's first answer, and
    // CURLINFO_REDIRECT_URL holds the Location that the answer gives. The body is collected and
    // thrown away. Any failure returns an empty string. NOSIGNAL lets the timeout work on a
    // browser thread.
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, authorize_url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &test_support::service_double_detail::collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    std::string location;
    char* found = nullptr;
    if (curl_easy_perform(curl) == CURLE_OK &&
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &found) == CURLE_OK && found) {
        location = found;
    }
    curl_easy_cleanup(curl);
    return location;
}

TEST_F(OAuthSignIn, TheRedirectIsReceivedOnEitherLoopbackAddress) {
    // "localhost" may lead the browser to [::1] as well as to 127.0.0.1: the listener holds the
    // port on both, so no other program can take the other one and receive the code.
    for (const char* host : {"127.0.0.1", "[::1]"}) {
        SCOPED_TRACE(host);
        // Microsoft's endpoints redirect to "localhost". Each pass rewrites that host to a literal
        // loopback address before the browser follows the redirect.
        Browser* b = browser.get();
        const std::filesystem::path ca = ca_->ca_file;
        const std::string to(host);
        auto via = [b, ca, to](const std::string& url) -> core::Result<void> {
            b->visit([b, ca, to, url] {
                std::string redirect = redirect_of(url, ca);
                const std::size_t start = redirect.find("//localhost:");
                // If the redirect does not name localhost, the visit ends with status 0, no code
                // reaches the listener, and the sign-in fails.
                if (start == std::string::npos) return std::pair<long, std::string>{0, redirect};
                redirect.replace(start + 2, 9, to);
                return b->get(redirect);
            });
            return {};
        };
        auto grant = sign_in(AuthMethod::microsoft, "a@example.test", via);
        ASSERT_TRUE(grant) << grant.error();
        EXPECT_EQ(browser->last_page().first, 200);
    }
}

TEST(OAuthLoopbackListener, ConnectionsPastTheCapAreClosedAndTheRestStillAnswered) {
    // The listener is bound without any sign-in. The 120-second timeout is the two-minute wait for
    // a request mentioned below.
    auto bound = mail::OAuthLoopback::bind(test_support::test_runtime().executor(), 120s);
    ASSERT_TRUE(bound) << bound.error();
    auto loopback = *bound;
    EXPECT_TRUE(loopback->dual_stack());
    loopback->start("expected-state");
    // A loopback connect completes as soon as the kernel queues it, whether or not the listener
    // has accepted it yet.
    const auto connect_to = [&](int family) {
        core::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (family == AF_INET) {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(loopback->port());
            EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        } else {
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_addr = in6addr_loopback;
            addr.sin6_port = htons(loopback->port());
            EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        }
        return fd;
    };
    // One more than the cap: the listener accepts them from its two addresses in an order of its
    // own, so whichever it accepts last is the one it closes. Closed means EOF before the safety
    // limit (an answered connection waits for its request for two minutes).
    std::vector<core::UniqueFd> silent;
    // The loop runs from 0 through kMaxConnections inclusive, giving one socket past the cap. Even
    // indices use IPv4 and odd ones IPv6, so with a cap of N, both addresses receive sockets.
    for (int i = 0; i <= mail::OAuthLoopback::kMaxConnections; ++i) {
        silent.push_back(connect_to(i % 2 ? AF_INET6 : AF_INET));
    }
    std::vector<pollfd> polled;
    for (const auto& fd : silent) polled.push_back({fd.get(), POLLIN, 0});
    int closed = 0;
    // Until the first is closed, then a second more for any other.
    for (int waits = 0, after = 0; waits < 60 && after < 2; ++waits) {
        if (closed) ++after;
        if (::poll(polled.data(), polled.size(), closed ? 500 : 1000) <= 0) continue;
        for (pollfd& p : polled) {
            // A socket that woke is read once without blocking and then set to -1, which poll
            // ignores. Only a zero-byte read, meaning EOF, counts as a close. Data or an error is
            // not counted.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
            char c;
            if (::recv(p.fd, &c, 1, MSG_DONTWAIT) == 0) ++closed;
            p.fd = -1;
        }
    }
    EXPECT_EQ(closed, 1);
    // Closing every silent socket frees the listener's slots for the requests below.
    silent.clear();  // their answers end with them

    // Room again: a request is answered, on either address.
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "[::1]");
        std::string head;
        // The listener may not yet have noticed the closed sockets. Up to 100 attempts, 50 ms
        // apart, give it about five seconds to make room.
        for (int attempt = 0; attempt < 100 && head.empty(); ++attempt) {
            core::UniqueFd fd = connect_to(family);
            const std::string request = "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n";
            (void)::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
            char buffer[64] = {};
            const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer - 1, 0);
            if (n > 0) head.assign(buffer, static_cast<std::size_t>(n));
            if (head.empty()) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(head.starts_with("HTTP/1.1 404 Not Found")) << head;
    }
    // Stopping explicitly ends the listener before the test returns.
    loopback->stop();
}

class OAuthRefresh : public OAuthSignIn {
protected:
    void SetUp() override {
        OAuthSignIn::SetUp();
        folder = std::make_unique<mail_test::TempFolder>("refresh");
        // Every test gets its own folder and store, so planted mailboxes and secrets never cross
        // between tests.
        world = std::make_unique<mail_test::MailWorld>(folder->path(), "http://127.0.0.1:9");
    }
    void TearDown() override {
        world.reset();
        folder.reset();
        OAuthSignIn::TearDown();
    }

    core::Result<mail::ImapCredential> refresh(const mail::LocalMailbox& box) {
        // The credential is built from the mailbox's stored secret. For OAuth mailboxes this also
        // uses the provider from config, and a rotated refresh token is written back to the store.
        return mail::oauth_refresh_access(*world->store, *world->secrets, box, config);
    }

    mail::LocalMailbox planted(AuthMethod method, const std::string& secret) {
        // The counter n makes each planted mailbox's id unique within a test.
        mail::LocalMailbox box = mail_test::local(mail_test::unique_id(std::to_string(++n)));
        box.method = method;
        world->plant(box, secret);
        return box;
    }

    std::unique_ptr<mail_test::TempFolder> folder;
    std::unique_ptr<mail_test::MailWorld> world;
    int n = 0;
};

TEST_F(OAuthRefresh, GivesEachMailboxItsCredentialAndKeepsARotatedToken) {
    // An OAuth mailbox stores its secret as JSON naming the provider and the refresh token.
    const std::string stored = R"({"provider":"google","refresh":"1//fake-refresh"})";

    // An app-password mailbox gets its stored secret back as a plain password credential.
    auto password = refresh(planted(AuthMethod::app_password, "app-pass"));
    ASSERT_TRUE(password) << password.error();
    EXPECT_EQ(password->kind, mail::ImapCredential::Kind::password);
    EXPECT_EQ(password->secret.view(), "app-pass");

    // Without a new refresh token the stored one stays.
    const mail::LocalMailbox kept = planted(AuthMethod::google, stored);
    auto access = refresh(kept);
    ASSERT_TRUE(access) << access.error();
    EXPECT_EQ(access->kind, mail::ImapCredential::Kind::xoauth2);
    EXPECT_EQ(access->secret.view(), "ya29.fake-access");
    // The fake sent no new refresh token, so the stored JSON is left byte for byte.
    EXPECT_EQ(world->secret_of(kept.id), stored);

    // A rotated one replaces it.
    provider->behaviour().rotated_refresh = "1//rotated";
    const mail::LocalMailbox rotated = planted(AuthMethod::google, stored);
    ASSERT_TRUE(refresh(rotated));
    EXPECT_EQ(world->secret_of(rotated.id), R"({"provider":"google","refresh":"1//rotated"})");

    // A mailbox forgotten meanwhile does not get its secret back.
    mail::LocalMailbox gone = planted(AuthMethod::google, stored);
    // The mailbox is removed between planting and refreshing. The refresh must fail with NOT_FOUND
    // and must not write the rotated secret back.
    ASSERT_TRUE(world->store->mail_store_remove(gone.id));
    auto vanished = refresh(gone);
    ASSERT_FALSE(vanished);
    EXPECT_EQ(vanished.error().code, "NOT_FOUND");
    EXPECT_EQ(world->secret_of(gone.id), std::nullopt);
}

TEST_F(OAuthRefresh, FailsWithoutAUsableSecretOrRegistration) {
    // This mailbox is never planted, so it has no stored secret, and the refresh fails as a
    // sign-in failure.
    mail::LocalMailbox missing = mail_test::local(mail_test::unique_id("missing"));
    missing.method = AuthMethod::google;
    auto none = refresh(missing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, "MAIL_SIGN_IN_FAILED");

    // A stored secret that is not JSON fails the same way as a missing one.
    auto garbled = refresh(planted(AuthMethod::microsoft, "not json"));
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().code, "MAIL_SIGN_IN_FAILED");

    // This build's own configuration: no registration, so no request at all.
    const auto box = planted(AuthMethod::google, R"({"provider":"google","refresh":"r"})");
    auto built =
        mail::oauth_refresh_access(*world->store, *world->secrets, box, mail::oauth_build_config());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().code, "OAUTH_NOT_CONFIGURED");

    // Once the fake's refresh_token no longer equals the stored "r", the provider's refusal is
    // reported as MAIL_SIGN_IN_FAILED. The box can be reused here because the build-config call
    // before it sent nothing.
    provider->behaviour().refresh_token = "revoked-elsewhere";
    auto refused = refresh(box);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "MAIL_SIGN_IN_FAILED");
}

}  // namespace
}  // namespace lumarth::mail_imap_test
