// The HTTP client's reading of large replies against a small peer of the test's own on loopback,
// for what the service double does not send: a chunked body and a body ended by the close of the
// connection (whose buffer grows while it is checked), each arriving in pieces with pauses.

#include "api/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/service_double.h"

namespace lumarth::api_test {
namespace {

enum class Framing { content_length, chunked, close, chunked_cut_off };

// Answers each connection's first request with `body` in the given framing, written in pieces
// with a short pause now and then, then closes the connection.
class PiecesPeer {
public:
    PiecesPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    }
    ~PiecesPeer() {
        if (server_.joinable()) server_.join();
        ::close(listener_);
    }

    const std::string& url() const { return url_; }

    // Serves one connection with `body` on a thread of its own.
    void serve_once(std::string body, Framing framing) {
        if (server_.joinable()) server_.join();
        server_ = std::thread([this, body = std::move(body), framing] { serve(body, framing); });
    }

private:
    void serve(const std::string& body, Framing framing) {
        pollfd pfd{listener_, POLLIN, 0};
        if (::poll(&pfd, 1, 20'000) <= 0) return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (framing == Framing::content_length) {
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        } else if (framing != Framing::close) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        head += "\r\n";
        bool ok = write_all(fd, head);
        constexpr std::size_t kPiece = 48 * 1024;
        for (std::size_t at = 0, n = 0; ok && at < body.size(); at += kPiece, ++n) {
            const std::string_view piece = std::string_view(body).substr(at, kPiece);
            if (framing == Framing::chunked || framing == Framing::chunked_cut_off) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                ok = write_all(fd, size) && write_all(fd, piece) && write_all(fd, "\r\n");
            } else {
                ok = write_all(fd, piece);
            }
            if (n % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (ok && framing == Framing::chunked) write_all(fd, "0\r\n\r\n");
        ::shutdown(fd, SHUT_WR);
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    }

    static bool write_all(int fd, std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    int listener_ = -1;
    std::string url_;
    std::thread server_;
};

std::string repeated(std::string_view unit, std::size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

std::string items(std::size_t count, std::string_view tail) {
    std::string out = R"({"items":[)";
    for (std::size_t i = 0; i < count; ++i) {
        out += R"({"id":"item-)" + std::to_string(i) +
               R"(","label":"caf\u00e9 \ud83d\ude00 é","score":)" + std::to_string(i % 100) +
               R"(,"tags":["alpha","beta"],"seen":true},)";
    }
    out += tail;
    return out;
}

// Whatever the framing, and whether a thread of its own checks the reply behind the transfer or
// the transfer's thread checks each piece, the body is the peer's bytes and the check's answer is
// json_check's for the whole body. A transfer cut off while the check reads fails cleanly.
TEST(HttpClientTest, ChecksALargeReplyWhileItArrivesWhateverItsFraming) {
    struct Body {
        const char* name;
        std::string text;
    };
    const std::vector<Body> bodies = {
        {"plain", items(30'000, "null]}")},
        {"a key repeated at its end", items(30'000, R"(null],"items":7})")},
        {"cut short", items(30'000, "null]")},
        {"not JSON halfway", items(15'000, "nul") + items(15'000, "]}")},
        {"too many values", "[" + repeated("0,", 1'000'000) + "0]"},
    };
    struct Form {
        const char* name;
        Framing framing;
    };
    const std::vector<Form> forms = {
        {"with its length", Framing::content_length},
        {"chunked", Framing::chunked},
        {"ended by the close", Framing::close},
        {"chunked, cut off", Framing::chunked_cut_off},
    };
    const core::JsonReadOptions limits{.max_depth = 128, .max_values = 1'000'000};
    PiecesPeer peer;
    for (const std::size_t threads : {std::size_t{0}, std::size_t{2}}) {
        api::HttpClient client({.timeout = std::chrono::seconds(30), .check_threads = threads});
        for (const Form& form : forms) {
            for (const Body& body : bodies) {
                SCOPED_TRACE(std::string(form.name) + ", " + body.name +
                             ", check threads: " + std::to_string(threads));
                peer.serve_once(body.text, form.framing);
                core::JsonStreamCheck check(limits);
                api::HttpRequest request;
                request.url = peer.url();
                request.reply_check = &check;
                auto reply = client.perform(request);
                if (form.framing == Framing::chunked_cut_off) {
                    EXPECT_FALSE(reply);
                    continue;
                }
                ASSERT_TRUE(reply);
                EXPECT_EQ(reply->status, 200);
                EXPECT_TRUE(reply->body.view() == body.text) << reply->body.size();
                const auto want = core::json_check(body.text, limits);
                const auto got = check.finish(reply->body.view());
                ASSERT_EQ(got.has_value(), want.has_value()) << (want ? "" : want.error());
                if (want) {
                    EXPECT_EQ(got->plain, want->plain);
                } else {
                    EXPECT_EQ(got.error(), want.error());
                }
            }
        }
    }
}

// A client sets libcurl and TLS up on its first request, not when it is built; many threads sending
// their first requests at once all get through, over TLS, and the set-up happens once.
TEST(HttpClientTest, StartsOnceOnItsFirstRequestsWhateverTheirNumber) {
    auto started = test_support::ServiceDouble::start({.tls = true});
    ASSERT_TRUE(started) << started.error();
    auto& service = **started;
    api::HttpClient client({.ca_file = service.ca_file().string()});
    EXPECT_EQ(client.stats().starts, 0u);

    constexpr std::size_t kThreads = 8;
    std::barrier all_ready(kThreads);
    std::vector<long> statuses(kThreads, 0);
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < kThreads; ++i) {
        senders.emplace_back([&, i] {
            api::HttpRequest request;
            request.url = service.url() + "/health";
            all_ready.arrive_and_wait();
            auto reply = client.perform(request);
            statuses[i] = reply ? reply->status : -1;
        });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(statuses, std::vector<long>(kThreads, 200));
    EXPECT_EQ(client.stats().starts, 1u);
    EXPECT_EQ(client.stats().requests, kThreads);
}

}  // namespace
}  // namespace lumarth::api_test
