/*
 * Lower-cases UTF-8 text by widening it to ICU's UTF-16 string, applying the root locale's case
 * mapping, and converting back to UTF-8.
 */
#include "mail/imap/lowercase.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace lumarth::mail {

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

}  // namespace lumarth::mail
