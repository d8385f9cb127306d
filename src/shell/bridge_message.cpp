#include "shell/bridge_message.h"

#include <openssl/crypto.h>

namespace lumarth::shell {

std::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text,
                                                              std::string_view token) {
    if (text.size() > kMaxMessageBytes) return std::unexpected("message too large");
    const std::size_t token_end = text.find('\n');
    if (token_end == std::string_view::npos) return std::unexpected("malformed message");
    const std::string_view given = text.substr(0, token_end);
    if (token.empty() || given.size() != token.size() ||
        CRYPTO_memcmp(given.data(), token.data(), token.size()) != 0) {
        return std::unexpected("forbidden");
    }
    const std::size_t command_end = text.find('\n', token_end + 1);
    if (command_end == std::string_view::npos) return std::unexpected("malformed message");

    const core::JsonReadOptions strict{.max_depth = kMaxMessageDepth,
                                       .reject_duplicate_keys = true};
    auto command =
        core::json_parse(text.substr(token_end + 1, command_end - token_end - 1), strict);
    if (!command || !command->is_string()) return std::unexpected("malformed message");
    auto args = core::json_parse(text.substr(command_end + 1), strict);
    if (!args) return std::unexpected("malformed message");
    return BridgeMessage{std::move(command->get_ref<std::string&>()), std::move(*args)};
}

}  // namespace lumarth::shell
