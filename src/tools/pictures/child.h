#pragma once

// Running a helper program with its input given through a pipe and its output read back through
// another, with a time limit.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::pictures {

struct ChildOutcome {
    bool started = false;
    bool input_written = false;  // all of the input was taken before the program closed its end
    bool exited = false;         // it ended within the time limit and was waited for
    int exit_status = -1;        // when it exited normally
    bool timed_out = false;      // it was killed at the limit
    std::string output;
};

// Starts `program` (a path, no shell, no PATH search) with `args` after its name, a pipe as its
// standard input and another as its standard output, its standard error discarded, and the
// environment and working folder of this process; `defaults` ("NAME=value") are added to the
// environment for names it does not set. The input is written while the output is read,
// so neither side can block the other. The program runs in a process group of its own; when it
// is still running at `limit`, or writes more than `max_output` bytes, the whole group is killed.
// SIGPIPE from writing to a program that stopped reading is held back on this thread for the run,
// and is back to its default in the program.
ChildOutcome run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& defaults, std::string_view input,
                       std::chrono::milliseconds limit,
                       std::size_t max_output = std::size_t{64} << 20);

}  // namespace lumarth::pictures
