#pragma once

#include <span>

#include "core/dispatch.h"

namespace lumarth::app {

// The 45 commands of the interface: names, arguments in order, mode and body.
std::span<const core::CommandSpec> command_table();

}  // namespace lumarth::app
