#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/logging.h"
#include "runtime/main_thread.h"
#include "shell/assets.h"
#include "shell/bridge_message.h"
#include "shell/config.h"
#include "shell/gobject_ptr.h"
#include "shell/guarded.h"
#include "shell/ipc_shim.h"
#include "shell/main_queue.h"
#include "shell/shell_impl.h"
#include "shell/tray.h"
#include "shell/window_edges.h"

namespace lumarth::shell {
namespace {

// Straight from the kernel: taking it from OpenSSL's generator would set OpenSSL up at every
// start only for this, megabytes of its pages kept for the program's whole life.
std::string random_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            std::abort();  // no randomness, no safe bridge
        }
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string plain_refusal(std::string_view text) {
    return core::Json(std::string(text)).dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

bool uri_has_prefix(const char* uri, std::string_view prefix) {
    return uri && std::string_view(uri).starts_with(prefix);
}

constexpr const char* kAppIndexUri = "lumarth://localhost/index.html";

// A document of the interface itself, served from the app origin.
bool is_app_document(const char* uri) {
    if (!uri) return false;
    const std::string_view text(uri);
    const std::string_view origin(kAppOrigin);
    return text.starts_with(origin) && text.substr(origin.size()).starts_with('/');
}

// One reply to the page's promise, answered at most once, on the main thread. WebKit's objects
// belong to that thread: a reply let go elsewhere (a task dropped unanswered) is handed back to it,
// and one let go without an answer still settles the promise, so the page never waits forever.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          owner_(std::this_thread::get_id()) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        try {
            if (std::this_thread::get_id() == owner_) {
                release(reply_, context_, id_);
            } else {
                // Once the loop has ended this job is dropped and the two references are never
                // let go: the process is ending anyway.
                runtime::post_to_main([reply = reply_, context = context_, id = id_] {
                    release(reply, context, id);
                });
            }
        } catch (...) {
            // Out of memory: the references leak, and the page's call stays unanswered.
        }
    }

    // The call's id, once it is known; answers name it.
    void set_id(std::uint64_t id) { id_ = id; }

    void answer(core::Answer a) {
        if (!reply_) return;
        const std::string front = bridge_answer_front(id_, a.ok);
        if (a.back && a.front >= front.size()) {
            // The command left room around its text: the frame is written there, and the text
            // goes to the web view where it stands.
            const std::size_t start = a.front - front.size();
            std::memcpy(a.json.data() + start, front.data(), front.size());
            a.json.back() = ']';
            return_text(reply_, context_, std::move(a.json), start);
        } else {
            return_text(reply_, context_, bridge_answer_text(id_, a.ok, a.text()), 0);
        }
        reply_ = nullptr;
    }

private:
    // The text from `start` to the end of `owner` becomes the reply. It goes to JavaScriptCore as
    // UTF-8 bytes of a known length, held by the GBytes without a copy: a text of ASCII (what the
    // bridge asks the commands for) is then made a string of one byte a character in one pass,
    // where a C string would first be widened into a fresh buffer of two bytes a character.
    static void return_text(WebKitScriptMessageReply* reply, JSCContext* context, std::string owner,
                            std::size_t start) {
        auto* held = new std::string(std::move(owner));
        GBytes* bytes = g_bytes_new_with_free_func(
            held->data() + start, held->size() - start,
            [](gpointer text) { delete static_cast<std::string*>(text); }, held);
        JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
    }

    static void release(WebKitScriptMessageReply* reply, JSCContext* context, std::uint64_t id) {
        if (reply) {
            return_text(reply, context, bridge_answer_text(id, false, R"("no answer")"), 0);
        }
        // WebKit keeps no reference of its own on the context messages arrive in, so when this
        // reference is the last, letting it go would end the context's virtual machine, and
        // ending one can crash JavaScriptCore. Such a context is kept for the process's life
        // instead. WebKit goes on using it for every later message for as long as messages
        // (or the shell's keep-alive below) come within its idle limit, so one is kept per run.
        if (g_atomic_int_get(&G_OBJECT(context)->ref_count) == 1) {
            static std::vector<JSCContext*> kept;  // main thread only
            kept.push_back(context);
            return;
        }
        g_object_unref(context);
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::thread::id owner_;
    std::uint64_t id_ = 0;
};

