#pragma once

#include <span>
#include <string_view>

namespace lumarth::bridge {

// A browser starts its native-messaging host with the extension's origin as an argument.
bool is_native_messaging_launch(std::span<const std::string_view> args);

// Relays the browser's messages to the running program; answers the process's exit status.
int run_bridge_host();

}  // namespace lumarth::bridge
