// Servers that misbehave in ways a real dovecot does not: every one ends with the code the
// interface expects, within the limits, without a crash and without reading what the server
// claims it will send.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "mail/imap/job.h"
#include "mail/imap/parser.h"
#include "mail/imap/reader.h"
#include "mail/imap/session.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace lumarth::mail_imap_test {
namespace {

using namespace std::chrono_literals;
using mail::ConnectStage;
using mail::ImapCredential;

// Shares one scratch directory and one test CA across the whole suite. Each test starts a
// FakeServer with tls() and points the client at it through open_inbox, scan or its own call,
// using the short waits from options(). Because the CA is made once in SetUpTestSuite, every
// server certificate and the client's trusted ca_file come from the same run, so the TLS handshake
// succeeds unless a test swaps in another CA.
class ImapFaults : public ::testing::Test {
protected:
    // The certificate, key and CA file all come from the "right" subdirectory.
    // HandshakesThatGoWrongAreToldApart puts a second CA beside it under "other-host", so the two
    // sets never overwrite each other's files.
    static void SetUpTestSuite() {
        scratch_ = new test_support::TempDir("imap-faults");
        std::filesystem::create_directories(scratch_->path() / "right");
        auto ca = test_support::make_test_ca(scratch_->path() / "right");
        ASSERT_TRUE(ca) << ca.error();
        // The statics are raw pointers so they can be built here and freed in TearDownTestSuite.
        // They are released in reverse order of creation.
        ca_ = new test_support::TestCa(*ca);
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete scratch_;
    }

    // Leaves the other Options fields at their defaults: tls on, accept and handshake on, backlog
    // 16. Tests copy the result and change single fields, for example handshake = false or accept
    // = false.
    static FakeServer::Options tls() {
        FakeServer::Options o;
        o.cert_file = ca_->cert_file;
        o.key_file = ca_->key_file;
        return o;
    }

    // Short waits, so a server that keeps quiet is given up on quickly.
    static mail::ImapOptions options() {
        // Every wait here is 400 ms, so a fault that leaves the client waiting ends in well under
        // a second. Tests that move megabytes or need the job's own deadline to act first raise
        // io_timeout on a copy.
        mail::ImapOptions o;
        o.stream.tls.ca_file = ca_->ca_file.string();
        o.stream.io_timeout = 400ms;
        o.stream.connect_timeout = 400ms;
        o.logout_wait = 400ms;
        return o;
    }

    // Records every ConnectStage the client reports into `stages` when it is non-null. Tests
    // compare that vector to see how far the connection got before it failed. Passing nullptr
    // skips the recording.
    static core::Result<void> open_inbox(std::uint16_t port, std::vector<ConnectStage>* stages,
                                         const mail::ImapOptions& o = options()) {
        return mail::imap_open_inbox(
            "127.0.0.1", port, "ann@example.test", ImapCredential::password("pw"),
            [stages](ConnectStage s) {
                // The lambda captures the pointer by value, so the vector it points to must
                // outlive the call. Every caller passes a local that stays alive through the whole
                // open_inbox call.
                if (stages) stages->push_back(s);
            },
            o, mail::Cancel{});
    }

    // Uses fixed arguments 1 and 4, the password credential and a default Cancel. Tests that need
    // a deadline or stop token call imap_fetch_headers themselves through run_job.
    static core::Result<mail::HeaderScan> scan(std::uint16_t port,
                                               const mail::ImapOptions& o = options()) {
        return mail::imap_fetch_headers("127.0.0.1", port, "ann@example.test",
                                        ImapCredential::password("pw"), 1, 4, o, mail::Cancel{});
    }

