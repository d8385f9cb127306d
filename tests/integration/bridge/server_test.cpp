// The socket server and pairing, against the real service client and the service double: what
// each request is answered, what the interface is told, and that bad peers cost nothing.

#include <dirent.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "core/env.h"
#include "core/fs.h"
#include "integration/bridge/bridge_world.h"

namespace lumarth::bridge_test {
namespace {

class BridgeServer : public BridgeWorld {};

std::string reply_of(const core::Answer& answer) {
    return (answer.ok ? "ok " : "err ") + answer.json;
}

TEST_F(BridgeServer, HelloSaysWhetherSomeoneIsSignedInAndNotesTheExtension) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    EXPECT_EQ(ask(hello("vivaldi", "2.1")),
              R"({"app":"lumarth","signedIn":false,"version":"0.3.5"})");
    ASSERT_NO_FATAL_FAILURE(plant_session());
    EXPECT_EQ(ask(hello("brave", "1.0")), R"({"app":"lumarth","signedIn":true,"version":"0.3.5"})");

    Json status = core::json_parse(command("bridge_status", Json::object()).json).value();
    EXPECT_EQ(status["registered"], false);
    ASSERT_EQ(status["extensions"].size(), 2u);
    EXPECT_EQ(status["extensions"][0]["browser"], "brave");
    EXPECT_EQ(status["extensions"][1]["browser"], "vivaldi");
    EXPECT_EQ(status["extensions"][1]["extensionVersion"], "2.1");
    EXPECT_GT(status["extensions"][1]["lastSeenMs"].get<std::uint64_t>(), 1'600'000'000'000u);
    EXPECT_TRUE(status["pending"].is_null());
}

TEST_F(BridgeServer, PairingApprovedInAdvancePassesTheServicesCodeThrough) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(plant_session());
    EXPECT_EQ(reply_of(command("bridge_expect", Json{{"browser", "edge"}})), "ok null");

    // The code the double hands out goes to the extension unchanged.
    ASSERT_TRUE(service().queue_fault(
        "connections.browser.pairing",
        Json{{"status", 201},
             {"body", Json{{"code", "QW3R-T7YP"}, {"expiresAt", "2030-01-01T00:00:00.000Z"}}}}));
    EXPECT_EQ(ask(pair("edge", "4.2")), R"({"code":"QW3R-T7YP"})");
    // The double's own code, read the way the program reads it.
    EXPECT_TRUE(command("bridge_expect", Json::object()).ok);
    auto code = core::json_parse(ask(pair("vivaldi")));
    ASSERT_TRUE(code);
    EXPECT_TRUE(std::regex_match((*code)["code"].get<std::string>(),
                                 std::regex("[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}")));

    EXPECT_EQ(service().request_log("connections.browser.pairing").size(), 2u);
    EXPECT_TRUE(interface.names().empty()) << "nobody was asked";
    auto decided = logged("bridge.pair");
    ASSERT_EQ(decided.size(), 2u);
    EXPECT_EQ(decided[0].dump(),
              R"({"event":"bridge.pair","browser":"edge","outcome":"approved","expected":true})");

    // Consumed: the next request asks the user.
    RawClient next(socket);
    next.send_frame(pair("vivaldi"));
    Json asked = interface.wait_for("bridge://pair-request");
    ASSERT_TRUE(asked.is_object());
    EXPECT_TRUE(
        command("bridge_answer", Json{{"requestId", asked["requestId"]}, {"accept", false}}).ok);
    EXPECT_EQ(next.read_frame().value_or(""), R"({"declined":true})");
}

