/*
 * Creates relay key pairs and holds each private key until its configuration is written. A key is
 * filled from the kernel's random source and its X25519 public key is derived through OpenSSL. The
 * public key and a fresh 16-byte request id are then encoded with the Base64 writer in this file.
 * The private key goes into the state's pending map, guarded by `relay_keys_mutex`, and
 * take_pending_relay_key is what removes it.
 */
#include "tools/relay/keys.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

namespace lumarth::tools {
namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The kernel's random source, as the key is meant to come from the operating system itself.
bool fill_from_os(std::span<std::uint8_t> out) {
    // getrandom may return fewer bytes than asked, so the loop asks again for the rest. A call cut
    // short by a signal is retried, and any other error gives up. With flags 0 the call blocks
    // until the kernel's pool is ready.
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<X25519PublicKey> x25519_public_key(const core::RelayPrivateKey& key) {
    // OpenSSL clamps a copy of the scalar for the multiplication and zeroes its own copy when the
    // key object is freed.
    const auto bytes = key.bytes();
    Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes.data(), bytes.size()));
    if (!pkey) return std::nullopt;
    X25519PublicKey public_key{};
    std::size_t size = public_key.size();
    // Fails on a library error, or when the public key has a length other than 32 bytes.
    if (EVP_PKEY_get_raw_public_key(pkey.get(), public_key.data(), &size) != 1 ||
        size != public_key.size()) {
        return std::nullopt;
    }
    return public_key;
}

std::size_t base64_length(std::size_t bytes, Base64Form form) {
    // The standard form pads to whole groups: 32 bytes make 11 groups, so 44 characters. The
    // unpadded form is the full groups plus 2 or 3 characters for a tail of 1 or 2 bytes: 16 bytes
    // give 5 × 4 + 2 = 22.
    if (form == Base64Form::standard) return (bytes + 2) / 3 * 4;
    return bytes / 3 * 4 + (bytes % 3 == 0 ? 0 : bytes % 3 + 1);
}

void base64_append(std::string& out, std::span<const std::uint8_t> bytes, Base64Form form) {
    static constexpr char kStandard[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr char kUrlSafe[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const char* alphabet = form == Base64Form::standard ? kStandard : kUrlSafe;
    std::size_t i = 0;
    // Each 3 bytes become a 24-bit group, cut into four 6-bit indices with the high bits first.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left == 0) return;
    // A tail of 1 byte gives 2 characters and a tail of 2 bytes gives 3. The missing low bits are
    // zero, and only the standard form pads back to four.
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (left == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    if (left == 2) out += alphabet[(group >> 6) & 63];
    if (form == Base64Form::standard) out.append(left == 2 ? "=" : "==");
}

core::Json prepared_relay_key_to_json(const PreparedRelayKey& prepared) {
    core::Json out = core::Json::object();
    out["requestId"] = prepared.request_id;
    out["publicKey"] = prepared.public_key;
    return out;
}

core::Result<PreparedRelayKey> relay_prepare_key(core::AppState& state) {
    core::RelayPrivateKey key;
    if (!fill_from_os(key.writable_bytes()))
        return std::unexpected(core::app_error_new("INTERNAL"));
    const auto public_key = x25519_public_key(key);
    if (!public_key) return std::unexpected(core::app_error_new("INTERNAL"));

    std::array<std::uint8_t, 16> id_bytes{};
    // The request id is drawn from OpenSSL's generator; only the private key is read with
    // getrandom.
    if (RAND_bytes(id_bytes.data(), static_cast<int>(id_bytes.size())) != 1) {
        return std::unexpected(core::app_error_new("INTERNAL"));
    }
    PreparedRelayKey prepared;
    base64_append(prepared.request_id, id_bytes, Base64Form::url_unpadded);
    base64_append(prepared.public_key, *public_key, Base64Form::standard);

    // The local key is moved into the map, which leaves this copy zeroed.
    insert_pending_relay_key(state, prepared.request_id, std::move(key));
    return prepared;
}

void insert_pending_relay_key(core::AppState& state, std::string request_id,
                              core::RelayPrivateKey key) {
    std::lock_guard lock(state.relay_keys_mutex);
    auto& pending = state.relay_keys;
    // Each key is zeroed as its entry is destroyed.
    if (pending.size() >= kMaxPendingRelayKeys) pending.clear();
    // A new id gets a default-constructed key, which the next line overwrites; an existing id
    // keeps its entry.
    auto [it, inserted] = pending.try_emplace(std::move(request_id));
    it->second = std::move(key);  // zeroes a replaced key before taking the new one
}

std::optional<core::RelayPrivateKey> take_pending_relay_key(core::AppState& state,
                                                            std::string_view request_id) {
    std::lock_guard lock(state.relay_keys_mutex);
    auto it = state.relay_keys.find(std::string(request_id));
    if (it == state.relay_keys.end()) return std::nullopt;
    // The key is moved out before the entry is erased, so erasing the entry affects only the
    // moved-from key.
    std::optional<core::RelayPrivateKey> key(std::move(it->second));
    state.relay_keys.erase(it);
    return key;
}

}  // namespace lumarth::tools
