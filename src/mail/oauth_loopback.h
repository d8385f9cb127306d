#pragma once

// The listener that receives the provider's redirect during a browser sign-in, on 127.0.0.1 and
// on [::1] with the same port: a redirect to "localhost" may go to either, and another local
// program must not be able to take the other address and receive the code. It answers every
// request with a small page and hands the first code or error to the waiting sign-in; a redirect
// with a wrong state only gets the error page, and the sign-in waits on. Only a few connections
// are answered at once; more are closed as they come.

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
    // Binds 127.0.0.1 with a port the system chooses and [::1] with the same port (trying other
    // ports while [::1] has that one taken); a system without an IPv6 loopback gets 127.0.0.1
    // only. INTERNAL when no pair can be bound. `io_timeout` bounds the reading of one request
    // and the writing of its answer.
    static core::Result<std::shared_ptr<OAuthLoopback>> bind(asio::any_io_executor executor,
                                                             std::chrono::milliseconds io_timeout);

    std::uint16_t port() const { return port_; }
    // Whether [::1] is listened on as well.
    bool dual_stack() const { return v6_.is_open(); }
    // Accepts connections until stop(); each is answered by a task of its own.
    void start(std::string expected_state);
    // Closes the listener; connections being answered finish on their own.
    void stop();
    const std::shared_ptr<LoopbackShot>& results() const { return results_; }

    // Connections answered at once; more are closed as they come.
    static constexpr int kMaxConnections = 16;

    OAuthLoopback(asio::any_io_executor executor, std::chrono::milliseconds io_timeout);

private:
    asio::strand<asio::any_io_executor> strand_;
    // Used on strand_ only once started.
    asio::ip::tcp::acceptor v4_;
    asio::ip::tcp::acceptor v6_;
    int connections_ = 0;  // being answered; on strand_
    std::uint16_t port_ = 0;
    std::chrono::milliseconds io_timeout_;
    std::shared_ptr<LoopbackShot> results_ = LoopbackShot::make();

    friend struct LoopbackTasks;
};

// The request head of one connection: read in pieces of up to 2048 bytes until CR LF CR LF,
// 16384 bytes or more, or the peer's close; decoded as UTF-8 with invalid bytes replaced.
std::string oauth_request_head_text(std::string_view bytes);

}  // namespace lumarth::mail
