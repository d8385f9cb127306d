#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/secret_text.h"
#include "core/error.h"
#include "core/json.h"

namespace lumarth::api {

enum class HttpMethod { get, post, put, patch, delete_ };

std::optional<HttpMethod> http_method_from_name(std::string_view name);
std::string_view http_method_name(HttpMethod method);

// "Lumarth/<version> (Linux)".
std::string default_user_agent();

struct HttpOptions {
    // For the whole exchange: connecting, TLS, sending and reading the reply.
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
    // A reply body beyond this is refused as a transport failure; the service never sends one
    // this large, and a body in memory must stay bounded.
    std::size_t max_reply_bytes = std::size_t{32} << 20;
    // Trusted roots for TLS (PEM file); empty means the system's. Peer and host are always
    // verified.
    std::string ca_file;
    std::string user_agent = default_user_agent();
    // Follows redirects, to https addresses only and at most a few in a row; the time-out and
    // the size cap cover the whole chain. Off by default: for the service a 3xx is an answer
    // like any other.
    bool follow_https_redirects = false;
    // Idle handles kept for reuse, each with its open connection; more may be in use at once.
    // Enough for the interface's bursts of requests (a page loads several at once).
    std::size_t pooled_handles = 64;
    // Threads that check large replies (HttpRequest::reply_check) while they arrive, reading the
    // bytes already stored as the transfer goes on. A reply that finds them all busy is checked
    // once one is free, or at its end by its transfer's thread. 0: every reply is checked by its
    // transfer's thread, piece by piece.
    std::size_t check_threads = 4;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    std::string url;
    // Sent as "Authorization: Bearer <token>" when set.
    const SecretText* bearer = nullptr;
    // Sent with "Content-Type: application/json" when set; without it no content is sent.
    const SecretText* json_body = nullptr;
    // Further header lines ("Name: value"). An "Accept" line here replaces the client's own
    // "Accept: application/json", for peers that answer something else.
    std::vector<std::string> headers;
    // Sent with "Content-Type: application/x-www-form-urlencoded" when set and there is no JSON
    // body (OAuth token requests).
    const SecretText* form_body = nullptr;
    // When set, reads the reply body while it arrives (whatever the status): by the time the last
    // byte comes, the check of a large JSON reply is all but done. The caller finishes it; perform
    // returns only once nothing else reads it.
    core::JsonStreamCheck* reply_check = nullptr;
};

struct HttpReply {
    long status = 0;
    // Zeroed when the reply is destroyed: a session reply carries tokens.
    SecretText body;
};

// Counts since the client was built; connections are those newly opened, so requests divided
// by connections tells how well connections are reused. `starts` is how often libcurl's shared
// state was set up: none until the first request, one ever after.
struct HttpStats {
    std::uint64_t requests = 0;
    std::uint64_t connections = 0;
    std::uint64_t starts = 0;
};

// A blocking HTTP(S) client over libcurl. Safe to use from many threads at once: each request
// takes an easy handle of its own, and the handles share one cache of connections, DNS answers
// and TLS sessions. Redirects are not followed unless the options say so.
class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request and reads the whole reply (none for 204). Blocks the calling thread for
    // at most the time-out; call it on the blocking pool.
    std::expected<HttpReply, core::HttpTransportFailure> perform(const HttpRequest& request);

    HttpStats stats() const;
    const HttpOptions& options() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumarth::api
