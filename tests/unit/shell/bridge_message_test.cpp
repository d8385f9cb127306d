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
    const std::string head = R"([7,"app_info",{"pad":")";
    const std::string tail = "\"}]";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(BridgeMessage, ReadsTheIdTheCommandAndItsArguments) {
    struct Row {
        const char* name;
        std::string call;
        std::uint64_t id;
        std::string command;
        const char* args;
    };
    const Row rows[] = {
        {"an object", R"([1,"auth_login",{"email":"a@b.c"}])", 1, "auth_login",
         R"({"email":"a@b.c"})"},
        {"arguments that are not an object", R"([0,"app_info",[1,"x"]])", 0, "app_info",
         R"([1,"x"])"},
        {"a command with a line break, escaped", R"([12,"a\nb",null])", 12, "a\nb", "null"},
        {"the largest id", R"([999999999999999,"x",{}])", 999'999'999'999'999, "x", "{}"},
        {"nesting of 400", "[3,\"x\"," + nested(400) + "]", 3, "x", nullptr},
        {"exactly the size limit", call_of_size(kMaxMessageBytes), 7, "app_info", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto message = read_bridge_message(row.call);
        ASSERT_TRUE(message.has_value()) << message.error().reason;
        EXPECT_EQ(message->id, row.id);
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
        {"an id with a leading zero", R"([01,"app_info",{}])", 0, "malformed message"},
        {"a negative id", R"([-1,"app_info",{}])", 0, "malformed message"},
        {"an id of 16 digits", R"([1000000000000000,"app_info",{}])", 0, "malformed message"},
        {"a blank before the comma", R"([5 ,"app_info",{}])", 0, "malformed message"},
        {"no arguments", R"([5,"app_info"])", 5, "malformed message"},
        {"a fourth member", R"([5,"app_info",{},{}])", 5, "malformed message"},
        {"a command that is not JSON", R"([5,app_info,{}])", 5, "malformed message"},
        {"a command that is not text", R"([5,["app_info"],{}])", 5, "malformed message"},
        {"arguments that are not JSON", R"([5,"app_info",{])", 5, "malformed message"},
        {"arguments with trailing text", R"([5,"app_info",{} {}])", 5, "malformed message"},
        {"text after the call", R"([5,"app_info",{}] {})", 5, "malformed message"},
        {"a duplicated key", R"([5,"app_info",{"a":1,"a":2}])", 5, "malformed message"},
        {"nesting deeper than 512", "[5,\"x\"," + nested(600) + "]", 5, "malformed message"},
        {"invalid UTF-8", "[5,\"app_info\",\"\xff\"]", 5, "malformed message"},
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

// A long text crosses beside its call and goes back to the one place the call left for it.
TEST(BridgeMessage, LongTextsGoBackWhereTheCallLeftTheirPlaces) {
    struct Row {
        const char* name;
        std::string args;
        std::vector<std::string_view> texts;
        const char* result;  // the arguments afterwards; null when the call is refused
    };
    const Row rows[] = {
        {"two texts in their places",
         R"({"kind":"x","contents":{"__lumarthText":1},"date":{"__lumarthText":0}})",
         {"D", "C"},
         R"({"kind":"x","contents":"C","date":"D"})"},
        {"a text with every kind of character",
         R"({"pad":{"__lumarthText":0}})",
         {std::string_view("a\0\"\\\n\xc3\xa9\xf0\x9f\x99\x82", 11)},
         "{\"pad\":\"a\\u0000\\\"\\\\\\n\xc3\xa9\xf0\x9f\x99\x82\"}"},
        {"a text no place names is dropped",
         R"({"x":{"__lumarthText":0}})",
         {"a", "b"},
         R"({"x":"a"})"},
        {"without texts a look-alike stays",
         R"({"x":{"__lumarthText":0}})",
         {},
         R"({"x":{"__lumarthText":0}})"},
        {"places are only top-level arguments",
         R"({"x":{"y":{"__lumarthText":0}}})",
         {"a"},
         R"({"x":{"y":{"__lumarthText":0}}})"},
        {"a member beside it makes no place",
         R"({"x":{"__lumarthText":0,"y":1}})",
         {"a"},
         R"({"x":{"__lumarthText":0,"y":1}})"},
        {"arguments that are not an object",
         R"([{"__lumarthText":0}])",
         {"a"},
         R"([{"__lumarthText":0}])"},
        {"a place beyond the texts", R"({"x":{"__lumarthText":2}})", {"a", "b"}, nullptr},
        {"a place that is not a number", R"({"x":{"__lumarthText":"0"}})", {"a"}, nullptr},
        {"a negative place", R"({"x":{"__lumarthText":-1}})", {"a"}, nullptr},
        {"a text that is not UTF-8", R"({"x":{"__lumarthText":0}})", {"\xff"}, nullptr},
        {"a long text broken past its ASCII start",
         R"({"x":{"__lumarthText":0}})",
         {"0123456789abcdef0123456789\xc3(tail"},
         nullptr},
        {"a surrogate written as UTF-8",
         R"({"x":{"__lumarthText":0}})",
         {"abcdefgh\xed\xa0\x80"},
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto message = read_bridge_message("[9,\"save_text\"," + row.args + "]");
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

TEST(BridgeMessage, TheIdIsReadFromTheFrontAloneAndTheAnswerNamesIt) {
    // A call cut off after its front still names itself: the refusal reaches the right promise.
    EXPECT_EQ(bridge_call_id(R"([42,"app_info",{"pad":"xx)"), 42u);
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
