#include "mail/sanitize/prepass.h"

#include <gumbo.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "core/utf8.h"
#include "mail/sanitize/elements.h"
#include "mail/sanitize/utf8_append.h"

namespace lumarth::mail::html {
namespace {

constexpr std::size_t kMaxAttributes = 32;

// A tag name written into the tree's input: a letter, then letters, digits, "-", ":", ".", "_"
// and any character beyond ASCII (the names of other markup languages mixed into mail, such as
// o:p). Other tags are left out, and with them what their end tags would close.
bool simple_name(std::string_view name) {
    if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
              c == '.' || c == '_' || static_cast<unsigned char>(c) >= 0x80)) {
            return false;
        }
    }
    return true;
}

bool heading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool table_part(std::string_view name, std::uint32_t flags) {
    return (flags & kTablePart) != 0 || name == "col";
}

// A set of bytes, looked up by value: the library's find_first_of would look each character of
// the text up in the set with a call of its own.
class ByteSet {
public:
    constexpr explicit ByteSet(std::string_view bytes) {
        for (char c : bytes) in_[static_cast<unsigned char>(c)] = true;
    }
    // The first of its bytes in `text` at or after `from`, or npos.
    std::size_t find_in(std::string_view text, std::size_t from) const {
        for (std::size_t at = from; at < text.size(); ++at) {
            if (in_[static_cast<unsigned char>(text[at])]) return at;
        }
        return std::string_view::npos;
    }

private:
    std::array<bool, 256> in_{};
};

constexpr ByteSet kTextSpecial(std::string_view("&<>\r\0", 5));
constexpr ByteSet kValueSpecial("&\"\r");
constexpr ByteSet kStyleSpecial(std::string_view("<\0", 2));

// Appends `text` with the characters in `special` replaced, copying the runs between them whole.
template <typename Replacement>
void append_replacing(std::string& out, std::string_view text, const ByteSet& special,
                      Replacement replacement) {
    std::size_t start = 0;
    for (std::size_t at = special.find_in(text, 0); at != std::string_view::npos;
         at = special.find_in(text, start)) {
        out.append(text.substr(start, at - start));
        out.append(replacement(text[at]));
        start = at + 1;
    }
    out.append(text.substr(start));
}

bool tree_replaces(char32_t c) {
    return (c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) ||
           (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Gumbo's input: DEL and the C1 controls as U+10FF7F to U+10FF9F (U+10FF00 plus the control), and
// the mail's own characters of those and of the escape, U+10FF00, each behind the escape.
constexpr char32_t kGumboBase = 0x10FF00;
constexpr ByteSet kGumboSpecial(std::string_view("\x7F\xC2\xF4", 3));

bool gumbo_escaped(char32_t c) {
    return c == kGumboBase || (c >= kGumboBase + 0x7F && c <= kGumboBase + 0x9F);
}

// Appends `text` (valid UTF-8) with DEL, the C1 controls and the characters gumbo_escaped holds
// written for Gumbo.
void append_for_gumbo(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t at = kGumboSpecial.find_in(text, 0); at != std::string_view::npos;
         at = kGumboSpecial.find_in(text, start)) {
        const core::Utf8Sequence seq = core::utf8_next(text.substr(at));
        out.append(text.substr(start, at - start));
        start = at + seq.length;
        const char32_t c = seq.code_point;
        if (seq.valid && (c == 0x7F || (c >= 0x80 && c <= 0x9F))) {
            append_utf8(out, kGumboBase + c);
        } else {
            if (seq.valid && gumbo_escaped(c)) append_utf8(out, kGumboBase);
            out.append(text.substr(at, seq.length));
        }
    }
    out.append(text.substr(start));
}

// Appends `text` with the characters in `special` replaced, and for Gumbo written as it reads
// them back.
template <typename Replacement>
void append_replacing_for(std::string& out, std::string_view text, const ByteSet& special,
                          Replacement replacement, bool gumbo) {
    if (!gumbo || kGumboSpecial.find_in(text, 0) == std::string_view::npos) {
        append_replacing(out, text, special, replacement);
        return;
    }
    std::string escaped;
    append_replacing(escaped, text, special, replacement);
    append_for_gumbo(out, escaped);
}

// Whether a token at a foreign element follows the rules of HTML: text and start tags at an
// element whose content is HTML, but for the few that stay foreign there.
bool html_rules_at(bool annotation_xml, bool integration, bool text_integration,
                   const Token& token) {
    // MathML's annotation-xml takes SVG as HTML does.
    if (token.kind == TokenKind::start_tag && annotation_xml && token.tag->name == "svg") {
        return true;
    }
    if (!integration) return false;
    if (token.kind == TokenKind::text) return true;
    if (token.kind != TokenKind::start_tag) return false;
    const std::string_view name = token.tag->name;
    return !(text_integration && (name == "mglyph" || name == "malignmark"));
}

// A start tag that ends foreign content and is read again as HTML.
bool breaks_out(const Tag& tag) {
    static constexpr std::string_view kNames[] = {
        "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
        "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
        "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
        "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
        "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"};
    const std::string_view name = tag.name;
    if (name == "font") {
        return tag.attribute("color") || tag.attribute("face") || tag.attribute("size");
    }
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace

std::string_view gumbo_text(std::string_view text, std::string& buffer) {
    if (text.find('\xF4') == std::string_view::npos) return text;
    buffer.clear();
    buffer.reserve(text.size());
    bool escape = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const core::Utf8Sequence seq = core::utf8_next(text.substr(i));
        const char32_t c = seq.code_point;
        if (!seq.valid || escape || !gumbo_escaped(c)) {
            buffer.append(text.substr(i, seq.length));
            escape = false;
        } else if (c == kGumboBase) {
            escape = true;
        } else {
            append_utf8(buffer, c - kGumboBase);
        }
        i += seq.length;
    }
    return buffer;
}

std::string_view tree_form(std::string_view text, std::string& buffer) {
    std::size_t i = 0;
    bool changed = false;
    buffer.clear();
    std::size_t copied = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            ++i;
            continue;
        }
        core::Utf8Sequence seq = core::utf8_next(text.substr(i));
        if (seq.valid && tree_replaces(seq.code_point)) {
            if (!changed) buffer.reserve(text.size() + 16);
            changed = true;
            buffer.append(text.substr(copied, i - copied));
            buffer += "\xEF\xBF\xBD";
            copied = i + seq.length;
        }
        i += seq.length;
    }
    if (!changed) return text;
    buffer.append(text.substr(copied));
    return buffer;
}

