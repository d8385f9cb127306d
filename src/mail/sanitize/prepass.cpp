#include "mail/sanitize/prepass.h"

#include <gumbo.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/utf8.h"
#include "mail/sanitize/elements.h"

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

// A carriage return (only a reference can make one) is written as a reference too: read as it
// stands it would become a line feed.
void append_escaped_text(std::string& out, std::string_view text) {
    append_replacing(out, text, kTextSpecial, [](char c) -> std::string_view {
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
    });
}

void append_attribute_value(std::string& out, std::string_view value) {
    append_replacing(out, value, kValueSpecial, [](char c) -> std::string_view {
        return c == '&' ? "&amp;" : c == '"' ? "&quot;" : "&#13;";
    });
}

bool tree_replaces(char32_t c) {
    return (c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) ||
           (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

}  // namespace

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

// Over-approximates the tree builder's open elements for the same tokens: it closes an element
// only where the tree builder surely closes it too, so the tree builder never holds more than a
// small multiple of this depth (implied tbody and tr, reopened formatting elements).
class TreeInput::Model {
public:
    std::size_t depth() const { return stack_.size(); }
    bool is_open(std::string_view name) {
        const Positions* found = find_positions(name);
        return found && !found->empty();
    }
    std::size_t formatting() const { return formatting_; }

    // The tree builder ignores the parts of a table outside one.
    bool ignores(std::string_view name, std::uint32_t flags) const {
        return tables_ == 0 && table_part(name, flags);
    }

    // Closes what the tree builder is sure to close before this start tag, and opens what it
    // implies (the body and row around a cell, the column group around a column), so that their
    // end tags still reach the tree builder.
    void before_start(std::string_view name, std::uint32_t flags) {
        if (stack_.empty()) return;
        if (std::string_view(stack_.back().name) == "p" && (flags & kClosesP)) {
            pop();
            if (stack_.empty()) return;
        }
        std::string_view top = stack_.back().name;
        bool same_item = (name == "li" && top == "li") || (name == "option" && top == "option") ||
                         ((name == "dd" || name == "dt") && (top == "dd" || top == "dt"));
        if (same_item) pop();
        // A new link ends the one still open, as its end tag would.
        if (name == "a") close("a", kFormatting);
        // Anything but a column ends a column group.
        if (!stack_.empty() && std::string_view(stack_.back().name) == "colgroup" &&
            name != "col") {
            pop();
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
                push("tbody", element_flags("tbody"));
                if (cell) push("tr", element_flags("tr"));
            } else if (row_group(part)) {
                pop_above(at);
                if (cell) push("tr", element_flags("tr"));
            } else if (part == "tr") {
                pop_above(at);
            }
        } else if (part == "table") {
            pop_above(at);
            if (name == "col") push("colgroup", element_flags("colgroup"));
        }
    }

    std::string_view nearest_part() const {
        if (stack_.empty() || stack_.back().table_part == 0) return {};
        return stack_[stack_.back().table_part - 1].name;
    }
    void pop_through(std::size_t at) {
        while (stack_.size() > at) pop();
    }
    void pop_above(std::size_t at) {
        while (stack_.size() > at + 1) pop();
    }

    void push(std::string_view name, std::uint32_t flags) {
        Open open;
        open.name = std::string(name);
        open.formatting = (flags & kFormatting) != 0;
        open.marker =
            (name == "td" || name == "th" || name == "caption") && tables_ > 0 && foreign_ == 0;
        open.formatting_at_open = formatting_;
        const Open* below = stack_.empty() ? nullptr : &stack_.back();
        auto count = [&](std::size_t Open::*field, bool is) {
            open.*field = (below ? below->*field : 0) + (is ? 1 : 0);
        };
        count(&Open::special, flags & kSpecial);
        count(&Open::boundary, flags & kScopeBoundary);
        count(&Open::button, name == "button");
        count(&Open::list, name == "ol" || name == "ul");
        count(&Open::table_stop, name == "html" || name == "table" || name == "template");
        count(&Open::html_stop, name == "html" || name == "template");
        // (Columns are void, never pushed.)
        open.table_part = (flags & kTablePart) || name == "table" ? stack_.size() + 1
                          : below                                 ? below->table_part
                                                                  : 0;
        if (open.formatting) {
            ++formatting_;
            unmatched_sent_.erase(open.name);
        }
        open.table = name == "table";
        open.foreign = name == "svg" || name == "math";
        if (open.table) ++tables_;
        if (open.foreign) ++foreign_;
        open.positions = find_positions(name);
        if (!open.positions)
            open.positions = &positions_.emplace(open.name, Positions()).first->second;
        open.positions->push_back(stack_.size());
        stack_.push_back(std::move(open));
    }

    // Whether the tree builder needs to see this end tag: false for one that closes nothing there
    // either (passing it on would only make the tree builder search its open elements again).
    bool end_tag(std::string_view name) {
        const std::uint32_t flags = element_flags(name);
        // Any end tag but these ends a column group, and is then read in the table.
        if (!stack_.empty() && std::string_view(stack_.back().name) == "colgroup" &&
            name != "colgroup" && name != "col") {
            pop();
            close(name, flags);
            return true;
        }
        if (close(name, flags)) return true;
        if (name == "br") return true;  // read as a line break
        if (name == "p") return true;   // an empty paragraph where none is open
        if (!(flags & kFormatting)) return false;
        // A formatting end tag that closes nothing here may still end an element the tree
        // builder reopened, or restructure misnested markup: pass on the first one.
        const Positions* found = find_positions(name);
        if (found && !found->empty()) {
            Open& open = stack_[found->back()];
            if (open.unmatched_end_sent) return false;
            open.unmatched_end_sent = true;
            return true;
        }
        return unmatched_sent_.insert(std::string(name)).second;
    }

private:
    using Positions = std::vector<std::size_t>;
    struct Open {
        std::string name;
        Positions* positions = nullptr;  // this name's entry in positions_ (nodes never move)
        bool table = false;              // a table element
        bool foreign = false;            // an svg or math element
        bool formatting = false;
        // A table cell or caption inside a table: the tree builder puts a marker in its list of
        // active formatting elements, and closing it forgets every entry after that marker.
        bool marker = false;
        std::size_t formatting_at_open = 0;
        bool unmatched_end_sent = false;  // formatting: an end tag that closed nothing went through
        // Counts of kinds of elements from the bottom of the stack up to this one, so that whether
        // an end tag passes a stop is one subtraction.
        std::size_t special = 0, boundary = 0, button = 0, list = 0, table_stop = 0, html_stop = 0;
        // 1 + the index of the nearest table or table part at or below this one, or 0.
        std::size_t table_part = 0;
    };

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
        if (open.table) --tables_;
        if (open.foreign) --foreign_;
        open.positions->pop_back();
        stack_.pop_back();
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
    // Where each name is open in stack_, innermost last.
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
    std::unordered_set<std::string> unmatched_sent_;  // formatting names not open here
    std::size_t formatting_ = 0;  // formatting elements that may still be active
    std::size_t tables_ = 0;
    std::size_t foreign_ = 0;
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
    if (!start) return name;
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
    const std::string_view skipping = skipping_;
    return skipping == "svg" || skipping == "math" || skipping == "template";
}

