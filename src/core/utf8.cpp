/*
 * Decodes strict UTF-8 one sequence at a time. utf8_next reads the sequence at the front of a
 * view, and the validator, the lossy converter and the trimmer each loop over it, dropping that
 * sequence's length from the front. The lossy converter copies valid sequences unchanged and
 * writes one U+FFFD for each invalid prefix, so a truncated three-byte sequence costs one
 * replacement, not two or three. Trimming works from both ends, finding the last sequence by
 * stepping back over continuation bytes.
 */
#include "core/utf8.h"

namespace lumarth::core {

Utf8Sequence utf8_next(std::string_view bytes) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {.length = 1, .valid = true, .code_point = lead};

    // The second byte's range shuts out the overlong forms, the surrogates and what lies beyond
    // U+10FFFF; the later bytes are plain continuation bytes.
    std::size_t length = 0;
    char32_t code_point = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0, C1, F5 to FF and stray continuation bytes fall to the else branch and return the
    // defaults: length 1, invalid.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    // good counts accepted bytes. For E2 82 41: the lead gives length 3, 82 is accepted, 41 breaks
    // the loop, so the result is length 2 and invalid, and 41 is read next as its own character.
    std::size_t good = 1;
    // Checking the view's size means a sequence cut off by the end returns the prefix it had,
    // without reading past the view.
    while (good < length && good < bytes.size()) {
        const unsigned char next = byte(good);
        if (next < (good == 1 ? lo : 0x80) || next > (good == 1 ? hi : 0xBF)) break;
        code_point = (code_point << 6) | (next & 0x3F);
        ++good;
    }
    if (good < length) return {.length = good};
    return {.length = length, .valid = true, .code_point = code_point};
}

bool utf8_is_valid(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Sequence seq = utf8_next(bytes);
        if (!seq.valid) return false;
        bytes.remove_prefix(seq.length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Sequence seq = utf8_next(bytes);
        if (seq.valid) {
            out.append(bytes.substr(0, seq.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        bytes.remove_prefix(seq.length);
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        const Utf8Sequence seq = utf8_next(text);
        if (!seq.valid || !is_unicode_white_space(seq.code_point)) break;
        text.remove_prefix(seq.length);
    }
    while (!text.empty()) {
        // The last sequence starts at most three continuation bytes before the end.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const Utf8Sequence seq = utf8_next(text.substr(start));
        // A stray continuation byte after a complete sequence gives a length shorter than the
        // tail, so trimming stops there.
        if (!seq.valid || seq.length != text.size() - start ||
            !is_unicode_white_space(seq.code_point)) {
            break;
        }
        text.remove_suffix(seq.length);
    }
    return text;
}

}  // namespace lumarth::core
