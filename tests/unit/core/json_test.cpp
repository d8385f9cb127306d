#include "core/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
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

namespace {

// Hand-picked edges of the grammar, each cut short, with each byte dropped, and with each byte
// replaced by a few telling ones: texts that the reader accepts and refuses in every way.
std::vector<std::string> mutated_texts() {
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
        // Strings longer than the blocks they are read in (16 bytes): each byte of them is
        // replaced below, so a quote, an escape, a control or a non-ASCII byte falls at every
        // place in a block.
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
    return texts;
}

}  // namespace

// The program's reader against nlohmann's own parser, the reference it replaced: the same texts
// are accepted and give the same value, over hand-picked edges and many small mutations of them.
// json_check accepts exactly what json_parse accepts, and where it calls the text plain, the text
// itself is the value that json_parse builds.
TEST(JsonReader, AgreesWithTheReferenceParserAndWithItsOwnCheck) {
    const std::vector<std::string> texts = mutated_texts();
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
        {"keys that differ in their seventh byte", R"({"abcdefg":1,"abcdefh":2})", true},
        {"keys that differ past their seventh byte", R"({"abcdefgh":1,"abcdefgi":2})", true},
        {"a key repeated after an object it holds", R"({"a":1,"b":{"c":1},"b":2})", false},
        {"keys that differ in length only", R"({"abc":1,"abc\u0000":2,"abcd":3})", true},
        {"a long key twice", R"({"abcdefghijklmnop":1,"abcdefghijklmnop":2})", false},
        {"a key repeated after a closed object", R"({"a":{"b":1},"b":2})", true},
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

// ---- reading in pieces ---------------------------------------------------------------------

namespace {

std::string describe(const std::expected<JsonCheck, std::string>& answer) {
    if (!answer) return "refused: " + answer.error();
    return answer->plain ? "plain" : "to be rebuilt";
}

// Feeds `text` to a JsonStreamCheck in pieces that end at `cuts` (ascending, within the text),
// then finishes it. Each read sees all of the text so far in a new buffer, and the previous
// buffer is overwritten with control bytes, as a download buffer that grows moves: a checker that
// kept pointers into an old buffer reads garbage and answers wrongly.
std::expected<JsonCheck, std::string> check_in_pieces(std::string_view text,
                                                      const std::vector<std::size_t>& cuts,
                                                      const JsonReadOptions& options) {
    JsonStreamCheck check(options);
    std::string so_far;
    for (const std::size_t cut : cuts) {
        std::string previous = std::move(so_far);
        so_far = std::string(text.substr(0, cut));
        std::ranges::fill(previous, '\x01');
        check.feed(so_far);
    }
    std::string whole(text);
    std::ranges::fill(so_far, '\x01');
    return check.finish(whole);
}

// The answer of reading `text` in pieces, compared with json_check of the whole: cut once at
// every place, byte by byte, and at random places.
void expect_same_in_pieces(std::string_view text, const JsonReadOptions& options,
                           std::mt19937& random, bool every_cut) {
    const std::string want = describe(json_check(text, options));
    if (every_cut) {
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            ASSERT_EQ(describe(check_in_pieces(text, {cut}, options)), want) << "cut at " << cut;
        }
        std::vector<std::size_t> bytes(text.size());
        std::iota(bytes.begin(), bytes.end(), std::size_t{1});
        ASSERT_EQ(describe(check_in_pieces(text, bytes, options)), want) << "byte by byte";
    }
    for (int round = 0; round < 4; ++round) {
        std::vector<std::size_t> cuts;
        const std::size_t largest = std::max<std::size_t>(2, text.size() / 8);
        for (std::size_t at = 0; at < text.size();) {
            at += std::uniform_int_distribution<std::size_t>(1, largest)(random);
            cuts.push_back(std::min(at, text.size()));
        }
        ASSERT_EQ(describe(check_in_pieces(text, cuts, options)), want) << "round " << round;
    }
}

}  // namespace

