#pragma once

// Starting other programs from the desktop program, for callers outside the shell: a plain
// interface over GLib's spawner.

#include <filesystem>
#include <string>
#include <vector>

namespace lumarth::shell {

// Starts `program` (a path; no $PATH search, no shell) with `args`, inheriting the environment
// and the three standard streams but no other descriptor. Not waited for, and reaped so that it
// never lingers as a zombie. False when it could not be started.
bool spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace lumarth::shell
