#pragma once

// An OAuth provider on loopback over HTTPS (the test CA), enough for the program's browser sign-in:
// GET /authorize remembers the request and redirects to its redirect_uri with a code (or an
// error); POST /token exchanges the code only for the right redirect_uri, client and PKCE
// verifier, and refreshes a refresh token. A "browser" follows the authorisation URL the way a
// real one would, in a thread of its own.

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/json.h"
#include "fake_server.h"
#include "mail/oauth.h"

namespace lumarth::mail_imap_test {

inline std::string b64url(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

inline std::string url_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

inline std::map<std::string, std::string> form_fields(std::string_view query) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at < query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string_view::npos) end = query.size();
        const auto pair = query.substr(at, end - at);
        const auto eq = pair.find('=');
        out[url_decode(pair.substr(0, eq))] =
            eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

class FakeProvider {
public:
    // What the provider answers; tests change it before the flow runs.
    struct Behaviour {
        std::string client_id = "test-client";
        std::optional<std::string> deny;  // redirect with this `error` instead of a code
        core::Json id_claims = core::Json{{"email", "Ann.Real@Example.TEST"}};
        bool send_id_token = true;
        bool send_refresh_token = true;
        int token_status = 200;
        std::string access_token = "ya29.fake-access";
        std::string refresh_token = "1//fake-refresh";
        std::optional<std::string> rotated_refresh;  // a refresh answers with this new token
    };

    explicit FakeProvider(const test_support::TestCa& ca)
        : server_(options(ca), [this](FakeConnection& c) { serve(c); }) {}

    std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }

    mail::OAuthEndpoints endpoints(std::string redirect_host, bool google) const {
        return mail::OAuthEndpoints{base() + "/authorize", base() + "/token",
                                    google ? "https://mail.google.com/ openid email"
                                           : "IMAP.AccessAsUser.All offline_access openid email",
                                    std::move(redirect_host), google};
    }

    Behaviour& behaviour() { return behaviour_; }

    std::map<std::string, std::string> last_authorize() {
        std::lock_guard g(mutex_);
        return authorize_;
    }
    std::vector<std::map<std::string, std::string>> token_requests() {
        std::lock_guard g(mutex_);
        return tokens_;
    }

private:
    static FakeServer::Options options(const test_support::TestCa& ca) {
        FakeServer::Options o;
        o.cert_file = ca.cert_file;
        o.key_file = ca.key_file;
        return o;
    }

    void reply(FakeConnection& c, int status, const std::string& headers, const std::string& body) {
        c.send("HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "Content-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

    void serve(FakeConnection& c) {
        auto request = c.read_line();
        if (!request) return;
        std::size_t length = 0;
        while (auto header = c.read_line()) {
            if (header->empty()) break;
            std::string lower = *header;
            for (char& ch : lower)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.starts_with("content-length:")) length = std::stoul(lower.substr(15));
        }
        std::string body;
        while (body.size() < length) {
            auto more = c.read_some();
            if (more.empty()) break;
            body += more;
        }
        const std::string target =
            request->substr(request->find(' ') + 1, request->rfind(' ') - request->find(' ') - 1);
        const auto q = target.find('?');
        const std::string path = target.substr(0, q);
        if (request->starts_with("GET ") && path == "/authorize") {
            auto fields = form_fields(q == std::string::npos ? "" : target.substr(q + 1));
            {
                std::lock_guard g(mutex_);
                authorize_ = fields;
            }
            std::string location = fields["redirect_uri"] + "?state=" + fields["state"];
            location += behaviour_.deny ? "&error=" + *behaviour_.deny : "&code=4%2Fcode-xyz";
            reply(c, 302, "Location: " + location + "\r\n", "");
            return;
        }
        if (request->starts_with("POST ") && path == "/token") {
            auto fields = form_fields(body);
            {
                std::lock_guard g(mutex_);
                tokens_.push_back(fields);
            }
            reply(c, behaviour_.token_status == 200 ? status_for(fields) : behaviour_.token_status,
                  "Content-Type: application/json\r\n", token_body(fields));
            return;
        }
        reply(c, 404, "", "");
    }

    // The exchange succeeds only when everything matches what /authorize was given.
    int status_for(const std::map<std::string, std::string>& f) {
        std::lock_guard g(mutex_);
        if (f.at("client_id") != behaviour_.client_id) return 401;
        if (f.at("grant_type") == "refresh_token") {
            return f.count("refresh_token") && f.at("refresh_token") == behaviour_.refresh_token
                       ? 200
                       : 400;
        }
        if (f.at("grant_type") != "authorization_code") return 400;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        const std::string& verifier = f.count("code_verifier") ? f.at("code_verifier") : "";
        SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
        const bool pkce = b64url(std::string_view(reinterpret_cast<char*>(digest),
                                                  sizeof digest)) == authorize_["code_challenge"];
        const bool same = f.count("code") && f.at("code") == "4/code-xyz" &&
                          f.count("redirect_uri") &&
                          f.at("redirect_uri") == authorize_["redirect_uri"];
        return pkce && same ? 200 : 400;
    }

    std::string token_body(const std::map<std::string, std::string>& f) {
        if (status_for(f) != 200 || behaviour_.token_status != 200)
            return R"({"error":"invalid_grant"})";
        core::Json out{{"access_token", behaviour_.access_token}, {"expires_in", 3599}};
        if (f.at("grant_type") == "refresh_token") {
            if (behaviour_.rotated_refresh) out["refresh_token"] = *behaviour_.rotated_refresh;
            return out.dump();
        }
        if (behaviour_.send_refresh_token) out["refresh_token"] = behaviour_.refresh_token;
        if (behaviour_.send_id_token) {
            out["id_token"] = b64url(R"({"alg":"RS256"})") + "." +
                              b64url(behaviour_.id_claims.dump()) + ".c2lnbmF0dXJl";
        }
        return out.dump();
    }

    Behaviour behaviour_;
    std::mutex mutex_;  // guards authorize_ and tokens_
    std::map<std::string, std::string> authorize_;
    std::vector<std::map<std::string, std::string>> tokens_;
    FakeServer server_;  // last: its thread calls into the members above
};

// The user's browser: follows a URL and its redirects (https to the provider, http to the
// program's loopback listener), trusting the test CA. Runs in a thread of its own, as a real
// browser would, so the program does not wait for it.
class Browser {
public:
    explicit Browser(std::filesystem::path ca_file) : ca_file_(std::move(ca_file)) {}
    ~Browser() {
        for (auto& v : visits_) v.wait();
    }

    void open(const std::string& url) {
        visit([this, url] { return get(url); });
    }

    // Any sequence of requests, in the browser's own thread; the last page is what it returns.
    void visit(std::function<std::pair<long, std::string>()> steps) {
        std::lock_guard g(mutex_);
        visits_.push_back(std::async(std::launch::async, std::move(steps)));
    }

    // The page the last visit ended on (status and body).
    std::pair<long, std::string> last_page() {
        std::lock_guard g(mutex_);
        if (visits_.empty()) return {0, ""};
        return visits_.back().get();
    }

    std::pair<long, std::string> get(const std::string& url) const {
        CURL* curl = curl_easy_init();
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                         &test_support::service_double_detail::collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        return {status, body};
    }

private:
    std::filesystem::path ca_file_;
    std::mutex mutex_;  // guards visits_
    std::vector<std::shared_future<std::pair<long, std::string>>> visits_;
};

}  // namespace lumarth::mail_imap_test
