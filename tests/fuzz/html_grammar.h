#pragma once

// Markup from a grammar, driven by bytes: a fuzzer's input, or a seeded generator's. Each byte
// picks a piece of markup from the shapes where tree builders differ and where the sanitiser's
// body is read again differently: runs of identical formatting elements (more than three alike,
// over a different one), formatting open across blocks and closed out of order, table parts in and
// out of tables, list items, dd and dt items and headings inside elements the sanitiser leaves
// out, paragraphs around blocks through such elements, links in links, ruby, pre with line feeds,
// elements the tree builder knows by name only (dialog, search, isindex, menuitem, custom
// elements), elements dropped with their content, style elements whose selectors depend on where
// an element ends up or name an element the view renames, stray document tags (html, head, body,
// frameset), nested tables, lists and items inside paragraphs, SVG and MathML entered and left
// (elements that break out, elements whose content is HTML, end tags that reach past them, CDATA),
// templates, and selects with what does and does not end them. Shared by the sanitiser's fuzz
// target, the tree builder tests, the oracle checks and the WebKit checks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumarth::fuzz {

class MarkupGrammar {
public:
    explicit MarkupGrammar(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::string markup() {
        std::string html;
        while (at_ < bytes_.size() && html.size() < kMaxBytes) piece(html);
        return html;
    }

private:
    static constexpr std::size_t kMaxBytes = 16 * 1024;

    // The next choice among `n`; 0 once the bytes are used up.
    std::size_t pick(std::size_t n) {
        if (at_ >= bytes_.size()) return 0;
        return bytes_[at_++] % n;
    }
    template <std::size_t N>
    std::string_view one(const std::string_view (&items)[N]) {
        return items[pick(N)];
    }

    static constexpr std::string_view kFormatting[] = {
        "b", "i", "font", "small", "em", "u", "s", "strong", "code", "tt", "a", "nobr"};
    static constexpr std::string_view kBlocks[] = {
        "div",     "p",      "blockquote", "center",   "section", "main",    "dialog",
        "search",  "header", "address",    "fieldset", "details", "summary", "hgroup",
        "article", "nav",    "figure",     "ul",       "ol",      "dl",      "pre"};
    // Elements the sanitiser leaves out that change how what is inside them is built.
    static constexpr std::string_view kLeftOut[] = {"menu",   "dir",    "button",  "marquee",
                                                    "big",    "label",  "form",    "object",
                                                    "applet", "select", "noscript"};
    static constexpr std::string_view kItems[] = {"li", "dd", "dt", "h1", "h2", "h3"};
    static constexpr std::string_view kTableParts[] = {
        "table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup", "col"};
    static constexpr std::string_view kOther[] = {
        "span",  "x-a",   "x-b",    "x-c",  "o:p", "isindex", "menuitem",  "ruby",   "rt",
        "rp",    "rtc",   "rb",     "br",   "img", "hr",      "wbr",       "option", "optgroup",
        "input", "image", "keygen", "mark", "sub", "xmp",     "plaintext", "video"};
    static constexpr std::string_view kAttributes[] = {"",
                                                       "",
                                                       "",
                                                       " style=\"color:red\"",
                                                       " style=\"display:none\"",
                                                       " class=\"c\"",
                                                       " color=\"red\"",
                                                       " title=\"a&amp;b\"",
                                                       " style=\"font-size:80%\"",
                                                       " class=\"d\""};
    static constexpr std::string_view kTexts[] = {"x",     "y",         " ",           "\n",
                                                  "\n\nz", "a &amp; b", "&lt;x&gt;",   "\xC2\xA0",
                                                  "&#13;", "&nbsp;",    "caf\xC3\xA9", "  \t "};
    // Selectors that depend on where an element ends up, and type selectors of the elements the
    // view's writer renames, of the names it renames them to, and of links.
    static constexpr std::string_view kStyles[] = {
        "<style>div + b{display:none}</style>",
        "<style>p > div{color:red}</style>",
        "<style>li li{display:none}</style>",
        "<style>.c{display:none}</style>",
        "<style>p,li,dd,dt,h1,h2,rt,rp,rtc{color:red}</style>",
        "<style>div,span,hgroup{color:red}</style>",
        "<style>a{color:red}</style>"};

    static constexpr std::string_view kDocumentTags[] = {
        "<html>",  "<head>",  "</head>",    "<body lang=\"en\">",
        "</body>", "</html>", "<frameset>", "<frame>"};
    static constexpr std::string_view kForeignRoots[] = {"svg", "math"};
    static constexpr std::string_view kForeign[] = {"g",
                                                    "text",
                                                    "foreignObject",
                                                    "desc",
                                                    "title",
                                                    "mi",
                                                    "mo",
                                                    "mtext",
                                                    "mrow",
                                                    "mglyph",
                                                    "malignmark",
                                                    "style",
                                                    "script",
                                                    "font",
                                                    "svg",
                                                    "math",
                                                    "annotation-xml encoding=\"text/html\"",
                                                    "annotation-xml",
                                                    "semantics"};
    static constexpr std::string_view kForeignEnds[] = {
        "svg", "math", "foreignObject", "g", "mtext", "text", "desc", "p", "br"};
    // What a select ignores, ends it, or reads as script or template content.
    static constexpr std::string_view kInSelect[] = {"<option>",
                                                     "<optgroup>",
                                                     "o",
                                                     "<noframes>",
                                                     "<style>",
                                                     "<svg>",
                                                     "<xmp>",
                                                     "<select>",
                                                     "<input>",
                                                     "<textarea>t</textarea>",
                                                     "<script>s</script>",
                                                     "<template>",
                                                     "</template>",
                                                     "<td>",
                                                     "</td>",
                                                     "<tr>",
                                                     "<b>",
                                                     "<keygen>",
                                                     "<hr>",
                                                     "</option>"};
    // Nested tables, lists in paragraphs, and SVG and MathML fostered out of a table, at an
    // element whose content is HTML (which a table part then leaves).
    static constexpr std::string_view kNested[] = {
        "<table><table>",      "<table><tr><td><table>",
        "<p><ul><li>",         "<p><b><dd>",
        "<dl><dt><p><dd>",     "<p><li>",
        "<li><p><li>",         "<table><caption><table>",
        "<table><svg><title>", "<table><svg><foreignObject>",
        "<table><math><mi>"};

    std::string_view any_name() {
        switch (pick(5)) {
            case 0:
                return one(kFormatting);
            case 1:
                return one(kBlocks);
            case 2:
                return one(kLeftOut);
            case 3:
                return pick(2) ? one(kItems) : one(kTableParts);
            default:
                return one(kOther);
        }
    }

    void start(std::string& html, std::string_view name) {
        html += '<';
        html += name;
        html += one(kAttributes);
        html += '>';
    }
    void end(std::string& html, std::string_view name) {
        html += "</";
        html += name;
        html += '>';
    }

    void piece(std::string& html) {
        switch (pick(22)) {
            case 0: {
                // Identical formatting elements, more than three alike, often over one that
                // differs from them.
                const std::string_view name = one(kFormatting);
                if (pick(2)) start(html, name);
                const std::string_view attributes = one(kAttributes);
                const std::size_t count = 2 + pick(5);
                for (std::size_t i = 0; i < count; ++i) {
                    html += '<';
                    html += name;
                    html += attributes;
                    html += '>';
                }
                const std::size_t ends = pick(count + 2);
                for (std::size_t i = 0; i < ends; ++i) end(html, name);
                break;
            }
            case 1: {
                // Formatting open across a block, closed inside or after it.
                const std::string_view name = one(kFormatting);
                const std::string_view block = one(kBlocks);
                start(html, name);
                start(html, block);
                if (pick(2)) start(html, name);
                html += one(kTexts);
                if (pick(2)) {
                    end(html, name);
                    end(html, block);
                } else {
                    end(html, block);
                    end(html, name);
                }
                break;
            }
            case 2:
            case 3:
                start(html, any_name());
                break;
            case 4:
            case 5:
                end(html, any_name());
                break;
            case 6:
            case 7:
                html += one(kTexts);
                break;
            case 8: {
                // An item or heading inside an element left out, inside another of its kind.
                const std::string_view item = one(kItems);
                start(html, item);
                html += "a";
                start(html, one(kLeftOut));
                start(html, pick(3) ? item : one(kItems));
                html += "b";
                break;
            }
            case 9: {
                // A paragraph or link around a block through an element left out.
                const bool link = pick(3) == 0;
                start(html, link ? "a" : "p");
                start(html, one(kLeftOut));
                start(html, link ? "a" : one(kBlocks));
                html += "c";
                break;
            }
            case 10: {
                // Table parts, in a table or not.
                if (pick(2)) start(html, "table");
                const std::size_t count = 1 + pick(4);
                for (std::size_t i = 0; i < count; ++i) {
                    if (pick(3)) {
                        start(html, one(kTableParts));
                    } else {
                        end(html, one(kTableParts));
                    }
                    if (pick(2)) html += one(kTexts);
                }
                break;
            }
            case 11:
                html += one(kStyles);
                break;
            case 12: {
                static constexpr std::string_view kPre[] = {"<pre>\n\nx</pre>", "<pre>\n",
                                                            "<pre><!-- c -->\nx</pre>",
                                                            "<pre><script></script>\nx"};
                html += one(kPre);
                break;
            }
            case 13: {
                // Custom elements closed out of order around one that is kept.
                const std::string_view outer = one(kOther);
                start(html, outer);
                start(html, "span");
                start(html, one(kOther));
                html += "1";
                end(html, outer);
                html += "2";
                break;
            }
            case 14: {
                // Ruby annotations, with what the parser closes before them.
                start(html, "ruby");
                html += "r";
                for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i) {
                    start(html, pick(2) ? one(kOther) : one(kItems));
                    html += "t";
                }
                break;
            }
            case 16: {
                // SVG or MathML entered, with foreign elements, text, HTML that breaks out or is
                // content of an element that takes HTML, and end tags.
                start(html, one(kForeignRoots));
                for (std::size_t i = 0, n = 1 + pick(5); i < n; ++i) {
                    switch (pick(6)) {
                        case 0:
                        case 1:
                            html += '<';
                            html += one(kForeign);
                            html += pick(4) ? ">" : "/>";
                            break;
                        case 2:
                            html += one(kTexts);
                            break;
                        case 3:
                            start(html, any_name());
                            html += "h";
                            break;
                        case 4:
                            end(html, one(kForeignEnds));
                            break;
                        default:
                            html += pick(2) ? "<![CDATA[c</svg>d]]>" : "<font color=\"red\">f";
                            break;
                    }
                }
                break;
            }
            case 17:
                // Foreign content left by the end tag of an element around it, or not.
                end(html, pick(2) ? one(kForeignEnds) : one(kBlocks));
                break;
            case 18: {
                // A template, with what would end it early if it were read otherwise.
                html += pick(3) ? "<template>" : "<template/>";
                for (std::size_t i = 0, n = pick(3); i < n; ++i) piece_without_templates(html);
                if (pick(2)) html += "</template>";
                break;
            }
            case 19: {
                // A select, with what it ignores and what ends it.
                start(html, "select");
                for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) html += one(kInSelect);
                if (pick(2)) html += "</select>";
                html += "s";
                break;
            }
            case 20:
                html += one(kDocumentTags);
                break;
            case 21:
                html += one(kNested);
                start(html, one(kItems));
                html += "n";
                break;
            default:
                // The end tags of what is likely open.
                end(html, pick(2) ? one(kFormatting) : one(kBlocks));
                break;
        }
    }

    // One piece of text or markup that is not a template (the content of one).
    void piece_without_templates(std::string& html) {
        switch (pick(4)) {
            case 0:
                start(html, any_name());
                break;
            case 1:
                end(html, any_name());
                break;
            case 2:
                html += one(kTexts);
                break;
            default:
                html += pick(2) ? "<textarea></template>t</textarea>" : "<svg><style></template>";
                break;
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

inline std::string grammar_markup(std::span<const std::uint8_t> bytes) {
    return MarkupGrammar(bytes).markup();
}

}  // namespace lumarth::fuzz
