#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "core/error.h"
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

// A relay private key waiting for its configuration file: 32 bytes as drawn. Every copy is
// overwritten with zeros when it is destroyed or overwritten, so a key that leaves the pending map
// (taken, replaced or cleared) leaves nothing behind; a moved-from key is zeroed too.
class RelayPrivateKey {
public:
    static constexpr std::size_t kSize = 32;

    RelayPrivateKey() = default;
    explicit RelayPrivateKey(std::span<const std::uint8_t, kSize> bytes) {
        std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    }
    RelayPrivateKey(const RelayPrivateKey&) = delete;
    RelayPrivateKey& operator=(const RelayPrivateKey&) = delete;
    RelayPrivateKey(RelayPrivateKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
    RelayPrivateKey& operator=(RelayPrivateKey&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = other.bytes_;
            other.wipe();
        }
        return *this;
    }
    ~RelayPrivateKey() { wipe(); }

    std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }
    // For filling the key in place from a random source.
    std::span<std::uint8_t, kSize> writable_bytes() { return bytes_; }
    void wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

private:
    std::array<std::uint8_t, kSize> bytes_{};
};

// The core's managed state, built once by the setup step and handed to the commands that name it.
struct AppState {
    std::shared_ptr<api::ApiClient> api;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<mail::MailStore> mail;

    // Relay keys prepared and not yet written, by request id; at most 17 (the relay tools keep
    // the limit).
    std::mutex relay_keys_mutex;  // guards relay_keys; never held across an await
    std::unordered_map<std::string, RelayPrivateKey> relay_keys;

    // Serialises signing out and clearing this computer; held across awaits.
    runtime::AsyncMutex logout_lock;
    // The sign-in challenge kept between the password step and the two-factor step.
    runtime::AsyncLocked<std::optional<std::string>> pending_challenge;

    // The account status read at start-up while the interface loads, kept for the interface's
    // first ask (app/commands_account.cpp). Locked from before the read starts until it is in.
    runtime::AsyncMutex early_status_lock;
    std::optional<Result<Json>> early_status;  // guarded by early_status_lock

    // Computed once at start-up; the window stays hidden on app_ready.
    bool start_hidden = false;
};

}  // namespace lumarth::core
