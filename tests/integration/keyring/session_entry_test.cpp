// The service account's session entry follows the configured API origin, in the real keyring.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/keyring_store.h"
#include "core/secret_entry.h"
#include "core/settings.h"
#include "keyring_peer.h"
#include "support/stored_text.h"

using namespace lumarth::core;
using lumarth::test_support::stored_text;
namespace fs = std::filesystem;

TEST(KeyringSessionEntry, EachApiOriginKeepsItsOwnSessionAndTheWipeTakesOnlyTheCurrentOne) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("keyring-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Host names of their own, so parallel test processes never share an entry.
    const std::string tag = "it" + std::to_string(getpid());
    const std::string first_origin = "https://" + tag + "-one.example.test";
    const std::string second_origin = "https://" + tag + "-two.example.test:8443";
    SettingsStore settings(dir / "settings.json", Settings{.api_base_url = first_origin});
    KeyringStore store;

    const std::string first_key = secret_entry_name(settings, "refresh");
    EXPECT_EQ(first_key, "refresh:" + tag + "-one.example.test:443");
    ASSERT_TRUE(store.secret_set(first_key, "session-of-the-first-server"));
    const std::string mail_key = lumarth::test_support::unique_key("mail");
    ASSERT_TRUE(store.secret_set_chunked(mail_key, "mailbox app password"));

    ASSERT_TRUE(settings.save(Settings{.api_base_url = second_origin}));
    const std::string second_key = secret_entry_name(settings, "refresh");
    EXPECT_EQ(second_key, "refresh:" + tag + "-two.example.test:8443");
    // The new server starts without a session; the old one is not read through the new key.
    EXPECT_EQ(stored_text(store.secret_get(second_key)), std::nullopt);
    ASSERT_TRUE(store.secret_set(second_key, "session-of-the-second-server"));

    ASSERT_TRUE(wipe_stored_secrets(store, settings));
    EXPECT_EQ(stored_text(store.secret_get(second_key)), std::nullopt);
    EXPECT_EQ(stored_text(store.secret_get(first_key)), "session-of-the-first-server");
    EXPECT_EQ(stored_text(store.secret_get_chunked(mail_key)), "mailbox app password");
    // Nothing left to remove is no failure.
    EXPECT_TRUE(wipe_stored_secrets(store, settings));

    ASSERT_TRUE(store.secret_delete(first_key));
    ASSERT_TRUE(store.secret_delete_chunked(mail_key));
    fs::remove_all(dir);
}
