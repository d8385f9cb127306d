/*
 * Feeds arbitrary bytes to analyze_html as HTML and aborts on more than kMaxLinks links, or on any
 * link with an empty host or with text that is not valid UTF-8.
 */
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "mail/sanitize/sanitize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<lumarth::mail::MessageLink> links;
    lumarth::mail::analyze_html(input, links);
    if (links.size() > lumarth::mail::kMaxLinks) std::abort();
    for (const auto& link : links) {
        if (link.host.empty() || !lumarth::core::utf8_is_valid(link.text)) std::abort();
    }
    return 0;
}