// Follows the tree builder's open elements for the same tokens, and the SVG and MathML elements,
// templates and selects that never reach it, as far as this pass needs: where a template, a
// select or foreign content ends, which node is current (so which rules a token follows), and how
// deep the tree is. It builds no tree (no adoption agency, no fostering), so it may hold other
// elements open than the tree builder; no end tag is dropped on its word alone (but one that
// would close a stand-in), and the tree builder holds at most a small multiple of its depth
// (implied tbody and tr, reopened formatting elements).
class TreeInput::Model {
public:
    using Positions = std::vector<std::size_t>;
    // `columns`: a template whose content is columns (its first start tag was a col), where the
    // tree builder ignores every tag but a column and a template, and switches to no raw text.
    enum class Kind : std::uint8_t { html, foreign, select, columns };
    enum class Space : std::uint8_t { svg, math };

    struct Open {
        std::string name;
        Positions* positions = nullptr;  // this name's entry in positions_ (HTML elements)
        Kind kind = Kind::html;
        Space space = Space::svg;  // of a foreign element
        bool table = false;        // a table element
        bool formatting = false;
        bool special = false;  // stops an end tag that looks for its element below it
        // A foreign element whose HTML content is HTML (SVG's foreignObject, desc and title, an
        // annotation-xml of HTML, MathML's text elements); `text_integration` for the latter,
        // where mglyph and malignmark stay MathML.
        bool integration = false;
        bool text_integration = false;
        bool stand_in = false;  // its stand-in's start tag was written
        bool hides = false;     // nothing in it is drawn (a template, a select, SVG's title...)
        bool select_in_table = false;
        bool template_read = false;   // a template whose first start tag came
        bool written_hidden = false;  // a formatting element written though hidden
        // A formatting element written in a stand-in: 1 + the index of its start tag, as
        // written, in stand_in_tags_.
        std::uint32_t stand_in_tag = 0;
        bool gone = false;  // taken out of the open elements, with elements still open above it
        // A table cell or caption inside a table: the tree builder puts a marker in its list of
        // active formatting elements, and closing it forgets every entry after that marker.
        bool marker = false;
        std::size_t formatting_at_open = 0;
        // Counts of kinds of elements from the bottom of the stack up to this one, so that whether
        // an end tag passes a stop is one subtraction.
        std::size_t specials = 0, boundary = 0, button = 0, list = 0, table_stop = 0;
        std::size_t html_stop = 0;
        // 1 + the index of the nearest table or table part at or below this one, or 0.
        std::size_t table_part = 0;
    };

    std::size_t depth() const { return stack_.size(); }
    std::size_t formatting() const { return formatting_; }
    bool hidden() const { return hidden_ > 0 || deep_templates_ > 0; }
    // Hidden only by SVG's title or description or MathML's annotation of HTML, where the HTML
    // is still HTML: a formatting element opened there stays in the tree builder's list of active
    // formatting elements, and is made again when the table rules close what is open in a table
    // and text follows. Such a formatting element, and its end tag, are written (with nothing in
    // it); the tree builder then puts it where the SVG stands, and makes it again likewise.
    bool hidden_in_html() const {
        return hidden_ > 0 && hidden_ == hidden_in_html_ && deep_templates_ == 0;
    }
    void written_hidden() { stack_.back().written_hidden = true; }
    // The last end tag closed a formatting element written though hidden.
    bool closed_written_hidden() const { return closed_written_hidden_; }
    std::size_t deep_templates() const { return deep_templates_; }

    // A template: past the limit of open elements only counted (what is in it is hidden anyway).
    [[gnu::cold]] void open_template() {
        if (stack_.size() >= kMaxOpenElements || deep_templates_ > 0) {
            ++deep_templates_;
        } else {
            push_html("template", element_flags("template"));
        }
    }
    // A template's end tag closes the nearest template with all that is open in it.
    [[gnu::cold]] void close_template() {
        if (deep_templates_ > 0) {
            --deep_templates_;
        } else {
            pop_through_nearest("template");
        }
    }
    // A template's content follows the rules of its first start tag (but those read as in a
    // head): after a col, those of a column group.
    [[gnu::cold]] void template_start(std::string_view name) {
        if (stack_.empty()) return;
        Open& top = stack_.back();
        if (top.kind != Kind::html || !top.hides || top.template_read) return;
        static constexpr std::string_view kAsInHead[] = {"base",     "basefont", "bgsound", "link",
                                                         "meta",     "noframes", "script",  "style",
                                                         "template", "title"};
        if (std::find(std::begin(kAsInHead), std::end(kAsInHead), name) != std::end(kAsInHead)) {
            return;
        }
        top.template_read = true;
        if (name == "col") top.kind = Kind::columns;
    }
    const Open* top() const { return stack_.empty() ? nullptr : &stack_.back(); }
    const Open& at(std::size_t index) const { return stack_[index]; }
    bool is_open(std::string_view name) {
        const Positions* found = find_positions(name);
        return found && !found->empty();
    }

