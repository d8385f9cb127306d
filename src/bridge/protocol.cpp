#include "bridge/protocol.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/version.h"

namespace lumarth::bridge {
namespace {

// Assembled replies: nlohmann's plain json keeps object keys sorted by their bytes.
using SortedJson = nlohmann::json;

std::string compact(const SortedJson& value) {
    return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

const core::Json* string_member(const core::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &*it;
}

// `browser` in the list; none when missing, not a string or unknown.
const std::string* browser_member(const core::Json& object) {
    const core::Json* value = string_member(object, "browser");
    if (!value || !is_bridge_browser(value->get_ref<const std::string&>())) return nullptr;
    return &value->get_ref<const std::string&>();
}

}  // namespace

bool is_bridge_browser(std::string_view browser) {
    return std::find(kBridgeBrowsers.begin(), kBridgeBrowsers.end(), browser) !=
           kBridgeBrowsers.end();
}

bool extension_version_valid(std::string_view version) {
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        const std::string_view part = version.substr(start, dot - start);
        if (part.empty() || part.size() > 5) return false;
        if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        if (++parts > 4) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::expected<BridgeRequest, std::string_view> parse_bridge_request(std::string_view payload) {
    auto parsed = core::json_parse(payload);
    if (!parsed || !parsed->is_object()) return std::unexpected(kInvalid);
    const core::Json& object = *parsed;
    const core::Json* type = string_member(object, "type");
    if (!type) return std::unexpected(kInvalid);
    const std::string& name = type->get_ref<const std::string&>();

    if (name == "hello" || name == "pair") {
        const std::string* browser = browser_member(object);
        const core::Json* version = string_member(object, "extensionVersion");
        if (!browser || !version ||
            !extension_version_valid(version->get_ref<const std::string&>())) {
            return std::unexpected(kInvalid);
        }
        std::string v = version->get<std::string>();
        if (name == "hello") return HelloRequest{*browser, std::move(v)};
        return PairRequestMessage{*browser, std::move(v)};
    }
    if (name == "paired") {
        const std::string* browser = browser_member(object);
        if (!browser) return std::unexpected(kInvalid);
        return PairedRequest{*browser};
    }
    return std::unexpected(kUnsupported);
}

std::string error_reply_bytes(std::string_view word) {
    return compact(SortedJson{{"error", std::string(word)}});
}

std::string hello_reply_bytes(bool signed_in) {
    return compact(
        SortedJson{{"app", "lumarth"}, {"signedIn", signed_in}, {"version", core::kVersion}});
}

std::string signed_out_reply_bytes() {
    return compact(SortedJson{{"signedOut", true}});
}

std::string declined_reply_bytes() {
    return compact(SortedJson{{"declined", true}});
}

std::string code_reply_bytes(std::string_view code) {
    return compact(SortedJson{{"code", std::string(code)}});
}

std::string ok_reply_bytes() {
    return compact(SortedJson{{"ok", true}});
}

}  // namespace lumarth::bridge
