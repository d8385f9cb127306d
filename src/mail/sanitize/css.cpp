#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>

#include "core/utf8.h"
#include "mail/sanitize/css_cache.h"
#include "mail/sanitize/patterns.h"
#include "mail/sanitize/sanitize.h"
#include "mail/sanitize/utf8_append.h"

namespace lumarth::mail {
namespace {

constexpr std::size_t kInlinePictureLimit = 204'800;
constexpr std::array<std::string_view, 6> kInlinePictureTypes = {"png", "gif",  "jpeg",
                                                                 "jpg", "webp", "bmp"};

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t offset(std::string_view whole, std::string_view part) {
    return static_cast<std::size_t>(part.data() - whole.data());
}

bool holds(std::string_view text, char c) {
    return std::memchr(text.data(), c, text.size()) != nullptr;
}

// Case-insensitive (ASCII) search of a lower-case word.
bool holds_word(std::string_view text, std::string_view lower_word) {
    if (text.size() < lower_word.size()) return false;
    for (std::size_t i = 0; i + lower_word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < lower_word.size() && ascii_lower(text[i + k]) == lower_word[k]) ++k;
        if (k == lower_word.size()) return true;
    }
    return false;
}

// Calls `replace(match, groups)` for every match of `re` in `text`, copying the text between
// matches through `between`; returns the rebuilt text. Linear: each search starts where the last
// match ended.
template <typename Replace, typename Between>
std::string rewrite(std::string_view text, const re2::RE2& re, int groups, Replace replace,
                    Between between) {
    std::string out;
    out.reserve(text.size());
    re2::StringPiece g[4];
    std::size_t pos = 0;
    while (pos < text.size() &&
           re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, g, groups + 1)) {
        std::size_t start = offset(text, patterns::view(g[0]));
        between(out, text.substr(pos, start - pos));
        replace(out, g);
        std::size_t end = start + patterns::view(g[0]).size();
        if (end == start) {
            // An empty match moves on by one whole character.
            std::size_t step = core::utf8_next(text.substr(end)).length;
            out.append(text.substr(end, step));
            end += step;
        }
        pos = end;
    }
    if (pos < text.size()) between(out, text.substr(pos));
    return out;
}

void copy(std::string& out, std::string_view text) {
    out.append(text);
}

std::string_view trim_quotes(std::string_view value) {
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    return value;
}

// Leading Unicode white space skipped, as trimming does (it stops at an invalid sequence).
std::string_view skip_white_space(std::string_view text) {
    while (!text.empty()) {
        core::Utf8Sequence seq = core::utf8_next(text);
        if (!seq.valid || !core::is_unicode_white_space(seq.code_point)) break;
        text.remove_prefix(seq.length);
    }
    return text;
}

// The kind of what follows an opening "url(" left without its ")": that text trimmed of white
// space and quotes at both ends, as a whole url() value is. The kind depends only on the first
// characters after white space, quotes and white space (trimming the end never reaches them), so
// only those are read: many openings in one text stay linear.
UrlKind opening_kind(std::string_view after) {
    std::string_view rest = skip_white_space(after);
    while (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
    return url_kind(rest);
}

void add_saturating(std::uint32_t& count, std::uint32_t more) {
    count = count > UINT32_MAX - more ? UINT32_MAX : count + more;
}

// Steps 1 and 2: escapes decoded, then every backslash left (written or decoded) removed.
std::string decode_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const void* found = std::memchr(text.data() + pos, '\\', text.size() - pos);
        std::size_t slash =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                  : text.size();
        out.append(text.substr(pos, slash - pos));
        if (slash >= text.size()) break;
        std::size_t i = slash + 1;
        if (i >= text.size()) break;  // a last backslash escapes nothing and goes
        auto hex = [](char c) {
            return (c >= '0' && c <= '9')   ? c - '0'
                   : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                   : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                            : -1;
        };
        if (hex(text[i]) >= 0) {
            std::uint32_t value = 0;
            std::size_t digits = 0;
            while (i < text.size() && digits < 6 && hex(text[i]) >= 0) {
                value = value * 16 + static_cast<std::uint32_t>(hex(text[i]));
                ++i;
                ++digits;
            }
            if (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                                    text[i] == '\n' || text[i] == '\f')) {
                ++i;
            }
            if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
                value = 0xFFFD;
            }
            if (value != '\\') append_utf8(out, value);
        } else {
            // The escaped character itself, whole.
            std::size_t length = core::utf8_next(text.substr(i)).length;
            if (text[i] != '\\') out.append(text.substr(i, length));
            i += length;
        }
        pos = i;
    }
    return out;
}