    // The tree builder ignores the parts of a table outside one.
    bool ignores(std::string_view name, std::uint32_t flags) const {
        return tables_ == 0 && table_part(name, flags);
    }

    // Closes what the tree builder closes before this start tag, and opens what it implies (the
    // body and row around a cell, the column group around a column), so that their end tags
    // still reach the tree builder.
    void before_start(std::string_view name, std::uint32_t flags) {
        if (stack_.empty()) return;
        if (name == "li" || name == "dd" || name == "dt") close_list_item(name == "li");
        if (flags & kClosesP) close_p();
        if (stack_.empty()) return;
        const Open& top = stack_.back();
        if (top.kind == Kind::html) {
            if ((heading(name) && heading(top.name)) ||
                (name == "option" && std::string_view(top.name) == "option")) {
                pop();
            }
        }
        // A new link ends the one still open, as its end tag would.
        if (name == "a") close("a", kFormatting);
        if (name == "button") close("button", element_flags("button"));
        // Anything but a column ends a column group.
        if (!stack_.empty() && stack_.back().kind == Kind::html &&
            std::string_view(stack_.back().name) == "colgroup" && name != "col") {
            pop();
        }
        if (name == "table") {
            // A table where a table's rows go ends that table first.
            const std::string_view part = nearest_part();
            if (part == "table" || part == "tbody" || part == "thead" || part == "tfoot" ||
                part == "tr") {
                close("table", element_flags("table"));
            }
        }
        if (table_part(name, flags)) table_part_start(name);
    }

    // The table modes: a caption, a cell, a row or a row group is closed by the table parts that
    // cannot be inside it, and what a part needs around it is implied.
    void table_part_start(std::string_view name) {
        const bool cell = name == "td" || name == "th";
        auto row_group = [](std::string_view n) {
            return n == "tbody" || n == "thead" || n == "tfoot";
        };
        std::string_view part = nearest_part();
        if (part == "caption" || part == "td" || part == "th" || (part == "tr" && !cell) ||
            (row_group(part) && !cell && name != "tr")) {
            pop_through(stack_.back().table_part - 1);
            part = nearest_part();
        }
        if (part.empty()) return;
        const std::size_t at = stack_.back().table_part - 1;
        if (cell || name == "tr") {
            if (part == "table") {
                // What is open in the table goes first (SVG fostered out of it, for one, whose
                // title took this start tag as HTML).
                pop_above(at);
                push_html("tbody", element_flags("tbody"));
                if (cell) push_html("tr", element_flags("tr"));
            } else if (row_group(part)) {
                pop_above(at);
                if (cell) push_html("tr", element_flags("tr"));
            } else if (part == "tr") {
                pop_above(at);
            }
        } else if (part == "table") {
            pop_above(at);
            if (name == "col") push_html("colgroup", element_flags("colgroup"));
        }
    }

    std::string_view nearest_part() const {
        if (stack_.empty() || stack_.back().table_part == 0) return {};
        return stack_[stack_.back().table_part - 1].name;
    }
    // Whether an element of this name is open with no table, html or template above it.
    bool in_table_scope(std::string_view name) {
        const Positions* found = find_positions(name);
        if (!found || found->empty()) return false;
        return stack_.back().table_stop == stack_[found->back()].table_stop;
    }
    void pop_through(std::size_t at) {
        if (stand_ins_ > 0) [[unlikely]] {
            note_closed(at);
        }
        while (stack_.size() > at) pop();
    }
    void pop_above(std::size_t at) { pop_through(at + 1); }
    // Pops the nearest open element of this name with what is above it (a template's end tag,
    // a select's end).
    bool pop_through_nearest(std::string_view name) {
        const Positions* found = find_positions(name);
        if (!found || found->empty()) return false;
        pop_through(found->back());
        return true;
    }

    void push_html(std::string_view name, std::uint32_t flags) {
        Open open;
        open.name = std::string(name);
        open.formatting = (flags & kFormatting) != 0;
        open.special = (flags & kSpecial) != 0;
        open.table = name == "table";
        open.marker = (name == "td" || name == "th" || name == "caption") && tables_ > 0;
        open.hides = name == "template";
        push(std::move(open), (flags & kScopeBoundary) != 0,
             (flags & kTablePart) != 0 || name == "table");
    }

    [[gnu::cold]] void push_select() {
        Open open;
        open.name = "select";
        open.kind = Kind::select;
        open.special = true;
        open.hides = true;
        open.select_in_table = !nearest_part().empty();
        push(std::move(open), true, false);
    }

