// How IMAP responses are read, how arguments go on the wire, how refusals are classified and
// what the header scan searches for.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/imap/client.h"
#include "mail/imap/parser.h"
#include "mail/imap/session.h"

namespace lumarth::mail {
namespace {

using imap::RawResponse;
using imap::Response;

// A raw response as the reader would build it: text, then each literal's bytes after its "{n}".
RawResponse raw(std::vector<std::string> parts) {
    RawResponse out;
    // Even-indexed parts are response text and odd-indexed parts are literal bodies. Each literal
    // is recorded as (offset, length) before its bytes are appended, so the offset points at its
    // first byte. For example, raw({"X {3}", "abc", ")"}) gives bytes "X {3}abc)" and one literal
    // at offset 5, length 3.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i % 2 == 1) out.literals.push_back({out.bytes.size(), parts[i].size()});
        out.bytes += parts[i];
    }
    return out;
}

// The code keyword is upper-cased ("alert" becomes "ALERT") while text keeps the bracketed code
// verbatim. code_argument is what follows the code inside the brackets, empty when nothing does.
// Continuations have no keyword and carry everything after "+ " as text.
TEST(ImapParser, ReadsStatusResponsesWithTheirCodes) {
    struct Row {
        const char* name;
        const char* line;
        Response::Kind kind;
        const char* keyword;
        const char* code;
        const char* argument;
        const char* text;
    };
    const Row rows[] = {
        {"untagged OK with a code", "* OK [UIDVALIDITY 1713] UIDs valid", Response::Kind::untagged,
         "OK", "UIDVALIDITY", "1713", "[UIDVALIDITY 1713] UIDs valid"},
        {"tagged NO, code in lower case", "A0002 no [alert] Application-specific password",
         Response::Kind::tagged, "NO", "ALERT", "", "[alert] Application-specific password"},
        {"tagged without text", "A0003 OK", Response::Kind::tagged, "OK", "", "", ""},
        {"BYE", "* BYE server shutting down", Response::Kind::untagged, "BYE", "", "",
         "server shutting down"},
        {"continuation", "+ eyJzdGF0dXMiOiI0MDEifQ==", Response::Kind::continuation, "", "", "",
         "eyJzdGF0dXMiOiI0MDEifQ=="},
        {"bare continuation", "+", Response::Kind::continuation, "", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A single part means a response with no literals.
        const RawResponse r = raw({row.line});
        auto parsed = imap::parse_response(r);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->kind, row.kind);
        EXPECT_EQ(parsed->keyword, row.keyword);
        EXPECT_EQ(parsed->code, row.code);
        EXPECT_EQ(parsed->code_argument, row.argument);
        EXPECT_EQ(parsed->text, row.text);
    }
}

// One FETCH response with a nested flag list, a section name that itself contains a bracketed list
// with spaces, a literal, a quoted date, an escaped quoted string and NIL.
TEST(ImapParser, ReadsFetchDataWithLiteralsSectionsAndQuotedStrings) {
    // The literal holds "(x)" and "{3}", so the parser must take its bytes by length rather than
    // reading them as syntax.
    const std::string header = "From: a@b.c\r\nSubject: (x) {3}\r\n\r\n";
    const RawResponse r =
        raw({"* 12 FETCH (UID 4021 FLAGS (\\Seen $Junk) BODY[HEADER.FIELDS (FROM TO)] {" +
                 std::to_string(header.size()) + "}",
             header, " INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" X \"a\\\"b\\\\c\" Y NIL)"});
    auto parsed = imap::parse_response(r);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->keyword, "FETCH");
    EXPECT_EQ(parsed->number, 12u);
    // Item names match regardless of case: "uid" finds UID.
    ASSERT_NE(imap::fetch_item(*parsed, "uid"), nullptr);
    EXPECT_EQ(imap::fetch_item(*parsed, "UID")->number(), 4021u);
    const imap::Value* flags = imap::fetch_item(*parsed, "FLAGS");
    ASSERT_NE(flags, nullptr);
    ASSERT_EQ(flags->items.size(), 2u);
    EXPECT_EQ(flags->items[0].text, "\\Seen");
    // A section item is looked up by its whole bracketed name, inner spaces included.
    const imap::Value* section = imap::fetch_item(*parsed, "BODY[HEADER.FIELDS (FROM TO)]");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->kind, imap::Value::Kind::string);
    EXPECT_EQ(section->text, header);
    EXPECT_EQ(imap::fetch_item(*parsed, "INTERNALDATE")->text, "17-Jul-1996 02:44:25 -0700");
    // Copies keep an unescaped string's bytes their own.
    const Response copy = *parsed;
    EXPECT_EQ(imap::fetch_item(copy, "X")->text, "a\"b\\c");
    EXPECT_EQ(imap::fetch_item(copy, "Y")->kind, imap::Value::Kind::nil);
}

