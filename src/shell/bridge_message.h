#pragma once

// What the interface's bridge script sends the program for one call, how the program reads it,
// and how the answer is written back. No GTK or WebKit here, so the rules can be tested on their
// own.
//
// A call arrives as one text: this launch's token, directly followed by the call itself as the
// page wrote it, the JSON array [id, command, arguments]. The id and the command sit in front of
// the arguments, so nothing on the way has to copy a big argument to frame it or to find them. The
// answer is one JSON array written once, [id, true, result] or [id, false, refusal], which the
// bridge script hands to the page as it came.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lumarth::shell {

// A call larger than this is refused before it is parsed; the bridge script refuses a call
// longer than this, so nothing that size ever reaches the program.
inline constexpr std::size_t kMaxMessageBytes = 8u << 20;

// Nesting beyond this (the call's array included) is refused, as for every JSON the program reads
// from outside.
inline constexpr std::size_t kMaxMessageDepth = 512;

// Ids the bridge script accepts: 0 to 15 digits, no leading zero.
inline constexpr std::uint64_t kMaxCallId = 999'999'999'999'999;

struct BridgeMessage {
    std::uint64_t id = 0;
    std::string command;
    core::Json args;
};

// A call that runs nothing: `reason` is the text the page receives ("message too large" or
// "malformed message"); `id` is the call's when its front could be read, else 0.
struct BridgeRefusal {
    std::uint64_t id = 0;
    std::string reason;
};

// The call's id, read from its front ("[<digits>,") without looking further; none when the front
// is not that.
std::optional<std::uint64_t> bridge_call_id(std::string_view call);

// Whether `given` is this launch's `token` (compared in constant time; an empty token matches
// nothing). A message whose token does not match is refused as "forbidden" before its call is
// read at all.
bool bridge_token_matches(std::string_view given, std::string_view token);

// The call of a message that starts with this launch's `token` (checked as above, before anything
// after it is looked at); none when it does not.
std::optional<std::string_view> bridge_call_of(std::string_view message, std::string_view token);

// Reads one call of a message whose token matched.
std::expected<BridgeMessage, BridgeRefusal> read_bridge_message(std::string_view call);

// The answer the page receives: [id,true,<result>] or [id,false,<refusal>], where `json` is the
// compact JSON text of the result or the refusal. Written into one buffer of the exact size.
std::string bridge_answer_text(std::uint64_t id, bool ok, std::string_view json);

// The front of that answer, "[<id>,true," or "[<id>,false,", at most this long: the room the shell
// asks the commands to leave before their answer, so the frame is written around it in place.
inline constexpr std::size_t kMaxAnswerFront = 1 + 15 + 7;
std::string bridge_answer_front(std::uint64_t id, bool ok);

}  // namespace lumarth::shell
