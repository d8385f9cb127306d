#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumarth::core;

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Next, ReadsOneSequenceStrictly) {
    struct Row {
        const char* name;
        std::string bytes;
        bool valid;
        std::size_t length;
        char32_t code_point;  // checked only when valid
    };
    const std::vector<Row> rows = {
        // Every length at both ends of its range.
        {"nul", std::string(1, '\0'), true, 1, 0x00},
        {"last one-byte", "\x7F", true, 1, 0x7F},
        {"first two-byte", "\xC2\x80", true, 2, 0x80},
        {"last two-byte", "\xDF\xBF", true, 2, 0x7FF},
        {"first three-byte", "\xE0\xA0\x80", true, 3, 0x800},
        {"just below the surrogates", "\xED\x9F\xBF", true, 3, 0xD7FF},
        {"just above the surrogates", "\xEE\x80\x80", true, 3, 0xE000},
        {"last three-byte", "\xEF\xBF\xBF", true, 3, 0xFFFF},
        {"first four-byte", "\xF0\x90\x80\x80", true, 4, 0x10000},
        {"emoji", "\xF0\x9F\x98\x80", true, 4, 0x1F600},
        {"last code point", "\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
        {"only the first sequence is read", std::string("\xC3\xA9") + "abc", true, 2, 0xE9},

        // Overlong forms: a shorter sequence exists for each.
        {"overlong nul in two bytes", "\xC0\x80", false, 1, 0},
        {"overlong in two bytes", "\xC1\xBF", false, 1, 0},
        {"overlong nul in three bytes", "\xE0\x80\x80", false, 1, 0},
        {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", false, 1, 0},
        {"overlong nul in four bytes", "\xF0\x80\x80\x80", false, 1, 0},
        {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", false, 1, 0},

        // UTF-16 surrogates have no UTF-8 form.
        {"first surrogate", "\xED\xA0\x80", false, 1, 0},
        {"last surrogate", "\xED\xBF\xBF", false, 1, 0},

        // Beyond U+10FFFF.
        {"U+110000", "\xF4\x90\x80\x80", false, 1, 0},
        {"lead F5", "\xF5\x80\x80\x80", false, 1, 0},
        {"lead F8 (five-byte form)", "\xF8\x88\x80\x80\x80", false, 1, 0},
        {"lead FE", "\xFE", false, 1, 0},
        {"lead FF", "\xFF", false, 1, 0},

        // Continuation bytes without a lead.
        {"lone continuation 80", "\x80", false, 1, 0},
        {"lone continuation BF", "\xBF", false, 1, 0},

        // Cut short, at the end or by a byte that cannot continue: the good start is one unit.
        {"two-byte lead alone", "\xC3", false, 1, 0},
        {"two-byte lead before ASCII", std::string("\xC3") + "A", false, 1, 0},
        {"three-byte, one continuation", "\xE2\x82", false, 2, 0},
        {"three-byte, cut by ASCII", std::string("\xE2\x82") + "A", false, 2, 0},
        {"four-byte, two continuations", "\xF0\x9F\x98", false, 3, 0},
        {"four-byte, cut by a new lead", "\xF0\x9F\x98\xC3\xA9", false, 3, 0},
        {"four-byte, one continuation", "\xF1\x80", false, 2, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Utf8Sequence seq = utf8_next(row.bytes);
        EXPECT_EQ(seq.valid, row.valid);
        EXPECT_EQ(seq.length, row.length);
        if (row.valid) {
            EXPECT_EQ(seq.code_point, row.code_point);
        }
    }
}

TEST(Utf8Text, ValidatesAndReplacesEachBadStartOnce) {
    struct Row {
        const char* name;
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const std::vector<Row> rows = {
        {"empty", "", true, ""},
        {"ASCII with nul", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"bad byte at the end", "abc\xFF", false, "abc" + kReplacement},
        {"truncated at the end", "a\xE2\x82", false, "a" + kReplacement},
        {"overlong: one replacement per byte", "\xC0\x80", false, kReplacement + kReplacement},
        {"surrogate: one replacement per byte", "\xED\xA0\x80", false,
         kReplacement + kReplacement + kReplacement},
        {"beyond U+10FFFF: one replacement per byte", "\xF4\x90\x80\x80", false,
         kReplacement + kReplacement + kReplacement + kReplacement},
        // "a", F1 80 80, E1 80, C2, "b", 80, "c", 80 BF, "d".
        {"truncated sequences in a row", "a\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
         "a" + kReplacement + kReplacement + kReplacement + "b" + kReplacement + "c" +
             kReplacement + kReplacement + "d"},
        {"valid after invalid", "\xFF\xC3\xA9", false, kReplacement + "\xC3\xA9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(utf8_is_valid(row.bytes), row.valid);
        EXPECT_EQ(utf8_lossy(row.bytes), row.lossy);
    }
}

// Addresses and links arrive pasted from mails and web pages, with any kind of space around them.
TEST(Utf8, TrimsUnicodeWhiteSpaceOffBothEnds) {
    struct Row {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    const std::vector<Row> rows = {
        {"nothing to trim", "https://a.example", "https://a.example"},
        {"ASCII space, tab and line breaks", " \t\r\nx\n ", "x"},
        {"no-break, ideographic and line separator",
         "\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8", "x"},
        {"space inside is kept", " a b ", "a b"},
        {"only white space", "\xC2\xA0 \xE2\x80\x83", ""},
        {"zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"a letter ending in a continuation byte", "x\xC3\xA9 ", "x\xC3\xA9"},
        {"invalid byte stops trimming", " \xFF ", "\xFF"},
        {"overlong space is not a space", "\xC0\xA0x", "\xC0\xA0x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trim_unicode_white_space(row.text), row.trimmed);
    }
}

}  // namespace
