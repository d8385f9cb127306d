#include "core/secret_store.h"

#include <algorithm>
#include <vector>

#include "core/secret_chunks.h"

namespace lumarth::core {
namespace {

// What a stored entry says about the pieces behind it. The stored text itself is wiped: it may
// be a plain secret.
Result<std::optional<ChunkMarker>> read_marker(SecretStore& store, std::string_view key) {
    auto stored = store.secret_get(key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::nullopt;
    std::optional<ChunkMarker> marker = parse_chunk_marker(**stored);
    secret_wipe(**stored);
    return marker;
}

}  // namespace

Result<void> delete_secret_pieces(SecretStore& store, std::string_view key, char letter,
                                  std::uint32_t first, std::uint32_t known_count) {
    for (std::uint32_t i = std::max<std::uint32_t>(first, 1); i <= kMaxSecretPieces; ++i) {
        const std::string piece_key = secret_piece_key(key, letter, i);
        if (i > known_count) {
            auto piece = store.secret_get(piece_key);
            if (!piece) return std::unexpected(std::move(piece.error()));
            if (!*piece) return {};
            secret_wipe(**piece);
        }
        if (auto removed = store.secret_delete(piece_key); !removed) return removed;
    }
    return {};
}

Result<std::optional<std::string>> ChunkedSecretStore::secret_get_chunked(std::string_view key) {
    std::lock_guard lock(chunked_mutex_);
    auto stored = secret_get(key);
    if (!stored || !*stored) return stored;
    const std::optional<ChunkMarker> marker = parse_chunk_marker(**stored);
    if (!marker) return stored;

    std::vector<std::string> pieces;
    SecretWipeGuard wipe_pieces(pieces);
    pieces.reserve(marker->count);
    std::size_t total = 0;
    for (std::uint32_t i = 1; i <= marker->count; ++i) {
        auto piece = secret_get(secret_piece_key(key, marker->generation, i));
        if (!piece) return std::unexpected(std::move(piece.error()));
        if (!*piece) return std::optional<std::string>();
        total += (*piece)->size();
        pieces.push_back(std::move(**piece));
        secret_wipe(**piece);  // what a short string leaves behind when moved
    }
    std::string value;
    value.reserve(total);  // one buffer, so no partial copy is left in a freed one
    for (const std::string& piece : pieces) value += piece;
    return value;
}

Result<void> ChunkedSecretStore::secret_set_chunked(std::string_view key, std::string_view value) {
    if (!secret_text_is_utf8(value)) {
        return std::unexpected(app_error_from_keyring(KeyringFailure::bad_encoding));
    }
    std::vector<std::string> pieces = split_secret_pieces(value, kSecretPieceUnits);
    SecretWipeGuard wipe_pieces(pieces);
    // The marker cannot describe more pieces, and a value cut short would be a corrupt secret.
    if (pieces.size() > kMaxSecretPieces) {
        return std::unexpected(app_error_from_keyring(KeyringFailure::too_long));
    }

    std::lock_guard lock(chunked_mutex_);
    auto old = read_marker(*this, key);
    if (!old) return std::unexpected(std::move(old.error()));

    if (pieces.size() == 1 && !value.starts_with(kChunkMarkerPrefix)) {
        if (auto stored = secret_set(key, value); !stored) return stored;
    } else {
        const auto count = static_cast<std::uint32_t>(pieces.size());
        // The other letter than the value being replaced, so its pieces stay intact until the
        // new marker is in place.
        const char generation = (*old && (*old)->generation == 'a') ? 'b' : 'a';
        for (std::uint32_t i = 1; i <= count; ++i) {
            auto stored = secret_set(secret_piece_key(key, generation, i), pieces[i - 1]);
            if (!stored) return stored;
        }
        const std::string marker = chunk_marker_text({.generation = generation, .count = count});
        if (auto stored = secret_set(key, marker); !stored) return stored;
        // Pieces of this letter left over from an older, longer value.
        if (auto removed = delete_secret_pieces(*this, key, generation, count + 1, 0); !removed) {
            return removed;
        }
    }
    if (*old) return delete_secret_pieces(*this, key, (*old)->generation, 1, (*old)->count);
    return {};
}

Result<void> ChunkedSecretStore::secret_delete_chunked(std::string_view key) {
    std::lock_guard lock(chunked_mutex_);
    auto marker = read_marker(*this, key);
    if (!marker) return std::unexpected(std::move(marker.error()));
    for (const char letter : {'a', 'b'}) {
        const std::uint32_t known =
            (*marker && (*marker)->generation == letter) ? (*marker)->count : 0;
        if (auto removed = delete_secret_pieces(*this, key, letter, 1, known); !removed) {
            return removed;
        }
    }
    return secret_delete(key);
}

}  // namespace lumarth::core
