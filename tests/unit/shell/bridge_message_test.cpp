#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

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

// A message of exactly `size` bytes whose arguments are one string.
std::string message_of_size(std::size_t size) {
    const std::string head = kToken + "\n\"app_info\"\n{\"pad\":\"";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(BridgeMessage, ReadsTheCommandAndItsArgumentsAfterThisLaunchsToken) {
    struct Row {
        const char* name;
        std::string text;
        std::string command;
        const char* args;
    };
    const Row rows[] = {
        {"an object", kToken + "\n\"auth_login\"\n{\"email\":\"a@b.c\"}", "auth_login",
         R"({"email":"a@b.c"})"},
        {"arguments that are not an object", kToken + "\n\"app_info\"\n[1,\"x\"]", "app_info",
         R"([1,"x"])"},
        {"a command with a line break, escaped", kToken + "\n\"a\\nb\"\nnull", "a\nb", "null"},
        {"nesting of 400", kToken + "\n\"x\"\n" + nested(400), "x", nullptr},
        {"exactly the size limit", message_of_size(kMaxMessageBytes), "app_info", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto message = read_bridge_message(row.text, kToken);
        ASSERT_TRUE(message.has_value()) << message.error();
        EXPECT_EQ(message->command, row.command);
        if (row.args) {
            EXPECT_EQ(message->args.dump(), row.args);
        }
    }
}

TEST(BridgeMessage, RefusesEverythingElseWithTheReasonThePageReceives) {
    struct Row {
        const char* name;
        std::string text;
        const char* refusal;
    };
    const Row rows[] = {
        {"a byte over the size limit", message_of_size(kMaxMessageBytes + 1), "message too large"},
        {"no line break at all", kToken, "malformed message"},
        {"no token", "\n\"app_info\"\n{}", "forbidden"},
        {"a token of another launch", std::string(64, 'b') + "\n\"app_info\"\n{}", "forbidden"},
        {"the token with a byte more", kToken + "a\n\"app_info\"\n{}", "forbidden"},
        {"the token with a byte less", kToken.substr(1) + "\n\"app_info\"\n{}", "forbidden"},
        {"no arguments", kToken + "\n\"app_info\"", "malformed message"},
        {"a command that is not JSON", kToken + "\napp_info\n{}", "malformed message"},
        {"a command that is not text", kToken + "\n[\"app_info\"]\n{}", "malformed message"},
        {"arguments that are not JSON", kToken + "\n\"app_info\"\n{", "malformed message"},
        {"arguments with trailing text", kToken + "\n\"app_info\"\n{} {}", "malformed message"},
        {"empty arguments", kToken + "\n\"app_info\"\n", "malformed message"},
        {"a duplicated key", kToken + "\n\"app_info\"\n{\"a\":1,\"a\":2}", "malformed message"},
        {"nesting deeper than 512", kToken + "\n\"x\"\n" + nested(600), "malformed message"},
        {"invalid UTF-8", kToken + "\n\"app_info\"\n\"\xff\"", "malformed message"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto message = read_bridge_message(row.text, kToken);
        ASSERT_FALSE(message.has_value());
        EXPECT_EQ(message.error(), row.refusal);
    }
}

TEST(BridgeMessage, WithoutATokenOfItsOwnNothingIsAccepted) {
    EXPECT_EQ(read_bridge_message("\n\"app_info\"\n{}", "").error(), "forbidden");
}

}  // namespace