core::Resolver main_thread_resolver(std::shared_ptr<PendingReply> pending) {
    return [pending = std::move(pending)](core::Answer a) mutable {
        if (!pending) return;  // answered already
        // Through the one queue, so a reply never overtakes progress posted before it; a call
        // answered on the main thread while nothing waits in the queue is answered at once, as
        // the web view's own handlers answer, without another turn of the loop.
        if (main_queue_idle()) {
            std::exchange(pending, nullptr)->answer(std::move(a));
            return;
        }
        runtime::post_to_main([pending = std::move(pending), a = std::move(a)]() mutable {
            pending->answer(std::move(a));
        });
    };
}

// How the bridge wants a command's answer: room for its frame, and ASCII where that is shorter
// than the page's own form of the text.
constexpr core::AnswerForm kBridgeAnswerForm{.front = kMaxAnswerFront, .back = true, .ascii = true};

// The `app` handle that commands keep, possibly beyond the shell's life (a task still running
// when the program quits). It reaches the shell only from jobs on the main thread, and only while
// the shell is there: the shell detaches it on its way out, and jobs posted after that never run.
class ShellAppHandle : public core::AppHandle, public std::enable_shared_from_this<ShellAppHandle> {
public:
    explicit ShellAppHandle(ShellImpl& shell) : shell_(&shell) {}

    // Main thread only.
    void detach() { shell_ = nullptr; }
    ShellImpl* shell() const { return shell_; }

    bool tray_exists() const override { return shell_ && shell_->tray_exists(); }

    std::optional<std::filesystem::path> log_dir() const override {
        auto data = core::data_dir();
        if (!data) return std::nullopt;
        return *data / "logs";
    }

    core::Result<void> open_folder(const std::filesystem::path& folder) override {
        GFilePtr file(g_file_new_for_path(folder.c_str()));
        GCharPtr uri(g_file_get_uri(file.get()));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
            g_clear_error(&error);
            return std::unexpected(core::app_error_new("INTERNAL"));
        }
        return {};
    }

    void tray_set_visible(bool visible) override {
        runtime::post_to_main([self = shared_from_this(), visible] {
            if (self->shell_) self->shell_->set_tray_visibility(visible);
        });
    }

    std::optional<std::filesystem::path> save_dialog_blocking(
        const core::SaveDialogRequest& request) override;

    std::expected<std::shared_ptr<core::Channel>, std::string> channel_from_arg(
        const core::Json& arg) override;

    core::Result<void> open_url_blocking(const std::string& url) override;
    // Through the opener plug-in's own reveal. Its refusals come at once; what the file manager
    // answers later only decides whether the folder is opened instead.
    core::Result<void> reveal_file(const std::filesystem::path& file) override {
        if (!shell_) return std::unexpected(core::app_error_new("INTERNAL"));
        auto refused = std::make_shared<bool>(false);
        plugin_invoke(*shell_, "plugin:opener|reveal_item_in_dir",
                      core::Json{{"paths", core::Json::array({file.string()})}},
                      [refused](core::Answer answer) { *refused = !answer.ok; });
        if (*refused) return std::unexpected(core::app_error_new("INTERNAL"));
        return {};
    }

private:
    ShellImpl* shell_;  // main thread only; null once the shell is gone
};

struct SaveDialogRun {
    std::promise<std::optional<std::filesystem::path>> chosen;
};

void save_dialog_done(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<SaveDialogRun> run(static_cast<SaveDialogRun*>(data));
    guarded("save dialog response", [&] {
        std::optional<std::filesystem::path> path;
        if (response == GTK_RESPONSE_ACCEPT) {
            // Only a local file counts; a remote location offered by the dialog is a cancel.
            if (GCharPtr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))})
                path = name.get();
        }
        run->chosen.set_value(std::move(path));
    });
    g_object_unref(dialog);
}