TEST_F(BridgeServer, TheUserApprovesOrDeclinesThroughBridgeAnswer) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(plant_session());
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "approved" : "declined");
        RawClient client(socket);
        client.send_frame(pair("chrome", "1.2.3"));
        Json request = interface.wait_for("bridge://pair-request");
        ASSERT_TRUE(request.is_object());
        EXPECT_TRUE(
            std::regex_match(request["requestId"].get<std::string>(), std::regex("[0-9a-f]{16}")));
        EXPECT_EQ(request["browser"], "chrome");
        EXPECT_EQ(request["extensionVersion"], "1.2.3");

        Json status = core::json_parse(command("bridge_status", Json::object()).json).value();
        EXPECT_EQ(status["pending"], request);

        // A malformed answer is refused by the decoder and leaves the request waiting.
        auto undecodable =
            command("bridge_answer", Json{{"requestId", request["requestId"]}, {"accept", "yes"}});
        EXPECT_FALSE(undecodable.ok);
        EXPECT_EQ(reply_of(command("bridge_answer",
                                   Json{{"requestId", "0000000000000000"}, {"accept", true}})),
                  R"(err {"code":"NOT_FOUND","retryable":false})");

        EXPECT_TRUE(
            command("bridge_answer", Json{{"requestId", request["requestId"]}, {"accept", accept}})
                .ok);
        auto reply = client.read_frame();
        ASSERT_TRUE(reply);
        if (accept) {
            EXPECT_TRUE(std::regex_match(*reply, std::regex(R"(\{"code":"[A-Z0-9-]{9}"\})")))
                << *reply;
        } else {
            EXPECT_EQ(*reply, R"({"declined":true})");
        }
        Json closed = interface.wait_for("bridge://pair-closed");
        EXPECT_EQ(closed, (Json{{"requestId", request["requestId"]}}));
    }
    // The window comes forward before each request reaches the interface.
    EXPECT_EQ(interface.names(),
              (std::vector<std::string>{"show", "bridge://pair-request", "bridge://pair-closed",
                                        "show", "bridge://pair-request", "bridge://pair-closed"}));
    auto decided = logged("bridge.pair");
    ASSERT_EQ(decided.size(), 2u);
    EXPECT_EQ(decided[1]["outcome"], "declined");
    EXPECT_EQ(decided[1]["expected"], false);
}

TEST_F(BridgeServer, AnUnansweredRequestIsDeclinedWhenTheWaitEnds) {
    bridge::BridgeOptions options;
    options.answer_wait = 300ms;
    ASSERT_NO_FATAL_FAILURE(start_server(options));
    ASSERT_NO_FATAL_FAILURE(plant_session());
    RawClient client(socket);
    client.send_frame(pair());
    Json request = interface.wait_for("bridge://pair-request");
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(client.read_frame().value_or(""), R"({"declined":true})");
    EXPECT_TRUE(interface.wait_for("bridge://pair-closed").is_object());
    EXPECT_EQ(reply_of(command("bridge_answer",
                               Json{{"requestId", request["requestId"]}, {"accept", true}})),
              R"(err {"code":"NOT_FOUND","retryable":false})");
    EXPECT_EQ(service().request_log("connections.browser.pairing").size(), 0u);
}

TEST_F(BridgeServer, ASecondRequestWhileOneWaitsIsBusy) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(plant_session());
    RawClient first(socket);
    first.send_frame(pair("chrome"));
    Json request = interface.wait_for("bridge://pair-request");
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(ask(pair("edge")), R"({"error":"busy"})");
    EXPECT_EQ(ask(hello()), R"({"app":"lumarth","signedIn":true,"version":"0.3.5"})")
        << "other connections are served meanwhile";
    EXPECT_TRUE(
        command("bridge_answer", Json{{"requestId", request["requestId"]}, {"accept", false}}).ok);
    EXPECT_EQ(first.read_frame().value_or(""), R"({"declined":true})");
}

TEST_F(BridgeServer, SignedOutAndRateLimitedRequests) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    EXPECT_EQ(ask(pair()), R"({"signedOut":true})");
    EXPECT_EQ(ask(pair()), R"({"signedOut":true})") << "signed-out requests do not count";
    ASSERT_NO_FATAL_FAILURE(plant_session());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(command("bridge_expect", Json::object()).ok);
        EXPECT_NE(ask(pair()).find("\"code\""), std::string::npos) << i;
    }
    EXPECT_TRUE(command("bridge_expect", Json::object()).ok);
    EXPECT_EQ(ask(pair("brave")), R"({"error":"rate_limited"})");
    auto refused = logged("bridge.pair").back();
    EXPECT_EQ(refused.dump(),
              R"({"event":"bridge.pair","browser":"brave","outcome":"rate_limited"})");
    EXPECT_EQ(log.events().back().level, core::LogLevel::warn);
}

