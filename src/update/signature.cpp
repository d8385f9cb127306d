/*
 * Checks Ed25519 signatures over update packages with OpenSSL. UpdateKey::from_base64 turns a
 * Base64 public key, with surrounding whitespace allowed, into an EVP_PKEY held in Impl;
 * signature_from_base64 decodes a signature text without trimming it. verify runs a one-shot
 * DigestVerify over a byte span. verify_file maps a regular file read-only and hands its bytes to
 * verify. The deleters and Mapping free each OpenSSL object and mapping on every return path.
 */
#include "update/signature.h"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "update/base64.h"

namespace lumarth::update {
namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Read-only private mapping of the first size bytes of fd. mmap refuses a length of zero, so a
// zero size maps nothing yet still counts as ok; a failed mmap leaves data_ null and ok() false.
class Mapping {
public:
    Mapping(int fd, std::size_t size) : size_(size) {
        if (size_ == 0) return;
        void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) data_ = data;
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (data_) ::munmap(data_, size_);
    }
    bool ok() const { return size_ == 0 || data_ != nullptr; }
    std::span<const unsigned char> bytes() const {
        if (!data_) return {};
        return {static_cast<const unsigned char*>(data_), size_};
    }

private:
    void* data_ = nullptr;
    std::size_t size_;
};

std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

struct UpdateKey::Impl {
    Pkey key;
};

std::optional<Signature> signature_from_base64(std::string_view text) {
    const auto bytes = base64_decode(text);
    if (!bytes || bytes->size() != kSignatureBytes) return std::nullopt;
    Signature signature;
    std::copy(bytes->begin(), bytes->end(), signature.begin());
    return signature;
}

std::optional<UpdateKey> UpdateKey::from_base64(std::string_view text) {
    // The decoded key must be exactly kPublicKeyBytes long, and OpenSSL may still refuse the
    // bytes, which also gives nullopt.
    const auto bytes = base64_decode(trim(text));
    if (!bytes || bytes->size() != kPublicKeyBytes) return std::nullopt;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes->data(), bytes->size()));
    if (!key) return std::nullopt;
    return UpdateKey(std::make_unique<Impl>(Impl{std::move(key)}));
}

UpdateKey::UpdateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UpdateKey::UpdateKey(UpdateKey&&) noexcept = default;
UpdateKey& UpdateKey::operator=(UpdateKey&&) noexcept = default;
UpdateKey::~UpdateKey() = default;

bool UpdateKey::verify(std::span<const unsigned char> message, const Signature& signature) const {
    MdCtx ctx(EVP_MD_CTX_new());
    // Returns true only when EVP_DigestVerify answers 1; a setup failure and a mismatched
    // signature both give false.
    if (!ctx) return false;
    // Ed25519 hashes internally: no digest is named and the message goes in one piece.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1) {
        return false;
    }
    static constexpr unsigned char kEmpty = 0;
    // An empty span may carry a null data pointer, so OpenSSL gets a one-byte static address with
    // length zero, and an empty message is verified like any other.
    const unsigned char* data = message.empty() ? &kEmpty : message.data();
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, message.size()) ==
           1;
}

bool UpdateKey::verify_file(int fd, const Signature& signature) const {
    struct stat info {};
    // Only a regular file is mapped, and at its current st_size. The mapping starts at offset 0
    // whatever the descriptor's file position is, so after a download it covers every byte
    // written.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return false;
    const Mapping mapping(fd, static_cast<std::size_t>(info.st_size));
    if (!mapping.ok()) return false;
    return verify(mapping.bytes(), signature);
}

}  // namespace lumarth::update
