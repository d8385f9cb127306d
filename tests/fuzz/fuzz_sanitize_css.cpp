#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "mail/sanitize/css_cache.h"
#include "mail/sanitize/sanitize.h"

namespace {

// The rewritten CSS never holds "<", never a backslash other than the "\3c " it writes itself,
// and is valid UTF-8.
void check(const std::string& css) {
    if (css.find('<') != std::string::npos) std::abort();
    if (!lumarth::core::utf8_is_valid(css)) std::abort();
    for (std::size_t at = css.find('\\'); at != std::string::npos; at = css.find('\\', at + 1)) {
        if (css.compare(at, 4, "\\3c ") != 0) std::abort();
    }
}

}  // namespace

// The same holds of a style sheet's form. And where sanitize_css leaves a sheet's form as it is
// (on some texts it does not, the url() steps rewriting what an earlier step made), the sheet's
// own steps do too: a body read twice keeps its styles.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const lumarth::mail::SanitizedCss declarations = lumarth::mail::sanitize_css(input);
    check(declarations.css);
    const lumarth::mail::SanitizedCss sheet = lumarth::mail::sanitize_style_sheet(input);
    check(sheet.css);
    if (lumarth::mail::sanitize_css(sheet.css).css == sheet.css &&
        lumarth::mail::sanitize_style_sheet(sheet.css).css != sheet.css) {
        std::abort();
    }
    return 0;
}
