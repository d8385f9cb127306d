// Frames on both kinds of stream: the blocking reader and writer on a pipe, the asynchronous ones
// on a connected socket. The length is judged before a payload byte is touched.

#include "bridge/framing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/local/connect_pair.hpp>
#include <asio/write.hpp>
#include <string>
#include <thread>

#include "core/unique_fd.h"
#include "support/run_task.h"

namespace {

using lumarth::bridge::BridgeSocket;
using lumarth::bridge::frame_header;
using lumarth::bridge::FrameError;
using lumarth::bridge::FrameRead;
using lumarth::bridge::kMaxFramePayload;
using lumarth::core::UniqueFd;
using lumarth::test_support::run;
using lumarth::test_support::test_runtime;

std::string header_bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// What a reader should make of some input.
struct ReadCase {
    const char* name;
    std::string input;
    enum Expect { payload, clean_end, too_large, truncated } expect;
    std::string payload_text = {};
    std::uint64_t announced = 0;
};

std::vector<ReadCase> read_cases() {
    const std::string mib(kMaxFramePayload, 'x');
    // Every byte told apart from its neighbours, long enough to outgrow the heap's first part.
    std::string patterned(300001, '\0');
    for (std::size_t i = 0; i < patterned.size(); ++i)
        patterned[i] = static_cast<char>(i * 7 % 251);
    return {
        {"empty input is a clean end", "", ReadCase::clean_end},
        {"one header byte", header_bytes({5}), ReadCase::truncated},
        {"two header bytes", header_bytes({5, 0}), ReadCase::truncated},
        {"three header bytes", header_bytes({5, 0, 0}), ReadCase::truncated},
        {"a zero-length frame", header_bytes({0, 0, 0, 0}), ReadCase::payload, ""},
        {"a small frame", frame_header(2) + "{}", ReadCase::payload, "{}"},
        {"payload cut short", frame_header(10) + "{}", ReadCase::truncated},
        {"exactly one mebibyte", header_bytes({0, 0, 0x10, 0}) + mib, ReadCase::payload, mib},
        {"an uneven length of distinct bytes", frame_header(patterned.size()) + patterned,
         ReadCase::payload, patterned},
        {"one byte over", header_bytes({1, 0, 0x10, 0}) + "abc", ReadCase::too_large, "", 1048577},
        {"the largest length", header_bytes({0xFF, 0xFF, 0xFF, 0xFF}), ReadCase::too_large, "",
         0xFFFFFFFFu},
    };
}

void check(const ReadCase& row, const FrameRead& read) {
    switch (row.expect) {
        case ReadCase::payload:
            ASSERT_TRUE(read.has_value());
            ASSERT_TRUE(read->has_value());
            EXPECT_EQ(**read, row.payload_text);
            break;
        case ReadCase::clean_end:
            ASSERT_TRUE(read.has_value());
            EXPECT_FALSE(read->has_value());
            break;
        case ReadCase::too_large:
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind, FrameError::Kind::too_large);
            EXPECT_EQ(read.error().length, row.announced);
            break;
        case ReadCase::truncated:
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind, FrameError::Kind::truncated);
            break;
    }
}

// A pipe holding `input`, then closed for writing (a thread feeds inputs larger than its buffer).
struct FedPipe {
    UniqueFd read_end;
    std::thread feeder;
    explicit FedPipe(std::string input) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end = UniqueFd(fds[0]);
        feeder = std::thread([w = UniqueFd(fds[1]), input = std::move(input)] {
            std::size_t done = 0;
            while (done < input.size()) {
                ssize_t n = ::write(w.get(), input.data() + done, input.size() - done);
                if (n <= 0) return;  // the reader stopped early
                done += static_cast<std::size_t>(n);
            }
        });
    }
    ~FedPipe() {
        read_end.reset();
        feeder.join();
    }
};

TEST(BridgeFraming, StdioReaderJudgesEveryInput) {
    for (const ReadCase& row : read_cases()) {
        SCOPED_TRACE(row.name);
        FedPipe pipe(row.input);
        check(row, lumarth::bridge::read_stdio_frame(pipe.read_end.get()));
    }
}

TEST(BridgeFraming, SocketReaderJudgesEveryInput) {
    for (const ReadCase& row : read_cases()) {
        SCOPED_TRACE(row.name);
        BridgeSocket ours(test_runtime().context());
        BridgeSocket theirs(test_runtime().context());
        asio::local::connect_pair(ours, theirs);
        std::thread writer([&] {
            asio::write(theirs, asio::buffer(row.input));
            theirs.shutdown(asio::socket_base::shutdown_send);
        });
        auto read = run(lumarth::bridge::read_frame(ours));
        writer.join();
        check(row, read);
    }
}

TEST(BridgeFraming, AnOversizedHeaderLeavesThePayloadUnread) {
    FedPipe pipe(header_bytes({1, 0, 0x10, 0}) + "rest");
    auto read = lumarth::bridge::read_stdio_frame(pipe.read_end.get());
    ASSERT_FALSE(read);
    char rest[8] = {};
    EXPECT_EQ(::read(pipe.read_end.get(), rest, sizeof rest), 4);
    EXPECT_EQ(std::string(rest, 4), "rest");
}

