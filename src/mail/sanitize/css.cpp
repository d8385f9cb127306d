#include <algorithm>
#include <array>
#include <cstring>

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
    auto found = by_text_.find(css);
    return found == by_text_.end() ? nullptr : found->second.get();
}

}  // namespace lumarth::mail
