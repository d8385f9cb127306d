/*
 * Implements the OAuth sign-in and token refresh for Google and Microsoft mailboxes. oauth_sign_in
 * binds an OAuthLoopback listener and makes a state and a PKCE verifier with oauth_random_token.
 * It opens oauth_authorize_url in the browser, waits for the listener's first result (which
 * oauth_parse_callback derived from the redirect), then trades the code for tokens in
 * exchange_code. oauth_refresh_access posts the stored refresh token to the same token endpoint
 * and writes back any rotated refresh token. Both flows send through token_request and the one
 * HttpClient of the config that oauth_build_config builds once.
 */
#include "mail/oauth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "core/json.h"
#include "core/url.h"
#include "core/utf8.h"
#include "mail/imap/lowercase.h"
#include "mail/oauth_loopback.h"
#include "mail/store.h"

#ifndef LUMARTH_OAUTH_GOOGLE_CLIENT_ID
#define LUMARTH_OAUTH_GOOGLE_CLIENT_ID ""
#endif
#ifndef LUMARTH_OAUTH_GOOGLE_CLIENT_SECRET
#define LUMARTH_OAUTH_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef LUMARTH_OAUTH_MICROSOFT_CLIENT_ID
#define LUMARTH_OAUTH_MICROSOFT_CLIENT_ID ""
#endif
#ifndef LUMARTH_OAUTH_MICROSOFT_CLIENT_SECRET
#define LUMARTH_OAUTH_MICROSOFT_CLIENT_SECRET ""
#endif

