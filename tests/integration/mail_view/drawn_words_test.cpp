// What the view draws of a mail, against what WebKit draws when it reads the mail's own HTML
// (its bytes served with the part's own Content-Type, under the view's policy, so nothing loads):
// the words drawn (text with a box, not hidden), the colour of the words a row names, and whether
// the page fits its 800 px frame. The view is the real one: the message's bytes through
// render_message, its document served with the mail view's headers into a real WebKitGTK view.
// WebKit's own decoders are also the oracle of the charset label table and of the single-byte
// encodings.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mail/charset.h"
#include "mail/render/message.h"

namespace {

struct Page {
    std::string body;
    std::string content_type;
};

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* pages = static_cast<std::map<std::string, Page>*>(data);
    auto found = pages->find(webkit_uri_scheme_request_get_path(request));
    if (found == pages->end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const Page& page = found->second;
    GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "content-security-policy",
                                std::string(lumarth::mail::kViewPolicy).c_str());
    soup_message_headers_append(headers, "x-content-type-options", "nosniff");
    webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void run_loop_until(std::chrono::seconds span, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end && !done()) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The words drawn, each with its colour, and the document's widths.
const char* const kDrawn = R"(
    (() => {
        const words = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            const style = getComputedStyle(n.parentElement);
            if (style.visibility !== "visible") continue;
            const range = document.createRange();
            range.selectNodeContents(n);
            if (range.getClientRects().length === 0) continue;
            for (const word of n.data.split(/\s+/)) if (word) words.push([word, style.color]);
        }
        const root = document.documentElement;
        return JSON.stringify({ words, scroll: root.scrollWidth, client: root.clientWidth });
    })())";

class DrawnWords : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        context_ = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(context_, "lmmail", serve_page, &pages_, nullptr);
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
        // Scripts of the pages never run (the policy allows none either); the checks run in a
        // world of their own.
        webkit_settings_set_enable_javascript_markup(webkit_web_view_get_settings(view_), FALSE);
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_set_size_request(window_, 800, 600);
        gtk_widget_show_all(window_);
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                         }),
                         &loaded_);
    }
    void TearDown() override {
        if (window_) gtk_widget_destroy(window_);
        if (context_) g_object_unref(context_);
    }

    void load(const std::string& path, Page page) {
        pages_[path] = std::move(page);
        loaded_ = false;
        webkit_web_view_load_uri(view_, ("lmmail://localhost" + path).c_str());
        run_loop_until(std::chrono::seconds(20), [&] { return loaded_; });
        ASSERT_TRUE(loaded_) << path;
    }

    std::string evaluate(const std::string& script) {
        struct Result {
            bool done = false;
            std::string text;
        } result;
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), -1, "lumarth-check", nullptr, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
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
        run_loop_until(std::chrono::seconds(20), [&] { return result.done; });
        EXPECT_TRUE(result.done);
        return result.text;
    }

    struct Drawn {
        std::string text;                            // the words, joined by one blank
        std::map<std::string, std::string> colours;  // of each word (its first occurrence)
        bool fits = false;                           // no sideways scrolling
    };

    Drawn drawn(const std::string& path, Page page) {
        load(path, std::move(page));
        const nlohmann::json result = nlohmann::json::parse(evaluate(kDrawn));
        Drawn out;
        for (const auto& word : result["words"]) {
            if (!out.text.empty()) out.text += ' ';
            const std::string text = word[0];
            out.text += text;
            out.colours.emplace(text, word[1].get<std::string>());
        }
        out.fits = result["scroll"].get<int>() <= result["client"].get<int>();
        return out;
    }

    std::map<std::string, Page> pages_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    bool loaded_ = false;
};

struct Row {
    const char* name;
    std::string content_type;  // of the HTML part
    std::string html;          // its bytes
    std::string words;         // what a browser draws of it
    std::map<std::string, std::string> colours;
};

constexpr const char* kRed = "rgb(204, 0, 0)";

