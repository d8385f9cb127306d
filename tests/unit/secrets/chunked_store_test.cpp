// The chunked operations over an in-memory store, for what the real keyring cannot be made to do
// on demand: fail one chosen write, or interleave two writers.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/secret_chunks.h"
#include "core/secret_store.h"
#include "support/log_capture.h"
#include "support/stored_text.h"

using namespace lumarth::core;
using lumarth::test_support::stored_text;

namespace {

// An in-memory map behind the three plain operations, which the chunked operations of
// ChunkedSecretStore call. A single (operation, key) pair can be made to fail, and every plain
// call is counted.
class MemoryStore final : public ChunkedSecretStore {
public:
    // The one plain operation that fails, e.g. {"set", "k#b2"}.
    struct Fault {
        std::string operation;
        std::string key;
    };

    Result<std::optional<std::string>> secret_get(std::string_view key) override {
        std::lock_guard lock(mutex_);
        // The count rises before the fault check, so a refused call still counts. The refusal test
        // depends on the count staying where it was.
        ++calls_;
        if (failing("get", key))
            return std::unexpected(app_error_new("SECURE_STORAGE_UNAVAILABLE"));
        auto it = entries_.find(std::string(key));
        // A missing key is an empty success, not an error.
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    Result<void> secret_set(std::string_view key, std::string_view value) override {
        {
            std::lock_guard lock(mutex_);
            ++calls_;
            if (failing("set", key)) {
                return std::unexpected(app_error_new("SECURE_STORAGE_UNAVAILABLE"));
            }
            entries_[std::string(key)] = std::string(value);
        }
        // The yield happens after the lock is released, so the other writer can actually take the
        // mutex between two pieces.
        std::this_thread::yield();  // gives a concurrent writer its chance to interleave
        return {};
    }
    Result<void> secret_delete(std::string_view key) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (failing("delete", key)) {
            return std::unexpected(app_error_new("SECURE_STORAGE_UNAVAILABLE"));
        }
        // Erasing an absent key still succeeds.
        entries_.erase(std::string(key));
        return {};
    }

    // Passing std::nullopt clears the fault, so every operation succeeds again.
    void fail(std::optional<Fault> fault) {
        std::lock_guard lock(mutex_);
        fault_ = std::move(fault);
    }
    std::set<std::string> keys() const {
        std::lock_guard lock(mutex_);
        std::set<std::string> out;
        for (const auto& [key, value] : entries_) out.insert(key);
        return out;
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // The fault matches only the exact operation name together with the exact key.
    bool failing(std::string_view operation, std::string_view key) const {
        return fault_ && fault_->operation == operation && fault_->key == key;
    }

    mutable std::mutex mutex_;  // guards entries_, fault_, calls_
    std::map<std::string, std::string> entries_;
    std::optional<Fault> fault_;
    int calls_ = 0;
};

std::string units(char c, std::size_t n) {
    return std::string(n, c);
}

}  // namespace

TEST(ChunkedWrite, FailingPartWayKeepsTheOldValueUntilTheMarkerIsReplaced) {
    struct Row {
        const char* name;
        std::string old_value;
        MemoryStore::Fault fault;
        bool new_value_visible;
    };
    // Pieces hold 1000 units each, so 2500 units take three pieces of generation a. The new
    // 1500-unit value takes two pieces of generation b, as the fault keys show.
    const std::string old_chunked = units('o', 2500);  // #a1..#a3
    // Failing a new piece or the marker leaves the old value readable. Old pieces are deleted only
    // after the marker points at the new ones, so failing that deletion already shows the new
    // value. A plain old value has no generation, so the new pieces start at a.
    const std::vector<Row> rows = {
        {"first new piece", old_chunked, {"set", "k#b1"}, false},
        {"last new piece", old_chunked, {"set", "k#b2"}, false},
        {"the marker", old_chunked, {"set", "k"}, false},
        {"removing an old piece", old_chunked, {"delete", "k#a2"}, true},
        {"plain old value, new piece", "old plain secret", {"set", "k#a2"}, false},
    };
    const std::string new_value = units('n', 1500);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryStore store;
        ASSERT_TRUE(store.secret_set_chunked("k", row.old_value));

        store.fail(row.fault);
        auto failed = store.secret_set_chunked("k", new_value);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, "SECURE_STORAGE_UNAVAILABLE");
        // The fault is cleared before reading, so the read itself is not refused.
        store.fail(std::nullopt);
        EXPECT_EQ(stored_text(store.secret_get_chunked("k")),
                  std::optional<std::string>(row.new_value_visible ? new_value : row.old_value));

