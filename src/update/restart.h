#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumarth::update {

// This process's arguments after the program path, as it was started.
std::vector<std::string> current_arguments();

// Starts `program` with `args` once the process `wait_for` has ended (or after about half a
// minute, should it linger as an unreaped zombie), detached: its own session, null standard
// streams, not waited for. The wait matters because a second instance that starts while the
// first still runs only hands its launch to the first and ends. False when nothing was started.
bool start_after_exit(pid_t wait_for, const std::filesystem::path& program,
                      const std::vector<std::string>& args);

// The production restart: starts the installed program with this process's arguments once this
// process is gone, then queues the program's exit on the main thread. Queued replies to the
// interface come after the exit and are never delivered, so the installing call simply sees the
// program start again. A second call does nothing.
void restart_into(const std::filesystem::path& installed);

}  // namespace lumarth::update
