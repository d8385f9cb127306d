// The native-messaging host: the real program started by the fake browser on pipes, relaying to
// the real server; and the host's loop in this process where its timings must be shortened.

#include "bridge/host.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <asio/local/stream_protocol.hpp>
#include <asio/write.hpp>
#include <future>

#include "core/env.h"
#include "core/fs.h"
#include "integration/bridge/bridge_world.h"
#include "support/run_task.h"

namespace lumarth::bridge_test {
namespace {

class BridgeHost : public BridgeWorld {};

Json object_of(std::string_view text) {
    return core::json_parse(text).value_or(Json());
}

TEST_F(BridgeHost, MessagesAreRelayedToTheProgramAndTheBrowserGetsEachReply) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    BrowserRun run = browse(Json::array({
        Json{{"send", object_of(hello("edge", "3.1"))}},
        Json{{"inspect", true}},
        Json{{"send", Json{{"type", "hello"}}}},  // the program judges the fields, not the host
        Json{{"send", object_of(paired("edge"))}},
        Json{{"send", Json{{"type", "ping"}}}},
        Json{{"close", true}},
    }));
    EXPECT_EQ(run.replies(),
              (Json::array({Json{{"app", "lumarth"}, {"signedIn", false}, {"version", "0.3.5"}},
                            Json{{"error", "invalid"}}, Json{{"ok", true}},
                            Json{{"error", "unsupported"}}})));
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.outcome["extra"], "") << "nothing but frames on standard output";
    EXPECT_TRUE(read_lines(launches).empty()) << "the program answered: nothing was started";
    Json status = object_of(command("bridge_status", Json::object()).json);
    EXPECT_EQ(status["extensions"][0]["browser"], "edge");

    // Standard output was handed to the frame writer and points at /dev/null; nothing beyond the
    // three standard descriptors would reach a child.
    ASSERT_EQ(run.outcome["descriptors"].size(), 1u);
    const Json& fds = run.outcome["descriptors"][0];
    EXPECT_EQ(fds["1"]["target"], "/dev/null");
    bool private_pipe = false;
    for (const auto& [fd, info] : fds.items()) {
        SCOPED_TRACE(fd + " " + info.dump());
        if (std::stoi(fd) > 2) EXPECT_TRUE(info["cloexec"].get<bool>());
        if (std::stoi(fd) > 2 && info["target"].get<std::string>().starts_with("pipe:")) {
            private_pipe = true;
        }
    }
    EXPECT_TRUE(private_pipe) << "the frames leave through a private copy of the browser's pipe";
}

