// The bridge's reader of the page's calls. A message arrives as parts: this launch's token, the
// call's JSON text and the call's long texts. The input is those parts one after another, each
// ended by the byte 0xFF (a byte UTF-8 never has, so every part of a real message is written as it
// came); the texts are bound to the call as the shell binds them, and the answer is written as the
// shell writes it.
//
// Checked on every input:
// - the token matches exactly when it is this launch's;
// - the id every answer names, refusal or not, is the one the bridge script read from the call's
//   front (the page's promise waits under that id), and 0 when the script could read none;
// - an accepted call is the JSON a second reader finds there, and its long texts are exactly the
//   texts it was sent with, each at the place that names it and as long as the place says;
// - an accepted call holds no more text than arrived with it;
// - the answer is JSON the page reads as [id, ok, value] with the value that was written.
// AddressSanitizer and libFuzzer's limits catch the rest: no crash, no leak, no runaway memory.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "shell/bridge_message.h"

namespace {

namespace shell = lumarth::shell;
using lumarth::core::Json;

constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr char kPartEnd = '\xff';

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The id the bridge script reads from a call's front, to which the page's promise answers: the
// digits between "[" and the first comma within the first 21 characters, without a leading zero,
// at most 15 of them.
std::optional<std::uint64_t> script_id(std::string_view call) {
    const std::string_view front = call.substr(0, 21);
    const std::size_t comma = front.find(',');
    if (front.empty() || front[0] != '[' || comma == std::string_view::npos || comma < 2) {
        return std::nullopt;
    }
    const std::string_view digits = front.substr(1, comma - 1);
    if (digits.size() > 15 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::uint64_t id = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return id;
}

// Whether a value is a long text's place: exactly {"__lumarthText": .., "__lumarthLength": ..}.
bool is_place(const Json& value) {
    return value.is_object() && value.size() == 2 && value.contains("__lumarthText") &&
           value.contains("__lumarthLength");
}

// The length in UTF-16 units of text known to be UTF-8: one unit a character, two for one past
// U+FFFF (the only ones with a four-byte lead).
std::uint64_t utf16_units(std::string_view text) {
    std::uint64_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units;
    }
    return units;
}

// The bytes a value holds in its strings and keys.
std::size_t text_bytes(const Json& value) {
    std::size_t bytes = 0;
    if (value.is_string()) return value.get_ref<const std::string&>().size();
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) bytes += key.size() + text_bytes(member);
    } else if (value.is_array()) {
        for (const Json& element : value) bytes += text_bytes(element);
    }
    return bytes;
}

// The answer as the page reads it: its id from the front, then the whole text as JSON.
void check_answer(std::uint64_t id, bool ok, const Json& value) {
    const std::string front = shell::bridge_answer_front(id, ok);
    check(front.size() <= shell::kMaxAnswerFront);
    const std::string answer = shell::bridge_answer_text(id, ok, value.dump());
    check(answer.starts_with(front));
    check(script_id(answer) == id);
    const auto read = nlohmann::ordered_json::parse(answer, nullptr, false);
    check(read.is_array() && read.size() == 3 && read[0] == id && read[1] == ok &&
          read[2] == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> parts;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find(kPartEnd);
        parts.push_back(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    if (parts.empty()) return 0;

    check(shell::bridge_token_matches(parts[0], kToken) == (parts[0] == kToken));
    check(!shell::bridge_token_matches(parts[0], ""));
    if (parts.size() < 2) return 0;

    const std::string_view call = parts[1];
    const std::vector<std::string_view> texts(parts.begin() + 2, parts.end());
    const std::optional<std::uint64_t> id = script_id(call);
    check(shell::bridge_call_id(call) == id);

    auto message = shell::read_bridge_message(call);
    if (!message) {
        check(message.error().id == id.value_or(0));
        check(message.error().reason == "malformed message" ||
              (message.error().reason == "message too large" &&
               call.size() > shell::kMaxMessageBytes));
        check_answer(message.error().id, false, message.error().reason);
        return 0;
    }
    check(id == message->id);
    check(message->texts <= shell::kMaxLongTexts);
    const auto read = nlohmann::ordered_json::parse(call, nullptr, false);
    check(read.is_array() && read.size() == 4 && read[0] == message->id &&
          read[1] == message->texts && read[2] == message->command && read[3] == message->args);

    const Json placed = message->args;
    const auto attached = shell::bridge_attach_texts(*message, texts);
    if (!attached) {
        check(attached.error().id == message->id && attached.error().reason == "malformed message");
        check_answer(message->id, false, attached.error().reason);
        return 0;
    }
    check(texts.size() == message->texts);
    // Every place got the text it names, whole; everything else is as the call wrote it.
    if (texts.empty() || !placed.is_object()) {
        check(message->args == placed);
    } else {
        check(message->args.is_object() && message->args.size() == placed.size());
        auto now = message->args.begin();
        for (auto before = placed.begin(); before != placed.end(); ++before, ++now) {
            check(now.key() == before.key());
            if (!is_place(*before)) {
                check(*now == *before);
                continue;
            }
            const Json& number = (*before)["__lumarthText"];
            const Json& length = (*before)["__lumarthLength"];
            check(number.is_number_unsigned() && number.get<std::uint64_t>() < texts.size());
            const std::string_view text = texts[number.get<std::size_t>()];
            check(now->is_string() && now->get_ref<const std::string&>() == text);
            check(length.is_number_unsigned() && length.get<std::uint64_t>() == utf16_units(text));
        }
    }
    std::size_t arrived = call.size();
    for (const std::string_view text : texts) arrived += text.size();
    check(text_bytes(message->args) <= arrived);
    // Written back, the arguments are JSON again (nlohmann's writer refuses text that is not
    // UTF-8), as the page would get them.
    check_answer(message->id, true, message->args);
    return 0;
}
