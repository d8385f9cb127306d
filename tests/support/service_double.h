#pragma once

// The service double (tools/service-double, a Node program that serves the service's HTTPS API
// contract on loopback) as a child process of an integration test, with its control calls.
//
//   auto started = ServiceDouble::start();            // or start({.tls = true})
//   ASSERT_TRUE(started) << started.error();
//   auto& double_ = **started;
//   settings.api_base_url = double_.url();            // "http://127.0.0.1:<port>"
//   double_.queue_fault("users.me", {{"code", "RATE_LIMITED"}, {"retryAfterSeconds", 30}});
//
// The child gets a pipe as its stdin and exits when that closes, so it cannot outlive the test
// program; the destructor also ends it with SIGTERM (SIGKILL after a grace period). Control calls
// that fail record a GoogleTest failure (ADD_FAILURE) and answer false / null.
//
// With `tls`, a throwaway CA and a server certificate for 127.0.0.1 and localhost are made with
// the `openssl` command in a temporary folder; the URL is https and `ca_file()` names the CA for
// CURLOPT_CAINFO or SSL_CERT_FILE. The folder is removed with the double.

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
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
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/unique_fd.h"

extern char** environ;

namespace lumarth::test_support {

namespace service_double_detail {

namespace fs = std::filesystem;

// The run script: LUMARTH_SERVICE_DOUBLE (environment) when set, else the one beside this source
// tree (tests/support/ -> tools/service-double/run).
inline fs::path default_run_script() {
    if (const char* env = std::getenv("LUMARTH_SERVICE_DOUBLE"); env != nullptr && *env != '\0') {
        return env;
    }
#ifdef LUMARTH_TEST_FIXTURES
    return fs::path(LUMARTH_TEST_FIXTURES).parent_path().parent_path() / "tools/service-double/run";
#else
    return fs::path(__FILE__).parent_path().parent_path().parent_path() /
           "tools/service-double/run";
#endif
}

using Fd = core::UniqueFd;

// Both ends close on exec, so no other child of the test program inherits them (an inherited
// write end of the double's stdin would keep it alive).
inline std::expected<std::pair<Fd, Fd>, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(std::string("pipe2: ") + std::strerror(errno));
    return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

inline std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// A child started with pipes to its stdin and from its stdout; the test keeps the other ends.
struct PipedChild {
    pid_t pid = -1;
    Fd stdin_fd;
    Fd stdout_fd;
};

// Starts `args` (argv[0] looked up in PATH when `search_path`) with its stdin and stdout on pipes.
inline std::expected<PipedChild, std::string> spawn_piped(std::vector<std::string> args,
                                                          bool search_path) {
    auto in = make_pipe();
    auto out = make_pipe();
    if (!in) return std::unexpected(in.error());
    if (!out) return std::unexpected(out.error());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in->first.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out->second.get(), 1);
    auto argv = argv_of(args);
    PipedChild child;
    const int rc = search_path
                       ? ::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ)
                       : ::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(args[0] + ": " + std::strerror(rc));
    child.stdin_fd = std::move(in->second);
    child.stdout_fd = std::move(out->first);
    return child;
}

// Runs a program from PATH to its end with stdin from /dev/null and both outputs into `log`.
inline std::expected<void, std::string> run_program(std::vector<std::string> args,
                                                    const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    auto argv = argv_of(args);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(args[0] + ": " + std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::unexpected(args[0] + " " + args[1] + " failed: " + text);
    }
    return {};
}

inline void curl_init_once() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

inline std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

