// The real program started where it cannot open a window: it says why it failed to start, with
// the start-up's own status, rather than GTK's message and status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string stderr_text;
};

// Runs the program with exactly `env`, its standard error into a file; its exit status and that.
Outcome run_program(const std::vector<std::string>& env, const fs::path& root) {
    const fs::path err = root / "stderr.txt";
    std::string program = LUMARTH_BINARY;
    std::vector<char*> argv{program.data(), nullptr};
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (rc != 0) return outcome;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return outcome;
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    outcome.stderr_text = text.str();
    return outcome;
}

TEST(StartUp, WithoutADisplayTheProgramFailsToStartWithStatus101) {
    const fs::path root =
        fs::path(::testing::TempDir()) / ("no-display-" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const char* dir : {"home", "config", "data", "runtime"})
        fs::create_directories(root / dir);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    struct Row {
        const char* name;
        std::vector<std::string> extra;
    };
    // No DISPLAY nor WAYLAND_DISPLAY; with a display name that has no server behind it; and without
    // a session bus as well, so nothing can take the launch over.
    const Row rows[] = {
        {"no display variable", {}},
        {"a display that does not exist", {"DISPLAY=:9873"}},
        {"no session bus either", {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "HOME=" + (root / "home").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
        };
        env.insert(env.end(), row.extra.begin(), row.extra.end());
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && row.extra.empty()) {
            env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
        }
        const Outcome outcome = run_program(env, root);
        EXPECT_EQ(outcome.status, 101);
        EXPECT_NE(outcome.stderr_text.find("Lumarth failed to start: cannot open display"),
                  std::string::npos)
            << outcome.stderr_text;
        EXPECT_EQ(outcome.stderr_text.find("Failed to setup app"), std::string::npos);
    }
    fs::remove_all(root);
}

}  // namespace
