#include "core/json.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumarth::core;

TEST(JsonParse, RefusesWhatWouldCrashOrMislead) {
    struct Row {
        const char* name;
        std::string text;
        JsonReadOptions options;
        bool ok;
    };
    const std::string deep_ok = std::string(512, '[') + std::string(512, ']');
    const std::string too_deep = std::string(513, '[') + std::string(513, ']');
    const std::string very_deep = std::string(1'000'000, '[');
    const std::vector<Row> rows = {
        {"nesting at the limit", deep_ok, {}, true},
        {"nesting past the limit", too_deep, {}, false},
        {"a million open brackets", very_deep, {}, false},
        {"objects count as nesting", std::string(600, '{').insert(0, ""), {}, false},
        {"invalid UTF-8 in a string", "\"\xff\xfe\"", {}, false},
        {"overlong UTF-8", "\"\xc0\xaf\"", {}, false},
        {"lone high surrogate", R"("\ud800")", {}, false},
        {"lone low surrogate", R"("\udc00x")", {}, false},
        {"surrogate pair", R"("\ud83d\ude00")", {}, true},
        {"truncated", R"({"a":)", {}, false},
        {"trailing garbage", R"({} x)", {}, false},
        {"empty", "", {}, false},
        {"duplicate key refused on request",
         R"({"a":1,"a":2})",
         {.reject_duplicate_keys = true},
         false},
        {"duplicate key in a nested object",
         R"({"a":{"b":1,"b":1}})",
         {.reject_duplicate_keys = true},
         false},
        {"same key in sibling objects is fine",
         R"([{"a":1},{"a":2}])",
         {.reject_duplicate_keys = true},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto parsed = json_parse(row.text, row.options);
        EXPECT_EQ(parsed.has_value(), row.ok) << (parsed ? parsed->dump() : parsed.error());
    }
}

TEST(JsonParse, KeepsSourceOrderAndTheLastOfRepeatedKeys) {
    auto parsed = json_parse(R"({"z":1,"a":{"y":[1,2.5,"x",null,true]},"z":3})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->dump(), R"({"a":{"y":[1,2.5,"x",null,true]},"z":3})");
    auto refused = json_parse(R"({"z":1,"z":3})", {.reject_duplicate_keys = true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "duplicate field `z`");
}

TEST(JsonParse, ReadsALargeObjectWhole) {
    // One object with many members, as a service reply can hold; every member is kept, in order.
    std::string text = "{";
    constexpr int members = 200'000;
    for (int i = 0; i < members; ++i) {
        if (i) text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += "}";
    auto parsed = json_parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), static_cast<std::size_t>(members));
    EXPECT_EQ(parsed->begin().key(), "k0");
    EXPECT_EQ((*parsed)["k199999"], 199999);
    auto repeated = json_parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->dump(), R"({"b":2,"a":3})");
}

TEST(JsonDump, InvalidTextIsAnErrorNotACrash) {
    EXPECT_FALSE(json_dump_compact(Json(std::string("\xc3"))));
    EXPECT_FALSE(json_dump_pretty(Json{{"k", std::string("\xff")}}));
    EXPECT_EQ(*json_dump_pretty(Json{{"a", 1}}), "{\n  \"a\": 1\n}");
}

TEST(JsonUnexpected, UsesTheDecoderWords) {
    EXPECT_EQ(json_unexpected(Json("x")), "string \"x\"");
    EXPECT_EQ(json_unexpected(Json(5)), "integer `5`");
    EXPECT_EQ(json_unexpected(Json(-5)), "integer `-5`");
    EXPECT_EQ(json_unexpected(Json(1.5)), "floating point `1.5`");
    EXPECT_EQ(json_unexpected(Json(true)), "boolean `true`");
    EXPECT_EQ(json_unexpected(Json()), "null");
    EXPECT_EQ(json_unexpected(Json::array()), "sequence");
    EXPECT_EQ(json_unexpected(Json::object()), "map");
}
