#include "mail/oauth_loopback.h"

#include <openssl/crypto.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "core/utf8.h"
#include "mail/oauth.h"

namespace lumarth::mail {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Bytes asked for per async_read_some.
constexpr std::size_t kPiece = 2048;
// The check comes before each read, so the head can grow up to kPiece - 1 bytes past this, 18431
// at most.
constexpr std::size_t kMaxHead = 16384;
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

// Bytes zeroed when they go: the request carries the authorisation code.
struct WipedBytes {
    std::string bytes;
    ~WipedBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

}  // namespace

std::string oauth_request_head_text(std::string_view bytes) {
    return core::utf8_lossy(bytes);
}

struct LoopbackTasks {
    // One connection: read the head (bounded in size and time), answer, close, deliver.
    static runtime::Task<void> reply(std::shared_ptr<OAuthLoopback> self, std::string state,
                                     tcp::socket socket) {
        // Counted by serve() until this ends, on every path.
        struct Counted {
            OAuthLoopback& loopback;
            ~Counted() { --loopback.connections_; }
        } counted{*self};
        asio::steady_timer timer(self->strand_);
        // One deadline for the whole head, set once: a client trickling bytes gets io_timeout_ in
        // total, not per read.
        timer.expires_after(self->io_timeout_);
        WipedBytes head;
        std::array<char, kPiece> piece{};
        while (head.bytes.find("\r\n\r\n") == std::string::npos && head.bytes.size() < kMaxHead) {
            auto read = socket.async_read_some(asio::buffer(piece),
                                               asio::experimental::as_tuple(asio::use_awaitable));
            auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            // The || operator runs both and cancels whichever loses; index 0 is the read, 1 the
            // timer.
            auto first = co_await (std::move(read) || std::move(expiry));
            if (first.index() == 1) co_return;  // too slow: closed without an answer
            auto [ec, n] = std::get<0>(first);
            // A client that closes its side after sending still gets what arrived parsed.
            if (ec == asio::error::eof) break;
            if (ec) co_return;
            head.bytes.append(piece.data(), n);
        }
        OPENSSL_cleanse(piece.data(), piece.size());

        WipedBytes text;
        text.bytes = oauth_request_head_text(head.bytes);
        std::string_view line = text.bytes;
        // Only the request line is parsed; the rest of the head only marks where the head ends.
        if (const std::size_t end = line.find_first_of("\r\n"); end != std::string_view::npos) {
            line = line.substr(0, end);
        }
        CallbackOutcome outcome = oauth_parse_callback(line, state);

        // A code gets 200, a cancellation, failure or wrong state 400, and anything else, such as
        // other paths or methods, 404.
        int status = 404;
        if (std::holds_alternative<api::SecretText>(outcome)) {
            status = 200;
        } else if (std::holds_alternative<core::AppError>(outcome) ||
                   std::holds_alternative<CallbackBadState>(outcome)) {
            status = 400;
        }
        const std::string answer = oauth_loopback_response(status);
        // A fresh deadline for the answer; neither a failed write nor a timeout changes what
        // follows.
        timer.expires_after(self->io_timeout_);
        auto write = asio::async_write(socket, asio::buffer(answer),
                                       asio::experimental::as_tuple(asio::use_awaitable));
        auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        (void)co_await (std::move(write) || std::move(expiry));
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);

        // Delivered after the answer, whether or not it could be written.
        if (auto* code = std::get_if<api::SecretText>(&outcome)) {
            self->results_->deliver(LoopbackResult(std::move(*code)));
        } else if (auto* error = std::get_if<core::AppError>(&outcome)) {
            self->results_->deliver(LoopbackResult(*error));
        }
    }

    static runtime::Task<void> serve(std::shared_ptr<OAuthLoopback> self, tcp::acceptor& acceptor,
                                     std::string state) {
        while (acceptor.is_open()) {
            auto [ec, socket] =
                co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
            // stop() closing the acceptor aborts the pending accept and ends the loop.
            if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
            if (ec) {
                // A persistent accept error must not spin.
                asio::steady_timer pause(self->strand_);
                pause.expires_after(kAcceptPause);
                co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
                continue;
            }
            // The increment below is balanced by Counted in reply(), so the limit counts replies
            // still running.
            if (self->connections_ >= OAuthLoopback::kMaxConnections) {
                std::error_code ignored;
                socket.close(ignored);  // too many at once: not answered
                continue;
            }
            ++self->connections_;
            // Each reply task holds self, so the loopback and its acceptors outlive every reply.
            asio::co_spawn(self->strand_, reply(self, state, std::move(socket)), asio::detached);
        }
    }
};

namespace {

// Each attempt draws a new port from the system.
constexpr int kBindAttempts = 32;

// Opens, binds and listens; the error of the first step that failed.
std::error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && endpoint.protocol() == tcp::v6()) {
        acceptor.set_option(asio::ip::v6_only(true), ec);
    }
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // Closed on failure so the same acceptor can be opened again on the next attempt.
    if (ec) {
        std::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

// The system has no IPv6 loopback at all: nobody can listen on [::1], so 127.0.0.1 alone is safe.
bool no_ipv6_loopback(const std::error_code& ec) {
    return ec == asio::error::address_family_not_supported ||
           ec == std::errc::address_not_available;
}

}  // namespace

OAuthLoopback::OAuthLoopback(asio::any_io_executor executor, std::chrono::milliseconds io_timeout)
    : strand_(asio::make_strand(executor)), v4_(strand_), v6_(strand_), io_timeout_(io_timeout) {}

core::Result<std::shared_ptr<OAuthLoopback>> OAuthLoopback::bind(
    asio::any_io_executor executor, std::chrono::milliseconds io_timeout) {
    auto self = std::make_shared<OAuthLoopback>(std::move(executor), io_timeout);
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        if (listen_on(self->v4_, tcp::endpoint(asio::ip::address_v4::loopback(), 0))) break;
        std::error_code ec;
        const auto local = self->v4_.local_endpoint(ec);
        if (ec) break;
        self->port_ = local.port();
        ec = listen_on(self->v6_, tcp::endpoint(asio::ip::address_v6::loopback(), self->port_));
        // Without IPv6 loopback, listen_on has left v6_ closed and start serves IPv4 alone.
        if (!ec || no_ipv6_loopback(ec)) return self;
        // [::1] has this port taken (by chance or by someone waiting for a redirect): another.
        self->v4_.close(ec);
    }
    return std::unexpected(core::app_error_new("INTERNAL"));
}

void OAuthLoopback::start(std::string expected_state) {
    auto self = shared_from_this();
    // The state is copied for the IPv4 loop and moved into the IPv6 one.
    asio::co_spawn(strand_, LoopbackTasks::serve(self, v4_, expected_state), asio::detached);
    if (v6_.is_open()) {
        asio::co_spawn(strand_, LoopbackTasks::serve(self, v6_, std::move(expected_state)),
                       asio::detached);
    }
}

void OAuthLoopback::stop() {
    // Posted to the strand so the closes cannot interleave with a serve or reply step; the
    // captured self keeps the object alive until they run.
    asio::post(strand_, [self = shared_from_this()] {
        std::error_code ignored;
        self->v4_.close(ignored);
        self->v6_.close(ignored);
    });
}

}  // namespace lumarth::mail
