#include "bridge/state.h"

#include <cstdio>
#include <random>

#include "bridge/protocol.h"
#include "core/env.h"
#include "core/logging.h"

namespace lumarth::bridge {

core::Json extension_seen_to_json(const ExtensionSeen& seen) {
    core::Json out = core::Json::object();
    out["browser"] = seen.browser;
    out["extensionVersion"] = seen.extension_version;
    out["lastSeenMs"] = seen.last_seen_ms;
    return out;
}

core::Json pair_request_to_json(const PairRequest& request) {
    core::Json out = core::Json::object();
    out["requestId"] = request.request_id;
    out["browser"] = request.browser;
    out["extensionVersion"] = request.extension_version;
    return out;
}

std::string_view bridge_event_name(const BridgeEvent& event) {
    if (std::holds_alternative<PairRequestEvent>(event)) return "bridge://pair-request";
    if (std::holds_alternative<PairClosedEvent>(event)) return "bridge://pair-closed";
    return "bridge://paired";
}

core::Json bridge_event_payload(const BridgeEvent& event) {
    if (const auto* request = std::get_if<PairRequestEvent>(&event)) {
        return pair_request_to_json(request->request);
    }
    core::Json out = core::Json::object();
    if (const auto* closed = std::get_if<PairClosedEvent>(&event)) {
        out["requestId"] = closed->request_id;
    } else {
        out["browser"] = std::get<PairedEvent>(event).browser;
    }
    return out;
}

void emit_bridge_event(const InterfaceLink& link, const BridgeEvent& event) {
    if (std::holds_alternative<PairRequestEvent>(event) && link.show_main_window) {
        link.show_main_window();
    }
    const bool sent = link.emit && link.emit(bridge_event_name(event), bridge_event_payload(event));
    if (!sent) core::log_warn("bridge.emit_failed");
}

bool expectation_matches(const Expectation& expectation, std::string_view browser,
                         std::chrono::steady_clock::time_point now,
                         std::chrono::milliseconds lifetime) {
    const auto age =
        now > expectation.at ? now - expectation.at : std::chrono::steady_clock::duration::zero();
    if (age >= lifetime) return false;
    return !expectation.browser || *expectation.browser == browser;
}

std::string new_request_id() {
    static thread_local std::random_device device;
    const std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) | device();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return std::string(text, 16);
}

BridgeState::BridgeState(std::shared_ptr<api::ApiClient> api, InterfaceLink link,
                         BridgeOptions options)
    : options_(std::move(options)), api_(std::move(api)), link_(std::move(link)) {}

std::uint64_t BridgeState::wall_now_ms() const {
    return options_.wall_ms ? options_.wall_ms() : core::now_unix_ms();
}

void BridgeState::note_extension_seen(const std::string& browser, const std::string& version) {
    const std::uint64_t now = wall_now_ms();
    std::lock_guard lock(extensions_mutex_);
    extensions_[browser] = Seen{version, now};
}

void BridgeState::note_paired(const std::string& browser) {
    const std::uint64_t now = wall_now_ms();
    {
        std::lock_guard lock(extensions_mutex_);
        if (auto it = extensions_.find(browser); it != extensions_.end()) {
            it->second.last_seen_ms = now;
        }
    }
    core::log_info("bridge.paired", {{"browser", browser}});
    emit(PairedEvent{browser});
}

core::Result<void> BridgeState::expect(std::optional<std::string> browser) {
    if (browser && !is_bridge_browser(*browser)) {
        return std::unexpected(core::app_error_new("VALIDATION_FAILED"));
    }
    const auto now = monotonic_now();
    std::lock_guard lock(expectation_mutex_);
    expectation_ = Expectation{std::move(browser), now};
    return {};
}

bool BridgeState::take_matching_expectation(std::string_view browser) {
    const auto now = monotonic_now();
    std::lock_guard lock(expectation_mutex_);
    if (!expectation_ ||
        !expectation_matches(*expectation_, browser, now, options_.expectation_lifetime)) {
        return false;
    }
    expectation_.reset();
    return true;
}

bool BridgeState::admit_pair_request() {
    const auto now = monotonic_now();
    std::lock_guard lock(rate_mutex_);
    while (!admitted_.empty() && now - admitted_.front() >= options_.rate_window) {
        admitted_.pop_front();
    }
    if (admitted_.size() >= options_.rate_max) return false;
    admitted_.push_back(now);
    return true;
}

bool BridgeState::has_pending() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.has_value();
}

bool BridgeState::store_pending(PairRequest request, std::shared_ptr<AnswerChannel> answer) {
    std::lock_guard lock(pending_mutex_);
    if (pending_) return false;
    pending_ = Pending{std::move(request), std::move(answer)};
    return true;
}

void BridgeState::clear_pending(std::string_view request_id) {
    std::lock_guard lock(pending_mutex_);
    if (pending_ && pending_->request.request_id == request_id) pending_.reset();
}

core::Result<void> BridgeState::answer(std::string_view request_id, bool accept) {
    std::shared_ptr<AnswerChannel> channel;
    {
        std::lock_guard lock(pending_mutex_);
        if (!pending_ || pending_->request.request_id != request_id) {
            return std::unexpected(core::app_error_new("NOT_FOUND"));
        }
        channel = std::move(pending_->answer);
        pending_.reset();
    }
    // A request that stopped waiting meanwhile simply never reads it.
    if (channel) channel->try_send(std::error_code(), accept);
    return {};
}

core::Json BridgeState::status() const {
    core::Json out = core::Json::object();
    out["registered"] = registered();
    core::Json extensions = core::Json::array();
    {
        std::lock_guard lock(extensions_mutex_);
        for (const auto& [browser, seen] : extensions_) {
            extensions.push_back(extension_seen_to_json(
                ExtensionSeen{browser, seen.extension_version, seen.last_seen_ms}));
        }
    }
    out["extensions"] = std::move(extensions);
    std::lock_guard lock(pending_mutex_);
    out["pending"] = pending_ ? pair_request_to_json(pending_->request) : core::Json(nullptr);
    return out;
}

}  // namespace lumarth::bridge
