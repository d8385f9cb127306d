#include "mail/oauth_loopback.h"

#include <openssl/crypto.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "core/utf8.h"
#include "mail/oauth.h"

namespace lumarth::mail {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kPiece = 2048;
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
        asio::steady_timer timer(self->strand_);
        timer.expires_after(self->io_timeout_);
        WipedBytes head;
        std::array<char, kPiece> piece{};
        while (head.bytes.find("\r\n\r\n") == std::string::npos && head.bytes.size() < kMaxHead) {
            auto read = socket.async_read_some(asio::buffer(piece),
                                               asio::experimental::as_tuple(asio::use_awaitable));
            auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            auto first = co_await (std::move(read) || std::move(expiry));
            if (first.index() == 1) co_return;  // too slow: closed without an answer
            auto [ec, n] = std::get<0>(first);
            if (ec == asio::error::eof) break;
            if (ec) co_return;
            head.bytes.append(piece.data(), n);
        }
        OPENSSL_cleanse(piece.data(), piece.size());

        WipedBytes text;
        text.bytes = oauth_request_head_text(head.bytes);
        std::string_view line = text.bytes;
        if (const std::size_t end = line.find_first_of("\r\n"); end != std::string_view::npos) {
            line = line.substr(0, end);
        }
        CallbackOutcome outcome = oauth_parse_callback(line, state);

        int status = 404;
        if (std::holds_alternative<api::SecretText>(outcome)) {
            status = 200;
        } else if (std::holds_alternative<core::AppError>(outcome) ||
                   std::holds_alternative<CallbackBadState>(outcome)) {
            status = 400;
        }
        const std::string answer = oauth_loopback_response(status);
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

    static runtime::Task<void> serve(std::shared_ptr<OAuthLoopback> self, std::string state) {
        while (self->acceptor_.is_open()) {
            auto [ec, socket] = co_await self->acceptor_.async_accept(
                asio::experimental::as_tuple(asio::use_awaitable));
            if (!self->acceptor_.is_open() || ec == asio::error::operation_aborted) co_return;
            if (ec) {
                // A persistent accept error must not spin.
                asio::steady_timer pause(self->strand_);
                pause.expires_after(kAcceptPause);
                co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
                continue;
            }
            asio::co_spawn(self->strand_, reply(self, state, std::move(socket)), asio::detached);
        }
    }
};

OAuthLoopback::OAuthLoopback(asio::any_io_executor executor, std::chrono::milliseconds io_timeout)
    : strand_(asio::make_strand(executor)), acceptor_(strand_), io_timeout_(io_timeout) {}

core::Result<std::shared_ptr<OAuthLoopback>> OAuthLoopback::bind(
    asio::any_io_executor executor, std::chrono::milliseconds io_timeout) {
    auto self = std::make_shared<OAuthLoopback>(std::move(executor), io_timeout);
    std::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    self->acceptor_.open(endpoint.protocol(), ec);
    if (!ec) self->acceptor_.bind(endpoint, ec);
    if (!ec) self->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(core::app_error_new("INTERNAL"));
    const auto local = self->acceptor_.local_endpoint(ec);
    if (ec) return std::unexpected(core::app_error_new("INTERNAL"));
    self->port_ = local.port();
    return self;
}

void OAuthLoopback::start(std::string expected_state) {
    asio::co_spawn(strand_, LoopbackTasks::serve(shared_from_this(), std::move(expected_state)),
                   asio::detached);
}

void OAuthLoopback::stop() {
    asio::post(strand_, [self = shared_from_this()] {
        std::error_code ignored;
        self->acceptor_.close(ignored);
    });
}

}  // namespace lumarth::mail
