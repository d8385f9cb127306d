// The compact tree builder against Gumbo: for every input the body must be the same byte for byte,
// and the compact builder must leave to Gumbo the input whose tree needs rules it does not follow.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/html_grammar.h"
#include "fuzz/view_checks.h"
#include "mail/sanitize/read.h"

using namespace lumarth::mail;

namespace {

struct Bodies {
    std::string compact;  // from the compact builder, or Gumbo where it gave up
    std::string gumbo;
    TreeBuilder built_by = TreeBuilder::gumbo;
    bool gumbo_differs = false;  // the compact builder built what Gumbo builds otherwise
};

Bodies both(std::string_view html) {
    Bodies bodies;
    read_html(html, HtmlReadingRequest{.body = &bodies.compact,
                                       .built_by = &bodies.built_by,
                                       .gumbo_differs = &bodies.gumbo_differs});
    read_html(html, HtmlReadingRequest{.body = &bodies.gumbo, .tree_builder = TreeBuilder::gumbo});
    return bodies;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

// Random markup from the pieces where tree builders differ most: tables and their parts in and
// out of place, lists, headings, paragraphs, formatting elements open across others, elements the
// tree builder knows and names it does not, style elements and attributes, and text with
// references, no-break spaces, line feeds and control characters.
class MarkupGenerator {
public:
    // `wide`: also elements and text the compact builder leaves to Gumbo.
    MarkupGenerator(unsigned seed, bool wide) : random_(seed), wide_(wide) {}

    std::string next() {
        std::string html;
        const int pieces = pick(1, 40);
        for (int i = 0; i < pieces; ++i) piece(html);
        return html;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    template <typename T, std::size_t N>
    const T& one(const T (&items)[N]) {
        return items[static_cast<std::size_t>(pick(0, static_cast<int>(N) - 1))];
    }

    void attributes(std::string& html) {
        static const char* const kAttributes[] = {" class=\"c\"",
                                                  " class=\"d\"",
                                                  " style=\"color:red\"",
                                                  " style=\"color:blue\"",
                                                  " title=\"a &amp; &quot;b&quot; <c>\"",
                                                  " width=\"40\"",
                                                  " align=center",
                                                  " href=\"https://x.example/\"",
                                                  " src=\"data:image/png;base64,AAAA\"",
                                                  " onclick=\"x()\"",
                                                  " title=\"x\xC2\xA0y\"",
                                                  " lang=en /",
                                                  " title=\"&#13;\""};
        const int count = pick(0, 2);
        const int last = static_cast<int>(std::size(kAttributes)) - (wide_ ? 1 : 2);
        for (int i = 0; i < count; ++i) html += kAttributes[pick(0, last)];
    }

    void piece(std::string& html) {
        static const char* const kNames[] = {
            "table",   "tbody",     "thead",    "tfoot",  "tr",      "td",      "th",
            "caption", "col",       "colgroup", "p",      "div",     "span",    "b",
            "i",       "u",         "em",       "strong", "font",    "a",       "s",
            "small",   "code",      "big",      "ul",     "ol",      "li",      "dl",
            "dd",      "dt",        "h1",       "h3",     "pre",     "listing", "blockquote",
            "center",  "br",        "img",      "hr",     "wbr",     "style",   "center",
            "address", "section",   "nav",      "header", "x-card",  "blink",   "object",
            "marquee", "applet",    "button",   "form",   "select",  "option",  "nobr",
            "main",    "menuitem",  "sub",      "sup",    "label",   "html",    "body",
            "head",    "meta",      "link",     "area",   "param",   "source",  "ruby",
            "rt",      "rb",        "input",    "frame",  "details", "summary", "figure",
            "xmp",     "plaintext", "image"};
        static const char* const kTexts[] = {"text",        " ",         "\n",       "\n\n",
                                             "a &amp; b",   "&lt;x&gt;", "\xC2\xA0", "x\xC2\xA0y",
                                             "&#13;",       "\r\n",      "&#1;",     "\xEF\xB7\x90",
                                             "caf\xC3\xA9", "  \t ",     "&nbsp;",   "\f"};
        static_assert(std::size(kNames) > 52 && std::size(kTexts) > 8);
        // The first names and texts are those the compact builder reads itself.
        const int names = wide_ ? static_cast<int>(std::size(kNames)) : 52;
        const int texts = wide_ ? static_cast<int>(std::size(kTexts)) : 8;
        switch (pick(0, 9)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const char* name = kNames[pick(0, names - 1)];
                html += '<';
                html += name;
                attributes(html);
                html += '>';
                if (std::string_view(name) == "style") {
                    html += pick(0, 1) ? "p{color:red}" : "";
                    html += "</style>";
                }
                break;
            }
            case 4:
            case 5:
            case 6:
                html += "</";
                html += kNames[pick(0, names - 1)];
                html += '>';
                break;
            default:
                html += kTexts[pick(0, texts - 1)];
                break;
        }
    }

    std::mt19937 random_;
    bool wide_;
};

}  // namespace

TEST(TreeBuilders, SameBodyOnTheFixtures) {
    const std::filesystem::path root = std::string(LUMARTH_TEST_FIXTURES) + "/mail";
    for (const char* folder : {"html", "tokenizer"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
            SCOPED_TRACE(entry.path().string());
            const Bodies bodies = both(read_file(entry.path()));
            EXPECT_EQ(bodies.compact, bodies.gumbo);
        }
    }
}

TEST(TreeBuilders, SameBodyOnGeneratedMarkup) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "all elements" : "elements the compact builder reads");
        MarkupGenerator generator(20261215, wide);
        int compact = 0;
        for (int i = 0; i < 15000 && !HasFailure(); ++i) {
            const std::string html = generator.next();
            const Bodies bodies = both(html);
            if (bodies.compact != bodies.gumbo) {
                ADD_FAILURE() << "input: " << html << "\ncompact: " << bodies.compact
                              << "\ngumbo:   " << bodies.gumbo;
            }
            if (bodies.built_by == TreeBuilder::compact) ++compact;
        }
        // The markup must reach the compact builder, or the comparison shows nothing.
        EXPECT_GT(compact, 1500);
    }
}

