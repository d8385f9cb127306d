/*
 * Builds two lookup tables of fixed name lists, each made once on first use and never deleted.
 * element_flags answers with the OR of every flag whose list holds the name, so one lookup per tag
 * tells all its roles; useful_attribute answers yes or no from a second table. Both go through
 * NameTable, whose add merges flags for a name met in several lists and whose find returns 0 for
 * any name not added. Matching is byte for byte, so a caller must pass names already in lower
 * case.
 */
#include "mail/sanitize/elements.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>

namespace lumarth::mail::html {
namespace {

using Names = std::initializer_list<std::string_view>;

// Flagged kVoidElement; a name may also sit in other lists, as "area" does in kSpecialNames, and
// gets both flags.
const Names kVoid = {"area",  "base",  "basefont", "bgsound", "br",    "col",    "embed",
                     "frame", "hr",    "image",    "img",     "input", "keygen", "link",
                     "meta",  "param", "source",   "track",   "wbr"};

const Names kFormattingNames = {"a",    "b", "big",   "code",   "em",     "font", "i",
                                "nobr", "s", "small", "strike", "strong", "tt",   "u"};

const Names kSpecialNames = {
    "address",    "applet",   "area",   "article", "aside",     "base",     "basefont", "bgsound",
    "blockquote", "body",     "br",     "button",  "caption",   "center",   "col",      "colgroup",
    "dd",         "details",  "dir",    "div",     "dl",        "dt",       "embed",    "fieldset",
    "figcaption", "figure",   "footer", "form",    "frame",     "frameset", "h1",       "h2",
    "h3",         "h4",       "h5",     "h6",      "head",      "header",   "hgroup",   "hr",
    "html",       "iframe",   "img",    "input",   "keygen",    "li",       "link",     "listing",
    "main",       "marquee",  "menu",   "meta",    "nav",       "noembed",  "noframes", "noscript",
    "object",     "ol",       "p",      "param",   "plaintext", "pre",      "script",   "search",
    "section",    "select",   "source", "style",   "summary",   "table",    "tbody",    "td",
    "template",   "textarea", "tfoot",  "th",      "thead",     "title",    "tr",       "track",
    "ul",         "wbr",      "xmp"};

// HTML elements only: the model of open elements tells which SVG and MathML elements are special
// or bound a scope itself, by their namespace.
const Names kBoundary = {"html",    "table",  "td",       "th",     "caption",
                         "marquee", "object", "template", "select", "applet"};

// Flagged kScoped; "p" is here and in kSpecialNames, kClosesPNames and kTextBlocks, so
// element_flags("p") is kSpecial | kScoped | kClosesP | kTextBlock.
const Names kScopedNames = {
    "address", "article", "aside", "blockquote", "button",     "center", "details", "dialog",
    "dir",     "div",     "dl",    "fieldset",   "figcaption", "figure", "footer",  "header",
    "hgroup",  "listing", "main",  "menu",       "nav",        "ol",     "pre",     "search",
    "section", "summary", "ul",    "dd",         "dt",         "h1",     "h2",      "h3",
    "h4",      "h5",      "h6",    "applet",     "marquee",    "object", "p",       "li"};

const Names kTableParts = {"td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup"};

const Names kClosesPNames = {
    "address", "article", "aside",   "blockquote", "center",     "details",  "dialog",
    "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",   "footer",
    "header",  "hgroup",  "main",    "menu",       "nav",        "ol",       "p",
    "search",  "section", "summary", "ul",         "h1",         "h2",       "h3",
    "h4",      "h5",      "h6",      "pre",        "listing",    "form",     "table",
    "dd",      "dt",      "li",      "hr",         "xmp",        "plaintext"};

const Names kDroppedRawNames = {"script",   "noscript", "iframe",  "noembed",
                                "noframes", "title",    "textarea"};

// Flagged kPrepassOwn, added last; order of the mark calls does not matter since each flag is ORed
// in.
const Names kPrepassOwnNames = {"svg",  "math", "select", "template", "xmp",  "plaintext",
                                "html", "head", "body",   "frameset", "frame"};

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

// Case-sensitive like every table here: "STYLE" is not found, "style" is.
const Names kUsefulAttributes = {
    "lang",        "title",   "style",   "class",    "align",  "valign",  "width",   "height",
    "bgcolor",     "dir",     "border",  "hreflang", "char",   "charoff", "span",    "datetime",
    "color",       "face",    "size",    "alt",      "src",    "start",   "summary", "cellpadding",
    "cellspacing", "colspan", "headers", "rowspan",  "nowrap", "scope",   "type",    "encoding"};

// Names to a value, looked up several times per tag: open addressing over a power-of-two table
// with a short hash, instead of a general hash map's hash and division.
class NameTable {
public:
    // Linear probing from the hashed slot; an empty name marks a free slot, so an empty name
    // cannot be stored.
    void add(std::string_view name, std::uint32_t value) {
        std::size_t slot = hash(name) & (kSlots - 1);
        while (!slots_[slot].name.empty() && slots_[slot].name != name) {
            slot = (slot + 1) & (kSlots - 1);
        }
        slots_[slot].name = name;
        // ORed, not assigned: a name added again from another list keeps its earlier flags.
        slots_[slot].value |= value;
        // Lets find reject any longer name before hashing it.
        if (name.size() > longest_) longest_ = name.size();
    }

    std::uint32_t find(std::string_view name) const {
        // 0 means unknown, and also stands for an empty name or one longer than every name added.
        if (name.empty() || name.size() > longest_) return 0;
        for (std::size_t slot = hash(name) & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
            const Slot& at = slots_[slot];
            // A free slot ends the probe chain, so the name was never added.
            if (at.name.empty()) return 0;
            // Sizes are compared first because same_bytes reads b only up to a's length.
            if (at.name.size() == name.size() && same_bytes(at.name, name)) return at.value;
        }
    }

private:
    static constexpr std::size_t kSlots = 512;  // well over twice the names: short probes

    // Names are a few bytes long: compared in place rather than through a call of memcmp.
    static bool same_bytes(std::string_view a, std::string_view b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }

    // The shift folds high bits into the low nine that the mask of 512 slots keeps, which plain
    // FNV-1a would leave less mixed.
    static std::size_t hash(std::string_view name) {
        std::uint32_t h = 2166136261u;  // FNV-1a
        for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h ^ (h >> 15);
    }

    struct Slot {
        std::string_view name;
        std::uint32_t value = 0;
    };
    std::array<Slot, kSlots> slots_{};
    std::size_t longest_ = 0;
};

// All lists go into one table; "a" ends up with kFormatting alone, while "p" collects four flags.
const NameTable& table() {
    static const auto* flags = [] {
        auto* out = new NameTable;
        auto mark = [&](const Names& names, std::uint32_t flag) {
            for (std::string_view name : names) out->add(name, flag);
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
        mark(kPrepassOwnNames, kPrepassOwn);
        return out;
    }();
    return *flags;
}

}  // namespace

std::uint32_t element_flags(std::string_view name) {
    return table().find(name);
}

// Stores 1 for every name, so any nonzero find means the name is listed.
bool useful_attribute(std::string_view name) {
    static const auto* names = [] {
        auto* out = new NameTable;
        for (std::string_view name : kUsefulAttributes) out->add(name, 1);
        return out;
    }();
    return names->find(name) != 0;
}

}  // namespace lumarth::mail::html
