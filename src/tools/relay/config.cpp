/*
 * Turns the relay's JSON argument into a RelayConfig, renders it with a pending private key as
 * WireGuard text, and writes that text to a chosen file. Each reader returns the first error it
 * meets as a decoder-style message and builds nothing partial. Rendering passes every value
 * through a character filter and sizes the secret buffer once before appending. Writing checks the
 * destination's extension before it takes the key out of the pending map, so a bad name leaves the
 * key there, and it wipes the key as soon as the text is made.
 */
#include "tools/relay/config.h"

#include <limits>
#include <optional>

#include "core/env.h"
#include "core/fs.h"
#include "tools/relay/keys.h"

namespace lumarth::tools {
namespace {

using core::Json;

// ---- reading the argument -------------------------------------------------------------------

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + core::json_unexpected(value) + ", expected " + std::string(expected);
}

// The member `key` of `object`, or the decoder's reason when it is missing.
std::expected<const Json*, std::string> member(const Json& object, const char* key) {
    // The returned pointer points into `object` and stays valid only while `object` does.
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(std::string("missing field `") + key + "`");
    return &*it;
}

std::expected<std::string, std::string> read_text(const Json& object, const char* key) {
    auto found = member(object, key);
    if (!found) return std::unexpected(found.error());
    if (!(*found)->is_string()) return std::unexpected(invalid_type(**found, "a string"));
    return (*found)->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> read_text_list(const Json& object,
                                                                    const char* key) {
    auto found = member(object, key);
    if (!found) return std::unexpected(found.error());
    if (!(*found)->is_array()) return std::unexpected(invalid_type(**found, "a sequence"));
    std::vector<std::string> items;
    items.reserve((*found)->size());
    for (const Json& item : **found) {
        // One item that is not a string fails the whole list, and no partial list is returned.
        if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
        items.push_back(item.get<std::string>());
    }
    return items;
}

std::expected<std::uint16_t, std::string> read_u16(const Json& object, const char* key) {
    auto found = member(object, key);
    if (!found) return std::unexpected(found.error());
    const Json& value = **found;
    constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
    // A parsed non-negative number is unsigned; one built in code may be signed.
    std::optional<std::uint64_t> whole;
    // Cases: 80 gives 80; 70000 or -1 gives "invalid value: …, expected u16"; 1.5, "80" or null
    // gives "invalid type: …, expected u16".
    if (value.is_number_unsigned()) {
        whole = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        whole = static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    if (whole && *whole <= kMax) return static_cast<std::uint16_t>(*whole);
    if (value.is_number_integer()) {
        return std::unexpected("invalid value: " + core::json_unexpected(value) + ", expected u16");
    }
    return std::unexpected(invalid_type(value, "u16"));
}

std::expected<PeerConfig, std::string> read_peer(const Json& value) {
    // Fields are read in this order, so the message names the first of publicKey, endpoint,
    // allowedIps and persistentKeepalive that is missing or wrong. Nothing is moved into `peer`
    // until all four have passed.
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct PeerConfig"));
    PeerConfig peer;
    auto public_key = read_text(value, "publicKey");
    if (!public_key) return std::unexpected(public_key.error());
    auto endpoint = read_text(value, "endpoint");
    if (!endpoint) return std::unexpected(endpoint.error());
    auto allowed = read_text_list(value, "allowedIps");
    if (!allowed) return std::unexpected(allowed.error());
    auto keepalive = read_u16(value, "persistentKeepalive");
    if (!keepalive) return std::unexpected(keepalive.error());
    peer.public_key = std::move(*public_key);
    peer.endpoint = std::move(*endpoint);
    peer.allowed_ips = std::move(*allowed);
    peer.persistent_keepalive = *keepalive;
    return peer;
}

// ---- the file's text ------------------------------------------------------------------------

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Space, tab, line breaks, "#", "[", "]", quotes and every non-ASCII byte are dropped, so a UTF-8
// character is removed byte by byte.
bool kept_in_value(char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' ||
           c == '=' || c == '_';
}

template <typename Keep>
std::string filtered(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (keep(c)) out += c;
    }
    return out;
}

std::string filtered_list(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += wireguard_value_filter(items[i]);  // an item that becomes empty stays
    }
    return out;
}

// Only A–Z change; every other byte, UTF-8 included, passes through unchanged.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::expected<RelayConfig, std::string> relay_config_from_json(const Json& value) {
    // `address`, `dns` and `peer` are checked in that order, and the first failure is the answer.
    // `peer` must exist before its own contents are checked.
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct RelayConfig"));
    auto address = read_text(value, "address");
    if (!address) return std::unexpected(address.error());
    auto dns = read_text_list(value, "dns");
    if (!dns) return std::unexpected(dns.error());
    auto peer_value = member(value, "peer");
    if (!peer_value) return std::unexpected(peer_value.error());
    auto peer = read_peer(**peer_value);
    if (!peer) return std::unexpected(peer.error());
    return RelayConfig{std::move(*address), std::move(*dns), std::move(*peer)};
}

