#include "core/dispatch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace lumarth::core {
namespace {

std::string expected_words(ArgKind kind) {
    switch (kind) {
        case ArgKind::text:
            return "a string";
        case ArgKind::boolean:
            return "a boolean";
        case ArgKind::u32:
            return "u32";
        case ArgKind::object:
        case ArgKind::text_map:
            return "a map";
        case ArgKind::list:
            return "a sequence";
        default:
            return "a value";
    }
}

std::string invalid_type(const Json& value, ArgKind kind) {
    return "invalid type: " + json_unexpected(value) + ", expected " + expected_words(kind);
}

// The decoder's reason for a value of the wrong type or shape, or nothing when it fits.
std::optional<std::string> check_value(const Json& value, ArgKind kind) {
    switch (kind) {
        case ArgKind::text:
            if (!value.is_string()) return invalid_type(value, kind);
            return std::nullopt;
        case ArgKind::boolean:
            if (!value.is_boolean()) return invalid_type(value, kind);
            return std::nullopt;
        case ArgKind::u32:
            if (value.is_number_unsigned()) {
                if (value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
                    return "invalid value: " + json_unexpected(value) + ", expected u32";
                }
                return std::nullopt;
            }
            if (value.is_number_integer())
                return "invalid value: " + json_unexpected(value) + ", expected u32";
            return invalid_type(value, kind);
        case ArgKind::object:
            if (!value.is_object()) return invalid_type(value, kind);
            return std::nullopt;
        case ArgKind::text_map:
            if (!value.is_object()) return invalid_type(value, kind);
            for (const auto& [k, v] : value.items()) {
                if (!v.is_string()) return invalid_type(v, ArgKind::text);
            }
            return std::nullopt;
        case ArgKind::list:
            if (!value.is_array()) return invalid_type(value, kind);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

std::string not_managed(std::string_view key, std::string_view command) {
    std::string text = "state not managed for field `";
    text.append(key).append("` on command `").append(command).append("`");
    return text;
}

Answer reject_text(std::string_view text) {
    return Answer{false,
                  Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// Arguments can hold passwords and codes: once decoded, the call's own copy is overwritten before
// it is released, so it does not linger while a task runs.
void wipe_arguments(Json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        std::fill(text.begin(), text.end(), '\0');
    } else if (value.is_structured()) {
        for (auto& member : value) wipe_arguments(member);
    }
    value = Json();
}


// ---- the answer's text in a form the shell asked for -----------------------------------------
//
// The same compact JSON text as json_dump_compact (for a value whose strings are UTF-8), written
// in two passes: the first measures it in both forms, UTF-8 and ASCII with escapes, and checks the
// UTF-8 on the way; the second writes it once into a buffer of its exact size with the room around
// it, so a big answer is neither grown by doubling nor copied again to be framed.

struct TextSize {
    std::size_t plain = 0;  // bytes as UTF-8
    std::size_t ascii = 0;  // bytes with every character beyond ASCII escaped
    std::size_t units = 0;  // UTF-16 units of the text, as the page holds it
};

// Bytes that an ASCII byte takes inside a JSON string, as nlohmann writes it: the seven short
// escapes, the other control characters as \u00xx, everything else as it is.
constexpr std::array<unsigned char, 128> kAsciiLength = [] {
    std::array<unsigned char, 128> table{};
    for (std::size_t c = 0; c < 128; ++c) table[c] = c < 0x20 ? 6 : 1;
    for (char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) table[static_cast<unsigned char>(c)] = 2;
    return table;
}();

// The code point of the well-formed UTF-8 sequence at `i` and its length; length 0 when the bytes
// there are not one.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t tail;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        tail = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        tail = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        tail = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, 0};
    }
    if (text.size() - i <= tail) return {0, 0};
    for (std::size_t k = 1; k <= tail; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {0, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, tail + 1};
}

bool measure_string(std::string_view text, TextSize& size) {
    std::size_t plain = 2, ascii = 2, units = 2;  // the quotes
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            plain += kAsciiLength[c];
            ascii += kAsciiLength[c];
            units += kAsciiLength[c];
            ++i;
            continue;
        }
        const auto [cp, length] = decode_utf8(text, i);
        if (length == 0) return false;
        plain += length;
        ascii += cp > 0xFFFF ? 12 : 6;
        units += cp > 0xFFFF ? 2 : 1;
        i += length;
    }
    size.plain += plain;
    size.ascii += ascii;
    size.units += units;
    return true;
}

// A number, a boolean or null, as nlohmann writes it.
std::string scalar_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

bool measure(const Json& value, TextSize& size) {
    auto add = [&](std::size_t n) {
        size.plain += n;
        size.ascii += n;
        size.units += n;
    };
    switch (value.type()) {
        case Json::value_t::object: {
            // Braces, and for n members n colons and n - 1 commas.
            add(value.empty() ? 2 : 2 * value.size() + 1);
            for (const auto& [key, member] : value.items()) {
                if (!measure_string(key, size) || !measure(member, size)) return false;
            }
            return true;
        }
        case Json::value_t::array: {
            add(value.empty() ? 2 : value.size() + 1);  // brackets, and n - 1 commas
            for (const Json& item : value) {
                if (!measure(item, size)) return false;
            }
            return true;
        }
        case Json::value_t::string:
            return measure_string(value.get_ref<const std::string&>(), size);
        default:
            add(scalar_text(value).size());
            return true;
    }
}

char* write_escape(char32_t unit, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                           kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    std::memcpy(out, escape, sizeof escape);
    return out + sizeof escape;
}

// Writes a string measured (and so checked) before.
char* write_string(std::string_view text, bool ascii, char* out) {
    *out++ = '"';
    std::size_t run = 0;  // start of the bytes still to copy as they are
    auto flush = [&](std::size_t to) {
        std::memcpy(out, text.data() + run, to - run);
        out += to - run;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (kAsciiLength[c] == 1) {
                ++i;
                continue;
            }
            flush(i);
            *out++ = '\\';
            switch (c) {
                case '"':
                    *out++ = '"';
                    break;
                case '\\':
                    *out++ = '\\';
                    break;
                case '\b':
                    *out++ = 'b';
                    break;
                case '\f':
                    *out++ = 'f';
                    break;
                case '\n':
                    *out++ = 'n';
                    break;
                case '\r':
                    *out++ = 'r';
                    break;
                case '\t':
                    *out++ = 't';
                    break;
                default:
                    out = write_escape(c, out - 1);
                    break;
            }
            run = ++i;
            continue;
        }
        const auto [cp, length] = decode_utf8(text, i);
        if (ascii) {
            flush(i);
            if (cp > 0xFFFF) {
                out = write_escape(0xD800 + ((cp - 0x10000) >> 10), out);
                out = write_escape(0xDC00 + ((cp - 0x10000) & 0x3FF), out);
            } else {
                out = write_escape(cp, out);
            }
            run = i + length;
        }
        i += length;
    }
    flush(text.size());
    *out++ = '"';
    return out;
}

