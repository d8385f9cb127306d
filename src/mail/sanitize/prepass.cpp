#include "mail/sanitize/prepass.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mail/sanitize/tokenizer.h"

namespace lumarth::mail::html {
namespace {

constexpr std::size_t kMaxAttributes = 32;

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::array<std::string_view, 19> kVoid = {
    "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr", "image",
    "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};

constexpr std::array<std::string_view, 14> kFormatting = {
    "a",    "b", "big",   "code",   "em",     "font", "i",
    "nobr", "s", "small", "strike", "strong", "tt",   "u"};

// The tree builder's special elements (HTML, MathML and SVG names together).
constexpr std::array<std::string_view, 93> kSpecial = {"address",
                                                       "applet",
                                                       "area",
                                                       "article",
                                                       "aside",
                                                       "base",
                                                       "basefont",
                                                       "bgsound",
                                                       "blockquote",
                                                       "body",
                                                       "br",
                                                       "button",
                                                       "caption",
                                                       "center",
                                                       "col",
                                                       "colgroup",
                                                       "dd",
                                                       "details",
                                                       "dialog",
                                                       "dir",
                                                       "div",
                                                       "dl",
                                                       "dt",
                                                       "embed",
                                                       "fieldset",
                                                       "figcaption",
                                                       "figure",
                                                       "footer",
                                                       "form",
                                                       "frame",
                                                       "frameset",
                                                       "h1",
                                                       "h2",
                                                       "h3",
                                                       "h4",
                                                       "h5",
                                                       "h6",
                                                       "head",
                                                       "header",
                                                       "hgroup",
                                                       "hr",
                                                       "html",
                                                       "iframe",
                                                       "img",
                                                       "input",
                                                       "keygen",
                                                       "li",
                                                       "link",
                                                       "listing",
                                                       "main",
                                                       "marquee",
                                                       "menu",
                                                       "meta",
                                                       "nav",
                                                       "noembed",
                                                       "noframes",
                                                       "noscript",
                                                       "object",
                                                       "ol",
                                                       "p",
                                                       "param",
                                                       "plaintext",
                                                       "pre",
                                                       "script",
                                                       "search",
                                                       "section",
                                                       "select",
                                                       "source",
                                                       "style",
                                                       "summary",
                                                       "table",
                                                       "tbody",
                                                       "td",
                                                       "template",
                                                       "textarea",
                                                       "tfoot",
                                                       "th",
                                                       "thead",
                                                       "title",
                                                       "tr",
                                                       "track",
                                                       "ul",
                                                       "wbr",
                                                       "xmp",
                                                       "mi",
                                                       "mo",
                                                       "mn",
                                                       "ms",
                                                       "mtext",
                                                       "annotation-xml",
                                                       "foreignobject",
                                                       "desc"};

// Elements that end the scope of an end tag, in any namespace, and select (whose mode ignores
// most end tags).
constexpr std::array<std::string_view, 19> kBoundary = {
    "html",          "table",  "td",   "th", "caption", "marquee", "object", "applet",
    "template",      "select", "mi",   "mo", "mn",      "ms",      "mtext",  "annotation-xml",
    "foreignobject", "desc",   "title"};

// End tags that close their element when it is in scope, passing anything but a boundary.
constexpr std::array<std::string_view, 40> kScoped = {
    "address", "article", "aside", "blockquote", "button",     "center", "details", "dialog",
    "dir",     "div",     "dl",    "fieldset",   "figcaption", "figure", "footer",  "header",
    "hgroup",  "listing", "main",  "menu",       "nav",        "ol",     "pre",     "search",
    "section", "summary", "ul",    "dd",         "dt",         "h1",     "h2",      "h3",
    "h4",      "h5",      "h6",    "applet",     "marquee",    "object", "p",       "li"};

constexpr std::array<std::string_view, 8> kTablePart = {"td",    "th",    "tr",      "tbody",
                                                        "thead", "tfoot", "caption", "colgroup"};

// Start tags before which the tree builder always closes a p element that is the current node.
constexpr std::array<std::string_view, 37> kClosesP = {
    "address", "article", "aside",    "blockquote", "center", "details", "dialog",  "dir",
    "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",  "hgroup",
    "main",    "menu",    "nav",      "ol",         "p",      "search",  "section", "summary",
    "ul",      "h1",      "h2",       "h3",         "h4",     "h5",      "h6",      "pre",
    "listing", "form",    "table",    "dd",         "dt"};

// Elements dropped with their content, read as raw text.
constexpr std::array<std::string_view, 7> kDroppedRaw = {
    "script", "noscript", "iframe", "noembed", "noframes", "title", "textarea"};

// Attributes that can survive the sanitiser on some element, and the two that change how the tree
// is built (a hidden input in a table, an HTML annotation in MathML). Others are dropped here:
// they cost the tree builder memory, and formatting elements that differ only in them are kept
// apart by its reopening rules.
constexpr std::array<std::string_view, 32> kUsefulAttributes = {
    "lang",        "title",   "style",   "class",    "align",  "valign",  "width",   "height",
    "bgcolor",     "dir",     "border",  "hreflang", "char",   "charoff", "span",    "datetime",
    "color",       "face",    "size",    "alt",      "src",    "start",   "summary", "cellpadding",
    "cellspacing", "colspan", "headers", "rowspan",  "nowrap", "scope",   "type",    "encoding"};

// A tag name the sanitiser could keep or whose content it keeps: letters, digits and "-".
bool simple_name(std::string_view name) {
    if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

void append_escaped_text(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* replacement = nullptr;
        switch (text[i]) {
            case '&':
                replacement = "&amp;";
                break;
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            case '\0':
                replacement = "";
                break;
            default:
                continue;
        }
        out.append(text.substr(start, i - start));
        out += replacement;
        start = i + 1;
    }
    out.append(text.substr(start));
}

void append_attribute_value(std::string& out, std::string_view value) {
    for (char c : value) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            out += c;
        }
    }
}

struct Open {
    std::string name;
    bool formatting = false;
    // A table cell or caption inside a table: the tree builder puts a marker in its list of active
    // formatting elements, and closing it forgets every entry after that marker.
    bool marker = false;
    std::size_t formatting_at_open = 0;
    bool unmatched_end_sent = false;  // formatting: an end tag that closed nothing went through
    // Counts of kinds of elements from the bottom of the stack up to this one, so that whether an
    // end tag passes a stop is one subtraction.
    std::size_t special = 0, boundary = 0, button = 0, list = 0, table_stop = 0, html_stop = 0;
};

// Over-approximates the tree builder's open elements for the same tokens: it closes an element
// only where the tree builder surely closes it too, so the tree builder never holds more than a
// small multiple of this depth (implied tbody and tr, reopened formatting elements).
class Model {
public:
    std::size_t depth() const { return stack_.size(); }
    bool is_open(const std::string& name) const {
        auto found = positions_.find(name);
        return found != positions_.end() && !found->second.empty();
    }
    std::size_t formatting() const { return formatting_; }