    // A foreign element; `encoding` is an annotation-xml's encoding attribute.
    [[gnu::cold]] void push_foreign(std::string_view name, Space space,
                                    const std::string* encoding) {
        Open open;
        open.name = std::string(name);
        open.kind = Kind::foreign;
        open.space = space;
        if (space == Space::svg) {
            open.integration = name == "foreignobject" || name == "desc" || name == "title";
            open.special = open.integration;
        } else {
            open.text_integration =
                name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext";
            auto ascii_lower = [](std::string text) {
                for (char& c : text) {
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                }
                return text;
            };
            const std::string type = encoding ? ascii_lower(*encoding) : std::string();
            open.integration =
                open.text_integration || (name == "annotation-xml" &&
                                          (type == "text/html" || type == "application/xhtml+xml"));
            open.special = open.text_integration || name == "annotation-xml";
        }
        open.hides = (element_flags(name) & kForeignHidden) != 0;
        const bool boundary = open.special;
        push(std::move(open), boundary, false);
    }

    // The stand-in of the current node, an integration point, was written.
    void stand_in_written() {
        stack_.back().stand_in = true;
        ++stand_ins_;
    }
    bool in_stand_in() const { return stand_ins_ > 0; }
    void written_in_stand_in(std::string_view tag) {
        stand_in_tags_.emplace_back(tag);
        stack_.back().stand_in_tag = static_cast<std::uint32_t>(stand_in_tags_.size());
    }

    // What the table's rules closed since the last call: stand-ins the tree builder would close
    // without their end tags. The tree builder's marquee puts a marker in its list of active
    // formatting elements, which SVG's and MathML's elements do not: closed by the table's rules
    // it would stay, and the formatting elements before it would no longer be made again. So the
    // stand-ins are ended by their end tags first; where the table's rules do not end a cell or
    // caption too (whose end forgets what came after it anyway), the formatting elements that
    // were open in them, which a browser makes again, are written again after.
    struct Closed {
        std::size_t stand_ins = 0;
        bool cell = false;
        bool other_marker = false;            // a marquee, object or applet of the mail's above one
        std::vector<std::string> formatting;  // current node first
    };
    std::size_t closed_stand_ins() const { return closed_.stand_ins; }
    Closed take_closed() {
        Closed out = std::move(closed_);
        closed_ = {};
        return out;
    }

    // Whether the tree builder is to see this end tag: all but those that would close a
    // stand-in, and, written for Gumbo, those it would read otherwise than the standard.
    bool end_tag(std::string_view name, bool for_gumbo) {
        closed_written_hidden_ = false;
        const std::uint32_t flags = element_flags(name);
        // Any end tag but these ends a column group, and is then read in the table.
        if (!stack_.empty() && stack_.back().kind == Kind::html &&
            std::string_view(stack_.back().name) == "colgroup" && name != "colgroup" &&
            name != "col") {
            pop();
            close(name, flags);
            return true;
        }
        const bool closed = close(name, flags);
        // The nearest marquee the tree builder sees may be a stand-in.
        if (name == "marquee") return closed;
        // Gumbo looks for these in table scope, which a cell or caption does not end.
        if (for_gumbo && (name == "applet" || name == "object")) return closed;
        return true;
    }

    // Pops the current node; true when it was an integration point whose stand-in was written
    // (the tree builder closes that only when told).
    bool pop() {
        Open& open = stack_.back();
        const bool stand_in = open.stand_in;
        if (stand_in && --stand_ins_ == 0) stand_in_tags_.clear();
        if (open.marker) formatting_ = std::min(formatting_, open.formatting_at_open);
        if (open.table) --tables_;
        if (open.hides) --hidden_;
        if (open.hides && open.integration) --hidden_in_html_;
        if (open.positions && !open.gone) open.positions->pop_back();
        stack_.pop_back();
        // Elements no longer open go as soon as they are the current node.
        while (!stack_.empty() && stack_.back().gone) stack_.pop_back();
        return stand_in;
    }

private:
    // What closing the elements from `at` up closes (see Closed).
    [[gnu::cold]] void note_closed(std::size_t at) {
        Closed found;
        for (std::size_t i = stack_.size(); i-- > at;) {
            const Open& open = stack_[i];
            if (open.stand_in) {
                ++found.stand_ins;
                closed_.formatting.insert(closed_.formatting.end(), found.formatting.begin(),
                                          found.formatting.end());
                found.formatting.clear();
                if (found.other_marker) closed_.other_marker = true;
            } else if (open.marker) {
                if (found.stand_ins > 0) closed_.cell = true;
            } else if (open.gone) {
                continue;
            } else if (open.stand_in_tag > 0) {
                found.formatting.push_back(stand_in_tags_[open.stand_in_tag - 1]);
            } else if (open.kind == Kind::html &&
                       (open.name == "marquee" || open.name == "object" || open.name == "applet")) {
                found.other_marker = true;
            }
        }
        closed_.stand_ins += found.stand_ins;
    }

    // The element at `at` is no longer open, but those above it are: it stays in stack_ (so that
    // indices hold) until it is the current node, and no name finds it.
    [[gnu::cold]] void forget(std::size_t at) {
        Open& open = stack_[at];
        open.gone = true;
        Positions& positions = *open.positions;
        positions.erase(std::find(positions.rbegin(), positions.rend(), at).base() - 1);
        if (formatting_ > 0) --formatting_;
    }

