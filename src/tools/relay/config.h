#pragma once

// The WireGuard configuration file of the relay: the peer configuration the service issued, the
// text written from it with the pending private key, and the file itself.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api/secret_text.h"
#include "core/error.h"
#include "core/json.h"
#include "core/state.h"

namespace lumarth::tools {

// The relay server as a peer.
struct PeerConfig {
    std::string public_key;
    std::string endpoint;  // host and port
    std::vector<std::string> allowed_ips;
    std::uint16_t persistent_keepalive = 0;  // seconds; 0 means none
};

// The peer configuration the service issued for this computer.
struct RelayConfig {
    std::string address;
    std::vector<std::string> dns;
    PeerConfig peer;
};

// Reads the `config` argument: an object with `address` (text), `dns` (list of text) and `peer`
// (`publicKey`, `endpoint`, `allowedIps`, `persistentKeepalive` 0 to 65535), every key required,
// unknown keys ignored. The reason on failure is the decoder's ("missing field `dns`", "invalid
// type: null, expected u16").
std::expected<RelayConfig, std::string> relay_config_from_json(const core::Json& value);

// `text` with every character removed that is not an ASCII letter, an ASCII digit or one of
// + - . / : = _ , so that no value can end its line or start another.
std::string wireguard_value_filter(std::string_view text);

// The same filter for the endpoint, which also keeps "[" and "]": an IPv6 endpoint is written
// "[2001:db8::1]:51820" and is unusable without them. Neither can start a line.
std::string wireguard_endpoint_filter(std::string_view text);

// The file's text, every line ended by a line feed: [Interface] with the private key, the address
// and (when there are servers) the DNS line; an empty line; [Peer] with the server's public key,
// the allowed ranges, the endpoint and (when not 0) the keepalive. Values pass the filters above.
api::SecretText relay_config_text(const core::RelayPrivateKey& key, const RelayConfig& config);

// Whether the last component of `destination` has the extension "conf" in any ASCII case ("a
// file named just .conf" has none).
bool has_conf_extension(std::string_view destination);

// Writes the configuration of the pending key `request_id` to `destination`, mode 0600 and
// flushed to disk. A destination without the extension conf is VALIDATION_FAILED (issue
// destination / must_be_conf) and keeps the key pending. Otherwise the key leaves the map
// whatever happens next: NOT_FOUND when there was none, INTERNAL when the file cannot be
// written. The key and the text are zeroed once written.
core::Result<void> relay_write_config(core::AppState& state, std::string_view request_id,
                                      const RelayConfig& config, std::string_view destination);

// Whether a WireGuard front end is installed: "nmcli" or "wg-quick" in a PATH folder.
bool relay_wireguard_installed();

}  // namespace lumarth::tools
