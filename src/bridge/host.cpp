#include "bridge/host.h"

namespace lumarth::bridge {

bool is_native_messaging_launch(std::span<const std::string_view> args) {
    constexpr std::string_view origin_prefix = "chrome-extension://";
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].starts_with(origin_prefix)) return true;
    }
    return false;
}

int run_bridge_host() {
    // The relay to the desktop program's socket is not there yet: tell the browser we are gone.
    return 1;
}

}  // namespace lumarth::bridge