std::optional<std::filesystem::path> ShellAppHandle::save_dialog_blocking(
    const core::SaveDialogRequest& request) {
    auto run = std::make_unique<SaveDialogRun>();
    auto chosen = run->chosen.get_future();
    runtime::post_to_main([self = shared_from_this(), request, run = std::move(run)]() mutable {
        if (!self->shell_) {
            run->chosen.set_value(std::nullopt);
            return;
        }
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            nullptr, self->shell_->window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        auto* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        gtk_file_chooser_set_current_name(fc, request.suggested_name.c_str());
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter_name.c_str());
        gtk_file_filter_add_pattern(filter, ("*." + request.extension).c_str());
        gtk_file_chooser_add_filter(fc, filter);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        g_signal_connect(chooser, "response", G_CALLBACK(save_dialog_done), run.release());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
    try {
        return chosen.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // the program is quitting: the dialog never opened
    }
}

core::Result<void> ShellAppHandle::open_url_blocking(const std::string& url) {
    if (!open_url_permitted(url) || !(url.starts_with("https://") || url.starts_with("http://"))) {
        return std::unexpected(core::app_error_new("INTERNAL"));
    }
    auto launched = std::make_shared<std::promise<bool>>();
    auto result = launched->get_future();
    runtime::post_to_main([self = shared_from_this(), url, launched] {
        bool ok = false;
        if (self->shell_) {
            GError* error = nullptr;
            ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
            g_clear_error(&error);
        }
        launched->set_value(ok);
    });
    try {
        if (result.get()) return {};
    } catch (const std::future_error&) {
        // The program is quitting: the job never ran.
    }
    return std::unexpected(core::app_error_new("INTERNAL"));
}

class ShellChannel : public core::Channel {
public:
    ShellChannel(std::shared_ptr<ShellAppHandle> app, std::uint64_t id)
        : app_(std::move(app)), id_(std::to_string(id)) {}
    void send(core::Json message) override {
        auto text = core::json_dump_compact(message);
        if (!text) return;
        runtime::post_to_main([app = app_, id = id_, text = std::move(*text)]() {
            if (ShellImpl* shell = app->shell()) shell->deliver("channel", id, text);
        });
    }

private:
    std::shared_ptr<ShellAppHandle> app_;
    std::string id_;
};

std::expected<std::shared_ptr<core::Channel>, std::string> ShellAppHandle::channel_from_arg(
    const core::Json& arg) {
    if (arg.is_object()) {
        auto it = arg.find("__lumarthChannel");
        if (it != arg.end() && it->is_number_unsigned()) {
            return std::make_shared<ShellChannel>(shared_from_this(), it->get<std::uint64_t>());
        }
    }
    return std::unexpected("invalid type: " + core::json_unexpected(arg) + ", expected a channel");
}

class ShellWindowHandle : public core::WindowHandle {
public:
    explicit ShellWindowHandle(ShellImpl& shell) : shell_(shell) {}
    void show() override {
        if (shell_.window()) gtk_widget_show(GTK_WIDGET(shell_.window()));
    }
    void focus() override {
        GtkWidget* w = GTK_WIDGET(shell_.window());
        if (!w || !gtk_widget_get_realized(w)) return;
        gdk_window_focus(gtk_widget_get_window(w), gtk_get_current_event_time());
    }

private:
    ShellImpl& shell_;
};

// ---- asset scheme ------------------------------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, int code, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void answer_asset(WebKitURISchemeRequest* request, const ShellContext& context) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    if (!parsed || g_strcmp0(g_uri_get_host(parsed.get()), "localhost") != 0) {
        finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
        return;
    }
    std::string path = g_uri_get_path(parsed.get());
    if (path.empty() || path == "/") path = "/index.html";
    const AssetTable& table = context.assets;
    auto asset = table.get(path);
    if (!asset) {
        finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
        return;
    }
    const std::string mime(asset->mime);
    const std::string policy = content_security_policy_for_document(table.script_hashes());
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers given to the response replace its type, and nosniff then refuses an untyped sheet.
    soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    // Everything that can throw comes before the request is finished, so a failure is answered.
    const bool served = guarded("asset request", false, [&] {
        answer_asset(request, *static_cast<const ShellContext*>(data));
        return true;
    });
    if (!served) finish_with_error(request, G_IO_ERROR_FAILED, "failed");
}

// ---- mail-view scheme --------------------------------------------------------------------

// Exactly one response per request, whatever the callback answers.
void answer_mail_view(WebKitURISchemeRequest* request, const ShellCallbacks& callbacks) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    SchemeResponse answer;
    if (callbacks.mail_view) answer = callbacks.mail_view(method ? method : "GET", uri ? uri : "");
    auto* body = new std::shared_ptr<const std::string>(answer.body);
    const std::string_view bytes_view = *body ? std::string_view(**body) : std::string_view();
    GBytes* bytes = g_bytes_new_with_free_func(
        bytes_view.data(), bytes_view.size(),
        [](gpointer held) { delete static_cast<std::shared_ptr<const std::string>*>(held); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes_view.size()));
    const char* reason = answer.status == 200   ? "OK"
                         : answer.status == 405 ? "Method Not Allowed"
                                                : "Not Found";
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_mail_view(WebKitURISchemeRequest* request, gpointer data) {
    const bool served = guarded("mail view request", false, [&] {
        answer_mail_view(request, *static_cast<const ShellCallbacks*>(data));
        return true;
    });
    if (!served) finish_with_error(request, G_IO_ERROR_FAILED, "failed");
}