// Whatever the pieces, reading in pieces answers as json_check of the whole text: accepted or
// refused with the same message at the same byte, plain or to be rebuilt. The edges of every
// token are cut: byte order marks, escapes and surrogate pairs, multi-byte UTF-8, every part of a
// number, literals, keys and their colons, repeated keys in small and large objects, and texts
// that stop inside each of them; with each limit too.
TEST(JsonStreamCheck, AnswersAsTheWholeTextWhereverThePiecesEnd) {
    struct Row {
        const char* name;
        std::string text;
        JsonReadOptions options;
    };
    const auto object_of = [](int keys, const std::string& last) {
        std::string t = "{";
        for (int i = 0; i < keys; ++i)
            t += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        return t + last + "}";
    };
    const std::vector<Row> rows = {
        {"a reply",
         R"({"items":[{"id":"item-1","label":"x","score":7,"tags":["a","b"],"seen":true}],"next":null})",
         {}},
        {"byte order mark", "\xEF\xBB\xBF [1]", {}},
        {"half a byte order mark", "\xEF\xBB", {}},
        {"a wrong byte order mark", "\xEF\xBB\xBE[]", {}},
        {"blanks only", " \t\r\n", {}},
        {"escapes", R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00x"])", {}},
        {"a high surrogate alone", R"(["\ud83d"])", {}},
        {"a high surrogate, then another escape", R"(["\ud83d\n"])", {}},
        {"a high surrogate, then a high one", R"(["\ud83d\ud83d"])", {}},
        {"a lone low surrogate", R"(["\ude00"])", {}},
        {"a short \\u escape", R"(["\u00"])", {}},
        {"a \\u escape with a bad digit", R"(["\u00g0"])", {}},
        {"a bad escape", R"(["\q"])", {}},
        {"UTF-8 of every length", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"]", {}},
        {"UTF-8 cut by the end", "[\"\xf0\x9f\x98", {}},
        {"an encoded surrogate", "[\"\xed\xa0\x80\"]", {}},
        {"an overlong form", "[\"\xe0\x80\xaf\"]", {}},
        {"a bad lead byte", "[\"\xf8\"]", {}},
        {"a control character", "[\"a\x1f\"]", {}},
        {"an unterminated string", "[\"abc", {}},
        {"a backslash at the end", "[\"abc\\", {}},
        {"numbers", "[0,-0.5,12.25e-3,1E+9,-7,123456789012345678901234567890,0.0e0]", {}},
        {"a number alone", "-12.5e+3", {}},
        {"a number beyond a double", "[1e400]", {}},
        {"a long integer beyond a double", "[" + std::string(400, '9') + "]", {}},
        {"a number with a huge negative exponent", "[1e-99999999999]", {}},
        {"a leading zero", "[01]", {}},
        {"a minus alone", "[-]", {}},
        {"a minus at the end", "-", {}},
        {"a point without digits", "[1.]", {}},
        {"an exponent without digits", "[1e+]", {}},
        {"a number at the end", "[1.5e", {}},
        {"literals", "[true,false,null]", {}},
        {"a literal cut", "[tru", {}},
        {"a wrong literal", "[nul1]", {}},
        {"a key without its colon", R"({"a" 1})", {}},
        {"an object cut after a key", R"({"a")", {}},
        {"an object cut after a comma", R"({"a":1,)", {}},
        {"an object cut after its brace", "{ ", {}},
        {"not a key", "{1:2}", {}},
        {"an array cut after a comma", "[1,", {}},
        {"a wrong closing bracket", R"({"a":1])", {}},
        {"text after the value", "{} x", {}},
        {"the integer -0", R"({"a":[1,-0]})", {}},
        {"a repeated key", R"({"a":1,"b":{"a":2},"a":3})", {}},
        {"a repeated key, once escaped", R"({"ab":1,"\u0061b":2})", {}},
        {"long keys alike in their first bytes", R"({"abcdefghij":1,"abcdefghik":2})", {}},
        {"a repeated long key", R"({"abcdefghij":1,"abcdefghij":2})", {}},
        {"keys alike in sibling objects", R"([{"a":1,"b":2},{"a":1,"b":2}])", {}},
        {"a large object", object_of(100, R"("other":0)"), {}},
        {"a large object repeating a key", object_of(100, R"("key7":0)"), {}},
        {"a large object repeating an escaped key", object_of(40, R"("\u006bey7":0)"), {}},
        {"a large object inside another",
         "{\"a\":" + object_of(20, R"("key3":1)") + ",\"a\":0}",
         {}},
        {"a repeated key refused", R"({"a":1,"b":2,"a":3})", {.reject_duplicate_keys = true}},
        {"a repeated key in a large object refused",
         object_of(30, R"("key29":0)"),
         {.reject_duplicate_keys = true}},
        {"deep nesting of objects and arrays",
         [] {
             std::string t;
             for (int i = 0; i < 200; ++i) t += R"({"k":1,"a":[)";
             t += R"({"k":1,"k":2})";
             for (int i = 0; i < 200; ++i) t += "]}";
             return t;
         }(),
         {}},
        {"nesting at the limit", std::string(8, '[') + std::string(8, ']'), {.max_depth = 8}},
        {"nesting past the limit", std::string(9, '[') + std::string(9, ']'), {.max_depth = 8}},
        {"values at the budget", R"([{"a":"s"},1,true,null])", {.max_values = 6}},
        {"values past the budget", R"([{"a":"s"},1,true,null])", {.max_values = 5}},
        {"a string past the budget", R"(["s"])", {.max_values = 1}},
        {"a literal past the budget", "[null]", {.max_values = 1}},
    };
    std::mt19937 random(32);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expect_same_in_pieces(row.text, row.options, random, true);
    }
}

// The same over the reader's corpus of mutated texts, the program's JSON fixtures and a large
// reply in pieces of the sizes a download hands over.
TEST(JsonStreamCheck, AnswersAsTheWholeTextOverTheCorpora) {
    std::mt19937 random(8259);
    for (const std::string& text : mutated_texts()) {
        SCOPED_TRACE(::testing::PrintToString(text));
        expect_same_in_pieces(text, {}, random, text.size() < 40);
        expect_same_in_pieces(text, {.reject_duplicate_keys = true, .max_values = 12}, random,
                              false);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(LUMARTH_TEST_FIXTURES)) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        expect_same_in_pieces(text, {}, random, text.size() < 2000);
    }
    std::string reply = "{\"items\":[";
    for (int i = 0; i < 3000; ++i) {
        if (i) reply += ',';
        reply += "{\"id\":\"item-" + std::to_string(i) +
                 "\",\"label\":\"caf\u00e9 \xc3\xa9\",\"score\":" + std::to_string(i % 100 - 50) +
                 ".5e1,\"seen\":" + (i % 2 ? "true" : "false") + "}";
    }
    reply += "]}";
    expect_same_in_pieces(reply, {}, random, false);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 16384; at < reply.size(); at += 16384) cuts.push_back(at);
    EXPECT_EQ(describe(check_in_pieces(reply, cuts, {})), "plain");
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