char* write_value(const Json& value, bool ascii, char* out) {
    switch (value.type()) {
        case Json::value_t::object: {
            *out++ = '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) *out++ = ',';
                first = false;
                out = write_string(key, ascii, out);
                *out++ = ':';
                out = write_value(member, ascii, out);
            }
            *out++ = '}';
            return out;
        }
        case Json::value_t::array: {
            *out++ = '[';
            bool first = true;
            for (const Json& item : value) {
                if (!first) *out++ = ',';
                first = false;
                out = write_value(item, ascii, out);
            }
            *out++ = ']';
            return out;
        }
        case Json::value_t::string:
            return write_string(value.get_ref<const std::string&>(), ascii, out);
        default: {
            const std::string text = scalar_text(value);
            std::memcpy(out, text.data(), text.size());
            return out + text.size();
        }
    }
}

// The answer in the form asked for; none when a string is not UTF-8 (the ordinary writer then
// gives its own account of it).
std::optional<Answer> formed_answer(bool ok, const Json& value, const AnswerForm& form) {
    TextSize size;
    if (!measure(value, size)) return std::nullopt;
    const bool ascii = form.ascii && size.ascii <= 2 * size.units;
    const std::size_t length = ascii ? size.ascii : size.plain;
    Answer answer{ok, {}, form.front, form.back};
    const std::size_t total = form.front + length + (form.back ? 1 : 0);
    // The size is ours, not the callback's second argument: libstdc++ 12 passes the capacity.
    answer.json.resize_and_overwrite(total, [&](char* data, std::size_t) {
        std::memset(data, ' ', form.front);
        char* end = write_value(value, ascii, data + form.front);
        if (form.back) *end++ = ' ';
        return static_cast<std::size_t>(end - data) == total ? total : std::size_t{0};
    });
    if (answer.json.empty()) return std::nullopt;  // measured and written apart: never expected
    return answer;
}

}  // namespace

Result<void> AppHandle::reveal_file(const std::filesystem::path&) {
    return std::unexpected(app_error_new("INTERNAL"));
}

void ManagedStates::manage(std::shared_ptr<AppState> state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}
void ManagedStates::manage(std::shared_ptr<mail::InboxState> inbox) {
    std::lock_guard lock(mutex_);
    inbox_ = std::move(inbox);
}
void ManagedStates::manage(std::shared_ptr<bridge::BridgeState> bridge) {
    std::lock_guard lock(mutex_);
    bridge_ = std::move(bridge);
}
std::shared_ptr<AppState> ManagedStates::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}
std::shared_ptr<mail::InboxState> ManagedStates::inbox() const {
    std::lock_guard lock(mutex_);
    return inbox_;
}
std::shared_ptr<bridge::BridgeState> ManagedStates::bridge() const {
    std::lock_guard lock(mutex_);
    return bridge_;
}

const Json& Invocation::arg(std::string_view key) const {
    static const Json null_value;
    for (const auto& [k, v] : values) {
        if (k == key) return v;
    }
    return null_value;
}

