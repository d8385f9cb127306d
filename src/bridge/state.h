#pragma once

// The bridge's shared state: the extensions seen, the approval given in advance, the rate window
// of pairing requests and the one request waiting for the user. Held by the managed state, the
// server task, every connection task and the manifest registration.
//
// Each mutable part has its own lock; no two are ever held at once, and none is held across a
// wait (for the user, the service or a socket).

#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/error.h"
#include "core/json.h"

namespace lumarth::api {
class ApiClient;
}

namespace lumarth::bridge {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClockMs = std::function<std::uint64_t()>;

struct BridgeOptions {
    // How long a pairing request waits for the user's answer.
    std::chrono::milliseconds answer_wait = std::chrono::seconds(120);
    // An approval given in advance counts while younger than this.
    std::chrono::milliseconds expectation_lifetime = std::chrono::seconds(600);
    // At most `rate_max` pairing requests are admitted within `rate_window`.
    std::chrono::milliseconds rate_window = std::chrono::seconds(600);
    std::size_t rate_max = 5;
    MonotonicClock monotonic = [] { return std::chrono::steady_clock::now(); };
    WallClockMs wall_ms;  // now_unix_ms when empty
};

// Records the interface receives (keys in this order).
struct ExtensionSeen {
    std::string browser;
    std::string extension_version;
    std::uint64_t last_seen_ms = 0;
};

struct PairRequest {
    std::string request_id;  // 16 lowercase hexadecimal digits
    std::string browser;
    std::string extension_version;
};

core::Json extension_seen_to_json(const ExtensionSeen& seen);
core::Json pair_request_to_json(const PairRequest& request);

// What the bridge tells the interface.
struct PairRequestEvent {
    PairRequest request;
};
struct PairClosedEvent {
    std::string request_id;
};
struct PairedEvent {
    std::string browser;
};
using BridgeEvent = std::variant<PairRequestEvent, PairClosedEvent, PairedEvent>;

// The event's name on the interface's event bus and its payload.
std::string_view bridge_event_name(const BridgeEvent& event);
core::Json bridge_event_payload(const BridgeEvent& event);

// The parts of the application shell the bridge reaches: the main window and the event bus.
struct InterfaceLink {
    std::function<void()> show_main_window;
    // False when the event could not be sent.
    std::function<bool(std::string_view name, core::Json payload)> emit;
};

// A pairing request shows, unminimises and focuses the main window first; every event then goes
// to the interface. A failed send is logged as "bridge.emit_failed".
void emit_bridge_event(const InterfaceLink& link, const BridgeEvent& event);

// An approval given in advance, for one browser or (none) for any.
struct Expectation {
    std::optional<std::string> browser;
    std::chrono::steady_clock::time_point at;
};

// Younger than `lifetime` (an instant in the future counts as age 0) and for this browser or any.
bool expectation_matches(const Expectation& expectation, std::string_view browser,
                         std::chrono::steady_clock::time_point now,
                         std::chrono::milliseconds lifetime);

// A random 64-bit number as exactly 16 lowercase hexadecimal digits.
std::string new_request_id();

// The one-shot answer of the user to one pairing request.
using AnswerChannel = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

class BridgeState {
public:
    BridgeState(std::shared_ptr<api::ApiClient> api, InterfaceLink link,
                BridgeOptions options = {});
    BridgeState(const BridgeState&) = delete;
    BridgeState& operator=(const BridgeState&) = delete;

    const BridgeOptions& options() const { return options_; }
    const std::shared_ptr<api::ApiClient>& api() const { return api_; }
    void emit(const BridgeEvent& event) const { emit_bridge_event(link_, event); }
    std::chrono::steady_clock::time_point monotonic_now() const { return options_.monotonic(); }
    std::uint64_t wall_now_ms() const;

    // Extensions: the browser's entry now carries this version and the current time.
    void note_extension_seen(const std::string& browser, const std::string& version);
    // Refreshes the time of a browser already seen (an unseen one is not added), logs
    // "bridge.paired" and tells the interface.
    void note_paired(const std::string& browser);

    // Expectation: replaces any earlier one. Fails with VALIDATION_FAILED for a browser outside
    // the bridge's list, keeping the earlier one.
    core::Result<void> expect(std::optional<std::string> browser);
    // Removes the stored expectation when it matches this browser now; true when it did.
    bool take_matching_expectation(std::string_view browser);

    // Rate window: true when the request is admitted (and recorded).
    bool admit_pair_request();

    // Pending request.
    bool has_pending() const;
    // Stores the request unless one is pending already (false then).
    bool store_pending(PairRequest request, std::shared_ptr<AnswerChannel> answer);
    // Clears the slot when it still holds `request_id`.
    void clear_pending(std::string_view request_id);
    // Hands the user's answer to the request with exactly this id; NOT_FOUND otherwise.
    core::Result<void> answer(std::string_view request_id, bool accept);

    void set_registered(bool registered) { registered_.store(registered); }
    bool registered() const { return registered_.load(); }

    // {registered, extensions (by browser), pending (or null)}.
    core::Json status() const;

private:
    struct Seen {
        std::string extension_version;
        std::uint64_t last_seen_ms = 0;
    };
    struct Pending {
        PairRequest request;
        std::shared_ptr<AnswerChannel> answer;
    };

    const BridgeOptions options_;
    const std::shared_ptr<api::ApiClient> api_;
    const InterfaceLink link_;

    mutable std::mutex extensions_mutex_;  // guards extensions_
    std::map<std::string, Seen> extensions_;

    mutable std::mutex expectation_mutex_;  // guards expectation_
    std::optional<Expectation> expectation_;

    mutable std::mutex rate_mutex_;  // guards admitted_
    std::deque<std::chrono::steady_clock::time_point> admitted_;

    mutable std::mutex pending_mutex_;  // guards pending_
    std::optional<Pending> pending_;

    std::atomic<bool> registered_{false};
};

}  // namespace lumarth::bridge
