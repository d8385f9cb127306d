#include <gumbo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "mail/sanitize/css_cache.h"
#include "mail/sanitize/elements.h"
#include "mail/sanitize/prepass.h"
#include "mail/sanitize/read.h"
#include "mail/sanitize/sanitize.h"
#include "mail/sanitize/serialise.h"
#include "mail/sanitize/tree.h"

namespace lumarth::mail {
namespace {

template <typename Names>
bool one_of(std::string_view name, const Names& names) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

constexpr std::string_view kKept[] = {
    "a",        "abbr",       "acronym",    "area",    "article", "aside",   "b",    "bdi",
    "bdo",      "blockquote", "br",         "caption", "center",  "cite",    "code", "col",
    "colgroup", "data",       "dd",         "del",     "details", "dfn",     "div",  "dl",
    "dt",       "em",         "figcaption", "figure",  "footer",  "h1",      "h2",   "h3",
    "h4",       "h5",         "h6",         "header",  "hgroup",  "hr",      "i",    "img",
    "ins",      "kbd",        "li",         "map",     "mark",    "nav",     "ol",   "p",
    "pre",      "q",          "rp",         "rt",      "rtc",     "ruby",    "s",    "samp",
    "small",    "span",       "strike",     "strong",  "sub",     "summary", "sup",  "table",
    "tbody",    "td",         "th",         "thead",   "time",    "tr",      "tt",   "u",
    "ul",       "var",        "wbr",        "style",   "font"};

constexpr std::array<std::string_view, 12> kDroppedWithContent = {
    "script",   "noscript", "iframe",   "object",  "applet",   "embed",
    "template", "title",    "noframes", "noembed", "textarea", "select"};

constexpr std::array<std::string_view, 6> kVoidKept = {"area", "br", "col", "hr", "img", "wbr"};

constexpr std::array<std::string_view, 11> kGlobalAttributes = {
    "lang",  "title",  "style",   "class", "align", "valign",
    "width", "height", "bgcolor", "dir",   "border"};

struct ElementAttributes {
    std::string_view element;
    std::array<std::string_view, 7> names;
};
constexpr ElementAttributes kElementAttributes[] = {
    {"a", {"href", "hreflang"}},
    {"bdo", {"dir"}},
    {"blockquote", {"cite"}},
    {"col", {"align", "char", "charoff", "span"}},
    {"colgroup", {"align", "char", "charoff", "span"}},
    {"del", {"cite", "datetime"}},
    {"ins", {"cite", "datetime"}},
    {"font", {"color", "face", "size"}},
    {"hr", {"align", "size", "width"}},
    {"img", {"align", "alt", "height", "src", "width"}},
    {"ol", {"start"}},
    {"q", {"cite"}},
    {"table", {"align", "char", "charoff", "summary", "cellpadding", "cellspacing"}},
    {"tbody", {"align", "char", "charoff"}},
    {"tfoot", {"align", "char", "charoff"}},
    {"thead", {"align", "char", "charoff"}},
    {"tr", {"align", "char", "charoff"}},
    {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan", "nowrap"}},
    {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
};

// Attributes that carry a link or a fetch: never kept, whatever their value.
constexpr std::array<std::string_view, 13> kUrlAttributes = {
    "href",   "cite",   "data",   "ping",     "srcset",     "action",    "poster",
    "usemap", "lowsrc", "dynsrc", "longdesc", "formaction", "background"};

bool attribute_allowed(std::string_view element, std::string_view name) {
    if (one_of(name, kGlobalAttributes)) return true;
    for (const ElementAttributes& row : kElementAttributes) {
        if (row.element == element) return one_of(name, row.names);
    }
    return false;
}

// Appends `text` with every `needle` in it written as `replacement`.
void append_replacing(std::string& out, std::string_view text, std::string_view needle,
                      std::string_view replacement) {
    std::size_t start = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, start)) {
        out.append(text.substr(start, at - start));
        out.append(replacement);
        start = at + needle.size();
    }
    out.append(text.substr(start));
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view replacement;
        std::size_t length = 1;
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
            case '"':
                if (!attribute) continue;
                replacement = "&quot;";
                break;
            case '\r':
                // Read as it stands, a carriage return would become a line feed.
                replacement = "&#13;";
                break;
            case '\xC2':
                if (i + 1 >= text.size() || text[i + 1] != '\xA0') continue;
                replacement = "&nbsp;";
                length = 2;
                break;
            default:
                continue;
        }
        out.append(text.substr(start, i - start));
        out.append(replacement);
        start = i + length;
        i += length - 1;
    }
    out.append(text.substr(start));
}