std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

TEST(TreeBuilders, WhichBuildsTheTree) {
    // Long enough that the compact builder reads the tree's input in several pieces.
    const std::string table =
        "<table>" + repeat("<tr><td style=\"color:red\">x</td></tr>\n", 300'000);
    struct Row {
        const char* name;
        std::string html;
        TreeBuilder expected;
    };
    const std::vector<Row> rows = {
        {"table rows with white space between",
         "<table>\n<tr><td style=\"padding:4px\">a</td><td><a href=\"x\">b</a></td></tr>\n"
         "<tr><td><img src=\"https://x.example/1.png\" width=\"40\"></td></tr>\n</table>",
         TreeBuilder::compact},
        {"cells without rows or a body", "<table><td>a<td>b</table>", TreeBuilder::compact},
        {"lists and paragraphs closed by what follows",
         "<ul><li>a<li>b</ul><p>c<p>d<h1>e</h1><dl><dt>f<dd>g</dl>", TreeBuilder::compact},
        {"formatting reopened after a paragraph", "<p><b>bold</p>still bold", TreeBuilder::compact},
        {"formatting closed across formatting", "<b><i>x</b>y</i>", TreeBuilder::compact},
        {"line feed after pre", "<pre>\nline</pre>", TreeBuilder::compact},
        {"style in a table", "<table><style>td{color:red}</style><tr><td>x</table>",
         TreeBuilder::compact},
        {"end of p without p", "a</p>b", TreeBuilder::compact},
        {"a table closes the paragraph it is in", "<p>a<table><tr><td>b</table>c",
         TreeBuilder::compact},
        {"unknown end tag inside unknown elements", "<x-a><x-b>c</x-a>d</x-b>e",
         TreeBuilder::compact},
        {"a long table", table + "</table>", TreeBuilder::compact},
        {"a long table, then text misplaced in a table", table + "</table><table>t</table>",
         TreeBuilder::gumbo},
        {"a long table with formatting around a block at its end",
         table + "</table><b><div>x</b>y</div>", TreeBuilder::gumbo},
        {"long text of many-byte characters in pre",
         "<pre>\n" + repeat("caf\xC3\xA9\xC2\xA0&amp;\xF0\x9F\x98\x80 ", 300'000) + "</pre>",
         TreeBuilder::compact},
        {"a long style element between paragraphs",
         "<p>a<style>" + repeat("p{color:red}", 300'000) + "</style><p>b", TreeBuilder::compact},
        {"identical formatting kept three times", "<b><b><b><b>x</b></b></b></b>y</b>z",
         TreeBuilder::compact},
        {"text in a table moves before it", "<table>text<tr><td>x</table>", TreeBuilder::gumbo},
        {"an element in a table moves before it", "<table><div>x</div></table>",
         TreeBuilder::gumbo},
        {"formatting around a block is split", "<b><div>x</b>y</div>", TreeBuilder::gumbo},
        {"a second link inside a block", "<a><div><a>x</a></div></a>", TreeBuilder::gumbo},
        {"forms", "<form><input></form>", TreeBuilder::gumbo},
        {"a carriage return from a reference", "a&#13;b", TreeBuilder::compact},
        {"a control character", "a&#1;b", TreeBuilder::gumbo},
        {"a noncharacter in an attribute", "<p title=\"\xEF\xB7\x90\">x</p>", TreeBuilder::gumbo},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bodies bodies = both(row.html);
        EXPECT_EQ(bodies.built_by, row.expected);
        EXPECT_EQ(bodies.compact, bodies.gumbo);
    }
}

// The fuzz target's grammar (nested formatting over blocks, more than three alike, items and
// paragraphs through elements left out, table parts in and out of tables): the builders give the
// same body wherever Gumbo's rules are the standard's, and every body is written as the
// serialiser writes it and reads back as the same tree.
TEST(TreeBuilders, SameBodyOnGrammarMarkup) {
    std::mt19937 random(20261216);
    int compact = 0, differs = 0;
    for (int i = 0; i < 20000 && !HasFailure(); ++i) {
        std::vector<std::uint8_t> bytes(8 + random() % 48);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::string html = lumarth::fuzz::grammar_markup(bytes);
        const Bodies bodies = both(html);
        if (!bodies.gumbo_differs && bodies.compact != bodies.gumbo) {
            ADD_FAILURE() << "input: " << html << "\ncompact: " << bodies.compact
                          << "\ngumbo:   " << bodies.gumbo;
        }
        if (!lumarth::fuzz::written_outline(bodies.compact)) {
            ADD_FAILURE() << "input: " << html << "\nbody not as written: " << bodies.compact;
        }
        const lumarth::fuzz::Nesting nesting = lumarth::fuzz::nesting(bodies.compact);
        if (nesting.depth < 512 && nesting.formatting < 16 &&
            sanitize_html(bodies.compact) != bodies.compact) {
            ADD_FAILURE() << "input: " << html << "\nbody: " << bodies.compact
                          << "\nread again: " << sanitize_html(bodies.compact);
        }
        if (bodies.built_by == TreeBuilder::compact) ++compact;
        if (bodies.gumbo_differs) ++differs;
    }
    // Both builders are compared, and the standard's rules that Gumbo lacks are reached.
    EXPECT_GT(compact, 5000);
    EXPECT_GT(differs, 20);
}

// Where its adoption agency meets a table, Gumbo reopens formatting elements right in the table
// and moves table parts out of it; the parser reading the body would move such an element out of
// the table, or ignore such a part outside one, so neither is written there.
TEST(TreeBuilders, NoElementWrittenWhereTheParserMovesOrIgnoresIt) {
    struct Row {
        const char* name;
        std::string html;
        std::string body;
    };
    const std::vector<Row> rows = {
        {"a formatting element reopened in a table",
         "<b title=\"t\"><table title=\"t\"><b><b><b><b></b></b></b><dt class=\"c\"></b>",
         "<b title=\"t\"><b><b><b><b></b></b></b></b></b><dt class=\"c\"><b title=\"t\"></b></dt>"
         "<table title=\"t\"></table>"},
        {"a row group moved out of its table",
         "<em><table><tbody><i><em><nobr><font><font><dt></i></em>",
         "<em><i><em><font><font></font></font></em></i><font><font></font></font></em><em></em>"
         "<font><font><dt><em><i></i></em></dt></font></font><table></table>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bodies bodies = both(row.html);
        EXPECT_EQ(bodies.built_by, TreeBuilder::gumbo);
        EXPECT_EQ(bodies.compact, row.body);
        EXPECT_EQ(sanitize_html(bodies.compact), bodies.compact);
    }
}
