#pragma once

// What the bridge's integration tests share: the real socket server on a private runtime folder,
// its state over a real service client (the service double over HTTP, the session's keyring),
// the interface's commands through the real dispatch, a raw socket client, and the Python fake
// browser that starts the real program in host mode on pipes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/wire.h"
#include "app/commands.h"
#include "bridge/framing.h"
#include "bridge/server.h"
#include "bridge/state.h"
#include "core/dispatch.h"
#include "core/keyring_store.h"
#include "core/settings.h"
#include "core/unique_fd.h"
#include "runtime/runtime.h"
#include "support/log_capture.h"
#include "support/service_double_fixture.h"
#include "support/shell_double.h"
#include "support/temp_dir.h"

extern char** environ;

namespace lumarth::bridge_test {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

inline const fs::path kFakeBrowser =
    fs::path(LUMARTH_TEST_FIXTURES).parent_path() / "integration/bridge/fake_browser.py";
inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr const char* kOrigin = "chrome-extension://hlmkeoabfgjcnpdaiokbmhefgclanpjd/";

// The JSON text of a request.
inline std::string hello(std::string_view browser = "chrome", std::string_view version = "1.0") {
    return Json{{"type", "hello"}, {"browser", browser}, {"extensionVersion", version}}.dump();
}
inline std::string pair(std::string_view browser = "chrome", std::string_view version = "1.0") {
    return Json{{"type", "pair"}, {"browser", browser}, {"extensionVersion", version}}.dump();
}
inline std::string paired(std::string_view browser) {
    return Json{{"type", "paired"}, {"browser", browser}}.dump();
}

// A blocking client of the bridge socket. Reads give up after a while rather than hang a test.
class RawClient {
public:
    explicit RawClient(const fs::path& socket) {
        fd_ = core::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        connected_ =
            ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool connected() const { return connected_; }

    void send_bytes(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void send_frame(std::string_view payload) {
        send_bytes(bridge::frame_header(static_cast<std::uint32_t>(payload.size())));
        send_bytes(payload);
    }
    void end_input() { ::shutdown(fd_.get(), SHUT_WR); }

    // One reply's payload; nothing when the server closed the connection (or `wait` passed:
    // `timed_out` then says so).
    std::optional<std::string> read_frame(std::chrono::milliseconds wait = 30s) {
        timed_out = false;
        std::string header;
        if (!read_exact(4, header, wait)) return std::nullopt;
        const auto* h = reinterpret_cast<const unsigned char*>(header.data());
        std::string payload;
        if (!read_exact(bridge::frame_length(h), payload, wait)) return std::nullopt;
        return payload;
    }
    // The reply to one request.
    std::optional<std::string> ask(std::string_view payload) {
        send_frame(payload);
        return read_frame();
    }
    bool timed_out = false;

private:
    bool read_exact(std::size_t count, std::string& out, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        out.clear();
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
                timed_out = true;
                return false;
            }
            char buffer[65536];
            const ssize_t n =
                ::recv(fd_.get(), buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) return false;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    core::UniqueFd fd_;
    bool connected_ = false;
};

// What the server sent to the interface.
class InterfaceRecorder {
public:
    bridge::InterfaceLink link() {
        return bridge::InterfaceLink{[this] { record("show", Json()); },
                                     [this](std::string_view name, Json payload) {
                                         record(std::string(name), std::move(payload));
                                         return true;
                                     }};
    }
    // Waits for the next entry named `name` after the ones already taken; null when none came.
    Json wait_for(std::string_view name, std::chrono::milliseconds wait = 30s) {
        std::unique_lock lock(mutex_);
        Json found;
        changed_.wait_for(lock, wait, [&] {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (!taken_[i] && entries_[i].first == name) {
                    taken_[i] = true;
                    found = entries_[i].second;
                    if (found.is_null()) found = Json::object();
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : entries_) out.push_back(e.first);
        return out;
    }

private:
    void record(std::string name, Json payload) {
        std::lock_guard lock(mutex_);
        entries_.emplace_back(std::move(name), std::move(payload));
        taken_.push_back(false);
        changed_.notify_all();
    }
    mutable std::mutex mutex_;  // guards entries_ and taken_
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Json>> entries_;
    std::vector<bool> taken_;
};

// The outcome of one run of the fake browser (see fake_browser.py).
struct BrowserRun {
    Json outcome;
    Json replies() const { return outcome.is_object() ? outcome["replies"] : Json::array(); }
    Json exit_status() const { return outcome.is_object() ? outcome["exit"] : Json(); }
};

// Starts the fake browser on `steps` with exactly `env`; wait() collects the outcome.
class BrowserProcess {
public:
    BrowserProcess(const fs::path& work, const Json& steps, const std::vector<std::string>& env) {
        static int runs = 0;
        const std::string tag = std::to_string(++runs);
        steps_file_ = work / ("steps-" + tag + ".json");
        outcome_file_ = work / ("outcome-" + tag + ".json");
        std::ofstream(steps_file_) << steps.dump();
        std::string python = kPython;
        std::string script = kFakeBrowser.string();
        std::string program = LUMARTH_BINARY;
        std::string origin = kOrigin;
        char* argv[] = {python.data(), script.data(), program.data(), origin.data(), nullptr};
        std::vector<std::string> env_copy = env;
        std::vector<char*> envp;
        for (auto& e : env_copy) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, steps_file_.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outcome_file_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BrowserProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BrowserRun wait() {
        BrowserRun run;
        if (pid_ <= 0) return run;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        std::ifstream in(outcome_file_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = core::json_parse(text);
        if (parsed) run.outcome = *parsed;
        if (!run.outcome.is_object()) ADD_FAILURE() << "fake browser said: " << text;
        return run;
    }

private:
    pid_t pid_ = -1;
    fs::path steps_file_;
    fs::path outcome_file_;
};

// Lines a launched "desktop program" (a script standing in for the AppImage) wrote.
inline std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class BridgeWorld : public test_support::ServiceDoubleTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceDoubleTest::SetUp());
        root_ = std::make_unique<test_support::TempDir>("bridge");
        runtime_dir = root() / "run";
        fs::create_directories(runtime_dir);
        fs::permissions(runtime_dir, fs::perms::owner_all, fs::perm_options::replace);
        socket = runtime_dir / "lumarth-bridge.sock";
        launches = root() / "launches.txt";
        launcher = root() / "Lumarth.AppImage";
        std::ofstream(launcher) << "#!/bin/sh\necho \"$(date +%s.%N) $*\" >> '" << launches.string()
                                << "'\n";
        fs::permissions(launcher, fs::perms(0755));

        settings = std::make_shared<core::SettingsStore>(
            root() / "settings.json", core::Settings{.api_base_url = service().url()});
        secrets = std::make_shared<core::KeyringStore>();
        ASSERT_TRUE(secrets->secret_delete(refresh_key()));
        runtime = std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 3});
        api =
            api::api_client_new(settings, secrets, api::ApiClientOptions{.runtime = runtime.get()});
    }

    void TearDown() override {
        runtime.reset();  // ends the server and every connection task
        if (secrets) (void)secrets->secret_delete(refresh_key());
    }

    const fs::path& root() const { return root_->path(); }

    // Starts the server on `socket` and waits until it answers.
    void start_server(bridge::BridgeOptions options = {}, bridge::ServerOptions server = {}) {
        state = std::make_shared<bridge::BridgeState>(api, interface.link(), std::move(options));
        managed = std::make_shared<core::ManagedStates>();
        managed->manage(state);
        runtime->spawn(bridge::bridge_accept_loop(state, socket, server));
        for (int i = 0; i < 500 && !RawClient(socket).connected(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(RawClient(socket).connected()) << "the server did not come up";
    }

    std::string refresh_key() const { return api::refresh_entry_key(settings->api_base_url()); }

    // Signs in at the double and keeps the refresh token as a sign-in here would have.
    void plant_session() {
        Json session = service().sign_in();
        ASSERT_TRUE(session.is_object());
        ASSERT_TRUE(secrets->secret_set(refresh_key(), session.value("refreshToken", "")));
    }

    // One interface command through the real dispatch (the bridge's commands answer in place).
    core::Answer command(const std::string& name, Json args) {
        core::Dispatcher dispatcher(app::command_table(), managed, *runtime);
        auto call = test_support::make_call(name, std::move(args), app);
        EXPECT_TRUE(dispatcher.invoke_handler(std::move(call.call)));
        if (call.answer.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            return {};
        }
        return call.answer.get();
    }

    std::string ask(std::string_view payload) {
        RawClient client(socket);
        return client.ask(payload).value_or("<closed>");
    }

    // The environment the browser (and so the host) runs with.
    std::vector<std::string> browser_env(const fs::path& runtime_folder) const {
        return {"PATH=/usr/bin:/bin", "HOME=" + (root() / "home").string(),
                "XDG_RUNTIME_DIR=" + runtime_folder.string(), "APPIMAGE=" + launcher.string(),
                "FAKE_BROWSER_REPLY_WAIT=60"};
    }

    BrowserRun browse(const Json& steps) {
        return BrowserProcess(root(), steps, browser_env(runtime_dir)).wait();
    }

    std::vector<Json> logged(std::string_view name) const {
        std::vector<Json> out;
        for (const auto& e : log.events()) {
            if (e.fields.value("event", "") == name) out.push_back(e.fields);
        }
        return out;
    }

    test_support::LogCapture log;
    InterfaceRecorder interface;
    fs::path runtime_dir;
    fs::path socket;
    fs::path launcher;  // stands in for the AppImage: records each start in `launches`
    fs::path launches;
    std::shared_ptr<core::SettingsStore> settings;
    std::shared_ptr<core::SecretStore> secrets;
    std::unique_ptr<runtime::Runtime> runtime;
    std::shared_ptr<api::ApiClient> api;
    std::shared_ptr<bridge::BridgeState> state;
    std::shared_ptr<core::ManagedStates> managed;
    std::shared_ptr<test_support::AppDouble> app = std::make_shared<test_support::AppDouble>();

private:
    std::unique_ptr<test_support::TempDir> root_;
};

}  // namespace lumarth::bridge_test
