/*
 * Decodes, validates, encodes and stores the user's settings. settings_from_json accepts an object
 * keyed by field name or an array in declaration order, and reports the first problem as a
 * message. validate_api_base_url reduces an address to a bare origin. SettingsStore::save
 * normalises the URL through it, writes the file atomically under save_mutex_, and only then swaps
 * the in-memory copy under mutex_. settings_load falls back to defaults whenever the file is
 * unreadable or invalid.
 */
#include "core/settings.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/fs.h"
#include "core/utf8.h"

namespace lumarth::core {
namespace {

template <typename T>
using Decoded = std::expected<T, std::string>;

// The position of each name is the numeric value of the enumerator that read_enum, motion_name and
// interface_size_name map it to, so the order must follow the enum declarations.
constexpr std::array<std::string_view, 2> kMotionNames{"system", "reduced"};
constexpr std::array<std::string_view, 5> kSizeNames{"auto", "90", "100", "110", "125"};

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
    return std::unexpected("invalid type: " + json_unexpected(value) + ", expected " +
                           std::string(expected));
}

std::unexpected<std::string> invalid_length(std::size_t length, std::string_view expected) {
    return std::unexpected("invalid length " + std::to_string(length) + ", expected " +
                           std::string(expected));
}

std::unexpected<std::string> missing_field(std::string_view name) {
    return std::unexpected("missing field `" + std::string(name) + "`");
}

Decoded<std::string> read_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Decoded<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

// The names of an enumeration, listed the way the decoder words its choices.
template <std::size_t N>
std::string expected_variants(const std::array<std::string_view, N>& names) {
    // Two choices are joined with "or"; any other count gives "one of `a`, `b`, ...".
    if (N == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

template <typename E, std::size_t N>
Decoded<E> read_enum(const Json& value, const std::array<std::string_view, N>& names) {
    if (!value.is_string()) return invalid_type(value, "a string");
    const std::string& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    // Matching is exact and case-sensitive, so "Reduced" fails with "unknown variant `Reduced`,
    // expected `system` or `reduced`".
    return std::unexpected("unknown variant `" + text + "`, expected " + expected_variants(names));
}

Decoded<Motion> read_motion(const Json& value) {
    return read_enum<Motion>(value, kMotionNames);
}

Decoded<InterfaceSize> read_size(const Json& value) {
    return read_enum<InterfaceSize>(value, kSizeNames);
}

// The array form takes exactly three booleans in the order watch, canary, mailSecurity. The object
// form requires all three keys, rejects a repeated one and ignores unknown keys.
Decoded<Notifications> read_notifications(const Json& value) {
    Notifications out;
    bool* fields[] = {&out.watch, &out.canary, &out.mail_security};
    constexpr std::string_view kKeys[] = {"watch", "canary", "mailSecurity"};
    if (value.is_array()) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (i >= value.size()) {
                // The reported length is the number of elements actually present; for a
                // two-element array it is 2.
                return invalid_length(i, "struct Notifications with 3 elements");
            }
            auto b = read_bool(value[i]);
            if (!b) return std::unexpected(b.error());
            *fields[i] = *b;
        }
        // Extra elements are detected only after the first three have decoded.
        if (value.size() > 3) return invalid_length(value.size(), "fewer elements in array");
        return out;
    }
    if (!value.is_object()) return invalid_type(value, "struct Notifications");
    bool seen[3] = {false, false, false};
    for (auto it = value.begin(); it != value.end(); ++it) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (it.key() != kKeys[i]) continue;
            if (seen[i]) return std::unexpected("duplicate field `" + it.key() + "`");
            auto b = read_bool(it.value());
            if (!b) return std::unexpected(b.error());
            *fields[i] = *b;
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!seen[i]) return missing_field(kKeys[i]);
    }
    return out;
}

// Reads one field of Settings by its position in the declaration.
std::optional<std::string> read_settings_field(Settings& out, std::size_t index, const Json& v) {
    // Assigns the decoded value to its slot; on failure it leaves the slot untouched and returns
    // the message.
    auto apply = [](auto decoded, auto& slot) -> std::optional<std::string> {
        if (!decoded) return decoded.error();
        slot = std::move(*decoded);
        return std::nullopt;
    };
    switch (index) {
        case 0:
            return apply(read_string(v), out.api_base_url);
        case 1:
            return apply(read_motion(v), out.motion);
        case 2:
            return apply(read_size(v), out.interface_size);
        case 3:
            return apply(read_bool(v), out.keep_in_tray);
        // Index 4, the last key in kSettingsKeys, lands here.
        default:
            return apply(read_notifications(v), out.notifications);
    }
}

// Indices here must match the cases of read_settings_field and the array order of
// settings_from_json.
constexpr std::string_view kSettingsKeys[] = {"apiBaseUrl", "motion", "interfaceSize", "keepInTray",
                                              "notifications"};
// Only apiBaseUrl and motion are required; the others keep their settings_default values when
// absent.
constexpr std::size_t kRequiredFields = 2;

}  // namespace

std::string_view motion_name(Motion motion) {
    auto i = static_cast<std::size_t>(motion);
    // A value outside the table falls back to the first name, so encoding never fails.
    return i < kMotionNames.size() ? kMotionNames[i] : kMotionNames[0];
}

std::string_view interface_size_name(InterfaceSize size) {
    auto i = static_cast<std::size_t>(size);
    return i < kSizeNames.size() ? kSizeNames[i] : kSizeNames[0];
}

Settings settings_default() {
    return Settings{.api_base_url = std::string(kDefaultApiBaseUrl)};
}

