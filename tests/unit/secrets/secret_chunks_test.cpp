/*
 * Checks the secret-chunking helpers against tables of rows. split_secret_pieces cuts a UTF-8
 * secret into pieces bounded in UTF-16 units, and parse_chunk_marker and chunk_marker_text turn a
 * marker (a letter and a count) into text and back. secret_piece_key names one piece, and
 * secret_text_is_utf8 decides which byte strings count as text. Each row's name goes to
 * SCOPED_TRACE, so a failure says which case broke.
 */
#include "core/secret_chunks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace lumarth::core;

namespace {

// Builds test values by concatenation; a count of zero gives an empty string.
std::string repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 code units
const std::string kEacute = "\xC3\xA9";        // U+00E9: one unit, two bytes
const std::string kEuro = "\xE2\x82\xAC";      // U+20AC: one unit, three bytes

}  // namespace

// The bound counts UTF-16 units, not bytes, and a character is never split. After 999 x's the
// two-unit character would make 1001 units, so it starts the next piece; after 998 x's it fits at
// exactly 1000. A character larger than the whole bound, as with size 1, still forms a piece by
// itself. An empty value gives one empty piece, not none.
TEST(SplitSecretPieces, CutsBetweenCharactersAtTheUnitBound) {
    struct Row {
        const char* name;
        std::string value;
        std::size_t size;
        std::vector<std::string> pieces;
    };
    const std::vector<Row> rows = {
        {"empty value is one empty piece", "", 1000, {""}},
        {"exactly full", repeat("x", 1000), 1000, {repeat("x", 1000)}},
        {"one unit over", repeat("x", 1001), 1000, {repeat("x", 1000), "x"}},
        {"2500 units",
         repeat("x", 2500),
         1000,
         {repeat("x", 1000), repeat("x", 1000), repeat("x", 500)}},
        {"astral character ends the piece early",
         repeat("x", 999) + kGrin + "y",
         1000,
         {repeat("x", 999), kGrin + "y"}},
        {"astral character that just fits",
         repeat("x", 998) + kGrin + "y",
         1000,
         {repeat("x", 998) + kGrin, "y"}},
        {"two-byte characters count one unit",
         repeat(kEacute, 1001),
         1000,
         {repeat(kEacute, 1000), kEacute}},
        {"three-byte characters count one unit", repeat(kEuro, 3), 2, {repeat(kEuro, 2), kEuro}},
        {"piece smaller than one character", kGrin + kGrin + "a", 1, {kGrin, kGrin, "a"}},
        {"only astral characters", repeat(kGrin, 3), 4, {repeat(kGrin, 2), kGrin}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> pieces = split_secret_pieces(row.value, row.size);
        EXPECT_EQ(pieces, row.pieces);
        // Joining the pieces must restore the value byte for byte, so no cut drops or repeats
        // bytes.
        std::string joined;
        for (const std::string& piece : pieces) joined += piece;
        EXPECT_EQ(joined, row.value);
    }
}

// Only the letters a and b are accepted, with a decimal count of 1 to 64, at most one leading plus
// and any leading zeros. Trailing characters, another version or a differently cased prefix are
// refused, and so is a count too large for any integer.
TEST(ParseChunkMarker, AcceptsOnlyTheExactFormWithinTheBound) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<ChunkMarker> marker;
    };
    const std::string p(kChunkMarkerPrefix);
    const std::vector<Row> rows = {
        {"smallest", p + "a:1", ChunkMarker{'a', 1}},
        {"largest", p + "b:64", ChunkMarker{'b', 64}},
        {"plus sign", p + "a:+3", ChunkMarker{'a', 3}},
        {"leading zeros", p + "b:007", ChunkMarker{'b', 7}},
        {"count zero", p + "a:0", std::nullopt},
        {"count 65", p + "a:65", std::nullopt},
        {"count beyond any integer", p + "a:99999999999999999999999", std::nullopt},
        {"letter c", p + "c:3", std::nullopt},
        {"upper-case letter", p + "A:3", std::nullopt},
        {"two letters", p + "ab:3", std::nullopt},
        {"no colon", p + "a3", std::nullopt},
        {"no digits", p + "a:", std::nullopt},
        {"plus without digits", p + "a:+", std::nullopt},
        {"two plus signs", p + "a:++3", std::nullopt},
        {"minus sign", p + "a:-3", std::nullopt},
        {"trailing text", p + "a:3x", std::nullopt},
        {"trailing blank", p + "a:3 ", std::nullopt},
        {"prefix alone", p, std::nullopt},
        {"other version", "lumarth-chunked:v2:a:3", std::nullopt},
        {"prefix in upper case", "Lumarth-chunked:v1:a:3", std::nullopt},
        {"ordinary secret", "hunter2", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_chunk_marker(row.text), row.marker);
    }
}

// Each marker must survive a trip to text and back. The last two checks pin the exact marker text
// and the piece key: the entry name, '#', the letter and the piece number.
TEST(ChunkMarkerText, IsReadBackAsTheSameMarker) {
    for (const ChunkMarker marker :
         {ChunkMarker{'a', 1}, ChunkMarker{'b', 2}, ChunkMarker{'a', 64}}) {
        const std::string text = chunk_marker_text(marker);
        SCOPED_TRACE(text);
        EXPECT_TRUE(text.starts_with(kChunkMarkerPrefix));
        EXPECT_EQ(parse_chunk_marker(text), marker);
    }
    EXPECT_EQ(chunk_marker_text({'a', 3}), "lumarth-chunked:v1:a:3");
    EXPECT_EQ(secret_piece_key("mail:42", 'b', 12), "mail:42#b12");
}

// A NUL byte counts as a valid character, while overlong forms, surrogates, code points past the
// highest, truncated sequences and stray single bytes are refused.
TEST(SecretTextIsUtf8, RefusesEveryMalformedSequence) {
    struct Row {
        const char* name;
        std::string text;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"ascii", "app-password", true},
        {"mixed scripts", "p\xC3\xA4ss " + kEuro + kGrin, true},
        {"NUL is a character", std::string("a\0b", 3), true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation byte", "\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated at the end", "ab\xE2\x82", false},
        {"lead byte without continuation", "\xC3x", false},
        {"latin-1 byte", "caf\xE9", false},
        {"five-byte form", "\xF8\x88\x80\x80\x80", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(secret_text_is_utf8(row.text), row.valid);
    }
}
