#pragma once

// A small bounded cache in a double-ended queue, least recently used first: entries age out after
// a time to live, and the oldest go first when there are too many or they weigh too much. The
// newest entry is never dropped, even when it alone weighs more than the limit. Not thread-safe:
// the inbox keeps its caches under its own lock. Every operation takes "now" from the caller, so
// tests drive the clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

namespace lumarth::mail {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;

template <typename K, typename V>
class TtlCache {
public:
    struct Limits {
        SteadyClock::duration time_to_live;
        std::size_t max_entries;
        std::uint64_t max_weight = std::numeric_limits<std::uint64_t>::max();
        bool renew_on_read = false;
    };

    explicit TtlCache(Limits limits) : limits_(limits) {}

    // The value under `key`; the entry moves to the end (renewed when the cache renews on read).
    std::optional<V> get(const K& key, Instant now) {
        return take_to_end([&](const Entry& e) { return e.key == key; }, now,
                           limits_.renew_on_read);
    }

    // The first value that `matches`, moved to the end with its time renewed.
    template <typename Match>
    std::optional<V> find_renewed(Match matches, Instant now) {
        return take_to_end([&](const Entry& e) { return matches(e.value); }, now, true);
    }

    void put(K key, V value, std::uint64_t weight, Instant now) {
        expire(now);
        std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
        entries_.push_back(Entry{std::move(key), std::move(value), weight, now});
        while (entries_.size() > 1 &&
               (entries_.size() > limits_.max_entries || total_weight() > limits_.max_weight)) {
            entries_.pop_front();
        }
    }

    // Drops every entry whose age reached the time to live.
    void expire(Instant now) {
        std::erase_if(entries_, [&](const Entry& e) { return now - e.at >= limits_.time_to_live; });
    }

    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

    std::uint64_t total_weight() const {
        std::uint64_t sum = 0;
        for (const Entry& e : entries_) {
            sum = e.weight > std::numeric_limits<std::uint64_t>::max() - sum
                      ? std::numeric_limits<std::uint64_t>::max()
                      : sum + e.weight;
        }
        return sum;
    }

private:
    struct Entry {
        K key;
        V value;
        std::uint64_t weight = 0;
        Instant at;
    };

    template <typename Pred>
    std::optional<V> take_to_end(Pred pred, Instant now, bool renew) {
        expire(now);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!pred(*it)) continue;
            Entry entry = std::move(*it);
            entries_.erase(it);
            if (renew) entry.at = now;
            entries_.push_back(std::move(entry));
            return entries_.back().value;
        }
        return std::nullopt;
    }

    Limits limits_;
    std::deque<Entry> entries_;
};

}  // namespace lumarth::mail