namespace lumarth::mail {
namespace {

using api::SecretText;
using core::app_error_new;
using core::AppError;

std::string base64url(const unsigned char* bytes, std::size_t size) {
    // Room for 4 characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock writes
    // after them.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes,
                                        static_cast<int>(size));
    // Drops the NUL, since written counts only the Base64 characters; the "=" padding is cut next.
    out.resize(static_cast<std::size_t>(written));
    while (!out.empty() && out.back() == '=') out.pop_back();
    // Standard to URL-safe alphabet: a 32-byte SHA-256 digest gives 44 characters with one "=", so
    // 43 URL-safe characters come out.
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

// URL-safe Base64 without padding; none for anything else.
std::optional<std::string> base64url_decode(std::string_view text) {
    // Only "-", "_", letters and digits are accepted, so any "=", space or dot makes the whole
    // text invalid.
    std::string standard;
    standard.reserve(text.size() + 3);
    for (char c : text) {
        if (c == '-') {
            standard.push_back('+');
        } else if (c == '_') {
            standard.push_back('/');
        } else if (std::isalnum(static_cast<unsigned char>(c))) {
            standard.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    // Four characters carry 3 bytes; one leftover character can hold no whole byte, while 2 or 3
    // leftover characters carry 1 or 2 bytes.
    if (standard.size() % 4 == 1) return std::nullopt;
    std::size_t padding = 0;
    // Pads to a multiple of 4 for EVP_DecodeBlock, counting how many "=" were added.
    while (standard.size() % 4 != 0) {
        standard.push_back('=');
        ++padding;
    }
    std::string out(standard.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(standard.data()),
                                        static_cast<int>(standard.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts each padded group as 3 whole bytes, so the added padding is taken
    // off: "YQ" becomes "YQ==", decodes as 3 bytes and keeps 1.
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

// application/x-www-form-urlencoded, as browsers write a query: letters, digits and "*-._" stay,
// a space becomes "+", every other byte "%XX".
void form_encode_into(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // High nibble first: "/" becomes "%2F", and "a b/" as a whole becomes "a+b%2F".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}

// Appends name=value with "&" before every pair but the first, so a fresh query or form must start
// from an empty string.
void form_pair(std::string& out, std::string_view name, std::string_view value) {
    if (!out.empty()) out.push_back('&');
    form_encode_into(out, name);
    out.push_back('=');
    form_encode_into(out, value);
}

// The value of one hex digit in either case, or -1 so callers can reject anything else.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding with "+" as a space; a "%" without two hex digits stays as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // Combines the two digits: "%41" gives 4 * 16 + 1, the byte "A"; "%4" at the end or
            // "%zz" takes the last branch instead.
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    // Decoded bytes such as "%FF" need not be valid UTF-8, so the result goes through
    // core::utf8_lossy before it is compared with names or returned.
    return core::utf8_lossy(out);
}

// No client id means no registration, which the flows report as OAUTH_NOT_CONFIGURED; an empty
// secret leaves client_secret unset, so token requests omit it.
std::optional<OAuthClientRegistration> build_registration(std::string_view id,
                                                          std::string_view secret) {
    if (id.empty()) return std::nullopt;
    OAuthClientRegistration registration{std::string(id), std::nullopt};
    if (!secret.empty()) registration.client_secret = std::string(secret);
    return registration;
}

// Covers only a request that got no reply at all; HTTP statuses are judged in token_request.
AppError network_unavailable(const core::HttpTransportFailure& failure) {
    return core::app_error_from_http(failure);
}

// Posts a form to the token endpoint. The reply's body, or the code of the failure.
core::Result<OAuthTokenResponse> token_request(const OAuthConfig& config, const std::string& url,
                                               const SecretText& form) {
    // Without an HTTP client nothing can be sent, reported as INTERNAL.
    if (!config.http) return std::unexpected(app_error_new("INTERNAL"));
    api::HttpRequest request;
    request.method = api::HttpMethod::post;
    request.url = url;
    // The request points at the caller's form, so the form must outlive perform.
    request.form_body = &form;
    auto reply = config.http->perform(request);
    if (!reply) return std::unexpected(network_unavailable(reply.error()));
    // Any status outside 200 to 299, such as the provider refusing a code or refresh token, is
    // MAIL_SIGN_IN_FAILED; a 2xx reply that oauth_token_response_from cannot read is OAUTH_FAILED.
    if (reply->status < 200 || reply->status > 299) {
        return std::unexpected(app_error_new("MAIL_SIGN_IN_FAILED"));
    }
    auto tokens = oauth_token_response_from(reply->body.view());
    if (!tokens) return std::unexpected(app_error_new("OAUTH_FAILED"));
    return std::move(*tokens);
}

// The code exchange of step 9 and what follows it; blocking.
core::Result<OAuthGrant> exchange_code(const OAuthConfig& config,
                                       const OAuthProviderConfig& provider, const SecretText& code,
                                       const std::string& redirect_uri, const SecretText& verifier,
                                       const std::string& address) {
    // Precondition: provider.registration is set; oauth_sign_in checks it before the listener is
    // bound.
    const OAuthClientRegistration& client = *provider.registration;
    SecretText form;
    // The form is a SecretText because it carries the code and the verifier.
    form_pair(form.buffer(), "grant_type", "authorization_code");
    form_pair(form.buffer(), "code", code.view());
    form_pair(form.buffer(), "redirect_uri", redirect_uri);
    form_pair(form.buffer(), "client_id", client.client_id);
    // The verifier whose SHA-256 went out as code_challenge in the authorisation URL, letting the
    // provider match the two requests.
    form_pair(form.buffer(), "code_verifier", verifier.view());
    if (client.client_secret) form_pair(form.buffer(), "client_secret", *client.client_secret);
    auto tokens = token_request(config, provider.endpoints.token_url, form);
    if (!tokens) return std::unexpected(tokens.error());
    // Without a refresh token there is nothing to keep as the mailbox's secret for later sessions,
    // so the grant fails as OAUTH_FAILED.
    if (!tokens->refresh_token) return std::unexpected(app_error_new("OAUTH_FAILED"));
    OAuthGrant grant;
    grant.access_token = std::move(tokens->access_token);
    grant.refresh_token = std::move(*tokens->refresh_token);
    std::optional<std::string> named;
    if (tokens->id_token) named = oauth_id_token_email(*tokens->id_token);
    // The id token's e-mail wins over the typed address; with no id token, or one that can't be
    // read, the typed address stays.
    grant.address = named ? *named : address;
    return grant;
}

}  // namespace

// AuthMethod::app_password has no provider and yields null, which callers here treat like a
// missing registration.
const OAuthProviderConfig* OAuthConfig::provider(AuthMethod method) const {
    switch (method) {
        case AuthMethod::google:
            return &google;
        case AuthMethod::microsoft:
            return &microsoft;
        case AuthMethod::app_password:
            break;
    }
    return nullptr;
}

const OAuthConfig& oauth_build_config() {
    // A function-local static is initialised once, and C++ makes concurrent first calls wait for
    // it, so every caller shares one config and one HttpClient.
    static const OAuthConfig config = [] {
        OAuthConfig c;
        // Fields in OAuthEndpoints order: authorize_url, token_url, scope, redirect_host,
        // offline_consent; only Google sets offline_consent.
        c.google.endpoints = {
            "https://accounts.google.com/o/oauth2/v2/auth",
            "https://oauth2.googleapis.com/token",
            "https://mail.google.com/ openid email",
            "127.0.0.1",
            true,
        };
        c.google.registration =
            build_registration(LUMARTH_OAUTH_GOOGLE_CLIENT_ID, LUMARTH_OAUTH_GOOGLE_CLIENT_SECRET);
        c.microsoft.endpoints = {
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
            "https://login.microsoftonline.com/common/oauth2/v2.0/token",
            "https://outlook.office.com/IMAP.AccessAsUser.All offline_access openid email",
            "localhost",
            false,
        };
        c.microsoft.registration = build_registration(LUMARTH_OAUTH_MICROSOFT_CLIENT_ID,
                                                      LUMARTH_OAUTH_MICROSOFT_CLIENT_SECRET);
        api::HttpOptions http;
        http.timeout = std::chrono::seconds(30);
        // A cap of 1 << 20 bytes, 1 MiB, on a token reply.
        http.max_reply_bytes = std::size_t{1} << 20;
        http.pooled_handles = 4;
        c.http = std::make_shared<api::HttpClient>(std::move(http));
        return c;
    }();
    return config;
}

bool oauth_client_registered(AuthMethod method) {
    // False for app_password, whose provider is null, and for a provider built without a client
    // id.
    const OAuthProviderConfig* provider = oauth_build_config().provider(method);
    return provider && provider->registration.has_value();
}

std::string oauth_random_token(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        // The operating system's generator failing is not a state to carry on in.
        std::abort();
    }
    // Base64url of n bytes has ceil(4n / 3) characters: 24 bytes give 32, 48 give 64.
    std::string out = base64url(random.data(), random.size());
    // The raw bytes are wiped, so only the encoded copy is returned.
    OPENSSL_cleanse(random.data(), random.size());
    return out;
}

// Hashes the verifier's characters, not bytes they might encode; the 32-byte digest comes out as
// 43 characters.
std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

std::string oauth_authorize_url(const OAuthEndpoints& endpoints, std::string_view client_id,
                                std::string_view redirect_uri, std::string_view state,
                                std::string_view code_challenge, std::string_view address) {
    // Every value is form-encoded, so the scope's spaces become "+" and the redirect URI's ":" and
    // "/" become "%3A" and "%2F".
    std::string query;
    form_pair(query, "client_id", client_id);
    form_pair(query, "redirect_uri", redirect_uri);
    form_pair(query, "response_type", "code");
    form_pair(query, "scope", endpoints.scope);
    form_pair(query, "state", state);
    form_pair(query, "code_challenge", code_challenge);
    form_pair(query, "code_challenge_method", "S256");
    form_pair(query, "login_hint", address);
    if (endpoints.offline_consent) {
        form_pair(query, "access_type", "offline");
        form_pair(query, "prompt", "consent");
    }
    // An endpoint URL that already has a query gets "&" rather than a second "?".
    const char joiner = endpoints.authorize_url.find('?') == std::string::npos ? '?' : '&';
    return endpoints.authorize_url + joiner + query;
}

CallbackOutcome oauth_parse_callback(std::string_view request_line, std::string_view state) {
    // 1. Words at runs of white space: "GET" and a target.
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    // Stops after two words, so in "GET /callback?x HTTP/1.1" the version and anything after it
    // are never looked at.
    while (pos < request_line.size() && words.size() < 2) {
        while (pos < request_line.size() &&
               std::isspace(static_cast<unsigned char>(request_line[pos]))) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < request_line.size() &&
               !std::isspace(static_cast<unsigned char>(request_line[pos]))) {
            ++pos;
        }
        if (pos > start) words.push_back(request_line.substr(start, pos - start));
    }
    // Any other method, a blank line or a lone word is not found.
    if (words.size() < 2 || words[0] != "GET") return CallbackNotFound{};

    // 2. The target as path and query on the loopback address; only "/callback" is served.
    const std::string_view target = words[1];
    // The target must be a path; an absolute URL or "*" is not found.
    if (target.empty() || target.front() != '/') return CallbackNotFound{};
    // Parsed under a fixed base so core::url_parse splits path and query; the host is compared
    // again so that a target the parser reads as naming another host is refused.
    auto url = core::url_parse(std::string("http://127.0.0.1") + std::string(target));
    if (!url || url->host != "127.0.0.1" || url->path != "/callback") return CallbackNotFound{};

    // 3. The last occurrence of each pair counts.
    std::optional<std::string> code;
    std::optional<std::string> got_state;
    bool error = false;
    // No query at all behaves like an empty one: no state, so bad state.
    const std::string query = url->query.value_or("");
    std::size_t at = 0;
    // "<=" lets the text after the last "&" count as a pair; empty pairs from "&&" or a trailing
    // "&" are skipped, and at passes the end only after the last pair.
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string_view pair = std::string_view(query).substr(at, end - at);
        at = end + 1;
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        // A pair without "=" is a name with an empty value, so a bare "error" still marks an
        // error.
        const std::string name = form_decode(pair.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        if (name == "code") {
            // A repeated code replaces the earlier one, which is wiped first: "code=a&code=b"
            // keeps b.
            if (code) OPENSSL_cleanse(code->data(), code->size());
            code = std::move(value);
        } else if (name == "state") {
            got_state = std::move(value);
        } else if (name == "error") {
            // Only the presence of error counts; its value is not read.
            error = true;
        }
    }
    // The code moves into a SecretText before any return, so every path below holds it there.
    SecretText owned_code = code ? SecretText::take(*code) : SecretText();

    // 4. to 7.
    if (!got_state || *got_state != state) return CallbackBadState{};
    if (error) return app_error_new("OAUTH_CANCELLED");
    // A code that is present but empty, as in "code=&state=...", falls through to OAUTH_FAILED.
    if (!owned_code.empty()) return owned_code;
    return app_error_new("OAUTH_FAILED");
}

std::string oauth_loopback_response(int status) {
    std::string_view status_line;
    std::string_view message;
    // Any status other than 200 and 400 gets the 404 page.
    switch (status) {
        case 200:
            status_line = "200 OK";
            message = "Done. You can close this tab and return to Lumarth.";
            break;
        case 400:
            status_line = "400 Bad Request";
            message =
                "Lumarth couldn\u2019t finish the sign-in. You can close this tab and try again in "
                "Lumarth.";
            break;
        default:
            status_line = "404 Not Found";
            message = "Not found.";
            break;
    }
    std::string body =
        "<!doctype html><meta charset=utf-8><title>Lumarth</title><body style=\""
        "font-family:Segoe UI,sans-serif;background:#0a0b0d;color:#c3c8cf;display:grid;"
        "place-items:center;height:100vh;margin:0\"><p>";
    body.append(message).append("</p></body>");
    std::string out = "HTTP/1.1 ";
    // Content-Length counts the body's bytes, not its characters; Connection: close matches
    // reply() closing the socket after one answer.
    out.append(status_line)
        .append("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ")
        .append(std::to_string(body.size()))
        .append("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n")
        .append(body);
    return out;
}

std::optional<std::string> oauth_id_token_email(std::string_view id_token) {
    // Splits the token at its dots as header.payload.signature; only the part between the first
    // two dots is read.
    const std::size_t first = id_token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = id_token.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // Trailing "=" is stripped first because base64url_decode rejects "=" anywhere.
    std::string_view payload = id_token.substr(first + 1, second - first - 1);
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    auto decoded = base64url_decode(payload);
    if (!decoded) return std::nullopt;
    auto json = core::json_parse(*decoded);
    if (!json || !json->is_object()) return std::nullopt;
    const core::Json* value = nullptr;
    // email takes precedence over preferred_username; if email exists but is not a string the
    // result is none, without trying the other key.
    if (auto it = json->find("email"); it != json->end()) {
        value = &*it;
    } else if (auto other = json->find("preferred_username"); other != json->end()) {
        value = &*other;
    }
    if (!value || !value->is_string()) return std::nullopt;
    return unicode_lower(value->get_ref<const std::string&>());
}

std::optional<OAuthTokenResponse> oauth_token_response_from(std::string_view body) {
    auto json = core::json_parse(body, core::JsonReadOptions{.max_depth = 64});
    if (!json || !json->is_object()) return std::nullopt;
    auto access = json->find("access_token");
    // access_token is required and must be a string, or the reply is unusable.
    if (access == json->end() || !access->is_string()) return std::nullopt;
    OAuthTokenResponse out;
    // get_ref on the non-const parse result hands the JSON's own string to SecretText::take.
    out.access_token = SecretText::take(access->get_ref<std::string&>());
    // refresh_token and id_token may be missing or null; present with any other type, the whole
    // reply is rejected.
    if (auto it = json->find("refresh_token"); it != json->end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        out.refresh_token = SecretText::take(it->get_ref<std::string&>());
    }
    if (auto it = json->find("id_token"); it != json->end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        // The id token stays plain text: it is only read for its e-mail.
        out.id_token = it->get<std::string>();
    }
    return out;
}

runtime::Task<core::Result<OAuthGrant>> oauth_sign_in(const OAuthConfig& config, AuthMethod method,
                                                      std::string address, UrlOpener opener,
                                                      runtime::Runtime& runtime) {
    // 1. Only a build with a client registration signs in.
    const OAuthProviderConfig* provider = config.provider(method);
    // app_password also ends here, as provider() gives it no provider.
    if (!provider || !provider->registration) {
        co_return std::unexpected(app_error_new("OAUTH_NOT_CONFIGURED"));
    }

    // 2. The listener, bound before the browser opens, so an early redirect waits in its queue.
    auto loopback = OAuthLoopback::bind(runtime.executor(), config.loopback_io);
    // The bind failure is passed on as it is, which OAuthLoopback::bind makes INTERNAL.
    if (!loopback) co_return std::unexpected(loopback.error());

    // 3. and 4.
    const std::string redirect_uri = "http://" + provider->endpoints.redirect_host + ":" +
                                     std::to_string((*loopback)->port()) + "/callback";
    const std::string state = oauth_random_token(24);
    std::string verifier_text = oauth_random_token(48);
    const SecretText verifier = SecretText::take(verifier_text);
    const std::string url =
        oauth_authorize_url(provider->endpoints, provider->registration->client_id, redirect_uri,
                            state, pkce_challenge(verifier.view()), address);

    // 5. The browser, through the shell (which may wait for the main thread).
    const UrlOpener* open_at = &opener;
    // The lambda holds pointers into this coroutine's frame; they are valid only while the
    // coroutine waits at the co_await below, so the blocking call must finish before it resumes.
    const std::string* url_at = &url;
    auto open = [open_at, url_at]() -> core::Result<void> {
        // An empty opener is INTERNAL, like a failing one.
        if (!*open_at) return std::unexpected(app_error_new("INTERNAL"));
        return (*open_at)(*url_at);
    };
    core::Result<void> opened = co_await runtime.blocking(open);
    // The listener is stopped so no socket stays bound after a failed open; the opener's own error
    // is replaced by INTERNAL.
    if (!opened) {
        (*loopback)->stop();
        co_return std::unexpected(app_error_new("INTERNAL"));
    }

    // 6. to 8. The first result of the listener, within the wait.
    (*loopback)->start(state);
    // Redirects that arrive before start sit in the listen backlog; bad-state and not-found
    // requests deliver nothing, so only a real code or error ends the wait early.
    const auto end = co_await (*loopback)->results()->wait(config.redirect_wait);
    (*loopback)->stop();
    // The listener was stopped above, before any of these returns.
    if (end == LoopbackShot::End::timed_out) {
        co_return std::unexpected(app_error_new("OAUTH_TIMEOUT"));
    }
    if (end == LoopbackShot::End::closed) co_return std::unexpected(app_error_new("INTERNAL"));
    LoopbackResult result = (*loopback)->results()->take();
    // OAUTH_CANCELLED or OAUTH_FAILED from the redirect is returned as it is.
    if (auto* error = std::get_if<core::AppError>(&result)) co_return std::unexpected(*error);
    // Anything else is the code, since reply() delivers only a code or an AppError.
    const SecretText code = std::move(std::get<SecretText>(result));

    // 9. to 12. The code exchange.
    const OAuthConfig* config_at = &config;
    // Pointers again, under the same rule as the opener: the blocking exchange must finish before
    // this frame resumes.
    const SecretText* code_at = &code;
    const std::string* redirect_at = &redirect_uri;
    const SecretText* verifier_at = &verifier;
    const std::string* address_at = &address;
    auto exchange = [config_at, provider, code_at, redirect_at, verifier_at,
                     address_at]() -> core::Result<OAuthGrant> {
        return exchange_code(*config_at, *provider, *code_at, *redirect_at, *verifier_at,
                             *address_at);
    };
    // The token request blocks, so it runs through runtime.blocking and this coroutine resumes
    // with its result.
    co_return co_await runtime.blocking(exchange);
}

core::Result<ImapCredential> oauth_refresh_access(MailStore& store, core::SecretStore& secrets,
                                                  const LocalMailbox& mailbox,
                                                  const OAuthConfig& config) {
    // 1. The stored secret.
    auto stored = secrets.secret_get_chunked(mail_secret_key(mailbox.id));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(app_error_new("MAIL_SIGN_IN_FAILED"));
    SecretText secret = SecretText::take(**stored);

    // 2. An app password is the credential itself.
    if (mailbox.method == AuthMethod::app_password) return ImapCredential::password(secret.view());

    // 3. and 4.
    auto oauth = oauth_secret_from_text(secret.view());
    if (!oauth) return std::unexpected(app_error_new("MAIL_SIGN_IN_FAILED"));
    SecretText refresh = SecretText::take(oauth->refresh);
    // Checked only after the stored secret is read, so a keyring error is reported ahead of
    // OAUTH_NOT_CONFIGURED.
    const OAuthProviderConfig* provider = config.provider(mailbox.method);
    if (!provider || !provider->registration) {
        return std::unexpected(app_error_new("OAUTH_NOT_CONFIGURED"));
    }

    // 5. and 6.
    SecretText form;
    form_pair(form.buffer(), "grant_type", "refresh_token");
    form_pair(form.buffer(), "refresh_token", refresh.view());
    form_pair(form.buffer(), "client_id", provider->registration->client_id);
    if (provider->registration->client_secret) {
        form_pair(form.buffer(), "client_secret", *provider->registration->client_secret);
    }
    // Same endpoint and error mapping as the code exchange: a refused refresh token, like any
    // non-2xx reply, is MAIL_SIGN_IN_FAILED.
    auto tokens = token_request(config, provider->endpoints.token_url, form);
    if (!tokens) return std::unexpected(tokens.error());

    // 7. A rotated refresh token replaces the stored one.
    if (tokens->refresh_token) {
        // The new secret keeps the provider recorded with the old one.
        OAuthSecret rotated{oauth->provider, std::string(tokens->refresh_token->view())};
        auto text = oauth_secret_to_text(rotated);
        // The plain copy in rotated is wiped once it has been turned into text.
        OPENSSL_cleanse(rotated.refresh.data(), rotated.refresh.size());
        if (!text) return std::unexpected(app_error_new("INTERNAL"));
        SecretText owned = SecretText::take(*text);
        // If the rotated token cannot be stored, the call fails and the new access token is
        // dropped.
        if (auto written = store.mail_secret_store_verified(mailbox.id, owned.view()); !written) {
            return std::unexpected(written.error());
        }
    }

    // 8. Not cached: every call refreshes.
    return ImapCredential::xoauth2(tokens->access_token.view());
}

}  // namespace lumarth::mail
