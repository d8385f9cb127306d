// View documents in a real WebKitGTK view: every document built from the hostile HTML fixtures is
// served from a private scheme with the mail view's response headers and loaded with scripts
// enabled (stricter than the sandboxed frame of the inbox, which allows no script at all). No
// script may run (each vector sets the document's title) and nothing may reach a loopback
// server that every address in the vectors points at, with the policy and without it (the
// sanitised body alone). The same vectors unsanitised and without the policy must trip both,
// which shows the check sees what it looks for.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/html_grammar.h"
#include "fuzz/view_checks.h"
#include "mail/render/message.h"
#include "mail/sanitize/sanitize.h"

namespace {

// Answers every HTTP request on a loopback port with an empty 200 and counts them.
class RequestCounter {
public:
    RequestCounter() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 64);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RequestCounter() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            char buffer[4096];
            ssize_t n = recv(client, buffer, sizeof buffer - 1, 0);
            std::string line = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
            line = line.substr(0, line.find("\r\n"));
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(line);
            }
            const char reply[] =
                "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\n"
                "Connection: close\r\n\r\n";
            send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
            close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;  // guards seen_
    std::vector<std::string> seen_;
};

struct Page {
    std::string body;
    bool with_policy = true;
};

// Serves "lmmail://localhost/<n>" as the mail-view scheme does (its four security headers and the
// type), or without the policy for the control pages.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* pages = static_cast<std::map<std::string, Page>*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto found = pages->find(path);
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
    if (page.with_policy) {
        soup_message_headers_append(headers, "content-security-policy",
                                    std::string(lumarth::mail::kViewPolicy).c_str());
    }
    soup_message_headers_append(headers, "x-content-type-options", "nosniff");
    soup_message_headers_append(headers, "referrer-policy", "no-referrer");
    soup_message_headers_append(headers, "cache-control", "no-store");
    soup_message_headers_set_content_type(headers, "text/html", nullptr);
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

void run_loop_for(std::chrono::milliseconds span, const std::function<bool()>& done = {}) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end && !(done && done())) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct LoadState {
    bool finished = false;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<LoadState*>(data)->finished = true;
}

class ViewDocumentInWebKit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        context_ = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(context_, "lmmail", serve_page, &pages_, nullptr);
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_javascript(settings, TRUE);
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_set_size_request(window_, 800, 600);
        gtk_widget_show_all(window_);
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), &load_);
    }
    void TearDown() override {
        if (window_) gtk_widget_destroy(window_);
        if (context_) g_object_unref(context_);
    }

    // Loads a page and lets it settle; returns its title (a vector that ran set it).
    std::string load(const std::string& path) {
        load_.finished = false;
        webkit_web_view_load_uri(view_, ("lmmail://localhost" + path).c_str());
        run_loop_for(std::chrono::seconds(20), [&] { return load_.finished; });
        EXPECT_TRUE(load_.finished) << path;
        // Timers, lazy pictures and refreshes get their chance.
        run_loop_for(std::chrono::milliseconds(700));
        const char* title = webkit_web_view_get_title(view_);
        return title ? title : "";
    }

    // Runs a script in a world of its own (the page's policy allows none of its own) and returns
    // its result as text.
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
        run_loop_for(std::chrono::seconds(10), [&] { return result.done; });
        EXPECT_TRUE(result.done);
        return result.text;
    }

    // The fixture vectors, aimed at the counter: every address leads to it and every script
    // writes the document's title.
    std::vector<std::pair<std::string, std::string>> vectors(int port) {
        std::vector<std::pair<std::string, std::string>> out;
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::string(LUMARTH_TEST_FIXTURES) + "/mail/html")) {
            std::string html = read_file(entry.path());
            replace_all(html, "https://evil.example", origin);
            replace_all(html, "alert(", "document.title='ran'+(");
            replace_all(html, "src=x", "src=" + origin + "/x");
            out.emplace_back(entry.path().filename().string(), html);
        }
        return out;
    }

    std::map<std::string, Page> pages_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    LoadState load_;
};

// WebKit's reading of a body, in the outline's form (tests/fuzz/view_checks.h): a function of
// the body element.
const char* const kOutline = R"(
    (body) => {
        const escape = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;")
            .replace(/>/g, "&gt;").replace(/\r/g, "&#13;");
        const walk = (node) => {
            let out = "";
            for (const child of node.childNodes) {
                if (child.nodeType === Node.TEXT_NODE) {
                    if (node.localName !== "style") out += escape(child.data);
                } else if (child.nodeType === Node.ELEMENT_NODE) {
                    out += "<" + child.localName;
                    for (const a of child.attributes) out += " " + a.name + '="' + a.value + '"';
                    out += ">" + walk(child) + "</>";
                }
            }
            return out;
        };
        return walk(body);
    })";

}  // namespace

