/*
 * Encodes code points as UTF-8 and checks or repairs byte strings, all built on valid_prefix.
 * valid_prefix skips ASCII eight bytes at a time, hands other bytes to core::utf8_next, and finds
 * where the first invalid sequence starts. Repair copies each valid run whole and puts U+FFFD in
 * place of each invalid sequence.
 */
#include "mail/sanitize/utf8_append.h"

#include <cstdint>
#include <cstring>

#include "core/utf8.h"

namespace lumarth::mail {
namespace {

// U+FFFD in UTF-8, appended once per invalid sequence whatever its length.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 that starts `bytes`.
std::size_t valid_prefix(std::string_view bytes) {
    const char* data = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            // memcpy reads the eight bytes without needing an aligned pointer; the mask is nonzero
            // when any byte has its high bit set, and that word is then left to the byte-wise
            // steps below.
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(data[i]) < 0x80) {
            ++i;
            continue;
        }
        core::Utf8Sequence seq = core::utf8_next(bytes.substr(i));
        if (!seq.valid) return i;
        i += seq.length;
    }
    return n;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    char buffer[4];
    std::size_t length = 0;
    if (c < 0x80) {
        buffer[length++] = static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes for U+0080 to U+07FF: for U+00E9, 0xC0 | (0xE9 >> 6) gives 0xC3 and 0x80 |
        // (0xE9 & 0x3F) gives 0xA9.
        buffer[length++] = static_cast<char>(0xC0 | (c >> 6));
        buffer[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        buffer[length++] = static_cast<char>(0xE0 | (c >> 12));
        buffer[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buffer[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        buffer[length++] = static_cast<char>(0xF0 | (c >> 18));
        buffer[length++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buffer[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buffer[length++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.append(buffer, length);
}

bool utf8_valid(std::string_view bytes) {
    return valid_prefix(bytes) == bytes.size();
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t good = valid_prefix(bytes);
        out.append(bytes.substr(0, good));
        bytes.remove_prefix(good);
        if (bytes.empty()) break;
        // However many bytes utf8_next counts as this invalid sequence are skipped and become one
        // replacement.
        core::Utf8Sequence seq = core::utf8_next(bytes);
        out.append(kReplacement);
        bytes.remove_prefix(seq.length);
    }
}

std::string utf8_lossy_in_place(std::string&& text) {
    std::size_t good = valid_prefix(text);
    if (good == text.size()) return std::move(text);
    std::string out;
    // Extra room, since each one-byte invalid sequence grows to three bytes.
    out.reserve(text.size() + text.size() / 8);
    out.append(text, 0, good);
    append_utf8_lossy(out, std::string_view(text).substr(good));
    return out;
}

}  // namespace lumarth::mail
