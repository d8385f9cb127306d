/*
 * Derives keyring entry keys from the currently configured API origin, so each server keeps
 * separate entries, and deletes the current origin's "refresh" session.
 */
#include "core/secret_entry.h"

#include <cstdint>
#include <optional>

#include "core/url.h"

namespace lumarth::core {
namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace

std::string_view keyring_service_name() {
    return "Lumarth";
}

std::string secret_entry_name(const SettingsStore& settings, std::string_view name) {
    const Url origin = settings.api_base_url();
    const std::uint16_t port = origin.port.value_or(default_port(origin.scheme).value_or(0));
    std::string key(name);
    key += ':';
    key += origin.host.empty() ? std::string_view("unknown") : std::string_view(origin.host);
    key += ':';
    key += std::to_string(port);
    return key;
}

Result<void> wipe_stored_secrets(SecretStore& store, const SettingsStore& settings) {
    return store.secret_delete(secret_entry_name(settings, "refresh"));
}

}  // namespace lumarth::core
