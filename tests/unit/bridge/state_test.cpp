// The pairing state on its own: approvals in advance, the rate window, the pending slot, the
// status the interface reads and the events it receives.

#include "bridge/state.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/run_task.h"

namespace {

using namespace lumarth::bridge;
using namespace std::chrono_literals;
using lumarth::core::Json;
using Instant = std::chrono::steady_clock::time_point;

// A state whose clocks the test moves, and whose interface records what it is sent.
struct StateWorld {
    Instant now = Instant() + 1000h;
    std::uint64_t wall = 1'700'000'000'000;
    std::vector<std::string> calls;  // "show" and event names, in order
    std::vector<Json> payloads;
    bool emit_fails = false;
    std::shared_ptr<BridgeState> state;

    StateWorld() {
        BridgeOptions options;
        options.monotonic = [this] { return now; };
        options.wall_ms = [this] { return wall; };
        InterfaceLink link{[this] { calls.push_back("show"); },
                           [this](std::string_view name, Json payload) {
                               calls.emplace_back(name);
                               payloads.push_back(std::move(payload));
                               return !emit_fails;
                           }};
        state = std::make_shared<BridgeState>(nullptr, std::move(link), options);
    }
};

TEST(BridgeState, ExpectationMatchesByAgeAndBrowser) {
    const Instant at = Instant() + 100h;
    struct Row {
        const char* name;
        std::optional<std::string> browser;
        std::chrono::steady_clock::duration age;
        const char* asked;
        bool matches;
    };
    const Row rows[] = {
        {"any browser, fresh", std::nullopt, 0s, "vivaldi", true},
        {"any browser, just under the lifetime", std::nullopt, 600s - 1ns, "chrome", true},
        {"any browser, at the lifetime", std::nullopt, 600s, "chrome", false},
        {"an instant in the future counts as age 0", std::nullopt, -5s, "chrome", true},
        {"the named browser", "edge", 10s, "edge", true},
        {"another browser", "edge", 10s, "chrome", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(expectation_matches(Expectation{row.browser, at}, row.asked, at + row.age, 600s),
                  row.matches);
    }
}

TEST(BridgeState, AnExpectationIsTakenOnceAndAWrongOneStays) {
    StateWorld w;
    ASSERT_TRUE(w.state->expect("edge"));
    EXPECT_FALSE(w.state->take_matching_expectation("chrome"));
    EXPECT_TRUE(w.state->take_matching_expectation("edge"));
    EXPECT_FALSE(w.state->take_matching_expectation("edge"));

    ASSERT_TRUE(w.state->expect(std::nullopt));
    auto refused = w.state->expect("firefox");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "VALIDATION_FAILED");
    EXPECT_TRUE(w.state->take_matching_expectation("vivaldi"))
        << "a refused bridge_expect keeps the earlier approval";

    ASSERT_TRUE(w.state->expect(std::nullopt));
    w.now += 600s;
    EXPECT_FALSE(w.state->take_matching_expectation("chrome")) << "inert once 600 s old";
}

TEST(BridgeState, TheRateWindowAdmitsFiveRequestsIn600Seconds) {
    StateWorld w;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(w.state->admit_pair_request()) << i;
        w.now += 10s;
    }
    EXPECT_FALSE(w.state->admit_pair_request());
    EXPECT_FALSE(w.state->admit_pair_request()) << "a refused request is not recorded";
    w.now = Instant() + 1000h + 600s;  // the first admission is now exactly 600 s old
    EXPECT_TRUE(w.state->admit_pair_request());
    EXPECT_FALSE(w.state->admit_pair_request());
}

TEST(BridgeState, RequestIdsAreSixteenLowercaseHexDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_request_id();
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(BridgeState, TheAnswerGoesToTheRequestWithExactlyThatId) {
    StateWorld w;
    auto& runtime = lumarth::test_support::test_runtime();
    auto channel = std::make_shared<AnswerChannel>(runtime.executor(), 1);
    ASSERT_TRUE(w.state->store_pending(PairRequest{"00000000000000ab", "chrome", "1.0"}, channel));
    EXPECT_FALSE(w.state->store_pending(PairRequest{"00000000000000cd", "edge", "1.0"}, channel))
        << "one request waits at a time";

    for (const char* wrong : {"00000000000000AB", "00000000000000a", "", "00000000000000cd"}) {
        SCOPED_TRACE(wrong);
        auto answered = w.state->answer(wrong, true);
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error().code, "NOT_FOUND");
    }
    EXPECT_TRUE(w.state->has_pending());
    ASSERT_TRUE(w.state->answer("00000000000000ab", false));
    EXPECT_FALSE(w.state->has_pending());
    bool got = true;
    EXPECT_TRUE(channel->try_receive([&](std::error_code, bool accept) { got = accept; }));
    EXPECT_FALSE(got);
    EXPECT_FALSE(w.state->answer("00000000000000ab", true)) << "answered once";
}

TEST(BridgeState, StatusListsExtensionsByBrowserAndThePendingRequest) {
    StateWorld w;
    w.state->note_extension_seen("vivaldi", "2.0");
    w.wall += 5;
    w.state->note_extension_seen("brave", "1.0");
    w.state->note_paired("opera");  // never seen: not added
    w.wall += 5;
    w.state->note_paired("vivaldi");
    w.state->set_registered(true);
    auto& runtime = lumarth::test_support::test_runtime();
    ASSERT_TRUE(w.state->store_pending(PairRequest{"0123456789abcdef", "brave", "1.0"},
                                       std::make_shared<AnswerChannel>(runtime.executor(), 1)));
    EXPECT_EQ(
        w.state->status().dump(),
        R"({"registered":true,"extensions":[)"
        R"({"browser":"brave","extensionVersion":"1.0","lastSeenMs":1700000000005},)"
        R"({"browser":"vivaldi","extensionVersion":"2.0","lastSeenMs":1700000000010}],)"
        R"("pending":{"requestId":"0123456789abcdef","browser":"brave","extensionVersion":"1.0"}})");
    w.state->clear_pending("0123456789abcdef");
    EXPECT_TRUE(w.state->status()["pending"].is_null());
}

TEST(BridgeState, APairRequestShowsTheWindowBeforeTheEvent) {
    StateWorld w;
    lumarth::test_support::LogCapture log;
    w.state->emit(PairRequestEvent{PairRequest{"0123456789abcdef", "edge", "3"}});
    w.state->emit(PairClosedEvent{"0123456789abcdef"});
    w.state->note_paired("edge");
    EXPECT_EQ(w.calls, (std::vector<std::string>{"show", "bridge://pair-request",
                                                 "bridge://pair-closed", "bridge://paired"}));
    EXPECT_EQ(w.payloads[0].dump(),
              R"({"requestId":"0123456789abcdef","browser":"edge","extensionVersion":"3"})");
    EXPECT_EQ(w.payloads[1].dump(), R"({"requestId":"0123456789abcdef"})");
    EXPECT_EQ(w.payloads[2].dump(), R"({"browser":"edge"})");

    w.emit_fails = true;
    w.state->note_paired("edge");
    int emit_failed = 0;
    for (const auto& e : log.events()) emit_failed += e.fields["event"] == "bridge.emit_failed";
    EXPECT_EQ(emit_failed, 1);
}

}  // namespace