    // Closes what the tree builder is sure to close before this start tag.
    void before_start(std::string_view name) {
        if (stack_.empty()) return;
        std::string_view top = stack_.back().name;
        if (top == "p" && one_of(name, kClosesP)) {
            pop();
            if (stack_.empty()) return;
            top = stack_.back().name;
        }
        bool same_item = (name == "li" && top == "li") || (name == "option" && top == "option") ||
                         ((name == "dd" || name == "dt") && (top == "dd" || top == "dt"));
        bool cell = (name == "td" || name == "th" || name == "tr") && (top == "td" || top == "th");
        if (same_item || cell) pop();
        if (name == "tr" && !stack_.empty() && stack_.back().name == "tr") pop();
        // A new link ends the one still open, as its end tag would.
        if (name == "a") close("a");
    }

    void push(std::string_view name) {
        Open open;
        open.name = std::string(name);
        open.formatting = one_of(name, kFormatting);
        open.marker =
            (name == "td" || name == "th" || name == "caption") && tables_ > 0 && foreign_ == 0;
        open.formatting_at_open = formatting_;
        const Open* below = stack_.empty() ? nullptr : &stack_.back();
        auto count = [&](std::size_t Open::*field, bool is) {
            open.*field = (below ? below->*field : 0) + (is ? 1 : 0);
        };
        count(&Open::special, one_of(name, kSpecial));
        count(&Open::boundary, one_of(name, kBoundary));
        count(&Open::button, name == "button");
        count(&Open::list, name == "ol" || name == "ul");
        count(&Open::table_stop, name == "html" || name == "table" || name == "template");
        count(&Open::html_stop, name == "html" || name == "template");
        if (open.formatting) {
            ++formatting_;
            unmatched_sent_.erase(open.name);
        }
        if (name == "table") ++tables_;
        if (name == "svg" || name == "math") ++foreign_;
        positions_[open.name].push_back(stack_.size());
        stack_.push_back(std::move(open));
    }

