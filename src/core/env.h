#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumarth::core {

// The folder name of the program's own configuration and data.
inline constexpr std::string_view kAppIdentifier = "app.lumarth.desktop";
// Present when the program was installed from its Debian package.
inline constexpr std::string_view kDpkgMarker = "/var/lib/dpkg/info/lumarth.list";
// The kernel's link to the running executable.
inline constexpr std::string_view kSelfExeLink = "/proc/self/exe";

// These read the environment at each call. None of them creates anything unless its name says so.

// $XDG_CONFIG_HOME/app.lumarth.desktop, or $HOME/.config/app.lumarth.desktop; a variable only
// counts when its value is absolute. None without either.
std::optional<std::filesystem::path> config_dir();

// $XDG_DATA_HOME/app.lumarth.desktop, or $HOME/.local/share/app.lumarth.desktop (the log lives
// in its "logs" folder). None without either.
std::optional<std::filesystem::path> data_dir();

// The first regular file (after following links) called `name` in a $PATH folder; an empty
// entry is the current folder. The execute bit is not checked. None without PATH, or when `name`
// is empty or contains a "/".
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// Where the running program came from.
struct InstallProbe {
    std::filesystem::path dpkg_marker{kDpkgMarker};
    std::filesystem::path self_exe_link{kSelfExeLink};
};

// "appimage" when $APPIMAGE is set (even empty); "deb" or "rpm" for an executable under /usr
// (with or without the dpkg marker); "linux" otherwise, also when the executable is unknown.
std::string install_kind(const InstallProbe& probe = {});

// $APPIMAGE when it is absolute (the AppImage file rather than its mounted copy), otherwise the
// running executable.
std::expected<std::filesystem::path, std::error_code> current_executable(
    const std::filesystem::path& self_exe_link = std::filesystem::path(kSelfExeLink));

// Creates `dir` and its missing parents, then sets `dir` itself (not the parents) to 0700.
// Returns the first failure.
std::expected<void, std::error_code> ensure_private_dir(const std::filesystem::path& dir);

// Starts the current executable with "--minimized", detached: null standard streams, its own
// process group, not waited for and never left as our zombie. Failures are silent; the caller
// notices that the program does not answer.
void launch_minimized();

// Starts the desktop program at most once per instance, however often it is called. Not shared
// between threads.
class RelaunchOnce {
public:
    using Launcher = std::function<void()>;

    explicit RelaunchOnce(Launcher launcher = launch_minimized);
    void operator()();
    bool launched() const { return launched_; }

private:
    Launcher launcher_;
    bool launched_ = false;
};

// Milliseconds since the Unix epoch, rounded down; 0 before the epoch.
std::uint64_t now_unix_ms();
std::uint64_t now_unix_ms(std::chrono::system_clock::time_point now);

// The path as text for the user: bytes that are not UTF-8 become U+FFFD, and a Windows verbatim
// prefix is dropped (kept as "\\" for network paths).
std::string display_path(const std::filesystem::path& path);

// A short CamelCase name of an operating-system error for log fields named "kind":
// "NotFound", "PermissionDenied", "AddrInUse", ...; "Other" for anything unnamed.
std::string os_error_kind(const std::error_code& error);

}  // namespace lumarth::core
