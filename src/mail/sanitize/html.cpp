#include <gumbo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <span>
#include <vector>

#include "mail/sanitize/css_cache.h"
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

// What the policy says about an element, by its name.
struct Policy {
    enum Kind { kept, dropped, unwrapped } kind = unwrapped;
    bool void_kept = false;
    std::string close;  // the end tag written after a kept element's children
};

Policy policy_of(const std::string& name) {
    Policy policy;
    if (one_of(name, kDroppedWithContent)) {
        policy.kind = Policy::dropped;
    } else if (one_of(name, kKept)) {
        policy.kind = Policy::kept;
        policy.void_kept = one_of(name, kVoidKept);
        if (!policy.void_kept) policy.close = "</" + name + ">";
    }
    return policy;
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
// its argument with each attribute's name and value.
template <typename ForEachAttribute>
void write_start_tag(std::string& out, std::string_view name,
                     const ForEachAttribute& for_each_attribute, const CssCache& css) {
    out += '<';
    out += name;
    for_each_attribute([&](std::string_view attr, std::string_view value) {
        if (!attribute_allowed(name, attr) || one_of(attr, kUrlAttributes)) return;
        std::string sanitised;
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
            } else {
                sanitised = sanitize_css(value).css;
                value = sanitised;
            }
        }
        out += ' ';
        out += attr;
        out += "=\"";
        append_escaped(out, value, true);
        out += '"';
    });
    out += '>';
}

void write_start_tag(std::string& out, std::string_view name, const GumboElement& element,
                     const CssCache& css) {
    write_start_tag(
        out, name,
        [&](const auto& visit) {
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto* attribute =
                    static_cast<const GumboAttribute*>(element.attributes.data[i]);
                if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
                visit(attribute->name, attribute->value);
            }
        },
        css);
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
    append_replacing(out, written, "<", "\\3c ");
}

void write_style_text(std::string& out, const GumboElement& style, const CssCache& css) {
    std::string text;
    for (unsigned i = 0; i < style.children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(style.children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
            text += child->v.text.text;
        }
    }
    write_style_text(out, text, css);
}

// Writes the kept part of the tree below `root`, without recursion.
void serialise_children(const GumboNode* root, const CssCache& css, std::string& out) {
    struct Frame {
        const GumboNode* node;
        unsigned next_child;
        const std::string* close;  // end tag written after the children, if any
    };
    std::vector<Frame> stack;
    std::vector<std::unique_ptr<std::string>> unknown_closes;
    stack.push_back({root, 0, nullptr});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboVector& children = frame.node->v.element.children;
        if (frame.next_child >= children.length) {
            if (frame.close) out += *frame.close;
            stack.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[frame.next_child++]);
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
                append_escaped(out, child->v.text.text, false);
                break;
            case GUMBO_NODE_ELEMENT: {
                const GumboElement& element = child->v.element;
                // Only HTML elements: the tree's input holds no SVG or MathML.
                if (element.tag_namespace != GUMBO_NAMESPACE_HTML) break;
                const Policy* policy;
                Policy unknown;
                std::string name;
                if (element.tag != GUMBO_TAG_UNKNOWN) {
                    policy = &known_policy(element.tag);
                    if (policy->kind != Policy::unwrapped) {
                        name = gumbo_normalized_tagname(element.tag);
                    }
                } else {
                    name = element_name(element);
                    unknown = policy_of(name);
                    policy = &unknown;
                }
                if (policy->kind == Policy::dropped) break;
                if (policy->kind == Policy::unwrapped) {
                    stack.push_back({child, 0, nullptr});
                    break;
                }
                write_start_tag(out, name, element, css);
                if (name == "style") {
                    // Inside a style element only its text is written.
                    write_style_text(out, element, css);
                    out += policy->close;
                    break;
                }
                const std::string* close = nullptr;
                if (!policy->void_kept) {
                    if (element.tag == GUMBO_TAG_UNKNOWN) {
                        unknown_closes.push_back(std::make_unique<std::string>(policy->close));
                        close = unknown_closes.back().get();
                    } else {
                        close = &policy->close;
                    }
                }
                stack.push_back({child, 0, close});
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

// Writes the kept part of the tree as the compact builder (tree.h) hands it on, node by node in
// document order: the same output as serialise_children gives for the same tree.
class BodyWriter final : public html::TreeSink {
public:
    BodyWriter(const CssCache& css, std::string& out) : css_(css), out_(out) {}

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
            } else if (policy->kind == Policy::kept) {
                write_start_tag(
                    out_, name,
                    [&](const auto& visit) {
                        for (const html::TreeAttribute& a : attributes) {
                            visit(a.name, unescape_attribute(a.value));
                        }
                    },
                    css_);
                open.name = name;
                open.end_tag = !policy->void_kept;
                if (name == "style") {
                    open.style = true;
                    in_style_ = true;
                    style_text_.clear();
                }
            }
        }
        stack_.push_back(std::move(open));
    }

    void text(std::string_view text) override {
        if (dropped_ > 0) return;
        if (in_style_) {
            style_text_.append(text);
            return;
        }
        // Written escaped already; only the no-break space is spelt out, as append_escaped does.
        append_replacing(out_, text, "\xC2\xA0", "&nbsp;");
    }

    void close() override {
        const Open open = std::move(stack_.back());
        stack_.pop_back();
        if (open.dropped) --dropped_;
        if (open.style) {
            write_style_text(out_, style_text_, css_);
            in_style_ = false;
        }
        if (open.end_tag) {
            out_ += "</";
            out_ += open.name;
            out_ += '>';
        }
    }

private:
    struct Open {
        std::string name;  // the input it was read from may be gone by its end
        bool end_tag = false;
        bool dropped = false;
        bool style = false;
    };

    // The tree's input escapes "&" and '"' in attribute values, and nothing else.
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
    std::vector<Open> stack_;
    std::size_t dropped_ = 0;  // open elements dropped with their content
    bool in_style_ = false;
    std::string style_text_;
    std::string scratch_;
};

}  // namespace

struct CompactBody::State {
    State(const CssCache& css, std::string& out) : writer(css, out), tree(writer) {}
    BodyWriter writer;
    html::CompactTree tree;
};

CompactBody::CompactBody(const CssCache& css, std::string& out)
    : state_(std::make_unique<State>(css, out)) {}

CompactBody::~CompactBody() = default;

std::optional<std::size_t> CompactBody::feed(std::string_view input, bool end) {
    return state_->tree.feed(input, end);
}

TreeBuilder serialise_body(const std::string& tree_input, const CssCache& css, std::string& out,
                           TreeBuilder builder) {
    const std::size_t start = out.size();
    out.reserve(out.size() + tree_input.size());
    if (builder == TreeBuilder::compact) {
        if (CompactBody(css, out).feed(tree_input, true)) return TreeBuilder::compact;
        out.resize(start);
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
    if (output && output->root) serialise_children(output->root, css, out);
#else
    // Under the address sanitiser every block of the tree builder is its own allocation, so that
    // an overrun is caught where the pool would hide it.
    GumboOutput* output = gumbo_parse_with_options(&options, tree_input.data(), tree_input.size());
    if (output && output->root) {
        serialise_children(output->root, css, out);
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