    // Whether the tree builder needs to see this end tag: false for one that closes nothing there
    // either (passing it on would only make the tree builder search its open elements again).
    bool end_tag(std::string_view name) {
        if (close(name)) return true;
        if (name == "br") return true;  // read as a line break
        if (!one_of(name, kFormatting)) return false;
        // A formatting end tag that closes nothing here may still end an element the tree
        // builder reopened, or restructure misnested markup: pass on the first one.
        auto found = positions_.find(std::string(name));
        if (found != positions_.end() && !found->second.empty()) {
            Open& open = stack_[found->second.back()];
            if (open.unmatched_end_sent) return false;
            open.unmatched_end_sent = true;
            return true;
        }
        return unmatched_sent_.insert(std::string(name)).second;
    }

private:
    // Pops the nearest open element of this name unless an element that stops the end tag is
    // above it.
    bool close(std::string_view name) {
        auto found = positions_.find(std::string(name));
        if (found == positions_.end() || found->second.empty()) return false;
        std::size_t at = found->second.back();
        const Open& target = stack_[at];
        const Open& top = stack_.back();
        auto above = [&](std::size_t Open::*field) { return top.*field - target.*field; };
        bool stopped = false;
        if (name == "table") {
            stopped = above(&Open::html_stop) > 0;
        } else if (one_of(name, kTablePart)) {
            stopped = above(&Open::table_stop) > 0;
        } else if (one_of(name, kScoped)) {
            stopped = above(&Open::boundary) > 0 || (name == "p" && above(&Open::button) > 0) ||
                      (name == "li" && above(&Open::list) > 0);
        } else {
            stopped = above(&Open::special) > 0;
        }
        if (stopped) return false;
        bool formatting = target.formatting;
        while (stack_.size() > at) pop();
        if (formatting && formatting_ > 0) --formatting_;
        return true;
    }

    void pop() {
        const Open& open = stack_.back();
        if (open.marker) formatting_ = std::min(formatting_, open.formatting_at_open);
        if (open.name == "table") --tables_;
        if (open.name == "svg" || open.name == "math") --foreign_;
        positions_[open.name].pop_back();
        stack_.pop_back();
    }

    std::vector<Open> stack_;
    std::unordered_map<std::string, std::vector<std::size_t>> positions_;
    std::unordered_set<std::string> unmatched_sent_;  // formatting names not open here
    std::size_t formatting_ = 0;  // formatting elements that may still be active
    std::size_t tables_ = 0;
    std::size_t foreign_ = 0;
};

void write_start_tag(std::string& out, const Tag& tag) {
    out += '<';
    out += tag.name;
    std::size_t written = 0;
    for (const Attribute& a : tag.attributes) {
        if (written == kMaxAttributes) break;
        if (!one_of(a.name, kUsefulAttributes)) continue;
        out += ' ';
        out += a.name;
        out += "=\"";
        append_attribute_value(out, a.value);
        out += '"';
        ++written;
    }
    if (tag.self_closing) out += " /";
    out += '>';
}

}  // namespace

