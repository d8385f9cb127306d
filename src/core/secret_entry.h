#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/secret_store.h"
#include "core/settings.h"

namespace lumarth::core {

// The keyring service name every entry of this program is filed under: "Lumarth".
std::string_view keyring_service_name();

// The key of an entry that belongs to the service account: "{name}:{host}:{port}" of the API
// origin configured right now, so every API server keeps its own session. The host is written
// as the URL parser writes it ("unknown" when there is none); the port is the explicit one, else
// the scheme's default (443 for https, 80 for http), else 0.
std::string secret_entry_name(const SettingsStore& settings, std::string_view name);

// Removes the stored session ("refresh") of the current API origin and nothing else; the
// sessions of other origins and the mailbox secrets stay.
Result<void> wipe_stored_secrets(SecretStore& store, const SettingsStore& settings);

}  // namespace lumarth::core
