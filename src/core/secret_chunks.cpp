#include "core/secret_chunks.h"

#include <string.h>  // explicit_bzero

namespace lumarth::core {
namespace {

struct Utf8Char {
    std::size_t bytes = 1;
    bool valid = false;
    bool astral = false;  // outside the Basic Multilingual Plane: two UTF-16 code units
};

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The character that starts at `at`, checked strictly (RFC 3629).
Utf8Char next_char(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {.bytes = 1, .valid = true};

    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return {};
    }
    if (left < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return {};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {.bytes = length, .valid = true, .astral = code >= 0x10000};
}

}  // namespace

std::vector<std::string> split_secret_pieces(std::string_view value, std::size_t size) {
    std::vector<std::string> pieces(1);
    std::size_t units = 0;
    for (std::size_t at = 0; at < value.size();) {
        const Utf8Char ch = next_char(value, at);
        const std::size_t u = ch.astral ? 2 : 1;
        if (!pieces.back().empty() && units + u > size) {
            pieces.emplace_back();
            units = 0;
        }
        pieces.back().append(value.substr(at, ch.bytes));
        units += u;
        at += ch.bytes;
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
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char ch = next_char(text, at);
        if (!ch.valid) return false;
        at += ch.bytes;
    }
    return true;
}

void secret_wipe(std::string& text) {
    // Growing to the capacity never reallocates and makes the spare bytes part of the string, so
    // leftovers of a longer earlier content (or of a moved-from short string) are wiped as well.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace lumarth::core