inline std::string escape(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace service_double_detail

// One HTTP reply as the test sees it. `transport_error` is set (and `status` 0) when no complete
// reply arrived: a refused or dropped connection, a short body, a time-out, a TLS failure.
struct HttpReply {
    long status = 0;
    std::string body;
    std::string content_type;
    std::string transport_error;

    // The body as JSON; null when it is empty or not JSON.
    core::Json json() const {
        if (body.empty()) return nullptr;
        auto parsed = core::json_parse(body);
        return parsed ? *parsed : core::Json(nullptr);
    }
};

// Files of a throwaway test CA and a server certificate that it signed.
struct TestCa {
    std::filesystem::path ca_file;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};

// Makes a CA and a server certificate for 127.0.0.1, ::1 and localhost in `dir` (P-256 keys,
// valid for two days) with the openssl command.
inline std::expected<TestCa, std::string> make_test_ca(const std::filesystem::path& dir) {
    namespace detail = service_double_detail;
    const auto log = dir / "openssl.log";
    TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const auto ca_key = dir / "ca.key";
    const auto csr = dir / "server.csr";
    const auto ext = dir / "server.ext";
    {
        std::ofstream out(ext);
        out << "basicConstraints=critical,CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n";
        if (!out) return std::unexpected("cannot write " + ext.string());
    }
    // clang-format off
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-new", "-newkey", "ec",
         "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", ca_key.string(), "-out", ca.ca_file.string(), "-days", "2",
         "-subj", "/CN=Lumarth Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-new", "-newkey", "ec",
         "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", ca.key_file.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", csr.string(),
         "-CA", ca.ca_file.string(), "-CAkey", ca_key.string(), "-CAcreateserial",
         "-out", ca.cert_file.string(), "-days", "2", "-extfile", ext.string()},
    };
    // clang-format on
    for (const auto& step : steps) {
        if (auto ran = detail::run_program(step, log); !ran) return std::unexpected(ran.error());
    }
    return ca;
}

class ServiceDouble {
public:
    static constexpr std::string_view kSeedPassword = "correct horse battery staple";
    static constexpr std::string_view kDemoEmail = "demo@lumarth.test";    // two-factor sign-in
    static constexpr std::string_view kPlainEmail = "plain@lumarth.test";  // password only
    static constexpr std::string_view kDemoTotpSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

    struct Options {
        bool tls = false;
        std::vector<std::string> extra_args;  // e.g. {"--verbose"}
        std::chrono::milliseconds start_timeout{20000};
        std::filesystem::path run_script = service_double_detail::default_run_script();
    };

    static std::expected<std::unique_ptr<ServiceDouble>, std::string> start() {
        return start(Options{});
    }