// "<name>" or "</name>", as Gumbo's input names it.
void TreeInput::write_name(std::string_view open, std::string_view name) {
    out_ += open;
    out_ += gumbo_names_ ? gumbo_names_->tree_name(name, open == "<") : name;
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
            append_attribute_value(out_, a.value);
        }
        out_ += '"';
        ++written;
    }
    if (tag.self_closing) out_ += " /";
    out_ += '>';
}

// A style element's text: "<" cannot end the element for any reader, and as a CSS escape it keeps
// its meaning. Its sanitised form is made here, once, for the serialiser.
void TreeInput::end_style() {
    in_style_ = false;
    std::string buffer;
    std::string_view text = tree_form(style_text_, buffer);
    css_.get(text);
    out_.append(text);
    style_text_.clear();
    out_ += "</style>";
}

// SVG and MathML show the text of their elements; none of the elements goes through.
void TreeInput::foreign_token(const Token& token) {
    const std::string_view name = token.tag->name;
    switch (token.kind) {
        case TokenKind::start_tag:
            if (token.tag->self_closing) break;
            if (!foreign_hidden_.empty()) {
                if (name == foreign_hidden_) ++foreign_hidden_depth_;
            } else if (element_flags(name) & kForeignHidden) {
                foreign_hidden_ = name;
                foreign_hidden_depth_ = 1;
            }
            break;
        case TokenKind::end_tag:
            if (!foreign_hidden_.empty() && name == foreign_hidden_ &&
                --foreign_hidden_depth_ == 0) {
                foreign_hidden_.clear();
            }
            break;
        case TokenKind::text:
            if (foreign_hidden_.empty()) append_escaped_text(out_, token.data);
            break;
        case TokenKind::comment:
        case TokenKind::doctype:
            break;
    }
}

