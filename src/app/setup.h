#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "core/dispatch.h"
#include "core/error.h"
#include "shell/shell.h"

namespace lumarth::app {

// Creates every long-lived object of the desktop program in its fixed order and registers the
// managed states; runs once on the main thread before any command is dispatched. Fails only when
// there is no configuration directory.
core::Result<void> app_setup(shell::Shell& shell, core::ManagedStates& managed,
                             std::span<const std::string_view> args);

}  // namespace lumarth::app
