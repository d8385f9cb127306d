/*
 * Renders any bytes as a message, with one alias to look up, and aborts when a rendered message
 * breaks its bounds: text size, valid UTF-8 text and subject, recipient and link counts, or a JSON
 * form that fails to dump.
 */
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "mail/render/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    lumarth::mail::InboxLookups lookups;
    lookups.aliases = {{"alias@zedove.example", "Alias"}};
    auto cached = lumarth::mail::render_message("box", 1, input, lookups);
    // Input the renderer turns down has nothing to check.
    if (!cached) return 0;
    const auto& m = cached->message;
    if (m.text.size() > lumarth::mail::kMaxTextBytes) std::abort();
    if (!lumarth::core::utf8_is_valid(m.text) || !lumarth::core::utf8_is_valid(m.subject)) {
        std::abort();
    }
    if (m.to.size() > lumarth::mail::kMaxAddresses || m.links.size() > lumarth::mail::kMaxLinks) {
        std::abort();
    }
    (void)lumarth::mail::to_json(m).dump();
    return 0;
}
