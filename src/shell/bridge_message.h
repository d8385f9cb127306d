#pragma once

// What the interface's bridge script sends the program for one call, how the program reads it,
// and how the answer is written back. No GTK or WebKit here, so the rules can be tested on their
// own.
//
// A call arrives as one array of texts: this launch's token, the call itself as the page wrote
// it, the JSON array [id, texts, command, arguments], and then the call's long texts, as many as
// `texts` says. The id, the count and the command sit in front of the arguments, so nothing on the
// way has to copy a big argument to frame it or to find them. A long text (an argument's string of
// kMinLongText or more characters) does not go through the page's JSON.stringify and the program's
// JSON reader at all: the page leaves {"__lumarthText": n, "__lumarthLength": length} in its
// place, the length in UTF-16 units as the page counts it, and hands the text beside the call, as
// it is; the program puts it back (bridge_attach_texts). So a big argument is copied on the way as
// often as a bare WebKit message's would be. The answer is one JSON array written once,
// [id, true, result] or [id, false, refusal], which the bridge script hands to the page as it came.
//
// The texts are bound to their call: the bridge script takes texts only for the call it has just
// been given, as many as its front says, and the program takes a call only with exactly that many,
// each as long as its place says. A text WebKit could not hand over whole (a lone UTF-16
// surrogate stops its conversion to UTF-8) is therefore refused as malformed, as the same text
// inside the call's JSON is, and never reaches a command cut short.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lumarth::shell {

// A call larger than this, with its long texts, is refused before it is parsed; the bridge script
// refuses a call longer than this, so nothing that size ever reaches the program.
inline constexpr std::size_t kMaxMessageBytes = 8u << 20;

// Nesting beyond this (the call's array included) is refused, as for every JSON the program reads
// from outside.
inline constexpr std::size_t kMaxMessageDepth = 512;

// A top-level string argument at least this long travels beside its call as a text of its own.
inline constexpr std::size_t kMinLongText = 64u << 10;

// The most long texts one call can carry within its size limit.
inline constexpr std::size_t kMaxLongTexts = kMaxMessageBytes / kMinLongText;

// Ids the bridge script accepts: 0 to 15 digits, no leading zero.
inline constexpr std::uint64_t kMaxCallId = 999'999'999'999'999;

struct BridgeMessage {
    std::uint64_t id = 0;
    std::size_t texts = 0;  // the long texts the call says it brings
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

// Reads one call of a message whose token matched.
std::expected<BridgeMessage, BridgeRefusal> read_bridge_message(std::string_view call);

// Puts the call's long texts back where its arguments left their places: each top-level argument
// that is exactly {"__lumarthText": n, "__lumarthLength": length} becomes the n-th text. Refused
// as "malformed message": texts other in number than the call said, a place naming no text, a
// text two places name, a text that is not UTF-8, or one whose length in UTF-16 units is not the
// place's. A text no place names is dropped. Without texts the arguments stay as they are.
std::expected<void, BridgeRefusal> bridge_attach_texts(BridgeMessage& message,
                                                       const std::vector<std::string_view>& texts);

// The answer the page receives: [id,true,<result>] or [id,false,<refusal>], where `json` is the
// compact JSON text of the result or the refusal. Written into one buffer of the exact size.
std::string bridge_answer_text(std::uint64_t id, bool ok, std::string_view json);

// The front of that answer, "[<id>,true," or "[<id>,false,", at most this long: the room the shell
// asks the commands to leave before their answer, so the frame is written around it in place.
inline constexpr std::size_t kMaxAnswerFront = 1 + 15 + 7;
std::string bridge_answer_front(std::uint64_t id, bool ok);

}  // namespace lumarth::shell
