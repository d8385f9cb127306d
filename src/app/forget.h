#pragma once

namespace lumarth::app {

// Removes this computer's stored sign-in and local mailboxes without a window, a log or a request.
void forget_this_pc();

}  // namespace lumarth::app
