#include "shell/bridge_message.h"

#include <openssl/crypto.h>

#include <charconv>
#include <cstring>

#include "core/utf8.h"

namespace lumarth::shell {

std::optional<std::uint64_t> bridge_call_id(std::string_view call) {
    // At most "[" + 15 digits + ",": the rest of a big call is never looked at.
    const std::string_view front = call.substr(0, 17);
    if (front.empty() || front[0] != '[') return std::nullopt;
    const std::size_t comma = front.find(',');
    if (comma == std::string_view::npos || comma < 2) return std::nullopt;
    const std::string_view digits = front.substr(1, comma - 1);
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size() || id > kMaxCallId) {
        return std::nullopt;
    }
    return id;
}

bool bridge_token_matches(std::string_view given, std::string_view token) {
    return !token.empty() && given.size() == token.size() &&
           CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::expected<BridgeMessage, BridgeRefusal> read_bridge_message(std::string_view call) {
    const std::optional<std::uint64_t> id = bridge_call_id(call);
    if (call.size() > kMaxMessageBytes) {
        return std::unexpected(BridgeRefusal{id.value_or(0), "message too large"});
    }
    if (!id) return std::unexpected(BridgeRefusal{0, "malformed message"});
    const BridgeRefusal malformed{*id, "malformed message"};

    const core::JsonReadOptions strict{.max_depth = kMaxMessageDepth,
                                       .reject_duplicate_keys = true};
    auto parsed = core::json_parse(call, strict);
    if (!parsed || !parsed->is_array() || parsed->size() != 4 ||
        !(*parsed)[1].is_number_unsigned() || (*parsed)[1].get<std::uint64_t>() > kMaxLongTexts ||
        !(*parsed)[2].is_string()) {
        return std::unexpected(malformed);
    }
    // The arguments are taken out of the parsed call, not copied.
    return BridgeMessage{*id, (*parsed)[1].get<std::size_t>(),
                         std::move((*parsed)[2].get_ref<std::string&>()), std::move((*parsed)[3])};
}

namespace {

// The length in UTF-16 units of a text that is UTF-8, none when it is not. ASCII is checked and
// counted at memory speed, eight bytes at a time: a long text is mostly ASCII, and checked byte by
// byte it would cost as much as a copy of it.
std::optional<std::size_t> utf16_length(std::string_view text) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                units += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            ++units;
            continue;
        }
        const core::Utf8Sequence sequence = core::utf8_next(text.substr(i));
        if (!sequence.valid) return std::nullopt;
        i += sequence.length;
        units += sequence.code_point > 0xFFFF ? 2 : 1;
    }
    return units;
}

}  // namespace

std::expected<void, BridgeRefusal> bridge_attach_texts(BridgeMessage& message,
                                                       const std::vector<std::string_view>& texts) {
    const BridgeRefusal malformed{message.id, "malformed message"};
    // Texts the call did not say it brings are not its own.
    if (texts.size() != message.texts) return std::unexpected(malformed);
    if (texts.empty() || !message.args.is_object()) return {};
    // The page places each text once. Every place holds a copy of its text, so a text placed
    // again is refused: a call of a few megabytes naming one long text at every argument would
    // otherwise take gigabytes.
    std::vector<bool> placed(texts.size());
    for (auto& [key, value] : message.args.items()) {
        // A place is exactly {"__lumarthText": n, "__lumarthLength": length}.
        if (!value.is_object() || value.size() != 2) continue;
        const auto number = value.find("__lumarthText");
        const auto length = value.find("__lumarthLength");
        if (number == value.end() || length == value.end()) continue;
        if (!number->is_number_unsigned() || number->get<std::uint64_t>() >= texts.size() ||
            !length->is_number_unsigned()) {
            return std::unexpected(malformed);
        }
        const std::size_t n = number->get<std::size_t>();
        if (placed[n]) return std::unexpected(malformed);
        placed[n] = true;
        const std::string_view text = texts[n];
        // A text of another length than the page counted is not the one it placed there, or was
        // cut on the way.
        const std::optional<std::size_t> units = utf16_length(text);
        if (!units || *units != length->get<std::uint64_t>()) return std::unexpected(malformed);
        value = core::Json(std::string(text));
    }
    return {};
}

std::string bridge_answer_front(std::uint64_t id, bool ok) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
    std::string front = "[";
    front.append(digits, end);
    front.append(ok ? ",true," : ",false,");
    return front;
}

std::string bridge_answer_text(std::uint64_t id, bool ok, std::string_view json) {
    const std::string front = bridge_answer_front(id, ok);
    std::string text;
    text.reserve(front.size() + json.size() + 1);
    text.append(front);
    text.append(json);
    text.push_back(']');
    return text;
}

}  // namespace lumarth::shell
