#pragma once

// A real dovecot (Debian's dovecot-imapd) as a child of a test program, on free loopback ports,
// with its configuration, sockets, TLS files and mail in a temporary folder of its own
// (tests/support/dovecot.py does the work; see there for what the configuration holds).
//
//   auto started = Dovecot::start();                 // once per suite: SetUpTestSuite
//   ASSERT_TRUE(started) << started.error();
//   Dovecot& mail = **started;
//   mail.add_user("ann@example.test", "app-pass");
//   mail.refuse("apppw@example.test", "[ALERT] Application-specific password required");
//   mail.add_message("ann@example.test", message_text("bob@shop.test", "Hello"), when);
//   // TLS on mail.port() (trust mail.ca_file()), STARTTLS-only plain text on mail.plain_port()
//
// The child gets a pipe as its stdin and stops dovecot when that closes, so no dovecot outlives
// the test program; the destructor also ends it and removes the folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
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

#include "support/service_double.h"

namespace lumarth::test_support {

namespace dovecot_detail {

namespace fs = std::filesystem;

inline fs::path default_script() {
    if (const char* env = std::getenv("LUMARTH_DOVECOT_SCRIPT"); env != nullptr && *env != '\0') {
        return env;
    }
#ifdef LUMARTH_TEST_FIXTURES
    return fs::path(LUMARTH_TEST_FIXTURES).parent_path() / "support/dovecot.py";
#else
    return fs::path(__FILE__).parent_path() / "dovecot.py";
#endif
}

// Runs a program from PATH to its end; its standard output, or why it failed.
inline std::expected<std::string, std::string> capture(std::vector<std::string> args,
                                                       const fs::path& scratch) {
    const fs::path out = scratch / "capture.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    auto argv = service_double_detail::argv_of(args);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(args[0] + ": " + std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(args[0] + " failed: " + text);
    }
    return text;
}

}  // namespace dovecot_detail

// A plain message: From, To, Subject, Date (RFC 5322 form of `date`), a Message-ID and a body.
inline std::string message_text(std::string_view from, std::string_view subject,
                                std::chrono::system_clock::time_point date, std::string_view to,
                                std::string_view extra_headers = {}) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[64];
    std::strftime(when, sizeof when, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    static int counter = 0;
    std::string text;
    text.append("From: ").append(from).append("\r\n");
    text.append("To: ").append(to).append("\r\n");
    text.append("Subject: ").append(subject).append("\r\n");
    text.append("Date: ").append(when).append("\r\n");
    text.append("Message-ID: <m").append(std::to_string(++counter)).append("@lumarth.test>\r\n");
    text.append(extra_headers);
    text.append("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n");
    return text;
}

class Dovecot {
public:
    struct Options {
        std::filesystem::path script = dovecot_detail::default_script();
        std::chrono::milliseconds start_timeout{30000};
    };

    static std::expected<std::unique_ptr<Dovecot>, std::string> start() { return start(Options{}); }