// Where the view may go: the interface, the mail view, and a blank page.
bool navigation_allowed(const char* uri) {
    return is_app_document(uri) || uri_has_prefix(uri, "lmmail://localhost/") ||
           g_strcmp0(uri, "about:blank") == 0;
}

// One text of a message, as UTF-8, overwritten before it is let go: the texts carry the launch
// token and whatever the call's arguments hold (passwords among them).
class MessageText {
public:
    // The text of `value` (a string); none when it cannot be read. Read with its length, so a
    // text holding U+0000 is not cut there.
    explicit MessageText(JSCValue* value) : bytes_(jsc_value_to_string_as_bytes(value)) {}
    MessageText(const MessageText&) = delete;
    MessageText& operator=(const MessageText&) = delete;
    MessageText(MessageText&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
    ~MessageText() {
        if (!bytes_) return;
        gsize size = 0;
        // The bytes are this reference's alone (WebKit made them for this call and gave them
        // away), so they may be overwritten where they are; taking them out of the GBytes would
        // copy them first.
        if (auto* data = static_cast<char*>(const_cast<void*>(g_bytes_get_data(bytes_, &size)))) {
            OPENSSL_cleanse(data, size);
        }
        g_bytes_unref(bytes_);
    }
    bool read() const { return bytes_ != nullptr; }
    std::string_view view() const {
        gsize size = 0;
        const void* data = bytes_ ? g_bytes_get_data(bytes_, &size) : nullptr;
        return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
    }

private:
    GBytes* bytes_;
};

// The element `index` of an array the message handler received, if it is a string.
std::optional<MessageText> string_at(JSCValue* array, guint index) {
    JSCValue* element = jsc_value_object_get_property_at_index(array, index);
    std::optional<MessageText> text;
    if (element && jsc_value_is_string(element)) {
        text.emplace(element);
        if (!text->read()) text.reset();
    }
    if (element) g_object_unref(element);
    return text;
}

// The number of elements of an array the message handler received; a number beyond any the
// bridge sends reads as a million and one.
std::size_t array_length(JSCValue* array) {
    JSCValue* length = jsc_value_object_get_property(array, "length");
    const double n = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    if (length) g_object_unref(length);
    if (!(n >= 0)) return 0;
    return n <= 1e6 ? static_cast<std::size_t>(n) : 1'000'001;
}

// Whether OpenGL on this display is a software rasteriser: Mesa told to use one, or no GPU render
// node at all (a virtual machine, a remote session, a headless display).
bool software_gl() {
    const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced && *forced && g_strcmp0(forced, "0") != 0 &&
        g_ascii_strcasecmp(forced, "false") != 0) {
        return true;
    }
    GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
    if (!dri) return true;
    bool render_node = false;
    while (const char* name = g_dir_read_name(dri)) {
        if (g_str_has_prefix(name, "renderD")) {
            render_node = true;
            break;
        }
    }
    g_dir_close(dri);
    return !render_node;
}

}  // namespace

// Signal trampolines: C callbacks that hand over to the shell and never let an exception escape.
struct ShellSignals {
    static void startup(GApplication*, gpointer self) {
        guarded("startup", [&] { static_cast<ShellImpl*>(self)->on_startup(); });
    }
    static void activate(GApplication*, gpointer self) {
        guarded("activate", [&] { static_cast<ShellImpl*>(self)->on_activate(); });
    }