std::string prepare_for_tree(std::string_view html) {
    std::string out;
    out.reserve(html.size() + html.size() / 8);
    Model model;
    Tokenizer tokenizer(html);
    // The element whose raw content is being dropped, or whose content is copied as text.
    std::string skipping;
    std::size_t skipping_depth = 0;  // open elements of that name while skipping a subtree
    std::string as_text;
    bool in_style = false;

    while (auto token = tokenizer.next()) {
        if (!skipping.empty()) {
            const bool foreign = skipping == "svg" || skipping == "math";
            if (token->tag.name == skipping) {
                if (token->kind == TokenKind::start_tag && !token->tag.self_closing) {
                    ++skipping_depth;
                } else if (token->kind == TokenKind::end_tag && --skipping_depth == 0) {
                    skipping.clear();
                }
                continue;
            }
            // An end tag of an HTML element open around SVG or MathML ends that content too, as
            // in a browser; it is then read as usual.
            if (!(foreign && token->kind == TokenKind::end_tag && model.is_open(token->tag.name))) {
                continue;
            }
            skipping.clear();
        }
        if (!as_text.empty()) {
            if (token->kind == TokenKind::text) {
                append_escaped_text(out, token->data);
            } else if (token->kind == TokenKind::end_tag && token->tag.name == as_text) {
                as_text.clear();
            }
            continue;
        }
        if (in_style) {
            if (token->kind == TokenKind::text) {
                // "<" cannot end the element for any reader; as a CSS escape it keeps its meaning.
                for (char c : token->data) {
                    if (c == '<') {
                        out += "\\3c ";
                    } else if (c != '\0') {
                        out += c;
                    }
                }
                continue;
            }
            in_style = false;
            out += "</style>";
            model.end_tag("style");  // the text state ends at this end tag, for any reader
            if (token->kind == TokenKind::end_tag && token->tag.name == "style") continue;
        }

        switch (token->kind) {
            case TokenKind::text:
                append_escaped_text(out, token->data);
                break;
            case TokenKind::comment:
            case TokenKind::doctype:
                break;
            case TokenKind::end_tag:
                if (!simple_name(token->tag.name)) break;
                if (!model.end_tag(token->tag.name)) break;
                out += "</";
                out += token->tag.name;
                out += '>';
                break;
            case TokenKind::start_tag: {
                const Tag& tag = token->tag;
                const std::string& name = tag.name;
                // SVG, MathML and template subtrees go whole in the sanitiser; dropping them here,
                // up to their end tag (or the end of the text), keeps the tree builder out of
                // foreign content and templates, where it is least robust (it asserts on some
                // tables in MathML).
                if (name == "svg" || name == "math" || name == "template") {
                    if (!tag.self_closing || name == "template") {
                        skipping = name;
                        skipping_depth = 1;
                    }
                    break;
                }
                if (one_of(name, kDroppedRaw)) {
                    tokenizer.switch_to(name == "script" ? TextState::script_data
                                        : (name == "title" || name == "textarea")
                                            ? TextState::rcdata
                                            : TextState::rawtext);
                    skipping = name;
                    skipping_depth = 1;
                    break;
                }
                if (name == "xmp") {
                    tokenizer.switch_to(TextState::rawtext);
                    as_text = name;
                    break;
                }
                if (name == "plaintext") {
                    tokenizer.switch_to(TextState::plaintext);
                    as_text = name;
                    break;
                }
                if (!simple_name(name)) break;
                bool is_void = one_of(name, kVoid);
                if (!is_void) model.before_start(name);
                bool over =
                    !is_void &&
                    (model.depth() >= kMaxOpenElements ||
                     (one_of(name, kFormatting) && model.formatting() >= kMaxActiveFormatting));
                if (name == "style") {
                    tokenizer.switch_to(TextState::rawtext);
                    if (over) {
                        skipping = name;
                        skipping_depth = 1;
                        break;
                    }
                    in_style = true;
                }
                if (over) break;
                write_start_tag(out, tag);
                if (!is_void) model.push(name);
                break;
            }
        }
    }
    if (in_style) out += "</style>";
    return out;
}

}  // namespace lumarth::mail::html
