#pragma once

// What the extension may ask the desktop program, and every reply the program gives.

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace lumarth::bridge {

// The browsers a message may name (exact, case-sensitive). `bridge_expect` takes the same list.
inline constexpr std::array<std::string_view, 6> kBridgeBrowsers = {
    "chrome", "edge", "brave", "opera", "vivaldi", "chromium"};

bool is_bridge_browser(std::string_view browser);

// 1 to 4 dot-separated groups of 1 to 5 ASCII digits ("1", "1.2.3.4", "00012.3").
bool extension_version_valid(std::string_view version);

struct HelloRequest {
    std::string browser;
    std::string extension_version;
};
struct PairRequestMessage {
    std::string browser;
    std::string extension_version;
};
struct PairedRequest {
    std::string browser;
};
using BridgeRequest = std::variant<HelloRequest, PairRequestMessage, PairedRequest>;

// The two words a request that cannot be served is answered with.
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kUnsupported = "unsupported";

// The request in `payload`, or "invalid" (not a JSON object, or a member breaks its rule) or
// "unsupported" (a `type` string the program does not know). Other members are ignored.
std::expected<BridgeRequest, std::string_view> parse_bridge_request(std::string_view payload);

// Replies, as the compact JSON bytes of an object with its keys in ascending order.
std::string error_reply_bytes(std::string_view word);  // {"error":word}
std::string hello_reply_bytes(bool signed_in);         // {"app","signedIn","version"}
std::string signed_out_reply_bytes();                  // {"signedOut":true}
std::string declined_reply_bytes();                    // {"declined":true}
std::string code_reply_bytes(std::string_view code);   // {"code":code}
std::string ok_reply_bytes();                          // {"ok":true}

}  // namespace lumarth::bridge
