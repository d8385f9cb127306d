// The browser as the oracle of what the view draws. WebKit reads each mail's HTML itself, as the
// sanitiser reads it (a fragment in the body of an empty view document), and the view document
// the sanitiser made of it, each in a frame of its own; the words drawn in the two must be the
// same. Words drawn: the text of the text nodes that have a box and are not hidden, in document
// order, without white space but for the line ends a pre keeps. The policy changes what is drawn
// on purpose (elements dropped with their content, others left out with their content kept,
// attributes that are not allowed, such as hidden), so WebKit's own tree of the mail goes through
// the same policy, node by node, before its words are read: what is left to differ is where the
// view's tree is not the tree the browser built.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/html_grammar.h"
#include "mail/render/message.h"
#include "mail/render/mime.h"
#include "mail/sanitize/sanitize.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

void run_loop_until(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && !done()) {
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// The script, run in a world of its own in an empty page: for each pair, a frame with the mail's
// HTML read as a fragment into the body of an empty view document and put through the policy, and
// a frame with the view document; the words each draws.
const char* const kWordsDrawn = R"JS(
const KEPT = new Set(["a", "abbr", "acronym", "area", "article", "aside", "b", "bdi", "bdo",
    "blockquote", "br", "caption", "center", "cite", "code", "col", "colgroup", "data", "dd",
    "del", "details", "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "footer", "h1", "h2",
    "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "i", "img", "ins", "kbd", "li", "map",
    "mark", "nav", "ol", "p", "pre", "q", "rp", "rt", "rtc", "ruby", "s", "samp", "small", "span",
    "strike", "strong", "sub", "summary", "sup", "table", "tbody", "td", "th", "thead", "time",
    "tr", "tt", "u", "ul", "var", "wbr", "style", "font"]);
const DROPPED = new Set(["script", "noscript", "iframe", "object", "applet", "embed", "template",
    "title", "noframes", "noembed", "textarea", "select"]);
// What SVG and MathML never draw: scripts, style sheets, titles, descriptions, metadata and
// annotations.
const FOREIGN_HIDDEN = new Set(["script", "style", "title", "desc", "metadata", "annotation",
    "annotation-xml"]);
const GLOBAL = new Set(["lang", "title", "style", "class", "align", "valign", "width", "height",
    "bgcolor", "dir", "border"]);
const OWN = {
    a: ["hreflang"], bdo: ["dir"], col: ["align", "char", "charoff", "span"],
    colgroup: ["align", "char", "charoff", "span"], del: ["datetime"], ins: ["datetime"],
    font: ["color", "face", "size"], hr: ["align", "size", "width"],
    img: ["align", "alt", "height", "width"], ol: ["start"],
    table: ["align", "char", "charoff", "summary", "cellpadding", "cellspacing"],
    tbody: ["align", "char", "charoff"], thead: ["align", "char", "charoff"],
    tr: ["align", "char", "charoff"],
    td: ["align", "char", "charoff", "colspan", "headers", "rowspan", "nowrap"],
    th: ["align", "char", "charoff", "colspan", "headers", "rowspan", "scope"],
};
const HTML_NS = "http://www.w3.org/1999/xhtml";

// The policy on a tree the browser built: children first, so that an element left out hands on
// content already done.
function policy(node) {
    for (const child of [...node.childNodes]) {
        if (child.nodeType === Node.COMMENT_NODE || child.nodeType === Node.PROCESSING_INSTRUCTION_NODE) {
            child.remove();
            continue;
        }
        if (child.nodeType !== Node.ELEMENT_NODE) continue;
        const html = child.namespaceURI === HTML_NS;
        const name = child.localName;
        if (html ? DROPPED.has(name) : FOREIGN_HIDDEN.has(name)) {
            child.remove();
            continue;
        }
        policy(child);
        if (!html || !KEPT.has(name)) {
            // tfoot leaves a row group around its rows, as the writer's tbody does.
            if (html && name === "tfoot") {
                const group = child.ownerDocument.createElement("tbody");
                group.append(...child.childNodes);
                child.replaceWith(group);
            } else {
                child.replaceWith(...child.childNodes);
            }
            continue;
        }
        for (const attribute of [...child.attributes]) {
            if (!GLOBAL.has(attribute.name) && !(OWN[name] ?? []).includes(attribute.name)) {
                child.removeAttribute(attribute.name);
            }
        }
    }
}

// Text in a link: a link is met before a table cell on the way up (a cell shields what is in it
// from a link around its table).
function linked(node) {
    for (let e = node.parentElement; e && e.localName !== "body"; e = e.parentElement) {
        if (e.localName === "a") return true;
        if (["td", "th", "caption"].includes(e.localName)) return false;
    }
    return false;
}

// The words drawn: the text of the text nodes that have a box and are not hidden, without white
// space (where it is drawn depends on how the text is split into nodes, which the policy changes)
// but for a line end that a pre keeps, drawn as "⏎"; the runs drawn as links between "⟦" and "⟧",
// those drawn in red between "«" and "»".
function wordsDrawn(doc) {
    let out = "";
    let inLink = false;
    let inRed = false;
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    const range = doc.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const parent = node.parentElement;
        if (!parent) continue;
        const style = doc.defaultView.getComputedStyle(parent);
        if (style.visibility !== "visible") continue;
        range.selectNodeContents(node);
        if (![...range.getClientRects()].some((r) => r.width > 0 || r.height > 0)) continue;
        let text = style.whiteSpaceCollapse === "collapse" ? node.data : node.data.replace(/\n/g, "\u23ce");
        text = text.replace(/[ \t\n\f\r]+/g, "");
        if (!text) continue;
        const link = linked(node);
        const red = style.color === "rgb(255, 0, 0)";
        if (red !== inRed && inRed) out += "\u00bb";
        if (link !== inLink) out += link ? "\u27e6" : "\u27e7";
        if (red !== inRed && red) out += "\u00ab";
        inLink = link;
        inRed = red;
        out += text;
    }
    if (inRed) out += "\u00bb";
    if (inLink) out += "\u27e7";
    return out;
}

