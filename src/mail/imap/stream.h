#pragma once

// A TLS connection to a mail server whose every wait is bounded: by a time-out per operation
// (connect, read, write), by the caller's overall deadline, and by the caller's stop token. The
// deadline and the stop token are looked at before every read and write as well as during each
// wait, so a job that its caller gave up on ends at its next read, even while the server keeps
// the socket full, instead of running on with a socket.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/tls.h"
#include "core/unique_fd.h"

namespace lumarth::mail::imap {

using Clock = std::chrono::steady_clock;

// Why the caller may stop a job: its overall deadline, or a stop request.
struct Cancel {
    Clock::time_point deadline = Clock::time_point::max();
    std::stop_token stop;

    bool stopped() const { return stop.stop_requested() || Clock::now() >= deadline; }
};

struct StreamOptions {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);  // per address
    std::chrono::milliseconds io_timeout = std::chrono::seconds(30);       // per read or write
    // A handshake that fails within this (in whole seconds elapsed) means the port speaks no TLS
    // the program accepts; a later failure is a server too slow to tell.
    std::chrono::seconds handshake_verdict = std::chrono::seconds(15);
    core::TlsClientOptions tls;
};

// Why a read or write ended without its data.
enum class IoFailure {
    timeout,    // the per-operation time-out passed
    cancelled,  // the caller's deadline passed or it asked to stop
    closed,     // the server closed the connection
    failed,     // a socket or TLS error
};

class TlsStream {
public:
    // Resolves `host`, connects to the first address that answers within the connect time-out,
    // and completes the TLS handshake. Errors: MAIL_SERVER_UNREACHABLE (retryable) for a name
    // that does not resolve, no address that connects, a handshake that times out or fails late,
    // or a cancellation; MAIL_TLS_UNAVAILABLE for a handshake that fails early (no TLS, STARTTLS
    // only, a certificate not trusted or not for this host, an old protocol); INTERNAL when the
    // TLS configuration cannot be built.
    static core::Result<TlsStream> connect(std::string_view host, std::uint16_t port,
                                           const StreamOptions& options, const Cancel& cancel);

    TlsStream(TlsStream&&) noexcept;
    TlsStream& operator=(TlsStream&&) noexcept;
    ~TlsStream();

    // Some bytes (at least one) into `buffer`.
    std::expected<std::size_t, IoFailure> read_some(char* buffer, std::size_t size);
    // All of `bytes`.
    std::expected<void, IoFailure> write_all(std::string_view bytes);

    // Closes the socket now, without waiting for the server. Later reads and writes fail.
    void close();
    bool is_open() const;

    // The limits this stream waits under. The caller may replace the cancellation (a session
    // kept for reuse gets the deadline of each job that borrows it).
    void set_cancel(Cancel cancel);

private:
    struct Impl;
    explicit TlsStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumarth::mail::imap