    // `part`: a table or a part of one.
    void push(Open&& open, bool boundary, bool part) {
        open.formatting_at_open = formatting_;
        const Open* below = stack_.empty() ? nullptr : &stack_.back();
        const bool html = open.kind != Kind::foreign;
        const std::string_view name = open.name;
        auto count = [&](std::size_t Open::*field, bool is) {
            open.*field = (below ? below->*field : 0) + (is ? 1 : 0);
        };
        count(&Open::specials, open.special);
        count(&Open::boundary, boundary);
        count(&Open::button, html && name == "button");
        count(&Open::list, html && (name == "ol" || name == "ul"));
        count(&Open::table_stop, html && (name == "html" || name == "table" || name == "template"));
        count(&Open::html_stop, html && (name == "html" || name == "template"));
        // (Columns are void, never pushed.)
        // A template's content is read as a context of its own, outside any table around it.
        open.table_part = part                 ? stack_.size() + 1
                          : name == "template" ? 0
                          : below              ? below->table_part
                                               : 0;
        if (open.formatting) ++formatting_;
        if (open.table) ++tables_;
        if (open.hides) ++hidden_;
        if (open.hides && open.integration) ++hidden_in_html_;
        if (html) {
            open.positions = find_positions(name);
            if (!open.positions)
                open.positions = &positions_.emplace(open.name, Positions()).first->second;
            open.positions->push_back(stack_.size());
        }
        stack_.push_back(std::move(open));
    }

    // A start tag that closes a paragraph closes the one in button scope.
    void close_p() {
        // The entry of p, once there is one (entries never move).
        if (!p_positions_) p_positions_ = find_positions("p");
        const Positions* found = p_positions_;
        if (!found || found->empty()) return;
        const Open& p = stack_[found->back()];
        const Open& top = stack_.back();
        if (top.boundary != p.boundary || top.button != p.button) return;
        pop_through(found->back());
    }

    // A list item closes the one it is in (dd and dt each other), unless an element of the
    // special kind other than address, div and p is in between.
    void close_list_item(bool li) {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            const Open& open = stack_[i];
            const std::string_view name = open.name;
            if (open.kind == Kind::html && (li ? name == "li" : (name == "dd" || name == "dt"))) {
                pop_through(i);
                return;
            }
            if (open.special &&
                !(open.kind == Kind::html && (name == "address" || name == "div" || name == "p"))) {
                return;
            }
        }
    }

    // Pops the nearest open element of this name unless an element that stops the end tag is
    // above it.
    bool close(std::string_view name, std::uint32_t flags) {
        std::size_t at = 0;
        if (heading(name)) {
            // The end tag of any heading closes the nearest heading.
            bool open = false;
            for (const char* level : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
                const Positions* found = find_positions(level);
                if (!found || found->empty()) continue;
                if (!open || found->back() > at) at = found->back();
                open = true;
            }
            if (!open) return false;
        } else {
            const Positions* found = find_positions(name);
            if (!found || found->empty()) return false;
            at = found->back();
        }
        const Open& target = stack_[at];
        if (target.kind != Kind::html) return false;
        const Open& top = stack_.back();
        auto above = [&](std::size_t Open::*field) { return top.*field - target.*field; };
        bool stopped = false;
        if (name == "table") {
            stopped = above(&Open::html_stop) > 0;
        } else if (flags & kTablePart) {
            stopped = above(&Open::table_stop) > 0;
        } else if (flags & kScoped) {
            stopped = above(&Open::boundary) > 0 || (name == "p" && above(&Open::button) > 0) ||
                      (name == "li" && above(&Open::list) > 0);
        } else {
            stopped = above(&Open::specials) > 0;
        }
        if (stopped) {
            // A formatting element in scope under a special one: the adoption agency takes it out
            // of the open elements and leaves those above it open (moved).
            if (target.formatting && above(&Open::boundary) == 0) {
                closed_written_hidden_ = target.written_hidden;
                forget(at);
            }
            return false;
        }
        const bool formatting = target.formatting;
        closed_written_hidden_ = target.written_hidden;
        pop_through(at);
        if (formatting && formatting_ > 0) --formatting_;
        return true;
    }

    // Tag names are short: FNV-1a over their bytes costs less than the library's string hash.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            std::uint64_t h = 14695981039346656037u;
            for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    std::vector<Open> stack_;
    // Where each HTML name is open in stack_, innermost last.
    std::unordered_map<std::string, Positions, NameHash, std::equal_to<>> positions_;

    // The entry of a name in positions_, or null. A mail repeats a few names many times: the
    // entries of recent names are remembered by length and last letter (entries never go away).
    struct Memo {
        std::string name;
        Positions* at = nullptr;
    };
    std::array<Memo, 32> memo_;
    Positions* find_positions(std::string_view name) {
        if (name.empty()) return nullptr;
        Memo& memo =
            memo_[(name.size() * 31 + static_cast<unsigned char>(name.back())) % memo_.size()];
        if (memo.at && std::string_view(memo.name) == name) return memo.at;
        auto found = positions_.find(name);
        if (found == positions_.end()) return nullptr;
        memo.name.assign(name);
        memo.at = &found->second;
        return memo.at;
    }
    std::size_t formatting_ = 0;  // formatting elements that may still be active
    std::size_t tables_ = 0;
    std::size_t hidden_ = 0;          // open elements that hide what is in them
    std::size_t hidden_in_html_ = 0;  // those of them whose content is HTML
    std::size_t stand_ins_ = 0;       // open stand-ins
    std::vector<std::string> stand_in_tags_;
    Closed closed_;
    bool closed_written_hidden_ = false;
    std::size_t deep_templates_ = 0;  // templates opened past the limit, innermost
    Positions* p_positions_ = nullptr;
};

