#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/url.h"

namespace lumarth::core {

// The service's production API; any https origin without a path would do.
inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.lumarth.app";

// The interface's animation preference. Stored for the interface only.
enum class Motion : std::uint8_t { system, reduced };

// The interface's zoom preference, written as "auto", "90", "100", "110", "125".
enum class InterfaceSize : std::uint8_t { auto_, s90, s100, s110, s125 };

std::string_view motion_name(Motion motion);
std::string_view interface_size_name(InterfaceSize size);

// Which desktop notifications the interface shows.
struct Notifications {
    bool watch = true;
    bool canary = true;
    bool mail_security = true;

    bool operator==(const Notifications&) const = default;
};

// The user's preferences and the API origin. JSON keys are the camelCase names, in this order.
struct Settings {
    std::string api_base_url;  // "apiBaseUrl"
    Motion motion = Motion::system;
    InterfaceSize interface_size = InterfaceSize::auto_;  // "interfaceSize"
    bool keep_in_tray = false;                            // "keepInTray"
    Notifications notifications;

    bool operator==(const Settings&) const = default;
};

Settings settings_default();

// {"apiBaseUrl":..,"motion":..,"interfaceSize":..,"keepInTray":..,"notifications":{..}}.
Json settings_to_json(const Settings& settings);

// Reads the object form (apiBaseUrl and motion required, the rest defaulted, unknown keys
// ignored) or the positional array form. Any other shape, type or value is refused with the
// decoder's reason, e.g. "missing field `motion`" or "unknown variant `fast`, expected `system`
// or `reduced`". The API origin is not validated here.
std::expected<Settings, std::string> settings_from_json(const Json& value);

// VALIDATION_FAILED with the one issue apiBaseUrl / invalid_server_address.
AppError invalid_server_address_error();

// The API origin in `text` (surrounding white space ignored): https on any host, or http on
// localhost, 127.0.0.1 or [::1]; nothing but "/" as path, no credentials, query or fragment.
// Returns the origin parsed again (path "/", default port dropped).
Result<Url> validate_api_base_url(std::string_view text);

// The settings of this process and their file. One per process, shared between the application
// state and the service client.
class SettingsStore {
public:
    SettingsStore(std::filesystem::path file, Settings settings);

    // A copy of the record in memory.
    Settings current() const;

    // Validates and normalises apiBaseUrl (origin form, no trailing "/"), replaces the file as a
    // whole, then the record in memory. Returns the record as saved; INTERNAL when the file
    // cannot be written, leaving memory and file as they were. Saves run one at a time, so the
    // file always holds the record in memory.
    Result<Settings> save(Settings settings);

    // The current API origin, parsed; the default origin should the current one be invalid.
    Url api_base_url() const;

    const std::filesystem::path& path() const { return file_; }

private:
    const std::filesystem::path file_;
    // Held by save() from the file write to the swap in memory. Without it two saves could write
    // the file in one order and the record in the other. Taken before mutex_, never after it.
    std::mutex save_mutex_;
    mutable std::shared_mutex mutex_;  // guards settings_
    Settings settings_;
};

// Builds the store from `file`. Never fails and never writes: a missing, unreadable or invalid
// file (including an invalid apiBaseUrl) gives the defaults; a valid file is used as written.
std::shared_ptr<SettingsStore> settings_load(std::filesystem::path file);

}  // namespace lumarth::core