    static gboolean message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
        // The reply settles itself with "no answer" should anything below fail.
        guarded("bridge message",
                [&] { on_message(*static_cast<ShellImpl*>(self), value, reply); });
        return TRUE;
    }

    static void on_message(ShellImpl& shell, JSCValue* value, WebKitScriptMessageReply* reply) {
        // WebKit makes the page's messages a new context once it has been idle for some seconds,
        // and the first call answered in each new one is kept (see PendingReply::release): from
        // the first message on, a tiny evaluation every few seconds keeps WebKit on that one.
        if (!shell.keep_context_source_) {
            shell.keep_context_source_ =
                g_timeout_add_seconds(5, ShellSignals::keep_message_context, &shell);
        }
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        // Only the bridge script of the interface's top document has the handler. WebKit does not
        // say which frame a message came from, so the document shown must at least be the
        // interface's own.
        if (!shell.view_ || !is_app_document(webkit_web_view_get_uri(shell.view_))) {
            pending->answer({false, plain_refusal("forbidden")});
            return;
        }
        // The message is an array of plain strings: the token, the call, the call's long texts.
        // WebKit hands the program strings and takes them back, and nothing else crosses here.
        const std::size_t parts = jsc_value_is_array(value) ? array_length(value) : 0;
        std::optional<MessageText> token = parts >= 2 ? string_at(value, 0) : std::nullopt;
        if (!token) {
            pending->answer({false, plain_refusal("malformed message")});
            return;
        }
        if (!bridge_token_matches(token->view(), shell.token_)) {
            pending->answer({false, plain_refusal("forbidden")});
            return;
        }
        std::optional<MessageText> call_text = string_at(value, 1);
        if (!call_text) {
            pending->answer({false, plain_refusal("malformed message")});
            return;
        }
        // From here on every refusal names the call, when its front says which it is.
        pending->set_id(bridge_call_id(call_text->view()).value_or(0));
        if (parts > 2 + kMaxLongTexts) {
            pending->answer({false, plain_refusal("malformed message")});
            return;
        }
        std::vector<MessageText> long_texts;
        std::vector<std::string_view> texts;
        std::size_t total = call_text->view().size();
        for (guint i = 2; i < parts; ++i) {
            std::optional<MessageText> text = string_at(value, i);
            if (!text) {
                pending->answer({false, plain_refusal("malformed message")});
                return;
            }
            total += text->view().size();
            long_texts.push_back(std::move(*text));
        }
        if (total > kMaxMessageBytes) {
            pending->answer({false, plain_refusal("message too large")});
            return;
        }
        for (const MessageText& text : long_texts) texts.push_back(text.view());
        auto message = read_bridge_message(call_text->view());
        if (message) {
            if (auto attached = bridge_attach_texts(*message, texts); !attached) {
                message = std::unexpected(attached.error());
            }
        }
        if (!message) {
            pending->set_id(message.error().id);
            pending->answer({false, plain_refusal(message.error().reason)});
            return;
        }
        pending->set_id(message->id);
        std::string name = std::move(message->command);
        core::Json args = std::move(message->args);

        if (name.starts_with("plugin:")) {
            if (!plugin_command_permitted(name)) {
                pending->answer({false, plain_refusal(name + " not allowed")});
                return;
            }
            plugin_invoke(shell, name, std::move(args), main_thread_resolver(pending));
            return;
        }
        if (!shell.setup_done_ || !shell.callbacks_.invoke) {
            pending->answer({false, plain_refusal(core::command_not_found(name))});
            return;
        }
        auto window = std::make_shared<ShellWindowHandle>(shell);
        core::Call call{name,
                        std::move(args),
                        shell.app_handle_,
                        window,
                        main_thread_resolver(pending),
                        kBridgeAnswerForm};
        if (!shell.callbacks_.invoke(std::move(call))) {
            pending->answer({false, plain_refusal(core::command_not_found(name))});
        }
    }

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                WebKitNavigationAction* action =
                    webkit_navigation_policy_decision_get_navigation_action(nav);
                WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                const char* uri = webkit_uri_request_get_uri(request);
                if (guarded("navigation policy", false, [&] { return navigation_allowed(uri); })) {
                    webkit_policy_decision_use(decision);
                } else {
                    webkit_policy_decision_ignore(decision);
                }
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                webkit_policy_decision_ignore(decision);
                return TRUE;
            default:
                return FALSE;
        }
    }

    static gboolean delete_event(GtkWidget* widget, GdkEvent*, gpointer self) {
        auto* shell = static_cast<ShellImpl*>(self);
        const bool hide = guarded("close request", false, [&] {
            return shell->callbacks_.hide_on_close && shell->callbacks_.hide_on_close(*shell);
        });
        if (hide) {
            gtk_widget_hide(widget);
            return TRUE;  // keep running in the tray
        }
        return FALSE;
    }

    static void init_notification_permissions(WebKitWebContext* context, gpointer) {
        WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kAppOrigin);
        GList* allowed = g_list_append(nullptr, origin);
        webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
        g_list_free(allowed);
        webkit_security_origin_unref(origin);
    }

    static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer self) {
        return static_cast<ShellImpl*>(self)->view_;
    }

    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "Lumarth");
        webkit_application_info_set_version(info, 0, 3, 5);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), self);
    }