        // Writing again finishes the job and leaves nothing of the failed attempt behind.
        ASSERT_TRUE(store.secret_set_chunked("k", new_value));
        EXPECT_EQ(stored_text(store.secret_get_chunked("k")),
                  std::optional<std::string>(new_value));
        const std::string marker = *store.secret_get("k").value();
        // The generation that survives depends on the retry, so it is read from the marker rather
        // than assumed.
        const char letter = parse_chunk_marker(marker).value().generation;
        EXPECT_EQ(store.keys(), (std::set<std::string>{"k", secret_piece_key("k", letter, 1),
                                                       secret_piece_key("k", letter, 2)}));
    }
}

TEST(ChunkedWrite, RefusesUnstorableValuesBeforeTouchingTheStore) {
    struct Row {
        const char* name;
        std::string value;
        const char* kind;
    };
    // 64 pieces hold 64 000 units. In the second row, 32 001 characters needing 65 pieces means
    // each one counts as two units, which gives 64 002.
    const std::vector<Row> rows = {
        {"one unit more than 64 pieces hold", units('x', 64'001), "too_long"},
        {"astral characters needing 65 pieces",
         [] {
             std::string value;
             for (int i = 0; i < 32'001; ++i) value += "\xF0\x9F\x98\x80";
             return value;
         }(),
         "too_long"},
        {"not UTF-8", "pass\xFFword", "bad_encoding"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryStore store;
        ASSERT_TRUE(store.secret_set_chunked("k", "old"));
        // Refusal must come before any plain call, including reads, so the count has to stay
        // unchanged.
        const int calls_before = store.calls();
        // Collects the events logged during this iteration. Exactly one error event, carrying the
        // refusal kind, is expected.
        lumarth::test_support::LogCapture logs;

        auto refused = store.secret_set_chunked("k", row.value);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), app_error_new("SECURE_STORAGE_UNAVAILABLE"));
        EXPECT_EQ(store.calls(), calls_before);
        EXPECT_EQ(store.keys(), std::set<std::string>{"k"});
        EXPECT_EQ(stored_text(store.secret_get_chunked("k")), std::optional<std::string>("old"));
        const auto events = logs.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].fields["event"], "secure_store.error");
        EXPECT_EQ(events[0].fields["kind"], row.kind);
    }
}

TEST(ChunkedWrite, SixtyFourFullPiecesAreTheLargestValue) {
    MemoryStore store;
    const std::string value = units('x', 64'000);
    ASSERT_TRUE(store.secret_set_chunked("k", value));
    // The marker text gives the generation letter and the piece count, here a and 64.
    EXPECT_EQ(stored_text(store.secret_get("k")),
              std::optional<std::string>("lumarth-chunked:v1:a:64"));
    EXPECT_EQ(stored_text(store.secret_get_chunked("k")), std::optional<std::string>(value));
    // Deleting removes the marker and all 64 pieces, leaving the map empty.
    ASSERT_TRUE(store.secret_delete_chunked("k"));
    EXPECT_TRUE(store.keys().empty());
}

TEST(ChunkedWrite, ConcurrentWritersOfOneKeyNeverMixTheirPieces) {
    MemoryStore store;
    // 3500 units take four pieces and 2200 take three, so the two writers also differ in piece
    // count.
    const std::string first = units('a', 3500);
    const std::string second = units('b', 2200);
    std::atomic<bool> writing{true};
    std::atomic<int> torn_reads{0};

    std::thread reader([&] {
        while (writing) {
            auto read = store.secret_get_chunked("k");
            // A read error and a value that matches neither writer both count as torn. An absent
            // value is not counted.
            if (!read) {
                ++torn_reads;
            } else if (*read && **read != first && **read != second) {
                ++torn_reads;
            }
        }
    });
    auto writer = [&](const std::string& value) {
        // A failed ASSERT here only returns from this lambda, and the thread stops writing.
        for (int i = 0; i < 400; ++i) ASSERT_TRUE(store.secret_set_chunked("k", value));
    };
    std::thread one(writer, first);
    std::thread two(writer, second);
    one.join();
    two.join();
    writing = false;
    reader.join();

    EXPECT_EQ(torn_reads, 0);
    const auto last = store.secret_get_chunked("k");
    ASSERT_TRUE(last && *last);
    EXPECT_TRUE(**last == first || **last == second);
    // Exactly the marker and the pieces it names survive.
    const ChunkMarker marker = parse_chunk_marker(*store.secret_get("k").value()).value();
    std::set<std::string> expected{"k"};
    // The surviving keys must be exactly the marker plus pieces 1 to count of its generation, so
    // no piece from the losing writer may remain.
    for (std::uint32_t i = 1; i <= marker.count; ++i) {
        expected.insert(secret_piece_key("k", marker.generation, i));
    }
    EXPECT_EQ(store.keys(), expected);
}
