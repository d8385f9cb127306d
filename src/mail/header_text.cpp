#include "mail/header_text.h"

#include <optional>

#include "core/utf8.h"
#include "mail/charset.h"

namespace lumarth::mail {
namespace {

constexpr std::size_t kMaxCharsetLength = 64;

struct EncodedWord {
    std::size_t end = 0;  // just past its "?="
    Encoding encoding = Encoding::utf_8;
    bool base64 = false;
    std::string_view text;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The encoded word (RFC 2047: "=?" charset ["*" language] "?" B or Q "?" text "?=") that starts
// at `at`, when it is one in a charset the standard knows.
std::optional<EncodedWord> encoded_word_at(std::string_view value, std::size_t at) {
    if (value.substr(at, 2) != "=?") return std::nullopt;
    std::size_t i = at + 2;
    const std::size_t charset_start = i;
    while (i < value.size() && value[i] != '?' && i - charset_start <= kMaxCharsetLength) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c <= 0x20 || c >= 0x7F) return std::nullopt;
        ++i;
    }
    if (i >= value.size() || value[i] != '?' || i == charset_start) return std::nullopt;
    std::string_view charset = value.substr(charset_start, i - charset_start);
    charset = charset.substr(0, charset.find('*'));  // RFC 2231's language
    if (i + 2 >= value.size() || value[i + 2] != '?') return std::nullopt;
    const char kind = value[i + 1];
    if (kind != 'B' && kind != 'b' && kind != 'Q' && kind != 'q') return std::nullopt;
    i += 3;
    const std::size_t text_start = i;
    while (i < value.size() && value[i] != '?') {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c <= 0x20 || c >= 0x7F) return std::nullopt;
        ++i;
    }
    if (i + 1 >= value.size() || value[i + 1] != '=') return std::nullopt;
    const std::optional<Encoding> encoding = encoding_for_label(charset);
    if (!encoding) return std::nullopt;
    return EncodedWord{.end = i + 2,
                       .encoding = *encoding,
                       .base64 = kind == 'B' || kind == 'b',
                       .text = value.substr(text_start, i - text_start)};
}

void append_q(std::string& bytes, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            bytes += ' ';
        } else if (text[i] == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Leniently, as mail readers do: characters outside the alphabet are skipped, the first "="
// ends the text, and bits that make no whole byte are dropped.
void append_base64(std::string& bytes, std::string_view text) {
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = base64_value(c);
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
}

void append_as_base64(std::string& out, std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
}

bool linear_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string header_value_for_decoding(std::string_view raw) {
    std::string widened;
    if (!core::utf8_is_valid(raw)) {
        widened = decode_text(raw, Encoding::windows_1252);
        raw = widened;
    }
    if (raw.find("=?") == std::string_view::npos) return std::string(raw);

    std::string out;
    out.reserve(raw.size() + 16);
    std::string bytes;
    std::size_t copied = 0;
    std::size_t at = raw.find("=?");
    while (at != std::string_view::npos) {
        std::optional<EncodedWord> word = encoded_word_at(raw, at);
        if (!word) {
            at = raw.find("=?", at + 1);
            continue;
        }
        out.append(raw.substr(copied, at - copied));
        // Words with only white space between them are one text (the white space goes), written
        // as one word: GMime joins the base64 of neighbouring words in one charset before it
        // decodes them, and would stop at the padding of the first. Words in one encoding are
        // decoded together: a character may be split across two of them.
        std::string text;
        std::size_t end = at;
        while (word) {
            bytes.clear();
            const Encoding encoding = word->encoding;
            while (word && word->encoding == encoding) {
                (word->base64 ? append_base64 : append_q)(bytes, word->text);
                end = word->end;
                std::size_t next = end;
                while (next < raw.size() && linear_white_space(raw[next])) ++next;
                word = encoded_word_at(raw, next);
            }
            text += decode_text(bytes, encoding);
        }
        // GMime's values are C strings.
        for (char& c : text) {
            if (c == '\0') c = ' ';
        }
        if (!text.empty()) {
            out += "=?utf-8?b?";
            append_as_base64(out, text);
            out += "?=";
        }
        copied = end;
        at = raw.find("=?", end);
    }
    out.append(raw.substr(copied));
    return out;
}

}  // namespace lumarth::mail
