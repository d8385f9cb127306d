// The password breach check and the relay files. The check waits on the network, so its work runs
// on the blocking pool; the three relay commands answer in place on the main thread.
#include <any>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api/secret_text.h"
#include "app/command_bodies.h"
#include "tools/password/check.h"
#include "tools/relay/config.h"
#include "tools/relay/keys.h"

namespace lumarth::app::bodies {
namespace {

using core::Json;

// The password, taken out of the decoded call so that only one copy remains.
api::SecretText take_password(Invocation& inv) {
    for (auto& [name, value] : inv.values) {
        if (name == "password" && value.is_string()) {
            return api::SecretText::take(value.get_ref<std::string&>());
        }
    }
    return api::SecretText();
}

}  // namespace

TaskResult password_check(Invocation inv) {
    // The blocking job captures only references to locals of this frame, which waits for it
    // (see commands_files.cpp for why nothing with state travels by value).
    api::SecretText password = take_password(inv);
    const tools::RangeApiOptions options = tools::range_api_options();
    core::Result<std::uint64_t> count = std::unexpected(core::app_error_new("INTERNAL"));
    try {
        count = co_await runtime::shared_runtime().blocking(
            [&password, &options] { return tools::password_check(std::move(password), options); });
    } catch (...) {
        count = std::unexpected(core::app_error_new("INTERNAL"));
    }
    if (!count) co_return std::unexpected(count.error());
    co_return Json(*count);
}

std::expected<std::any, std::string> read_relay_config(const Json& value) {
    auto config = tools::relay_config_from_json(value);
    if (!config) return std::unexpected(config.error());
    return std::any(std::move(*config));
}

core::Result<Json> relay_prepare_key(Invocation& inv) {
    auto prepared = tools::relay_prepare_key(*inv.state);
    if (!prepared) return std::unexpected(prepared.error());
    return tools::prepared_relay_key_to_json(*prepared);
}

core::Result<Json> relay_write_config(Invocation& inv) {
    const std::string destination = inv.text("destination");
    // Refused before the pending key is taken, which stays for a destination that can be written.
    if (auto refused = refuse_nul_path(destination, "destination", "invalid_path")) {
        return std::unexpected(std::move(*refused));
    }
    auto written = tools::relay_write_config(*inv.state, inv.text("requestId"),
                                             inv.record<tools::RelayConfig>("config"), destination);
    if (!written) return std::unexpected(written.error());
    return Json();
}

core::Result<Json> relay_wireguard_installed(Invocation&) {
    return Json(tools::relay_wireguard_installed());
}

}  // namespace lumarth::app::bodies
