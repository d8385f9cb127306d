#pragma once

// The peers of the detection suites, each a child of the test program on a free loopback port
// with its files in the test's own folder:
//   LocalDns      dnsmasq (--no-resolv) answering the MX records given as mx-host= lines;
//   SilentDns     a UDP socket that receives queries and never answers, counting them;
//   FakeDatabase  fake_database.py serving configuration documents over HTTPS (a test CA).

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/unique_fd.h"
#include "mail/detect/discovered.h"
#include "mail/detect/mx.h"
#include "support/service_double.h"

namespace lumarth::mail::detect {

inline void PrintTo(const DiscoveredSettings& s, std::ostream* out) {
    *out << discovered_settings_to_json(s).dump();
}
inline void PrintTo(const MailServer& s, std::ostream* out) {
    *out << s.host << ":" << s.port;
}

}  // namespace lumarth::mail::detect

namespace lumarth::mail_detect_test {

namespace fs = std::filesystem;
using core::UniqueFd;

// Ends a child: SIGTERM, then SIGKILL when it has not gone after two seconds.
inline void stop_child(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

inline bool child_running(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

// A loopback UDP port the system just handed out.
inline std::pair<UniqueFd, std::uint16_t> bound_udp_socket() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return {std::move(fd), ntohs(addr.sin_port)};
}

class LocalDns {
public:
    // `mx_lines` as dnsmasq writes them: "domain,exchange,preference". Names not listed are
    // refused (no upstream servers).
    static std::expected<std::unique_ptr<LocalDns>, std::string> start(
        const fs::path& folder, const std::vector<std::string>& mx_lines) {
        const fs::path conf = folder / "dnsmasq.conf";
        {
            std::ofstream out(conf);
            for (const auto& line : mx_lines) out << "mx-host=" << line << "\n";
        }
        const passwd* me = ::getpwuid(::geteuid());
        const std::string user = me ? me->pw_name : "root";
        // The port is free when chosen; should another process take it first, dnsmasq exits and
        // the next port is tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto self = std::unique_ptr<LocalDns>(new LocalDns());
            self->port_ = bound_udp_socket().second;
            std::vector<std::string> args = {"dnsmasq",
                                             "--keep-in-foreground",
                                             "--no-resolv",
                                             "--no-hosts",
                                             "--bind-interfaces",
                                             "--listen-address=127.0.0.1",
                                             "--port=" + std::to_string(self->port_),
                                             "--conf-file=" + conf.string(),
                                             "--pid-file=",
                                             "--user=" + user,
                                             "--log-facility=" + (folder / "dnsmasq.log").string()};
            auto argv = test_support::service_double_detail::argv_of(args);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            const int rc =
                ::posix_spawnp(&self->pid_, argv[0], &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (rc != 0) return std::unexpected("dnsmasq: " + std::string(std::strerror(rc)));
            if (self->wait_ready(mx_lines)) return self;
        }
        return std::unexpected("dnsmasq did not start; see " + (folder / "dnsmasq.log").string());
    }

    ~LocalDns() { stop_child(pid_); }

    // "127.0.0.1:<port>", as the resolver takes it.
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    LocalDns() = default;

    // Ready once the first listed name answers.
    bool wait_ready(const std::vector<std::string>& mx_lines) {
        const std::string name = mx_lines.empty()
                                     ? "ready.test."
                                     : mx_lines.front().substr(0, mx_lines.front().find(',')) + ".";
        mail::detect::CaresMxResolver resolver({.servers = {server()}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!child_running(pid_)) {
                pid_ = -1;
                return false;
            }
            if (!resolver.query_mx(name, std::chrono::milliseconds(200)).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop_child(pid_);
        return false;
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// A name server that never answers: queries arrive and stay unread.
class SilentDns {
public:
    SilentDns() {
        auto [fd, port] = bound_udp_socket();
        fd_ = std::move(fd);
        port_ = port;
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    // Datagrams received since the last call.
    int take_queries() {
        int count = 0;
        char buffer[1500];
        while (::recv(fd_.get(), buffer, sizeof buffer, 0) >= 0) ++count;
        return count;
    }

private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

class FakeDatabase {
public:
    // Serves `routes` (see fake_database.py) from `folder`, where the routes file is written;
    // "file" entries name documents in tests/fixtures/mail_detect.
    static std::expected<std::unique_ptr<FakeDatabase>, std::string> start(
        const fs::path& folder, const core::Json& routes) {
        auto self = std::unique_ptr<FakeDatabase>(new FakeDatabase());
        auto ca = test_support::make_test_ca(folder);
        if (!ca) return std::unexpected("test CA: " + ca.error());
        self->ca_file_ = ca->ca_file;

        core::Json with_paths = routes;
        const fs::path fixtures = fs::path(LUMARTH_TEST_FIXTURES) / "mail_detect";
        for (auto& [domain, route] : with_paths.items()) {
            if (route.contains("file")) {
                route["file"] = (fixtures / route["file"].get<std::string>()).string();
            }
        }
        const fs::path routes_file = folder / "routes.json";
        std::ofstream(routes_file) << with_paths.dump();

        const fs::path script = fs::path(LUMARTH_TEST_FIXTURES).parent_path() / "integration" /
                                "mail_detect" / "fake_database.py";
        // Debian's interpreter (the suites' package list installs it) rather than whatever
        // version manager shims the PATH may lead to.
        const std::string python =
            fs::exists("/usr/bin/python3") ? std::string("/usr/bin/python3") : "python3";
        auto child = test_support::service_double_detail::spawn_piped(
            {python, script.string(), "--port", "0", "--routes", routes_file.string(), "--tls-cert",
             ca->cert_file.string(), "--tls-key", ca->key_file.string()},
            true);
        if (!child) return std::unexpected(child.error());
        self->pid_ = child->pid;
        self->stdin_ = std::move(child->stdin_fd);
        UniqueFd out = std::move(child->stdout_fd);

        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::unexpected("the fake database did not start");
            }
            char buffer[256];
            const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
            if (n <= 0) return std::unexpected("the fake database exited: " + line);
            line.append(buffer, static_cast<std::size_t>(n));
        }
        line.resize(line.find('\n'));
        constexpr std::string_view prefix = "LISTENING ";
        if (!line.starts_with(prefix)) return std::unexpected("fake database said " + line);
        self->url_ = line.substr(prefix.size());
        return self;
    }

    ~FakeDatabase() {
        stdin_.reset();
        stop_child(pid_);
    }

    const std::string& url() const { return url_; }
    const fs::path& ca_file() const { return ca_file_; }

    // The paths asked for so far, in order.
    std::vector<std::string> requests() const {
        std::string body;
        CURL* curl = curl_easy_init();
        const std::string address = url_ + "/__requests";
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                         &test_support::service_double_detail::collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        EXPECT_EQ(rc, CURLE_OK) << "reading the fake database's request log";
        auto parsed = core::json_parse(body);
        std::vector<std::string> paths;
        if (parsed && parsed->is_array()) {
            for (const auto& p : *parsed) paths.push_back(p.get<std::string>());
        }
        return paths;
    }

private:
    FakeDatabase() = default;

    pid_t pid_ = -1;
    UniqueFd stdin_;
    std::string url_;
    fs::path ca_file_;
};

}  // namespace lumarth::mail_detect_test
