#include "update/restart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "runtime/main_thread.h"

extern char** environ;

namespace lumarth::update {
namespace {

// Polls for the old process every tenth of a second, at most 300 times, then replaces itself
// with the new program. Everything variable arrives as an argument, never inside the script.
constexpr const char* kWaitThenExec =
    "pid=$1; shift; n=0; "
    "while kill -0 \"$pid\" 2>/dev/null && [ \"$n\" -lt 300 ]; do n=$((n+1)); sleep 0.1; done; "
    "exec \"$@\"";

// The new program must not inherit this one's blocked or ignored signals (an ignored SIGPIPE
// survives exec), and gets a session of its own so it outlives this one's.
bool set_clean_signals(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
           posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF) == 0;
}

}  // namespace

std::vector<std::string> current_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        args.push_back(
            all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

bool start_after_exit(pid_t wait_for, const std::filesystem::path& program,
                      const std::vector<std::string>& args) {
    std::vector<std::string> argv_text = {
        "/bin/sh",       "-c", kWaitThenExec, "lumarth-restart", std::to_string(wait_for),
        program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0 &&
              set_clean_signals(attributes);
    pid_t pid = -1;
    if (ok) {
        ok = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

void restart_into(const std::filesystem::path& installed) {
    static std::atomic<bool> restarting{false};
    if (restarting.exchange(true)) return;
    if (!start_after_exit(::getpid(), installed, current_arguments())) {
        // Quitting now would leave nothing running; the old program goes on from its open file
        // and the new one starts next time.
        restarting = false;
        return;
    }
    // std::exit runs the exit handlers, which flush the log with a bounded wait.
    runtime::post_to_main([] { std::exit(0); });
}

}  // namespace lumarth::update