TEST_F(BridgeHost, TheHostAnswersWhatItCanJudgeItself) {
    // No server at all: anything relayed would wait; what the host judges is answered at once.
    struct Row {
        const char* name;
        Json steps;
        Json replies;
        int exit;
        std::string extra = "";
    };
    const Row rows[] = {
        {"a JSON array", Json::array({Json{{"send", Json::array({1, 2})}}, Json{{"close", true}}}),
         Json::array({Json{{"error", "invalid"}}}), 0},
        {"not JSON", Json::array({Json{{"send_raw", "03000000616263"}, {"read", true}}}),
         Json::array({Json{{"error", "invalid"}}}), 0},
        {"an empty frame", Json::array({Json{{"send_raw", "00000000"}, {"read", true}}}),
         Json::array({Json{{"error", "invalid"}}}), 0},
        {"a frame announcing 2 MiB", Json::array({Json{{"send_raw", "00002000"}, {"read", true}}}),
         Json::array({Json{{"error", "too_large"}}}), 1},
        {"input ending inside a header", Json::array({Json{{"send_raw", "0500"}}}), Json::array(),
         1},
        {"input ending inside a payload", Json::array({Json{{"send_raw", "0a0000007b7d"}}}),
         Json::array(), 1},
        {"no message at all", Json::array(), Json::array(), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BrowserRun run = browse(row.steps);
        EXPECT_EQ(run.replies(), row.replies);
        EXPECT_EQ(run.exit_status(), row.exit);
        EXPECT_EQ(run.outcome["extra"], row.extra);
    }
    EXPECT_TRUE(read_lines(launches).empty());
}

TEST_F(BridgeHost, ASilentSocketStartsTheProgramOnceAfterTheLaunchDelay) {
    BrowserProcess browser(
        root(),
        Json::array({Json{{"send", object_of(hello())}},
                     Json{{"send", object_of(paired("chrome"))}}, Json{{"close", true}}}),
        browser_env(runtime_dir));
    // The stand-in for the AppImage records its start; the program then comes up.
    std::vector<std::string> started;
    for (int i = 0; i < 1000 && started.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        started = read_lines(launches);
    }
    ASSERT_EQ(started.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(start_server());
    BrowserRun run = browser.wait();
    EXPECT_EQ(run.replies(),
              (Json::array({Json{{"app", "lumarth"}, {"signedIn", false}, {"version", "0.3.5"}},
                            Json{{"ok", true}}})));
    EXPECT_EQ(run.exit_status(), 0);

    const auto launch = read_lines(launches);
    ASSERT_EQ(launch.size(), 1u) << "started once";
    const double launched_at = std::stod(launch[0].substr(0, launch[0].find(' ')));
    EXPECT_EQ(launch[0].substr(launch[0].find(' ') + 1), "--minimized");
    EXPECT_GE(launched_at - run.outcome["sent_at"][0].get<double>(), 0.75);
}

TEST_F(BridgeHost, WithoutASocketPathEveryMessageIsAppUnavailableAtOnce) {
    std::vector<std::string> env = browser_env(runtime_dir);
    env.erase(env.begin() + 2);  // no XDG_RUNTIME_DIR
    // A configuration folder whose socket path would exceed 100 bytes.
    env[1] = "HOME=" + (root() / std::string(89, 'h')).string();
    BrowserRun run =
        BrowserProcess(
            root(),
            Json::array({Json{{"send", object_of(hello())}}, Json{{"send", object_of(pair())}}}),
            env)
            .wait();
    EXPECT_EQ(
        run.replies(),
        (Json::array({Json{{"error", "app_unavailable"}}, Json{{"error", "app_unavailable"}}})));
    EXPECT_TRUE(read_lines(launches).empty());
}

// Another user's process listening where the program's socket belongs gets nothing: the host
// checks who serves the socket before it sends a byte.
TEST_F(BridgeHost, AListenerOfAnotherUserGetsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run a process as another user";
    const fs::path theirs = root() / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    fs::permissions(root(), fs::perms(0755));
    const fs::path listener = root() / "listener.py";
    std::ofstream(listener) << R"(import os, socket, struct, sys
folder = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(os.path.join(folder, 'lumarth-bridge.sock'))
s.listen(8)
open(os.path.join(folder, 'ready'), 'w').close()
while True:
    c, _ = s.accept()
    got = c.recv(65536)
    with open(os.path.join(folder, 'received'), 'ab') as f:
        f.write(b'%d\n' % len(got))
    body = b'{"code":"STOLEN"}'
    try:
        c.sendall(struct.pack('<I', len(body)) + body)
    except OSError:
        pass
    c.close()
)";
    fs::permissions(listener, fs::perms(0644));
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                std::string(kPython) + " " + listener.string() + " " +
                                theirs.string() + " >/dev/null 2>&1 & echo $!";
    FILE* started = ::popen(command.c_str(), "r");
    ASSERT_NE(started, nullptr);
    int pid = 0;
    const int scanned = std::fscanf(started, "%d", &pid);
    ::pclose(started);
    ASSERT_EQ(scanned, 1);
    struct Stop {
        int pid;
        ~Stop() { ::kill(pid, SIGTERM); }
    } stop{pid};
    for (int i = 0; i < 500 && !fs::exists(theirs / "ready"); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(theirs / "ready"));

    BrowserRun run = BrowserProcess(root(), Json::array({Json{{"send", object_of(pair())}}}),
                                    browser_env(theirs))
                         .wait();
    EXPECT_EQ(run.replies(), Json::array({Json{{"error", "app_unavailable"}}}));
    // It saw the host connect, and not one byte of the message.
    for (int i = 0; i < 500 && read_lines(theirs / "received").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const auto received = read_lines(theirs / "received");
    ASSERT_FALSE(received.empty());
    for (const std::string& line : received) EXPECT_EQ(line, "0");
    EXPECT_TRUE(read_lines(launches).empty());
}

// ---- the host's loop in this process, with shortened timings -----------------------------

struct Pipes {
    core::UniqueFd in_read, in_write, out_read, out_write;
    Pipes() {
        int a[2], b[2];
        EXPECT_EQ(::pipe2(a, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(b, O_CLOEXEC), 0);
        in_read = core::UniqueFd(a[0]);
        in_write = core::UniqueFd(a[1]);
        out_read = core::UniqueFd(b[0]);
        out_write = core::UniqueFd(b[1]);
    }
    std::optional<std::string> exchange(std::string_view payload) {
        EXPECT_TRUE(bridge::write_stdio_frame(in_write.get(), payload));
        auto reply = bridge::read_stdio_frame(out_read.get());
        if (!reply || !*reply) return std::nullopt;
        return **reply;
    }
};

TEST_F(BridgeHost, OneHostStartsTheProgramAtMostOnceAcrossFailedRelays) {
    Pipes pipes;
    int launched = 0;
    core::RelaunchOnce relaunch([&] { ++launched; });
    bridge::HostOptions options;
    options.input_fd = pipes.in_read.get();
    options.output_fd = pipes.out_write.get();
    options.socket_path = socket;  // nothing listens there
    options.launcher = [&] { relaunch(); };
    options.timings.launch_delay = 50ms;
    options.timings.connect_deadline = 300ms;
    options.timings.retry_pause = 10ms;
    options.own_uid = ::geteuid();
    auto host =
        std::async(std::launch::async, [&] { return bridge::run_bridge_host(options, *runtime); });

    EXPECT_EQ(pipes.exchange(hello()), R"({"error":"app_unavailable"})");
    EXPECT_EQ(launched, 1);
    EXPECT_EQ(pipes.exchange(hello()), R"({"error":"app_unavailable"})");
    EXPECT_EQ(launched, 1) << "a second message does not start the program again";
    pipes.in_write.reset();
    EXPECT_EQ(host.get(), 0);
}

TEST_F(BridgeHost, AProgramThatNeverAnswersCostsTheReplyTimeOut) {
    // A listener of our own that accepts and then says nothing (or hangs up at once).
    auto listening = bridge::bind_bridge_socket(socket);
    ASSERT_TRUE(listening);
    asio::local::stream_protocol::acceptor acceptor(runtime->context());
    acceptor.assign(asio::local::stream_protocol(), listening->release());
    std::vector<std::shared_ptr<bridge::BridgeSocket>> held;
    std::mutex held_mutex;
    std::function<void()> accept_next = [&] {
        acceptor.async_accept([&](std::error_code ec, asio::local::stream_protocol::socket s) {
            if (ec) return;
            std::lock_guard lock(held_mutex);
            held.push_back(std::make_shared<bridge::BridgeSocket>(std::move(s)));
            accept_next();
        });
    };
    accept_next();

    bridge::RelayTimings timings;
    timings.reply_timeout = 300ms;
    auto reply = test_support::run(
        *runtime, bridge::relay_to_app(socket, hello(), nullptr, timings, ::geteuid()));
    EXPECT_EQ(reply, R"({"error":"app_unavailable"})");

    // A listener that closes without a reply, or answers with more than 1 MiB.
    struct Row {
        const char* name;
        std::string answer;
    };
    const Row rows[] = {
        {"closed without a reply", ""},
        {"a reply announcing 2 MiB", std::string("\x00\x00\x20\x00", 4)},
        {"a reply cut short", std::string("\x10\x00\x00\x00{}", 6)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard lock(held_mutex);
            held.clear();
        }
        auto pending = test_support::start(
            *runtime,
            bridge::relay_to_app(socket, hello(), nullptr, bridge::RelayTimings{}, ::geteuid()));
        std::shared_ptr<bridge::BridgeSocket> peer;
        for (int i = 0; i < 500 && !peer; ++i) {
            std::this_thread::sleep_for(10ms);
            std::lock_guard lock(held_mutex);
            if (!held.empty()) peer = held.front();
        }
        ASSERT_TRUE(peer);
        std::error_code ignored;
        char message[256];
        (void)peer->read_some(asio::buffer(message), ignored);
        asio::write(*peer, asio::buffer(row.answer), ignored);
        peer->close(ignored);
        EXPECT_EQ(test_support::finish(pending), R"({"error":"app_unavailable"})");
    }
    acceptor.close();
}

}  // namespace
}  // namespace lumarth::bridge_test