#ifdef LUMARTH_AUTOMATION
    // Test builds driven by WebDriver, with LUMARTH_PRINT_TO_FILE naming an absolute path: the
    // page's window.print() runs WebKit's print operation on this view straight into that PDF file
    // on A4 paper instead of opening the print dialog, so a suite can read what a user would print.
    // WebKit ignores window.print() in a view under automation, so a script of the page's world
    // hands the call to us instead (see build_window).
    static void print_to_file(WebKitUserContentManager*, JSCValue*, gpointer self) {
        const char* target = g_getenv("LUMARTH_PRINT_TO_FILE");
        if (!target || !g_path_is_absolute(target)) return;
        WebKitWebView* view = static_cast<ShellImpl*>(self)->view_;
        if (!view) return;
        char* uri = g_filename_to_uri(target, nullptr, nullptr);
        if (!uri) return;
        GtkPrintSettings* settings = gtk_print_settings_new();
        gtk_print_settings_set_printer(settings, "Print to File");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        g_free(uri);
        GtkPageSetup* page = gtk_page_setup_new();
        GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
        gtk_page_setup_set_paper_size_and_default_margins(page, a4);
        gtk_paper_size_free(a4);
        WebKitPrintOperation* operation = webkit_print_operation_new(view);
        webkit_print_operation_set_print_settings(operation, settings);
        webkit_print_operation_set_page_setup(operation, page);
        g_object_unref(settings);
        g_object_unref(page);
        // Ours until it has finished, whether it printed or failed.
        g_signal_connect(
            operation, "finished",
            G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) { g_object_unref(done); }),
            nullptr);
        webkit_print_operation_print(operation);
    }

    static void bench_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
        gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        std::printf("probe %s\n", text ? text : "");
        std::fflush(stdout);
        g_free(text);
    }
#endif

    // The page's own window.close() and a driver closing its window are closes like any other:
    // keepInTray decides whether the window hides or the program ends.
    static void view_close(WebKitWebView*, gpointer self) {
        static_cast<ShellImpl*>(self)->request_close();
    }

    static gboolean keep_message_context(gpointer self) {
        WebKitWebView* view = static_cast<ShellImpl*>(self)->view_;
        if (!view) return G_SOURCE_CONTINUE;
        webkit_web_view_evaluate_javascript(
            view, "0", -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer) {
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value) g_object_unref(value);
            },
            nullptr);
        return G_SOURCE_CONTINUE;
    }

    // Later requests (a second launch during shutdown, a late event) must find no window.
    static void window_destroyed(GtkWidget*, gpointer self) {
        auto* shell = static_cast<ShellImpl*>(self);
        shell->window_ = nullptr;
        shell->view_ = nullptr;
    }

    [[noreturn]] static void setup_failed(const char* error) {
        std::fprintf(stderr, "Failed to setup app: %s\n", error);
        std::fflush(stderr);
        std::_Exit(101);
    }

    static gboolean run_setup(gpointer self) {
        auto* shell = static_cast<ShellImpl*>(self);
        // The page starts loading first, so WebKit's web process starts up while setup runs. The
        // page's requests and messages reach this thread only through the loop, so none is
        // handled before setup has returned.
        webkit_web_view_load_uri(shell->view_, kAppIndexUri);
        const bool ran = guarded("setup", false, [&] {
            if (!shell->callbacks_.setup) return true;
            auto result = shell->callbacks_.setup(*shell);
            if (!result) setup_failed(result.error().code.c_str());
            return true;
        });
        if (!ran) setup_failed("INTERNAL");
        shell->setup_done_ = true;
        return G_SOURCE_REMOVE;
    }
};

ShellImpl::ShellImpl(ShellOptions options, ShellCallbacks callbacks)
    : options_(std::move(options)), callbacks_(std::move(callbacks)), token_(random_token()) {
    app_handle_ = std::make_shared<ShellAppHandle>(*this);
}

ShellImpl::~ShellImpl() {
    // Whatever is still queued for the main thread, or posted from now on, is dropped: it would
    // reach a shell that no longer exists.
    close_main_queue();
    if (keep_context_source_) g_source_remove(keep_context_source_);
    static_cast<ShellAppHandle&>(*app_handle_).detach();
    OPENSSL_cleanse(token_.data(), token_.size());
    if (context_) g_object_unref(context_);
    if (application_) g_object_unref(application_);
}