function frame(doc) {
    return new Promise((resolve) => {
        const element = doc.createElement("iframe");
        element.style.cssText = "width:800px;height:600px;border:0;display:block";
        element.addEventListener("load", () => resolve(element), { once: true });
        element.srcdoc = "";
        doc.body.append(element);
    });
}

async function load(element, html) {
    await new Promise((resolve) => {
        element.addEventListener("load", resolve, { once: true });
        element.srcdoc = html;
    });
    return element.contentDocument;
}

const pairs = INPUT;
const results = [];
const frames = [];
for (let i = 0; i < 8; i++) frames.push([await frame(document), await frame(document)]);
for (let start = 0; start < pairs.length; start += frames.length) {
    const batch = pairs.slice(start, start + frames.length);
    results.push(...await Promise.all(batch.map(async (pair, i) => {
        const [mailFrame, viewFrame] = frames[i];
        const mail = await load(mailFrame, EMPTY_VIEW);
        const range = mail.createRange();
        range.selectNodeContents(mail.body);
        const fragment = range.createContextualFragment(pair.html);
        policy(fragment);
        mail.body.append(fragment);
        const view = await load(viewFrame, pair.view);
        return { mail: wordsDrawn(mail), view: wordsDrawn(view) };
    })));
}
for (const pair of frames) for (const element of pair) element.remove();
return JSON.stringify(results);
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

struct Drawn {
    std::string mail;  // the words WebKit draws of the mail's own HTML, after the policy
    std::string view;  // the words it draws of the view document
};

