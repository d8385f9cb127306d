#include "mail/sanitize/elements.h"

#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace lumarth::mail::html {
namespace {

using Names = std::initializer_list<std::string_view>;

const Names kVoid = {"area",  "base",  "basefont", "bgsound", "br",    "col",    "embed",
                     "frame", "hr",    "image",    "img",     "input", "keygen", "link",
                     "meta",  "param", "source",   "track",   "wbr"};

const Names kFormattingNames = {"a",    "b", "big",   "code",   "em",     "font", "i",
                                "nobr", "s", "small", "strike", "strong", "tt",   "u"};

const Names kSpecialNames = {"address",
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

const Names kBoundary = {
    "html",          "table",  "td",   "th", "caption", "marquee", "object", "applet",
    "template",      "select", "mi",   "mo", "mn",      "ms",      "mtext",  "annotation-xml",
    "foreignobject", "desc",   "title"};

const Names kScopedNames = {
    "address", "article", "aside", "blockquote", "button",     "center", "details", "dialog",
    "dir",     "div",     "dl",    "fieldset",   "figcaption", "figure", "footer",  "header",
    "hgroup",  "listing", "main",  "menu",       "nav",        "ol",     "pre",     "search",
    "section", "summary", "ul",    "dd",         "dt",         "h1",     "h2",      "h3",
    "h4",      "h5",      "h6",    "applet",     "marquee",    "object", "p",       "li"};

const Names kTableParts = {"td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup"};

const Names kClosesPNames = {
    "address", "article", "aside",    "blockquote", "center", "details", "dialog",  "dir",
    "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",  "hgroup",
    "main",    "menu",    "nav",      "ol",         "p",      "search",  "section", "summary",
    "ul",      "h1",      "h2",       "h3",         "h4",     "h5",      "h6",      "pre",
    "listing", "form",    "table",    "dd",         "dt"};

const Names kDroppedRawNames = {"script",   "noscript", "iframe",  "noembed",
                                "noframes", "title",    "textarea"};

const Names kTextBlocks = {
    "address", "article", "aside",      "blockquote", "caption", "center", "dd",   "details", "div",
    "dl",      "dt",      "figcaption", "figure",     "footer",  "form",   "h1",   "h2",      "h3",
    "h4",      "h5",      "h6",         "header",     "hr",      "li",     "main", "nav",     "ol",
    "p",       "pre",     "section",    "summary",    "table",   "tr",     "ul"};

const Names kTextHiddenNames = {"script",   "style",  "title",   "noscript", "template",
                                "textarea", "iframe", "noembed", "noframes"};

// Inside SVG and MathML: scripts, style sheets, titles, descriptions, metadata and annotations
// are never drawn.
const Names kForeignHiddenNames = {"script",   "style",      "title",         "desc",
                                   "metadata", "annotation", "annotation-xml"};

const Names kUsefulAttributes = {
    "lang",        "title",   "style",   "class",    "align",  "valign",  "width",   "height",
    "bgcolor",     "dir",     "border",  "hreflang", "char",   "charoff", "span",    "datetime",
    "color",       "face",    "size",    "alt",      "src",    "start",   "summary", "cellpadding",
    "cellspacing", "colspan", "headers", "rowspan",  "nowrap", "scope",   "type",    "encoding"};

const std::unordered_map<std::string_view, std::uint32_t>& table() {
    static const auto* flags = [] {
        auto* out = new std::unordered_map<std::string_view, std::uint32_t>;
        auto mark = [&](const Names& names, std::uint32_t flag) {
            for (std::string_view name : names) (*out)[name] |= flag;
        };
        mark(kVoid, kVoidElement);
        mark(kFormattingNames, kFormatting);
        mark(kSpecialNames, kSpecial);
        mark(kBoundary, kScopeBoundary);
        mark(kScopedNames, kScoped);
        mark(kTableParts, kTablePart);
        mark(kClosesPNames, kClosesP);
        mark(kDroppedRawNames, kDroppedRaw);
        mark(kTextBlocks, kTextBlock);
        mark(kTextHiddenNames, kTextHidden);
        mark(kForeignHiddenNames, kForeignHidden);
        return out;
    }();
    return *flags;
}

}  // namespace

std::uint32_t element_flags(std::string_view name) {
    const auto& flags = table();
    auto found = flags.find(name);
    return found == flags.end() ? 0 : found->second;
}

bool useful_attribute(std::string_view name) {
    static const auto* names = new std::unordered_set<std::string_view>(kUsefulAttributes);
    return names->contains(name);
}

}  // namespace lumarth::mail::html