std::string Invocation::text(std::string_view key) const {
    const Json& v = arg(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string command_not_found(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

std::expected<Invocation, std::string> decode_call(const CommandSpec& entry, Call& call,
                                                   const ManagedStates& managed) {
    Invocation inv;
    inv.command = entry.name;
    for (const ArgSpec& a : entry.args) {
        switch (a.kind) {
            case ArgKind::app:
                if (!call.app) return std::unexpected(not_managed(a.key, entry.name));
                inv.app = call.app;
                continue;
            case ArgKind::window:
                if (!call.window) return std::unexpected(not_managed(a.key, entry.name));
                inv.window = call.window;
                continue;
            case ArgKind::state:
                inv.state = managed.state();
                if (!inv.state) return std::unexpected(not_managed(a.key, entry.name));
                continue;
            case ArgKind::inbox:
                inv.inbox = managed.inbox();
                if (!inv.inbox) return std::unexpected(not_managed(a.key, entry.name));
                continue;
            case ArgKind::bridge:
                inv.bridge = managed.bridge();
                if (!inv.bridge) return std::unexpected(not_managed(a.key, entry.name));
                continue;
            default:
                break;
        }

        // Arguments that are JSON but not an object hold no keys at all.
        Json* found = nullptr;
        if (call.args.is_object()) {
            auto it = call.args.find(std::string(a.key));
            if (it != call.args.end()) found = &*it;
        }
        if (a.optional && (!found || found->is_null())) {
            inv.values.emplace_back(a.key, Json());
            continue;
        }
        if (!found) {
            std::string reason = "command ";
            reason.append(entry.name).append(" missing required key ").append(a.key);
            return std::unexpected(invalid_args(a.key, entry.name, reason));
        }
        if (a.kind == ArgKind::record) {
            auto record = a.read(*found);
            if (!record) return std::unexpected(invalid_args(a.key, entry.name, record.error()));
            inv.records.emplace_back(a.key, std::move(*record));
            inv.values.emplace_back(a.key, std::move(*found));
            continue;
        }
        if (a.kind == ArgKind::channel) {
            if (!call.app) return std::unexpected(not_managed(a.key, entry.name));
            auto channel = call.app->channel_from_arg(*found);
            if (!channel) return std::unexpected(invalid_args(a.key, entry.name, channel.error()));
            inv.channel = std::move(*channel);
            continue;
        }
        if (auto reason = check_value(*found, a.kind)) {
            return std::unexpected(invalid_args(a.key, entry.name, *reason));
        }
        inv.values.emplace_back(a.key, std::move(*found));
    }
    return inv;
}

Answer encode_result(const Result<Json>& result, const AnswerForm& form) {
    const bool formed = form.front > 0 || form.back || form.ascii;
    if (!result) {
        const Json error = app_error_to_json(result.error());
        if (formed) {
            if (auto answer = formed_answer(false, error, form)) return std::move(*answer);
        }
        auto text = json_dump_compact(error);
        if (!text) return reject_text(text.error());
        return Answer{false, std::move(*text)};
    }
    if (formed) {
        if (auto answer = formed_answer(true, *result, form)) return std::move(*answer);
    }
    auto text = json_dump_compact(*result);
    if (!text) return reject_text(text.error());
    return Answer{true, std::move(*text)};
}

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
    for (const CommandSpec& entry : table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

Dispatcher::Dispatcher(std::span<const CommandSpec> table, std::shared_ptr<ManagedStates> managed,
                       runtime::Runtime& runtime)
    : table_(table), managed_(std::move(managed)), runtime_(runtime) {}

bool Dispatcher::invoke_handler(Call&& call) {
    const CommandSpec* entry = find_command(table_, call.name);
    if (!entry) return false;

    if (entry->mode == CommandMode::in_place) {
        auto inv = decode_call(*entry, call, *managed_);
        wipe_arguments(call.args);
        if (!inv) {
            call.resolve(reject_text(inv.error()));
            return true;
        }
        Result<Json> result = [&]() -> Result<Json> {
            try {
                return entry->in_place(*inv);
            } catch (...) {
                return std::unexpected(app_error_new("INTERNAL"));
            }
        }();
        call.resolve(encode_result(result, call.form));
        return true;
    }

    runtime_.spawn([](const CommandSpec* entry, Call call,
                      std::shared_ptr<ManagedStates> managed) -> runtime::Task<void> {
        auto inv = decode_call(*entry, call, *managed);
        wipe_arguments(call.args);
        if (!inv) {
            call.resolve(reject_text(inv.error()));
            co_return;
        }
        if (entry->text_task) {
            Result<std::string> text = std::unexpected(app_error_new("INTERNAL"));
            try {
                text = co_await entry->text_task(std::move(*inv));
            } catch (...) {
                // As below: the caller still gets one answer.
            }
            if (text) {
                call.resolve(Answer{true, std::move(*text)});
            } else {
                call.resolve(encode_result(std::unexpected(std::move(text.error())), call.form));
            }
            co_return;
        }
        Result<Json> result = std::unexpected(app_error_new("INTERNAL"));
        try {
            result = co_await entry->task(std::move(*inv));
        } catch (...) {
            // An escaped exception is a fault of the body; the caller still gets one answer.
        }
        call.resolve(encode_result(result, call.form));
    }(entry, std::move(call), managed_));
    return true;
}

}  // namespace lumarth::core
