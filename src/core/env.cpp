/*
 * Finds the per-user config and data directories from XDG variables or HOME, looks up programs on
 * PATH, tells how the program was installed, starts a detached minimized copy of itself, and turns
 * clock times and OS errors into plain values. Paths come only from absolute environment values;
 * relative or empty ones count as unset. launch_minimized prepares its spawn descriptions, forks a
 * short-lived intermediate that spawns the program and exits, and waits only for that
 * intermediate. RelaunchOnce wraps a launcher so that repeated calls run it at most once.
 */
#include "core/env.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/utf8.h"

// Passed to posix_spawn, so the started program inherits this process's environment.
extern char** environ;

namespace lumarth::core {
namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// overwrite errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// The value of an environment variable that holds an absolute path.
std::optional<std::string> absolute_var(const char* name) {
    // Unset, empty and relative values all give nothing: an empty value has '\0' where '/' is
    // required.
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

// The XDG variable wins; otherwise HOME plus the suffix. Example: HOME=/home/u and no
// XDG_DATA_HOME gives /home/u/.local/share/kAppIdentifier. Nothing when neither value is absolute.
std::optional<std::filesystem::path> app_dir(const char* xdg_var, const char* home_suffix) {
    std::filesystem::path base;
    if (auto xdg = absolute_var(xdg_var)) {
        base = *xdg;
    } else if (auto home = absolute_var("HOME")) {
        base = std::filesystem::path(*home) / home_suffix;
    } else {
        return std::nullopt;
    }
    return base / kAppIdentifier;
}

bool names_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symlinks, so a link to a regular file counts, while directories and missing
    // paths do not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Component by component, so that "/usrlocal" is not under "/usr".
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& prefix) {
    // An empty prefix matches any path. Paths are compared as written, without normalization.
    auto p = path.begin();
    for (const auto& part : prefix) {
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

// RAII holders for the spawn descriptions.
class SpawnActions {
public:
    // The init result is kept so that the destructor destroys only a description that was
    // initialized.
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

class SpawnAttr {
public:
    SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttr() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

}  // namespace

std::optional<std::filesystem::path> config_dir() {
    return app_dir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> data_dir() {
    return app_dir("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
    // An unset PATH gives nothing.
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    // Names with a slash or a NUL are refused, since they are not looked up on PATH.
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest(path);
    while (true) {
        std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        std::filesystem::path candidate =
            std::filesystem::path(entry.empty() ? std::string_view(".") : entry) / name;
        if (names_regular_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::string install_kind(const InstallProbe& probe) {
    // A set APPIMAGE counts whatever its value. An unreadable executable link, or one outside
    // /usr, gives "linux". Under /usr, the dpkg marker decides "deb"; every other case is reported
    // as "rpm".
    if (std::getenv("APPIMAGE") != nullptr) return "appimage";
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink(probe.self_exe_link, ec);
    if (ec || !lies_under(exe, "/usr")) return "linux";
    struct stat st {};
    return ::stat(probe.dpkg_marker.c_str(), &st) == 0 ? "deb" : "rpm";
}

std::expected<std::filesystem::path, std::error_code> current_executable(
    const std::filesystem::path& self_exe_link) {
    // Unlike install_kind, APPIMAGE is used here only when it holds an absolute path.
    if (auto appimage = absolute_var("APPIMAGE")) return std::filesystem::path(*appimage);
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink(self_exe_link, ec);
    if (ec) return std::unexpected(ec);
    return exe;
}

std::expected<void, std::error_code> ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    // create_directories succeeds when the folder already exists. chmod then sets it to owner-only
    // whatever mode it had, but only the last folder; the parents keep their modes.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec);
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(last_error());
    return {};
}

void launch_minimized() {
    auto exe = current_executable();
    // Every failure in this function returns silently; the caller learns nothing.
    if (!exe) return;
    std::string program = exe->string();

    // Everything that allocates is prepared before fork: the child of a threaded process may
    // only do async-signal-safe work until the exec.
    SpawnActions actions;
    SpawnAttr attr;
    if (!actions.ok() || !attr.ok()) return;
    // The child's stdin, stdout and stderr go to /dev/null, so it holds none of our descriptors 0
    // to 2.
    if (::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0) {
        return;
    }
    sigset_t no_signals, all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    // A fresh program: its own process group, no blocked signals, no inherited SIG_IGN.
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (::posix_spawnattr_setflags(attr.get(), flags) != 0 ||
        ::posix_spawnattr_setpgroup(attr.get(), 0) != 0 ||
        ::posix_spawnattr_setsigmask(attr.get(), &no_signals) != 0 ||
        ::posix_spawnattr_setsigdefault(attr.get(), &all_signals) != 0) {
        return;
    }
    // These strings live in this frame; fork copies memory, so the child's argv pointers stay
    // valid.
    std::string flag = "--minimized";
    char* argv[] = {program.data(), flag.data(), nullptr};

    // A short-lived intermediate process starts the program and exits at once, so the program is
    // adopted by init and never becomes a zombie of ours, and we wait only for the intermediate.
    pid_t intermediate = ::fork();
    if (intermediate < 0) return;
    if (intermediate == 0) {
        pid_t pid = 0;
        // _exit skips atexit handlers and stdio flushing of the copied parent state. The status
        // says whether the spawn worked, but the parent ignores it.
        int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv, environ);
        ::_exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    // Retried only on EINTR; any other waitpid error ends the wait.
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
}

RelaunchOnce::RelaunchOnce(Launcher launcher) : launcher_(std::move(launcher)) {}

void RelaunchOnce::operator()() {
    // The flag is set before the call, so a launcher that re-enters or throws is not run a second
    // time. An empty launcher still uses up the one run.
    if (launched_) return;
    launched_ = true;
    if (launcher_) launcher_();
}

std::uint64_t now_unix_ms() {
    return now_unix_ms(std::chrono::system_clock::now());
}

std::uint64_t now_unix_ms(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto since = now.time_since_epoch();
    // Times before the epoch give 0.
    if (since < decltype(since)::zero()) return 0;
    auto secs = floor<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - secs).count();
    // Example: 1.2345 s after the epoch gives 1 * 1000 + 234500000 / 1000000 = 1234 ms; the
    // fraction is truncated, not rounded.
    return static_cast<std::uint64_t>(secs.count()) * 1000 +
           static_cast<std::uint64_t>(nanos) / 1'000'000;
}

std::string display_path(const std::filesystem::path& path) {
    std::string text = utf8_lossy(path.native());
    constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
    constexpr std::string_view kVerbatim = "\\\\?\\";
    // Windows verbatim prefixes are stripped: \\?\UNC\server\share becomes \\server\share, and
    // \\?\C:\x becomes C:\x. Other text is returned unchanged after lossy UTF-8 conversion.
    if (text.starts_with(kVerbatimUnc)) return "\\\\" + text.substr(kVerbatimUnc.size());
    if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
    return text;
}

std::string os_error_kind(const std::error_code& error) {
    // Codes from other categories share values with errno by accident, so they are never looked
    // up.
    if (error.category() != std::system_category() && error.category() != std::generic_category()) {
        return "Other";
    }
    struct Entry {
        int code;
        const char* kind;
    };
    static constexpr Entry kKinds[] = {
        {ENOENT, "NotFound"},
        {EACCES, "PermissionDenied"},
        {EPERM, "PermissionDenied"},
        {EEXIST, "AlreadyExists"},
        {EADDRINUSE, "AddrInUse"},
        {EADDRNOTAVAIL, "AddrNotAvailable"},
        {ECONNREFUSED, "ConnectionRefused"},
        {ECONNRESET, "ConnectionReset"},
        {ECONNABORTED, "ConnectionAborted"},
        {ENOTCONN, "NotConnected"},
        {EHOSTUNREACH, "HostUnreachable"},
        {ENETUNREACH, "NetworkUnreachable"},
        {ENETDOWN, "NetworkDown"},
        {EPIPE, "BrokenPipe"},
        {EAGAIN, "WouldBlock"},
        {ETIMEDOUT, "TimedOut"},
        {EINVAL, "InvalidInput"},
        {EINTR, "Interrupted"},
        {ENOTDIR, "NotADirectory"},
        {EISDIR, "IsADirectory"},
        {ENOTEMPTY, "DirectoryNotEmpty"},
        {EROFS, "ReadOnlyFilesystem"},
        {ELOOP, "FilesystemLoop"},
        {ESTALE, "StaleNetworkFileHandle"},
        {ENOSPC, "StorageFull"},
        {EDQUOT, "FilesystemQuotaExceeded"},
        {EFBIG, "FileTooLarge"},
        {ESPIPE, "NotSeekable"},
        {EBUSY, "ResourceBusy"},
        {ETXTBSY, "ExecutableFileBusy"},
        {EDEADLK, "Deadlock"},
        {EXDEV, "CrossesDevices"},
        {EMLINK, "TooManyLinks"},
        {ENAMETOOLONG, "InvalidFilename"},
        {E2BIG, "ArgumentListTooLong"},
        {ENOSYS, "Unsupported"},
        {EOPNOTSUPP, "Unsupported"},
        {ENOMEM, "OutOfMemory"},
    };
    // The first matching entry wins. Several codes give one kind: EACCES and EPERM both give
    // "PermissionDenied". Unlisted codes give "Other".
    for (const Entry& entry : kKinds) {
        if (entry.code == error.value()) return entry.kind;
    }
    return "Other";
}

}  // namespace lumarth::core