GumboNames::Kind GumboNames::kind(std::string_view name) {
    if (name == "dialog" || name == "search" || name == "main" || name == "fieldset" ||
        name == "dir" || name == "menu" || name == "section") {
        return Kind::block;
    }
    if (name == "isindex" || name == "menuitem" ||
        gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN ||
        std::find(kPlainStandIns.begin(), kPlainStandIns.end(), name) != kPlainStandIns.end()) {
        return Kind::plain;
    }
    return Kind::other;
}

std::string_view GumboNames::tree_name(std::string_view name, bool start) {
    auto found = given_.find(name);
    if (found != given_.end()) return found->second.tree_name;
    // No element of this name is open, but the name may be another's stand-in.
    if (!start) return kind(name) == Kind::other ? name : std::string_view();
    switch (kind(name)) {
        case Kind::other:
            return name;
        case Kind::plain: {
            if (plain_used_ < kPlainStandIns.size()) {
                return given_.emplace(name, Given{kPlainStandIns[plain_used_++]})
                    .first->second.tree_name;
            }
            auto [at, added] = given_.emplace(name, Given{{}, true});
            const bool known = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) !=
                               GUMBO_TAG_UNKNOWN;
            // The key outlives the entry's use: the map's nodes do not move.
            at->second.tree_name = known ? kOverflow : std::string_view(at->first);
            return at->second.tree_name;
        }
        case Kind::block: {
            const std::string_view stand_in =
                kBlockStandIns[std::min(block_used_, kBlockStandIns.size() - 1)];
            ++block_used_;
            return given_.emplace(name, Given{stand_in}).first->second.tree_name;
        }
    }
    return name;
}

std::string_view GumboNames::original(std::string_view tree_name) const {
    for (const auto& [name, given] : given_) {
        if (given.tree_name == tree_name && !given.overflow) return name;
    }
    return tree_name;
}

TreeInput::TreeInput(CssCache& css, std::size_t size_hint, bool for_gumbo)
    : css_(css), model_(std::make_unique<Model>()) {
    if (for_gumbo) gumbo_names_ = std::make_unique<GumboNames>();
    out_.reserve(size_hint + size_hint / 8);
}

TreeInput::~TreeInput() = default;

bool TreeInput::reads_apart() const {
    const Model::Open* top = model_->top();
    return top && top->kind != Model::Kind::html && model_->deep_templates() == 0;
}

// As a browser allows it: where text would be SVG's or MathML's, not at an element whose text is
// HTML.
bool TreeInput::cdata_allowed() const {
    const Model::Open* top = model_->top();
    return top && top->kind == Model::Kind::foreign && !top->integration &&
           model_->deep_templates() == 0;
}

// "<name>" or "</name>", as Gumbo's input names it (nothing for an end tag it must not see).
void TreeInput::write_name(std::string_view open, std::string_view name) {
    const std::string_view written =
        gumbo_names_ ? gumbo_names_->tree_name(name, open == "<") : name;
    if (written.empty()) return;
    out_ += open;
    out_ += written;
    out_ += '>';
}

void TreeInput::write_start_tag(const Tag& tag, std::string_view name) {
    out_ += '<';
    out_ += name;
    std::size_t written = 0;
    for (const Attribute& a : tag.attributes()) {
        if (written == kMaxAttributes) break;
        if (!useful_attribute(a.name)) continue;
        out_ += ' ';
        out_ += a.name;
        out_ += "=\"";
        if (std::string_view(a.name) == "style") {
            // Equal values get equal indices, so the tree builder compares elements as before.
            std::string buffer;
            char digits[24];
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits,
                                           css_.get(tree_form(a.value, buffer)).index);
            out_.append(digits, end);
        } else {
            append_replacing_for(
                out_, a.value, kValueSpecial,
                [](char c) -> std::string_view {
                    return c == '&' ? "&amp;" : c == '"' ? "&quot;" : "&#13;";
                },
                gumbo_names_ != nullptr);
        }
        out_ += '"';
        ++written;
    }
    if (tag.self_closing) out_ += " /";
    out_ += '>';
}

// A carriage return (only a reference can make one) is written as a reference too: read as it
// stands it would become a line feed.
void TreeInput::write_text(std::string_view text) {
    if (model_->hidden() || text.empty()) return;
    if (pre_before_ == PreState::kept && text.front() == '\n') out_ += '\n';
    append_replacing_for(
        out_, text, kTextSpecial,
        [](char c) -> std::string_view {
            switch (c) {
                case '&':
                    return "&amp;";
                case '<':
                    return "&lt;";
                case '>':
                    return "&gt;";
                case '\r':
                    return "&#13;";
                default:
                    return "";
            }
        },
        gumbo_names_ != nullptr);
}

// A style element's text: "<" cannot end the element for any reader, and as a CSS escape it keeps
// its meaning. Its sanitised form is made here, once, for the serialiser.
void TreeInput::end_style() {
    in_style_ = false;
    std::string buffer;
    std::string_view text = tree_form(style_text_, buffer);
    css_.get(text);
    if (gumbo_names_) {
        append_for_gumbo(out_, text);
    } else {
        out_.append(text);
    }
    style_text_.clear();
    out_ += "</style>";
}