// A handler takes a body out of its response: bytes of the raw response are handed over in the
// response's own buffer (never copied), bytes the value owns are copied and the response stays.
TEST(ImapParser, TakesAStringOutOfItsResponse) {
    // Large body, so pointer comparisons below tell a buffer handed over from a copy.
    const std::string body(300000, 'm');
    struct Row {
        const char* name;
        RawResponse response;
        const char* item;
        std::string expected;
        bool from_raw;  // the response's buffer is handed over
    };
    std::vector<Row> rows;
    // A literal's bytes lie in the raw buffer, so they can be handed over.
    rows.push_back({"literal", raw({"* 3 FETCH (UID 9 BODY[] {300000}", body, " FLAGS ())"}),
                    "BODY[]", body, true});
    // An empty literal is expected to be copied, not handed over.
    rows.push_back(
        {"empty literal", raw({"* 3 FETCH (UID 9 BODY[] {0}", "", ")"}), "BODY[]", "", false});
    rows.push_back(
        {"quoted string without escapes", raw({"* 3 FETCH (UID 9 X \"a b\")"}), "X", "a b", true});
    // Unescaping makes the value hold bytes of its own, so they are copied and the response keeps
    // its buffer.
    rows.push_back(
        {"unescaped quoted string", raw({"* 3 FETCH (UID 9 X \"a\\\"b\")"}), "X", "a\"b", false});
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // take_bytes hands the buffer over with the bytes left where they lie.
            RawResponse whole = row.response;
            auto parsed = imap::parse_response(whole);
            ASSERT_TRUE(parsed);
            // Handing over only happens when the parsed response points at the RawResponse it came
            // from.
            parsed->raw = &whole;
            const char* buffer = whole.bytes.data();
            imap::TakenBytes taken =
                imap::take_bytes(*parsed, *imap::fetch_item(*parsed, row.item));
            EXPECT_EQ(taken.view(), row.expected);
            if (row.from_raw) {
                // The value still lies where it lay in the original bytes: buffer plus offset
                // equals the place where the expected text is first found in them.
                EXPECT_EQ(taken.buffer.data(), buffer);
                EXPECT_EQ(
                    taken.buffer.data() + taken.offset,
                    std::string_view(row.response.bytes).find(row.expected) + taken.buffer.data());
                EXPECT_TRUE(whole.bytes.empty());
            }
        }
        // Second half: raw is not set, so take_string must copy, and the UID must still read
        // afterwards.
        auto parsed = imap::parse_response(row.response);
        ASSERT_TRUE(parsed);
        const imap::Value* value = imap::fetch_item(*parsed, row.item);
        ASSERT_NE(value, nullptr);
        // Without the raw response at hand the bytes are copied.
        EXPECT_EQ(imap::take_string(*parsed, *value), row.expected);
        ASSERT_EQ(imap::fetch_item(*parsed, "UID")->number(), 9u);

        // With raw set, a hand-over leaves the returned string in the response's own allocation,
        // and the RawResponse is left with no bytes and no literals.
        parsed->raw = &row.response;
        const char* buffer = row.response.bytes.data();
        const std::string taken = imap::take_string(*parsed, *value);
        EXPECT_EQ(taken, row.expected);
        if (row.from_raw) {
            EXPECT_EQ(taken.data(), buffer);
            EXPECT_TRUE(row.response.bytes.empty());
            EXPECT_TRUE(row.response.literals.empty());
        } else {
            // A copy leaves the response's buffer where it was and its other items readable.
            EXPECT_EQ(row.response.bytes.data(), buffer);
            EXPECT_EQ(imap::fetch_item(*parsed, "UID")->number(), 9u);
        }
    }
}