    static std::expected<std::unique_ptr<ServiceDouble>, std::string> start(Options options) {
        namespace detail = service_double_detail;
        detail::curl_init_once();
        std::unique_ptr<ServiceDouble> self(new ServiceDouble());
        std::vector<std::string> args = {options.run_script.string(), "--port", "0"};
        if (options.tls) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "lumarth-double-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) {
                return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
            }
            self->temp_dir_ = pattern;
            auto ca = make_test_ca(self->temp_dir_);
            if (!ca) return std::unexpected("test CA: " + ca.error());
            self->ca_file_ = ca->ca_file;
            args.insert(args.end(),
                        {"--tls-cert", ca->cert_file.string(), "--tls-key", ca->key_file.string()});
        }
        args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

        auto child = detail::spawn_piped(std::move(args), false);
        if (!child) return std::unexpected(child.error());
        self->pid_ = child->pid;
        self->stdin_ = std::move(child->stdin_fd);
        self->stdout_ = std::move(child->stdout_fd);

        auto line = self->read_first_line(options.start_timeout);
        if (!line) return std::unexpected(line.error());
        constexpr std::string_view prefix = "LISTENING ";
        if (!line->starts_with(prefix)) {
            return std::unexpected("service double printed \"" + *line + "\" instead of LISTENING");
        }
        self->url_ = line->substr(prefix.size());
        return self;
    }

    ServiceDouble(const ServiceDouble&) = delete;
    ServiceDouble& operator=(const ServiceDouble&) = delete;

    ~ServiceDouble() {
        stop();
        if (!temp_dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(temp_dir_, ignored);
        }
    }

    // Ends the double now: closes its stdin, sends SIGTERM, and SIGKILL after two seconds.
    void stop() {
        stdin_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pid_ = -1;
        }
        stdout_.reset();
    }

    // The base URL, "http://127.0.0.1:<port>" (https with TLS), without a trailing slash.
    const std::string& url() const { return url_; }
    // The test CA's certificate file with TLS; empty otherwise.
    const std::filesystem::path& ca_file() const { return ca_file_; }
    pid_t pid() const { return pid_; }

    // One request to the double (a service route or a control call). A body is sent as JSON.
    HttpReply send(std::string_view method, std::string_view path,
                   const std::optional<core::Json>& body = std::nullopt,
                   std::string_view bearer = {}) const {
        namespace detail = service_double_detail;
        HttpReply reply;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 &curl_easy_cleanup);
        if (!curl) {
            reply.transport_error = "curl_easy_init failed";
            return reply;
        }
        const std::string full = url_ + std::string(path);
        const std::string verb(method);
        std::string payload;
        curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
        if (body) {
            payload = body->dump();
            headers = curl_slist_append(headers, "Content-Type: application/json");
        }
        if (!bearer.empty()) {
            headers = curl_slist_append(headers,
                                        ("Authorization: Bearer " + std::string(bearer)).c_str());
        }
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(
            headers, &curl_slist_free_all);
        curl_easy_setopt(curl.get(), CURLOPT_URL, full.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, verb.c_str());
        if (body) {
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
        }
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());
        curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Lumarth-tests/1 (Linux)");
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 30000L);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &detail::collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
        if (!ca_file_.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file_.c_str());
        const CURLcode rc = curl_easy_perform(curl.get());
        if (rc != CURLE_OK) {
            reply.transport_error = curl_easy_strerror(rc);
            reply.status = 0;
            return reply;
        }
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
        char* type = nullptr;
        curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
        if (type != nullptr) reply.content_type = type;
        return reply;
    }

    // Control calls (tools/service-double/src/control.js) ------------------------------------

    // Back to the seed: accounts, sessions, codes, faults, request log and settings.
    bool reset() { return !control("POST", "/__double/reset", core::Json::object()).is_null(); }

    // Queues a fault for the next request of a route (see tools/service-double/src/faults.js):
    // {"status", "code", "retryable", "retryAfterSeconds", "issues", "body", "contentType",
    // "headers", "delayMs", "drop", "drip", "dripIntervalMs", "truncate", "times"}.
    bool queue_fault(std::string_view route_id, const core::Json& fault) {
        return !control("POST", "/__double/faults/" + std::string(route_id), fault).is_null();
    }

    // The logged requests (optionally of one route), oldest first: objects with seq, method,
    // path, query, routeId, params, hasAuthorization, bearer, userAgent, contentType, headers,
    // body, rawBody, status, fault.
    core::Json request_log(std::string_view route_id = {}) {
        std::string path = "/__double/requests";
        if (!route_id.empty()) path += "?route=" + service_double_detail::escape(route_id);
        auto reply = control("GET", path, std::nullopt);
        return reply.is_null() ? core::Json::array() : reply["requests"];
    }

    bool clear_request_log() {
        return !control("DELETE", "/__double/requests", std::nullopt).is_null();
    }

    // Every access token (of one account when given) stops working now.
    bool expire_tokens(std::string_view email = {}) {
        return !control("POST", "/__double/tokens/expire-access", email_body(email)).is_null();
    }

    // Every refresh token (of one account when given) is revoked.
    bool revoke_refresh_tokens(std::string_view email = {}) {
        return !control("POST", "/__double/tokens/revoke-refresh", email_body(email)).is_null();
    }

    // Pending two-factor challenges die.
    bool expire_challenges() {
        return !control("POST", "/__double/challenges/expire", core::Json::object()).is_null();
    }

    // The current six-digit authenticator code of an account with two-factor sign-in.
    std::string totp(std::string_view email = kDemoEmail) {
        auto reply = control("GET", "/__double/totp?email=" + service_double_detail::escape(email),
                             std::nullopt);
        return reply.is_object() && reply["code"].is_string() ? reply["code"].get<std::string>()
                                                              : std::string();
    }

    // Pending reset codes: objects with email, token, link and expiresAt.
    core::Json reset_codes(std::string_view email = {}) {
        std::string path = "/__double/resets";
        if (!email.empty()) path += "?email=" + service_double_detail::escape(email);
        auto reply = control("GET", path, std::nullopt);
        return reply.is_null() ? core::Json::array() : reply["resets"];
    }

    // Hands out a reset code as support would: {email, token, link, expiresAt}. The link carries
    // the token as "token=<token>&source=support".
    core::Json issue_reset_code(std::string_view email, int length = 43) {
        return control("POST", "/__double/resets",
                       core::Json{{"email", std::string(email)}, {"length", length}});
    }

    // Changes settings of the double (accessTokenTtlSeconds, challengeTtlSeconds,
    // challengeMaxAttempts, resetTtlSeconds, rotateRefreshTokens, totpWindowSteps, ...).
    core::Json configure(const core::Json& changes) {
        return control("POST", "/__double/config", changes);
    }

    // Accounts and sessions as the double sees them.
    core::Json state() { return control("GET", "/__double/state", std::nullopt); }

    // Signs in through the service routes (with the two-factor step for the demo account) and
    // answers the session reply {accessToken, accessTokenExpiresAt, refreshToken, sessionId}.
    core::Json sign_in(std::string_view email = kPlainEmail,
                       std::string_view password = kSeedPassword) {
        auto login = send("POST", "/v1/auth/login",
                          core::Json{{"email", std::string(email)},
                                     {"password", std::string(password)},
                                     {"client", "desktop"}});
        auto session = login.json();
        if (login.status == 200 && session.is_object() &&
            session.value("twoFactorRequired", false)) {
            auto second = send("POST", "/v1/auth/login/2fa",
                               core::Json{{"challenge", session["challenge"]},
                                          {"code", totp(email)},
                                          {"client", "desktop"}});
            login = second;
            session = second.json();
        }
        if (login.status != 200 || !session.contains("accessToken")) {
            ADD_FAILURE() << "sign-in of " << email << " failed: " << login.status << " "
                          << login.body << login.transport_error;
            return nullptr;
        }
        return session;
    }