class WordsDrawn : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        context_ = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(context_, "lmtest", serve_empty, nullptr, nullptr);
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
        webkit_settings_set_enable_javascript(webkit_web_view_get_settings(view_), TRUE);
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_set_size_request(window_, 900, 700);
        gtk_widget_show_all(window_);
        bool loaded = false;
        const gulong handler =
            g_signal_connect(view_, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                 if (event == WEBKIT_LOAD_FINISHED)
                                     *static_cast<bool*>(data) = true;
                             }),
                             &loaded);
        webkit_web_view_load_uri(view_, "lmtest://localhost/");
        run_loop_until(std::chrono::seconds(30), [&] { return loaded; });
        g_signal_handler_disconnect(view_, handler);
        ASSERT_TRUE(loaded);
    }
    void TearDown() override {
        if (window_) gtk_widget_destroy(window_);
        if (context_) g_object_unref(context_);
    }

    // The words drawn of each HTML text and of the view document made of it.
    std::vector<Drawn> words_drawn(const std::vector<std::string>& htmls) {
        std::vector<Drawn> out;
        constexpr std::size_t kAtOnce = 100;
        for (std::size_t from = 0; from < htmls.size() && !HasFailure(); from += kAtOnce) {
            const std::size_t to = std::min(htmls.size(), from + kAtOnce);
            std::vector<Drawn> some = words_drawn_of(
                std::vector<std::string>(htmls.begin() + static_cast<std::ptrdiff_t>(from),
                                         htmls.begin() + static_cast<std::ptrdiff_t>(to)));
            out.insert(out.end(), some.begin(), some.end());
        }
        return out;
    }

private:
    std::vector<Drawn> words_drawn_of(const std::vector<std::string>& htmls) {
        nlohmann::json pairs = nlohmann::json::array();
        for (const std::string& html : htmls) {
            pairs.push_back(
                {{"html", html},
                 {"view", lumarth::mail::view_document(lumarth::mail::sanitize_html(html))}});
        }
        std::string script = kWordsDrawn;
        replace_all(script, "EMPTY_VIEW", nlohmann::json(lumarth::mail::view_document("")).dump());
        replace_all(script, "INPUT",
                    pairs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        struct Result {
            bool done = false;
            std::string text;
        } result;
        webkit_web_view_call_async_javascript_function(
            view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, "lumarth-words",
            nullptr, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), async, &error);
                if (value) {
                    char* text = jsc_value_to_string(value);
                    out->text = text;
                    g_free(text);
                    g_object_unref(value);
                } else {
                    out->text = std::string("script failed: ") + (error ? error->message : "");
                    g_clear_error(&error);
                }
                out->done = true;
            },
            &result);
        run_loop_until(std::chrono::seconds(280), [&] { return result.done; });
        EXPECT_TRUE(result.done);
        std::vector<Drawn> out;
        const auto parsed = nlohmann::json::parse(result.text, nullptr, false);
        EXPECT_TRUE(parsed.is_array()) << result.text.substr(0, 2000);
        if (!parsed.is_array()) return out;
        for (const auto& item : parsed) out.push_back({item["mail"], item["view"]});
        EXPECT_EQ(out.size(), htmls.size());
        return out;
    }

    static void serve_empty(WebKitURISchemeRequest* request, gpointer) {
        static const std::string page = lumarth::mail::view_document("");
        GInputStream* stream = g_memory_input_stream_new_from_data(
            page.data(), static_cast<gssize>(page.size()), nullptr);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()),
                                         "text/html");
        g_object_unref(stream);
    }

    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
};

std::string fixtures() {
    return std::string(LUMARTH_TEST_FIXTURES) + "/mail";
}

}  // namespace

// The minimal inputs where the view drew other words than a browser draws of the mail: each row
// draws in the view what WebKit draws of the mail, and shows and hides the words it names.
TEST_F(WordsDrawn, RowsDrawWhatTheBrowserDraws) {
    const auto rows =
        nlohmann::json::parse(read_file(fixtures() + "/words-drawn-rows.json"))["rows"];
    std::vector<std::string> htmls;
    for (const auto& row : rows) htmls.push_back(row["html"]);
    const std::vector<Drawn> drawn = words_drawn(htmls);
    ASSERT_EQ(drawn.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row["name"].get<std::string>());
        EXPECT_EQ(drawn[i].view, drawn[i].mail) << htmls[i];
        EXPECT_EQ(drawn[i].view, row["drawn"].get<std::string>()) << htmls[i];
    }
}