std::string wireguard_value_filter(std::string_view text) {
    return filtered(text, kept_in_value);
}

std::string wireguard_endpoint_filter(std::string_view text) {
    return filtered(text, [](char c) { return kept_in_value(c) || c == '[' || c == ']'; });
}

api::SecretText relay_config_text(const core::RelayPrivateKey& key, const RelayConfig& config) {
    const std::string address = wireguard_value_filter(config.address);
    const std::string dns = filtered_list(config.dns);
    const std::string peer_key = wireguard_value_filter(config.peer.public_key);
    const std::string allowed = filtered_list(config.peer.allowed_ips);
    const std::string endpoint = wireguard_endpoint_filter(config.peer.endpoint);
    const std::string keepalive = std::to_string(config.peer.persistent_keepalive);

    // For a 32-byte key this is 44 characters. The 160 in the sum covers the fixed text, whose
    // literals add up to 114 characters when both optional lines are written.
    const std::size_t key_length = base64_length(key.bytes().size(), Base64Form::standard);
    // Sized once up front: the text holds the private key, and a growing string would leave
    // copies of it in the buffers it gives up.
    const std::size_t size = 160 + key_length + address.size() + dns.size() + peer_key.size() +
                             allowed.size() + endpoint.size() + keepalive.size();
    api::SecretText text;
    std::string& out = text.buffer();
    out.reserve(size);

    out += "[Interface]\nPrivateKey = ";
    base64_append(out, key.bytes(), Base64Form::standard);
    out += "\nAddress = ";
    out += address;
    out += '\n';
    // Whether the DNS line is written depends on the list as given, not on its filtered text.
    if (!config.dns.empty()) {
        out += "DNS = ";
        out += dns;
        out += '\n';
    }
    out += "\n[Peer]\nPublicKey = ";
    out += peer_key;
    out += "\nAllowedIPs = ";
    out += allowed;
    out += "\nEndpoint = ";
    out += endpoint;
    out += '\n';
    // A keepalive of 0 writes no line; 25 writes "PersistentKeepalive = 25".
    if (config.peer.persistent_keepalive != 0) {
        out += "PersistentKeepalive = ";
        out += keepalive;
        out += '\n';
    }
    return text;
}

bool has_conf_extension(std::string_view destination) {
    // The last component, as a path reads: trailing "/" and "." components do not count.
    std::string_view name;
    // Walks back one component at a time from the end. For "a/b.conf/" the empty component after
    // the last "/" is skipped and "b.conf" is the name; for "a/." the name is "a".
    std::size_t end = destination.size();
    while (end > 0) {
        const std::size_t slash = destination.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view component = destination.substr(start, end - start);
        if (!component.empty() && component != ".") {
            name = component;
            break;
        }
        // A path made only of slashes and dots, such as "/" or "./", leaves `name` empty.
        if (slash == std::string_view::npos) break;
        end = slash;
    }
    // ".." names a parent folder, so "x.conf/.." is refused.
    if (name.empty() || name == "..") return false;
    const std::size_t dot = name.rfind('.');
    // No dot, or only the leading dot of a hidden file's name: no extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    // "x.CONF" is accepted; "x.conf.bak" and "conf" are not.
    return lower_ascii(name.substr(dot + 1)) == "conf";
}

core::Result<void> relay_write_config(core::AppState& state, std::string_view request_id,
                                      const RelayConfig& config, std::string_view destination) {
    // This check comes before the key is taken, and that order is what leaves the key pending
    // after a bad destination.
    if (!has_conf_extension(destination)) {
        core::AppError invalid = core::app_error_new("VALIDATION_FAILED");
        invalid.issues.push_back({"destination", "must_be_conf"});
        return std::unexpected(invalid);
    }
    std::optional<core::RelayPrivateKey> key = take_pending_relay_key(state, request_id);
    if (!key) return std::unexpected(core::app_error_new("NOT_FOUND"));

    api::SecretText text = relay_config_text(*key, config);
    // The key is wiped as soon as the text exists, so from here the private key remains only
    // inside `text`.
    key->wipe();
    // A path with a NUL byte cannot be opened as given; the system would see a shorter one.
    const bool written =
        destination.find('\0') == std::string_view::npos &&
        core::write_private_file(std::filesystem::path(destination), text.view()).has_value();
    text = api::SecretText();  // zeroes the text
    if (!written) return std::unexpected(core::app_error_new("INTERNAL"));
    return {};
}

bool relay_wireguard_installed() {
    // True when either name is found; the result does not say which one.
    return core::find_in_path("nmcli").has_value() || core::find_in_path("wg-quick").has_value();
}

}  // namespace lumarth::tools
