/*
 * Tests start_after_exit, which must launch a program with the given arguments only after a given
 * process has ended. A shell that blocks reading its standard input plays the old program. A
 * written script plays the new one: it records whether the old process still exists and which
 * arguments it got. Closing the pipe ends the old program, and the test then polls for the
 * script's marker file.
 */
#include "update/restart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace lumarth::update {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Restart, TheNewProgramStartsWithTheSameArgumentsOnceTheOldOneIsGone) {
    char dir_template[] = "/tmp/lumarth-restart-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    const fs::path marker = dir / "started";

    // The "old program": lives until its standard input closes.
    int input[2];
    // O_CLOEXEC keeps both pipe ends out of every child except as descriptor 0 of the old program,
    // placed there by dup2; a child inheriting the write end would keep read from ever seeing end
    // of input.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    char script[] = "read line";
    char* old_argv[] = {sh, dash_c, script, nullptr};
    pid_t old_program = -1;
    ASSERT_EQ(::posix_spawn(&old_program, "/bin/sh", &actions, nullptr, old_argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);

    // The "new program" notes its arguments and whether the old one was still there.
    const fs::path next = dir / "next-program";
    // The record goes to a .tmp file that is then renamed, so polling never sees it half-written;
    // printf wraps each argument in brackets, so the empty one shows as [] and "two words" stays
    // one argument.
    std::ofstream(next) << "#!/bin/sh\n"
                        << "if kill -0 " << old_program << " 2>/dev/null; then state=alive; "
                        << "else state=gone; fi\n"
                        << "{ echo \"$state\"; printf '[%s]' \"$@\"; } > '" << marker.string()
                        << ".tmp' && mv '" << marker.string() << ".tmp' '" << marker.string()
                        << "'\n";
    fs::permissions(next, static_cast<fs::perms>(0700));

    // The empty argument and the one with a space check that arguments reach the new program
    // unchanged.
    ASSERT_TRUE(start_after_exit(old_program, next, {"--minimized", "two words", ""}));

    // Gives a restart that does not wait the chance to show it; the result never depends on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(input[1]);
    int status = 0;
    // Reaping matters: until waitpid collects it, the exited shell is a zombie that still answers
    // kill -0, and the script would record alive.
    ASSERT_EQ(::waitpid(old_program, &status, 0), old_program);

    // Polls up to 600 times at 50 ms, so up to 30 seconds.
    for (int i = 0; i < 600 && !fs::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(marker)) << "the new program never started";
    EXPECT_EQ(read_file(marker), "gone\n[--minimized][two words][]");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumarth::update
