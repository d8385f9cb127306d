// What the program makes of each request, and the exact bytes of its replies.

#include "bridge/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using namespace lumarth::bridge;

TEST(BridgeProtocol, RequestsAreParsedOrRefusedWithTheirWord) {
    enum Kind { hello, pair, paired, invalid, unsupported };
    struct Row {
        const char* name;
        std::string payload;
        Kind expect;
    };
    const Row rows[] = {
        {"hello", R"({"type":"hello","browser":"chrome","extensionVersion":"1.0"})", hello},
        {"pair", R"({"type":"pair","browser":"vivaldi","extensionVersion":"00012.3"})", pair},
        {"paired", R"({"type":"paired","browser":"opera"})", paired},
        {"other members are ignored",
         R"({"type":"hello","browser":"edge","extensionVersion":"1","x":[1]})", hello},
        {"browser names are case-sensitive",
         R"({"type":"hello","browser":"Chrome","extensionVersion":"1.0"})", invalid},
        {"a browser outside the list",
         R"({"type":"pair","browser":"firefox","extensionVersion":"1"})", invalid},
        {"the version must be a string",
         R"({"type":"hello","browser":"chrome","extensionVersion":1})", invalid},
        {"hello without a browser", R"({"type":"hello","extensionVersion":"1"})", invalid},
        {"pair without a version", R"({"type":"pair","browser":"brave"})", invalid},
        {"paired without a browser", R"({"type":"paired"})", invalid},
        {"paired with a number for a browser", R"({"type":"paired","browser":3})", invalid},
        {"an unknown type", R"({"type":"ping"})", unsupported},
        {"an empty type", R"({"type":""})", unsupported},
        {"a type that is no string", R"({"type":7})", invalid},
        {"no type", R"({"browser":"chrome"})", invalid},
        {"an array", "[1,2]", invalid},
        {"a string", R"("hello")", invalid},
        {"empty", "", invalid},
        {"not JSON", "{type:hello}", invalid},
        {"invalid UTF-8", "{\"type\":\"\xff\"}", invalid},
        {"nested far too deep", std::string(100000, '[') + std::string(100000, ']'), invalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto parsed = parse_bridge_request(row.payload);
        switch (row.expect) {
            case hello:
                ASSERT_TRUE(parsed);
                EXPECT_TRUE(std::holds_alternative<HelloRequest>(*parsed));
                break;
            case pair:
                ASSERT_TRUE(parsed);
                EXPECT_TRUE(std::holds_alternative<PairRequestMessage>(*parsed));
                break;
            case paired:
                ASSERT_TRUE(parsed);
                EXPECT_TRUE(std::holds_alternative<PairedRequest>(*parsed));
                break;
            case invalid:
                ASSERT_FALSE(parsed);
                EXPECT_EQ(parsed.error(), "invalid");
                break;
            case unsupported:
                ASSERT_FALSE(parsed);
                EXPECT_EQ(parsed.error(), "unsupported");
                break;
        }
    }
}

TEST(BridgeProtocol, ParsedRequestsCarryTheirFields) {
    auto parsed =
        parse_bridge_request(R"({"type":"pair","browser":"vivaldi","extensionVersion":"2.10"})");
    ASSERT_TRUE(parsed);
    const auto& pair = std::get<PairRequestMessage>(*parsed);
    EXPECT_EQ(pair.browser, "vivaldi");
    EXPECT_EQ(pair.extension_version, "2.10");
}

TEST(BridgeProtocol, ExtensionVersions) {
    struct Row {
        const char* version;
        bool valid;
    };
    const Row rows[] = {{"1", true},     {"1.2.3.4", true},    {"00012.3", true}, {"99999.0", true},
                        {"1..2", false}, {"1.2.3.4.5", false}, {"123456", false}, {"1.2a", false},
                        {"", false},     {".1", false},        {"1.", false},     {"1.-2", false},
                        {" 1", false},   {"\xd9\xa1", false}};  // Arabic-Indic digit one
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        EXPECT_EQ(extension_version_valid(row.version), row.valid);
    }
}

TEST(BridgeProtocol, RepliesAreCompactWithSortedKeys) {
    EXPECT_EQ(hello_reply_bytes(true), R"({"app":"lumarth","signedIn":true,"version":"0.3.5"})");
    EXPECT_EQ(hello_reply_bytes(false), R"({"app":"lumarth","signedIn":false,"version":"0.3.5"})");
    EXPECT_EQ(error_reply_bytes("too_large"), R"({"error":"too_large"})");
    EXPECT_EQ(signed_out_reply_bytes(), R"({"signedOut":true})");
    EXPECT_EQ(declined_reply_bytes(), R"({"declined":true})");
    EXPECT_EQ(code_reply_bytes("K7Q/X \"2\""), R"({"code":"K7Q/X \"2\""})");
    EXPECT_EQ(ok_reply_bytes(), R"({"ok":true})");
}

}  // namespace
