#pragma once

// How a long secret is laid out in the keyring: pieces under "{key}#{gen}{i}" and a marker under
// the key itself. Pure text handling; the store that reads and writes the entries is
// ChunkedSecretStore (secret_store.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::core {

// Every marker starts with these 19 bytes. A value that starts with them is always stored in
// pieces, so a reader never takes a plain value for a marker.
inline constexpr std::string_view kChunkMarkerPrefix = "lumarth-chunked:v1:";

// Size of one piece, in UTF-16 code units (some keyrings count in those).
inline constexpr std::size_t kSecretPieceUnits = 1000;

// The marker cannot name more pieces than this.
inline constexpr std::uint32_t kMaxSecretPieces = 64;

struct ChunkMarker {
    char generation = 'a';  // 'a' or 'b'
    std::uint32_t count = 1;

    bool operator==(const ChunkMarker&) const = default;
};

// Cuts `value` (UTF-8) into pieces of at most `size` UTF-16 code units, only between characters,
// each piece as full as that allows. A character outside the Basic Multilingual Plane counts two;
// a piece that holds one character only may exceed `size` when `size` is smaller than that
// character. Never returns zero pieces: "" gives one empty piece. A byte that does not start a
// valid UTF-8 sequence is kept as it is and counts one unit; callers check the text first.
std::vector<std::string> split_secret_pieces(std::string_view value, std::size_t size);

// The generation and piece count that `text` names when it is a marker: the prefix, then exactly
// "a" or "b", ":", an optional "+" and one or more decimal digits whose value is 1 to 64.
// Anything else is a plain value and gives nullopt.
std::optional<ChunkMarker> parse_chunk_marker(std::string_view text);

// "lumarth-chunked:v1:{gen}:{n}".
std::string chunk_marker_text(ChunkMarker marker);

// "{key}#{gen}{number}".
std::string secret_piece_key(std::string_view key, char generation, std::uint32_t number);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. U+0000 is allowed.
bool secret_text_is_utf8(std::string_view text);

// Overwrites the whole buffer of `text` (spare capacity included) with zeros, then empties it.
void secret_wipe(std::string& text);

// Wipes every string it watches when it goes out of scope, on every return path.
class SecretWipeGuard {
public:
    explicit SecretWipeGuard(std::vector<std::string>& texts) : texts_(texts) {}
    ~SecretWipeGuard() {
        for (std::string& text : texts_) secret_wipe(text);
    }
    SecretWipeGuard(const SecretWipeGuard&) = delete;
    SecretWipeGuard& operator=(const SecretWipeGuard&) = delete;

private:
    std::vector<std::string>& texts_;
};

}  // namespace lumarth::core
