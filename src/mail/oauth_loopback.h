#pragma once

// The listener on 127.0.0.1 that receives the provider's redirect during a browser sign-in. It
// answers every request with a small page and hands the first code or error to the waiting
// sign-in; a redirect with a wrong state only gets the error page, and the sign-in waits on.

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "api/secret_text.h"
#include "core/error.h"
#include "mail/imap/job.h"

namespace lumarth::mail {

// A delivered code, or OAUTH_CANCELLED / OAUTH_FAILED.
using LoopbackResult = std::variant<api::SecretText, core::AppError>;
using LoopbackShot = OneShot<LoopbackResult>;

class OAuthLoopback : public std::enable_shared_from_this<OAuthLoopback> {
public:
    // Binds 127.0.0.1 with a port the system chooses; INTERNAL when it cannot. `io_timeout`
    // bounds the reading of one request and the writing of its answer.
    static core::Result<std::shared_ptr<OAuthLoopback>> bind(asio::any_io_executor executor,
                                                             std::chrono::milliseconds io_timeout);

    std::uint16_t port() const { return port_; }
    // Accepts connections until stop(); each is answered by a task of its own.
    void start(std::string expected_state);
    // Closes the listener; connections being answered finish on their own.
    void stop();
    const std::shared_ptr<LoopbackShot>& results() const { return results_; }

    OAuthLoopback(asio::any_io_executor executor, std::chrono::milliseconds io_timeout);

private:
    asio::strand<asio::any_io_executor> strand_;
    asio::ip::tcp::acceptor acceptor_;  // used on strand_ only once started
    std::uint16_t port_ = 0;
    std::chrono::milliseconds io_timeout_;
    std::shared_ptr<LoopbackShot> results_ = LoopbackShot::make();

    friend struct LoopbackTasks;
};

// The request head of one connection: read in pieces of up to 2048 bytes until CR LF CR LF,
// 16384 bytes or more, or the peer's close; decoded as UTF-8 with invalid bytes replaced.
std::string oauth_request_head_text(std::string_view bytes);

}  // namespace lumarth::mail
