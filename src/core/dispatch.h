#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/state.h"
#include "runtime/runtime.h"

namespace lumarth::core {

// A channel the interface opened for progress messages of one call (mail_connect).
class Channel {
public:
    virtual ~Channel() = default;
    virtual void send(Json message) = 0;
};

// What a save dialog offers: one file type and a suggested name.
struct SaveDialogRequest {
    std::string suggested_name;
    std::string filter_name;
    std::string extension;  // without the dot
};

// What the commands may ask of the application shell. The shell implements it; calls arrive on
// the main thread unless a method says otherwise.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual bool tray_exists() const = 0;
    // The folder "logs" under the application's data directory.
    virtual std::optional<std::filesystem::path> log_dir() const = 0;
    // Asks the desktop to open a folder in the file manager.
    virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
    // Shows or hides the tray icon "main" when it exists; safe from any thread.
    virtual void tray_set_visible(bool visible) = 0;
    // Shows the native save dialog and waits for the user: the chosen local path, or nothing when
    // cancelled. Blocks, so it is for the blocking pool and never for the main thread.
    virtual std::optional<std::filesystem::path> save_dialog_blocking(
        const SaveDialogRequest& request) = 0;
    // Turns the channel argument the interface sent into a channel, or says why it cannot.
    virtual std::expected<std::shared_ptr<Channel>, std::string> channel_from_arg(
        const Json& arg) = 0;
    // Opens an http(s) address in the user's default browser (a provider's sign-in page). Waits
    // for the main thread, so it is for the blocking pool. A shell without a browser refuses.
    virtual Result<void> open_url_blocking(const std::string& url) {
        (void)url;
        return std::unexpected(app_error_new("INTERNAL"));
    }
    // Asks the desktop's file manager to show `file` selected in its folder (the shell's opener;
    // the folder opens when the desktop offers no such call). Fails when it could not be asked.
    virtual Result<void> reveal_file(const std::filesystem::path& file);
};

class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    virtual void show() = 0;
    virtual void focus() = 0;
};

// The states the setup step registers; a command naming one that is missing is refused.
class ManagedStates {
public:
    void manage(std::shared_ptr<AppState> state);
    void manage(std::shared_ptr<mail::InboxState> inbox);
    void manage(std::shared_ptr<bridge::BridgeState> bridge);
    std::shared_ptr<AppState> state() const;
    std::shared_ptr<mail::InboxState> inbox() const;
    std::shared_ptr<bridge::BridgeState> bridge() const;

private:
    mutable std::mutex mutex_;  // guards the three pointers
    std::shared_ptr<AppState> state_;
    std::shared_ptr<mail::InboxState> inbox_;
    std::shared_ptr<bridge::BridgeState> bridge_;
};

// How the shell wants the text of a call's answer; by default the JSON text alone.
struct AnswerForm {
    // Free bytes before the text, and with `back` one free byte after it: room for the shell's
    // frame, so that a big answer is written once and framed where it stands, never copied.
    std::size_t front = 0;
    bool back = false;
    // Characters beyond ASCII written as \u escapes whenever the text is then no longer than the
    // page's own form of it (two bytes for each UTF-16 unit). The web view then holds, copies and
    // passes the answer on at one byte a character and reads it without decoding; a text mostly
    // in another script stays UTF-8, where it is shorter. The page parses the same value.
    bool ascii = false;
};

// The one answer of a call: a JSON text that resolves it, or a JSON text that rejects it. The
// text stands in `json` after `front` free bytes and, with `back`, before one free byte: the room
// an AnswerForm asked for, where it could be given (never for the plain-text refusals).
struct Answer {
    bool ok = false;
    std::string json;
    std::size_t front = 0;
    bool back = false;

    std::string_view text() const {
        return std::string_view(json).substr(front, json.size() - front - (back ? 1 : 0));
    }
};

using Resolver = std::move_only_function<void(Answer)>;

struct Call {
    std::string name;
    Json args;  // the argument object as the interface sent it
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<WindowHandle> window;
    Resolver resolve;  // called once; from a worker thread for task commands
    AnswerForm form;   // how `resolve` wants the answer written
};

enum class CommandMode { in_place, task };

enum class ArgKind {
    // supplied by the program
    app,
    window,
    state,
    inbox,
    bridge,
    // read from the argument object
    text,
    boolean,
    u32,
    object,
    text_map,  // an object whose values are all text
    list,
    any,
    record,   // a named record with its own reader
    channel,  // a progress channel opened by the interface
};

using RecordReader = std::expected<std::any, std::string> (*)(const Json&);

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    bool optional = false;
    RecordReader read = nullptr;  // for ArgKind::record
};

// A call whose arguments were all decoded. Values are in table order; an absent optional is null.
struct Invocation {
    std::string_view command;
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<WindowHandle> window;
    std::shared_ptr<AppState> state;
    std::shared_ptr<mail::InboxState> inbox;
    std::shared_ptr<bridge::BridgeState> bridge;
    std::shared_ptr<Channel> channel;
    std::vector<std::pair<std::string_view, Json>> values;
    std::vector<std::pair<std::string_view, std::any>> records;

    const Json& arg(std::string_view key) const;  // null when absent
    std::string text(std::string_view key) const;
    template <typename T>
    const T& record(std::string_view key) const {
        for (const auto& [k, v] : records) {
            if (k == key) return std::any_cast<const T&>(v);
        }
        throw std::logic_error("record argument not decoded");
    }
};

using InPlaceBody = Result<Json> (*)(Invocation&);
using TaskBody = runtime::Task<Result<Json>> (*)(Invocation);
// A task whose result is JSON text already (checked by its body), answered as it is.
using TextTaskBody = runtime::Task<Result<std::string>> (*)(Invocation);

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
    std::vector<ArgSpec> args;
    InPlaceBody in_place = nullptr;
    TaskBody task = nullptr;
    TextTaskBody text_task = nullptr;  // instead of `task`
};

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

// The shell's refusal of a name that is not a command.
std::string command_not_found(std::string_view name);

class Dispatcher {
public:
    Dispatcher(std::span<const CommandSpec> table, std::shared_ptr<ManagedStates> managed,
               runtime::Runtime& runtime);

    // True when `call.name` is one of the commands: the call is then answered, now (in place) or
    // from a task. False leaves the call untouched for the shell to refuse.
    bool invoke_handler(Call&& call);

private:
    std::span<const CommandSpec> table_;
    std::shared_ptr<ManagedStates> managed_;
    runtime::Runtime& runtime_;
};

// Decodes every argument of `entry` from the call, in table order; the refusal text on failure.
// The JSON arguments are moved out of `call.args` into the invocation, not copied: a big argument
// exists once.
std::expected<Invocation, std::string> decode_call(const CommandSpec& entry, Call& call,
                                                   const ManagedStates& managed);

// The encoded answer of a finished body, in the form asked for.
Answer encode_result(const Result<Json>& result, const AnswerForm& form = {});

}  // namespace lumarth::core
