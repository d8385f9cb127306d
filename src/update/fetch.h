#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumarth::update {

// Why a transfer failed, in words short enough for a log reason.
enum class FetchError {
    bad_address,  // not an https address
    connect,      // name lookup or TCP connection
    tls,          // handshake or certificate verification
    timeout,
    status,     // an answer other than 200
    too_large,  // more than the caller's limit
    write,      // the local file could not take the bytes
    transfer,   // anything else on the way
};

std::string_view fetch_error_name(FetchError error);

struct FetchOptions {
    // Trusted roots (PEM file); empty means the system's. Peer and host name are always verified.
    std::string ca_file;
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
    // The whole transfer, redirects included.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // A transfer that moves fewer than `low_speed_bytes` per second for this long is given up,
    // so a stalled download ends well before `timeout`.
    std::chrono::seconds low_speed_time = std::chrono::seconds(60);
    long low_speed_bytes = 1024;
    // Release downloads are often redirected to a file host; only https hops are followed.
    long max_redirects = 5;
    std::string user_agent;  // empty: "Lumarth/<version> (Linux)"
};

// GETs an https address into memory, at most `max_bytes`.
std::expected<std::string, FetchError> fetch_text(const FetchOptions& options, std::string_view url,
                                                  std::size_t max_bytes);

// GETs an https address into the open file `fd` from its current offset, at most `max_bytes`;
// answers the number of bytes written. On failure the file may hold part of the body.
std::expected<std::uint64_t, FetchError> fetch_to_file(const FetchOptions& options,
                                                       std::string_view url, int fd,
                                                       std::uint64_t max_bytes);

}  // namespace lumarth::update
