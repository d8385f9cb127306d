#pragma once

// What the interface's bridge script sends the program for one call, and how the program reads
// it. No GTK or WebKit here, so the rules can be tested on their own.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lumarth::shell {

// A message larger than this is refused before it is parsed; the bridge script refuses a call
// whose arguments alone are longer, so nothing that size ever reaches the program.
inline constexpr std::size_t kMaxMessageBytes = 8u << 20;

// Nesting beyond this is refused, as for every JSON the program reads from outside.
inline constexpr std::size_t kMaxMessageDepth = 512;

struct BridgeMessage {
    std::string command;
    core::Json args;
};

// Reads "<token>\n<command as a JSON string>\n<arguments as JSON>". The refusal is the text the
// page receives: "message too large", "forbidden" (not this launch's token) or
// "malformed message".
std::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text,
                                                              std::string_view token);

}  // namespace lumarth::shell
