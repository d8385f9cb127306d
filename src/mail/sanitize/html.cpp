#include <gumbo.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <vector>

#include "mail/sanitize/patterns.h"
#include "mail/sanitize/prepass.h"
#include "mail/sanitize/sanitize.h"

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

void write_start_tag(std::string& out, const std::string& name, const GumboElement& element) {
    out += '<';
    out += name;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
        std::string_view attr = attribute->name;
        if (!attribute_allowed(name, attr) || one_of(attr, kUrlAttributes)) continue;
        std::string value;
        if (attr == "src") {
            if (name != "img" || !is_inline_picture(attribute->value)) continue;
            value = attribute->value;
        } else if (attr == "style") {
            value = sanitize_css(attribute->value).css;
        } else {
            value = attribute->value;
        }
        out += ' ';
        out += attr;
        out += "=\"";
        append_escaped(out, value, true);
        out += '"';
    }
    out += '>';
}

// Writes the kept part of the tree below `root`, without recursion.
void serialise_children(const GumboNode* root, std::string& out) {
    struct Frame {
        const GumboNode* node;
        unsigned next_child;
        std::string close;  // end tag written after the children, if any
        bool raw_text;      // text children are written as they are (style)
    };
    std::vector<Frame> stack;
    stack.push_back({root, 0, {}, false});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboVector& children = frame.node->v.element.children;
        if (frame.next_child >= children.length) {
            out += frame.close;
            stack.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[frame.next_child++]);
        const bool raw_text = frame.raw_text;
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE: {
                std::string_view text = child->v.text.text;
                if (raw_text) {
                    out.append(text);
                } else {
                    append_escaped(out, text, false);
                }
                break;
            }
            case GUMBO_NODE_ELEMENT: {
                const GumboElement& element = child->v.element;
                // Only HTML elements: an SVG or MathML subtree goes whole.
                if (element.tag_namespace != GUMBO_NAMESPACE_HTML) break;
                std::string name = element_name(element);
                if (one_of(name, kDroppedWithContent)) break;
                if (!one_of(name, kKept)) {
                    stack.push_back({child, 0, {}, false});
                    break;
                }
                write_start_tag(out, name, element);
                std::string close = one_of(name, kVoidKept) ? std::string() : "</" + name + ">";
                stack.push_back({child, 0, std::move(close), name == "style"});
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

struct OutputDeleter {
    void operator()(GumboOutput* output) const {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

}  // namespace

std::string sanitize_html(std::string_view html) {
    const std::string prepared = html::prepare_for_tree(html);

    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // errors are not needed; recording them only costs memory
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&options, prepared.data(), prepared.size()));
    if (!output || !output->root) return {};

    std::string body;
    body.reserve(prepared.size());
    serialise_children(output->root, body);
    output.reset();

    // Style elements: their text is CSS, rewritten like any style attribute.
    std::string result;
    result.reserve(body.size());
    std::string_view text = body;
    re2::StringPiece g[4];
    std::size_t pos = 0;
    const re2::RE2& style = patterns::style_element();
    while (pos < text.size() && style.Match(text, pos, text.size(), re2::RE2::UNANCHORED, g, 4)) {
        std::size_t start = static_cast<std::size_t>(patterns::view(g[0]).data() - text.data());
        result.append(text.substr(pos, start - pos));
        result.append(patterns::view(g[1]));
        result.append(sanitize_css(patterns::view(g[2])).css);
        result.append(patterns::view(g[3]));
        pos = start + patterns::view(g[0]).size();
    }
    result.append(text.substr(pos));
    return result;
}

}  // namespace lumarth::mail
