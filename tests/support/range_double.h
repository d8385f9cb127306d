#pragma once

// The range API double (range_double.mjs beside this file) as a child process: it answers
// "/range/<prefix>" from a table the test sets and logs every request whole (method, path, every
// header, body), so a test can assert what left the program. HTTPS when given a certificate, plain
// HTTP otherwise. The child exits when its standard input closes, so it cannot outlive the test
// program or benchmark that started it.
//
//   auto started = RangeDouble::start(folder);          // or start(folder, ca) for HTTPS
//   double_->set("/range/5BAA6", {.body = "1E4C9...:3861493\r\n"});
//   ... base URL: double_->base_url()
//   double_->requests()                                   // one JSON object per request
//
// Needs only the core's headers and POSIX, so a benchmark can use it too.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/unique_fd.h"

extern char** environ;

namespace lumarth::test_support {

class RangeDouble {
public:
    struct Reply {
        int status = 200;
        std::string body;
        int delay_ms = 0;  // the answer waits this long
    };

    // `root` is an empty folder for the table, the bodies and the request log. With `cert_file`
    // and `key_file` the double speaks HTTPS.
    static std::expected<std::unique_ptr<RangeDouble>, std::string> start(
        const std::filesystem::path& root, const std::filesystem::path& cert_file = {},
        const std::filesystem::path& key_file = {}) {
        std::unique_ptr<RangeDouble> server(new RangeDouble());
        server->root_ = root;
        server->tls_ = !cert_file.empty();
        std::filesystem::create_directories(root / "files");
        const auto found = script();
        if (!found) return std::unexpected(std::string("range_double.mjs not found"));
        std::vector<std::string> args = {"node", found->string(), "--root", root.string()};
        if (server->tls_) {
            args.insert(args.end(), {"--cert", cert_file.string(), "--key", key_file.string()});
        }
        if (auto spawned = server->spawn(std::move(args)); !spawned) {
            return std::unexpected(spawned.error());
        }
        auto line = server->read_line(std::chrono::seconds(20));
        if (!line) return std::unexpected(line.error());
        constexpr std::string_view prefix = "LISTENING ";
        if (!line->starts_with(prefix)) {
            return std::unexpected("range double printed \"" + *line + "\"");
        }
        server->port_ = line->substr(prefix.size());
        return server;
    }

    ~RangeDouble() {
        stdin_.reset();
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    RangeDouble(const RangeDouble&) = delete;
    RangeDouble& operator=(const RangeDouble&) = delete;

    // "http://127.0.0.1:<port>" (https with a certificate): the range API's base.
    std::string base_url() const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + port_;
    }

    // Sets the answer for `path`; the double reads the table again when it changes.
    void set(const std::string& path, const Reply& reply) {
        const std::string file = std::to_string(next_file_++);
        std::ofstream(root_ / "files" / file, std::ios::binary) << reply.body;
        core::Json entry = {{"status", reply.status}, {"file", file}, {"delayMs", reply.delay_ms}};
        replies_[path] = std::move(entry);
        // Replaced in one step, so the double never reads half a table; the file's time changes
        // with every write the double must notice.
        const auto temp = root_ / "replies.json.tmp";
        std::ofstream(temp, std::ios::trunc) << replies_.dump();
        const auto now = std::filesystem::file_time_type::clock::now();
        std::filesystem::last_write_time(temp, now + std::chrono::seconds(next_file_));
        std::filesystem::rename(temp, root_ / "replies.json");
    }

    // Every request so far, in order: {method, path, headers, body}.
    std::vector<core::Json> requests() const {
        std::ifstream in(root_ / "requests.log");
        std::vector<core::Json> out;
        for (std::string line; std::getline(in, line);) {
            auto parsed = core::json_parse(line);
            if (parsed) out.push_back(std::move(*parsed));
        }
        return out;
    }

    // The request log as the double wrote it, for searching it whole.
    std::string request_log_text() const {
        std::ifstream in(root_ / "requests.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void clear_requests() const {
        std::error_code ec;
        std::filesystem::remove(root_ / "requests.log", ec);
    }

private:
    RangeDouble() = default;

    // Beside this header: found from the test fixtures' folder when the build names it, else
    // upwards from the running executable (a benchmark in build/bench of the source tree).
    static std::optional<std::filesystem::path> script() {
        namespace fs = std::filesystem;
        const fs::path relative = "tests/support/range_double.mjs";
#ifdef LUMARTH_TEST_FIXTURES
        if (fs::path candidate =
                fs::path(LUMARTH_TEST_FIXTURES).parent_path().parent_path() / relative;
            fs::exists(candidate)) {
            return candidate;
        }
#endif
        std::error_code ec;
        fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
        for (int up = 0; !ec && up < 5 && !dir.empty(); ++up, dir = dir.parent_path()) {
            if (fs::exists(dir / relative)) return dir / relative;
        }
        return std::nullopt;
    }

    std::expected<void, std::string> spawn(std::vector<std::string> args) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2 failed"));
        core::UniqueFd in_read(in[0]);
        stdin_ = core::UniqueFd(in[1]);
        if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2 failed"));
        stdout_ = core::UniqueFd(out[0]);
        core::UniqueFd out_write(out[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return std::unexpected(args[0] + ": " + std::strerror(rc));
        return {};
    }

    std::expected<std::string, std::string> read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string text;
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(std::string("range double silent"));
            pollfd pfd{stdout_.get(), POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
            if (n <= 0) return std::unexpected("range double ended: " + text);
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

    pid_t pid_ = -1;
    core::UniqueFd stdin_;
    core::UniqueFd stdout_;
    std::string port_;
    bool tls_ = false;
    std::filesystem::path root_;
    core::Json replies_ = core::Json::object();
    int next_file_ = 0;
};

}  // namespace lumarth::test_support
