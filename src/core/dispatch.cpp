#include "core/dispatch.h"

#include <algorithm>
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

Answer encode_result(const Result<Json>& result) {
    if (!result) {
        auto text = json_dump_compact(app_error_to_json(result.error()));
        if (!text) return reject_text(text.error());
        return Answer{false, std::move(*text)};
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
        call.resolve(encode_result(result));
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
                call.resolve(encode_result(std::unexpected(std::move(text.error()))));
            }
            co_return;
        }
        Result<Json> result = std::unexpected(app_error_new("INTERNAL"));
        try {
            result = co_await entry->task(std::move(*inv));
        } catch (...) {
            // An escaped exception is a fault of the body; the caller still gets one answer.
        }
        call.resolve(encode_result(result));
    }(entry, std::move(call), managed_));
    return true;
}

}  // namespace lumarth::core
