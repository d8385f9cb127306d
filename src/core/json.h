#pragma once

#include <cstddef>
#include <expected>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumarth::core {

// Records keep the order in which their fields are declared; objects assembled member by member
// insert their keys in ascending order themselves.
using Json = nlohmann::ordered_json;

struct JsonReadOptions {
    // Deeper input is refused: the writer and the destructor recurse, so depth must stay bounded.
    std::size_t max_depth = 512;
    // Refuse an object that names a key twice ("duplicate field `k`"); otherwise the last one wins.
    bool reject_duplicate_keys = false;
    // Refuse input with more values than this (every array, object, string, number, boolean and
    // null counts one), with the message kJsonTooManyValues. The text's size alone does not
    // bound the memory of the value: "[[],[],...]" takes some thirty times its size.
    std::size_t max_values = std::numeric_limits<std::size_t>::max();
};

// The message of input refused by `max_values`; callers tell that refusal from bad JSON by it.
inline constexpr std::string_view kJsonTooManyValues = "too many values";

// Parses untrusted JSON text (RFC 8259; a UTF-8 byte order mark at the start is skipped). Invalid
// UTF-8, lone surrogates and numbers beyond a double's range are refused, never a crash.
std::expected<Json, std::string> json_parse(std::string_view text,
                                            const JsonReadOptions& options = {});

// What reading a text without building its value found.
struct JsonCheck {
    // False when a value built from the text and written again would not be the text's own
    // value to every reader: an object names a key twice (the built value keeps the last, at
    // its last place) or the integer -0 appears (built as 0).
    bool plain = true;
};

// The same reader as json_parse, with the same limits and refusals, building nothing: for text
// that is passed on as it came once it is known to be JSON.
std::expected<JsonCheck, std::string> json_check(std::string_view text,
                                                 const JsonReadOptions& options = {});

// json_check for text that arrives in pieces, as a download does: each piece is read when it
// comes, so the answer is ready soon after the last one. Any piece may end anywhere, inside a
// string, a number or a UTF-8 sequence. The limits, refusals (at the same byte) and answers are
// json_check's for the whole text. Memory: the open containers and the keys of open objects, as
// json_check; the text itself stays the caller's.
class JsonStreamCheck {
public:
    explicit JsonStreamCheck(const JsonReadOptions& options = {});
    ~JsonStreamCheck();
    JsonStreamCheck(JsonStreamCheck&&) noexcept;
    JsonStreamCheck& operator=(JsonStreamCheck&&) noexcept;

    // Reads on: `text` is all of the text so far, what the previous call saw with more after it
    // (it may lie elsewhere in memory now). Reading stops at the first refusal.
    void feed(std::string_view text);

    // json_check(text) for the whole text: reads what is left and says what the end means.
    std::expected<JsonCheck, std::string> finish(std::string_view text);

private:
    struct Machine;
    std::unique_ptr<Machine> machine_;
};

// The value's own text within text that json_check accepted: without a byte order mark and the
// blanks around it.
std::string_view json_value_text(std::string_view text);

// Compact text (no blanks, no final newline). Fails with the writer's message on text that is not
// valid UTF-8.
std::expected<std::string, std::string> json_dump_compact(const Json& value);

// Pretty text with a two-space indent and no final newline.
std::expected<std::string, std::string> json_dump_pretty(const Json& value);

// The words the decoder uses for a value's kind in its messages: "string \"x\"", "integer `5`",
// "boolean `true`", "null", "map", "sequence", "floating point `1.5`".
std::string json_unexpected(const Json& value);

}  // namespace lumarth::core
