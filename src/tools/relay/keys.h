#pragma once

// Relay key pairs: a fresh X25519 private key is made here, kept in the state's pending map under
// a random request id until its configuration file is written, and only its public key leaves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/state.h"

namespace lumarth::tools {

// The map is emptied by an insertion that finds this many entries or more.
inline constexpr std::size_t kMaxPendingRelayKeys = 17;

using X25519PublicKey = std::array<std::uint8_t, 32>;

// The RFC 7748 public key of `key` (clamped for the computation only; the key itself is not
// changed). None only when the crypto library fails.
std::optional<X25519PublicKey> x25519_public_key(const core::RelayPrivateKey& key);

// RFC 4648 Base64 appended to `out`: the standard alphabet ("+", "/") with padding, or the
// URL-safe one ("-", "_") without. `out` must already have room for it when it holds a secret
// (growing a string leaves the old buffer behind unzeroed).
enum class Base64Form { standard, url_unpadded };
void base64_append(std::string& out, std::span<const std::uint8_t> bytes, Base64Form form);
std::size_t base64_length(std::size_t bytes, Base64Form form);

// What `relay_prepare_key` answers: the request id (16 random bytes, URL-safe Base64 without
// padding, 22 characters) and the public key (standard Base64 with padding, 44 characters).
struct PreparedRelayKey {
    std::string request_id;
    std::string public_key;
};

core::Json prepared_relay_key_to_json(const PreparedRelayKey& prepared);

// Makes a key pair and keeps the private key pending under a fresh request id. Fails (INTERNAL)
// only when the system's random source or the crypto library does.
core::Result<PreparedRelayKey> relay_prepare_key(core::AppState& state);

// Puts `key` in the pending map under `request_id`, emptying the map first when it holds
// kMaxPendingRelayKeys or more; a key already there under that id is zeroed and replaced.
void insert_pending_relay_key(core::AppState& state, std::string request_id,
                              core::RelayPrivateKey key);

// Takes the pending key of `request_id` out of the map; none when there is none.
std::optional<core::RelayPrivateKey> take_pending_relay_key(core::AppState& state,
                                                            std::string_view request_id);

}  // namespace lumarth::tools
