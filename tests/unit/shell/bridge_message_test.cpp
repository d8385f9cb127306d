#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using lumarth::shell::bridge_answer_front;
using lumarth::shell::bridge_answer_text;
using lumarth::shell::bridge_attach_texts;
using lumarth::shell::bridge_call_id;
using lumarth::shell::bridge_token_matches;
using lumarth::shell::kMaxAnswerFront;
using lumarth::shell::kMaxMessageBytes;
using lumarth::shell::read_bridge_message;

namespace {

const std::string kToken(64, 'a');

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += '[';
    text += '0';
    for (int i = 0; i < depth; ++i) text += ']';
    return text;
}

// A call of exactly `size` bytes whose arguments are one string.
std::string call_of_size(std::size_t size) {
    const std::string head = R"([7,0,"app_info",{"pad":")";
    const std::string tail = "\"}]";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(BridgeMessage, ReadsTheIdTheCommandAndItsArguments) {
    struct Row {
        const char* name;
        std::string call;
        std::uint64_t id;
        std::size_t texts;
        std::string command;
        const char* args;
    };
    const Row rows[] = {
        {"an object", R"([1,0,"auth_login",{"email":"a@b.c"}])", 1, 0, "auth_login",
         R"({"email":"a@b.c"})"},
        {"arguments that are not an object", R"([0,0,"app_info",[1,"x"]])", 0, 0, "app_info",
         R"([1,"x"])"},
        {"a command with a line break, escaped", R"([12,0,"a\nb",null])", 12, 0, "a\nb", "null"},
        {"the largest id", R"([999999999999999,0,"x",{}])", 999'999'999'999'999, 0, "x", "{}"},
        {"the most texts a call can bring", R"([4,128,"x",{}])", 4, 128, "x", "{}"},
        {"nesting of 400", "[3,0,\"x\"," + nested(400) + "]", 3, 0, "x", nullptr},
        {"exactly the size limit", call_of_size(kMaxMessageBytes), 7, 0, "app_info", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto message = read_bridge_message(row.call);
        ASSERT_TRUE(message.has_value()) << message.error().reason;
        EXPECT_EQ(message->id, row.id);
        EXPECT_EQ(message->texts, row.texts);
        EXPECT_EQ(message->command, row.command);
        if (row.args) {
            EXPECT_EQ(message->args.dump(), row.args);
        }
    }
}

TEST(BridgeMessage, RefusesEverythingElseNamingTheCallWhenItsFrontSaysWhichItIs) {
    struct Row {
        const char* name;
        std::string call;
        std::uint64_t id;  // 0 when the front names no call
        const char* refusal;
    };
    const Row rows[] = {
        {"a byte over the size limit", call_of_size(kMaxMessageBytes + 1), 7, "message too large"},
        {"empty", "", 0, "malformed message"},
        {"no array", R"({"id":1})", 0, "malformed message"},
        {"no id", R"(["app_info",{}])", 0, "malformed message"},
        {"an id with a leading zero", R"([01,0,"app_info",{}])", 0, "malformed message"},
        {"a negative id", R"([-1,0,"app_info",{}])", 0, "malformed message"},
        {"an id of 16 digits", R"([1000000000000000,0,"app_info",{}])", 0, "malformed message"},
        {"a blank before the comma", R"([5 ,0,"app_info",{}])", 0, "malformed message"},
        {"no count of texts", R"([5,"app_info",{}])", 5, "malformed message"},
        {"a count that is not a number", R"([5,"0","app_info",{}])", 5, "malformed message"},
        {"a negative count", R"([5,-1,"app_info",{}])", 5, "malformed message"},
        {"a count past the most texts", R"([5,129,"app_info",{}])", 5, "malformed message"},
        {"no arguments", R"([5,0,"app_info"])", 5, "malformed message"},
        {"a fifth member", R"([5,0,"app_info",{},{}])", 5, "malformed message"},
        {"a command that is not JSON", R"([5,0,app_info,{}])", 5, "malformed message"},
        {"a command that is not text", R"([5,0,["app_info"],{}])", 5, "malformed message"},
        {"arguments that are not JSON", R"([5,0,"app_info",{])", 5, "malformed message"},
        {"arguments with trailing text", R"([5,0,"app_info",{} {}])", 5, "malformed message"},
        {"text after the call", R"([5,0,"app_info",{}] {})", 5, "malformed message"},
        {"a duplicated key", R"([5,0,"app_info",{"a":1,"a":2}])", 5, "malformed message"},
        {"nesting deeper than 512", "[5,0,\"x\"," + nested(600) + "]", 5, "malformed message"},
        {"invalid UTF-8", "[5,0,\"app_info\",\"\xff\"]", 5, "malformed message"},
        {"a lone surrogate, escaped", R"([5,0,"app_info",{"a":"A\ud800B"}])", 5,
         "malformed message"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto message = read_bridge_message(row.call);
        ASSERT_FALSE(message.has_value());
        EXPECT_EQ(message.error().reason, row.refusal);
        EXPECT_EQ(message.error().id, row.id);
    }
}

TEST(BridgeMessage, OnlyThisLaunchsTokenMatches) {
    EXPECT_TRUE(bridge_token_matches(kToken, kToken));
    for (const std::string& given :
         {std::string(), std::string(64, 'b'), kToken + "a", kToken.substr(1)}) {
        SCOPED_TRACE(given);
        EXPECT_FALSE(bridge_token_matches(given, kToken));
    }
    // Without a token of its own, nothing matches, not even an empty one.
    EXPECT_FALSE(bridge_token_matches("", ""));
}

// The place a call leaves for its n-th long text, as long as the page counted it.
std::string place(std::size_t n, std::size_t length) {
    return R"({"__lumarthText":)" + std::to_string(n) + R"(,"__lumarthLength":)" +
           std::to_string(length) + "}";
}

// A long text crosses beside its call and goes back to the one place the call left for it.
TEST(BridgeMessage, LongTextsGoBackWhereTheCallLeftTheirPlaces) {
    constexpr int kAsMany = -1;  // the call says it brings as many texts as there are
    struct Row {
        const char* name;
        std::string args;
        std::vector<std::string_view> texts;
        const char* result;  // the arguments afterwards; null when the call is refused
        int said = kAsMany;
    };
    const Row rows[] = {
        {"two texts in their places",
         R"({"kind":"x","contents":)" + place(1, 1) + R"(,"date":)" + place(0, 1) + "}",
         {"D", "C"},
         R"({"kind":"x","contents":"C","date":"D"})"},
        {"a text with every kind of character, a character past U+FFFF counting two",
         R"({"pad":)" + place(0, 8) + "}",
         {std::string_view("a\0\"\\\n\xc3\xa9\xf0\x9f\x99\x82", 11)},
         "{\"pad\":\"a\\u0000\\\"\\\\\\n\xc3\xa9\xf0\x9f\x99\x82\"}"},
        {"a text no place names is dropped",
         R"({"x":)" + place(0, 1) + "}",
         {"a", "b"},
         R"({"x":"a"})"},
        {"without texts a look-alike stays",
         R"({"x":)" + place(0, 1) + "}",
         {},
         R"({"x":{"__lumarthText":0,"__lumarthLength":1}})"},
        {"places are only top-level arguments",
         R"({"x":{"y":)" + place(0, 1) + "}}",
         {"a"},
         R"({"x":{"y":{"__lumarthText":0,"__lumarthLength":1}}})"},
        {"a member beside it makes no place",
         R"({"x":{"__lumarthText":0,"__lumarthLength":1,"y":1}})",
         {"a"},
         R"({"x":{"__lumarthText":0,"__lumarthLength":1,"y":1}})"},
        {"a number without a length makes no place",
         R"({"x":{"__lumarthText":0}})",
         {"a"},
         R"({"x":{"__lumarthText":0}})"},
        {"arguments that are not an object",
         "[" + place(0, 1) + "]",
         {"a"},
         R"([{"__lumarthText":0,"__lumarthLength":1}])"},
        {"a place beyond the texts", R"({"x":)" + place(2, 1) + "}", {"a", "b"}, nullptr},
        // Each place would hold a copy: a call of many places naming one long text would take
        // thousands of times the memory it came in.
        {"a text two places name",
         R"({"x":)" + place(0, 1) + R"(,"y":)" + place(0, 1) + "}",
         {"a"},
         nullptr},
        {"a place that is not a number",
         R"({"x":{"__lumarthText":"0","__lumarthLength":1}})",
         {"a"},
         nullptr},
        {"a negative place", R"({"x":{"__lumarthText":-1,"__lumarthLength":1}})", {"a"}, nullptr},
        {"a length that is not a number",
         R"({"x":{"__lumarthText":0,"__lumarthLength":"1"}})",
         {"a"},
         nullptr},
        {"a text shorter than its place says: cut on the way",
         R"({"x":)" + place(0, 5) + "}",
         {"A"},
         nullptr},
        {"a text longer than its place says", R"({"x":)" + place(0, 1) + "}", {"AB"}, nullptr},
        {"a length in bytes, not in UTF-16 units",
         R"({"x":)" + place(0, 2) + "}",
         {"\xc3\xa9"},
         nullptr},
        {"fewer texts than the call said", R"({"x":)" + place(0, 1) + "}", {"a"}, nullptr, 2},
        {"more texts than the call said", R"({"x":)" + place(0, 1) + "}", {"a", "b"}, nullptr, 1},
        {"texts beside a call that said none", R"({"x":1})", {"a"}, nullptr, 0},
        {"a text that is not UTF-8", R"({"x":)" + place(0, 1) + "}", {"\xff"}, nullptr},
        {"a surrogate written as UTF-8",
         R"({"x":)" + place(0, 9) + "}",
         {"abcdefgh\xed\xa0\x80"},
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t said = row.said == kAsMany ? row.texts.size() : row.said;
        auto message =
            read_bridge_message("[9," + std::to_string(said) + ",\"save_text\"," + row.args + "]");
        ASSERT_TRUE(message.has_value());
        auto attached = bridge_attach_texts(*message, row.texts);
        if (!row.result) {
            ASSERT_FALSE(attached.has_value());
            EXPECT_EQ(attached.error().reason, "malformed message");
            EXPECT_EQ(attached.error().id, 9u);
            continue;
        }
        ASSERT_TRUE(attached.has_value());
        EXPECT_EQ(message->args.dump(), row.result);
    }
}

// A long text is checked eight bytes at a time while it is ASCII: a byte beyond ASCII is found in
// every position of such a step, its last included, and a character there is taken and counted.
// A byte that is not UTF-8 is placed with the length a check that missed it would count (a unit a
// byte), so that only the check itself can refuse it.
TEST(BridgeMessage, EveryByteOfALongTextIsChecked) {
    struct Row {
        const char* name;
        std::string_view bytes;
        std::size_t units;  // of a character; 0 for bytes that are not UTF-8
    };
    const Row rows[] = {
        {"a continuation byte alone", "\x80", 0},
        {"a byte UTF-8 never has", "\xff", 0},
        {"a lead byte without its continuation", "\xc3", 0},
        {"a two-byte character", "\xc3\xa9", 1},
        {"a four-byte character", "\xf0\x9f\x99\x82", 2},
    };
    for (const Row& row : rows) {
        for (std::size_t at = 0; at < 24; ++at) {
            SCOPED_TRACE(std::string(row.name) + " at byte " + std::to_string(at));
            std::string text(24, 'a');
            text.replace(at, 1, row.bytes);
            const std::size_t length = row.units > 0 ? 23 + row.units : text.size();
            auto message = read_bridge_message(R"([9,1,"x",{"t":)" + place(0, length) + "}]");
            ASSERT_TRUE(message.has_value());
            auto attached = bridge_attach_texts(*message, {text});
            EXPECT_EQ(attached.has_value(), row.units > 0);
            if (row.units > 0 && attached) EXPECT_EQ(message->args["t"], text);
        }
    }
}

TEST(BridgeMessage, TheIdIsReadFromTheFrontAloneAndTheAnswerNamesIt) {
    // A call cut off after its front still names itself: the refusal reaches the right promise.
    EXPECT_EQ(bridge_call_id(R"([42,0,"app_info",{"pad":"xx)"), 42u);
    EXPECT_EQ(bridge_call_id("[42"), std::nullopt);
    EXPECT_EQ(bridge_answer_text(42, true, R"({"a":[1,"x"]})"), R"([42,true,{"a":[1,"x"]}])");
    EXPECT_EQ(bridge_answer_text(0, false, R"("no answer")"), R"([0,false,"no answer"])");
    const std::string big(1 << 20, 'x');
    const std::string answer = bridge_answer_text(999'999'999'999'999, true, big);
    EXPECT_EQ(answer.size(), big.size() + 23);
    EXPECT_EQ(answer.substr(0, 22), "[999999999999999,true,");
    // The room the commands leave before their answer holds the longest front.
    EXPECT_EQ(bridge_answer_front(42, true), "[42,true,");
    EXPECT_EQ(bridge_answer_front(999'999'999'999'999, false).size(), kMaxAnswerFront);
}

}  // namespace
