#pragma once

// A scripted IMAP server for the faults a real server does not make: a BYE in the middle of a
// FETCH, a slow drip, an oversize literal, an endless line, garbage, a greeting that never comes,
// a certificate for another host, a handshake that stalls, a full accept queue. It listens on a
// free loopback port; each accepted connection runs the test's script on the server's thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "support/service_double.h"

namespace lumarth::mail_imap_test {

// Makes a server certificate signed by a fresh CA for the given subjectAltName.
inline std::expected<test_support::TestCa, std::string> make_ca_for(
    const std::filesystem::path& dir, std::string_view alt_names) {
    std::filesystem::create_directories(dir);
    auto ca = test_support::make_test_ca(dir);
    if (!ca || alt_names == "IP:127.0.0.1,IP:::1,DNS:localhost") return ca;
    // Re-issue the server certificate for other names with the same CA.
    const auto ext = dir / "other.ext";
    {
        std::ofstream out(ext);
        out << "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName="
            << alt_names << "\n";
    }
    const auto log = dir / "other.log";
    const auto csr = dir / "other.csr";
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", ca->key_file.string(), "-out", csr.string(), "-subj",
         "/CN=other.test"},
        {"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca->ca_file.string(), "-CAkey",
         (dir / "ca.key").string(), "-CAcreateserial", "-out", ca->cert_file.string(), "-days", "2",
         "-extfile", ext.string()},
    };
    for (const auto& step : steps) {
        auto ran = test_support::service_double_detail::run_program(step, log);
        if (!ran) return std::unexpected(ran.error());
    }
    return ca;
}

// One accepted connection as the script sees it.
class FakeConnection {
public:
    FakeConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const int n =
                ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                     : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // One line without its CRLF; empty optional when the client closed.
    std::optional<std::string> read_line() {
        while (true) {
            if (auto end = buffer_.find("\r\n"); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                lines.push_back(line);
                return line;
            }
            char chunk[4096];
            const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk)
                               : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // What is buffered, or else whatever the next read brings; empty when the client closed.
    std::string read_some() {
        if (!buffer_.empty()) return std::exchange(buffer_, std::string());
        char chunk[4096];
        const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk)
                           : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
        return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
    }

    // The tag of the next command (and the command itself in `command`).
    std::string next_command(std::string* command = nullptr) {
        auto line = read_line();
        if (!line) return {};
        const auto space = line->find(' ');
        if (command) *command = space == std::string::npos ? "" : line->substr(space + 1);
        return line->substr(0, space);
    }

    // Waits until the client closes the connection (or `limit` passes, a safety net).
    bool wait_closed(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char c;
                const int n =
                    ssl_ ? SSL_read(ssl_, &c, 1) : static_cast<int>(::recv(fd_, &c, 1, 0));
                if (n <= 0) return true;
            }
        }
        return false;
    }

    std::vector<std::string> lines;

private:
    int fd_;
    SSL* ssl_;
    std::string buffer_;
};

using Script = std::function<void(FakeConnection&)>;

class FakeServer {
public:
    struct Options {
        bool tls = true;
        std::filesystem::path cert_file;  // with tls
        std::filesystem::path key_file;
        int backlog = 16;
        bool accept = true;     // false: listen only (the accept queue fills up)
        bool handshake = true;  // false: accept, then never answer the client hello
    };

    FakeServer(Options options, Script script)
        : options_(std::move(options)), script_(std::move(script)) {
        ::signal(SIGPIPE, SIG_IGN);
        listener_ = core::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_.get(), options_.backlog);
        socklen_t len = sizeof addr;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (options_.tls) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_chain_file(ctx_, options_.cert_file.c_str());
            SSL_CTX_use_PrivateKey_file(ctx_, options_.key_file.c_str(), SSL_FILETYPE_PEM);
        }
        if (options_.accept) thread_ = std::thread([this] { serve(); });
    }

    ~FakeServer() {
        stopping_ = true;
        ::shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (ctx_) SSL_CTX_free(ctx_);
    }

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }
    // Every line the clients sent, in order, over all connections.
    std::vector<std::string> received() {
        std::lock_guard guard(mutex_);
        return received_;
    }
    // True once a script has returned for every accepted connection.
    bool idle() const { return running_.load() == 0; }

private:
    void serve() {
        while (!stopping_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            core::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd.valid()) continue;
            ++connections_;
            ++running_;
            SSL* ssl = nullptr;
            bool ready = true;
            if (!options_.handshake) {
                // Hold the connection without a word until the client gives up.
                FakeConnection idle_conn(fd.get(), nullptr);
                idle_conn.wait_closed();
                --running_;
                continue;
            }
            if (ctx_) {
                ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, fd.get());
                ready = SSL_accept(ssl) == 1;
            }
            if (ready) {
                FakeConnection conn(fd.get(), ssl);
                script_(conn);
                std::lock_guard guard(mutex_);
                received_.insert(received_.end(), conn.lines.begin(), conn.lines.end());
            }
            if (ssl) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ERR_clear_error();
            --running_;
        }
    }

    Options options_;
    Script script_;
    core::UniqueFd listener_;
    SSL_CTX* ctx_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> running_{0};
    std::mutex mutex_;  // guards received_
    std::vector<std::string> received_;
};

}  // namespace lumarth::mail_imap_test
