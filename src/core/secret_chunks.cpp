#include "core/secret_chunks.h"

#include <string.h>  // explicit_bzero

#include "core/utf8.h"

namespace lumarth::core {

std::vector<std::string> split_secret_pieces(std::string_view value, std::size_t size) {
    std::vector<std::string> pieces(1);
    std::size_t units = 0;
    for (std::size_t at = 0; at < value.size();) {
        // A byte that starts no valid sequence is kept alone and counts one unit.
        const Utf8Sequence ch = utf8_next(value.substr(at));
        const std::size_t bytes = ch.valid ? ch.length : 1;
        const std::size_t u = ch.valid && ch.code_point >= 0x10000 ? 2 : 1;
        if (!pieces.back().empty() && units + u > size) {
            pieces.emplace_back();
            units = 0;
        }
        pieces.back().append(value.substr(at, bytes));
        units += u;
        at += bytes;
    }
    return pieces;
}

std::optional<ChunkMarker> parse_chunk_marker(std::string_view text) {
    if (!text.starts_with(kChunkMarkerPrefix)) return std::nullopt;
    std::string_view rest = text.substr(kChunkMarkerPrefix.size());
    if (rest.size() < 3 || (rest[0] != 'a' && rest[0] != 'b') || rest[1] != ':') {
        return std::nullopt;
    }
    const char generation = rest[0];
    rest.remove_prefix(2);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    // Any number of digits is a number; leading zeros and huge values are read without overflow
    // by stopping the count once it is past the bound.
    std::uint32_t count = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        if (count <= kMaxSecretPieces) count = count * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (count < 1 || count > kMaxSecretPieces) return std::nullopt;
    return ChunkMarker{.generation = generation, .count = count};
}

std::string chunk_marker_text(ChunkMarker marker) {
    std::string text(kChunkMarkerPrefix);
    text += marker.generation;
    text += ':';
    text += std::to_string(marker.count);
    return text;
}

std::string secret_piece_key(std::string_view key, char generation, std::uint32_t number) {
    std::string text(key);
    text += '#';
    text += generation;
    text += std::to_string(number);
    return text;
}

bool secret_text_is_utf8(std::string_view text) {
    return utf8_is_valid(text);
}

void secret_wipe(std::string& text) {
    // Growing to the capacity never reallocates and makes the spare bytes part of the string, so
    // leftovers of a longer earlier content (or of a moved-from short string) are wiped as well.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace lumarth::core