    static std::expected<std::unique_ptr<Dovecot>, std::string> start(Options options) {
        namespace fs = std::filesystem;
        std::unique_ptr<Dovecot> self(new Dovecot());
        // Short and under /tmp: dovecot's sockets live here, and socket paths are short.
        std::string pattern = "/tmp/lumarth-dovecot-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
        }
        self->dir_ = pattern;
        // Debian's own interpreter when it is there: a version manager's shim in PATH can take
        // seconds to start.
        const std::string python =
            std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        auto child = service_double_detail::spawn_piped(
            {python, options.script.string(), "serve", self->dir_.string()}, true);
        if (!child) return std::unexpected(child.error());
        self->pid_ = child->pid;
        self->stdin_ = std::move(child->stdin_fd);
        self->stdout_ = std::move(child->stdout_fd);
        auto line = self->read_line(options.start_timeout);
        if (!line) return std::unexpected(line.error() + self->log_tail());
        std::istringstream words(*line);
        std::string word;
        std::string ca;
        words >> word >> self->port_ >> self->plain_port_ >> ca;
        if (word != "LISTENING" || self->port_ == 0 || ca.empty()) {
            return std::unexpected("dovecot.py printed \"" + *line + "\"");
        }
        self->ca_file_ = ca;
        return self;
    }

    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    ~Dovecot() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void stop() {
        stdin_.reset();
        if (pid_ > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGTERM);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pid_ = -1;
        }
        stdout_.reset();
    }

    std::uint16_t port() const { return port_; }              // IMAP over TLS
    std::uint16_t plain_port() const { return plain_port_; }  // plain IMAP, STARTTLS only
    const std::filesystem::path& ca_file() const { return ca_file_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path config() const { return dir_ / "dovecot.conf"; }

    // A user whose password (or XOAUTH2 access token) is `password` (the checkpassword script of
    // dovecot.py reads users/<address>).
    void add_user(std::string_view address, std::string_view password) {
        std::ofstream out(dir_ / "users" / std::string(address), std::ios::binary);
        out << password;
        ASSERT_TRUE(out.good());
    }

    // Sign-ins of `address` are refused with `text` in the tagged NO; "TEMPFAIL" makes dovecot
    // answer its own "[UNAVAILABLE] Temporary authentication failure". (The checkpassword script
    // of dovecot.py reads refusals/<address>.)
    void refuse(std::string_view address, std::string_view text) {
        std::ofstream out(dir_ / "refusals" / std::string(address), std::ios::binary);
        out << text;
        ASSERT_TRUE(out.good());
    }

    // One message into the user's INBOX, received (INTERNALDATE) at `received`.
    void add_message(std::string_view address, std::string_view text,
                     std::chrono::system_clock::time_point received) {
        namespace fs = std::filesystem;
        const fs::path root = maildir(address);
        const std::string name =
            std::to_string(++sequence_) + ".t" + std::to_string(::getpid()) + ".lumarth:2,";
        const fs::path tmp = root / "tmp" / name;
        {
            std::ofstream out(tmp, std::ios::binary);
            out << text;
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(received.time_since_epoch()).count();
        timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
        own(tmp);
        std::filesystem::rename(tmp, root / "cur" / name);
    }

    // `count` generated messages ("Message n" from one of 97 senders), received one minute apart
    // and ending now.
    void add_messages(std::string_view address, std::size_t count) {
        const auto now = std::chrono::system_clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            const auto when = now - std::chrono::minutes(count - i);
            add_message(address,
                        message_text("sender" + std::to_string(i % 97) + "@example" +
                                         std::to_string(i % 13) + ".test",
                                     "Message " + std::to_string(i + 1), when, address),
                        when);
        }
    }

    // doveadm against this server; its output.
    std::string doveadm(std::vector<std::string> args) {
        args.insert(args.begin(), {"doveadm", "-c", config().string()});
        auto out = dovecot_detail::capture(std::move(args), dir_);
        EXPECT_TRUE(out) << out.error();
        return out ? *out : std::string();
    }

    void set_uid_validity(std::string_view address, std::uint32_t value) {
        doveadm({"mailbox", "update", "-u", std::string(address), "--uid-validity",
                 std::to_string(value), "INBOX"});
    }

    // The flags of every INBOX message, as doveadm prints them ("\Seen \Recent").
    std::vector<std::string> flags(std::string_view address) {
        std::istringstream out(
            doveadm({"fetch", "-u", std::string(address), "flags", "mailbox", "INBOX"}));
        std::vector<std::string> all;
        std::string line;
        while (std::getline(out, line)) {
            if (line.starts_with("flags:")) all.push_back(line.substr(6));
        }
        return all;
    }

private:
    Dovecot() = default;

    // The mail files belong to the user dovecot delivers as ("dovecot" when the tests run as
    // root).
    void own(const std::filesystem::path& path) {
        if (::getuid() != 0) return;
        if (const passwd* entry = ::getpwnam("dovecot")) {
            (void)::chown(path.c_str(), entry->pw_uid, entry->pw_gid);
        }
    }

    std::filesystem::path maildir(std::string_view address) {
        const std::filesystem::path root = dir_ / "mail" / std::string(address);
        for (const char* sub : {"", "cur", "new", "tmp"}) {
            const auto path = root / sub;
            if (std::filesystem::exists(path)) continue;
            std::filesystem::create_directories(path);
            ::chmod(path.c_str(), 0700);
            own(path);
        }
        return root;
    }

    std::string log_tail() const {
        std::ifstream in(dir_ / "dovecot.log");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.empty() ? std::string()
                            : "\n" + text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    }

    std::expected<std::string, std::string> read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string text;
        while (true) {
            if (auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected("dovecot did not start in time");
            pollfd pfd{stdout_.get(), POLLIN, 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (ready <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected("dovecot.py ended before LISTENING");
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    core::UniqueFd stdin_;
    core::UniqueFd stdout_;
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    std::uint16_t port_ = 0;
    std::uint16_t plain_port_ = 0;
    std::size_t sequence_ = 0;
};

}  // namespace lumarth::test_support
