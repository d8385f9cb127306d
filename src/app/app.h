#pragma once

#include <span>
#include <string_view>

namespace lumarth::app {

enum class LaunchMode { forget, host, desktop };

inline constexpr std::string_view kForgetFlag = "--forget-this-pc";
inline constexpr std::string_view kMinimizedFlag = "--minimized";

// The mode a launch runs in, from the whole argument list (program path included).
LaunchMode choose_mode(std::span<const std::string_view> args);

// True when any argument, the program path included, is exactly "--minimized".
bool args_contain_minimized(std::span<const std::string_view> args);

// Whether the window stays hidden on app_ready: only when the tray keeps the program reachable.
// The arguments are read only when `keep_in_tray_and_tray_exists` holds.
bool start_hidden_flag(bool keep_in_tray_and_tray_exists, std::span<const std::string_view> args);

// Chooses the mode and runs it; answers the process's exit status.
int app_run(int argc, char** argv);

}  // namespace lumarth::app