// Reading CSS as its tokenizer does, far enough to tell where rules start and end: comments,
// strings and escapes hold no structure.
class CssScanner {
public:
    explicit CssScanner(std::string_view text) : text_(text) {}

    bool done() const { return at_ >= text_.size(); }
    std::size_t at() const { return at_; }
    char peek() const { return text_[at_]; }
    std::string_view rest() const { return text_.substr(at_); }

    // Moves past one piece: a comment, a string, an escape or one character.
    void step() {
        const char c = text_[at_];
        if (c == '/' && rest().starts_with("/*")) {
            const std::size_t end = text_.find("*/", at_ + 2);
            at_ = end == std::string_view::npos ? text_.size() : end + 2;
        } else if (c == '"' || c == '\'') {
            ++at_;
            while (at_ < text_.size() && text_[at_] != c && text_[at_] != '\n') {
                at_ += text_[at_] == '\\' && at_ + 1 < text_.size() ? 2 : 1;
            }
            if (at_ < text_.size() && text_[at_] == c) ++at_;
        } else if (c == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n') {
            at_ += 2;
        } else {
            ++at_;
        }
    }

    // White space and comments, which the tokenizer reads as nothing.
    void skip(std::size_t length) { at_ = std::min(text_.size(), at_ + length); }

    void skip_white_space() {
        while (!done()) {
            if (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r' ||
                peek() == '\f') {
                ++at_;
            } else if (rest().starts_with("/*")) {
                step();
            } else {
                break;
            }
        }
    }

    // Moves past a block whose "{" is next, or to the end.
    void skip_block() {
        int depth = 0;
        while (!done()) {
            const char c = peek();
            step();
            if (c == '{') ++depth;
            if (c == '}' && --depth == 0) return;
        }
    }

