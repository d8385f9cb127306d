#pragma once

namespace lumarth::core {

// Chooses the mode from the arguments before anything else exists and runs it. Returns the
// process's exit status.
int app_run(int argc, char** argv);

}  // namespace lumarth::core
