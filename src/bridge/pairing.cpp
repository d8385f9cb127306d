#include "bridge/pairing.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include "api/client.h"
#include "core/logging.h"

namespace lumarth::bridge {
namespace {

enum class Outcome { approved, declined, busy };

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::approved:
            return "approved";
        case Outcome::declined:
            return "declined";
        case Outcome::busy:
            return "busy";
    }
    return "declined";
}

// Waits for the user's answer for at most `wait`; a time-out or a failed channel is "no".
runtime::Task<bool> wait_for_answer(std::shared_ptr<AnswerChannel> channel,
                                    std::chrono::milliseconds wait) {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto token = asio::experimental::as_tuple(asio::use_awaitable);
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    auto first = co_await (channel->async_receive(token) || timer.async_wait(token));
    if (first.index() != 0) co_return false;
    const auto& [error, accept] = std::get<0>(first);
    co_return !error && accept;
}

// Asks the user through the interface; "busy" when another request took the slot meanwhile.
runtime::Task<Outcome> ask_user(std::shared_ptr<BridgeState> state, const std::string& browser,
                                const std::string& extension_version) {
    PairRequest request;
    request.request_id = new_request_id();
    request.browser = browser;
    request.extension_version = extension_version;
    auto channel = std::make_shared<AnswerChannel>(co_await asio::this_coro::executor, 1);
    if (!state->store_pending(request, channel)) co_return Outcome::busy;

    state->emit(PairRequestEvent{request});
    const bool accepted = co_await wait_for_answer(channel, state->options().answer_wait);
    state->clear_pending(request.request_id);
    state->emit(PairClosedEvent{request.request_id});
    co_return accepted ? Outcome::approved : Outcome::declined;
}

// The service's code for an approved request, as the extension's reply.
runtime::Task<std::string> request_code(const BridgeState& state) {
    auto reply = co_await state.api()->call_route(api::RouteCall("connections.browser.pairing"));
    if (!reply) {
        const std::string& code = reply.error().code;
        if (code == "RATE_LIMITED") co_return error_reply_bytes("rate_limited");
        if (code == "UNAUTHENTICATED") co_return signed_out_reply_bytes();
        co_return error_reply_bytes("unavailable");
    }
    if (reply->is_object()) {
        auto it = reply->find("code");
        if (it != reply->end() && it->is_string()) {
            co_return code_reply_bytes(it->get_ref<const std::string&>());
        }
    }
    co_return error_reply_bytes("unavailable");
}

}  // namespace

runtime::Task<bool> user_signed_in(const BridgeState& state) {
    const auto& api = state.api();
    if (!api) co_return false;
    auto stored = co_await api->read_refresh_token(api->api_base_url());
    // Only its presence matters: the token leaves memory (zeroed) with this statement.
    const bool present = stored && stored->has_value();
    stored = std::optional<api::SecretText>();
    co_return present;
}

runtime::Task<std::string> run_pairing(std::shared_ptr<BridgeState> state, std::string browser,
                                       std::string extension_version) {
    state->note_extension_seen(browser, extension_version);
    if (!co_await user_signed_in(*state)) co_return signed_out_reply_bytes();
    if (state->has_pending()) co_return error_reply_bytes("busy");
    if (!state->admit_pair_request()) {
        core::log_warn("bridge.pair", {{"browser", browser}, {"outcome", "rate_limited"}});
        co_return error_reply_bytes("rate_limited");
    }

    Outcome outcome = Outcome::approved;
    const bool expected = state->take_matching_expectation(browser);
    if (!expected) outcome = co_await ask_user(state, browser, extension_version);
    core::log_info(
        "bridge.pair",
        {{"browser", browser}, {"outcome", outcome_name(outcome)}, {"expected", expected}});

    switch (outcome) {
        case Outcome::busy:
            co_return error_reply_bytes("busy");
        case Outcome::declined:
            co_return declined_reply_bytes();
        case Outcome::approved:
            break;
    }
    co_return co_await request_code(*state);
}

runtime::Task<std::string> answer_bridge_request(std::shared_ptr<BridgeState> state,
                                                 BridgeRequest request) {
    if (auto* hello = std::get_if<HelloRequest>(&request)) {
        state->note_extension_seen(hello->browser, hello->extension_version);
        co_return hello_reply_bytes(co_await user_signed_in(*state));
    }
    if (auto* pair = std::get_if<PairRequestMessage>(&request)) {
        co_return co_await run_pairing(state, std::move(pair->browser),
                                       std::move(pair->extension_version));
    }
    state->note_paired(std::get<PairedRequest>(request).browser);
    co_return ok_reply_bytes();
}

}  // namespace lumarth::bridge
