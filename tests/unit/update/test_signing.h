/*
 * Provides Base64 encoding and TestSigner, which wraps a freshly generated OpenSSL Ed25519 key.
 * TestSigner gives the raw public key as Base64 and makes 64-byte signatures. Every failure throws
 * std::runtime_error, so a broken OpenSSL setup stops the test instead of yielding bad keys or
 * signatures.
 */
#pragma once

// Throwaway Ed25519 signing keys for the update tests, made with OpenSSL in the test itself.

#include <openssl/evp.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::test_support {

inline std::string base64_encode(std::span<const unsigned char> bytes) {
    // EVP_EncodeBlock writes four characters per three input bytes plus a NUL, so 32 bytes need 44
    // + 1; the resize keeps only the count it returns, which drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline std::string base64_encode(std::string_view text) {
    return base64_encode(
        std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

class TestSigner {
public:
    // A failed keygen throws here, so key_ is never null in a constructed signer.
    TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
        if (!key_) throw std::runtime_error("Ed25519 key generation failed");
    }

    // The Base64 of the raw 32-byte public key: the configured form of an update-signing key.
    std::string public_key_base64() const {
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        // The size must come back as exactly 32, or the Base64 would not be a raw Ed25519 key.
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &size) != 1 || size != sizeof raw) {
            throw std::runtime_error("raw public key");
        }
        return base64_encode(std::span<const unsigned char>(raw, size));
    }

    std::vector<unsigned char> sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
        std::vector<unsigned char> signature(64);
        std::size_t size = signature.size();
        // Ed25519 needs the one-shot EVP_DigestSign with no digest given; its signature is 64
        // bytes, the size the vector was made with.
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), signature.data(), &size,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1) {
            throw std::runtime_error("Ed25519 signing failed");
        }
        return signature;
    }

    std::string sign_base64(std::string_view message) const { return base64_encode(sign(message)); }

private:
    struct PkeyFree {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    struct MdCtxFree {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    // Owns the generated key; PkeyFree releases it with EVP_PKEY_free.
    std::unique_ptr<EVP_PKEY, PkeyFree> key_;
};

}  // namespace lumarth::test_support
