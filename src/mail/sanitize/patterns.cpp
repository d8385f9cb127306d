/*
 * Gives the sanitiser's fixed regular expressions. Each accessor compiles its pattern on its first
 * call into a function-local static and returns that same RE2 on every later call. compile never
 * frees what it allocates, so every returned reference stays valid for the whole process. The two
 * macros splice the Unicode white space and word classes into bracket expressions.
 */
#include "mail/sanitize/patterns.h"

#include <string>

namespace lumarth::mail::patterns {
namespace {

// Unicode white space, for use inside a character class.
#define LUMARTH_WS "\\t\\n\\x0B\\f\\r \\p{Z}\\x{85}"
// Unicode word characters, for use inside a character class.
#define LUMARTH_WORD "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}"

const re2::RE2& compile(const char* pattern) {
    // Patterns live for the whole process; RE2 objects are safe to share between threads.
    re2::RE2::Options options;
    // Each pattern may use up to 64 MiB (64 << 20 bytes).
    options.set_max_mem(64 << 20);
    // A pattern that fails to compile is not logged; that RE2 then matches nothing.
    options.set_log_errors(false);
    auto* re = new re2::RE2(pattern, options);
    return *re;
}

}  // namespace

const re2::RE2& style_element() {
    // After "style" there must be ">" or a character that is not a word character, so "<styles>"
    // does not match. The lazy body stops at the first "</style>".
    static const re2::RE2& re =
        compile("(?is)(<style(?:[^" LUMARTH_WORD ">][^>]*)?>)(.*?)(</style>)");
    return re;
}
const re2::RE2& css_escape() {
    // A hex escape takes up to six digits and one white space character after them.
    static const re2::RE2& re = compile("(?s)\\\\([0-9a-fA-F]{1,6})[ \\t\\r\\n\\f]?|\\\\(.)");
    return re;
}
const re2::RE2& css_comment() {
    static const re2::RE2& re = compile("(?s)/\\*.*?\\*/");
    return re;
}
const re2::RE2& css_import() {
    // Runs to the first semicolon, or to the end of the input if there is none.
    static const re2::RE2& re = compile("(?i)@import[^;]*;?");
    return re;
}
const re2::RE2& css_url() {
    static const re2::RE2& re =
        compile("(?i)url[" LUMARTH_WS "]*\\([" LUMARTH_WS "]*(\"[^\"]*\"|'[^']*'|[^)]*)\\)");
    return re;
}
const re2::RE2& css_url_opening() {
    static const re2::RE2& re = compile("(?i)url[" LUMARTH_WS "]*\\(");
    return re;
}
const re2::RE2& css_image_set() {
    static const re2::RE2& re = compile("(?i)(?:-webkit-)?image-set[" LUMARTH_WS "]*\\([^)]*\\)");
    return re;
}
const re2::RE2& css_image_set_opening() {
    static const re2::RE2& re = compile("(?i)(?:-webkit-)?image-set[" LUMARTH_WS "]*\\(");
    return re;
}
const re2::RE2& css_active_content() {
    static const re2::RE2& re = compile("(?i)expression[" LUMARTH_WS "]*\\(|behavior[" LUMARTH_WS
                                        "]*:|-moz-binding|javascript[" LUMARTH_WS "]*:");
    return re;
}
const re2::RE2& domain() {
    // Labels are 1 to 63 characters long with no hyphen at either end. In "see mail.example.org."
    // group 1 is "mail.example.org", since the final "." may follow it.
    static const re2::RE2& re = compile(
        "(?i)(?:^|[^a-z0-9.\\-])((?:[a-z0-9](?:[a-z0-9\\-]{0,61}[a-z0-9])?\\.)+[a-z]{2,63})(?:$|[^"
        "a-z0-9\\-])");
    return re;
}
const re2::RE2& hidden_style() {
    // Width and height count only at the start or after ";". The value must be 0 or 1, with px
    // allowed: "height:1px;" matches, "height:10px" does not.
    static const re2::RE2& re =
        compile("(?i)display[" LUMARTH_WS "]*:[" LUMARTH_WS "]*none|visibility[" LUMARTH_WS
                "]*:[" LUMARTH_WS "]*hidden|opacity[" LUMARTH_WS "]*:[" LUMARTH_WS
                "]*0(?:\\.0+)?[" LUMARTH_WS "]*(?:;|!|$)|(?:^|;)[" LUMARTH_WS
                "]*(?:max-)?(?:width|height)[" LUMARTH_WS "]*:[" LUMARTH_WS
                "]*[01](?:px)?[" LUMARTH_WS "]*(?:;|!|$)");
    return re;
}
const re2::RE2& text_url() {
    static const re2::RE2& re =
        compile("(?i)(?:^|[^" LUMARTH_WORD "])((?:https?://|mailto:)[^" LUMARTH_WS
                "<>\"'\\[\\]{}|\\\\^`]+)");
    return re;
}
const re2::RE2& address() {
    static const re2::RE2& re =
        compile("[^" LUMARTH_WS "<>@,;:\"()\\[\\]]+@[^" LUMARTH_WS "<>@,;:\"()\\[\\]]+");
    return re;
}

}  // namespace lumarth::mail::patterns
