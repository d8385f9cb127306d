#pragma once

// Google and Microsoft mailboxes without an app password: the user signs in to the provider in the
// default browser, the provider redirects to a listener on the loopback interface, and the program
// exchanges the code (authorisation-code grant with PKCE, S256) for an access token, used for IMAP
// XOAUTH2, and a refresh token, kept as the mailbox's secret. Every later session of such a mailbox
// first gets a fresh access token with the refresh token (oauth_refresh_access).
//
// Both need a client registration at the provider, a value of the build configuration
// (LUMARTH_OAUTH_GOOGLE_CLIENT_ID and friends). A build without one answers OAUTH_NOT_CONFIGURED
// before any network traffic.
//
// Codes, verifiers and tokens are never logged, and are zeroed once used.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/http.h"
#include "api/secret_text.h"
#include "core/error.h"
#include "core/secret_store.h"
#include "mail/imap/session.h"
#include "mail/local_mailbox.h"
#include "runtime/runtime.h"

namespace lumarth::mail {

class MailStore;

struct OAuthClientRegistration {
    std::string client_id;
    std::optional<std::string> client_secret;  // sent only in token requests
};

// Where a provider's endpoints are, and what it is asked for.
struct OAuthEndpoints {
    std::string authorize_url;
    std::string token_url;
    std::string scope;
    // The redirect's host: "127.0.0.1" (Google) or "localhost" (Microsoft).
    std::string redirect_host;
    bool offline_consent = false;  // Google's access_type=offline and prompt=consent
};

struct OAuthProviderConfig {
    OAuthEndpoints endpoints;
    std::optional<OAuthClientRegistration> registration;
};

struct OAuthConfig {
    OAuthProviderConfig google;
    OAuthProviderConfig microsoft;
    // How long the sign-in waits for the browser's redirect.
    std::chrono::milliseconds redirect_wait = std::chrono::seconds(300);
    // How long one loopback connection may take to send its request, and to take the answer.
    std::chrono::milliseconds loopback_io = std::chrono::seconds(5);
    // Token requests; the build's own client has a time-out of 30 s.
    std::shared_ptr<api::HttpClient> http;

    const OAuthProviderConfig* provider(AuthMethod method) const;
};

// The providers' public endpoints with the build's client registrations (none in this build)
// and a token client with a 30-second time-out. Built once.
const OAuthConfig& oauth_build_config();
// True when the build carries a client registration for the method's provider (the presets'
// `oauth` flags).
bool oauth_client_registered(AuthMethod method);

// ---- pieces of the flow ------------------------------------------------------------------------

// `bytes` random bytes from the operating system, as URL-safe Base64 without padding.
std::string oauth_random_token(std::size_t bytes);
// URL-safe Base64 (no padding) of the SHA-256 of the verifier's text.
std::string pkce_challenge(std::string_view verifier);
// The authorisation URL: the endpoint with client_id, redirect_uri, response_type, scope, state,
// code_challenge, code_challenge_method, login_hint, and for Google access_type and prompt.
std::string oauth_authorize_url(const OAuthEndpoints& endpoints, std::string_view client_id,
                                std::string_view redirect_uri, std::string_view state,
                                std::string_view code_challenge, std::string_view address);

// What a request to the loopback listener means.
struct CallbackNotFound {};
struct CallbackBadState {};
using CallbackOutcome = std::variant<api::SecretText /* the code */, core::AppError,
                                     CallbackBadState, CallbackNotFound>;
// Reads the request line: a GET of "/callback" with the right `state` carries the code, an
// `error` (OAUTH_CANCELLED) or neither (OAUTH_FAILED); a wrong or missing state is "bad state";
// anything else "not found".
CallbackOutcome oauth_parse_callback(std::string_view request_line, std::string_view state);

// The page the loopback listener answers with, whole (status line, headers, body).
std::string oauth_loopback_response(int status);

// The e-mail an id token names (`email`, else `preferred_username`), lower-cased; the signature
// is not checked.
std::optional<std::string> oauth_id_token_email(std::string_view id_token);

// The token endpoint's reply.
struct OAuthTokenResponse {
    api::SecretText access_token;
    std::optional<api::SecretText> refresh_token;
    std::optional<std::string> id_token;
};
std::optional<OAuthTokenResponse> oauth_token_response_from(std::string_view body);

// ---- the flows ---------------------------------------------------------------------------------

// What a finished sign-in gives the connection.
struct OAuthGrant {
    api::SecretText access_token;
    api::SecretText refresh_token;
    std::string address;  // the id token's e-mail when it names one, else the typed address
};

// Opens a URL in the user's default browser (the shell's opener).
using UrlOpener = std::function<core::Result<void>(const std::string& url)>;

// The browser sign-in for `method` ("google" or "microsoft"). OAUTH_NOT_CONFIGURED without a
// registration; INTERNAL when the listener cannot be bound or the browser not opened;
// OAUTH_TIMEOUT when no redirect comes in time; OAUTH_CANCELLED or OAUTH_FAILED from the
// redirect; NETWORK_UNAVAILABLE (retryable), MAIL_SIGN_IN_FAILED or OAUTH_FAILED from the code
// exchange.
runtime::Task<core::Result<OAuthGrant>> oauth_sign_in(const OAuthConfig& config, AuthMethod method,
                                                      std::string address, UrlOpener opener,
                                                      runtime::Runtime& runtime);

// The IMAP credential of a stored mailbox: the app password as stored, or a fresh access token
// from the stored refresh token (a rotated refresh token is stored again, through
// mail_secret_store_verified). Blocking: keyring and HTTP; run it on the blocking pool.
core::Result<ImapCredential> oauth_refresh_access(MailStore& store, core::SecretStore& secrets,
                                                  const LocalMailbox& mailbox,
                                                  const OAuthConfig& config);

}  // namespace lumarth::mail
