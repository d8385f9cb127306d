#pragma once

// The program's one TLS client set-up over OpenSSL, for every raw TLS connection it opens (IMAP
// today). HTTPS goes through libcurl, which applies the same rules itself (src/api/http.cpp).
//
// Rules: the peer's certificate chain is always verified, against the system's trust store (which
// honours SSL_CERT_FILE and SSL_CERT_DIR) or against one CA file given by the caller; the name is
// always checked (a host name against the certificate's DNS names, an IP literal against its IP
// addresses); TLS 1.2 at least, no upper bound; no client certificate. There is no switch that
// turns any of this off.

#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace lumarth::core {

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

struct TlsClientOptions {
    // PEM file of the CAs to trust instead of the system's; empty means the system's.
    std::string ca_file;
};

// A client configuration shared by many connections. Building it reads the trust store, so it is
// built once per set of options and reused; SSL objects made from it are independent.
class TlsClientConfig {
public:
    // The configuration for these options, built on first use and kept for the process. Fails
    // (with OpenSSL's reason) only when OpenSSL cannot build it or the CA file cannot be read.
    static std::expected<std::shared_ptr<const TlsClientConfig>, std::string> get(
        const TlsClientOptions& options = {});

    explicit TlsClientConfig(SslCtxPtr ctx) : ctx_(std::move(ctx)) {}

    // A new client session for `host`: server name indication and a host-name check for a name,
    // no server name and an IP-address check for an IPv4 or IPv6 literal. Null when OpenSSL
    // refuses (out of memory, a host it cannot check).
    SslPtr new_session(std::string_view host) const;

private:
    SslCtxPtr ctx_;
};

// True for a literal IPv4 address in dotted form or an IPv6 address (optionally in brackets).
bool is_ip_literal(std::string_view host);

}  // namespace lumarth::core