// The payload's memory follows the bytes that arrived, not the length announced: with a budget far
// below the announced size, a frame cut short is truncated, not refused for want of memory, and
// only a frame whose bytes really exceed the budget is.
TEST(BridgeFraming, ThePayloadGrowsWithTheBytesThatArriveWithinItsBudget) {
    using lumarth::bridge::FrameBudget;
    using lumarth::bridge::FrameHold;
    struct Row {
        const char* name;
        std::string input;
        enum { payload, truncated, over_budget } expect;
    };
    const std::string big(200 * 1024, 'b');
    const Row rows[] = {
        {"a mebibyte announced, ten bytes sent", frame_header(kMaxFramePayload) + "0123456789",
         Row::truncated},
        {"a frame within the budget", frame_header(40000) + std::string(40000, 'a'), Row::payload},
        {"a frame whose bytes go over the budget", frame_header(big.size()) + big,
         Row::over_budget},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameBudget budget(64 * 1024);
        BridgeSocket ours(test_runtime().context());
        BridgeSocket theirs(test_runtime().context());
        asio::local::connect_pair(ours, theirs);
        std::thread writer([&] {
            std::error_code ec;
            asio::write(theirs, asio::buffer(row.input), ec);
            theirs.shutdown(asio::socket_base::shutdown_send, ec);
        });
        FrameHold hold(&budget);
        auto read = run(lumarth::bridge::read_frame(ours, &hold));
        ours.close();
        writer.join();
        switch (row.expect) {
            case Row::payload:
                ASSERT_TRUE(read && *read);
                EXPECT_EQ((*read)->size(), 40000u);
                EXPECT_EQ(budget.held(), hold.held());
                EXPECT_LE(hold.held(), 64u * 1024);
                break;
            case Row::truncated:
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error().kind, FrameError::Kind::truncated);
                EXPECT_LE(hold.held(), 16u * 1024);
                break;
            case Row::over_budget:
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error().kind, FrameError::Kind::io);
                EXPECT_EQ(read.error().error, std::errc::no_buffer_space);
                break;
        }
        hold.release();
        EXPECT_EQ(budget.held(), 0u) << "everything is given back";
    }
}

TEST(BridgeFraming, WritersRefuseMoreThanOneMebibyteAndWriteNothing) {
    struct Row {
        const char* name;
        std::size_t size;
        bool accepted;
    };
    const Row rows[] = {{"empty", 0, true},
                        {"exactly one mebibyte", kMaxFramePayload, true},
                        {"one byte over", kMaxFramePayload + 1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string payload(row.size, 'y');

        // Blocking writer into a socket pair large enough to hold the frame.
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        UniqueFd a(fds[0]), b(fds[1]);
        std::string received;
        std::thread reader([&] {
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(b.get(), buffer, sizeof buffer)) > 0) received.append(buffer, n);
        });
        auto wrote = lumarth::bridge::write_stdio_frame(a.get(), payload);
        a.reset();
        reader.join();

        // Asynchronous writer.
        BridgeSocket ours(test_runtime().context());
        BridgeSocket theirs(test_runtime().context());
        asio::local::connect_pair(ours, theirs);
        std::string async_received;
        std::thread async_reader([&] {
            std::error_code ec;
            char buffer[65536];
            while (true) {
                std::size_t n = theirs.read_some(asio::buffer(buffer), ec);
                if (ec) break;
                async_received.append(buffer, n);
            }
        });
        auto async_wrote = run(lumarth::bridge::write_frame(ours, payload));
        ours.close();
        async_reader.join();

        if (row.accepted) {
            EXPECT_TRUE(wrote);
            EXPECT_TRUE(async_wrote);
            const std::string expected = frame_header(row.size) + payload;
            EXPECT_TRUE(received == expected);
            EXPECT_TRUE(async_received == expected);
        } else {
            ASSERT_FALSE(wrote);
            EXPECT_EQ(wrote.error().kind, FrameError::Kind::too_large);
            EXPECT_EQ(wrote.error().length, row.size);
            ASSERT_FALSE(async_wrote);
            EXPECT_EQ(async_wrote.error().kind, FrameError::Kind::too_large);
            EXPECT_TRUE(received.empty());
            EXPECT_TRUE(async_received.empty());
        }
    }
}

TEST(BridgeFraming, AWriteToAClosedReaderIsAnErrorNotASignal) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd r(fds[0]), w(fds[1]);
    r.reset();
    // The host ignores SIGPIPE; so does this test, as the host mode would.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    auto wrote = lumarth::bridge::write_stdio_frame(w.get(), "{}");
    ::signal(SIGPIPE, previous);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().kind, FrameError::Kind::io);
    EXPECT_EQ(wrote.error().error, std::errc::broken_pipe);
}

}  // namespace

namespace {

TEST(BridgeFraming, ASocketWriteToAGonePeerFailsWithoutRaisingSigpipe) {
    // SIGPIPE keeps its default action here, which would end the test program: the socket writer
    // must not raise it (MSG_NOSIGNAL).
    auto previous = ::signal(SIGPIPE, SIG_DFL);
    BridgeSocket ours(test_runtime().context());
    BridgeSocket theirs(test_runtime().context());
    asio::local::connect_pair(ours, theirs);
    theirs.close();
    const std::string payload(kMaxFramePayload, 'z');  // more than the socket buffer holds
    auto wrote = run(lumarth::bridge::write_frame(ours, payload));
    ::signal(SIGPIPE, previous);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().kind, FrameError::Kind::io);
}

}  // namespace
