#pragma once

// The release download site of the update tests (release_server.mjs beside this file) as a child
// process: real TLS on loopback with a test CA's certificate, answers from a route table that the
// test sets, and a log of every request path so a test can tell what was fetched and what not.
// The child exits when its standard input closes, so it cannot outlive the test program.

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
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/service_double.h"

extern char** environ;

namespace lumarth::test_support {

class ReleaseServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        // Without it the body is sent in chunks with no length announced up front.
        bool declare_length = true;
        // Announced instead of the body's true length; the connection then drops mid-body.
        std::optional<std::size_t> claimed_length;
        std::string location;  // sent as Location when set
    };

    // `root` is an empty folder the server may use for its routes, bodies and request log.
    static std::expected<std::unique_ptr<ReleaseServer>, std::string> start(
        const std::filesystem::path& cert_file, const std::filesystem::path& key_file,
        const std::filesystem::path& root) {
        namespace detail = service_double_detail;
        std::unique_ptr<ReleaseServer> server(new ReleaseServer());
        server->root_ = root;
        std::filesystem::create_directories(root / "files");
        std::vector<std::string> args = {"node",  script().string(), "--cert", cert_file.string(),
                                         "--key", key_file.string(), "--root", root.string()};
        auto child = detail::spawn_piped(std::move(args), true);
        if (!child) return std::unexpected(child.error());
        server->pid_ = child->pid;
        server->stdin_ = std::move(child->stdin_fd);
        server->stdout_ = std::move(child->stdout_fd);

        auto line = server->read_line(std::chrono::seconds(20));
        if (!line) return std::unexpected(line.error());
        constexpr std::string_view prefix = "LISTENING ";
        if (!line->starts_with(prefix)) {
            return std::unexpected("release server printed \"" + *line + "\"");
        }
        server->port_ = line->substr(prefix.size());
        return server;
    }

    ~ReleaseServer() {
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

    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + port_ + std::string(path);
    }
    std::string plain_url(std::string_view path) const {
        return "http://127.0.0.1:" + port_ + std::string(path);
    }

    // Sets the answer for `path`; the server reads the table at each request.
    void set(const std::string& path, const Reply& reply) {
        const std::string file = std::to_string(next_file_++);
        std::ofstream(root_ / "files" / file, std::ios::binary) << reply.body;
        core::Json route = {
            {"status", reply.status}, {"file", file}, {"declareLength", reply.declare_length}};
        if (reply.claimed_length) route["claimedLength"] = *reply.claimed_length;
        if (!reply.location.empty()) route["location"] = reply.location;
        routes_[path] = std::move(route);
        // Replaced in one step, so the server never reads half a table.
        const auto temp = root_ / "routes.json.tmp";
        std::ofstream(temp, std::ios::trunc) << routes_.dump();
        std::filesystem::rename(temp, root_ / "routes.json");
    }

    std::vector<std::string> requests() const {
        std::ifstream in(root_ / "requests.log");
        std::vector<std::string> paths;
        for (std::string line; std::getline(in, line);) paths.push_back(line);
        return paths;
    }

    std::size_t requests_for(std::string_view path) const {
        std::size_t count = 0;
        for (const auto& p : requests()) count += p == path;
        return count;
    }

private:
    ReleaseServer() = default;

    static std::filesystem::path script() {
        return std::filesystem::path(LUMARTH_TEST_FIXTURES).parent_path() /
               "integration/update/release_server.mjs";
    }

    std::expected<std::string, std::string> read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string text;
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(std::string("release server silent"));
            pollfd pfd{stdout_.get(), POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
            if (n <= 0) return std::unexpected("release server ended: " + text);
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

    pid_t pid_ = -1;
    service_double_detail::Fd stdin_;
    service_double_detail::Fd stdout_;
    std::string port_;
    std::filesystem::path root_;
    core::Json routes_ = core::Json::object();
    int next_file_ = 0;
};

}  // namespace lumarth::test_support