void TreeInput::take(const Token& token) {
    text_state_.reset();
    by_name_ = false;
    pre_before_ = pre_state_;
    pre_state_ = PreState::none;
    const std::size_t size = out_.size();
    if (model_->deep_templates() > 0) {
        read_deep(token);
        return;
    }
    const Model::Open* top = model_->top();
    if (skipping_.empty() && as_text_.empty() && !in_style_ &&
        (!top || top->kind == Model::Kind::html)) [[likely]] {
        read_html(token);
    } else {
        read(token);
    }
    // A token the tree builder does not see came after a pre's start tag: the browser's pre saw
    // it, so a line feed after it is not the one the pre drops.
    if (out_.size() == size && pre_before_ != PreState::none) pre_state_ = PreState::kept;
}

// Inside templates opened past the limit of open elements: nothing is written and nothing but
// templates is followed; raw text is read as its element's name says.
[[gnu::cold]] void TreeInput::read_deep(const Token& token) {
    Model& model = *model_;
    if (!skipping_.empty()) {
        if (token.kind == TokenKind::end_tag && token.tag->name == skipping_) skipping_.clear();
        return;
    }
    if (token.kind == TokenKind::start_tag) {
        const std::string_view name = token.tag->name;
        by_name_ = true;
        last_start_ = name;
        if (name == "template") {
            model.open_template();
        } else if (text_state()) {
            skipping_ = name;
        }
    } else if (token.kind == TokenKind::end_tag && token.tag->name == "template") {
        model.close_template();
    }
}

[[gnu::cold]] void TreeInput::read(const Token& token) {
    Model& model = *model_;
    if (!skipping_.empty()) {
        // Raw text: only the end tag of its element ends it.
        if (token.kind == TokenKind::end_tag && token.tag->name == skipping_) skipping_.clear();
        return;
    }
    if (!as_text_.empty()) {
        if (token.kind == TokenKind::text) {
            write_text(token.data);
        } else if (token.kind == TokenKind::end_tag && token.tag->name == as_text_) {
            as_text_.clear();
            write_name("</", "x-xmp");
        }
        return;
    }
    if (in_style_) {
        if (token.kind == TokenKind::text) {
            append_replacing(style_text_, token.data, kStyleSpecial,
                             [](char c) -> std::string_view { return c == '<' ? "\\3c " : ""; });
            return;
        }
        end_style();
        model.end_tag("style", gumbo_names_ != nullptr);  // the text state ends at this end tag
        if (token.kind == TokenKind::end_tag && token.tag->name == "style") return;
    }
    for (;;) {
        const Model::Open* top = model.top();
        if (top && top->kind == Model::Kind::columns) {
            // Only a template's start and end tags count.
            if (token.kind == TokenKind::start_tag && token.tag->name == "template") {
                model.open_template();
            } else if (token.kind == TokenKind::end_tag && token.tag->name == "template") {
                model.close_template();
            }
            return;
        }
        if (top && top->kind == Model::Kind::select) {
            if (read_select(token)) return;
            continue;  // the select ended: the token is read again where it now stands
        }
        if (top && top->kind == Model::Kind::foreign &&
            !html_rules_at(top->space == Model::Space::math && top->name == "annotation-xml",
                           top->integration, top->text_integration, token) &&
            read_foreign(token)) {
            return;
        }
        read_html(token);
        return;
    }
}

void TreeInput::read_html(const Token& token) {
    Model& model = *model_;
    const bool gumbo = gumbo_names_ != nullptr;
    switch (token.kind) {
        case TokenKind::text:
            write_text(token.data);
            break;
        case TokenKind::comment:
        case TokenKind::doctype:
            break;
        case TokenKind::end_tag: {
            const std::string_view name = token.tag->name;
            if (name == "template") {
                model.close_template();
                break;
            }
            if (!simple_name(name)) break;
            const bool pass = model.end_tag(name, gumbo);
            if (model.closed_stand_ins() > 0) [[unlikely]] {
                end_stand_ins();
            }
            if (!pass || (model.hidden() && !model.closed_written_hidden())) break;
            if (gumbo) {
                write_name("</", name);
            } else {
                out_ += "</";
                out_ += name;
                out_ += '>';
            }
            break;
        }
        case TokenKind::start_tag: {
            const Tag& tag = *token.tag;
            const std::string_view name = tag.name;
            if (model.hidden()) [[unlikely]] {
                model.template_start(name);
                if (model.top() && model.top()->kind == Model::Kind::columns) break;
            }
            by_name_ = true;
            last_start_ = name;
            const std::uint32_t flags = element_flags(name);
            if (flags & kPrepassOwn) {
                // SVG and MathML never reach the tree builder, which is least robust in foreign
                // content (it asserts on some tables in MathML); templates and selects neither,
                // with all that is in them.
                if (name == "svg" || name == "math") {
                    start_foreign(tag, name == "math");
                    break;
                }
                if (name == "select") {
                    model.push_select();
                    break;
                }
                if (name == "template") {
                    model.open_template();
                    break;
                }
                // Ignored by the tree builder in a body.
                if (name == "html" || name == "head" || name == "body" || name == "frameset" ||
                    name == "frame") {
                    break;
                }
            }
            if ((flags & kDroppedRaw) || (model.hidden() && text_state())) {
                skipping_ = name;
                break;
            }
            if ((flags & kPrepassOwn) && (name == "xmp" || name == "plaintext")) {
                // Its text is written as text, not as raw text that could hold markup for the
                // tree builder. It closes a paragraph as a section does, and is then an element
                // of no particular rule.
                model.before_start(name, flags);
                if (model.closed_stand_ins() > 0) [[unlikely]] {
                    end_stand_ins();
                }
                as_text_ = name;
                write_name("<", "section");
                write_name("</", "section");
                write_name("<", name == "xmp" ? "x-xmp" : "x-plaintext");
                break;
            }
            if (!simple_name(name) || model.ignores(name, flags)) break;
            const bool is_void = (flags & kVoidElement) != 0;
            model.before_start(name, flags);
            if (model.closed_stand_ins() > 0) [[unlikely]] {
                end_stand_ins();
            }
            const bool over =
                !is_void && (model.depth() >= kMaxOpenElements ||
                             ((flags & kFormatting) && model.formatting() >= kMaxActiveFormatting));
            if (name == "style") {
                if (over) {
                    skipping_ = name;
                    break;
                }
                in_style_ = true;
            }
            if (over) break;
            const bool hidden = model.hidden();
            const bool written_hidden = hidden && (flags & kFormatting) && model.hidden_in_html();
            const std::size_t tag_at = out_.size();
            if (!hidden || written_hidden) {
                write_start_tag(tag, gumbo ? gumbo_names_->tree_name(name, true) : name);
                if (name == "pre" || name == "listing") pre_state_ = PreState::fresh;
            }
            if (is_void) break;
            model.push_html(name, flags);
            if (written_hidden) [[unlikely]] {
                model.written_hidden();
            }
            if ((flags & kFormatting) && out_.size() > tag_at && model.in_stand_in()) [[unlikely]] {
                model.written_in_stand_in(std::string_view(out_).substr(tag_at));
            }
            break;
        }
    }
}