// A trailing parenthesised MODSEQ is not counted among the result numbers.
TEST(ImapParser, ReadsSearchResults) {
    auto found = imap::parse_response(raw({"* SEARCH 2 84 882"}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->numbers, (std::vector<std::uint32_t>{2, 84, 882}));
    auto none = imap::parse_response(raw({"* SEARCH"}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->numbers.empty());
    auto modseq = imap::parse_response(raw({"* SEARCH 4 5 (MODSEQ 917162500)"}));
    ASSERT_TRUE(modseq);
    EXPECT_EQ(modseq->numbers, (std::vector<std::uint32_t>{4, 5}));
}

// Each row must be refused outright, never returned part-parsed. A tagged BYE is refused while an
// untagged BYE is accepted above. "{5}" with no literal registered has no bytes to take.
// 4294967296 is 2^32, one past the largest 32-bit value. A hundred nested lists are more than the
// parser will follow.
TEST(ImapParser, RefusesWhatItCannotRead) {
    struct Row {
        const char* name;
        RawResponse response;
    };
    const std::vector<Row> rows = {
        {"empty", raw({""})},
        {"star alone", raw({"*"})},
        {"tagged without status", raw({"A1 FETCH"})},
        {"tagged BYE", raw({"A1 BYE no"})},
        {"FETCH without a list", raw({"* 1 FETCH UID 5"})},
        {"unclosed list", raw({"* 1 FETCH (UID 5"})},
        {"unclosed quote", raw({"* 1 FETCH (X \"abc)"})},
        {"literal without its bytes", raw({"* 1 FETCH (X {5})"})},
        {"search with a word", raw({"* SEARCH 1 two"})},
        {"search number over 32 bits", raw({"* SEARCH 4294967296"})},
        {"lists nested too deep",
         raw({"* 1 FETCH " + std::string(100, '(') + std::string(100, ')')})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(imap::parse_response(row.response));
    }
}

TEST(ImapWire, ArgumentsAreQuotedOrSentAsLiterals) {
    struct Row {
        const char* name;
        std::string text;
        bool literal;
        std::string wire;
    };
    const Row rows[] = {
        {"plain", "ann@example.test", false, "\"ann@example.test\""},
        {"quote and backslash", "a\"b\\c", false, "\"a\\\"b\\\\c\""},
        {"empty", "", false, "\"\""},
        {"tab is fine quoted", "a\tb", false, "\"a\tb\""},
        {"8-bit", "p\xc3\xa4ss", true, "p\xc3\xa4ss"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto wire = imap::imap_wire_string(row.text);
        ASSERT_TRUE(wire);
        EXPECT_EQ(wire->literal, row.literal);
        EXPECT_EQ(wire->text, row.wire);
    }
    // The NUL case is built with an explicit length of 3 so the NUL survives.
    for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(imap::imap_wire_string(bad));
    }
}

// Rows are checked against lower-cased text and run in a fixed order, so one text matching two
// rules takes the earlier one: an app-password phrase beats "IMAP disabled". "disabled" without
// "imap" is only a plain sign-in failure. Text matching no rule, empty text included, falls to
// MAIL_SIGN_IN_FAILED. Invalid UTF-8 bytes do not stop the rest of the text from matching.
TEST(ImapRefusal, TheFirstMatchingRuleDecides) {
    struct Row {
        const char* name;
        const char* text;
        const char* code;
    };
    const Row rows[] = {
        {"app password", "[ALERT] Application-specific password required",
         "MAIL_APP_PASSWORD_REQUIRED"},
        {"app password, lower case", "please use an app password", "MAIL_APP_PASSWORD_REQUIRED"},
        {"app password beats disabled", "IMAP disabled: use an App-Specific Password",
         "MAIL_APP_PASSWORD_REQUIRED"},
        {"imap not enabled", "[CONTACTADMIN] IMAP access is not enabled", "MAIL_IMAP_DISABLED"},
        {"German", "Der IMAP-Zugriff ist nicht aktiviert", "MAIL_IMAP_DISABLED"},
        {"disabled without imap", "Your account is disabled", "MAIL_SIGN_IN_FAILED"},
        {"web alert code", "[WEBALERT https://x.example] please sign in", "MAIL_SIGN_IN_BLOCKED"},
        {"web browser", "Log in via your web browser first", "MAIL_SIGN_IN_BLOCKED"},
        {"unavailable code", "[UNAVAILABLE] Temporary authentication failure",
         "MAIL_SERVER_UNREACHABLE"},
        {"too many connections", "Too many simultaneous connections", "MAIL_SERVER_UNREACHABLE"},
        {"plain failure", "[AUTHENTICATIONFAILED] Invalid credentials", "MAIL_SIGN_IN_FAILED"},
        {"empty", "", "MAIL_SIGN_IN_FAILED"},
        // Full Unicode lower-casing: capital sharp s and Greek capitals fold, and the Turkish
        // dotted capital I becomes i plus a combining dot, so it does not spell "imap".
        {"German capitals", "IMAP-ZUGRIFF DEAKTIVIERT", "MAIL_IMAP_DISABLED"},
        {"dotted capital I", "\xc4\xb0MAP DISABLED", "MAIL_SIGN_IN_FAILED"},
        {"invalid UTF-8", "\xff\xfe IMAP DISABLED", "MAIL_IMAP_DISABLED"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const core::AppError error = classify_sign_in_refusal(row.text);
        EXPECT_EQ(error.code, row.code);
        // Only the unreachable-server case is expected to be retryable.
        EXPECT_EQ(error.retryable, std::string(row.code) == "MAIL_SERVER_UNREACHABLE");
    }
}

// The search reaches back 24 months to the same day. Where that day does not exist, it becomes the
// month's last day: 29 Feb 2028 gives 28 Feb 2026. Days carry no leading zero ("1-Dec-2024").
TEST(ImapScanSearch, ReachesBackTwentyFourMonthsOrAfterTheStoredUid) {
    using namespace std::chrono;
    struct Row {
        const char* name;
        sys_days today;
        const char* criteria;
    };
    const Row rows[] = {
        {"ordinary day", sys_days{2026y / 1 / 15}, "SINCE 15-Jan-2024"},
        {"31 March", sys_days{2026y / 3 / 31}, "SINCE 31-Mar-2024"},
        {"29 February", sys_days{2028y / 2 / 29}, "SINCE 28-Feb-2026"},
        {"leap day two years on", sys_days{2026y / 2 / 28}, "SINCE 28-Feb-2024"},
        {"first of the month", sys_days{2026y / 12 / 1}, "SINCE 1-Dec-2024"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // 23:59 past midnight checks that the time of day never pushes the date forward.
        EXPECT_EQ(date_search_criteria(row.today + hours(23) + minutes(59)), row.criteria);
    }
    // The search asks for every UID above the stored one: 120 gives "UID 121:*" and 0 gives "UID
    // 1:*".
    EXPECT_EQ(uid_search_criteria(120), "UID 121:*");
    EXPECT_EQ(uid_search_criteria(0), "UID 1:*");
    // At the 32-bit maximum there is no next UID, and the range stays at 4294967295 rather than
    // wrapping to 0.
    EXPECT_EQ(uid_search_criteria(4294967295u), "UID 4294967295:*");
}

}  // namespace
}  // namespace lumarth::mail
