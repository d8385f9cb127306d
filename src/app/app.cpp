/*
 * Picks how the process runs from its raw arguments and then runs that mode. The forget flag wins
 * over a native-messaging launch, which wins over the desktop window. Every argument is checked,
 * the program path argv[0] included. start_hidden_flag separately decides whether the window stays
 * hidden.
 */
#include "app/app.h"

#include <cstdio>
#include <vector>

#include "app/desktop.h"
#include "app/forget.h"
#include "bridge/host.h"

namespace lumarth::app {

LaunchMode choose_mode(std::span<const std::string_view> args) {
    for (std::string_view arg : args) {
        if (arg == kForgetFlag) return LaunchMode::forget;
    }
    if (bridge::is_native_messaging_launch(args)) return LaunchMode::host;
    return LaunchMode::desktop;
}

bool args_contain_minimized(std::span<const std::string_view> args) {
    for (std::string_view arg : args) {
        if (arg == kMinimizedFlag) return true;
    }
    return false;
}

bool start_hidden_flag(bool keep_in_tray_and_tray_exists, std::span<const std::string_view> args) {
    return keep_in_tray_and_tray_exists && args_contain_minimized(args);
}

int app_run(int argc, char** argv) {
    // Arguments are compared as raw bytes, so one that is not UTF-8 is simply not a flag.
    std::vector<std::string_view> args(argv, argv + argc);
    switch (choose_mode(args)) {
        case LaunchMode::forget:
            forget_this_pc();
            return 0;
        case LaunchMode::host:
            return bridge::run_bridge_host();
        case LaunchMode::desktop:
            return run_desktop(args);
    }
    // Reached only if the mode holds a value outside the three enumerators; the process then exits
    // with status 0.
    return 0;
}

}  // namespace lumarth::app