TEST_F(BridgeServer, ServiceFailuresAfterApprovalBecomeTheExtensionsWords) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(plant_session());
    struct Row {
        const char* name;
        Json fault;
        const char* reply;
    };
    const Row rows[] = {
        {"rate limited", Json{{"code", "RATE_LIMITED"}, {"retryAfterSeconds", 30}},
         R"({"error":"rate_limited"})"},
        // Refused again with a fresh token: the service no longer knows the session.
        {"unauthenticated", Json{{"code", "UNAUTHENTICATED"}, {"times", 2}},
         R"({"signedOut":true})"},
        {"service down", Json{{"code", "SERVICE_UNAVAILABLE"}}, R"({"error":"unavailable"})"},
        {"a reply without a string code", Json{{"status", 201}, {"body", Json{{"code", 42}}}},
         R"({"error":"unavailable"})"},
        {"a reply that is not JSON", Json{{"status", 201}, {"body", "<html>"}},
         R"({"error":"unavailable"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(service().queue_fault("connections.browser.pairing", row.fault));
        EXPECT_TRUE(command("bridge_expect", Json::object()).ok);
        EXPECT_EQ(ask(pair()), row.reply);
        (void)service().reset();  // the next row starts from a fresh session
        ASSERT_NO_FATAL_FAILURE(plant_session());
    }
}

TEST_F(BridgeServer, PairedIsAcknowledgedAndReachesTheInterface) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    EXPECT_EQ(ask(paired("opera")), R"({"ok":true})");
    EXPECT_EQ(interface.wait_for("bridge://paired").dump(), R"({"browser":"opera"})");
    Json status = core::json_parse(command("bridge_status", Json::object()).json).value();
    EXPECT_TRUE(status["extensions"].empty()) << "a browser never seen is not added";
    EXPECT_EQ(logged("bridge.paired").size(), 1u);
}

// ---- bad peers ---------------------------------------------------------------------------

TEST_F(BridgeServer, BadFramesGetTheirWordOrACloseAndTheServerGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    struct Row {
        const char* name;
        std::string bytes;
        std::optional<std::string> reply;  // nothing: closed without a reply
        bool stays_open;
    };
    auto raw = [](std::initializer_list<unsigned char> b) {
        return std::string(b.begin(), b.end());
    };
    auto framed = [](std::string_view payload) {
        return bridge::frame_header(static_cast<std::uint32_t>(payload.size())) +
               std::string(payload);
    };
    const Row rows[] = {
        {"empty frame", framed(""), R"({"error":"invalid"})", true},
        {"not JSON", framed("abc"), R"({"error":"invalid"})", true},
        {"an array", framed("[1,2]"), R"({"error":"invalid"})", true},
        {"unknown type", framed(R"({"type":"ping"})"), R"({"error":"unsupported"})", true},
        {"wrong browser", framed(R"({"type":"paired","browser":"Edge"})"), R"({"error":"invalid"})",
         true},
        {"over one mebibyte", raw({1, 0, 0x10, 0}) + "{}", R"({"error":"too_large"})", false},
        {"announcing 4 GiB", raw({0xFF, 0xFF, 0xFF, 0xFF}), R"({"error":"too_large"})", false},
        {"one header byte, then the end", raw({4}), std::nullopt, false},
        {"two header bytes, then the end", raw({4, 0}), std::nullopt, false},
        {"three header bytes, then the end", raw({4, 0, 0}), std::nullopt, false},
        {"payload cut short", framed("{}1234567").substr(0, 8), std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient client(socket);
        client.send_bytes(row.bytes);
        if (!row.stays_open) client.end_input();
        auto reply = client.read_frame(10s);
        EXPECT_FALSE(client.timed_out);
        EXPECT_EQ(reply, row.reply);
        if (row.stays_open) {
            EXPECT_EQ(client.ask(paired("edge")), R"({"ok":true})") << "the connection goes on";
        } else {
            EXPECT_EQ(client.read_frame(10s), std::nullopt);
            EXPECT_FALSE(client.timed_out) << "the connection was closed";
        }
    }
    EXPECT_EQ(ask(hello()), R"({"app":"lumarth","signedIn":false,"version":"0.3.5"})");
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST_F(BridgeServer, SilentAndDroppedConnectionsLeakNothing) {
    bridge::ServerOptions server;
    server.read_timeout = 300ms;
    ASSERT_NO_FATAL_FAILURE(start_server({}, server));
    ASSERT_EQ(ask(hello()), R"({"app":"lumarth","signedIn":false,"version":"0.3.5"})");
    // What the server holds once the connections so far have been closed on its side too.
    std::size_t before = open_descriptors();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(20ms);
        before = std::min(before, open_descriptors());
    }

    // A peer that never sends is closed without a reply once the read time-out passes.
    {
        RawClient silent(socket);
        EXPECT_EQ(silent.read_frame(10s), std::nullopt);
        EXPECT_FALSE(silent.timed_out);
    }

    for (int i = 0; i < 10000; ++i) {
        RawClient dropped(socket);
        ASSERT_TRUE(dropped.connected()) << i;
    }
    EXPECT_EQ(ask(hello()), R"({"app":"lumarth","signedIn":false,"version":"0.3.5"})");
    std::size_t after = open_descriptors();
    for (int i = 0; i < 200 && after > before; ++i) {
        std::this_thread::sleep_for(20ms);
        after = open_descriptors();
    }
    EXPECT_EQ(after, before);
    EXPECT_TRUE(logged("bridge.accept_failed").empty());
}

// ---- the socket itself ------------------------------------------------------------------

TEST_F(BridgeServer, TheSocketIsPrivateAndItsFolderMadePrivateWhenNew) {
    socket = root() / "new" / "deeper" / "lumarth-bridge.sock";
    ASSERT_NO_FATAL_FAILURE(start_server());
    struct stat info {};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(logged("bridge.listening").size(), 1u);
}

TEST_F(BridgeServer, BindingRefusesALiveServerAndAnythingButAStaleSocket) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    auto second = bridge::bind_bridge_socket(socket);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "Lumarth already answers on this socket");
    EXPECT_EQ(core::os_error_kind(second.error().error), "AddrInUse");
    EXPECT_EQ(ask(paired("edge")), R"({"ok":true})") << "the first server is untouched";

    // A regular file at the path stays as it is.
    const fs::path file = runtime_dir / "taken.sock";
    std::ofstream(file) << "mine";
    auto refused = bridge::bind_bridge_socket(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "something else is at the socket's path");
    EXPECT_EQ(core::os_error_kind(refused.error().error), "AlreadyExists");
    EXPECT_EQ(core::read_file(file).value_or(""), "mine");

    // A socket file nobody listens on (left by a program that ended) is replaced.
    const fs::path stale = runtime_dir / "stale.sock";
    {
        auto first = bridge::bind_bridge_socket(stale);
        ASSERT_TRUE(first);
    }
    ASSERT_TRUE(fs::is_socket(stale));
    auto replaced = bridge::bind_bridge_socket(stale);
    EXPECT_TRUE(replaced);
}

