#include "core/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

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

// The last of a repeated key wins, at the place where it came last; a reply that repeats many
// keys many times is read in one pass (it used to cost a shift of the object per repetition).
TEST(JsonParse, RepeatedKeysKeepTheLastWhereItCame) {
    struct Row {
        const char* name;
        std::string text;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"three rounds", R"({"a":1,"b":2,"a":3,"c":4,"b":5,"a":6})", R"({"c":4,"b":5,"a":6})"},
        {"a repeated container", R"({"a":[1],"b":{"x":1,"x":2},"a":{"y":[]}})",
         R"({"b":{"x":2},"a":{"y":[]}})"},
        {"objects inside an array", R"([{"k":1,"k":2},{"k":3},{"j":0,"k":4,"j":5}])",
         R"([{"k":2},{"k":3},{"k":4,"j":5}])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto parsed = json_parse(row.text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->dump(), row.want);
    }

    constexpr int keys = 50'000;
    constexpr int rounds = 4;
    std::string text = "{";
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < keys; ++k) {
            if (text.size() > 1) text += ',';
            text += "\"k" + std::to_string(k) + "\":" + std::to_string(round);
        }
    }
    text += "}";
    auto parsed = json_parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), static_cast<std::size_t>(keys));
    EXPECT_EQ(parsed->begin().key(), "k0");
    for (const auto& [key, value] : parsed->items()) ASSERT_EQ(value, rounds - 1) << key;
}

TEST(JsonParse, CountsEveryValueAgainstTheBudget) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t max_values;
        bool ok;
    };
    // n empty arrays inside one: n + 1 values in 3n + 1 bytes, the cheapest text for the most
    // values that each cost an allocation.
    const auto empties = [](std::size_t n) {
        std::string text = "[";
        for (std::size_t i = 0; i < n; ++i) text += i ? ",[]" : "[]";
        return text + "]";
    };
    const std::vector<Row> rows = {
        {"empty arrays at the budget", empties(9), 10, true},
        {"one empty array past it", empties(10), 10, false},
        {"a scalar alone", "null", 1, true},
        {"every kind counts", R"([{"a":1},"s",true,null,2.5])", 7, true},
        {"every kind counts, one short", R"([{"a":1},"s",true,null,2.5])", 6, false},
        {"keys are not values", R"({"a":1,"b":2,"c":3})", 4, true},
        {"a deep value past the budget", std::string(20, '[') + std::string(20, ']'), 19, false},
        {"no budget given", empties(100'000), std::numeric_limits<std::size_t>::max(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto parsed = json_parse(row.text, {.max_values = row.max_values});
        EXPECT_EQ(parsed.has_value(), row.ok);
        if (!parsed) {
            EXPECT_EQ(parsed.error(), kJsonTooManyValues);
        }
    }
    // The depth limit still speaks for itself when both would refuse.
    auto deep = json_parse(std::string(600, '['), {.max_values = 1000});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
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

// The program's reader against nlohmann's own parser, the reference it replaced: the same texts
// are accepted and give the same value, over hand-picked edges and many small mutations of them.
// json_check accepts exactly what json_parse accepts, and where it calls the text plain, the text
// itself is the value that json_parse builds.
TEST(JsonReader, AgreesWithTheReferenceParserAndWithItsOwnCheck) {
    const std::vector<std::string> seeds = {
        R"({"a":[1,-2,3.5e2,-0.0,0,1E+2,12345678901234567890,-9223372036854775809],"b":"x\"\\\/\b\f\n\r\t"})",
        R"(["\u00e9\u20AC\ud83d\ude00","é€😀",true,false,null,{}])",
        "\xEF\xBB\xBF {\"bom\": 1} \n",
        R"([1e400, -1e400, 1e-400, 0.000000000000000000000000000001])",
        R"({"":{"":[[]]}, "k\u0041": "v"})",
        "[\"\x7f\", \"\xed\x9f\xbf\", \"\xf4\x8f\xbf\xbf\", \"\xee\x80\x80\"]",
        "[01, 1., .5, +1, -, 1e, 1e+, tru, nul, fals]",
        "[\"\xf4\x90\x80\x80\", \"\xed\xa0\x80\", \"\xe0\x9f\xbf\", \"\xc1\xbf\", \"\\u12\", "
        "\"\\x\"]",
        "{\"a\" 1, \"b\":}",
        "[1,]",
        "\t[\r\n]\t",
        // Strings longer than a machine word, read several bytes at a time: each byte of them is
        // replaced below, so a quote, an escape, a control or a non-ASCII byte falls at every
        // place in a word.
        "[\"abcdefghijklmnopqrstuvwxyz 0123456789~\x7f\", "
        "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\xc3\xa9\\n0123456789abcdefgh\"]",
    };
    std::vector<std::string> texts = seeds;
    // Each seed cut short, each byte dropped, and each byte replaced by a few telling ones.
    const std::string replacements = "\"\\{}[],:0-eE.u \xff\xc3\x01";
    for (const std::string& seed : seeds) {
        for (std::size_t i = 0; i < seed.size(); ++i) {
            texts.push_back(seed.substr(0, i));
            texts.push_back(seed.substr(0, i) + seed.substr(i + 1));
            for (char r : replacements) {
                std::string changed = seed;
                changed[i] = r;
                texts.push_back(changed);
            }
        }
    }
    std::size_t accepted = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        auto ours = json_parse(text);
        auto checked = json_check(text);
        Json reference;
        bool reference_ok = true;
        try {
            reference = Json::parse(text);
        } catch (const std::exception&) {
            reference_ok = false;
        }
        ASSERT_EQ(ours.has_value(), reference_ok) << (ours ? ours->dump() : ours.error());
        ASSERT_EQ(checked.has_value(), ours.has_value());
        if (!ours) continue;
        ++accepted;
        EXPECT_EQ(ours->dump(), reference.dump());
        if (checked->plain) {
            EXPECT_EQ(Json::parse(json_value_text(text)).dump(), ours->dump());
        }
    }
    EXPECT_GT(accepted, 100u);
}

