#include "mail/imap/stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace lumarth::mail::imap {
namespace {

using core::UniqueFd;

core::AppError unreachable() {
    core::AppError error = core::app_error_new("MAIL_SERVER_UNREACHABLE");
    error.retryable = true;
    return error;
}

// ---- a socket BIO that never raises SIGPIPE ----------------------------------------------------
// OpenSSL's own socket BIO writes with write(2), which kills the process with SIGPIPE when the
// server has gone; this one sends with MSG_NOSIGNAL.

int bio_fd(BIO* bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int bio_write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(bio_fd(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
    return -1;
}

int bio_read(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::recv(bio_fd(bio), data, static_cast<std::size_t>(size), 0);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
    return -1;
}

long bio_ctrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socket_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "imap socket");
        if (m) {
            BIO_meth_set_write(m, bio_write);
            BIO_meth_set_read(m, bio_read);
            BIO_meth_set_ctrl(m, bio_ctrl);
            BIO_meth_set_create(m, bio_create);
        }
        return m;
    }();
    return method;
}

// ---- waiting ----------------------------------------------------------------------------------

enum class Wait { ready, timeout, cancelled, failed };

// Waits until `fd` is ready for `events`, the operation's time-out passes, or the caller's
// deadline or stop request arrives (the stop request writes to `wake`).
Wait wait_for(int fd, short events, int wake, std::chrono::milliseconds timeout,
              const Cancel& cancel) {
    const auto started = Clock::now();
    const auto op_end = started + timeout;
    while (true) {
        if (cancel.stop.stop_requested()) return Wait::cancelled;
        const auto now = Clock::now();
        if (now >= cancel.deadline) return Wait::cancelled;
        if (now >= op_end) return Wait::timeout;
        const auto until = std::min(op_end, cancel.deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int ready =
            ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::failed;
        }
        if (ready == 0) continue;
        if (wake >= 0 && (fds[1].revents & POLLIN)) return Wait::cancelled;
        if (fds[0].revents) return Wait::ready;  // readiness, or an error the next call reports
    }
}

IoFailure failure_of(Wait wait) {
    switch (wait) {
        case Wait::timeout:
            return IoFailure::timeout;
        case Wait::cancelled:
            return IoFailure::cancelled;
        default:
            return IoFailure::failed;
    }
}

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Opens a TCP connection to one address within the connect time-out; none when it fails.
std::expected<UniqueFd, Wait> connect_one(const addrinfo& address, int wake,
                                          const StreamOptions& options, const Cancel& cancel) {
    UniqueFd sock(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address.ai_protocol));
    if (!sock.valid()) return std::unexpected(Wait::failed);
    if (::connect(sock.get(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(Wait::failed);
        const Wait waited = wait_for(sock.get(), POLLOUT, wake, options.connect_timeout, cancel);
        if (waited != Wait::ready) return std::unexpected(waited);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return std::unexpected(Wait::failed);
        }
    }
    const int on = 1;
    // Commands are short and each waits for its answer; Nagle's delay would only add latency.
    (void)::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return sock;
}

}  // namespace

struct TlsStream::Impl {
    struct Waker {
        int fd;
        void operator()() const noexcept {
            const std::uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
        }
    };

    UniqueFd sock;
    UniqueFd wake;  // an eventfd that a stop request writes to, so a waiting poll returns
    core::SslPtr ssl;
    StreamOptions options;
    Cancel cancel;
    std::unique_ptr<std::stop_callback<Waker>> on_stop;

    void watch(Cancel next) {
        on_stop.reset();
        cancel = std::move(next);
        if (wake.valid()) {
            std::uint64_t drained = 0;
            (void)!::read(wake.get(), &drained, sizeof drained);
            on_stop = std::make_unique<std::stop_callback<Waker>>(cancel.stop, Waker{wake.get()});
        }
    }

