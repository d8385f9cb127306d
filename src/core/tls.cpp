/*
 * Builds OpenSSL client contexts, caches them per trust configuration, and makes per-host sessions
 * from them. get() keys each context by CA file or certificate environment and, under one
 * process-wide lock, returns the cached context or has build() create one. build() sets TLS 1.2 as
 * the minimum, loads the trust store and requires peer verification. new_session() creates an SSL
 * object from that shared context and attaches the name check that fits the host.
 */
#include "core/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace lumarth::core {
namespace {

// Only the oldest queued error is formatted. The whole queue is then cleared so that stale entries
// cannot be reported by a later failure on this thread.
std::string openssl_reason(std::string_view what) {
    std::string text(what);
    if (unsigned long code = ERR_get_error(); code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text.append(": ").append(buffer);
    }
    ERR_clear_error();
    return text;
}

std::expected<SslCtxPtr, std::string> build(const TlsClientOptions& options) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return std::unexpected(openssl_reason("SSL_CTX_new"));
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
        return std::unexpected(openssl_reason("minimum protocol"));
    }
    // An empty ca_file loads OpenSSL's default locations, which follow SSL_CERT_FILE and
    // SSL_CERT_DIR. Otherwise only the given PEM file is trusted, with no directory.
    const int loaded = options.ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx.get())
                                               : SSL_CTX_load_verify_locations(
                                                     ctx.get(), options.ca_file.c_str(), nullptr);
    if (loaded != 1) return std::unexpected(openssl_reason("trust store"));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Writes may be retried with a buffer at another address (the caller's string may move).
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
}

std::string_view unbracketed(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

}  // namespace

bool is_ip_literal(std::string_view host) {
    const std::string text(unbracketed(host));
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

namespace {

// What a configuration is built from: the CA file, or for the system's store the environment
// that locates it (a store read before SSL_CERT_FILE changed is not the one it names now).
std::string configuration_key(const TlsClientOptions& options) {
    if (!options.ca_file.empty()) return "file:" + options.ca_file;
    std::string key = "system:";
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        const char* value = std::getenv(name);
        // Each value ends with a NUL, so an unset SSL_CERT_FILE with SSL_CERT_DIR "a" gives
        // "system:\0a\0". SSL_CERT_FILE "a" alone gives "system:a\0\0", and the two keys cannot
        // collide.
        key.append(value ? value : "").push_back('\0');
    }
    return key;
}

}  // namespace

std::expected<std::shared_ptr<const TlsClientConfig>, std::string> TlsClientConfig::get(
    const TlsClientOptions& options) {
    static std::mutex mutex;  // guards built
    static std::map<std::string, std::shared_ptr<const TlsClientConfig>> built;
    const std::string key = configuration_key(options);
    // The build runs under the lock, so concurrent first callers with one key share a single
    // context. A failed build is not cached and is tried again on the next call.
    std::lock_guard guard(mutex);
    if (auto it = built.find(key); it != built.end()) return it->second;
    auto ctx = build(options);
    if (!ctx) return std::unexpected(ctx.error());
    auto config = std::make_shared<const TlsClientConfig>(std::move(*ctx));
    built.emplace(key, config);
    return config;
}

SslPtr TlsClientConfig::new_session(std::string_view host) const {
    SslPtr ssl(SSL_new(ctx_.get()));
    if (!ssl) return nullptr;
    const std::string name(unbracketed(host));
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (is_ip_literal(host)) {
        // RFC 6066 forbids an address as the server name; the certificate must name the address.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) return nullptr;
    } else {
        // Refuses wildcards that cover only part of a label, such as "w*.example.com".
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set_tlsext_host_name(ssl.get(), name.c_str()) != 1) return nullptr;
        if (SSL_set1_host(ssl.get(), name.c_str()) != 1) return nullptr;
    }
    return ssl;
}

}  // namespace lumarth::core
