#include <algorithm>
#include <array>

#include "core/utf8.h"
#include "mail/sanitize/patterns.h"
#include "mail/sanitize/sanitize.h"
#include "mail/sanitize/utf8_append.h"

namespace lumarth::mail {
namespace {

constexpr std::size_t kInlinePictureLimit = 204'800;
constexpr std::array<std::string_view, 6> kInlinePictureTypes = {"png", "gif",  "jpeg",
                                                                 "jpg", "webp", "bmp"};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::size_t offset(std::string_view whole, std::string_view part) {
    return static_cast<std::size_t>(part.data() - whole.data());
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

void add_saturating(std::uint32_t& count, std::uint32_t more) {
    count = count > UINT32_MAX - more ? UINT32_MAX : count + more;
}

}  // namespace

UrlKind url_kind(std::string_view value) {
    std::string v = ascii_lower(core::trim_unicode_white_space(value));
    if (v.starts_with("http:") || v.starts_with("https:") || v.starts_with("//")) {
        return UrlKind::remote;
    }
    if (v.starts_with("cid:")) return UrlKind::cid;
    if (v.starts_with("data:")) return UrlKind::data;
    return UrlKind::other;
}

bool is_inline_picture(std::string_view value) {
    std::string_view trimmed = core::trim_unicode_white_space(value);
    std::string_view head = trimmed;
    if (trimmed.size() > 32 && (static_cast<unsigned char>(trimmed[32]) & 0xC0) != 0x80) {
        head = trimmed.substr(0, 32);
    }
    std::string prefix = ascii_lower(head);
    constexpr std::string_view kStart = "data:image/";
    if (prefix.size() <= 10 || !prefix.starts_with(kStart)) return false;
    std::string_view rest = std::string_view(prefix).substr(kStart.size());
    std::string_view type = rest.substr(0, rest.find_first_of(";,"));
    if (trimmed.size() > kInlinePictureLimit) return false;
    for (std::string_view allowed : kInlinePictureTypes) {
        if (type == allowed) return true;
    }
    return false;
}

SanitizedCss sanitize_css(std::string_view input) {
    SanitizedCss result;
    std::string text = core::utf8_lossy(input);

    // Most CSS has none of the words the patterns look for: skip those passes. Only ASCII text is
    // judged so, since case-insensitive matching also folds a few non-ASCII letters to s and k.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string folded = ascii_lower(text);
    auto may_hold = [&](std::string_view word) {
        return !ascii || folded.find(word) != std::string::npos;
    };
    if (!may_hold("\\") && !may_hold("/*") && !may_hold("@import") && !may_hold("(") &&
        !may_hold("behavior") && !may_hold("-moz-binding") && !may_hold("javascript") &&
        !may_hold("<")) {
        result.css = std::move(text);
        return result;
    }

    // 1. Escapes decoded, so that no forbidden word can hide behind one.
    text = rewrite(
        text, patterns::css_escape(), 2,
        [](std::string& out, const re2::StringPiece* g) {
            if (patterns::view(g[1]).data()) {
                std::uint32_t value = 0;
                for (char c : patterns::view(g[1])) {
                    int digit = (c >= '0' && c <= '9')   ? c - '0'
                                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                         : c - 'A' + 10;
                    value = value * 16 + static_cast<std::uint32_t>(digit);
                }
                if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
                    value = 0xFFFD;
                }
                append_utf8(out, value);
            } else {
                out.append(patterns::view(g[2]));
            }
        },
        copy);

    // 2. Backslashes left over can start no escape.
    std::erase(text, '\\');

    // 3. Comments.
    re2::RE2::GlobalReplace(&text, patterns::css_comment(), " ");

    // 4. @import rules.
    re2::RE2::GlobalReplace(&text, patterns::css_import(), "");

    // 5. url(): only inline pictures stay. An opening without its ")" (the CSS tokenizer would
    // read to the end of the text) is neutralised as well.
    auto neutralise_openings = [&result](const re2::RE2& opening) {
        return [&result, &opening](std::string& out, std::string_view between) {
            out.append(rewrite(
                between, opening, 0,
                [&](std::string& o, const re2::StringPiece* g) {
                    o += "none(";
                    std::string_view after = between.substr(offset(between, patterns::view(g[0])) +
                                                            patterns::view(g[0]).size());
                    if (url_kind(trim_quotes(core::trim_unicode_white_space(after))) ==
                        UrlKind::remote) {
                        add_saturating(result.remote_images, 1);
                    }
                },
                copy));
        };
    };
    text = rewrite(
        text, patterns::css_url(), 1,
        [&result](std::string& out, const re2::StringPiece* g) {
            std::string_view value =
                trim_quotes(core::trim_unicode_white_space(patterns::view(g[1])));
            // A kept picture must be one plain value: nothing in it may open another function or
            // string.
            bool plain = value.find_first_of("\"'()") == std::string_view::npos;
            if (plain && is_inline_picture(value)) {
                out.append(patterns::view(g[0]));
                return;
            }
            out += "none";
            if (url_kind(value) == UrlKind::remote) add_saturating(result.remote_images, 1);
        },
        neutralise_openings(patterns::css_url_opening()));

    // 6. image-set() goes whole.
    text = rewrite(
        text, patterns::css_image_set(), 0,
        [&result](std::string& out, const re2::StringPiece* g) {
            out += "none";
            std::string lowered = ascii_lower(patterns::view(g[0]));
            if (lowered.find("http") != std::string::npos ||
                lowered.find("//") != std::string::npos) {
                add_saturating(result.remote_images, 1);
            }
        },
        neutralise_openings(patterns::css_image_set_opening()));

    // 7. Script-like CSS.
    re2::RE2::GlobalReplace(&text, patterns::css_active_content(), "");

    // 8. No "<": the CSS can never close the element it sits in.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<') {
            out += "\\3c ";
        } else {
            out += c;
        }
    }
    result.css = std::move(out);
    return result;
}

}  // namespace lumarth::mail