    static inline test_support::TempDir* scratch_ = nullptr;
    static inline test_support::TestCa* ca_ = nullptr;
};

// Greets, accepts LOGIN, answers SELECT with UIDVALIDITY 1 and the search with `uids`; then
// hands over to `on_fetch` for the first FETCH.
Script mailbox_until_fetch(std::string uids,
                           std::function<void(FakeConnection&, const std::string& tag)> on_fetch) {
    // Copies `uids` and `on_fetch` into the script, because the script runs later on the server's
    // thread, after this function has returned. Any command it does not recognise gets no reply at
    // all, so a client waiting on that command runs into its read time-out.
    return [uids, on_fetch](FakeConnection& c) {
        c.send("* OK ready\r\n");
        std::string command;
        while (true) {
            const std::string tag = c.next_command(&command);
            // An empty tag comes from read_line failing, which happens when the client closed the
            // connection. The script then returns and serve() tears the connection down.
            if (tag.empty()) return;
            if (command.starts_with("LOGIN")) {
                c.send(tag + " OK signed in\r\n");
            } else if (command.starts_with("SELECT")) {
                // The SELECT answer reports 9 messages and UIDVALIDITY 1, then sends the tagged OK
                // in the same write.
                c.send("* 9 EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n" + tag +
                       " OK [READ-WRITE] done\r\n");
            } else if (command.starts_with("UID SEARCH")) {
                c.send("* SEARCH " + uids + "\r\n" + tag + " OK done\r\n");
            } else if (command.starts_with("UID FETCH")) {
                // The script ends right after on_fetch returns. Anything on_fetch leaves
                // unanswered stays unanswered, and serve() then shuts down TLS and closes the
                // socket.
                on_fetch(c, tag);
                return;
            } else if (command == "LOGOUT") {
                c.send("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            }
        }
    };
}

std::string header_fetch(int seq, int uid, std::string_view from) {
    const std::string header = "From: " + std::string(from) + "\r\nSubject: s\r\n\r\n";
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " RFC822.HEADER {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

// Each row gets a fresh server, so the rows cannot disturb one another. In every row FakeServer
// finishes SSL_accept before the script runs, so the client is expected to get past connecting
// into signing_in and no further.
TEST_F(ImapFaults, ServersThatSayNothingOrTooMuchAreUnreachable) {
    struct Row {
        const char* name;
        Script script;
    };
    const std::vector<Row> rows = {
        {"greeting never comes", [](FakeConnection& c) { c.wait_closed(); }},
        {"greeting without an end",
         [](FakeConnection& c) {
             // 64 chunks of 64 KiB come to 4 MiB after "* OK ", with no CRLF anywhere. The loop
             // body is empty because the condition does the sending, and it stops early once a
             // send fails because the client has gone.
             const std::string chunk(64 * 1024, 'x');
             c.send("* OK ");
             for (int i = 0; i < 64 && c.send(chunk); ++i) {
             }
         }},
        {"greeting that is a refusal", [](FakeConnection& c) { c.send("* BYE too busy\r\n"); }},
    };
    // The expected outcome is the same for all three rows: the failure is retryable and reads as
    // an unreachable server, not as a failed sign-in.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeServer server(tls(), row.script);
        std::vector<ConnectStage> stages;
        auto opened = open_inbox(server.port(), &stages);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, "MAIL_SERVER_UNREACHABLE");
        EXPECT_TRUE(opened.error().retryable);
        EXPECT_EQ(stages,
                  (std::vector<ConnectStage>{ConnectStage::connecting, ConnectStage::signing_in}));
    }
}

TEST_F(ImapFaults, GarbledAnswersToTheSignInFailIt) {
    // Three answers the client cannot take as a reply: stray parentheses, control bytes and bytes
    // that are not valid UTF-8, and an untagged FETCH cut off at the end of its line.
    for (std::string answer : {std::string("))) ((\r\n"), std::string("\x01\xff\xfe garbage\r\n"),
                               std::string("* 1 FETCH (UID\r\n")}) {
        SCOPED_TRACE(answer);
        FakeServer server(tls(), [answer](FakeConnection& c) {
            c.send("* OK ready\r\n");
            std::string command;
            // The first command is read before the answer goes out, so the garbage arrives as the
            // reply to that command. The tag is never echoed back.
            const std::string tag = c.next_command(&command);
            c.send(answer);
            // Holding the connection open means that only the client's handling of the answer can
            // end the exchange, not an EOF from the server.
            c.wait_closed();
        });
        auto opened = open_inbox(server.port(), nullptr);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, "MAIL_SIGN_IN_FAILED");
    }
}

TEST_F(ImapFaults, ARefusedInboxEndsTheTestWithoutLogoutAndTheScanWithOne) {
    // Each received line matches at most one of these prefixes, so separate ifs act like an
    // else-if chain. Any other command is left unanswered.
    const Script refuse_select = [](FakeConnection& c) {
        c.send("* OK ready\r\n");
        std::string command;
        while (true) {
            const std::string tag = c.next_command(&command);
            if (tag.empty()) return;
            if (command.starts_with("LOGIN")) c.send(tag + " OK signed in\r\n");
            if (command.starts_with("SELECT"))
                c.send(tag + " NO [NONEXISTENT] no such mailbox\r\n");
            if (command == "LOGOUT") {
                c.send("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            }
        }
    };
    {
        FakeServer server(tls(), refuse_select);
        auto opened = open_inbox(server.port(), nullptr);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, "MAIL_INBOX_UNAVAILABLE");
        EXPECT_FALSE(opened.error().retryable);
        while (!server.idle()) std::this_thread::sleep_for(5ms);
        // received() only holds a connection's lines once its script has returned, which is why
        // the loop above waits for idle first.
        const auto lines = server.received();
        // Only LOGIN and SELECT were sent: opening the inbox gives up on the refusal without a
        // LOGOUT.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[1].ends_with("SELECT \"INBOX\""));
    }
    {
        FakeServer server(tls(), refuse_select);
        auto scanned = scan(server.port());
        ASSERT_FALSE(scanned);
        EXPECT_EQ(scanned.error().code, "MAIL_INBOX_UNAVAILABLE");
        while (!server.idle()) std::this_thread::sleep_for(5ms);
        const auto lines = server.received();
        // The scan, in contrast, says LOGOUT after the refused SELECT, making three lines in all.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(lines[2].ends_with("LOGOUT"));
    }
}

TEST_F(ImapFaults, AFetchThatBreaksOffLosesWhatWasRead) {
    struct Row {
        const char* name;
        std::function<void(FakeConnection&, const std::string&)> on_fetch;
    };
    const std::vector<Row> rows = {
        {"BYE in the middle",
         [](FakeConnection& c, const std::string&) {
             // One complete header for UID 5 arrives before the BYE. The test still expects a
             // failed scan, not a partial result.
             c.send(header_fetch(5, 5, "a@example.test") + "* BYE shutting down\r\n");
         }},
        {"literal larger than a header may be, never sent",
         [](FakeConnection& c, const std::string&) {
             // Announced, never sent: the client makes no room for 2 MB, and gives up on the bytes
             // at its read time-out.
             c.send("* 5 FETCH (UID 5 RFC822.HEADER {2000000}\r\n");
             // Waiting for the close keeps the socket open, so the client's own read time-out ends
             // the exchange and not an EOF.
             c.wait_closed();
         }},
        {"three literals, each small enough, far too much together",
         [](FakeConnection& c, const std::string& tag) {
             // The server finishes the response, the command and the session, so that only the
             // limit on a response's literals together can refuse it (not a read time-out).
             const std::string part(900 * 1024, 'x');
             // Each part is 921600 bytes, so every literal is announced as "{921600}". Three of
             // them make 2764800 bytes in one response.
             const std::string size = "{" + std::to_string(part.size()) + "}\r\n";
             c.send("* 5 FETCH (UID 5 RFC822.HEADER " + size + part + " X-A " + size + part +
                    " X-B " + size + part + ")\r\n" + tag + " OK done\r\n");
             std::string command;
             const std::string logout = c.next_command(&command);
             // The tag is empty when the client closed instead of sending LOGOUT, and then no
             // answer is sent.
             if (!logout.empty()) c.send("* BYE bye\r\n" + logout + " OK done\r\n");
             c.wait_closed();
         }},
        {"a literal size that does not fit any integer",
         [](FakeConnection& c, const std::string&) {
             // A count with 23 digits, more than any 64-bit integer can hold.
             c.send("* 5 FETCH (UID 5 RFC822.HEADER {99999999999999999999999}\r\n");
             c.wait_closed();
         }},
        {"tagged NO",
         [](FakeConnection& c, const std::string& tag) {
             c.send(tag + " NO no\r\n");
             c.wait_closed();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row uses the same mailbox, which lists UIDs 5 and 6, and differs only in how the
        // FETCH is answered.
        FakeServer server(tls(), mailbox_until_fetch("5 6", row.on_fetch));
        auto scanned = scan(server.port());
        ASSERT_FALSE(scanned);
        EXPECT_EQ(scanned.error().code, "MAIL_SERVER_UNREACHABLE");
        EXPECT_TRUE(scanned.error().retryable);
    }
}

TEST_F(ImapFaults, OnlyTheAnswersToTheFetchMoveTheScanPosition) {
    FakeServer server(
        tls(), mailbox_until_fetch("5 6", [](FakeConnection& c, const std::string& tag) {
            // Only the FETCH items for UIDs 5 and 6 answer the request. The flag change at
            // sequence 1, the stray UID 950 and the flags-only item for UID 6 are expected to
            // change neither last_uid, nor the count, nor the headers.
            c.send("* 1 FETCH (FLAGS (\\Seen) UID 900)\r\n" +    // another client changed a flag
                   header_fetch(2, 950, "stray@example.test") +  // a message nobody asked for
                   header_fetch(5, 5, "five@example.test") +
                   header_fetch(6, 6, "six@example.test") +
                   "* 7 FETCH (UID 6 FLAGS (\\Recent))\r\n" + tag + " OK done\r\n");
            std::string command;
            const std::string logout = c.next_command(&command);
            // Sent even when `logout` is empty because the client has already closed. The send
            // then just fails.
            c.send("* BYE bye\r\n" + logout + " OK done\r\n");
        }));
    auto scanned = scan(server.port());
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->last_uid, 6u);
    EXPECT_EQ(scanned->messages, 2u);
    ASSERT_EQ(scanned->headers.size(), 2u);
    EXPECT_EQ(scanned->headers[0].from, "five@example.test");
    EXPECT_EQ(scanned->headers[1].from, "six@example.test");
}

TEST_F(ImapFaults, ASlowDripIsStoppedByTheCallersTimeOut) {
    // A byte every 50 ms never trips the per-read time-out; only the job's own deadline and stop
    // token end it, and then the connection closes instead of running on.
    std::atomic<bool> closed_by_client{false};
    FakeServer server(
        tls(), mailbox_until_fetch("5", [&closed_by_client](FakeConnection& c, const std::string&) {
            // 100000 bytes at one byte per 50 ms would take about 5000 s. With io_timeout raised
            // to 5 s, no single read ever waits long enough to fail.
            c.send("* 5 FETCH (UID 5 RFC822.HEADER {100000}\r\n");
            for (int i = 0; i < 100000; ++i) {
                if (!c.send("x")) {
                    // FakeServer's constructor ignores SIGPIPE, so writing to a connection the
                    // client dropped makes the send fail here instead of ending the process.
                    closed_by_client = true;
                    return;
                }
                std::this_thread::sleep_for(50ms);
            }
        }));
    mail::ImapOptions o = options();
    o.stream.io_timeout = 5s;
    const std::uint16_t port = server.port();
    // Port and options are captured by value, because run_job may still run the job after this
    // scope has given up on it. The Cancel that run_job passes in is what carries the 1500 ms
    // deadline.
    auto job = [port, o](const mail::Cancel& cancel) {
        return mail::imap_fetch_headers("127.0.0.1", port, "ann@example.test",
                                        ImapCredential::password("pw"), 1, 4, o, cancel);
    };
    auto outcome =
        test_support::run(mail::run_job(test_support::test_runtime(), 1500ms, std::move(job)));
    EXPECT_TRUE(outcome.timed_out);
    // The abandoned job ends at its next wait and drops the connection.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    // Polls for up to 60 s until the script sees a failed send, which proves the client really
    // dropped the connection.
    while (!closed_by_client && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(closed_by_client);
}

TEST_F(ImapFaults, HandshakesThatGoWrongAreToldApart) {
    // The certificate is reissued for names that leave out 127.0.0.1. The client trusts this CA,
    // so the chain checks out and only the host name does not match.
    auto other = make_ca_for(scratch_->path() / "other-host", "DNS:other.test,IP:10.9.8.7");
    ASSERT_TRUE(other) << other.error();
    {
        SCOPED_TRACE("certificate for another host");
        FakeServer::Options o = tls();
        o.cert_file = other->cert_file;
        o.key_file = other->key_file;
        FakeServer server(o, [](FakeConnection& c) { c.send("* OK ready\r\n"); });
        mail::ImapOptions io = options();
        io.stream.tls.ca_file = other->ca_file.string();
        auto opened = open_inbox(server.port(), nullptr, io);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, "MAIL_TLS_UNAVAILABLE");
    }
    {
        SCOPED_TRACE("handshake that never completes");
        FakeServer::Options o = tls();
        // With handshake off, serve() accepts the connection but never calls SSL_accept. It holds
        // the socket silently through wait_closed, so the client hello goes unanswered.
        o.handshake = false;
        FakeServer server(o, [](FakeConnection&) {});
        auto opened = open_inbox(server.port(), nullptr);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, "MAIL_SERVER_UNREACHABLE");
        EXPECT_TRUE(opened.error().retryable);
    }
}

TEST_F(ImapFaults, AFullAcceptQueueRunsIntoTheConnectTimeOut) {
    FakeServer::Options o = tls();
    o.accept = false;
    // accept = false means no server thread is started, so nothing ever takes connections off the
    // listen queue.
    o.backlog = 0;
    FakeServer server(o, [](FakeConnection&) {});
    // Fill the queue: later connection attempts get no answer at all.
    std::vector<core::UniqueFd> fillers;
    for (int i = 0; i < 8; ++i) {
        // A non-blocking socket lets connect return at once even when the queue is already full.
        // Its result is deliberately discarded.
        core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(server.port());
        (void)::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(std::move(fd));
    }
    // Gives the filler connections time to settle into the queue before the real attempt is made.
    std::this_thread::sleep_for(100ms);
    std::vector<ConnectStage> stages;
    auto opened = open_inbox(server.port(), &stages);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, "MAIL_SERVER_UNREACHABLE");
    EXPECT_TRUE(opened.error().retryable);
    // Only connecting is reported: the attempt never got far enough to start signing in.
    EXPECT_EQ(stages, std::vector<ConnectStage>{ConnectStage::connecting});
}

// A mailbox of the test's making: greets, accepts LOGIN, reports `exists` on SELECT, lets
// `search` answer the UID SEARCH (the tagged OK follows), and `fetch` each UID FETCH (false ends
// the conversation). LOGOUT is answered.
struct ScriptedMailbox {
    // Kept as a string, so a test can announce a count as large as 4294967295 exactly as written.
    std::string exists = "9";
    std::function<void(FakeConnection&)> search;
    // Receives the UID set from the command. Returning false ends the script without a reply,
    // which is how flooding answers stop.
    std::function<bool(FakeConnection&, const std::string& tag, const std::string& set)> fetch;
};

// Unlike mailbox_until_fetch, this serves any number of UID FETCH commands, answers EXAMINE as
// well as SELECT, and replies BAD to anything it does not know. The box is copied into the script.
Script scripted(ScriptedMailbox box) {
    return [box](FakeConnection& c) {
        c.send("* OK ready\r\n");
        std::string command;
        while (true) {
            const std::string tag = c.next_command(&command);
            if (tag.empty()) return;
            if (command.starts_with("LOGIN")) {
                c.send(tag + " OK signed in\r\n");
            } else if (command.starts_with("SELECT") || command.starts_with("EXAMINE")) {
                c.send("* " + box.exists + " EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n" + tag +
                       " OK done\r\n");
            } else if (command.starts_with("UID SEARCH")) {
                box.search(c);
                // A failed send means the client has gone, possibly while `search` was still
                // flooding.
                if (!c.send(tag + " OK done\r\n")) return;
            } else if (command.starts_with("UID FETCH")) {
                // "UID FETCH " is 10 characters long, so `rest` starts at the set. For "UID FETCH
                // 5,6 (UID ...)" the set is "5,6".
                const std::string rest = command.substr(10);
                if (!box.fetch(c, tag, rest.substr(0, rest.find(' ')))) return;
            } else if (command == "LOGOUT") {
                c.send("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            } else {
                c.send(tag + " BAD what\r\n");
            }
        }
    };
}

// Splits a comma list into numbers, so "5,6" gives {5, 6}. When no comma is left, substr with npos
// takes the rest of the string.
std::vector<int> numbers_of(const std::string& set) {
    std::vector<int> out;
    std::size_t pos = 0;
    while (pos < set.size()) {
        const std::size_t comma = set.find(',', pos);
        out.push_back(std::stoi(set.substr(pos, comma - pos)));
        pos = comma == std::string::npos ? set.size() : comma + 1;
    }
    return out;
}

// Sends `line` until the client stops reading; true when it was the client that ended it.
bool flood(FakeConnection& c, const std::string& line) {
    // A cap of one million sends, so a client that keeps reading cannot keep this loop going
    // forever.
    for (int i = 0; i < 1'000'000; ++i) {
        if (!c.send(line)) return true;
    }
    return false;
}

TEST_F(ImapFaults, ASearchOfTwoHundredThousandUidsKeepsOnlyTheNewestFiveThousand) {
    // 1.4 MB of UIDs, out of order and with repeats, in one line: read piece by piece, never
    // held whole, and only the 5000 highest are fetched, in ascending chunks of 200.
    std::string answer = "* SEARCH";
    // 200000 UIDs from 300000 down to 100001, each about seven bytes, which makes the 1.4 MB line.
    for (int uid = 300000; uid > 100000; --uid) answer += " " + std::to_string(uid);
    // Adds 143 repeats between 299000 and 299994, all of them already present in the list.
    for (int uid = 299000; uid < 300000; uid += 7) answer += " " + std::to_string(uid);
    answer += "\r\n";
    // Shared pointers let the copies of `box`, made inside the server's script, write to the same
    // record. The mutex is needed because that writing happens on the server's thread.
    auto sets = std::make_shared<std::vector<std::vector<int>>>();
    auto guard = std::make_shared<std::mutex>();
    ScriptedMailbox box;
    box.exists = "200000";
    box.search = [answer](FakeConnection& c) { c.send(answer); };
    box.fetch = [sets, guard](FakeConnection& c, const std::string& tag, const std::string& set) {
        const std::vector<int> uids = numbers_of(set);
        {
            std::lock_guard lock(*guard);
            sets->push_back(uids);
        }
        std::string out;
        for (int uid : uids) {
            // Sequence numbers follow uid - 100000, so UID 295001 is answered as message 195001.
            out += header_fetch(uid - 100000, uid, "u" + std::to_string(uid) + "@example.test");
        }
        return c.send(out + tag + " OK done\r\n");
    };
    FakeServer server(tls(), scripted(box));
    auto scanned = mail::imap_fetch_headers("127.0.0.1", server.port(), "ann@example.test",
                                            ImapCredential::password("pw"), std::nullopt,
                                            std::nullopt, options(), mail::Cancel{});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->messages, 5000u);
    EXPECT_EQ(scanned->last_uid, 300000u);
    ASSERT_EQ(scanned->headers.size(), 5000u);
    // The 5000 highest UIDs run from 300000 - 5000 + 1 = 295001 up to 300000.
    EXPECT_EQ(scanned->headers.front().from, "u295001@example.test");
    EXPECT_EQ(scanned->headers.back().from, "u300000@example.test");
    std::lock_guard lock(*guard);
    // 5000 UIDs in chunks of 200 gives 25 FETCH commands, and the loop checks that they run in one
    // unbroken ascending sequence.
    ASSERT_EQ(sets->size(), 25u);
    int expected = 295001;
    for (const auto& set : *sets) {
        ASSERT_EQ(set.size(), 200u);
        for (int uid : set) EXPECT_EQ(uid, expected++);
    }
}

TEST_F(ImapFaults, AnswersPastTheCommandsBudgetEndIt) {
    // Each line and each literal is within its own limit; only their number is not. The command
    // ends with the budget spent instead of reading (and growing) for as long as the server sends.
    struct Row {
        const char* name;
        ScriptedMailbox box;
    };
    // Each row's script adds one when flood ended because the client stopped reading, not because
    // it ran out of sends.
    auto ended_by_client = std::make_shared<std::atomic<int>>(0);
    ScriptedMailbox search_repeats;
    search_repeats.search = [ended_by_client](FakeConnection& c) {
        std::string line = "* SEARCH";
        // About 4 KB per line, the same UID 2000 times, sent over and over.
        for (int i = 0; i < 2000; ++i) line += " 1";
        if (flood(c, line + "\r\n")) ++*ended_by_client;
    };
    ScriptedMailbox fetch_repeats;
    fetch_repeats.search = [](FakeConnection& c) { c.send("* SEARCH 5 6\r\n"); };
    fetch_repeats.fetch = [ended_by_client](FakeConnection& c, const std::string&,
                                            const std::string&) {
        // The same message again and again, with a subject of 900 KB.
        const std::string header =
            "From: a@example.test\r\nSubject: " + std::string(900 * 1024, 's') + "\r\n\r\n";
        if (flood(c, "* 6 FETCH (UID 6 RFC822.HEADER {" + std::to_string(header.size()) + "}\r\n" +
                         header + ")\r\n")) {
            ++*ended_by_client;
        }
        // Once the flood ends, whether or not the client stopped it, the script ends without a
        // tagged reply.
        return false;
    };
    const std::vector<Row> rows = {{"SEARCH answered without end", search_repeats},
                                   {"one message fetched without end", fetch_repeats}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = ended_by_client->load();
        FakeServer server(tls(), scripted(row.box));
        const std::uint16_t port = server.port();
        const mail::ImapOptions o = options();
        auto job = [port, o](const mail::Cancel& cancel) {
            return mail::imap_fetch_headers("127.0.0.1", port, "ann@example.test",
                                            ImapCredential::password("pw"), std::nullopt,
                                            std::nullopt, o, cancel);
        };
        // The time-out only keeps a broken build from hanging the suite.
        auto outcome =
            test_support::run(mail::run_job(test_support::test_runtime(), 120s, std::move(job)));
        // The 120 s guard must not be what ends the job. The failure has to come from the client's
        // own budget.
        ASSERT_FALSE(outcome.timed_out);
        ASSERT_TRUE(outcome.value);
        ASSERT_FALSE(*outcome.value);
        EXPECT_EQ(outcome.value->error().code, "MAIL_SERVER_UNREACHABLE");
        while (!server.idle()) std::this_thread::sleep_for(5ms);
        // Exactly one increment per row shows the client gave up reading while the server was
        // still sending.
        EXPECT_EQ(ended_by_client->load(), before + 1);
    }
}

TEST_F(ImapFaults, AMessageAnsweredTwiceCountsOnceWithItsSubjectCut) {
    ScriptedMailbox box;
    box.search = [](FakeConnection& c) { c.send("* SEARCH 5 6\r\n"); };
    box.fetch = [](FakeConnection& c, const std::string& tag, const std::string&) {
        const std::string header =
            "From: six@example.test\r\nSubject: " + std::string(300 * 1024, 's') + "\r\n\r\n";
        const std::string six = "* 6 FETCH (UID 6 RFC822.HEADER {" + std::to_string(header.size()) +
                                "}\r\n" + header + ")\r\n";
        // UID 6 arrives three times, each with a 300 KiB subject. The test expects it to count
        // once, with its subject cut to kMaxSummarySubjectBytes.
        return c.send(header_fetch(5, 5, "five@example.test") + six + six + six + tag +
                      " OK done\r\n");
    };
    FakeServer server(tls(), scripted(box));
    auto scanned = scan(server.port());
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->messages, 2u);
    ASSERT_EQ(scanned->headers.size(), 2u);
    EXPECT_EQ(scanned->headers[1].from, "six@example.test");
    EXPECT_EQ(scanned->headers[1].subject, std::string(mail::kMaxSummarySubjectBytes, 's'));
}