private:
    ServiceDouble() = default;

    static core::Json email_body(std::string_view email) {
        auto body = core::Json::object();
        if (!email.empty()) body["email"] = std::string(email);
        return body;
    }

    // A control call; any failure is a test failure and answers null.
    core::Json control(std::string_view method, const std::string& path,
                       const std::optional<core::Json>& body) {
        auto reply = send(method, path, body);
        if (reply.status != 200) {
            ADD_FAILURE() << "service double " << method << " " << path << ": " << reply.status
                          << " " << reply.body << reply.transport_error;
            return nullptr;
        }
        auto json = reply.json();
        if (json.is_null())
            ADD_FAILURE() << "service double " << path << ": not JSON: " << reply.body;
        return json;
    }

    std::expected<std::string, std::string> read_first_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string text;
        while (true) {
            if (auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::unexpected("service double did not print LISTENING in time");
            }
            pollfd pfd{stdout_.get(), POLLIN, 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                return std::unexpected("service double ended before LISTENING (see its stderr)" +
                                       (text.empty() ? std::string() : ": " + text));
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    service_double_detail::Fd stdin_;   // the double's stdin; closing it ends the double
    service_double_detail::Fd stdout_;  // the double's stdout, kept open while it runs
    std::string url_;
    std::filesystem::path temp_dir_;
    std::filesystem::path ca_file_;
};

}  // namespace lumarth::test_support