// The minimal inputs of the faults a browser's reading of the mail shows up.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // Labels that mail programs write for windows-1252 text.
        {"iso-8859-1 label", "text/html; charset=iso-8859-1",
         "<p>It\x92s \x93quoted\x94 \x80 \x85</p>", "It\u2019s \u201Cquoted\u201D \u20AC \u2026"},
        {"us-ascii label", "text/html; charset=us-ascii", "<p>It\x92s \x93quoted\x94 \x80 \x85</p>",
         "It\u2019s \u201Cquoted\u201D \u20AC \u2026"},
        {"latin1 label in capitals", "text/html; charset=\"LATIN1\"", "<p>caf\xE9 \x96 5\x80</p>",
         "caf\u00E9 \u2013 5\u20AC"},
        {"no label in MIME: the markup's own", "text/html",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=iso-8859-1\"></head><body><p>It\x92s</p></body></html>",
         "It\u2019s"},
        {"Shift_JIS by an alias", "text/html; charset=x-sjis", "<p>\x93\xFA\x96\x7B\x8C\xEA</p>",
         "\u65E5\u672C\u8A9E"},
        // A template's body{width:100%} against the view's padding.
        {"body width 100%", "text/html; charset=utf-8",
         "<style>body{width:100%;margin:0}</style><table width=\"100%\"><tr><td>wide</td></tr>"
         "</table>",
         "wide"},
        {"body width 100% with its own padding 0", "text/html; charset=utf-8",
         "<html><body style=\"padding:0;margin:0\"><style>body{width:100%}</style><p>wide</p>"
         "</body></html>",
         "wide"},
        // Outlook's commented style sheet.
        {"style sheet in a comment",
         "text/html; charset=utf-8",
         "<style><!--\np.note{color:#c00}\n--></style><p class=\"note\">note</p>",
         "note",
         {{"note", kRed}}},
        {"comment marks between rules",
         "text/html; charset=utf-8",
         "<style><!-- .a{color:#c00} --> <!-- .b{color:#c00} --></style><p class=\"a\">one</p>"
         "<p class=\"b\">two</p>",
         "one two",
         {{"one", kRed}, {"two", kRed}}},
        // Link colours set with :link.
        {"a:link in a button cell",
         "text/html; charset=utf-8",
         "<style>.b a:link{color:#fff}</style><table><tr><td class=\"b\" "
         "style=\"background:#1a4d8f\"><a href=\"https://example.com/\">Button</a></td></tr>"
         "</table>",
         "Button",
         {{"Button", "rgb(255, 255, 255)"}}},
        {"a:any-link",
         "text/html; charset=utf-8",
         "<style>a:any-link{color:#c00}</style><a href=\"https://example.com/\">Any</a>",
         "Any",
         {{"Any", kRed}}},
        {"a:visited, never visited here",
         "text/html; charset=utf-8",
         "<style>a:link{color:#c00}a:visited{color:#00f}</style>"
         "<a href=\"https://example.com/\">Link</a>",
         "Link",
         {{"Link", kRed}}},
        // Elements the view writes under another name.
        {"hidden p around a block in a button", "text/html; charset=utf-8",
         "<style>p{display:none}</style><p>secret<button><div>x</div></button></p>SHOWN", "SHOWN"},
        {"li around an li in a button",
         "text/html; charset=utf-8",
         "<style>li{color:#c00}</style><ul><li>outer<button><li>inner</li></button></li></ul>",
         "outer inner",
         {{"outer", kRed}, {"inner", kRed}}},
        {"dt around a dt in a button",
         "text/html; charset=utf-8",
         "<style>dt{color:#c00}</style><dl><dt>term<button><dt>x</dt></button></dt></dl>",
         "term x",
         {{"term", kRed}, {"x", kRed}}},
        {"h1 around a heading in a button",
         "text/html; charset=utf-8",
         "<style>h1{color:#c00}</style><h1>title<button><h2>x</h2></button></h1>",
         "title x",
         {{"title", kRed}}},
        {"div rules miss a p written as a div", "text/html; charset=utf-8",
         "<style>div{display:none}</style><p>para<button><div>x</div></button></p>", "para"},
    };
    return table;
}

std::string message_of(const Row& row) {
    return "From: Sender <sender@mail.example>\r\nTo: reader@mail.example\r\nSubject: "
           "Row\r\nMIME-Version: 1.0\r\nContent-Type: " +
           row.content_type + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + row.html;
}

}  // namespace

TEST_F(DrawnWords, TheViewDrawsWhatTheBrowserDrawsOfTheMail) {
    int index = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const std::string id = std::to_string(index++);
        const Drawn browser = drawn("/mail" + id, Page{row.html, row.content_type});
        auto rendered = lumarth::mail::render_message("m", 1, message_of(row), {});
        ASSERT_TRUE(rendered && rendered->view_document);
        const Drawn view =
            drawn("/view" + id, Page{*rendered->view_document, "text/html; charset=utf-8"});
        // The row says what a browser draws, and the view draws the same.
        EXPECT_EQ(browser.text, row.words);
        EXPECT_EQ(view.text, row.words);
        auto colour_of = [](const Drawn& drawn, const std::string& word) {
            auto found = drawn.colours.find(word);
            return found == drawn.colours.end() ? std::string("not drawn") : found->second;
        };
        for (const auto& [word, colour] : row.colours) {
            EXPECT_EQ(colour_of(browser, word), colour) << word;
            EXPECT_EQ(colour_of(view, word), colour) << word;
        }
        if (browser.fits) EXPECT_TRUE(view.fits) << "the view scrolls sideways";
    }
}