// Every HTML fixture, the HTML of every message fixture and of every row of view-rows.json, and a
// few hundred inputs of the fuzz grammar (formatting over blocks, items through elements left out,
// table parts in and out of tables, stray document tags, nested tables, lists in paragraphs,
// foreign content left and entered, templates, selects, style sheets that name renamed elements)
// draw the same words in the view as in the browser. A longer run by hand:
// LUMARTH_WORDS_DRAWN_INPUTS=N reads N grammar inputs, from LUMARTH_WORDS_DRAWN_SEED's generator.
TEST_F(WordsDrawn, FixturesAndGrammarDrawWhatTheBrowserDraws) {
    std::vector<std::string> htmls;
    for (const char* folder : {"html", "tokenizer"}) {
        for (const auto& entry : std::filesystem::directory_iterator(fixtures() + "/" + folder)) {
            htmls.push_back(read_file(entry.path()));
        }
    }
    // The HTML of the message fixtures, as rendering joins their HTML parts.
    std::size_t messages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures() + "/messages")) {
        const std::string raw = read_file(entry.path());
        const auto message = lumarth::mail::mime::parse_message(raw);
        if (!message) continue;
        std::string html;
        for (const auto& part : message->html_body) {
            if (part->type != "text/html") continue;
            if (!html.empty()) html += "\n";
            html += part->content();
        }
        if (html.empty()) continue;
        htmls.push_back(std::move(html));
        ++messages;
    }
    EXPECT_GT(messages, 0u);
    // The inputs of the rows whose view documents are checked for the tree they read back as.
    for (const auto& row :
         nlohmann::json::parse(read_file(fixtures() + "/view-rows.json"))["rows"]) {
        htmls.push_back(row["html"]);
    }
    const std::size_t fixture_count = htmls.size();
    std::size_t count = 300;
    if (const char* wanted = std::getenv("LUMARTH_WORDS_DRAWN_INPUTS")) count = std::stoul(wanted);
    unsigned seed = 20270111;
    if (const char* wanted = std::getenv("LUMARTH_WORDS_DRAWN_SEED")) seed = std::stoul(wanted);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> bytes(8 + random() % 48);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        htmls.push_back(lumarth::fuzz::grammar_markup(bytes));
    }
    // LUMARTH_WORDS_DRAWN_AGAIN=FILE reads the inputs of a report again.
    if (const char* again = std::getenv("LUMARTH_WORDS_DRAWN_AGAIN")) {
        for (const auto& item : nlohmann::json::parse(read_file(again))) {
            htmls.push_back(item["html"]);
        }
    }
    const std::vector<Drawn> drawn = words_drawn(htmls);
    ASSERT_EQ(drawn.size(), htmls.size());
    // LUMARTH_WORDS_DRAWN_REPORT=FILE writes every input that draws other words, as JSON.
    nlohmann::json report = nlohmann::json::array();
    std::size_t differ = 0;
    for (std::size_t i = 0; i < htmls.size(); ++i) {
        if (drawn[i].view == drawn[i].mail) continue;
        report.push_back({{"html", htmls[i]}, {"browser", drawn[i].mail}, {"view", drawn[i].view}});
        if (++differ > 20) continue;  // the first few are enough to see what is wrong
        ADD_FAILURE() << (i < fixture_count ? "fixture " : "grammar input ") << i << ":\n"
                      << htmls[i].substr(0, 4000) << "\nbrowser: " << drawn[i].mail
                      << "\nview:    " << drawn[i].view;
    }
    if (const char* file = std::getenv("LUMARTH_WORDS_DRAWN_REPORT")) {
        std::ofstream(file) << report.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    EXPECT_EQ(differ, 0u);
}
