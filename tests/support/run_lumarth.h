#pragma once

// Runs the built program (LUMARTH_BINARY, set by the build for every test program) to its end.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumarth::test_support {

// Runs the program with `args` and exactly `env` as its environment, in `cwd` when given (else in
// the test's working folder); answers its exit status, -1 when it could not start or did not exit.
inline int run_lumarth(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::optional<std::filesystem::path>& cwd = std::nullopt) {
    std::string program = LUMARTH_BINARY;
    std::vector<std::string> args_copy = args;
    std::vector<char*> argv{program.data()};
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lumarth::test_support