// Every label of the table names the encoding WebKit's TextDecoder gives it (the replacement
// encoding, which a TextDecoder refuses, has labels of its own), and every single-byte encoding
// and a few multi-byte texts decode as WebKit decodes them.
TEST_F(DrawnWords, LabelsAndDecodersAreTheBrowsers) {
    load("/blank", Page{"<!doctype html><body></body>", "text/html; charset=utf-8"});
    nlohmann::json labels = nlohmann::json::array();
    for (std::string_view label : lumarth::mail::encoding_labels()) labels.push_back(label);
    const nlohmann::json names = nlohmann::json::parse(evaluate(
        "JSON.stringify(" + labels.dump() +
        ".map((label) => { try { return new TextDecoder(label).encoding; } catch (e) { return "
        "'replacement'; } }))"));
    ASSERT_EQ(names.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string label = labels[i];
        SCOPED_TRACE(label);
        auto encoding = lumarth::mail::encoding_for_label(label);
        ASSERT_TRUE(encoding.has_value());
        std::string name(lumarth::mail::encoding_name(*encoding));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(names[i].get<std::string>(), name);
    }
    EXPECT_FALSE(lumarth::mail::encoding_for_label("latin-1"));
    EXPECT_FALSE(lumarth::mail::encoding_for_label("utf-7"));

    struct Sample {
        std::string label;
        std::string bytes;
    };
    std::vector<Sample> samples;
    std::string upper_half;
    for (int b = 0x80; b <= 0xFF; ++b) upper_half += static_cast<char>(b);
    // Not iso-8859-16: WebKit built on the system's ICU decodes nothing in it (its table was
    // taken from Chromium's decoder, see src/mail/gen_charset_tables.mjs).
    for (const char* label :
         {"ibm866",       "iso-8859-2",     "iso-8859-3",    "iso-8859-4",   "iso-8859-5",
          "iso-8859-6",   "iso-8859-7",     "iso-8859-8",    "iso-8859-8-i", "iso-8859-10",
          "iso-8859-13",  "iso-8859-14",    "iso-8859-15",   "koi8-r",       "koi8-u",
          "macintosh",    "windows-874",    "windows-1250",  "windows-1251", "windows-1252",
          "windows-1253", "windows-1254",   "windows-1255",  "windows-1256", "windows-1257",
          "windows-1258", "x-mac-cyrillic", "x-user-defined"}) {
        samples.push_back({label, "a" + upper_half + "z"});
    }
    samples.push_back({"shift_jis", "\x93\xFA\x96\x7B\x8C\xEA \xB1\xB2 ok"});
    samples.push_back({"euc-jp", "\xC6\xFC\xCB\xDC\xB8\xEC ok"});
    samples.push_back({"iso-2022-jp", "\x1B$BF|K\\8l\x1B(B ok"});
    samples.push_back({"gbk", "\xD6\xD0\xCE\xC4 ok"});
    samples.push_back({"gb18030", "\xD6\xD0\x81\x30\x81\x30 ok"});
    samples.push_back({"big5", "\xA4\xA4\xA4\xE5 ok"});
    samples.push_back({"euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE ok"});
    samples.push_back({"utf-16le", std::string("a\0=\xD8\x42\xDE\x00\xD8", 8)});
    samples.push_back({"utf-16be", std::string("\0a\xD8=", 4)});
    samples.push_back({"utf-8", "ok \xE2\x82 \xF0\x9F\x99\x82 \xC0\xAF \xED\xA0\x80"});
    nlohmann::json inputs = nlohmann::json::array();
    for (const Sample& sample : samples) {
        nlohmann::json bytes = nlohmann::json::array();
        for (char c : sample.bytes) bytes.push_back(static_cast<unsigned char>(c));
        inputs.push_back({sample.label, bytes});
    }
    const nlohmann::json decoded = nlohmann::json::parse(evaluate(
        "JSON.stringify(" + inputs.dump() +
        ".map(([label, bytes]) => new TextDecoder(label).decode(new Uint8Array(bytes))))"));
    ASSERT_EQ(decoded.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].label);
        EXPECT_EQ(lumarth::mail::decode_text(samples[i].bytes,
                                             *lumarth::mail::encoding_for_label(samples[i].label)),
                  decoded[i].get<std::string>());
    }
}