// The stand-ins the table's rules closed (Model::Closed), ended before the tag that closed them,
// and the formatting elements that were open in them written again.
[[gnu::cold]] void TreeInput::end_stand_ins() {
    const Model::Closed closed = model_->take_closed();
    if (closed.other_marker) return;
    for (std::size_t i = 0; i < closed.stand_ins; ++i) write_name("</", "marquee");
    if (closed.cell) return;
    for (auto it = closed.formatting.rbegin(); it != closed.formatting.rend(); ++it) out_ += *it;
}

// An SVG or MathML element; one whose content is HTML writes its stand-in.
[[gnu::cold]] void TreeInput::start_foreign(const Tag& tag, bool math) {
    Model& model = *model_;
    if (model.depth() >= kMaxOpenElements) return;
    model.push_foreign(tag.name, math ? Model::Space::math : Model::Space::svg,
                       tag.attribute("encoding"));
    if (tag.self_closing) {
        model.pop();
        return;
    }
    if (model.top()->integration && !model.hidden()) {
        write_name("<", "marquee");
        model.stand_in_written();
    }
}

[[gnu::cold]] bool TreeInput::read_foreign(const Token& token) {
    Model& model = *model_;
    auto break_out = [&] {
        while (model.top() && model.top()->kind == Model::Kind::foreign &&
               !model.top()->integration) {
            model.pop();
        }
    };
    switch (token.kind) {
        case TokenKind::text:
            write_text(token.data);
            return true;
        case TokenKind::comment:
        case TokenKind::doctype:
            return true;
        case TokenKind::start_tag:
            if (breaks_out(*token.tag)) {
                break_out();
                return false;
            }
            // In the namespace of the current node.
            start_foreign(*token.tag, model.top()->space == Model::Space::math);
            return true;
        case TokenKind::end_tag: {
            const std::string_view name = token.tag->name;
            if (name == "br" || name == "p") {
                break_out();
                return false;
            }
            // The nearest foreign element of the name, if no HTML element is nearer, with what is
            // above it.
            for (std::size_t i = model.depth(); i-- > 0;) {
                const Model::Open& open = model.at(i);
                if (open.kind != Model::Kind::foreign) return false;
                if (open.name != name) continue;
                while (model.depth() > i) {
                    if (model.pop()) write_name("</", "marquee");
                }
                return true;
            }
            return false;
        }
    }
    return true;
}

// Inside a select only its end, what ends it, scripts and templates count; every other tag is
// ignored, and no tag's name switches to raw text.
[[gnu::cold]] bool TreeInput::read_select(const Token& token) {
    Model& model = *model_;
    const bool in_table = model.top()->select_in_table;
    auto table_name = [](std::string_view n) {
        return n == "caption" || n == "table" || n == "tbody" || n == "tfoot" || n == "thead" ||
               n == "tr" || n == "td" || n == "th";
    };
    if (token.kind != TokenKind::start_tag && token.kind != TokenKind::end_tag) return true;
    const std::string_view name = token.tag->name;
    if (token.kind == TokenKind::start_tag) {
        if (name == "select") {
            model.pop();
            return true;
        }
        if (name == "input" || name == "keygen" || name == "textarea" ||
            (in_table && table_name(name))) {
            model.pop();
            return false;
        }
        if (name == "script") {
            skipping_ = name;
            text_state_ = TextState::script_data;
        } else if (name == "template") {
            model.open_template();
        }
        return true;
    }
    if (name == "select") {
        model.pop();
    } else if (name == "template") {
        model.close_template();
    } else if (in_table && table_name(name) && model.in_table_scope(name)) {
        model.pop();
        return false;
    }
    return true;
}

std::string TreeInput::finish() {
    if (in_style_) end_style();
    return std::move(out_);
}

}  // namespace lumarth::mail::html
