/*
 * Checks that secret_entry_name joins a prefix with the host and port of the configured API
 * origin. It fills in 443 for https and 80 for http, lowers the host, keeps IPv6 brackets and
 * drops any trailing path, so equivalent origins give one name.
 */
#include "core/secret_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumarth::core;

TEST(SecretEntryName, JoinsTheNameWithTheHostAndPortOfTheApiOrigin) {
    struct Row {
        const char* name;
        const char* origin;
        const char* key;
    };
    const std::vector<Row> rows = {
        {"https takes 443", "https://api.example.com", "refresh:api.example.com:443"},
        {"explicit default port", "https://api.example.com:443", "refresh:api.example.com:443"},
        {"explicit port", "https://api.example.com:8443", "refresh:api.example.com:8443"},
        {"http takes 80", "http://localhost", "refresh:localhost:80"},
        {"http with port", "http://127.0.0.1:8080", "refresh:127.0.0.1:8080"},
        {"IPv6 loopback in brackets", "http://[::1]:3000", "refresh:[::1]:3000"},
        {"IPv6 address", "https://[2001:DB8::1]", "refresh:[2001:db8::1]:443"},
        {"upper-case host is lowered", "HTTPS://API.Example.COM/", "refresh:api.example.com:443"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SettingsStore settings("/nonexistent/settings.json",
                                     Settings{.api_base_url = row.origin});
        EXPECT_EQ(secret_entry_name(settings, "refresh"), row.key);
    }
    // The keyring service name is a fixed string, independent of the settings.
    EXPECT_EQ(keyring_service_name(), "Lumarth");
}
