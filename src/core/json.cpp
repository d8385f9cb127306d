#include "core/json.h"

#include <unordered_map>
#include <vector>

namespace lumarth::core {
namespace {

// Builds the value while counting depth and values and, on request, refusing repeated keys.
// nlohmann's own DOM builder keeps the last of two equal keys and recurses without bound.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit StrictBuilder(const JsonReadOptions& options) : options_(options) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        Frame& top = stack_.back();
        const std::size_t next = top.value->size();
        auto [it, fresh] = top.keys.try_emplace(k, next);
        if (!fresh) {
            if (options_.reject_duplicate_keys) return fail("duplicate field `" + k + "`");
            // The earlier member is dropped when the object closes. Removing it here would shift
            // every later member once per repetition, and a reply that repeats its keys could
            // keep the reader busy for minutes.
            top.dropped.push_back(it->second);
            it->second = next;
        }
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (error_.empty()) error_ = ex.what();
        return false;
    }

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    struct Frame {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;  // an object's keys: member index
        std::vector<std::size_t> dropped;                   // members whose key came again later
    };

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *stack_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // Appended without a search: `key` already refused or removed a repeated key, and a search
        // per member would make a large object quadratic to read.
        auto& members = parent.get_ref<Json::object_t&>();
        members.emplace_back(std::move(pending_key_), std::move(v));
        return &members.back().second;
    }

    // Counted before the value is built, so refused input never costs more than the budget.
    bool count_value() {
        if (values_ == options_.max_values) return fail(std::string(kJsonTooManyValues));
        ++values_;
        return true;
    }

    bool put(Json&& v) {
        if (!count_value()) return false;
        place(std::move(v));
        return true;
    }

    bool open(Json&& container) {
        if (!count_value()) return false;
        if (stack_.size() >= options_.max_depth) return fail("recursion limit exceeded");
        Json* p = place(std::move(container));
        stack_.push_back(Frame{p, {}});
        return true;
    }

    bool close() {
        Frame& top = stack_.back();
        if (!top.dropped.empty()) drop_repeated(top);
        stack_.pop_back();
        return true;
    }

    // Keeps the last member of each repeated key, at the place where it came last: one pass.
    static void drop_repeated(Frame& frame) {
        auto& members = frame.value->get_ref<Json::object_t&>();
        std::vector<bool> gone(members.size(), false);
        for (std::size_t i : frame.dropped) gone[i] = true;
        Json::object_t kept;
        kept.reserve(members.size() - frame.dropped.size());
        std::size_t i = 0;
        for (auto& member : members) {
            if (!gone[i++]) kept.emplace_back(member.first, std::move(member.second));
        }
        members = std::move(kept);
    }

    const JsonReadOptions& options_;
    Json root_;
    std::vector<Frame> stack_;
    std::string pending_key_;
    std::string error_;
    std::size_t values_ = 0;
};

}  // namespace

std::expected<Json, std::string> json_parse(std::string_view text, const JsonReadOptions& options) {
    StrictBuilder builder(options);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder,
                             nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
    if (!ok) {
        return std::unexpected(builder.error().empty() ? std::string("invalid JSON")
                                                       : builder.error());
    }
    return builder.take();
}

std::expected<std::string, std::string> json_dump_compact(const Json& value) {
    try {
        return value.dump();
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
}

std::expected<std::string, std::string> json_dump_pretty(const Json& value) {
    try {
        return value.dump(2);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
}

std::string json_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "unexpected value";
    }
}

}  // namespace lumarth::core
