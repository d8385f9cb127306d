/*
 * Runs an external program with its standard input fed from a string and its standard output
 * collected, under a time limit and an output cap. The program is spawned in its own process
 * group, with two close-on-exec pipes as its descriptors 0 and 1. One poll loop both writes the
 * input and reads the output, so neither side stalls waiting on the other. SIGPIPE is held off
 * meanwhile; a timeout, too much output or an I/O error kills the whole group.
 */
#include "tools/pictures/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/unique_fd.h"

extern char** environ;

namespace lumarth::pictures {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps SIGPIPE blocked on this thread while it lives. A SIGPIPE raised meanwhile (by a write to
// a pipe nobody reads) is taken off the thread's pending set before the old mask comes back, so
// it never reaches the process.
class SigpipeHold {
public:
    SigpipeHold() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~SigpipeHold() {
        // If SIGPIPE was already blocked, restoring the mask keeps it blocked, so a pending one is
        // left alone. Otherwise it is consumed first, because unblocking would deliver it.
        if (!sigismember(&old_, SIGPIPE)) {
            sigset_t pending;
            sigemptyset(&pending);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                const timespec now{0, 0};
                while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

private:
    sigset_t old_;
};

bool make_pipe(core::UniqueFd& read_end, core::UniqueFd& write_end) {
    int fds[2];
    // Close-on-exec keeps the parent's ends out of the program; dup2 onto 0 and 1 in spawn gives
    // the program descriptors without the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = core::UniqueFd(fds[0]);
    write_end = core::UniqueFd(fds[1]);
    return true;
}

// Non-blocking ends let a write larger than the pipe's capacity return early, instead of stalling
// the loop while output waits to be read.
bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// This process's environment with the defaults it lacks.
std::vector<std::string> environment_with(const std::vector<std::string>& defaults) {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    for (const std::string& entry : defaults) {
        // The name keeps its "=", so a default PATH=... matches only entries starting with
        // "PATH=", not "PATHX="; an entry without "=" gives an empty name that any entry matches.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool set = std::any_of(entries.begin(), entries.end(),
                                     [&](const std::string& e) { return e.starts_with(name); });
        if (!set) entries.push_back(entry);
    }
    return entries;
}

pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::vector<std::string>& defaults, int stdin_fd, int stdout_fd) {
    // The program path becomes argv[0] and is run as given, since posix_spawn does not search
    // PATH.
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environment_with(defaults);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // The child gets an empty mask and SIGPIPE's default action; otherwise the mask blocked by
    // SigpipeHold, or an ignored SIGPIPE, would carry over into it.
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    bool ok = posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1) == 0 &&
              posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attributes, &pipe) == 0 &&
              // A group of its own, so that whatever it starts ends with it.
              posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
              posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                        POSIX_SPAWN_SETPGROUP) == 0;
    pid_t pid = -1;
    if (ok && ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for `pid` until `deadline`; true with its status when it ended in time.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
    // Polls with a pause that doubles from 1 ms up to 50 ms, so a quick exit is seen soon without
    // spinning.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Kills the program and every process it started in its group, then reaps the program.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    // Blocks without a time limit, since SIGKILL cannot be caught; the wait is restarted on EINTR.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ChildOutcome run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& defaults, std::string_view input,
                       std::chrono::milliseconds limit, std::size_t max_output) {
    ChildOutcome outcome;
    core::UniqueFd child_in, feed, drain, child_out;
    if (!make_pipe(child_in, feed) || !make_pipe(drain, child_out)) return outcome;
    if (!set_nonblocking(feed.get()) || !set_nonblocking(drain.get())) return outcome;

    const SigpipeHold hold;
    const Clock::time_point deadline = Clock::now() + limit;
    const pid_t pid = spawn(program, args, defaults, child_in.get(), child_out.get());
    if (pid < 0) return outcome;
    outcome.started = true;
    // Closes the parent's copies of the child's ends; otherwise the drain would never see end of
    // file while this process held a write end.
    child_in.reset();
    child_out.reset();

    std::size_t written = 0;
    // Empty input is closed at once, so the program reads end of file immediately.
    if (input.empty()) {
        feed.reset();
        outcome.input_written = true;
    }
    char buffer[65536];
    bool failed = false;
    // The loop ends when the program's output reaches end of file, not when the program exits;
    // waiting for the exit comes afterwards.
    while (drain.valid() && !failed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            outcome.timed_out = true;
            break;
        }
        pollfd fds[2] = {{drain.get(), POLLIN, 0}, {feed.get(), POLLOUT, 0}};
        const nfds_t count = feed.valid() ? 2 : 1;
        const int ready =
            ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        // Error or hang-up events also lead to a write; its failure with EPIPE closes the feed,
        // and input_written then stays false.
        if (count == 2 && fds[1].revents != 0) {
            const ssize_t n = ::write(feed.get(), input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                if (written == input.size()) {
                    outcome.input_written = true;
                    feed.reset();
                }
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                feed.reset();  // the program stopped reading (EPIPE)
            }
        }
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(drain.get(), buffer, sizeof buffer);
            if (n > 0) {
                // Checked before appending. With a cap of 100, 80 bytes held and 30 bytes read,
                // the run fails and the output keeps the 80 bytes.
                if (outcome.output.size() + static_cast<std::size_t>(n) > max_output) {
                    failed = true;
                    break;
                }
                outcome.output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                drain.reset();
            } else if (errno != EAGAIN && errno != EINTR) {
                failed = true;
            }
        }
    }
    // Closing both ends before waiting lets a program that is still reading input see end of file.
    feed.reset();
    drain.reset();
    if (outcome.timed_out || failed) {
        kill_and_reap(pid);
        return outcome;
    }
    int status = 0;
    // The wait uses the same deadline. Because wait_until also fails on a waitpid error, timed_out
    // is set only if the deadline really passed.
    if (!wait_until(pid, deadline, status)) {
        outcome.timed_out = Clock::now() >= deadline;
        kill_and_reap(pid);
        return outcome;
    }
    outcome.exited = true;
    // A program ended by a signal counts as exited but leaves exit_status unchanged.
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    return outcome;
}

}  // namespace lumarth::pictures