namespace {

// Without a display this launch cannot show a window, but as a second launch it needs none: it
// only asks the running instance to show itself. True when there was one to ask.
bool hand_over_to_running_instance() {
    GApplication* launcher =
        g_application_new(std::string(core::kAppIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    const bool remote =
        g_application_register(launcher, nullptr, nullptr) && g_application_get_is_remote(launcher);
    if (remote) {
        g_application_activate(launcher);
        g_application_quit(launcher);
    }
    g_object_unref(launcher);
    return remote;
}

}  // namespace

std::expected<int, std::string> ShellImpl::run() {
    // WebKit paints the contents of its layers with the GPU by default. Where OpenGL is a software
    // rasteriser that only puts the rasteriser's shader compiler into the first paint and keeps
    // Skia's GPU textures and caches in ordinary memory (some 50 MiB for the interface); Skia
    // paints faster on the CPU there, and the layers are composited as before. WebKit's web
    // process reads the choice from the environment it inherits; it is set here, before GTK and
    // the session bus start threads of their own, and a choice the user made is left as it is.
    if (software_gl()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // GTK would end the process itself, with a status of its own, when there is no display.
    if (!gtk_init_check(nullptr, nullptr)) {
        if (hand_over_to_running_instance()) return 0;
        const char* display = g_getenv("DISPLAY");
        std::string error = "cannot open display";
        if (display && *display) error.append(": ").append(display);
        return std::unexpected(std::move(error));
    }
    install_main_queue();
    application_ =
        gtk_application_new(std::string(core::kAppIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "startup", G_CALLBACK(ShellSignals::startup), this);
    g_signal_connect(application_, "activate", G_CALLBACK(ShellSignals::activate), this);
    // The single-instance guard: either this launch becomes the program, or it hands over to the
    // running one when run.
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
        std::string message = error ? error->message : "the application could not be registered";
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    // Only the program path: the mode flags are ours, not GApplication's.
    std::string program = options_.program_path.empty() ? "lumarth" : options_.program_path;
    char* argv[] = {program.data(), nullptr};
    return g_application_run(G_APPLICATION(application_), 1, argv);
}

void ShellImpl::on_startup() {
    build_window();
    // Setup runs on the first turn of the loop, once the window exists, right after the page has
    // started loading; no command is handled before setup has returned (run_setup).
    g_idle_add_full(G_PRIORITY_HIGH, ShellSignals::run_setup, this, nullptr);
}

void ShellImpl::on_activate() {
    // The first activation is our own launch; later ones come from second launches.
    if (!std::exchange(activated_once_, true)) return;
    show_main_window();
}

namespace {

// The icon every window of the program shows, from the configuration's decoded pixels.
void set_default_icon(const Icon& icon) {
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

}  // namespace

void ShellImpl::build_window() {
    if (!options_.context) options_.context.emplace(generated_context());
    const WindowSettings& settings = options_.context->window;
    set_default_icon(options_.context->default_window_icon);

    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context_, kAppScheme, serve_asset, &*options_.context,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    // The mail view: secure, so the interface's frame is not blocked as mixed content.
    webkit_web_context_register_uri_scheme(context_, kMailViewScheme, serve_mail_view, &callbacks_,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kMailViewScheme);
    g_signal_connect(context_, "initialize-notification-permissions",
                     G_CALLBACK(ShellSignals::init_notification_permissions), this);
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started",
                         G_CALLBACK(ShellSignals::automation_started), this);
    }

    // The bridge: its script and the message handler live in a world of their own, in the
    // interface's top document only; the page's world gets window.__lumarth_ipc, which holds no
    // secret (see ipc_shim.h).
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string app_pages = std::string(kAppOrigin) + "/*";
    const char* allow[] = {app_pages.c_str(), nullptr};
    std::string bridge = ipc_bridge_script(token_);
    WebKitUserScript* bridge_script = webkit_user_script_new_for_world(
        bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
    OPENSSL_cleanse(bridge.data(), bridge.size());
    const std::string page(ipc_page_script());
    WebKitUserScript* page_script =
        webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, bridge_script);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_script_unref(bridge_script);
    webkit_user_script_unref(page_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                           kBridgeWorld);
    g_signal_connect(
        content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
        G_CALLBACK(ShellSignals::message), this);

#ifdef LUMARTH_AUTOMATION
    if (options_.automation && g_getenv("LUMARTH_PRINT_TO_FILE")) {
        static constexpr char kPrintToFileScript[] =
            "(() => { const handler = window.webkit.messageHandlers.lumarthPrintToFile;"
            " window.print = () => handler.postMessage(null); })();";
        WebKitUserScript* print_script =
            webkit_user_script_new(kPrintToFileScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, print_script);
        webkit_user_script_unref(print_script);
        g_signal_connect(content, "script-message-received::lumarthPrintToFile",
                         G_CALLBACK(ShellSignals::print_to_file), this);
        webkit_user_content_manager_register_script_message_handler(content, "lumarthPrintToFile");
    }
    // Test builds, with LUMARTH_BENCH_PROBE naming a script file: the start benchmark's probe
    // (bench/shell/probe.js) runs at the start of the interface's document in the page's world,
    // and what it posts is printed on standard output as "probe <text>", with or without a
    // WebDriver session, so a start is measured as a user's start is made.
    if (const char* probe_file = g_getenv("LUMARTH_BENCH_PROBE"); probe_file && *probe_file) {
        gchar* probe = nullptr;
        if (g_file_get_contents(probe_file, &probe, nullptr, nullptr)) {
            WebKitUserScript* probe_script =
                webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
            webkit_user_content_manager_add_script(content, probe_script);
            webkit_user_script_unref(probe_script);
            g_free(probe);
            g_signal_connect(content, "script-message-received::lumarthProbe",
                             G_CALLBACK(ShellSignals::bench_probe), this);
            webkit_user_content_manager_register_script_message_handler(content, "lumarthProbe");
        }
    }
#endif

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                     "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(web_settings, options_.automation ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    // Where OpenGL is a software rasteriser, the view draws without compositing: every composited
    // frame there goes through the rasteriser's threads over the whole window (a moved graph or
    // any animation cost 60-140 ms a frame on a busy machine), and its GL state, shaders and layer
    // tiles held some 50-70 MiB in the web process. Drawn directly, a frame repaints only what
    // changed. GPU desktops keep compositing.
    if (software_gl()) {
        webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GdkRGBA background{settings.background_red / 255.0, settings.background_green / 255.0,
                       settings.background_blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(ShellSignals::decide_policy), this);
    g_signal_connect(view_, "close", G_CALLBACK(ShellSignals::view_close), this);

    window_ = GTK_WINDOW(gtk_application_window_new(application_));
    gtk_window_set_title(window_, std::string(settings.title).c_str());
    gtk_window_set_default_size(window_, settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(window_, settings.decorations ? TRUE : FALSE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, TRUE);
    {
        // The window's own colour shows wherever the view has not drawn yet.
        char* rule = g_strdup_printf(
            "window { background-color: rgb(%u, %u, %u); }", unsigned{settings.background_red},
            unsigned{settings.background_green}, unsigned{settings.background_blue});
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, rule, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        g_free(rule);
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(ShellSignals::delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(ShellSignals::window_destroyed), this);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    add_resize_edges(window_, GTK_OVERLAY(overlay));
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    gtk_widget_show_all(overlay);  // the window itself stays hidden until the interface is ready
}

bool ShellImpl::tray_supported() {
    return Tray::supported();
}

core::Result<void> ShellImpl::tray_create(bool visible) {
    auto tray = Tray::create(*this, visible);
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

void ShellImpl::tray_set_visible(bool visible) {
    runtime::post_to_main([this, visible] { set_tray_visibility(visible); });
}

void ShellImpl::set_tray_visibility(bool visible) {
    if (tray_) tray_->set_visible(visible);
}

bool ShellImpl::tray_exists() const {
    return tray_ != nullptr;
}

void ShellImpl::show_main_window() {
    runtime::post_to_main([this] {
        if (!window_) return;
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_deiconify(window_);
        gtk_window_present(window_);
    });
}

void ShellImpl::emit_event(std::string_view name, core::Json payload) {
    auto text = core::json_dump_compact(payload);
    if (!text) return;
    runtime::post_to_main([this, name = std::string(name), text = std::move(*text)] {
        deliver("event", name, text);
    });
}

void ShellImpl::deliver(const char* kind, const std::string& target,
                        const std::string& payload_json) {
    if (!view_) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "kind", "s", kind);
    g_variant_dict_insert(&dict, "target", "s", target.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
    GVariant* arguments = g_variant_dict_end(&dict);
    // Into the bridge's world, where only the interface's own document has the function: a page
    // that replaced the interface receives nothing.
    webkit_web_view_call_async_javascript_function(
        view_, "window.__lumarth_ipc_deliver(kind, target, payload);", -1, arguments, kBridgeWorld,
        nullptr, nullptr, nullptr, nullptr);
}

void ShellImpl::request_close() {
    if (!window_) return;
    // The same path as the window manager's close button, so keepInTray decides alike.
    gtk_window_close(window_);
}

void ShellImpl::quit() {
    if (application_) g_application_quit(G_APPLICATION(application_));
}

std::expected<int, std::string> shell_run(const ShellOptions& options, ShellCallbacks callbacks) {
    ShellImpl shell(options, std::move(callbacks));
    return shell.run();
}

}  // namespace lumarth::shell