    // Moves to the "{" or ";" that ends a prelude (outside parentheses and brackets), or to the
    // end of the text or of the enclosing block; returns it (0 at an end).
    char skip_prelude() {
        int nesting = 0;
        while (!done()) {
            const char c = peek();
            if (nesting == 0 && (c == '{' || c == ';' || c == '}')) return c;
            if (c == '(' || c == '[') ++nesting;
            if ((c == ')' || c == ']') && nesting > 0) --nesting;
            step();
        }
        return 0;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// At-rules whose block holds rules rather than declarations.
bool holds_rules(std::string_view at_rule) {
    std::string name;
    for (char c : at_rule) name += ascii_lower(c);
    for (std::string_view group :
         {"media", "supports", "document", "-moz-document", "layer", "container", "scope"}) {
        if (name == group) return true;
    }
    return false;
}

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// The at-keyword's name after the "@" the scanner stands on.
std::string_view at_keyword(const CssScanner& scanner) {
    const std::string_view rest = scanner.rest().substr(1);
    std::size_t length = 0;
    while (length < rest.size() && name_char(rest[length])) ++length;
    return rest.substr(0, length);
}

// The tree's input writes every "<" of a style element as this escape, so that no reader ends
// the element early: at the start of a rule it was a "<!--". (Written as an escape by the mail
// itself, it would start a selector that matches nothing, and the rule after it would be lost.)
constexpr std::string_view kEscapedCdo = "\\3c !--";

// Calls `prelude(start, end)` for each style rule's selector list, in the rule lists at the top
// and inside the blocks of @media and the other grouping rules, and `cdo_cdc(at, length)` for
// each "<!--" and "-->" where the top-level rule list ignores them (between its rules).
template <typename Prelude, typename CdoCdc>
void walk_rules(std::string_view css, Prelude prelude, CdoCdc cdo_cdc) {
    CssScanner scanner(css);
    int depth = 0;  // grouping rules open
    while (!scanner.done()) {
        scanner.skip_white_space();
        if (scanner.done()) break;
        const std::string_view rest = scanner.rest();
        if (depth == 0) {
            const std::size_t length = rest.starts_with("<!--")        ? 4
                                       : rest.starts_with(kEscapedCdo) ? kEscapedCdo.size()
                                       : rest.starts_with("-->")       ? 3
                                                                       : 0;
            if (length > 0) {
                cdo_cdc(scanner.at(), length);
                scanner.skip(length);
                continue;
            }
        }
        const char c = scanner.peek();
        if (c == '}') {
            if (depth > 0) --depth;
            scanner.step();
            continue;
        }
        if (c == '@') {
            const bool group = holds_rules(at_keyword(scanner));
            scanner.step();
            if (scanner.skip_prelude() == '{') {
                if (group) {
                    scanner.step();
                    ++depth;
                } else {
                    scanner.skip_block();
                }
            } else if (!scanner.done() && scanner.peek() == ';') {
                scanner.step();
            }
            continue;
        }
        const std::size_t start = scanner.at();
        const char end = scanner.skip_prelude();
        if (end == '{') {
            prelude(start, scanner.at());
            scanner.skip_block();
        } else if (end == ';') {
            scanner.step();  // not a rule: the rule list goes on after it
        }
    }
}

// The top level of a style sheet ignores "<!--" and "-->" between its rules (old pages hid style
// sheets from browsers that showed them as text, and mail programs still write them). Left in,
// they would reach the rewriting of "<" and end up in the first selector.
// None when there are none.
std::optional<std::string> without_cdo_cdc(std::string_view css) {
    if (css.find("!--") == std::string_view::npos && css.find("-->") == std::string_view::npos) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(css.size());
    std::size_t copied = 0;
    walk_rules(
        css, [](std::size_t, std::size_t) {},
        [&](std::size_t at, std::size_t length) {
            out.append(css.substr(copied, at - copied));
            out += ' ';
            copied = at + length;
        });
    if (copied == 0) return std::nullopt;
    out.append(css.substr(copied));
    return out;
}

// The names the body's writer gives an element it must rename so that the view reads back as
// written (a paragraph, list item or heading that the parser would otherwise close, a link in a
// link), and the class it then carries: "lumarth-was-" and the element's own name.
constexpr std::string_view kRenamed[] = {"p",  "li", "dd", "dt", "h1", "h2",  "h3",
                                         "h4", "h5", "h6", "rt", "rp", "rtc", "a"};
constexpr std::string_view kRenamedAs[] = {"div", "hgroup", "span"};
constexpr std::string_view kNotRenamed = ":not(:where([class*=lumarth-was-]))";

// A selector list with each type selector of a renamable name also matching the element renamed
// from it (":is(p,:where(.lumarth-was-p))" keeps the specificity of "p"), each of the names it may
// be renamed to no longer matching it, and ":link" and ":any-link" matching the view's links,
// which keep no href (":where(a,area,.lumarth-was-a):not([href])" keeps the specificity of a
// pseudo-class).
// Arguments of functional pseudo-classes are left as they are.
void rewrite_selectors(std::string& out, std::string_view selectors) {
    std::size_t copied = 0;
    int nesting = 0;
    bool compound_start = true;
    std::size_t i = 0;
    auto flush = [&](std::size_t to) {
        out.append(selectors.substr(copied, to - copied));
        copied = to;
    };
    while (i < selectors.size()) {
        const char c = selectors[i];
        if (c == '"' || c == '\'') {
            const std::size_t close = selectors.find(c, i + 1);
            i = close == std::string_view::npos ? selectors.size() : close + 1;
            compound_start = false;
            continue;
        }
        if (c == '(' || c == '[') {
            ++nesting;
            ++i;
            compound_start = false;
            continue;
        }
        if (c == ')' || c == ']') {
            if (nesting > 0) --nesting;
            ++i;
            compound_start = false;
            continue;
        }
        if (c == ':' && i + 1 < selectors.size() && selectors[i + 1] != ':' &&
            (i == 0 || selectors[i - 1] != ':')) {
            std::size_t end = i + 1;
            while (end < selectors.size() &&
                   (name_char(selectors[end]) || selectors[end] == '\\')) {
                ++end;
            }
            std::string name;
            for (char n : selectors.substr(i + 1, end - i - 1)) name += ascii_lower(n);
            const bool followed = end < selectors.size() && selectors[end] == '(';
            if (!followed && (name == "link" || name == "any-link" || name == "-webkit-any-link")) {
                flush(i);
                out += ":where(a,area,.lumarth-was-a):not([href])";
                copied = end;
            }
            i = end;
            compound_start = false;
            continue;
        }
        if (nesting == 0 && compound_start && name_char(c) && !(c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < selectors.size() && name_char(selectors[end])) ++end;
            const std::string_view type = selectors.substr(i, end - i);
            std::string name;
            for (char n : type) name += ascii_lower(n);
            const bool namespaced = end < selectors.size() && selectors[end] == '|';
            const bool escaped = end < selectors.size() && selectors[end] == '\\';
            if (!namespaced && !escaped) {
                if (std::find(std::begin(kRenamed), std::end(kRenamed), name) !=
                    std::end(kRenamed)) {
                    flush(i);
                    out += ":is(";
                    out += type;
                    out += ",:where(.lumarth-was-";
                    out += name;
                    out += "))";
                    copied = end;
                } else if (std::find(std::begin(kRenamedAs), std::end(kRenamedAs), name) !=
                               std::end(kRenamedAs) &&
                           !selectors.substr(end).starts_with(kNotRenamed)) {
                    flush(end);
                    out += kNotRenamed;
                }
            }
            i = end;
            compound_start = false;
            continue;
        }
        compound_start =
            nesting == 0 && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
                             c == ',' || c == '>' || c == '+' || c == '~');
        if (c == '\\') {
            // An escape ("\3c " is the only one left) is part of a name.
            i = std::min(selectors.size(), i + 2);
            while (i < selectors.size() &&
                   (std::isxdigit(static_cast<unsigned char>(selectors[i]))))
                ++i;
            if (i < selectors.size() && selectors[i] == ' ') ++i;
            compound_start = false;
            continue;
        }
        ++i;
    }
    out.append(selectors.substr(copied));
}

std::string rewrite_style_rules(std::string_view css) {
    std::string out;
    std::size_t copied = 0;
    walk_rules(
        css,
        [&](std::size_t start, std::size_t end) {
            out.append(css.substr(copied, start - copied));
            rewrite_selectors(out, css.substr(start, end - start));
            copied = end;
        },
        [](std::size_t, std::size_t) {});
    out.append(css.substr(copied));
    return out;
}

}  // namespace