std::string element_name(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    std::string name(original.data ? original.data : "", original.data ? original.length : 0);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// What the body's writer needs to know of a written element's name (see BodyWriter).
enum class Role : std::uint8_t {
    other,
    p,
    div,
    li,
    dd,
    dt,
    heading,
    a,
    cell,  // td, th
    caption,
    table,
    row_group,  // tbody, thead
    tr,
    colgroup,
    col,
    style,
    pre,
    ruby,
    rt_rp,
    rtc,
};

Role role_of(std::string_view name) {
    static constexpr std::pair<std::string_view, Role> kRoles[] = {{"p", Role::p},
                                                                   {"div", Role::div},
                                                                   {"li", Role::li},
                                                                   {"dd", Role::dd},
                                                                   {"dt", Role::dt},
                                                                   {"h1", Role::heading},
                                                                   {"h2", Role::heading},
                                                                   {"h3", Role::heading},
                                                                   {"h4", Role::heading},
                                                                   {"h5", Role::heading},
                                                                   {"h6", Role::heading},
                                                                   {"a", Role::a},
                                                                   {"td", Role::cell},
                                                                   {"th", Role::cell},
                                                                   {"caption", Role::caption},
                                                                   {"table", Role::table},
                                                                   {"tbody", Role::row_group},
                                                                   {"thead", Role::row_group},
                                                                   {"tr", Role::tr},
                                                                   {"colgroup", Role::colgroup},
                                                                   {"col", Role::col},
                                                                   {"style", Role::style},
                                                                   {"pre", Role::pre},
                                                                   {"ruby", Role::ruby},
                                                                   {"rt", Role::rt_rp},
                                                                   {"rp", Role::rt_rp},
                                                                   {"rtc", Role::rtc}};
    for (const auto& [role_name, role] : kRoles) {
        if (role_name == name) return role;
    }
    return Role::other;
}

// What the policy says about an element, by its name.
struct Policy {
    enum Kind { kept, dropped, unwrapped } kind = unwrapped;
    bool void_kept = false;
    std::string_view name;  // a kept element's name, as static text
    Role role = Role::other;
    std::uint32_t flags = 0;  // html::element_flags of a kept element
    // A replacement's: the name of the element it is written in place of, which it carries in the
    // class "lumarth-was-" and that name.
    std::string_view was;
};

Policy policy_of(const std::string& name) {
    Policy policy;
    if (one_of(name, kDroppedWithContent)) {
        policy.kind = Policy::dropped;
    } else if (const auto* kept = std::find(std::begin(kKept), std::end(kKept), name);
               kept != std::end(kKept)) {
        policy.kind = Policy::kept;
        policy.void_kept = one_of(name, kVoidKept);
        policy.name = *kept;
        policy.role = role_of(name);
        policy.flags = html::element_flags(name);
    }
    return policy;
}

// The kept elements the body's writer writes in place of others.
struct Replacements {
    Policy div = policy_of("div");
    Policy hgroup = policy_of("hgroup");
    Policy span = policy_of("span");
    Policy tbody = policy_of("tbody");
    Policy link_in_link = [] {
        Policy span = policy_of("span");
        span.was = "a";
        return span;
    }();
};

const Replacements& replacements() {
    static const Replacements* r = new Replacements;
    return *r;
}

// The policy of every element the tree builder knows by its tag, worked out once.
const Policy& known_policy(GumboTag tag) {
    static const std::vector<Policy>* table = [] {
        auto* out = new std::vector<Policy>(GUMBO_TAG_LAST);
        for (int t = 0; t < GUMBO_TAG_LAST; ++t) {
            if (t == GUMBO_TAG_UNKNOWN) continue;
            (*out)[t] = policy_of(gumbo_normalized_tagname(static_cast<GumboTag>(t)));
        }
        return out;
    }();
    return (*table)[tag];
}

// Writes a kept element's start tag with the attributes it may keep. `for_each_attribute` calls
// its argument with each attribute's name and value. An element written in place of another
// (`was`) carries that one's name in its class, before a class of its own.
// `css_form`, by CSS entry: 0 not known yet, 1 in the tree builder's form already, 2 not.
template <typename ForEachAttribute>
void write_start_tag(std::string& out, std::string_view name,
                     const ForEachAttribute& for_each_attribute, const CssCache& css,
                     std::vector<std::uint8_t>& css_form, std::string_view was = {}) {
    out += '<';
    out += name;
    const std::size_t attributes_at = out.size();
    bool marked = was.empty();
    for_each_attribute([&](std::string_view attr, std::string_view value) {
        if (!attribute_allowed(name, attr) || one_of(attr, kUrlAttributes)) return;
        std::string sanitised, buffer;
        if (attr == "src") {
            if (name != "img" || !is_inline_picture(value)) return;
        } else if (attr == "style") {
            // The tree's input holds the index of the value's sanitised CSS.
            std::size_t index = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
            const CssCache::Entry* entry =
                ec == std::errc{} && end == value.data() + value.size() ? css.at(index) : nullptr;
            if (entry) {
                value = entry->css;
                if (css_form.size() <= entry->index) css_form.resize(entry->index + 1, 0);
                std::uint8_t& form = css_form[entry->index];
                if (form == 0) form = html::tree_form(value, buffer).data() == value.data() ? 1 : 2;
                if (form == 2) value = html::tree_form(value, buffer);
            } else {
                sanitised = sanitize_css(value).css;
                value = html::tree_form(sanitised, buffer);
            }
        }
        out += ' ';
        out += attr;
        out += "=\"";
        if (!marked && attr == "class") {
            out += "lumarth-was-";
            out += was;
            out += ' ';
            marked = true;
        }
        append_escaped(out, value, true);
        out += '"';
    });
    if (!marked) out.insert(attributes_at, " class=\"lumarth-was-" + std::string(was) + '"');
    out += '>';
}

// A style element's text, sanitised once by the tree's input; "<" can never end up in it.
void write_style_text(std::string& out, const std::string& text, const CssCache& css) {
    std::string sanitised;
    std::string_view written;
    if (const CssCache::Entry* entry = css.find(text)) {
        written = entry->css;
    } else {
        sanitised = sanitize_css(text).css;
        written = sanitised;
    }
    std::string buffer;
    const std::string_view text_form = html::tree_form(written, buffer);
    // A carriage return that an escape decoded to is a line feed to CSS, and would become one
    // when the body is read again.
    if (text_form.find('\r') == std::string_view::npos) {
        append_replacing(out, text_form, "<", "\\3c ");
        return;
    }
    std::string lines(text_form);
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    append_replacing(out, lines, "<", "\\3c ");
}

// Chunks of the pools below, kept between parses (at most 64 MiB for the process) so that each
// parse does not fault its memory in anew.
class ChunkCache {
public:
    static constexpr std::size_t kChunk = 1 << 20;

    static void* take() {
        {
            std::lock_guard lock(mutex());
            std::vector<void*>& chunks = kept();
            if (!chunks.empty()) {
                void* chunk = chunks.back();
                chunks.pop_back();
                return chunk;
            }
        }
        void* chunk = std::malloc(kChunk);
        if (!chunk) std::abort();  // the tree builder cannot handle a failed allocation
        return chunk;
    }

    static void give_back(std::vector<void*>& chunks) {
        std::lock_guard lock(mutex());
        for (void* chunk : chunks) {
            if (kept().size() < kKeep) {
                kept().push_back(chunk);
            } else {
                std::free(chunk);
            }
        }
        chunks.clear();
    }

private:
    static constexpr std::size_t kKeep = 64;
    // Never destroyed: a pool may still give chunks back while the process ends, and kept chunks
    // stay reachable (not leaked) until then.
    static std::mutex& mutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::vector<void*>& kept() {
        static auto* chunks = new std::vector<void*>;
        return *chunks;
    }
};

// The tree builder makes and frees many small blocks (tokens, names, child lists, text that
// grows). A pool with a free list per size class serves them without the general allocator's
// consolidation work, and everything goes at once with the pool, tree included.
class GumboPool {
public:
    GumboPool() = default;
    GumboPool(const GumboPool&) = delete;
    GumboPool& operator=(const GumboPool&) = delete;
    ~GumboPool() {
        ChunkCache::give_back(chunks_);
        while (large_) {
            Large* next = large_->next;
            std::free(large_);
            large_ = next;
        }
    }

    static void* allocate(void* self, std::size_t size) {
        return static_cast<GumboPool*>(self)->get(size);
    }
    static void deallocate(void* self, void* block) {
        if (block) static_cast<GumboPool*>(self)->put(block);
    }

private:
    static constexpr std::size_t kHeader = 16;  // keeps blocks 16-byte aligned
    static constexpr std::size_t kStep = 16;
    static constexpr std::size_t kClasses = 32;  // blocks up to 512 bytes
    static constexpr std::uint64_t kLargeClass = ~std::uint64_t{0};

    struct Large {
        Large* prev;
        Large* next;
        std::uint64_t pad;
        std::uint64_t size_class;  // kLargeClass, just before the block like a small header
    };
    static_assert(sizeof(Large) == 32);

    static std::uint64_t& class_of(void* block) {
        return *reinterpret_cast<std::uint64_t*>(static_cast<char*>(block) - 8);
    }

    void* get(std::size_t size) {
        std::size_t index = (size + kStep - 1) / kStep;
        if (index == 0) index = 1;
        if (index > kClasses) {
            auto* large = static_cast<Large*>(std::malloc(sizeof(Large) + size));
            if (!large) std::abort();  // the tree builder cannot handle a failed allocation
            large->prev = nullptr;
            large->next = large_;
            large->size_class = kLargeClass;
            if (large_) large_->prev = large;
            large_ = large;
            return large + 1;
        }
        if (void* block = free_[index - 1]) {
            free_[index - 1] = *static_cast<void**>(block);
            return block;
        }
        std::size_t need = kHeader + index * kStep;
        if (left_ < need) {
            cursor_ = static_cast<char*>(ChunkCache::take());
            chunks_.push_back(cursor_);
            left_ = ChunkCache::kChunk;
        }
        void* block = cursor_ + kHeader;
        cursor_ += need;
        left_ -= need;
        class_of(block) = index;
        return block;
    }

    void put(void* block) {
        std::uint64_t index = class_of(block);
        if (index == kLargeClass) {
            Large* large = static_cast<Large*>(block) - 1;
            if (large->prev) large->prev->next = large->next;
            if (large->next) large->next->prev = large->prev;
            if (large_ == large) large_ = large->next;
            std::free(large);
            return;
        }
        *static_cast<void**>(block) = free_[index - 1];
        free_[index - 1] = block;
    }

    std::vector<void*> chunks_;
    char* cursor_ = nullptr;
    std::size_t left_ = 0;
    void* free_[kClasses] = {};
    Large* large_ = nullptr;
};

// Writes the kept part of the tree as a builder hands it on, node by node in document order, so
// that the HTML parser that reads the view document builds the same tree again: a body the
// parser re-nests would put styles and visibility on other text than the message's own tree does.
//
// The kept elements are fewer than the tree's (an element that is not kept leaves its content in
// its place), and some nestings that the tree holds only because of an element left out are ones
// the parser does not keep when it reads them: a block in a paragraph closes the paragraph, a
// heading right in a heading or a list item reachable from another closes the outer one, a link in
// a link closes the outer link, a ruby annotation closes what is open in it. There the written
// tree changes where the parser would not keep it, so that each text keeps the elements around it
// that give it its style: the outer paragraph, heading or list item becomes a block of no rule of
// its own (its attributes kept), the inner link a span; each carries its own name in its class
// (see finish), through which the style sheets' rules for that name still reach it. A tfoot, which
// is not kept, still leaves a row group around its rows, and a line feed that a pre would drop is
// written twice. Table parts are written only where the parser keeps them, and nothing else right
// in them.
class BodyWriter final : public html::TreeSink {
public:
    // `raw`: text and attribute values are given as they are (Gumbo's tree), else as the tree's
    // input writes them (the compact builder).
    BodyWriter(const CssCache& css, std::string& out, bool raw) : css_(css), out_(out), raw_(raw) {}

    void open(GumboTag tag, std::string_view name,
              std::span<const html::TreeAttribute> attributes) override {
        Open open;
        if (dropped_ == 0) {
            const Policy* policy;
            Policy unknown;
            if (tag != GUMBO_TAG_UNKNOWN) {
                policy = &known_policy(tag);
            } else {
                unknown = policy_of(std::string(name));
                policy = &unknown;
            }
            if (policy->kind == Policy::dropped) {
                open.dropped = true;
                ++dropped_;
            } else if (policy->kind == Policy::kept && fits_table(policy->role)) {
                if (!policy->void_kept) open.written = true;
                write_element(*policy, attributes);
            } else if (name == "tfoot" && !written_.empty() &&
                       written_.back().role == Role::table) {
                // Its rows need a row group, or the parser adds one around them.
                write_element(replacements().tbody, {});
                open.written = true;
            }
        }
        stack_.push_back(open);
    }

    void text(std::string_view text) override {
        if (dropped_ > 0 || text.empty()) return;
        if (raw_) text = html::gumbo_text(text, gumbo_scratch_);
        if (in_style_) {
            style_text_.append(text);
            return;
        }
        // The parser drops a line feed right after a pre's start tag.
        if (pre_fresh_ && text.front() == '\n') out_ += '\n';
        pre_fresh_ = false;
        if (raw_) {
            append_escaped(out_, text, false);
        } else {
            // Written escaped already; only the no-break space is spelt out, as append_escaped
            // does.
            append_replacing(out_, text, "\xC2\xA0", "&nbsp;");
        }
    }

    void close() override {
        const Open open = stack_.back();
        stack_.pop_back();
        if (open.dropped) --dropped_;
        if (!open.written) return;
        const Written& element = written_.back();
        if (element.role == Role::style) {
            write_style_text(out_, style_text_, css_);
            in_style_ = false;
        }
        out_ += "</";
        out_ += element.name;
        out_ += '>';
        pre_fresh_ = false;
        written_.pop_back();
    }

    // Writes the new names of the elements renamed after their start tags were written, each with
    // the class "lumarth-was-" and its own name (added to a class it has), through which the
    // rules of its style sheets written for its own name still reach it.
    void finish() {
        if (renames_.empty()) return;
        struct Edit {
            std::size_t at;
            std::size_t erase;
            std::string text;
        };
        std::vector<Edit> edits;
        for (const Rename& rename : renames_) {
            const std::string marker = "lumarth-was-" + std::string(rename.was);
            // Attribute values are written quoted with '"' and '>' escaped: the tag ends at the
            // first '>', and a class attribute is its " class=\"".
            const std::size_t tag_end = out_.find('>', rename.at);
            const std::string_view tag =
                std::string_view(out_).substr(rename.at, tag_end - rename.at);
            if (const std::size_t class_at = tag.find(" class=\"");
                class_at != std::string_view::npos) {
                edits.push_back({rename.at, rename.old_length, std::string(rename.name)});
                edits.push_back({rename.at + class_at + 8, 0, marker + " "});
            } else {
                edits.push_back({rename.at, rename.old_length,
                                 std::string(rename.name) + " class=\"" + marker + "\""});
            }
        }
        std::sort(edits.begin(), edits.end(),
                  [](const Edit& a, const Edit& b) { return a.at < b.at; });
        std::string tail;
        tail.reserve(out_.size() - edits.front().at + 32 * edits.size());
        std::size_t from = edits.front().at;
        for (const Edit& edit : edits) {
            tail.append(out_, from, edit.at - from);
            tail += edit.text;
            from = edit.at + edit.erase;
        }
        tail.append(out_, from);
        out_.resize(edits.front().at);
        out_ += tail;
        renames_.clear();
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // An element of the builder's tree.
    struct Open {
        bool written = false;  // an element of the body with an end tag
        bool dropped = false;
    };

    // An element of the body, open: what the parser would do with the next start tag inside it
    // depends on these (indices into written_, or kNone).
    struct Written {
        std::string_view name;  // as written; static text
        Role role;
        std::size_t name_at;  // where the name of its start tag is in the output
        std::size_t p;        // the paragraph a block would close (no table part between)
        std::size_t li;       // the list item another one would close
        std::size_t dd;       // the dd or dt another one would close
        std::size_t a;        // the link another one would close (no cell or caption between)
        bool ruby;            // a ruby element is open (no table part between)
    };

    struct Rename {
        std::size_t at;
        std::size_t old_length;
        std::string_view name;
        std::string_view was;  // the name it was written with
    };

    // Whether the parser keeps an element where the body stands: right in a table, a row group, a
    // row or a column group only their parts, and those parts only there (it ignores them
    // anywhere else). The standard's tree builder never puts an element elsewhere, but Gumbo's
    // moves table parts out of a table and reopens formatting elements in one when its adoption
    // agency meets a table; such an element is left out, as if it were not kept.
    bool fits_table(Role role) const {
        const Role parent = written_.empty() ? Role::other : written_.back().role;
        switch (role) {
            case Role::caption:
            case Role::colgroup:
            case Role::row_group:
                return parent == Role::table;
            case Role::tr:
                return parent == Role::row_group;
            case Role::cell:
                return parent == Role::tr;
            case Role::col:
                return parent == Role::colgroup;
            default:
                break;
        }
        switch (parent) {
            case Role::table:
            case Role::row_group:
            case Role::tr:
                return role == Role::style;
            case Role::colgroup:
                return false;
            default:
                return true;
        }
    }

    // The element open at `index` if it still has this role.
    std::size_t still(std::size_t index, Role role) const {
        return index != kNone && written_[index].role == role ? index : kNone;
    }

    void rename(std::size_t index, const Policy& to) {
        Written& element = written_[index];
        renames_.push_back({element.name_at, element.name.size(), to.name, element.name});
        element.name = to.name;
        element.role = to.role;
    }

    // A heading, list item, dd or dt that must not be closed by what comes into it: a block of
    // no rule of its own. Where a list item is still reachable below it, the parser must keep
    // stopping at it on its way down, as at the element it replaces, so it is one of the special
    // blocks rather than a div.
    void rename_block(std::size_t index) {
        const Written* below = index == 0 ? nullptr : &written_[index - 1];
        const bool reachable =
            below && (still(below->li, Role::li) != kNone || still(below->dd, Role::dd) != kNone ||
                      still(below->dd, Role::dt) != kNone);
        rename(index, reachable ? replacements().hgroup : replacements().div);
    }

    // What the parser does with this start tag to the elements open in the body, undone where it
    // would close one of them; returns the element to write.
    const Policy& settle_start(const Policy& element) {
        if (written_.empty()) return element;
        const Written& top = written_.back();
        const Role role = element.role;
        if (role == Role::li) {
            if (std::size_t at = still(top.li, Role::li); at != kNone) rename_block(at);
        } else if (role == Role::dd || role == Role::dt) {
            std::size_t at = still(top.dd, Role::dd);
            if (at == kNone) at = still(top.dd, Role::dt);
            if (at != kNone) rename_block(at);
        }
        if (element.flags & html::kClosesP) {
            if (std::size_t at = still(top.p, Role::p); at != kNone) rename(at, replacements().div);
        }
        const std::size_t current = written_.size() - 1;
        if (role == Role::heading && written_[current].role == Role::heading) {
            rename_block(current);
        }
        if ((role == Role::rt_rp || role == Role::rtc) && top.ruby) {
            // The parser closes these first, and rtc elements too before an rtc.
            const Role c = written_[current].role;
            if (c == Role::p) {
                rename(current, replacements().div);
            } else if (c == Role::li || c == Role::dd || c == Role::dt) {
                rename_block(current);
            } else if (c == Role::rt_rp || (c == Role::rtc && role == Role::rtc)) {
                rename(current, replacements().span);
            }
        }
        if (role == Role::a && still(top.a, Role::a) != kNone) return replacements().link_in_link;
        return element;
    }

    void write_element(const Policy& kept, std::span<const html::TreeAttribute> attributes) {
        const Policy& element = settle_start(kept);
        pre_fresh_ = false;
        const std::size_t name_at = out_.size() + 1;  // after the "<"
        write_start_tag(
            out_, element.name,
            [&](const auto& visit) {
                for (const html::TreeAttribute& a : attributes) {
                    visit(a.name, raw_ ? html::gumbo_text(a.value, gumbo_scratch_)
                                       : unescape_attribute(a.value));
                }
            },
            css_, css_form_, element.was);
        if (kept.void_kept) return;
        const Role role = element.role;
        if (role == Role::style) {
            in_style_ = true;
            style_text_.clear();
        }
        pre_fresh_ = role == Role::pre;
        const Written* below = written_.empty() ? nullptr : &written_.back();
        const std::size_t self = written_.size();
        const bool bound = (element.flags & html::kScopeBoundary) != 0;  // table, td, th, caption
        const bool stops = (element.flags & html::kSpecial) && role != Role::div && role != Role::p;
        auto inherit = [&](std::size_t Written::*field) { return below ? below->*field : kNone; };
        Written written{
            .name = element.name,
            .role = role,
            .name_at = name_at,
            .p = role == Role::p ? self
                 : bound         ? kNone
                                 : inherit(&Written::p),
            .li = role == Role::li ? self
                  : stops          ? kNone
                                   : inherit(&Written::li),
            .dd = role == Role::dd || role == Role::dt ? self
                  : stops                              ? kNone
                                                       : inherit(&Written::dd),
            .a = role == Role::a                               ? self
                 : role == Role::cell || role == Role::caption ? kNone
                                                               : inherit(&Written::a),
            .ruby = role == Role::ruby || (!bound && below && below->ruby),
        };
        written_.push_back(written);
    }

    // The tree's input escapes "&", '"' and the carriage return in attribute values, and nothing
    // else.
    std::string_view unescape_attribute(std::string_view value) {
        if (value.find('&') == std::string_view::npos) return value;
        scratch_.clear();
        std::size_t start = 0;
        for (std::size_t at = value.find('&'); at != std::string_view::npos;
             at = value.find('&', start)) {
            scratch_.append(value.substr(start, at - start));
            if (value.substr(at, 5) == "&amp;") {
                scratch_ += '&';
                start = at + 5;
            } else if (value.substr(at, 6) == "&quot;") {
                scratch_ += '"';
                start = at + 6;
            } else if (value.substr(at, 5) == "&#13;") {
                scratch_ += '\r';
                start = at + 5;
            } else {
                scratch_ += '&';
                start = at + 1;
            }
        }
        scratch_.append(value.substr(start));
        return scratch_;
    }

    const CssCache& css_;
    std::string& out_;
    const bool raw_;
    std::vector<Open> stack_;
    std::vector<Written> written_;
    std::vector<Rename> renames_;
    std::vector<std::uint8_t> css_form_;  // write_start_tag's
    std::size_t dropped_ = 0;             // open elements dropped with their content
    bool in_style_ = false;
    bool pre_fresh_ = false;  // a pre's start tag is the last thing written
    std::string style_text_;
    std::string scratch_;
    std::string gumbo_scratch_;
};

// The whole tree as TreeOutline describes it.
class OutlineWriter final : public html::TreeSink {
public:
    OutlineWriter(std::string& out, const html::GumboNames* names, bool raw)
        : out_(out), names_(names), raw_(raw) {}

    void open(GumboTag, std::string_view name, std::span<const html::TreeAttribute>) override {
        out_ += '<';
        out_ += names_ ? names_->original(name) : name;
        out_ += '>';
        styles_.push_back(name == "style");
    }
    void text(std::string_view text) override {
        if (!styles_.empty() && styles_.back()) return;
        if (!raw_) {
            out_ += text;  // the tree's input escapes just these
            return;
        }
        for (char c : html::gumbo_text(text, scratch_)) {
            switch (c) {
                case '&':
                    out_ += "&amp;";
                    break;
                case '<':
                    out_ += "&lt;";
                    break;
                case '>':
                    out_ += "&gt;";
                    break;
                case '\r':
                    out_ += "&#13;";
                    break;
                default:
                    out_ += c;
            }
        }
    }
    void close() override {
        out_ += "</>";
        styles_.pop_back();
    }

private:
    std::string& out_;
    const html::GumboNames* names_;
    const bool raw_;
    std::vector<bool> styles_;
    std::string scratch_;
};

// Hands every node to both.
class TeeSink final : public html::TreeSink {
public:
    TeeSink(html::TreeSink& a, html::TreeSink* b) : a_(a), b_(b) {}
    void open(GumboTag tag, std::string_view name,
              std::span<const html::TreeAttribute> attributes) override {
        a_.open(tag, name, attributes);
        if (b_) b_->open(tag, name, attributes);
    }
    void text(std::string_view text) override {
        a_.text(text);
        if (b_) b_->text(text);
    }
    void close() override {
        a_.close();
        if (b_) b_->close();
    }

private:
    html::TreeSink& a_;
    html::TreeSink* b_;
};

// Hands the kept part of Gumbo's tree below `root` to the writer, without recursion.
void write_gumbo_tree(const GumboNode* root, html::TreeSink& writer) {
    struct Frame {
        const GumboNode* node;
        unsigned next_child;
    };
    std::vector<Frame> stack;
    std::vector<html::TreeAttribute> attributes;
    std::string name;
    stack.push_back({root, 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboVector& children = frame.node->v.element.children;
        if (frame.next_child >= children.length) {
            if (stack.size() > 1) writer.close();
            stack.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[frame.next_child++]);
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
                writer.text(child->v.text.text);
                break;
            case GUMBO_NODE_ELEMENT: {
                const GumboElement& element = child->v.element;
                // Only HTML elements: the tree's input holds no SVG or MathML.
                if (element.tag_namespace != GUMBO_NAMESPACE_HTML) break;
                attributes.clear();
                for (unsigned i = 0; i < element.attributes.length; ++i) {
                    const auto* attribute =
                        static_cast<const GumboAttribute*>(element.attributes.data[i]);
                    if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
                    attributes.push_back({attribute->name, attribute->value});
                }
                name = element_name(element);
                writer.open(element.tag, name, attributes);
                stack.push_back({child, 0});
                break;
            }
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_COMMENT:
            case GUMBO_NODE_TEMPLATE:
            case GUMBO_NODE_DOCUMENT:
                break;
        }
    }
}

void write_body(const GumboNode* root, const CssCache& css, std::string& out, TreeOutline outline) {
    BodyWriter writer(css, out, true);
    std::optional<OutlineWriter> outliner;
    if (outline.out) outliner.emplace(*outline.out, outline.names, true);
    TeeSink both(writer, outliner ? &*outliner : nullptr);
    write_gumbo_tree(root, both);
    writer.finish();
}

}  // namespace

struct CompactBody::State {
    State(const CssCache& css, std::string& out, std::string* outline)
        : writer(css, out, false),
          outliner(outline ? std::make_optional<OutlineWriter>(*outline, nullptr, false)
                           : std::nullopt),
          both(writer, outliner ? &*outliner : nullptr),
          tree(outliner ? static_cast<html::TreeSink&>(both) : writer) {}
    BodyWriter writer;
    std::optional<OutlineWriter> outliner;
    TeeSink both;
    html::CompactTree tree;
};

CompactBody::CompactBody(const CssCache& css, std::string& out, std::string* outline)
    : state_(std::make_unique<State>(css, out, outline)) {}

CompactBody::~CompactBody() = default;

bool CompactBody::gumbo_differs() const {
    return state_->tree.gumbo_differs();
}

std::optional<std::size_t> CompactBody::feed(std::string_view input, bool end) {
    std::optional<std::size_t> read = state_->tree.feed(input, end);
    if (read && end) state_->writer.finish();
    return read;
}

TreeBuilder serialise_body(const std::string& tree_input, const CssCache& css, std::string& out,
                           TreeBuilder builder, TreeOutline outline) {
    const std::size_t start = out.size();
    out.reserve(out.size() + tree_input.size());
    if (builder == TreeBuilder::compact) {
        const std::size_t outline_start = outline.out ? outline.out->size() : 0;
        if (CompactBody(css, out, outline.out).feed(tree_input, true)) {
            return TreeBuilder::compact;
        }
        out.resize(start);
        if (outline.out) outline.out->resize(outline_start);
    }
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // errors are not needed; recording them only costs memory
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
#ifndef LUMARTH_MEMORY_CHECKED_BUILD
    GumboPool pool;
    options.allocator = &GumboPool::allocate;
    options.deallocator = &GumboPool::deallocate;
    options.userdata = &pool;
    // The output lives in the pool and goes with it.
    GumboOutput* output = gumbo_parse_with_options(&options, tree_input.data(), tree_input.size());
    if (output && output->root) write_body(output->root, css, out, outline);
#else
    // Under the address sanitiser every block of the tree builder is its own allocation, so that
    // an overrun is caught where the pool would hide it.
    GumboOutput* output = gumbo_parse_with_options(&options, tree_input.data(), tree_input.size());
    if (output && output->root) {
        write_body(output->root, css, out, outline);
        gumbo_destroy_output(&options, output);
    }
#endif
    return TreeBuilder::gumbo;
}

std::string sanitize_html(std::string_view html) {
    std::string body;
    read_html(html, HtmlReadingRequest{.body = &body});
    return body;
}

}  // namespace lumarth::mail
