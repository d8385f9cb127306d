#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace lumarth::update {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// An Ed25519 signature (RFC 8032) over a package's exact bytes.
using Signature = std::array<unsigned char, kSignatureBytes>;

// The Base64 of the 64 raw signature bytes.
std::optional<Signature> signature_from_base64(std::string_view text);

// The update-signing public key. Its text form is the Base64 of the raw 32-byte Ed25519 public
// key (what `openssl pkey -pubout -outform DER | tail -c 32 | base64` prints); blanks around it
// are ignored.
class UpdateKey {
public:
    static std::optional<UpdateKey> from_base64(std::string_view text);

    UpdateKey(UpdateKey&&) noexcept;
    UpdateKey& operator=(UpdateKey&&) noexcept;
    ~UpdateKey();

    bool verify(std::span<const unsigned char> message, const Signature& signature) const;

    // Verifies the whole content of an open regular file, read through a private mapping so a
    // large package is not copied into memory.
    bool verify_file(int fd, const Signature& signature) const;

private:
    struct Impl;
    explicit UpdateKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumarth::update
