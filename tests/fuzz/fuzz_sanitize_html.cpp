#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "mail/sanitize/read.h"
#include "mail/sanitize/sanitize.h"
#include "view_checks.h"

// Any bytes: no crash, no undefined behaviour, valid UTF-8 out, and no element that runs or frames
// anything, no SVG or MathML, and no event-handler attribute. The compact tree builder and Gumbo
// give the same body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumarth::mail;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string out = sanitize_html(input);
    if (!lumarth::core::utf8_is_valid(out)) std::abort();
    if (lumarth::fuzz::unsafe_markup(out)) std::abort();
    std::string gumbo;
    read_html(input, HtmlReadingRequest{.body = &gumbo, .tree_builder = TreeBuilder::gumbo});
    if (gumbo != out) std::abort();
    return 0;
}