Json settings_to_json(const Settings& settings) {
    Json notifications = Json::object();
    notifications["watch"] = settings.notifications.watch;
    notifications["canary"] = settings.notifications.canary;
    notifications["mailSecurity"] = settings.notifications.mail_security;
    Json out = Json::object();
    out["apiBaseUrl"] = settings.api_base_url;
    out["motion"] = motion_name(settings.motion);
    out["interfaceSize"] = interface_size_name(settings.interface_size);
    out["keepInTray"] = settings.keep_in_tray;
    out["notifications"] = std::move(notifications);
    return out;
}

// In the array form, elements are decoded before the length is checked, so ["x"] reports "invalid
// length 1" only after "x" decoded as a string, while [1] reports the type error first. Any
// element past the fifth causes rejection.
std::expected<Settings, std::string> settings_from_json(const Json& value) {
    Settings out = settings_default();
    constexpr std::size_t kFields = std::size(kSettingsKeys);
    if (value.is_array()) {
        for (std::size_t i = 0; i < kFields && i < value.size(); ++i) {
            if (auto error = read_settings_field(out, i, value[i])) return std::unexpected(*error);
        }
        if (value.size() < kRequiredFields) {
            return invalid_length(value.size(), "struct Settings with 5 elements");
        }
        if (value.size() > kFields) return invalid_length(value.size(), "fewer elements in array");
        return out;
    }
    if (!value.is_object()) return invalid_type(value, "struct Settings");
    bool seen[kFields] = {};
    // Keys that match none of kSettingsKeys are skipped without error.
    for (auto it = value.begin(); it != value.end(); ++it) {
        for (std::size_t i = 0; i < kFields; ++i) {
            if (it.key() != kSettingsKeys[i]) continue;
            if (seen[i]) return std::unexpected("duplicate field `" + it.key() + "`");
            if (auto error = read_settings_field(out, i, it.value())) {
                return std::unexpected(*error);
            }
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < kRequiredFields; ++i) {
        if (!seen[i]) return missing_field(kSettingsKeys[i]);
    }
    return out;
}

AppError invalid_server_address_error() {
    AppError error = app_error_new("VALIDATION_FAILED");
    error.retryable = false;
    error.issues.push_back(Issue{"apiBaseUrl", "invalid_server_address"});
    return error;
}

Result<Url> validate_api_base_url(std::string_view text) {
    // Surrounding Unicode white space is trimmed first, and an address without a host is refused.
    auto url = url_parse(trim_unicode_white_space(text));
    if (!url || url->host.empty()) return std::unexpected(invalid_server_address_error());
    if (url->scheme == "http") {
        // Plain http only to this computer: the API carries the user's session.
        const std::string& host = url->host;
        if (host != "localhost" && host != "127.0.0.1" && host != "[::1]" && host != "::1") {
            return std::unexpected(invalid_server_address_error());
        }
    } else if (url->scheme != "https") {
        return std::unexpected(invalid_server_address_error());
    }
    // Only a bare origin is accepted: no credentials, query or fragment, and no path other than
    // "/".
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment ||
        !(url->path.empty() || url->path == "/")) {
        return std::unexpected(invalid_server_address_error());
    }
    // The URL is parsed again from its origin, so the returned Url carries scheme, host and port
    // only.
    auto origin = url_parse(url->origin());
    if (!origin) return std::unexpected(invalid_server_address_error());
    return *origin;
}

SettingsStore::SettingsStore(std::filesystem::path file, Settings settings)
    : file_(std::move(file)), settings_(std::move(settings)) {}

Settings SettingsStore::current() const {
    std::shared_lock lock(mutex_);
    return settings_;
}

Result<Settings> SettingsStore::save(Settings settings) {
    auto origin = validate_api_base_url(settings.api_base_url);
    if (!origin) return std::unexpected(origin.error());
    std::string normalised = origin->serialize();
    while (normalised.ends_with('/')) normalised.pop_back();
    settings.api_base_url = std::move(normalised);

    // One INTERNAL error is prepared up front and returned for a directory, encoding or write
    // failure.
    const AppError internal = app_error_new("INTERNAL");
    // Readers keep reading meanwhile: they take only mutex_, for the swap below.
    std::lock_guard saving(save_mutex_);
    if (file_.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        if (ec) return std::unexpected(internal);
    }
    auto text = json_dump_pretty(settings_to_json(settings));
    if (!text) return std::unexpected(internal);
    // If the write fails, the in-memory settings stay as they were, so memory and file never
    // disagree.
    if (!write_file_atomic(file_, *text)) return std::unexpected(internal);

    // mutex_ is taken only once the file is written, so readers wait only for this assignment.
    std::unique_lock lock(mutex_);
    settings_ = settings;
    return settings;
}

Url SettingsStore::api_base_url() const {
    // A stored URL that no longer validates is replaced by the default origin. The abort is
    // reached only if the default constant itself fails validation.
    if (auto url = validate_api_base_url(current().api_base_url)) return *url;
    auto fallback = validate_api_base_url(kDefaultApiBaseUrl);
    if (!fallback) {
        std::fputs("default API URL is valid\n", stderr);
        std::abort();
    }
    return *fallback;
}

std::shared_ptr<SettingsStore> settings_load(std::filesystem::path file) {
    Settings settings = settings_default();
    if (auto text = read_file(file)) {
        // Parsing is asked to reject duplicate keys. Any failure to read, parse, decode or
        // validate the URL leaves every field at its default rather than keeping part of the file.
        if (auto json = json_parse(*text, JsonReadOptions{.reject_duplicate_keys = true})) {
            auto parsed = settings_from_json(*json);
            if (parsed && validate_api_base_url(parsed->api_base_url))
                settings = std::move(*parsed);
        }
    }
    // The path is kept so that later saves write back to the same file.
    return std::make_shared<SettingsStore>(std::move(file), std::move(settings));
}

}  // namespace lumarth::core
