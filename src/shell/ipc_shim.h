#pragma once

#include <string>
#include <string_view>

namespace lumarth::shell {

// The script injected into the top frame at document start. It defines window.__lumarth_ipc and
// keeps the launch token in a closure; every message to the program carries the token, so a
// frame without the script (the mail view) can never reach a command.
std::string ipc_shim_script(std::string_view token);

}  // namespace lumarth::shell