TEST_F(ImapFaults, AHeaderBlockTooLongToKeepIsCountedAndPassed) {
    // A recipient list of 2 MB: the block is read past without being kept, the message counts
    // and the position moves beyond it, so the next check does not stop at it again.
    ScriptedMailbox box;
    box.search = [](FakeConnection& c) { c.send("* SEARCH 5 6\r\n"); };
    box.fetch = [](FakeConnection& c, const std::string& tag, const std::string&) {
        std::string to = "To: ";
        while (to.size() < 2 * 1024 * 1024) to += "someone@example.test,\r\n ";
        const std::string header = "From: big@example.test\r\n" + to + "x@example.test\r\n\r\n";
        return c.send("* 5 FETCH (UID 5 RFC822.HEADER {" + std::to_string(header.size()) + "}\r\n" +
                      header + ")\r\n" + header_fetch(6, 6, "six@example.test") + tag +
                      " OK done\r\n");
    };
    FakeServer server(tls(), scripted(box));
    // Two megabytes through TLS can pause for longer than the short waits on a busy machine.
    mail::ImapOptions o = options();
    o.stream.io_timeout = 5s;
    auto scanned = scan(server.port(), o);
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->messages, 2u);
    EXPECT_EQ(scanned->last_uid, 6u);
    // The large block is skipped and left out of the headers, yet it still counts in `messages`,
    // and last_uid moves past it to 6.
    ASSERT_EQ(scanned->headers.size(), 1u);
    EXPECT_EQ(scanned->headers[0].from, "six@example.test");
}

