#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "mail/sanitize/sanitize.h"

// The rewritten CSS never holds "<", never a backslash other than the "\3c " it writes itself,
// and is valid UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string css = lumarth::mail::sanitize_css(input).css;
    if (css.find('<') != std::string::npos) std::abort();
    if (!lumarth::core::utf8_is_valid(css)) std::abort();
    for (std::size_t at = css.find('\\'); at != std::string::npos; at = css.find('\\', at + 1)) {
        if (css.compare(at, 4, "\\3c ") != 0) std::abort();
    }
    return 0;
}
