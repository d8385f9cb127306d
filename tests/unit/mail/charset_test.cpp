// Labels and decoders of the web's Encoding Standard as mail text is read with them (WebKit's own
// TextDecoder checks every label and single-byte table in tests/integration/mail_view).

#include "mail/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumarth::mail {
namespace {

// Each row feeds one label to encoding_for_label. The rows show surrounding spaces and tabs
// ignored and case folded: " LATIN1\t" still names windows-1252. A lookup gives no encoding for
// trailing text after a valid name ("windows-1252 x"), for a spelling the table lacks ("latin-1"),
// for an unsupported encoding ("utf-7"), for an empty label and for an overlong one.
TEST(Charset, LabelsNameTheStandardsEncodings) {
    struct Row {
        const char* label;
        // nullopt marks a label whose lookup must come back empty.
        std::optional<std::string_view> name;
    };
    const Row rows[] = {
        {"iso-8859-1", "windows-1252"},
        {" LATIN1\t", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"ascii", "windows-1252"},
        {"cp819", "windows-1252"},
        {"utf8", "UTF-8"},
        {"UNICODE-1-1-UTF-8", "UTF-8"},
        {"iso-8859-9", "windows-1254"},
        {"tis-620", "windows-874"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"x-sjis", "Shift_JIS"},
        {"gb2312", "GBK"},
        {"iso-2022-kr", "replacement"},
        {"unicode", "UTF-16LE"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
        {"latin-1", std::nullopt},
        {"utf-7", std::nullopt},
        {"", std::nullopt},
        {"windows-1252 x", std::nullopt},
        {"an unreasonably long label that names nothing at all", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::optional<Encoding> encoding = encoding_for_label(row.label);
        // ASSERT stops the row on a mismatch, so *row.name below is only dereferenced when both
        // sides agree a name exists.
        ASSERT_EQ(encoding.has_value(), row.name.has_value());
        if (encoding) EXPECT_EQ(encoding_name(*encoding), *row.name);
    }
}

TEST(Charset, DecodersReadErrorsAsReplacementCharacters) {
    struct Row {
        const char* name;
        Encoding encoding;
        // Rows whose bytes hold a NUL build the string with an explicit length; a plain literal
        // would stop at the NUL.
        std::string bytes;
        std::string text;
    };
    // The expected texts show each malformed input becoming U+FFFD, never an error. UTF-8:
    // "\xE2\x82" is a three-byte start cut short by "b" and gives one U+FFFD, while "\xC0\xAF"
    // gives two, since C0 can start no sequence and AF is then a stray continuation byte.
    // x-user-defined maps a high byte b to U+F700 + b: 0x80 gives U+F780 and 0xFF gives U+F7FF. In
    // the UTF-16LE error row, "=\xD8" is a high surrogate followed by "a", so it stands alone, and
    // the final "b" is half a code unit.
    const std::vector<Row> rows = {
        {"windows-1252 punctuation", Encoding::windows_1252, "It\x92s \x93q\x94 \x80 \x85",
         "It\u2019s \u201cq\u201d \u20ac \u2026"},
        {"windows-1252 bytes it leaves to the C1 controls", Encoding::windows_1252, "\x81\x9d",
         "\u0081\u009d"},
        {"windows-1253 byte it leaves unmapped", Encoding::windows_1253, "a\xAA", "a\uFFFD"},
        {"UTF-8: one replacement per broken sequence", Encoding::utf_8,
         "a\xE2\x82"
         "b\xC0\xAF",
         "a\uFFFDb\uFFFD\uFFFD"},
        {"UTF-16LE pair", Encoding::utf_16le, std::string("=\xD8\x42\xDE", 4), "\U0001F642"},
        {"UTF-16LE lone surrogate and odd byte", Encoding::utf_16le,
         std::string("=\xD8"
                     "a\0b",
                     5),
         "\uFFFDa\uFFFD"},
        {"UTF-16BE", Encoding::utf_16be, std::string("\0h\0i", 4), "hi"},
        {"replacement: any bytes are one", Encoding::replacement, "abc", "\uFFFD"},
        {"replacement: no bytes are none", Encoding::replacement, "", ""},
        {"x-user-defined", Encoding::x_user_defined, "a\x80\xFF", "a\uF780\uF7FF"},
        {"Shift_JIS, a lead byte at the end", Encoding::shift_jis, "\x93\xFA\x93", "\u65E5\uFFFD"},
        {"Shift_JIS, a byte that starts nothing", Encoding::shift_jis,
         "a\xA0"
         "b",
         "a\uFFFDb"},
        {"ISO-2022-JP", Encoding::iso_2022_jp, "\x1B$BF|\x1B(B!", "\u65E5!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // decode_text returns UTF-8; rows compare whole strings, so any extra or missing U+FFFD
        // fails.
        EXPECT_EQ(decode_text(row.bytes, row.encoding), row.text);
    }
}

// A byte order mark overrides the encoding passed in and is stripped from the text: the UTF-8 mark
// beats windows-1252 and the UTF-16LE mark beats UTF-8. Without a mark the given encoding is used.
TEST(Charset, AByteOrderMarkWinsAndUndeclaredTextFallsBack) {
    EXPECT_EQ(decode_with_bom("\xEF\xBB\xBF"
                              "caf\xC3\xA9",
                              Encoding::windows_1252),
              "caf\u00e9");
    EXPECT_EQ(decode_with_bom(std::string("\xFF\xFEh\0", 4), Encoding::utf_8), "h");
    EXPECT_EQ(decode_with_bom("caf\xE9", Encoding::windows_1252), "caf\u00e9");
    // decode_undeclared keeps bytes that form valid UTF-8 as UTF-8.
    EXPECT_EQ(decode_undeclared("caf\xC3\xA9"), "caf\u00e9");
    // Otherwise it reads them as windows-1252, so "\xE9" becomes é and "\x80" the euro sign.
    EXPECT_EQ(decode_undeclared("caf\xE9 \x80"), "caf\u00e9 \u20ac");
}

}  // namespace
}  // namespace lumarth::mail