UrlKind url_kind(std::string_view value) {
    std::string_view v = skip_white_space(value);
    char head[6] = {};
    const std::size_t length = std::min(v.size(), sizeof head);
    for (std::size_t i = 0; i < length; ++i) head[i] = ascii_lower(v[i]);
    std::string_view prefix(head, length);
    if (prefix.starts_with("http:") || prefix.starts_with("https:") || prefix.starts_with("//")) {
        return UrlKind::remote;
    }
    if (prefix.starts_with("cid:")) return UrlKind::cid;
    if (prefix.starts_with("data:")) return UrlKind::data;
    return UrlKind::other;
}

bool is_inline_picture(std::string_view value) {
    std::string_view trimmed = core::trim_unicode_white_space(value);
    // The prefix judged: the first 32 bytes when the 33rd starts a character, else all of it.
    std::string_view prefix = trimmed;
    if (trimmed.size() > 32 && (static_cast<unsigned char>(trimmed[32]) & 0xC0) != 0x80) {
        prefix = trimmed.substr(0, 32);
    }
    constexpr std::string_view kStart = "data:image/";
    if (prefix.size() <= 10) return false;
    for (std::size_t i = 0; i < kStart.size(); ++i) {
        if (ascii_lower(prefix[i]) != kStart[i]) return false;
    }
    // The type runs to the first ";" or "," of the prefix; only its first five characters can
    // tell whether it is one of the allowed types.
    std::string_view rest = prefix.substr(kStart.size());
    char type[5];
    std::size_t length = 0;
    while (length < rest.size() && length < sizeof type && rest[length] != ';' &&
           rest[length] != ',') {
        type[length] = ascii_lower(rest[length]);
        ++length;
    }
    if (length == sizeof type) return false;  // longer than every allowed type
    if (trimmed.size() > kInlinePictureLimit) return false;
    for (std::string_view allowed : kInlinePictureTypes) {
        if (std::string_view(type, length) == allowed) return true;
    }
    return false;
}