TEST_F(BridgeServer, WithoutASocketOrABindTheServerSaysWhyAndEnds) {
    state = std::make_shared<bridge::BridgeState>(api, interface.link());
    runtime->spawn(bridge::bridge_accept_loop(state, std::nullopt));
    std::ofstream(socket) << "not a socket";
    runtime->spawn(bridge::bridge_accept_loop(state, socket));
    for (int i = 0; i < 500 && logged("bridge.socket_unavailable").size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    auto unavailable = logged("bridge.socket_unavailable");
    ASSERT_EQ(unavailable.size(), 2u);
    std::set<std::string> kinds{unavailable[0]["kind"], unavailable[1]["kind"]};
    EXPECT_EQ(kinds, (std::set<std::string>{"no_folder", "AlreadyExists"}));
}

// A process of another user reaches the socket only when its folder and file let it (here opened
// up on purpose); the server still refuses it.
TEST_F(BridgeServer, APeerOfAnotherUserIsClosedAndLogged) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run a process as another user";
    ASSERT_NO_FATAL_FAILURE(start_server());
    fs::permissions(root(), fs::perms(0755));
    fs::permissions(runtime_dir, fs::perms(0755));
    fs::permissions(socket, fs::perms(0666));
    const fs::path peer = root() / "peer.py";
    std::ofstream(peer) << R"(import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
body = b'{"type":"paired","browser":"edge"}'
try:
    s.sendall(struct.pack('<I', len(body)) + body)
    got = s.recv(100)
except OSError:
    got = b''
print('closed' if got == b'' else 'answered')
)";
    fs::permissions(peer, fs::perms(0644));
    const fs::path out = root() / "peer.out";
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                std::string(kPython) + " " + peer.string() + " " + socket.string() +
                                " > " + out.string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << core::read_file(out).value_or("");
    EXPECT_EQ(core::read_file(out).value_or(""), "closed\n");
    EXPECT_EQ(logged("bridge.foreign_peer").size(), 1u);
    EXPECT_TRUE(logged("bridge.paired").empty());
    EXPECT_EQ(ask(paired("edge")), R"({"ok":true})") << "our own user is still served";
}

}  // namespace
}  // namespace lumarth::bridge_test