void TreeInput::take(const Token& token) {
    Model& model = *model_;
    if (!skipping_.empty()) {
        const std::string_view skipping = skipping_;
        const bool foreign = skipping == "svg" || skipping == "math";
        if (token.tag->name == skipping_) {
            if (token.kind == TokenKind::start_tag && !token.tag->self_closing) {
                ++skipping_depth_;
            } else if (token.kind == TokenKind::end_tag && --skipping_depth_ == 0) {
                skipping_.clear();
                foreign_hidden_.clear();
            }
            return;
        }
        // An end tag of an HTML element open around SVG or MathML ends that content too, as in a
        // browser; it is then read as usual.
        if (!(foreign && token.kind == TokenKind::end_tag && model.is_open(token.tag->name))) {
            if (foreign) foreign_token(token);
            return;
        }
        skipping_.clear();
        foreign_hidden_.clear();
    }
    if (!as_text_.empty()) {
        if (token.kind == TokenKind::text) {
            append_escaped_text(out_, token.data);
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
        model.end_tag("style");  // the text state ends at this end tag, for any reader
        if (token.kind == TokenKind::end_tag && token.tag->name == "style") return;
    }

    switch (token.kind) {
        case TokenKind::text:
            append_escaped_text(out_, token.data);
            break;
        case TokenKind::comment:
        case TokenKind::doctype:
            break;
        case TokenKind::end_tag: {
            const std::string_view name = token.tag->name;
            if (!simple_name(name)) break;
            if (!model.end_tag(name)) break;
            out_ += "</";
            out_ += gumbo_names_ ? gumbo_names_->tree_name(name, false) : name;
            out_ += '>';
            break;
        }
        case TokenKind::start_tag: {
            const Tag& tag = *token.tag;
            const std::string_view name = tag.name;
            // SVG, MathML and template subtrees never reach the tree builder, which is least
            // robust in foreign content and templates (it asserts on some tables in MathML):
            // up to their end tag (or the end of the text) only the text that SVG and MathML
            // show is written.
            if (name == "svg" || name == "math" || name == "template") {
                if (!tag.self_closing || name == "template") {
                    skipping_ = name;
                    skipping_depth_ = 1;
                }
                break;
            }
            const std::uint32_t flags = element_flags(name);
            if (flags & kDroppedRaw) {
                skipping_ = name;
                skipping_depth_ = 1;
                break;
            }
            if (name == "xmp" || name == "plaintext") {
                // Its text is written as text, not as raw text that could hold markup for the
                // tree builder. It closes a paragraph as a section does, and is then an element
                // of no particular rule.
                model.before_start(name, flags);
                as_text_ = name;
                write_name("<", "section");
                write_name("</", "section");
                write_name("<", name == "xmp" ? "x-xmp" : "x-plaintext");
                break;
            }
            if (!simple_name(name) || model.ignores(name, flags)) break;
            bool is_void = (flags & kVoidElement) != 0;
            model.before_start(name, flags);
            bool over =
                !is_void && (model.depth() >= kMaxOpenElements ||
                             ((flags & kFormatting) && model.formatting() >= kMaxActiveFormatting));
            if (name == "style") {
                if (over) {
                    skipping_ = name;
                    skipping_depth_ = 1;
                    break;
                }
                in_style_ = true;
            }
            if (over) break;
            write_start_tag(tag, gumbo_names_ ? gumbo_names_->tree_name(name, true) : name);
            if (!is_void) model.push(name, flags);
            break;
        }
    }
}

std::string TreeInput::finish() {
    if (in_style_) end_style();
    return std::move(out_);
}

}  // namespace lumarth::mail::html