TEST_F(ViewDocumentInWebKit, NoScriptRunsAndNothingIsFetched) {
    RequestCounter counter;
    int index = 0;
    for (const auto& [name, html] : vectors(counter.port())) {
        SCOPED_TRACE(name);
        const std::string body = lumarth::mail::sanitize_html(html);
        std::string path = "/" + std::to_string(index++);
        pages_[path] = Page{lumarth::mail::view_document(body)};
        EXPECT_EQ(load(path), "");
        EXPECT_EQ(counter.seen(), std::vector<std::string>{});
        counter.clear();
        // The sanitised body alone, with no policy at all, is just as inert.
        pages_[path + "-bare"] =
            Page{"<!doctype html><html><body>" + body + "</body></html>", false};
        EXPECT_EQ(load(path + "-bare"), "");
        EXPECT_EQ(counter.seen(), std::vector<std::string>{});
        counter.clear();
    }
    EXPECT_GT(index, 10);
}

TEST_F(ViewDocumentInWebKit, TheSameVectorsUnsanitisedRunAndFetch) {
    RequestCounter counter;
    bool ran = false;
    int index = 0;
    for (const auto& [name, html] : vectors(counter.port())) {
        std::string path = "/raw" + std::to_string(index++);
        pages_[path] = Page{html, false};
        ran = load(path).starts_with("ran") || ran;
    }
    EXPECT_TRUE(ran);
    EXPECT_FALSE(counter.seen().empty());
}

// WebKit reads each view document of the rows in view-rows.json back as the tree its body writes
// (as tests/fuzz/view_checks.h outlines it), and shows, hides and colours the texts the rows name
// as the mail's HTML does.
TEST_F(ViewDocumentInWebKit, ReadsTheBodyBackAsWritten) {
    const auto rows = nlohmann::json::parse(
        read_file(std::string(LUMARTH_TEST_FIXTURES) + "/mail/view-rows.json"))["rows"];
    // The colour WebKit draws a text in (the first text node that is exactly it).
    auto colour_of = [&](const std::string& text) {
        return evaluate(R"(
            (() => {
                const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
                for (let n = walker.nextNode(); n; n = walker.nextNode()) {
                    if (n.data === )" +
                        nlohmann::json(text).dump() + R"()
                        return getComputedStyle(n.parentElement).color;
                }
                return "missing";
            })())");
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row["name"].get<std::string>());
        const std::string body = lumarth::mail::sanitize_html(row["html"].get<std::string>());
        const std::optional<std::string> written = lumarth::fuzz::written_outline(body);
        ASSERT_TRUE(written.has_value()) << body;
        const std::string path = "/row" + std::to_string(index++);
        pages_[path] = Page{lumarth::mail::view_document(body)};
        load(path);
        EXPECT_EQ(evaluate(std::string("(") + kOutline + ")(document.body)"), *written) << body;
        const std::string shown = evaluate("document.body.innerText");
        for (const auto& text : row.value("shows", nlohmann::json::array())) {
            EXPECT_NE(shown.find(text.get<std::string>()), std::string::npos) << text << shown;
        }
        for (const auto& text : row.value("hides", nlohmann::json::array())) {
            EXPECT_EQ(shown.find(text.get<std::string>()), std::string::npos) << text << shown;
        }
        for (const auto& text : row.value("red", nlohmann::json::array())) {
            EXPECT_EQ(colour_of(text), "rgb(255, 0, 0)") << text;
        }
        for (const auto& text : row.value("notRed", nlohmann::json::array())) {
            const std::string colour = colour_of(text);
            EXPECT_NE(colour, "rgb(255, 0, 0)") << text;
            EXPECT_NE(colour, "missing") << text;
        }
    }
    EXPECT_GT(index, 20);
}

// WebKit's own parser (through DOMParser, in one page) reads the view document of every fixture
// and of markup from the fuzz target's grammar back as the tree its body writes.
TEST_F(ViewDocumentInWebKit, ReadsFixtureAndGrammarBodiesBackAsWritten) {
    std::vector<std::string> bodies;
    for (const char* folder : {"html", "tokenizer"}) {
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::string(LUMARTH_TEST_FIXTURES) + "/mail/" + folder)) {
            bodies.push_back(lumarth::mail::sanitize_html(read_file(entry.path())));
        }
    }
    std::mt19937 random(20261217);
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::uint8_t> bytes(8 + random() % 48);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        bodies.push_back(lumarth::mail::sanitize_html(lumarth::fuzz::grammar_markup(bytes)));
    }
    nlohmann::json views = nlohmann::json::array();
    for (const std::string& body : bodies) views.push_back(lumarth::mail::view_document(body));
    pages_["/blank"] = Page{lumarth::mail::view_document("")};
    load("/blank");
    const auto outlines = nlohmann::json::parse(evaluate(
        std::string("JSON.stringify(") +
        views.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ".map((view) => (" +
        kOutline + ")(new DOMParser().parseFromString(view, \"text/html\").body)))"));
    ASSERT_EQ(outlines.size(), bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::optional<std::string> written = lumarth::fuzz::written_outline(bodies[i]);
        ASSERT_TRUE(written.has_value()) << bodies[i];
        EXPECT_EQ(outlines[i].get<std::string>(), *written) << bodies[i];
    }
}
