// The keyring-backed secret store against the real gnome-keyring of the test session (a private
// D-Bus session bus with the login keyring unlocked, see scripts/test.sh).

#include "core/keyring_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/secret_chunks.h"
#include "keyring_peer.h"
#include "support/log_capture.h"
#include "support/stored_text.h"

using namespace lumarth::core;
using lumarth::test_support::KeyringPeer;
using lumarth::test_support::LogCapture;
using lumarth::test_support::ScratchCollection;
using lumarth::test_support::stored_text;
using lumarth::test_support::unique_key;

namespace {

std::optional<std::string> plain(KeyringStore& store, std::string_view key) {
    return stored_text(store.secret_get(key));
}

std::optional<std::string> chunked(KeyringStore& store, std::string_view key) {
    return stored_text(store.secret_get_chunked(key));
}

std::optional<std::size_t> piece_size(KeyringStore& store, const std::string& key, char letter,
                                      std::uint32_t number) {
    auto piece = plain(store, secret_piece_key(key, letter, number));
    if (!piece) return std::nullopt;
    return piece->size();
}

const AppError kUnavailable = app_error_new("SECURE_STORAGE_UNAVAILABLE");

}  // namespace

TEST(KeyringPlain, NeverWrittenKeyIsNoneAndDeletingItSucceeds) {
    KeyringStore store;
    const std::string key = unique_key("never");
    EXPECT_EQ(plain(store, key), std::nullopt);
    EXPECT_TRUE(store.secret_delete(key));
    EXPECT_EQ(chunked(store, key), std::nullopt);
    EXPECT_TRUE(store.secret_delete_chunked(key));
}

TEST(KeyringPlain, ValuesRoundTripAndReplaceTheirOneItem) {
    struct Row {
        const char* name;
        std::string value;
    };
    const std::vector<Row> rows = {
        {"ascii", "rt-0123456789abcdef"},
        {"UTF-8 of several scripts", "p\xC3\xA4ss \xE2\x82\xAC \xD0\xB4 \xF0\x9F\x98\x80"},
        {"empty", ""},
        {"NUL inside", std::string("a\0b", 3)},
        {"long", std::string(20'000, 'L')},
    };
    KeyringStore store;
    KeyringPeer peer;
    const std::string key = unique_key("plain");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(store.secret_set(key, row.value));
        EXPECT_EQ(plain(store, key), row.value);
        EXPECT_EQ(peer.item_paths(key).size(), 1u);
    }
    const auto paths = peer.item_paths(key);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(paths[0].starts_with(peer.default_collection() + "/"));

    ASSERT_TRUE(store.secret_delete(key));
    EXPECT_EQ(plain(store, key), std::nullopt);
    EXPECT_TRUE(peer.item_paths(key).empty());
}

TEST(KeyringPlain, ForeignItemsThatCannotBeOneTextValueAreErrorsNotNone) {
    KeyringStore store;
    KeyringPeer peer;
    LogCapture logs;

    const std::string binary = unique_key("binary");
    peer.write_item(peer.default_collection(), binary, "caf\xE9", "application/octet-stream");
    EXPECT_EQ(store.secret_get(binary), std::unexpected(kUnavailable));
    EXPECT_EQ(store.secret_get_chunked(binary), std::unexpected(kUnavailable));

    // The same key twice: once in the login keyring, once in the in-memory session collection.
    const std::string twice = unique_key("twice");
    ASSERT_TRUE(store.secret_set(twice, "one"));
    peer.write_item("/org/freedesktop/secrets/collection/session", twice, "two");
    EXPECT_EQ(store.secret_get(twice), std::unexpected(kUnavailable));
    EXPECT_EQ(store.secret_set(twice, "three"), std::unexpected(kUnavailable));

    std::vector<std::string> kinds;
    for (const auto& event : logs.events()) {
        EXPECT_EQ(event.fields["event"], "secure_store.error");
        EXPECT_EQ(event.fields.size(), 2u) << event.fields.dump();
        kinds.push_back(event.fields.value("kind", ""));
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"bad_encoding", "bad_encoding", "ambiguous", "ambiguous"}));

    // A delete leaves no copy behind, wherever the copies are.
    ASSERT_TRUE(store.secret_delete(twice));
    EXPECT_TRUE(peer.item_paths(twice).empty());
    ASSERT_TRUE(store.secret_delete(binary));
    EXPECT_TRUE(peer.item_paths(binary).empty());
}