TEST(JsonReader, TheCheckTellsWhatABuiltValueWouldChange) {
    struct Row {
        const char* name;
        std::string text;
        bool plain;
    };
    const std::vector<Row> rows = {
        {"plain", R"({"a":[{"b":1},{"b":2}],"c":-0.0,"d":-1})", true},
        {"a key twice", R"({"a":1,"b":2,"a":3})", false},
        {"a key twice, once escaped", R"({"a":1,"\u0061":3})", false},
        {"a key twice among many",
         [] {
             std::string t = "{";
             for (int i = 0; i < 100; ++i) t += "\"k" + std::to_string(i) + "\":0,";
             return t + "\"k7\":1}";
         }(),
         false},
        {"the integer -0", "[-0]", false},
        {"the same key in sibling objects", R"([{"a":1},{"a":2}])", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto checked = json_check(row.text);
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(checked->plain, row.plain);
    }
    EXPECT_EQ(json_check(R"({"a":1,"a":2})", {.reject_duplicate_keys = true}).error(),
              "duplicate field `a`");
    EXPECT_EQ(json_check("[[1,2],[3]]", {.max_values = 5}).error(), kJsonTooManyValues);
    EXPECT_EQ(json_check("[[[]]]", {.max_depth = 2}).error(), "recursion limit exceeded");
    EXPECT_EQ(json_value_text("\xEF\xBB\xBF \n[1]\t "), "[1]");
}

// The compact writer gives nlohmann's dump() byte for byte, refusals included.
TEST(JsonDump, CompactTextIsTheReferenceWritersByteForByte) {
    std::vector<Json> values = {
        Json::parse(
            R"({"a":[1,-2,3.5e2,-0.0,0,1E+2,12345678901234567890,-9223372036854775808,1e-7],"b":null})"),
        Json("\x01\x08\t\n\x0b\x0c\r\x1f\x7f\"\\/ é€😀"),
        Json{{"k\ney", Json::array({true, false, Json::object(), Json::array()})}},
        Json(std::string(1 << 20, 'x')),
    };
    std::string all_bytes;
    for (int c = 1; c < 0x80; ++c) all_bytes.push_back(static_cast<char>(c));
    values.emplace_back(all_bytes);
    for (const Json& value : values) {
        auto ours = json_dump_compact(value);
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_TRUE(*ours == value.dump());
    }
    for (const std::string bad : {"\xc3", "a\xff", "\xed\xa0\x80", "ok\xf4\x90\x80\x80"}) {
        const Json value = Json::array({"fine", bad});
        std::string reference;
        try {
            (void)value.dump();
        } catch (const std::exception& ex) {
            reference = ex.what();
        }
        auto ours = json_dump_compact(value);
        ASSERT_FALSE(ours);
        EXPECT_EQ(ours.error(), reference);
    }
}
