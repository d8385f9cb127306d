#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "html_grammar.h"
#include "mail/sanitize/read.h"
#include "mail/sanitize/sanitize.h"
#include "view_checks.h"

namespace {

// No crash, no undefined behaviour, valid UTF-8 out, and no element that runs or frames anything,
// no SVG or MathML, and no event-handler attribute. The body is written as the serialiser writes
// it and reads back as the same tree (a tree a parser would build otherwise is a body whose styles
// fall on other text). The compact tree builder and Gumbo give the same body wherever Gumbo's
// rules are the standard's.
void check(std::string_view input) {
    using namespace lumarth::mail;
    std::string out;
    bool gumbo_differs = false;
    read_html(input, HtmlReadingRequest{.body = &out, .gumbo_differs = &gumbo_differs});
    if (!lumarth::core::utf8_is_valid(out)) std::abort();
    if (lumarth::fuzz::unsafe_markup(out)) std::abort();
    if (!lumarth::fuzz::written_outline(out)) std::abort();
    const lumarth::fuzz::Nesting nesting = lumarth::fuzz::nesting(out);
    if (nesting.depth < 512 && nesting.formatting < 16 && sanitize_html(out) != out) std::abort();
    if (gumbo_differs) return;
    std::string gumbo;
    read_html(input, HtmlReadingRequest{.body = &gumbo, .tree_builder = TreeBuilder::gumbo});
    if (gumbo != out) std::abort();
}

}  // namespace

// The bytes are read as HTML, and drive the grammar of html_grammar.h, whose markup reaches the
// shapes where tree builders and the parser that reads the body again differ.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<const char*>(data), size));
    check(lumarth::fuzz::grammar_markup(std::span(data, size)));
    return 0;
}
