#pragma once

#include <span>
#include <string_view>

namespace lumarth::app {

// Builds the desktop application and runs it; answers the exit status when it ends.
int run_desktop(std::span<const std::string_view> args);

}  // namespace lumarth::app
