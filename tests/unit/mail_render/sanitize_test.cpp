/*
 * Tests for the mail sanitiser and its helpers: the HTML body writer, the style sheet and inline
 * CSS rewriters, the inline picture check, the counting of remote pictures, trackers and links,
 * the domain helpers, the shared regular expressions and the fuzz target's checks. Most tests are
 * tables of named rows run in a loop under SCOPED_TRACE, so a failure names its row. Many tests
 * feed a sanitised body back through sanitize_html and require the same string, which shows the
 * output is a fixed point. They also require that written_outline accepts the body, which means it
 * is written in the serialiser's form. Fixture rows and files come from the directory named by
 * LUMARTH_TEST_FIXTURES.
 */
#include "mail/sanitize/sanitize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/view_checks.h"
#include "mail/sanitize/css_cache.h"
#include "mail/sanitize/patterns.h"
#include "mail/sanitize/read.h"

using namespace lumarth::mail;

namespace {

std::string read_file(const std::filesystem::path& path) {
    // Opened in binary mode so carriage returns and other bytes reach the sanitiser unchanged; the
    // whole stream buffer is copied in one step.
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

// Builds the body with the Gumbo tree builder through read_html, which writes into the local
// string through the request's pointer, so tests can require that this builder and sanitize_html
// give the same body.
std::string gumbo_body(std::string_view html) {
    std::string body;
    read_html(html, HtmlReadingRequest{.body = &body, .tree_builder = TreeBuilder::gumbo});
    return body;
}

// The URL is exactly total_bytes long: the prefix is 22 characters and the rest is padding, so
// png_data_url(150'000) appends 149'978 'A's. The caller must ask for at least 22 bytes, or the
// unsigned subtraction wraps.
std::string png_data_url(std::size_t total_bytes) {
    std::string url = "data:image/png;base64,";
    url.append(total_bytes - url.size(), 'A');
    return url;
}

}  // namespace

// Each row is one sanitiser rule with the exact body expected; the expected strings pin down the
// serialiser's spelling as well as what is removed.
TEST(SanitizeHtml, Policy) {
    struct Row {
        const char* name;
        std::string html;
        std::string expected;
    };
    // The two PNG rows sit on either side of the 204'800-byte limit that InlinePicture checks: at
    // 150'000 bytes the src survives, at 250'000 it is dropped. Type selectors in style elements
    // come back in the renamed form that SanitizeStyleSheet tests.
    const std::vector<Row> rows = {
        {"link loses its attributes", "<a href=\"https://example.com/\">Example</a>",
         "<a>Example</a>"},
        {"small PNG picture kept", "<img src=\"" + png_data_url(150'000) + "\">",
         "<img src=\"" + png_data_url(150'000) + "\">"},
        {"large PNG picture loses its src", "<img src=\"" + png_data_url(250'000) + "\">", "<img>"},
        {"SVG picture loses its src", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", "<img>"},
        {"cid picture loses its src", "<img src=\"cid:logo\" alt=\"Logo\">", "<img alt=\"Logo\">"},
        {"script and title go with their text", "a<script>alert(1)</script><title>T</title>b",
         "ab"},
        {"unknown element keeps its text", "<blink>text</blink>", "text"},
        {"svg keeps only the text it shows", "<svg><text x=\"1\">t</text></svg><p>x</p>",
         "t<p>x</p>"},
        {"svg text stays plain text", "<svg><text>Hello</text></svg>", "Hello"},
        {"MathML keeps its text", "x = <math><mi>y</mi><mo>+</mo><mn>1</mn></math>", "x = y+1"},
        {"svg script, style and title text not shown",
         "<svg><script>alert(1)</script><style>a{}</style><title>T</title><text>v</text></svg>",
         "v"},
        {"text in svg is escaped", "<svg><text>&lt;b&gt; &amp;</text></svg>", "&lt;b&gt; &amp;"},
        {"event handlers removed", "<div onclick=\"x()\" title=\"t\">d</div>",
         "<div title=\"t\">d</div>"},
        {"style attribute rewritten", "<p style=\"background:url(https://x.example/a.png)\">p</p>",
         "<p style=\"background:none\">p</p>"},
        {"style element cannot be left",
         "<style>a{}</style><style>x{content:\"</style><script>alert(1)</script>\"}</style>",
         "<style>:is(a,:where(.lumarth-was-a)){}</style><style>x{content:\"</style>\"}"},
        {"< and > escaped inside attributes", "<p title=\"<style>\">q</p>",
         "<p title=\"&lt;style&gt;\">q</p>"},
        {"double quote escaped inside attributes", "<p title='say \"hi\"'>q</p>",
         "<p title=\"say &quot;hi&quot;\">q</p>"},
        {"comments removed", "a<!-- c -->b", "ab"},
        {"url attributes removed", "<blockquote cite=\"https://x.example/\">q</blockquote>",
         "<blockquote>q</blockquote>"},
        {"tfoot is not kept, its rows are, in a row group",
         "<table><tfoot><tr><td>f</td></tr></tfoot></table>",
         "<table><tbody><tr><td>f</td></tr></tbody></table>"},
        {"no-break space written as a reference", "a&nbsp;b", "a&nbsp;b"},
        {"a carriage return a CSS escape makes in a style element is a line feed",
         "<style>a{margin:\\d 0}</style>",
         "<style>:is(a,:where(.lumarth-was-a)){margin:\n0}</style>"},
        {"a control character a CSS escape makes is written as U+FFFD",
         "<p style=\"margin:\\1 0\">x</p>",
         "<p style=\"margin:\xEF\xBF\xBD"
         "0\">x</p>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing the whole string checks attribute order, quoting and escaping as well as
        // content.
        EXPECT_EQ(sanitize_html(row.html), row.expected);
    }
}

// The rows of minimal inputs where a body would have put styles and visibility on other text
// than the HTML does (tests/fixtures/mail/view-rows.json, read by the oracle checks too): the
// body is the row's, Gumbo's input builds the same, and the body reads back as the tree written.
TEST(SanitizeHtml, BodyMeansWhatTheHtmlMeans) {
    // Each row carries a name, the input html and the expected body, and may carry
    // gumboBuildsOther; the same file is read by the oracle checks.
    const auto rows = nlohmann::json::parse(
        read_file(std::string(LUMARTH_TEST_FIXTURES) + "/mail/view-rows.json"))["rows"];
    // Guards against a file that has lost its rows, which would otherwise let the loop pass
    // without checking anything.
    ASSERT_GT(rows.size(), 20u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row["name"].get<std::string>());
        const std::string html = row["html"];
        const std::string expected = row["body"];
        const std::string body = sanitize_html(html);
        EXPECT_EQ(body, expected);
        // value() yields false when the key is absent, so only rows flagged gumboBuildsOther skip
        // the comparison with Gumbo's body.
        if (!row.value("gumboBuildsOther", false)) {
            EXPECT_EQ(gumbo_body(html), expected);
        }
        // written_outline returns nullopt for a body not written as the serialiser writes it, so
        // this checks the writer's form; the body is streamed to make a failure readable.
        EXPECT_TRUE(lumarth::fuzz::written_outline(body).has_value()) << body;
        // A body that changes when sanitised again would show the browser a tree other than the
        // one written.
        EXPECT_EQ(sanitize_html(body), body) << "read again, the body is another tree";
    }
}

// The rows of minimal inputs where the view drew other words than a browser draws of the mail's
// own HTML (tests/fixtures/mail/words-drawn-rows.json; the mail_view suite checks them for the
// words WebKit draws, the oracle checks read their bodies back): each body is the row's, Gumbo's
// input builds the same, and read again the body is the same tree.
TEST(SanitizeHtml, BodyDrawsWhatTheBrowserDraws) {
    // Unlike the view rows, no row here is exempt from the Gumbo comparison and no minimum row
    // count is asserted.
    const auto rows = nlohmann::json::parse(
        read_file(std::string(LUMARTH_TEST_FIXTURES) + "/mail/words-drawn-rows.json"))["rows"];
    for (const auto& row : rows) {
        SCOPED_TRACE(row["name"].get<std::string>());
        const std::string html = row["html"];
        const std::string expected = row["body"];
        const std::string body = sanitize_html(html);
        EXPECT_EQ(body, expected);
        EXPECT_EQ(gumbo_body(html), expected);
        EXPECT_TRUE(lumarth::fuzz::written_outline(body).has_value()) << body;
        EXPECT_EQ(sanitize_html(body), body) << "read again, the body is another tree";
    }
}

// Every fixture's body is written as the serialiser writes it, and read again it is the same tree.
TEST(SanitizeHtml, FixtureBodiesReadBackAsWritten) {
    // The html and tokenizer folders must both exist: directory_iterator throws on a missing path.
    const std::filesystem::path root = std::string(LUMARTH_TEST_FIXTURES) + "/mail";
    int read = 0;
    for (const char* folder : {"html", "tokenizer"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
            SCOPED_TRACE(entry.path().string());
            const std::string body = sanitize_html(read_file(entry.path()));
            EXPECT_TRUE(lumarth::fuzz::written_outline(body).has_value()) << body;
            EXPECT_EQ(sanitize_html(body), body);
            ++read;
        }
    }
    // Counting the files read keeps an emptied fixture folder from passing silently.
    EXPECT_GT(read, 20);
}

// A style element's text is a style sheet: "<!--" and "-->" between its top-level rules go (CSS
// ignores them there), and its selectors match the view as the body's writer writes it. Each
// result is its own sheet form again, so a body read twice keeps its styles.
TEST(SanitizeStyleSheet, Rules) {
    // A type selector becomes :is(p,:where(.lumarth-was-p)), so it matches both a real p and an
    // element renamed from p. :is takes its most specific argument and :where adds none, so the
    // rule keeps the specificity of a plain p.
    const std::string p = ":is(p,:where(.lumarth-was-p))";
    // div excludes elements carrying a lumarth-was- class, because renamed elements are written as
    // div and must not pick up div rules.
    const std::string div = "div:not(:where([class*=lumarth-was-]))";
    const std::string a = ":is(a,:where(.lumarth-was-a))";
    // Sanitised links lose their href, as the Policy test shows, so :link and :any-link are
    // rewritten to match a, area and renamed a elements that have no href.
    const std::string link = ":where(a,area,.lumarth-was-a):not([href])";
    struct Row {
        const char* name;
        std::string css;
        std::string expected;
    };
    // Each "<!--" or "-->" between rules becomes one blank: in "a{}<!-- -->b{}" the two marks and
    // the blank between them become three blanks. Marks inside a block, a selector or a string
    // stay, written with the \3c escape.
    const std::vector<Row> rows = {
        {"Outlook's commented sheet", "<!--\np.note{color:#c00}\n-->",
         " \n" + p + ".note{color:#c00}\n "},
        {"marks between rules", "a{}<!-- -->b{}", a + "{}   b{}"},
        {"a mark as the tree's input writes it", "\\3c !--\np{}", " \n" + p + "{}"},
        {"a mark inside a block stays, written as an escape", "a{content:'x'}b{x:<!--}",
         a + "{content:'x'}b{x:\\3c !--}"},
        {"a mark in a selector is not one between rules", "a<!--{}", "a\\3c !--{}"},
        {"a mark in a string stays", "a{content:\"<!--\"}", a + "{content:\"\\3c !--\"}"},
        {":link", ".b a:link{color:#fff}", ".b " + a + link + "{color:#fff}"},
        {":any-link and its prefixed form", ":any-link,a:-webkit-any-link{}",
         link + "," + a + link + "{}"},
        {":visited stays: the view's links are never visited", "a:visited{}", a + ":visited{}"},
        {"renamable and renamed-to type selectors", "div p, LI > span{}",
         div + " " + p +
             ", :is(LI,:where(.lumarth-was-li)) > span:not(:where([class*=lumarth-was-])){}"},
        {"headings in a media rule", "@media (max-width:600px){h1,h6{font-size:20px}}",
         "@media (max-width:600px){:is(h1,:where(.lumarth-was-h1)),:is(h6,:where(.lumarth-was-h6)){"
         "font-size:20px}}"},
        {"pseudo-classes and elements after a type", "p:first-child::first-line{}",
         p + ":first-child::first-line{}"},
        {"not type selectors",
         ".p #li [title=p] td{}:not(p){}svg|p{}@font-face{font-family:p}@keyframes p{from{top:0}}",
         ".p #li [title=p] td{}:not(p){}svg|p{}@font-face{font-family:p}@keyframes p{from{top:0}}"},
        {"values are not selectors", "td{font:12px p;content:\"p, li\"}",
         "td{font:12px p;content:\"p, li\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string sheet = sanitize_style_sheet(row.css).css;
        EXPECT_EQ(sheet, row.expected);
        // The second pass checks that a sheet already in its sanitised form is left as it is, so a
        // body read twice keeps the same styles.
        EXPECT_EQ(sanitize_style_sheet(sheet).css, sheet) << "not its own sheet form";
    }
}

// An element the body's writer renames carries the class "lumarth-was-" and its name, beside a
// class of its own, and its style sheet's rules for that name still reach it.
TEST(SanitizeHtml, ARenamedElementCarriesItsName) {
    // Each row nests something the HTML parser would not keep inside the outer element, such as a
    // div through a button inside a p. The writer then emits a div or span with a lumarth-was-
    // class ahead of the element's own classes, and rewritten selectors still reach it.
    struct Row {
        const char* name;
        std::string html;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"p around a block",
         "<style>p{display:none}</style><p>secret<button><div>x</div></button></p>",
         "<style>:is(p,:where(.lumarth-was-p)){display:none}</style><div "
         "class=\"lumarth-was-p\">secret<div>x</div></div>"},
        {"p with a class of its own",
         "<p class=\"a\" title=\"t\">s<button><div>x</div></button></p>",
         "<div class=\"lumarth-was-p a\" title=\"t\">s<div>x</div></div>"},
        {"li around an li", "<ul><li>o<button><li>i</li></button></li></ul>",
         "<ul><div class=\"lumarth-was-li\">o<li>i</li></div></ul>"},
        {"h1 around a heading", "<h1>t<button><h2>x</h2></button></h1>",
         "<div class=\"lumarth-was-h1\">t<h2>x</h2></div>"},
        {"a link in a link, with a class of its own",
         "<style>a{color:red}</style><a>1<marquee><a title=\"t\" class=\"k\">x</a></marquee></a>",
         "<style>:is(a,:where(.lumarth-was-a)){color:red}</style><a>1<span title=\"t\" "
         "class=\"lumarth-was-a k\">x</span></a>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body = sanitize_html(row.html);
        EXPECT_EQ(body, row.expected);
        EXPECT_EQ(sanitize_html(body), body) << "read again, the body is another tree";
    }
}

// remote is the count sanitize_css reports in remote_images. A relative url is replaced without
// being counted, and a data URL picture is kept without being counted.
TEST(SanitizeCss, Rules) {
    struct Row {
        const char* name;
        std::string css;
        std::string expected;
        std::uint32_t remote;
    };
    // In the unterminated row only the url name is replaced, giving "none(" with the rest left as
    // it was, and it is still counted. behavior loses its property name and colon and leaves only
    // "none".
    const std::vector<Row> rows = {
        {"remote url replaced and counted", "background:url(https://x.example/a.png)",
         "background:none", 1},
        {"inline picture kept", "background:url(data:image/png;base64,AAAA)",
         "background:url(data:image/png;base64,AAAA)", 0},
        {"escaped r of url decoded first", "background:u\\72 l(https://x.example/a.png)",
         "background:none", 1},
        {"import removed up to its semicolon", "@import url(https://x.example/a.css);a{b:c}",
         "a{b:c}", 0},
        {"behavior loses its name and colon", "behavior:url(https://x.example/a.htc)", "none", 1},
        {"image-set replaced and counted", "background:image-set('https://x.example/a.png' 1x)",
         "background:none", 1},
        {"relative url replaced, not counted", "background:url(a.png)", "background:none", 0},
        {"unterminated url neutralised and counted", "background:url(https://x.example/a.png",
         "background:none(https://x.example/a.png", 1},
        {"less-than written as an escape", "a:before{content:'<'}", "a:before{content:'\\3c '}", 0},
        {"escape of zero is the replacement character", "a{content:'\\0'}",
         "a{content:'\xEF\xBF\xBD'}", 0},
        {"comments become blanks", "a/* x */b", "a b", 0},
        {"a kept picture may not open another value",
         "background:url(\"data:image/png,x\"url(https://x.example/a.png))", "background:none)", 0},
        {"Unicode blank before the parenthesis", "background:url\xC2\xA0(https://x.example/a)",
         "background:none", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SanitizedCss result = sanitize_css(row.css);
        EXPECT_EQ(result.css, row.expected);
        EXPECT_EQ(result.remote_images, row.remote);
    }
}

TEST(InlinePicture, TypesAndSize) {
    // Surrounding blanks and the case of the MIME type are ignored.
    EXPECT_TRUE(is_inline_picture("  data:image/PNG;base64,AAAA "));
    EXPECT_TRUE(is_inline_picture("data:image/jpeg,abc"));
    // SVG, a missing subtype and non-image types are refused whatever their size.
    EXPECT_FALSE(is_inline_picture("data:image/svg+xml,<svg/>"));
    EXPECT_FALSE(is_inline_picture("data:image/"));
    EXPECT_FALSE(is_inline_picture("data:text/html,x"));
    // The limit is on the URL's whole length, prefix included: 204'800 bytes passes and one more
    // byte fails.
    EXPECT_TRUE(is_inline_picture(png_data_url(204'800)));
    EXPECT_FALSE(is_inline_picture(png_data_url(204'801)));
}

TEST(Analyze, CountsAndLinks) {
    struct Row {
        const char* name;
        std::string html;
        std::uint32_t remote, trackers, inline_pictures;
        std::vector<std::string> link_texts;
        // A row that leaves misleading empty skips the flag check.
        std::vector<bool> misleading = {};  // of each link, where the row says
    };
    // Yields 100 distinct addresses, enough to fill the link list by themselves in the last row.
    auto hundred_links = [] {
        std::string out;
        for (int i = 0; i < 100; ++i) {
            out += "<a href=\"https://shop.example/" + std::to_string(i) + "\">item</a>";
        }
        return out;
    };
    // A 1x1 or hidden picture, a listed tracker host or subdomain, or a tracker path counts as a
    // tracker; any other remote picture counts as remote, including style backgrounds, background
    // attributes and style elements. cid pictures count as inline. The host is read as a URL
    // parser reads it, so case, a trailing dot, user information, percent escapes, missing
    // slashes, backslashes and a valid port still match. A port out of range, or a name inside a
    // longer label, does not.
    const std::vector<Row> rows = {
        {"link with text", "<a href=\"https://example.com/\">Example</a>", 0, 0, 0, {"Example"}},
        {"cid picture", "<img src=\"cid:x\">", 0, 0, 1, {}},
        {"1x1 picture is a tracker",
         "<img src=\"https://x.example/a.gif\" width=1 height=1>",
         0,
         1,
         0,
         {}},
        {"wide picture is remote", "<img src=\"https://x.example/a.gif\" width=600>", 1, 0, 0, {}},
        {"hidden picture is a tracker",
         "<img src=\"https://x.example/a.gif\" style=\"display: none\">",
         0,
         1,
         0,
         {}},
        {"tracker host subdomain", "<img src=\"https://u1.ct.sendgrid.net/a.gif\">", 0, 1, 0, {}},
        {"same letters without the dot",
         "<img src=\"https://notsendgrid.net/a.gif\">",
         1,
         0,
         0,
         {}},
        {"tracker path", "<img src=\"https://x.example/track/open.php?u=1\">", 0, 1, 0, {}},
        {"protocol-relative picture",
         "<img src=\"//x.example/a.gif\" width=100 height=100>",
         1,
         0,
         0,
         {}},
        {"style background counted",
         "<p style=\"background:url(https://x.example/a)\">",
         1,
         0,
         0,
         {}},
        {"small inline picture in style counts nothing",
         "<p style=\"background:url(data:image/png;base64,AA)\">",
         0,
         0,
         0,
         {}},
        {"background attribute", "<table background=\"https://x.example/b.png\">", 1, 0, 0, {}},
        {"style element", "<style>a{background:url(https://x.example/a)}</style>", 1, 0, 0, {}},
        {"picture-only link takes the alt text",
         "<a href=\"https://bank.example.com/\"><img src=\"cid:x\" alt=\" Bank \"></a>",
         0,
         0,
         1,
         {"Bank"}},
        {"second link closes the first",
         "<a href=\"https://a.example/\">one<a href=\"https://b.example/\">two",
         0,
         0,
         0,
         {"one", "two"}},
        // The host as the URL parser reads it, however it is written.
        {"tracker host in capitals", "<img src=\"HTTPS://U1.CT.SENDGRID.NET/a.gif\">", 0, 1, 0, {}},
        {"tracker host with a dot at its end", "<img src=\"https://mjt.lu./a.gif\">", 0, 1, 0, {}},
        {"tracker host behind user information",
         "<img src=\"https://user:pw@mjt.lu/a.gif\">",
         0,
         1,
         0,
         {}},
        {"escaped tracker host", "<img src=\"https://sendgrid%2Enet/a.gif\">", 0, 1, 0, {}},
        {"tracker host without slashes", "<img src=\"https:sendgrid.net/a.gif\">", 0, 1, 0, {}},
        {"tracker host after backslashes",
         "<img src=\"https:\\\\sendgrid.net\\a.gif\">",
         0,
         1,
         0,
         {}},
        {"tracker host with a port", "<img src=\"https://sendgrid.net:8443/a.gif\">", 0, 1, 0, {}},
        {"tracker host with a port out of range",
         "<img src=\"https://sendgrid.net:99999/a.gif\">",
         1,
         0,
         0,
         {}},
        {"tracker name inside a longer label",
         "<img src=\"https://mjt.lu.example/a.gif\">",
         1,
         0,
         0,
         {}},
        {"tracker name ending a longer label", "<img src=\"https://xmjt.lu/a.gif\">", 1, 0, 0, {}},
        // The tracker paths, anywhere in the address and in any case.
        {"tracker path in capitals",
         "<img src=\"https://x.example/A/TRACK/Open?i=1\">",
         0,
         1,
         0,
         {}},
        {"tracker path without a slash",
         "<img src=\"https://x.example/Email_Open_Log_Pic.gif\">",
         0,
         1,
         0,
         {}},
        {"tracker path at the end", "<img src=\"https://x.example/a/pixel\">", 0, 1, 0, {}},
        {"part of a tracker path", "<img src=\"https://x.example/a/pixe\">", 1, 0, 0, {}},
        {"IPv4 host", "<img src=\"http://0x7f.1/a.gif\">", 1, 0, 0, {}},
        {"punycode label", "<img src=\"https://xn--bcher-kva.example/a.gif\">", 1, 0, 0, {}},
        // A link read again adds nothing, whatever its text or spelling.
        {"repeated link keeps its first text",
         "<a href=\"https://a.example/\">one</a><a href=\"https://a.example/\">two</a>"
         "<a href=\"HTTPS://A.EXAMPLE:443\">three</a><a href=\"https://b.example/\">four</a>",
         0,
         0,
         0,
         {"one", "four"}},
        {"repeated refused link",
         "<a href=\"javascript:x()\">one</a><a href=\"javascript:x()\">two</a>",
         0,
         0,
         0,
         {}},
        // An address is misleading when any of its links names another site, even where an
        // earlier link to it comes first in the list.
        {"empty link before a misleading one",
         "<a href=\"https://evil.example/\"></a><a href=\"https://evil.example/\">paypal.com</a>",
         0,
         0,
         0,
         {"https://evil.example/"},
         {true}},
        {"hidden link before a misleading one",
         "<a href=\"https://evil.example/\" style=\"display:none\">Sign in</a>"
         "<a href=\"https://evil.example/\">www.paypal.com</a>",
         0,
         0,
         0,
         {"Sign in"},
         {true}},
        {"misleading link in another spelling of the address",
         "<a href=\"https://evil.example/\">Sign in</a><a href=\"HTTPS://EVIL.EXAMPLE\">"
         "paypal.com</a>",
         0,
         0,
         0,
         {"Sign in"},
         {true}},
        {"picture text of a later link",
         "<a href=\"https://evil.example/\"></a><a href=\"https://evil.example/\">"
         "<img src=\"cid:x\" alt=\"paypal.com\"></a>",
         0,
         0,
         1,
         {"https://evil.example/"},
         {true}},
        {"a later honest link leaves it misleading",
         "<a href=\"https://evil.example/\">paypal.com</a><a href=\"https://evil.example/\">"
         "evil.example</a>",
         0,
         0,
         0,
         {"paypal.com"},
         {true}},
        {"links that name their own site",
         "<a href=\"https://www.bank.example/\"></a><a href=\"https://www.bank.example/\">"
         "bank.example</a><a href=\"https://www.bank.example/\">Sign in</a>",
         0,
         0,
         0,
         {"https://www.bank.example/"},
         {false}},
        {"misleading link after the list is full",
         "<a href=\"https://evil.example/\"></a>" + hundred_links() +
             "<a href=\"https://evil.example/\">paypal.com</a>"
             "<a href=\"https://EVIL.example/\">paypal.com</a>",
         0, 0, 0,
         [] {
             // The empty evil link comes first and takes its href as text. Ninety-nine of the
             // hundred items follow; the hundredth item is dropped because the list holds 100
             // entries.
             std::vector<std::string> texts = {"https://evil.example/"};
             texts.resize(100, "item");
             return texts;
         }(),
         [] {
             // The two later evil links match the first entry after normalising, so they add no
             // entry but flag it as misleading.
             std::vector<bool> flags(100, false);
             flags[0] = true;
             return flags;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<MessageLink> links;
        // analyze_html returns the counts and appends each accepted link to the vector passed in.
        HtmlCounts counts = analyze_html(row.html, links);
        EXPECT_EQ(counts.remote, row.remote);
        EXPECT_EQ(counts.trackers, row.trackers);
        EXPECT_EQ(counts.inline_pictures, row.inline_pictures);
        std::vector<std::string> texts;
        for (const MessageLink& link : links) texts.push_back(link.text);
        EXPECT_EQ(texts, row.link_texts);
        if (row.misleading.empty()) continue;
        std::vector<bool> misleading;
        for (const MessageLink& link : links) misleading.push_back(link.misleading);
        EXPECT_EQ(misleading, row.misleading);
    }
}

// Each entry must be lower-case letters, digits, dots and hyphens, with an inner dot and no dot at
// either end, the same form the Analyze rows expect after a host is normalised.
TEST(Analyze, TrackerHostsAreThirtyBareHosts) {
    const auto& hosts = tracker_hosts();
    EXPECT_EQ(hosts.size(), 30u);
    for (std::string_view host : hosts) {
        SCOPED_TRACE(std::string(host));
        EXPECT_EQ(host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-"),
                  std::string_view::npos);
        EXPECT_FALSE(host.starts_with('.') || host.ends_with('.'));
        EXPECT_NE(host.find('.'), std::string_view::npos);
    }
}

// add_link either appends one normalised entry or nothing. The expected_* fields and host are
// checked only when added is true.
TEST(Links, AddLinkRules) {
    struct Row {
        const char* name;
        std::string href, text;
        bool added;
        std::string expected_text, expected_href, host;
        bool misleading;
    };
    // An entry is misleading when its text names a domain whose registrable domain differs from
    // the href host's, or when the host is an IP address and the text names a domain. Empty text
    // takes the href. Runs of white space, no-break spaces included, collapse to one blank, and
    // text over 200 characters is cut and ends with an ellipsis. Relative, javascript, blank,
    // overlong and @-less mailto addresses are refused.
    const std::vector<Row> rows = {
        {"text names another site", "https://login.example.net/", "example.com", true,
         "example.com", "https://login.example.net/", "login.example.net", true},
        {"text without a domain", "https://example.net/", "Click here", true, "Click here",
         "https://example.net/", "example.net", false},
        {"same registrable domain", "https://login.example.com/", "example.com", true,
         "example.com", "https://login.example.com/", "login.example.com", false},
        {"IP address host is misleading", "http://192.0.2.1/", "example.com", true, "example.com",
         "http://192.0.2.1/", "192.0.2.1", true},
        {"mailto host lower-cased", "mailto:Help@EXAMPLE.COM", "", true, "mailto:Help@EXAMPLE.COM",
         "mailto:Help@EXAMPLE.COM", "example.com", false},
        {"mailto without @", "mailto:nobody", "x", false, "", "", "", false},
        {"javascript refused", "javascript:alert(1)", "x", false, "", "", "", false},
        {"relative refused", "/path", "x", false, "", "", "", false},
        {"empty refused", "   ", "x", false, "", "", "", false},
        {"too long refused", "https://example.com/" + std::string(2100, 'a'), "x", false, "", "",
         "", false},
        {"white space collapsed", "https://example.com/", "  a \n\t b\xC2\xA0 c ", true, "a b c",
         "https://example.com/", "example.com", false},
        {"text cut at 200 characters", "https://example.com/", std::string(300, 'x'), true,
         std::string(200, 'x') + "\u2026", "https://example.com/", "example.com", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<MessageLink> links;
        add_link(links, row.href, row.text);
        ASSERT_EQ(links.size(), row.added ? 1u : 0u);
        if (!row.added) continue;
        EXPECT_EQ(links[0].text, row.expected_text);
        EXPECT_EQ(links[0].href, row.expected_href);
        EXPECT_EQ(links[0].host, row.host);
        EXPECT_EQ(links[0].misleading, row.misleading);
    }
}

TEST(Links, FirstOccurrenceWinsAndHundredAtMost) {
    std::vector<MessageLink> links;
    // The second call's address differs only in case, the default port and the trailing slash, so
    // it counts as the same address and adds nothing.
    add_link(links, "https://example.com/", "first");
    add_link(links, "HTTPS://EXAMPLE.com:443", "second");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].text, "first");
    EXPECT_FALSE(links[0].misleading);
    // A later occurrence that names another site flags the address; the first text stays.
    add_link(links, "https://example.com/", "paypal.com");
    add_link(links, "https://example.com/", "example.com");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].text, "first");
    EXPECT_TRUE(links[0].misleading);
    // The example.com/N addresses are new, but only 99 fit beside the existing entry. The list
    // stops at kMaxLinks, so the last entry is example.com/98 and the count is 100.
    for (int i = 0; i < 200; ++i) add_link(links, "https://example.com/" + std::to_string(i), "");
    EXPECT_EQ(links.size(), kMaxLinks);
    EXPECT_EQ(links.back().href, "https://example.com/98");
}

TEST(Domains, RegistrableDomain) {
    struct Row {
        const char* name;
        std::string host;
        std::optional<std::string> expected;
    };
    // The public suffix list is used with its private section, so github.io counts as a suffix. A
    // suffix alone, an IPv4 address, an unlisted suffix or an empty host gives no registrable
    // domain; case, surrounding blanks and trailing dots are ignored.
    const std::vector<Row> rows = {
        {"two-label suffix", "mail.news.example.co.uk", "example.co.uk"},
        {"case, blanks and trailing dots", "  Mail.Example.COM.. ", "example.com"},
        {"public suffix alone", "co.uk", std::nullopt},
        {"bare IPv4 address", "192.0.2.1", std::nullopt},
        {"unlisted suffix", "bank.example", std::nullopt},
        {"private section suffix", "someone.github.io", "someone.github.io"},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(registrable_domain(row.host), row.expected);
    }
}

TEST(Domains, DomainInText) {
    EXPECT_EQ(domain_in_text("Your bank.com Security team"), "bank.com");
    EXPECT_EQ(domain_in_text("no domain here"), std::nullopt);
    // A candidate whose suffix is unlisted is skipped and the search goes on to the next name.
    EXPECT_EQ(domain_in_text("first.invalidtld then second.org"), "second.org");
    // Matches do not overlap: the blank after the first name is its end boundary, so the second
    // name has none before it.
    EXPECT_EQ(domain_in_text("a.invalidtld b.org"), std::nullopt);
    EXPECT_EQ(domain_in_text("a.invalidtld, b.org"), "b.org");
    // An underscore is not part of the name, so the match starts after it; the result is the
    // lower-cased registrable domain.
    EXPECT_EQ(domain_in_text("x_bank.com"), "bank.com");
    EXPECT_EQ(domain_in_text("Shop.Example.COM"), "example.com");
}

TEST(Patterns, UnicodeClassesAreSpelledOut) {
    // A no-break space and a line separator are white space; é is a word character.
    EXPECT_TRUE(re2::RE2::PartialMatch("display\xC2\xA0:\xE2\x80\xA8none",
                                       lumarth::mail::patterns::hidden_style()));
    // With a vertical tab before the @, no address is found.
    EXPECT_TRUE(re2::RE2::PartialMatch("x\x0B@y", lumarth::mail::patterns::address()) == false);
    std::string url;
    // A word character just before "https" stops a URL from starting there.
    EXPECT_FALSE(re2::RE2::PartialMatch("\xC3\xA9https://x.example/",
                                        lumarth::mail::patterns::text_url(), &url));
    EXPECT_TRUE(re2::RE2::PartialMatch("(https://x.example/\xC2\xA0tail",
                                       lumarth::mail::patterns::text_url(), &url));
    EXPECT_EQ(url, "https://x.example/");
}

namespace {

std::string repeat(std::string_view unit, int times) {
    std::string out;
    // Reserving the full size first keeps the loop to one allocation, since inputs here reach tens
    // of thousands of units.
    out.reserve(unit.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out.append(unit);
    return out;
}

// The deepest nesting of the written elements (void elements do not nest).
int nesting_depth(std::string_view html) {
    int depth = 0, deepest = 0;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] != '<') continue;
        if (html.substr(i, 2) == "</") {
            --depth;
            continue;
        }
        // The tag name runs up to the first blank or '>'.
        std::size_t end = html.find_first_of(" >", i);
        std::string_view name = html.substr(i + 1, end - i - 1);
        if (name == "br" || name == "img" || name == "hr" || name == "wbr" || name == "col" ||
            name == "area") {
            continue;
        }
        deepest = std::max(deepest, ++depth);
    }
    return deepest;
}

}  // namespace

// Markup that a tree builder nests deeper than a naive count of start and end tags suggests: the
// tree the sanitiser builds stays within a small multiple of its open-element limit.
TEST(SanitizeHtml, NestingStaysBounded) {
    struct Row {
        const char* name;
        std::string html;
    };
    // Each row repeats a pattern in which end tags do not close what they seem to close, such as
    // tags ignored in select or table modes, markup in raw text and attributes, and implied table
    // parts, so the builder keeps opening elements.
    const std::vector<Row> rows = {
        {"plain nesting", repeat("<div>", 20'000)},
        {"end tag outside the table's scope", "<div>" + repeat("<table><td></div>", 3'000)},
        {"end tag the select mode ignores", repeat("<div><select></div></select>", 3'000)},
        {"formatting end tag outside scope", repeat("<b class=x><table></b>", 3'000)},
        {"end tag blocked by a special element", repeat("<span><div></span>", 5'000)},
        {"end tag inside an attribute", repeat("<div title=\"</div>\">", 5'000)},
        {"raw text that is markup in a select", repeat("<select><xmp><div></xmp>", 3'000)},
        {"raw text that is markup in SVG", "<svg><style>" + repeat("<g><div>", 3'000)},
        {"comment-like script text", repeat("<script><!--<script></script><div>", 3'000)},
        {"implied table parts", repeat("<table><td><table><td>", 3'000)},
        {"reopened formatting in blocks", repeat("<b class=a><i class=b><p>x</p>", 3'000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string body = sanitize_html(row.html);
        // The bound is 3 * 512 + 64 = 1600 levels of written elements.
        EXPECT_LE(nesting_depth(body), 3 * 512 + 64);
    }
}

// Formatting elements still active are reopened wherever text follows; a few hundred of them
// would multiply the tree (37 KB became four million nodes). The sanitiser keeps the copies few.
TEST(SanitizeHtml, ReopenedFormattingStaysSmall) {
    // Closing the paragraph leaves the b elements active; every later paragraph reopens them.
    std::string html = "<p>";
    // A distinct class on each b keeps the copies from being merged: the HTML parser keeps at most
    // three active formatting elements with the same name and attributes.
    for (int i = 0; i < 600; ++i) html += "<b class=\"c" + std::to_string(i) + "\">";
    // With 4'000 paragraphs after the 600 active b elements, reopening every one of them in each
    // paragraph would give millions of nodes.
    html += "</p>" + repeat("<p>x</p>", 4'000);
    std::string body = sanitize_html(html);
    // The body may be up to 64 times the input's size, which leaves room for some reopening but
    // not for one copy per element and paragraph.
    EXPECT_LE(body.size(), 64 * html.size());
    // Checks that reopening still happens, so the size bound is not met by dropping formatting
    // altogether.
    EXPECT_NE(body.find("<p><b"), std::string::npos) << "formatting still reopens";
}

// The check of the sanitiser's fuzz target finds what it looks for, and only that.
TEST(FuzzChecks, UnsafeMarkup) {
    struct Row {
        const char* name;
        std::string body;
        bool unsafe;
    };
    // Event handler attributes are found in any case, quoted or unquoted, after other attributes;
    // script and svg elements are found too. "on" inside a value or in text is not an event
    // handler.
    const std::vector<Row> rows = {
        {"event handler", "<div onclick=\"x()\">d</div>", true},
        {"event handler after another attribute", "<img alt=\"a\" ONERROR=\"x\">", true},
        {"unquoted event handler", "<p onmouseover=x>", true},
        {"script element", "<p>a</p><script>x</script>", true},
        {"svg element", "<svg></svg>", true},
        {"on inside an attribute value", "<p title=\"x onclick=y\">q</p>", false},
        {"on in text", "<p>go on now</p>", false},
        {"plain markup", "<table><tr><td style=\"color:red\">x</td></tr></table>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lumarth::fuzz::unsafe_markup(row.body).has_value(), row.unsafe);
    }
    // A sanitised body with a handler and svg in its input must give the check nothing to report.
    EXPECT_EQ(lumarth::fuzz::unsafe_markup(sanitize_html(
                  "<div onclick=\"x()\" title=\"t\"><svg onload=\"x\">s</svg></div>")),
              std::nullopt);
}

// The outline of the tree a body writes, as the fuzz target and the WebKit suite compare it: none
// for a body not written as the serialiser writes it.
TEST(FuzzChecks, WrittenOutline) {
    struct Row {
        const char* name;
        std::string body;
        std::optional<std::string> outline;
    };
    // In the outline every end tag is written "</>" and the style element's text is left out.
    // References are decoded except for &lt;, &gt; and &#13;, and one line feed after a pre start
    // tag is dropped as the parser drops it. Misnested or open elements, unquoted attributes,
    // references the serialiser does not write and a raw '<' in text give no outline.
    const std::vector<Row> rows = {
        {"elements, attributes and text",
         "<p class=\"a&amp;b\">x &lt;y&gt;&nbsp;&#13;</p><img alt=\"&quot;\">",
         "<p class=\"a&b\">x &lt;y&gt;\xC2\xA0&#13;</><img alt=\"\"\"></>"},
        {"the line feed after a pre's start tag is the parser's", "<pre>\n\nx</pre>",
         "<pre>\nx</>"},
        {"a style element's text is left out", "<style>p>b{}</style>x", "<style></>x"},
        {"an end tag of another element", "<p><b>x</p></b>", std::nullopt},
        {"an element left open", "<div>x", std::nullopt},
        {"an unquoted attribute", "<p class=a>x</p>", std::nullopt},
        {"a reference the serialiser does not write", "<p>&amp;&copy;</p>", std::nullopt},
        {"a raw less-than sign in text", "a < b", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lumarth::fuzz::written_outline(row.body), row.outline);
    }
    const lumarth::fuzz::Nesting nesting =
        lumarth::fuzz::nesting("<div><b><i>x</i><br></b><p><u>y</u></p></div>");
    // The deepest chain is three elements, div, b and i, or div, p and u; br is void. Two
    // formatting elements, i in b, are nested.
    EXPECT_EQ(nesting.depth, 3u);
    EXPECT_EQ(nesting.formatting, 2u);
}