TEST_F(ImapFaults, AServerThatKeepsTheSocketFullIsStoppedByTheCallersTimeOut) {
    // SEARCH lines without end, for a mailbox that claims the most messages there can be (so no
    // budget stops it): reads never have to wait, and still the job's stop ends them.
    std::atomic<bool> closed_by_client{false};
    ScriptedMailbox box;
    // 4294967295 is the largest unsigned 32-bit count, so no budget based on the message count can
    // end the stream of SEARCH lines.
    box.exists = "4294967295";
    box.search = [&closed_by_client](FakeConnection& c) {
        std::string line = "* SEARCH";
        for (int i = 1; i < 5000; ++i) line += " " + std::to_string(i);
        // Stores true only once a send fails because the client stopped reading.
        closed_by_client = flood(c, line + "\r\n");
    };
    FakeServer server(tls(), scripted(box));
    const std::uint16_t port = server.port();
    mail::ImapOptions o = options();
    o.stream.io_timeout = 5s;
    auto job = [port, o](const mail::Cancel& cancel) {
        return mail::imap_fetch_headers("127.0.0.1", port, "ann@example.test",
                                        ImapCredential::password("pw"), std::nullopt, std::nullopt,
                                        o, cancel);
    };
    auto outcome =
        test_support::run(mail::run_job(test_support::test_runtime(), 1500ms, std::move(job)));
    EXPECT_TRUE(outcome.timed_out);
    const auto limit = std::chrono::steady_clock::now() + 60s;
    // The script returns only after flood ends, so waiting for idle makes sure closed_by_client is
    // final before it is checked.
    while (!server.idle() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(closed_by_client);
}

TEST_F(ImapFaults, AStopOrThePassedDeadlineEndsReadsThatNeverWait) {
    // Bytes enough are waiting in the socket, so the next read need not wait; a stop requested
    // meanwhile, or a deadline that has passed with no stop ever requested, ends it all the same.
    struct Row {
        const char* name;
        std::function<void(std::stop_source&, mail::imap::TlsStream&)> end;
    };
    const std::vector<Row> rows = {
        {"stop requested",
         [](std::stop_source& stop, mail::imap::TlsStream&) { stop.request_stop(); }},
        {"deadline passed, no stop",
         [](std::stop_source&, mail::imap::TlsStream& stream) {
             // Replaces the Cancel with a deadline already 1 ms in the past and an empty
             // stop_token, on which no stop can ever be requested.
             stream.set_cancel(mail::Cancel{mail::imap::Clock::now() - 1ms, std::stop_token{}});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeServer server(tls(), [](FakeConnection& c) {
            // 256 KiB in a single line, so plenty of data stays buffered after the first one-byte
            // read.
            c.send("* OK " + std::string(256 * 1024, 'x') + "\r\n");
            c.wait_closed();
        });
        std::stop_source stop;
        // A deadline of time_point::max() never passes, so in the first row only the stop source
        // can end the read.
        auto stream = mail::imap::TlsStream::connect(
            "127.0.0.1", server.port(), options().stream,
            mail::Cancel{mail::imap::Clock::time_point::max(), stop.get_token()});
        ASSERT_TRUE(stream) << stream.error();
        char byte = 0;
        ASSERT_TRUE(stream->read_some(&byte, 1));  // the data has arrived
        row.end(stop, *stream);
        auto after = stream->read_some(&byte, 1);
        ASSERT_FALSE(after);
        // The expected failure is `cancelled` even though data was waiting, so the check happens
        // before any read is attempted.
        EXPECT_EQ(after.error(), mail::imap::IoFailure::cancelled);
    }
}

TEST_F(ImapFaults, TheLiteralsOfOneResponseCountTogether) {
    // A literal may keep 100 bytes, the literals of one response 150 between them. Three of 60
    // fit by twos, not all together.
    mail::imap::ReaderLimits limits;
    limits.max_literal = 100;
    // For {60, 60, 60}, each literal fits and any two make 120, within 150, but all three make
    // 180. {50, 50, 50} and {100, 50} come to exactly 150.
    limits.max_literals = 150;
    struct Row {
        const char* name;
        std::vector<std::size_t> literals;
        bool read;
    };
    const std::vector<Row> rows = {
        {"three that fit by twos, not together", {60, 60, 60}, false},
        {"three that fit together to the byte", {50, 50, 50}, true},
        {"two that fit together to the byte", {100, 50}, true},
        {"one past the limit of one", {101}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // For {60, 60} this builds "* 1 FETCH (UID 1 X-A {60}\r\n" followed by 60 'A's, then " X-B
        // {60}\r\n" followed by 60 'B's, then ")\r\n".
        std::string response = "* 1 FETCH (UID 1";
        char name = 'A';
        for (const std::size_t size : row.literals) {
            response += std::string(" X-") + name + " {" + std::to_string(size) + "}\r\n" +
                        std::string(size, name);
            ++name;
        }
        response += ")\r\n";
        FakeServer server(tls(), [response](FakeConnection& c) {
            c.send(response);
            c.wait_closed();
        });
        auto stream = mail::imap::TlsStream::connect("127.0.0.1", server.port(), options().stream,
                                                     mail::Cancel{});
        ASSERT_TRUE(stream) << stream.error();
        mail::imap::ResponseReader reader(*stream);
        reader.start_command(mail::imap::kMiB);
        mail::imap::RawResponse raw;
        auto read = reader.read(raw, limits);
        if (!row.read) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, mail::imap::ReadFailure::too_large);
            continue;
        }
        ASSERT_TRUE(read);
        auto parsed = mail::imap::parse_response(raw);
        ASSERT_TRUE(parsed);
        // The items are UID and 1, then a name and a value for each literal. For {100, 50} that
        // gives 6 items, and the literal values sit at indices 3 and 5.
        ASSERT_EQ(parsed->fetch.items.size(), 2 + 2 * row.literals.size());
        for (std::size_t i = 0; i < row.literals.size(); ++i) {
            const char letter = static_cast<char>('A' + i);
            EXPECT_EQ(parsed->fetch.items[3 + 2 * i].text, std::string(row.literals[i], letter));
        }
    }
}

}  // namespace
}  // namespace lumarth::mail_imap_test