TEST(KeyringPlain, KeysTheKeyringCannotCarryAreRefused) {
    KeyringStore store;
    for (const std::string& key : {std::string("bad\xFFkey"), std::string("nul\0key", 7)}) {
        EXPECT_EQ(store.secret_set(key, "v"), std::unexpected(kUnavailable));
        EXPECT_EQ(store.secret_get(key), std::unexpected(kUnavailable));
        EXPECT_EQ(store.secret_delete(key), std::unexpected(kUnavailable));
    }
    EXPECT_EQ(store.secret_set(unique_key("bad-value"), "caf\xE9"), std::unexpected(kUnavailable));
}

TEST(KeyringChunked, ShortValuesArePlainAndLongOnesAlternateGenerations) {
    KeyringStore store;
    const std::string key = unique_key("layout");
    const std::string short_value = "app-password \xE2\x82\xAC";
    const std::string first = std::string(2500, '1');
    const std::string second = std::string(1500, '2');

    ASSERT_TRUE(store.secret_set_chunked(key, short_value));
    EXPECT_EQ(plain(store, key), short_value);
    EXPECT_EQ(piece_size(store, key, 'a', 1), std::nullopt);
    EXPECT_EQ(chunked(store, key), short_value);

    ASSERT_TRUE(store.secret_set_chunked(key, first));
    EXPECT_EQ(plain(store, key), "lumarth-chunked:v1:a:3");
    EXPECT_EQ(piece_size(store, key, 'a', 1), 1000u);
    EXPECT_EQ(piece_size(store, key, 'a', 2), 1000u);
    EXPECT_EQ(piece_size(store, key, 'a', 3), 500u);
    EXPECT_EQ(piece_size(store, key, 'a', 4), std::nullopt);
    EXPECT_EQ(chunked(store, key), first);

    ASSERT_TRUE(store.secret_set_chunked(key, second));
    EXPECT_EQ(plain(store, key), "lumarth-chunked:v1:b:2");
    EXPECT_EQ(piece_size(store, key, 'b', 1), 1000u);
    EXPECT_EQ(piece_size(store, key, 'b', 2), 500u);
    for (std::uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(piece_size(store, key, 'a', i), std::nullopt);
    EXPECT_EQ(chunked(store, key), second);

    // Back to a plain value: the pieces go.
    ASSERT_TRUE(store.secret_set_chunked(key, short_value));
    EXPECT_EQ(plain(store, key), short_value);
    EXPECT_EQ(piece_size(store, key, 'b', 1), std::nullopt);
    EXPECT_EQ(piece_size(store, key, 'b', 2), std::nullopt);

    // After a plain value the letter starts again at "a".
    ASSERT_TRUE(store.secret_set_chunked(key, second));
    EXPECT_EQ(plain(store, key), "lumarth-chunked:v1:a:2");
    ASSERT_TRUE(store.secret_delete_chunked(key));
}

TEST(KeyringChunked, AstralCharactersAndPrefixLookalikesReadBackUnchanged) {
    KeyringStore store;
    const std::string grin = "\xF0\x9F\x98\x80";
    struct Row {
        const char* name;
        std::string value;
        std::string marker;
        std::optional<std::string> first_piece;
    };
    const std::vector<Row> rows = {
        {"astral character at the bound", std::string(999, 'x') + grin + "tail",
         "lumarth-chunked:v1:a:2", std::string(999, 'x')},
        {"short value with the prefix", "lumarth-chunked:v1:", "lumarth-chunked:v1:a:1",
         "lumarth-chunked:v1:"},
        {"short value that is a marker", "lumarth-chunked:v1:b:1", "lumarth-chunked:v1:a:1",
         "lumarth-chunked:v1:b:1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string key = unique_key(row.name);
        ASSERT_TRUE(store.secret_set_chunked(key, row.value));
        EXPECT_EQ(plain(store, key), row.marker);
        EXPECT_EQ(plain(store, secret_piece_key(key, 'a', 1)), row.first_piece);
        EXPECT_EQ(chunked(store, key), row.value);
        ASSERT_TRUE(store.secret_delete_chunked(key));
    }
}

TEST(KeyringChunked, StoredTextsAreReadAsMarkersOnlyWhenWellFormed) {
    KeyringStore store;
    struct Row {
        const char* name;
        std::string stored;
        std::vector<std::uint32_t> pieces_present;  // of generation "a"
        std::optional<std::string> read;
    };
    const std::string p(kChunkMarkerPrefix);
    const std::vector<Row> rows = {
        {"count 0", p + "a:0", {1}, p + "a:0"},
        {"count 65", p + "a:65", {1}, p + "a:65"},
        {"letter c", p + "c:1", {1}, p + "c:1"},
        {"count with plus", p + "a:+2", {1, 2}, "piece1piece2"},
        {"missing piece 2 of 3", p + "a:3", {1, 3}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string key = unique_key(row.name);
        ASSERT_TRUE(store.secret_set(key, row.stored));
        for (const std::uint32_t i : row.pieces_present) {
            ASSERT_TRUE(
                store.secret_set(secret_piece_key(key, 'a', i), "piece" + std::to_string(i)));
        }
        EXPECT_EQ(chunked(store, key), row.read);
        ASSERT_TRUE(store.secret_delete_chunked(key));
        // Existing pieces go with the entry, whether or not it was a valid marker.
        EXPECT_EQ(plain(store, key), std::nullopt);
        for (const std::uint32_t i : row.pieces_present) {
            EXPECT_EQ(piece_size(store, key, 'a', i), std::nullopt) << "piece " << i;
        }
    }
}

TEST(KeyringChunked, DeleteRemovesThePiecesOfBothLettersAndTheMarker) {
    KeyringStore store;
    KeyringPeer peer;
    const std::string key = unique_key("delete");
    ASSERT_TRUE(store.secret_set(key, "lumarth-chunked:v1:a:3"));
    std::vector<std::string> written = {key};
    // #a4 lies beyond the marker's count, #b1 and #b2 are left from an interrupted write.
    for (const auto& [letter, number] : std::vector<std::pair<char, std::uint32_t>>{
             {'a', 1}, {'a', 2}, {'a', 3}, {'a', 4}, {'b', 1}, {'b', 2}}) {
        written.push_back(secret_piece_key(key, letter, number));
        ASSERT_TRUE(store.secret_set(written.back(), "piece"));
    }
    ASSERT_TRUE(store.secret_delete_chunked(key));
    for (const std::string& entry : written) {
        EXPECT_TRUE(peer.item_paths(entry).empty()) << entry;
    }
}

TEST(KeyringChunked, ValueBeyondSixtyFourPiecesIsRefusedAndTheOldOneStays) {
    KeyringStore store;
    const std::string key = unique_key("too-long");
    ASSERT_TRUE(store.secret_set_chunked(key, "old"));
    EXPECT_EQ(store.secret_set_chunked(key, std::string(64'001, 'x')),
              std::unexpected(kUnavailable));
    EXPECT_EQ(chunked(store, key), "old");
    EXPECT_EQ(piece_size(store, key, 'a', 1), std::nullopt);
    ASSERT_TRUE(store.secret_delete_chunked(key));
}

TEST(KeyringLocked, EveryOperationRefusesAndNothingLooksMissingOrDeleted) {
    KeyringPeer peer;
    ScratchCollection scratch(peer);
    ASSERT_FALSE(scratch.path().empty());
    KeyringStore store({.collection_path = scratch.path()});

    const std::string plain_key = unique_key("plain");
    const std::string chunked_key = unique_key("chunked");
    const std::string absent_key = unique_key("absent");
    const std::string plain_value = "locked-plain-secret";
    const std::string chunked_value = std::string(2500, 'c');
    ASSERT_TRUE(store.secret_set(plain_key, plain_value));
    ASSERT_TRUE(store.secret_set_chunked(chunked_key, chunked_value));
    ASSERT_EQ(peer.item_paths(plain_key).size(), 1u);
    EXPECT_TRUE(peer.item_paths(plain_key)[0].starts_with(scratch.path() + "/"));

    scratch.lock();
    LogCapture logs;
    struct Row {
        const char* name;
        std::function<bool(KeyringStore&)> refused;
    };
    auto refused = [](const auto& result) { return !result && result.error() == kUnavailable; };
    const std::vector<Row> rows = {
        {"get", [&](auto& s) { return refused(s.secret_get(plain_key)); }},
        {"get of a key never written", [&](auto& s) { return refused(s.secret_get(absent_key)); }},
        {"set", [&](auto& s) { return refused(s.secret_set(plain_key, "new")); }},
        {"set of a new key", [&](auto& s) { return refused(s.secret_set(absent_key, "new")); }},
        {"delete", [&](auto& s) { return refused(s.secret_delete(plain_key)); }},
        {"delete of a key never written",
         [&](auto& s) { return refused(s.secret_delete(absent_key)); }},
        {"get chunked", [&](auto& s) { return refused(s.secret_get_chunked(chunked_key)); }},
        {"set chunked",
         [&](auto& s) {
             return refused(s.secret_set_chunked(chunked_key, std::string(1500, 'n')));
         }},
        {"delete chunked", [&](auto& s) { return refused(s.secret_delete_chunked(chunked_key)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.refused(store));
    }
    const auto events = logs.events();
    EXPECT_EQ(events.size(), rows.size());
    for (const auto& event : events) {
        const std::string text = event.fields.dump();
        EXPECT_EQ(text, R"({"event":"secure_store.error","kind":"no_storage_access"})");
    }

    scratch.unlock();
    EXPECT_EQ(plain(store, plain_key), plain_value);
    EXPECT_EQ(chunked(store, chunked_key), chunked_value);
    EXPECT_EQ(plain(store, absent_key), std::nullopt);
    ASSERT_TRUE(store.secret_delete(plain_key));
    ASSERT_TRUE(store.secret_delete_chunked(chunked_key));
}

namespace {

// Runs in a child process whose session bus address leads nowhere; answers the exit status.
int operations_without_a_bus() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumarth-test-bus", 1);
    KeyringStore store;
    LogCapture logs;
    int wrong = 0;
    auto check = [&](const char* name, bool refused) {
        if (!refused) {
            std::fprintf(stderr, "%s was not refused\n", name);
            ++wrong;
        }
    };
    auto refused = [](const auto& result) { return !result && result.error() == kUnavailable; };
    check("get", refused(store.secret_get("k")));
    check("set", refused(store.secret_set("k", "v")));
    check("delete", refused(store.secret_delete("k")));
    check("get chunked", refused(store.secret_get_chunked("k")));
    check("set chunked", refused(store.secret_set_chunked("k", "v")));
    check("delete chunked", refused(store.secret_delete_chunked("k")));
    for (const auto& event : logs.events()) {
        const std::string kind = event.fields.value("kind", "");
        if (kind != "platform_failure" && kind != "no_storage_access") {
            std::fprintf(stderr, "unexpected event %s\n", event.fields.dump().c_str());
            ++wrong;
        }
    }
    if (logs.events().size() != 6) ++wrong;
    return wrong == 0 ? 0 : 1;
}

}  // namespace

TEST(KeyringUnreachable, EveryOperationFailsWithoutCrashOrHang) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(operations_without_a_bus()), ::testing::ExitedWithCode(0), "");
}
