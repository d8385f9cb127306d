#pragma once

// The password breach check: how often a password occurs in the public corpus of breached
// passwords, asked of the Pwned Passwords range API with only the first five characters of the
// password's SHA-1.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/secret_text.h"
#include "core/error.h"

namespace lumarth::tools {

inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The range API's origin this build asks (the build's LUMARTH_PWNED_BASE_URL).
std::string default_range_api_base_url();

// Where the check sends its query and how long it may take.
struct RangeApiOptions {
    std::string base_url = default_range_api_base_url();
    // For the whole request: connecting, TLS, sending and reading the reply.
    std::chrono::milliseconds timeout = std::chrono::seconds(15);
    // Trusted roots for TLS (PEM file); empty means the system's.
    std::string ca_file;
};

// "Lumarth/<version> (password check; Linux)".
std::string password_check_user_agent();

// The number of times `password` was seen, 0 when it was not. The password must be 1 to 1024
// bytes of UTF-8 (VALIDATION_FAILED otherwise, and nothing is sent); it is zeroed once hashed,
// before anything is sent. A request that fails, times out or is answered outside 2xx is
// NETWORK_UNAVAILABLE, retryable. Blocks for at most the time-out: call it on the blocking pool.
core::Result<std::uint64_t> password_check(api::SecretText password,
                                           const RangeApiOptions& options);

// What the `password_check` command uses: the build's range API, unless a test has pointed the
// process at a double of its own.
RangeApiOptions range_api_options();
void set_range_api_options(RangeApiOptions options);

}  // namespace lumarth::tools
