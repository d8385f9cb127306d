#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/async_mutex.h"

namespace lumarth::api {
class ApiClient;
}
namespace lumarth::mail {
class MailStore;
class InboxState;
}  // namespace lumarth::mail
namespace lumarth::bridge {
class BridgeState;
}

namespace lumarth::core {

class SettingsStore;

using RelayPrivateKey = std::array<std::uint8_t, 32>;

// The core's managed state, built once by the setup step and handed to the commands that name it.
struct AppState {
    std::shared_ptr<api::ApiClient> api;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<mail::MailStore> mail;

    std::mutex relay_keys_mutex;  // guards relay_keys; never held across an await
    std::unordered_map<std::string, RelayPrivateKey> relay_keys;

    // Serialises signing out and clearing this computer; held across awaits.
    runtime::AsyncMutex logout_lock;
    // The sign-in challenge kept between the password step and the two-factor step.
    runtime::AsyncLocked<std::optional<std::string>> pending_challenge;

    // Computed once at start-up; the window stays hidden on app_ready.
    bool start_hidden = false;
};

}  // namespace lumarth::core
