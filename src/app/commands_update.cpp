#include <string>
#include <vector>

#include "app/command_bodies.h"
#include "shell/config.h"
#include "update/restart.h"
#include "update/updater.h"

namespace lumarth::app::bodies {
namespace {

// Read afresh for every call: nothing is shared between update calls.
update::UpdaterConfig updater_config() {
    const shell::UpdaterConfig options = shell::generated_context().updater;
    update::UpdaterConfig config;
    config.endpoints.assign(options.endpoints.begin(), options.endpoints.end());
    config.pubkey = std::string(options.pubkey);
    return config;
}

}  // namespace

TaskResult update_check(Invocation) {
    auto config = updater_config();
    // Without a key there is nothing to fetch, so the answer needs no trip to the blocking pool.
    if (!update::updater_pubkey(config)) co_return update::run_update_check(config);
    co_return co_await runtime::shared_runtime().blocking(
        [config = std::move(config)] { return update::run_update_check(config); });
}

TaskResult update_install(Invocation) {
    auto config = updater_config();
    if (!update::updater_pubkey(config)) co_return update::run_update_install(config, {});
    co_return co_await runtime::shared_runtime().blocking([config = std::move(config)] {
        return update::run_update_install(config, update::restart_into);
    });
}

}  // namespace lumarth::app::bodies