SanitizedCss sanitize_css(std::string_view input) {
    SanitizedCss result;
    std::string lossy;
    if (!utf8_valid(input)) {
        append_utf8_lossy(lossy, input);
        input = lossy;
    }

    // 1 and 2. Escapes decoded, so that no forbidden word can hide behind one; backslashes left
    // over can start no escape.
    std::string text = holds(input, '\\') ? decode_escapes(input) : std::string(input);

    // Each later step runs only when its pattern could match: a pattern needs the characters
    // checked for.
    // 3. Comments.
    if (text.find("/*") != std::string::npos) {
        re2::RE2::GlobalReplace(&text, patterns::css_comment(), " ");
    }

    // 4. @import rules.
    if (holds(text, '@')) re2::RE2::GlobalReplace(&text, patterns::css_import(), "");

    // 5. url(): only inline pictures stay. An opening without its ")" (the CSS tokenizer would
    // read to the end of the text) is neutralised as well.
    auto neutralise_openings = [&result](const re2::RE2& opening) {
        return [&result, &opening](std::string& out, std::string_view between) {
            if (!holds(between, '(')) {
                out.append(between);
                return;
            }
            out.append(rewrite(
                between, opening, 0,
                [&](std::string& o, const re2::StringPiece* g) {
                    o += "none(";
                    std::string_view after = between.substr(offset(between, patterns::view(g[0])) +
                                                            patterns::view(g[0]).size());
                    if (opening_kind(after) == UrlKind::remote) {
                        add_saturating(result.remote_images, 1);
                    }
                },
                copy));
        };
    };
    if (holds(text, '(')) {
        text = rewrite(
            text, patterns::css_url(), 1,
            [&result](std::string& out, const re2::StringPiece* g) {
                std::string_view value =
                    trim_quotes(core::trim_unicode_white_space(patterns::view(g[1])));
                // A kept picture must be one plain value: nothing in it may open another function
                // or string.
                bool plain = value.find_first_of("\"'()") == std::string_view::npos;
                if (plain && is_inline_picture(value)) {
                    out.append(patterns::view(g[0]));
                    return;
                }
                out += "none";
                if (url_kind(value) == UrlKind::remote) add_saturating(result.remote_images, 1);
            },
            neutralise_openings(patterns::css_url_opening()));
    }

    // 6. image-set() goes whole.
    if (holds(text, '(')) {
        text = rewrite(
            text, patterns::css_image_set(), 0,
            [&result](std::string& out, const re2::StringPiece* g) {
                out += "none";
                std::string_view match = patterns::view(g[0]);
                if (holds_word(match, "http") || match.find("//") != std::string_view::npos) {
                    add_saturating(result.remote_images, 1);
                }
            },
            neutralise_openings(patterns::css_image_set_opening()));
    }

    // 7. Script-like CSS.
    if (holds(text, '(') || holds(text, ':') || holds(text, '-')) {
        re2::RE2::GlobalReplace(&text, patterns::css_active_content(), "");
    }

    // 8. No "<": the CSS can never close the element it sits in.
    if (holds(text, '<')) {
        std::string out;
        out.reserve(text.size() + 16);
        std::size_t pos = 0;
        for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', pos)) {
            out.append(text, pos, at - pos);
            out += "\\3c ";
            pos = at + 1;
        }
        out.append(text, pos);
        text = std::move(out);
    }
    result.css = std::move(text);
    return result;
}

namespace {

// The sheet form of sanitize_css's text: decoded escapes can make a "-->" between rules that was
// none before (and the form must be its own form again), so marks go once more before the rules
// are rewritten.
std::string sheet_form(std::string_view sanitised) {
    std::optional<std::string> stripped = without_cdo_cdc(sanitised);
    return rewrite_style_rules(stripped ? *stripped : sanitised);
}

}  // namespace

SanitizedCss sanitize_style_sheet(std::string_view css) {
    std::optional<std::string> stripped = without_cdo_cdc(css);
    SanitizedCss out = sanitize_css(stripped ? *stripped : css);
    out.css = sheet_form(out.css);
    return out;
}

const CssCache::Entry& CssCache::get(std::string_view css) {
    auto found = by_text_.find(css);
    if (found != by_text_.end()) return *found->second;
    auto entry = std::make_unique<Entry>();
    SanitizedCss sanitized = sanitize_css(css);
    entry->css = std::move(sanitized.css);
    entry->remote_images = sanitized.remote_images;
    entry->index = by_index_.size();
    const Entry& out = *entry;
    by_index_.push_back(entry.get());
    by_text_.emplace(std::string(css), std::move(entry));
    return out;
}

const CssCache::Entry* CssCache::at(std::size_t index) const {
    return index < by_index_.size() ? by_index_[index] : nullptr;
}

const CssCache::Entry* CssCache::find(std::string_view css) const {
    if (auto found = sheets_.find(css); found != sheets_.end()) return found->second.get();
    auto entry = std::make_unique<Entry>();
    std::optional<std::string> stripped = without_cdo_cdc(css);
    const auto known = stripped ? by_text_.end() : by_text_.find(css);
    if (known != by_text_.end()) {
        // The declarations' rewriting of the same text is done: only the rules are left.
        entry->css = sheet_form(known->second->css);
        entry->remote_images = known->second->remote_images;
    } else {
        SanitizedCss sanitized = sanitize_css(stripped ? *stripped : css);
        entry->css = sheet_form(sanitized.css);
        entry->remote_images = sanitized.remote_images;
    }
    entry->index = kNoIndex;
    const Entry* out = entry.get();
    sheets_.emplace(std::string(css), std::move(entry));
    return out;
}

}  // namespace lumarth::mail
