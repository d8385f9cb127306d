/*
 * Prepares what the save dialogs suggest and checks document bytes before saving. Data exports and
 * backup codes get fixed dialog defaults. document_file_name walks the name as UTF-8 through ICU
 * and copies each kept character's original bytes. decode_document refuses oversized text before
 * decoding, then requires canonical Base64 that yields a ZIP-headed payload within
 * kMaxDocumentBytes.
 */
#include "core/files.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace lumarth::core {
namespace {

constexpr std::string_view kDocumentExtension = ".docx";
constexpr std::size_t kMaxDocumentNameChars = 60;
// The explicit length keeps exactly the four bytes written, embedded control bytes included.
constexpr std::string_view kZipLocalHeader{"PK\x03\x04", 4};

// Letters and digits in the widest sense, combining marks included: in many scripts a letter is
// written with marks (the vowel signs and virama of Devanagari, a decomposed accent), and a name
// stripped of them is misspelt.
bool is_letter_or_digit(UChar32 c) {
    // The Alphabetic property covers letters and many marks; the general categories add digits,
    // other numbers and any marks it leaves out.
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_ENCLOSING_MARK:
            return true;
        default:
            return false;
    }
}

bool kept_in_document_name(UChar32 c) {
    return c == ' ' || c == '-' || c == '_' || c == '.' || is_letter_or_digit(c);
}

// Maps every byte to its Base64 value 0..63, or -1 when it is not in the alphabet: 'A' gives 0 and
// '/' gives 63. '=' is -1, so padding anywhere but the end is refused.
constexpr std::array<std::int8_t, 256> base64_values() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

}  // namespace

std::optional<SaveKind> save_kind_from_text(std::string_view text) {
    if (text == "data-export") return SaveKind::data_export;
    if (text == "backup-codes") return SaveKind::backup_codes;
    return std::nullopt;
}

std::string_view save_kind_log_name(SaveKind kind) {
    return kind == SaveKind::data_export ? "DataExport" : "BackupCodes";
}

SaveDialogRequest save_dialog_defaults(SaveKind kind, std::string_view date) {
    if (kind == SaveKind::data_export) {
        // A date text D gives the suggested name "lumarth-data-D.json".
        return {"lumarth-data-" + std::string(date) + ".json", "JSON", "json"};
    }
    return {"lumarth-backup-codes.txt", "Text", "txt"};
}

std::string document_file_name(std::string_view name) {
    // Only one exact-case suffix is removed: "a.docx.docx" ends as "a.docx.docx", and "A.DOCX"
    // becomes "A.DOCX.docx".
    if (name.ends_with(kDocumentExtension)) name.remove_suffix(kDocumentExtension.size());

    std::string kept;
    std::size_t count = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    // `count` counts kept code points, not bytes, so the limit is 60 characters however many bytes
    // each takes. Dropped characters do not count toward it.
    for (std::int32_t i = 0; i < length && count < kMaxDocumentNameChars;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves `i` past the whole sequence, so [start, i) holds the character's original
        // bytes, which are appended unchanged.
        U8_NEXT(bytes, i, length, c);
        // An ill-formed sequence comes back negative and is dropped like any other character.
        if (c < 0 || !kept_in_document_name(c)) continue;
        kept.append(
            name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        ++count;
    }

    // Only blanks can be white space by now, and only "." is left to trim after them.
    std::string_view trimmed = kept;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);

    // Blanks are trimmed before dots, so "  ...  " empties completely and gives "Document.docx".
    std::string out = trimmed.empty() ? std::string("Document") : std::string(trimmed);
    out += kDocumentExtension;
    return out;
}

SaveDialogRequest document_dialog(std::string_view name) {
    return {document_file_name(name), "Word document", "docx"};
}

std::optional<std::string> base64_decode(std::string_view text) {
    static constexpr auto kValues = base64_values();
    // Empty text passes this test and decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // The "==" test comes first so that a text ending in two pad characters counts both; padding
    // only excuses the final group's last symbols.
    if (text.ends_with("==")) {
        padding = 2;
    } else if (text.ends_with('=')) {
        padding = 1;
    }

    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::int8_t value = 0;
            if (j < symbols) {
                value = kValues[static_cast<unsigned char>(text[i + j])];
                if (value < 0) return std::nullopt;
            }
            // Padded positions shift in zero bits, so every group holds 24 bits. For "TQ==", T=19
            // and Q=16 give 19<<18 | 16<<12, whose top byte is 77 ('M') and whose low 16 bits are
            // zero.
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits below the last whole byte must be zero, so each byte string has one encoding.
        if (symbols == 3 && (group & 0xFF) != 0) return std::nullopt;
        if (symbols == 2 && (group & 0xFFFF) != 0) return std::nullopt;
        out += static_cast<char>(group >> 16);
        if (symbols >= 3) out += static_cast<char>((group >> 8) & 0xFF);
        if (symbols == 4) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

Result<std::string> decode_document(std::string_view contents_base64) {
    // Text this long cannot decode to an accepted size; refused before anything is allocated.
    constexpr std::size_t kMaxEncoded = (kMaxDocumentBytes + 2) / 3 * 4;
    if (contents_base64.size() > kMaxEncoded) return std::unexpected(app_error_new("INTERNAL"));
    auto bytes = base64_decode(contents_base64);
    // The decoded size is still checked, because the encoded limit rounds up and admits up to
    // 1048578 bytes. Fewer than 4 bytes cannot hold the header.
    if (!bytes || bytes->size() < kZipLocalHeader.size() || bytes->size() > kMaxDocumentBytes ||
        !bytes->starts_with(kZipLocalHeader)) {
        return std::unexpected(app_error_new("INTERNAL"));
    }
    return std::move(*bytes);
}

}  // namespace lumarth::core