    // Runs one OpenSSL call until it completes, waiting on the socket as it asks. Fails with the
    // reason the operation ended. The caller's deadline and stop request are honoured before
    // every call, not only while waiting: a server that keeps the socket full never makes a read
    // wait, and must not keep an abandoned job reading.
    template <typename Op>
    std::expected<int, IoFailure> drive(Op op) {
        while (true) {
            if (!ssl || !sock.valid()) return std::unexpected(IoFailure::closed);
            if (cancel.stopped()) return std::unexpected(IoFailure::cancelled);
            ERR_clear_error();
            const int rc = op();
            if (rc > 0) return rc;
            const int error = SSL_get_error(ssl.get(), rc);
            short events = 0;
            if (error == SSL_ERROR_WANT_READ) {
                events = POLLIN;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                events = POLLOUT;
            } else if (error == SSL_ERROR_ZERO_RETURN) {
                return std::unexpected(IoFailure::closed);
            } else if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                return std::unexpected(IoFailure::closed);  // the peer closed without notice
            } else {
                ERR_clear_error();
                return std::unexpected(IoFailure::failed);
            }
            const Wait waited =
                wait_for(sock.get(), events, wake.get(), options.io_timeout, cancel);
            if (waited != Wait::ready) return std::unexpected(failure_of(waited));
        }
    }
};

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() {
    close();
}

core::Result<TlsStream> TlsStream::connect(std::string_view host, std::uint16_t port,
                                           const StreamOptions& options, const Cancel& cancel) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    impl->watch(cancel);
    if (cancel.stopped()) return std::unexpected(unreachable());

    // 1. Resolve. The system resolver has time-outs of its own and cannot be interrupted.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string name(host);
    const std::string service = std::to_string(port);
    if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        return std::unexpected(unreachable());
    }
    std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);

    // 2. Connect to the addresses in the resolver's order; a cancellation ends the search.
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        auto sock = connect_one(*address, impl->wake.get(), options, cancel);
        if (sock) {
            impl->sock = std::move(*sock);
            break;
        }
        if (sock.error() == Wait::cancelled) return std::unexpected(unreachable());
    }
    if (!impl->sock.valid()) return std::unexpected(unreachable());

    // 3. TLS configuration: verification on, always.
    auto config = core::TlsClientConfig::get(options.tls);
    if (!config) return std::unexpected(core::app_error_new("INTERNAL"));
    impl->ssl = (*config)->new_session(host);
    BIO* bio = socket_method() ? BIO_new(socket_method()) : nullptr;
    if (!impl->ssl || !bio) {
        BIO_free(bio);
        return std::unexpected(core::app_error_new("INTERNAL"));
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(impl->sock.get())));
    SSL_set_bio(impl->ssl.get(), bio, bio);  // the session owns the BIO from here

    // 4. The handshake, at once: there is no plain-text phase.
    const auto started = Clock::now();
    SSL* ssl = impl->ssl.get();
    auto handshake = impl->drive([ssl] { return SSL_connect(ssl); });
    if (!handshake) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
        const bool early = elapsed < options.handshake_verdict;
        if (handshake.error() == IoFailure::timeout || handshake.error() == IoFailure::cancelled ||
            !early) {
            return std::unexpected(unreachable());
        }
        return std::unexpected(core::app_error_new("MAIL_TLS_UNAVAILABLE"));
    }
    return TlsStream(std::move(impl));
}

std::expected<std::size_t, IoFailure> TlsStream::read_some(char* buffer, std::size_t size) {
    if (!impl_) return std::unexpected(IoFailure::closed);
    const int want = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    SSL* ssl = impl_->ssl.get();
    auto got = impl_->drive([ssl, buffer, want] { return SSL_read(ssl, buffer, want); });
    if (!got) return std::unexpected(got.error());
    return static_cast<std::size_t>(*got);
}

std::expected<void, IoFailure> TlsStream::write_all(std::string_view bytes) {
    if (!impl_) return std::unexpected(IoFailure::closed);
    SSL* ssl = impl_->ssl.get();
    while (!bytes.empty()) {
        const int want = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
        const char* data = bytes.data();
        auto sent = impl_->drive([ssl, data, want] { return SSL_write(ssl, data, want); });
        if (!sent) return std::unexpected(sent.error());
        bytes.remove_prefix(static_cast<std::size_t>(*sent));
    }
    return {};
}

void TlsStream::close() {
    if (!impl_) return;
    impl_->on_stop.reset();
    impl_->ssl.reset();
    impl_->sock.reset();
}

bool TlsStream::is_open() const {
    return impl_ && impl_->sock.valid();
}

void TlsStream::set_cancel(Cancel cancel) {
    if (impl_) impl_->watch(std::move(cancel));
}

}  // namespace lumarth::mail::imap
