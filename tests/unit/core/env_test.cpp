/*
 * Unit tests for the environment helpers: choosing the config and data folders, searching PATH,
 * detecting the install kind and the running executable, creating private folders, starting the
 * desktop program detached, converting clock times, formatting paths for display, naming OS
 * errors, and writing and reading files. Most tests are table-driven, with SCOPED_TRACE naming the
 * failing row. The environment, the working folder and the umask belong to the whole process, so
 * the guard classes save them on construction and restore them on destruction. A guard must be
 * created before its test changes that state.
 */
#include "core/env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "support/temp_dir.h"

using namespace lumarth::core;
namespace fs = std::filesystem;

namespace {

using lumarth::test_support::TempDir;

// Restores the named variables (set or not) when the test ends.
class EnvGuard {
public:
    // Saves each variable's text, or std::nullopt when getenv returns null. This lets the
    // destructor unset a variable that was absent instead of leaving it set to an empty string.
    explicit EnvGuard(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
    }
    // Replays the saved entries through set(), so variables that were set get their old text back
    // and absent ones are removed again.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) set(name.c_str(), value);
    }
    // A copy would restore the same variables a second time when it is destroyed, so copying is
    // disabled.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    // Rows use this to tell "unset" (std::nullopt, which calls unsetenv) apart from "empty" (an
    // empty string, which setenv stores with the overwrite flag 1).
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    // Owns the names as std::string, so restoring does not depend on the lifetime of the caller's
    // pointers.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Keeps the process-wide working folder. The find_in_path test changes it so that empty PATH
// entries resolve to a known place.
class CwdGuard {
public:
    CwdGuard() : saved_(fs::current_path()) {}
    ~CwdGuard() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

class UmaskGuard {
public:
    // umask() returns the previous mask, so this one call both installs the test's mask and saves
    // the old one for the destructor.
    explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved_); }

private:
    mode_t saved_;
};

// trunc makes a shorter write fully replace longer content. The stream flushes and closes at scope
// end, before the caller reads the file back.
void write_bytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// stat follows links. The 07777 mask drops the file-type bits and keeps the permission, setuid,
// setgid and sticky bits, so results compare directly with literals such as 0700. It returns 0
// when stat fails.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A std::set makes comparisons independent of directory order. Tests use it to prove no temporary
// files were left behind.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

using OptText = std::optional<std::string>;

}  // namespace

// --- Folders ------------------------------------------------------------------------------

TEST(EnvConfigDir, ChoosesTheBaseFromTheEnvironment) {
    EnvGuard guard{"XDG_CONFIG_HOME", "HOME"};
    struct Row {
        const char* name;
        OptText xdg;
        OptText home;
        std::optional<fs::path> expected;
    };
    // The rows show the rule: XDG_CONFIG_HOME counts only when it is absolute. A relative or empty
    // value falls back to HOME plus ".config", and HOME must also be absolute. For example, "cfg"
    // with "/home/u" gives "/home/u/.config/" plus the app folder name.
    const std::vector<Row> rows = {
        {"absolute XDG_CONFIG_HOME", "/x/cfg", "/home/u", "/x/cfg/app.lumarth.desktop"},
        {"relative XDG_CONFIG_HOME falls back to HOME", "cfg", "/home/u",
         "/home/u/.config/app.lumarth.desktop"},
        {"empty XDG_CONFIG_HOME falls back to HOME", "", "/home/u",
         "/home/u/.config/app.lumarth.desktop"},
        {"no XDG_CONFIG_HOME", std::nullopt, "/home/u", "/home/u/.config/app.lumarth.desktop"},
        {"XDG_CONFIG_HOME without HOME", "/x/cfg", std::nullopt, "/x/cfg/app.lumarth.desktop"},
        {"relative HOME", std::nullopt, "home/u", std::nullopt},
        {"empty HOME", "", "", std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row sets both variables, so nothing leaks from the previous row.
        EnvGuard::set("XDG_CONFIG_HOME", row.xdg);
        EnvGuard::set("HOME", row.home);
        EXPECT_EQ(config_dir(), row.expected);
    }
}

TEST(EnvConfigDir, CreatesNothing) {
    EnvGuard guard{"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    EXPECT_EQ(config_dir(), dir.path() / "cfg" / "app.lumarth.desktop");
    EXPECT_EQ(data_dir(), dir.path() / "data" / "app.lumarth.desktop");
    // Both calls only compute paths. The temp folder stays empty, which proves neither call
    // created "cfg" or "data".
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(EnvDataDir, ChoosesTheBaseFromTheEnvironment) {
    EnvGuard guard{"XDG_DATA_HOME", "HOME"};
    struct Row {
        const char* name;
        OptText xdg;
        OptText home;
        std::optional<fs::path> expected;
    };
    // Same rule as the config folder, but the HOME fallback uses ".local/share". A relative
    // XDG_DATA_HOME is ignored.
    const std::vector<Row> rows = {
        {"absolute XDG_DATA_HOME", "/x/data", "/home/u", "/x/data/app.lumarth.desktop"},
        {"relative XDG_DATA_HOME", "data", "/home/u", "/home/u/.local/share/app.lumarth.desktop"},
        {"no XDG_DATA_HOME", std::nullopt, "/home/u", "/home/u/.local/share/app.lumarth.desktop"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvGuard::set("XDG_DATA_HOME", row.xdg);
        EnvGuard::set("HOME", row.home);
        EXPECT_EQ(data_dir(), row.expected);
    }
}

// --- find_in_path -------------------------------------------------------------------------

TEST(EnvFindInPath, FirstRegularFileInPathOrder) {
    EnvGuard guard{"PATH"};
    CwdGuard cwd_guard;
    TempDir dir;
    const fs::path& t = dir.path();
    // Layout: "dir" holds a folder named tool, "b" and "c" hold files, "broken" holds a dangling
    // link, "link" points at c/tool, "cwd" is reached through empty PATH entries, and "none" and
    // "nowhere" hold nothing.
    for (const char* sub : {"dir", "b", "c", "cwd", "broken", "link", "none"}) {
        fs::create_directory(t / sub);
    }
    fs::create_directory(t / "dir" / "tool");  // a folder with the program's name
    write_bytes(t / "b" / "tool", "#!/bin/sh\n");
    write_bytes(t / "c" / "tool", "#!/bin/sh\n");
    write_bytes(t / "cwd" / "tool", "#!/bin/sh\n");
    ::chmod((t / "c" / "tool").c_str(), 0644);  // the execute bit is not what counts
    // The link target t/missing is never created, so this link always dangles.
    fs::create_symlink(t / "missing", t / "broken" / "tool");
    fs::create_symlink(t / "c" / "tool", t / "link" / "tool");
    // Empty PATH entries mean the current folder, so they resolve to t/cwd here. CwdGuard undoes
    // this change.
    fs::current_path(t / "cwd");

    // Builds absolute entries such as t + "/b" for joining with ':'.
    auto p = [&](const char* sub) { return (t / sub).string(); };
    struct Row {
        const char* name;
        OptText path;
        std::string program;
        std::optional<fs::path> expected;
    };
    // Entries are tried left to right, and the first regular file wins, following links. Folders,
    // dangling links and missing entries are skipped, and the execute bit is ignored. A name
    // containing a slash, an absolute name or an empty name is never searched. This holds even
    // when "b/tool" would exist relative to t, which is on PATH.
    const std::vector<Row> rows = {
        {"first entry wins", p("b") + ":" + p("c"), "tool", t / "b" / "tool"},
        {"folder with the name skipped", p("dir") + ":" + p("b"), "tool", t / "b" / "tool"},
        {"empty middle entry is the current folder", p("dir") + "::" + p("c"), "tool",
         t / "cwd" / "tool"},
        {"empty leading entry", ":" + p("c"), "tool", t / "cwd" / "tool"},
        {"empty trailing entry", p("none") + ":", "tool", t / "cwd" / "tool"},
        {"empty PATH is the current folder", "", "tool", t / "cwd" / "tool"},
        {"broken link skipped", p("broken") + ":" + p("c"), "tool", t / "c" / "tool"},
        {"link to a file counts", p("link") + ":" + p("b"), "tool", t / "link" / "tool"},
        {"file without execute bit counts", p("c"), "tool", t / "c" / "tool"},
        {"missing everywhere", p("dir") + ":" + p("broken") + ":" + p("none"), "tool",
         std::nullopt},
        {"entry that does not exist", p("nowhere"), "tool", std::nullopt},
        {"PATH unset", std::nullopt, "tool", std::nullopt},
        {"name with a folder", p("none") + ":" + t.string(), "b/tool", std::nullopt},
        {"absolute name", p("none"), p("b") + "/tool", std::nullopt},
        {"empty name", p("b"), "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvGuard::set("PATH", row.path);
        auto found = find_in_path(row.program);
        // Checked as an ASSERT first, so a row whose expectation is empty never dereferences it.
        ASSERT_EQ(found.has_value(), row.expected.has_value());
        if (found) {
            // The result is made absolute and normalised before comparing, in case it is relative.
            // For example, a match found through an empty entry may come back relative to t/cwd.
            EXPECT_EQ(fs::absolute(*found).lexically_normal(), *row.expected);
        }
    }
}

// --- Installation and executable ----------------------------------------------------------

TEST(EnvInstallKind, FromAppImageExecutableAndMarker) {
    EnvGuard guard{"APPIMAGE"};
    TempDir dir;
    const fs::path& t = dir.path();
    write_bytes(t / "marker", "");
    fs::create_symlink(t / "gone", t / "dangling-marker");
    // Creates a symlink whose target need not exist. install_kind only inspects where the link
    // points, so no real install is needed.
    auto exe = [&](const char* name, const char* target) {
        fs::create_symlink(target, t / name);
        return t / name;
    };
    const fs::path usr = exe("usr", "/usr/bin/lumarth");
    const fs::path usr_lib = exe("usr-lib", "/usr/lib/lumarth/lumarth");
    const fs::path usrlocal = exe("usrlocal", "/usrlocal/bin/lumarth");
    const fs::path usr_deep = exe("home-usr", "/home/u/usr/bin/lumarth");
    const fs::path opt = exe("opt", "/opt/lumarth/lumarth");
    // Never created, so reading this link fails.
    const fs::path unknown = t / "no-such-link";

    struct Row {
        const char* name;
        OptText appimage;
        fs::path exe_link;
        fs::path marker;
        const char* expected;
    };
    // Precedence shown by the rows: any APPIMAGE value, even empty or relative, gives "appimage".
    // Otherwise, a link target under the /usr path component gives "deb" when the marker exists
    // and "rpm" when it does not, and a dangling marker counts as absent. /usrlocal and a nested
    // usr folder are not /usr. Anything else, including an unreadable link, gives "linux".
    const std::vector<Row> rows = {
        {"APPIMAGE empty still counts", "", usr, t / "marker", "appimage"},
        {"APPIMAGE relative", "Lumarth.AppImage", usr, t / "marker", "appimage"},
        {"APPIMAGE absolute", "/tmp/Lumarth.AppImage", opt, t / "marker", "appimage"},
        {"under /usr with the marker", std::nullopt, usr, t / "marker", "deb"},
        {"deeper under /usr with the marker", std::nullopt, usr_lib, t / "marker", "deb"},
        {"under /usr without the marker", std::nullopt, usr, t / "no-marker", "rpm"},
        {"marker is a dangling link", std::nullopt, usr, t / "dangling-marker", "rpm"},
        {"/usrlocal is not /usr", std::nullopt, usrlocal, t / "marker", "linux"},
        {"a usr folder elsewhere", std::nullopt, usr_deep, t / "marker", "linux"},
        {"/opt", std::nullopt, opt, t / "marker", "linux"},
        {"executable unknown", std::nullopt, unknown, t / "marker", "linux"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvGuard::set("APPIMAGE", row.appimage);
        EXPECT_EQ(
            install_kind(InstallProbe{.dpkg_marker = row.marker, .self_exe_link = row.exe_link}),
            row.expected);
    }
}

TEST(EnvCurrentExecutable, AppImageOnlyWhenAbsolute) {
    EnvGuard guard{"APPIMAGE"};
    TempDir dir;
    const fs::path link = dir.path() / "exe";
    fs::create_symlink("/opt/lumarth/lumarth", link);
    struct Row {
        const char* name;
        OptText appimage;
        fs::path expected;
    };
    // APPIMAGE replaces the link target only when it is an absolute path. Relative, empty or unset
    // values fall back to where the link points.
    const std::vector<Row> rows = {
        {"absolute APPIMAGE", "/home/u/Lumarth.AppImage", "/home/u/Lumarth.AppImage"},
        {"relative APPIMAGE ignored", "Lumarth.AppImage", "/opt/lumarth/lumarth"},
        {"empty APPIMAGE ignored", "", "/opt/lumarth/lumarth"},
        {"no APPIMAGE", std::nullopt, "/opt/lumarth/lumarth"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvGuard::set("APPIMAGE", row.appimage);
        auto exe = current_executable(link);
        ASSERT_TRUE(exe.has_value()) << exe.error().message();
        EXPECT_EQ(*exe, row.expected);
    }
    ::unsetenv("APPIMAGE");
    // A link that does not exist is an error, and its kind is expected to be "NotFound".
    auto missing = current_executable(dir.path() / "no-such-link");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(os_error_kind(missing.error()), "NotFound");
}

// --- ensure_private_dir -------------------------------------------------------------------

TEST(EnvEnsurePrivateDir, CreatesParentsAndNarrowsOnlyTheLeaf) {
    // Parents created under umask 022 are expected to be 0755 (0777 & ~022). Only the leaf is
    // narrowed to 0700.
    UmaskGuard umask_guard(022);
    TempDir dir;
    const fs::path leaf = dir.path() / "a" / "b" / "leaf";
    ASSERT_TRUE(ensure_private_dir(leaf).has_value());
    EXPECT_EQ(mode_of(leaf), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a"), 0755u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0755u);

    // An existing folder is fine, and its mode is narrowed.
    const fs::path open = dir.path() / "open";
    // An existing 0777 folder with a file inside: the call must succeed, tighten only the folder's
    // mode, and keep its contents.
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    write_bytes(open / "inside", "kept");
    ASSERT_TRUE(ensure_private_dir(open).has_value());
    EXPECT_EQ(mode_of(open), 0700u);
    EXPECT_EQ(read_bytes(open / "inside"), "kept");
}

TEST(EnvEnsurePrivateDir, ReportsTheFailingStep) {
    TempDir dir;
    write_bytes(dir.path() / "file", "content");
    // Captured before the calls, so the later check compares against the real mode whatever the
    // umask is.
    const mode_t file_mode = mode_of(dir.path() / "file");
    struct Row {
        const char* name;
        fs::path target;
    };
    const std::vector<Row> rows = {
        {"below a regular file", dir.path() / "file" / "sub"},
        {"a regular file itself", dir.path() / "file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = ensure_private_dir(row.target);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(os_error_kind(result.error()), "Other") << result.error().message();
        EXPECT_EQ(read_bytes(dir.path() / "file"), "content");
        EXPECT_EQ(mode_of(dir.path() / "file"), file_mode);
    }
}

// --- Starting the desktop program ---------------------------------------------------------

TEST(EnvRelaunchOnce, StartsAtMostOnce) {
    int launches = 0;
    // The callback runs on the first call only, and later calls do nothing. launched() reports
    // whether that first call has happened.
    RelaunchOnce relaunch([&] { ++launches; });
    EXPECT_FALSE(relaunch.launched());
    relaunch();
    relaunch();
    relaunch();
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(relaunch.launched());

    // Each instance has its own flag.
    RelaunchOnce other([&] { ++launches; });
    other();
    EXPECT_EQ(launches, 2);
}

TEST(EnvLaunchMinimized, StartsDetachedWithNullStreams) {
    EnvGuard guard{"APPIMAGE"};
    TempDir dir;
    const fs::path report = dir.path() / "report";
    // A shell script stands in for the AppImage. APPIMAGE points at it, so launch_minimized starts
    // it.
    const fs::path script = dir.path() / "Lumarth.AppImage";
    // The stand-in program records how it was started, then publishes the record atomically.
    write_bytes(script,
                "#!/bin/sh\n"
                "in=$(readlink /proc/$$/fd/0)\n"
                "out=$(readlink /proc/$$/fd/1)\n"
                "err=$(readlink /proc/$$/fd/2)\n"
                "stat=$(cat /proc/$$/stat)\n"
                "printf '%s\\n' \"$#\" \"$1\" \"$in\" \"$out\" \"$err\" \"$$\" \"$stat\" > '" +
                    report.string() + ".tmp'\n" + "mv '" + report.string() + ".tmp' '" +
                    report.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("APPIMAGE", script.c_str(), 1);

    launch_minimized();

    // Nothing of ours is left to reap: the program is not our child and the helper is gone.
    errno = 0;
    // errno is cleared first so that a stale ECHILD cannot pass the check. waitpid with WNOHANG
    // returns -1 with ECHILD only when the process has no children at all; returning 0 would mean
    // a child is still running.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // The program runs on its own; give it ample time to write its record.
    for (int i = 0; i < 3000 && !fs::exists(report); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(report)) << "the started program never wrote its record";
    std::istringstream lines(read_bytes(report));
    std::string argc, arg, in, out, err, pid, stat;
    std::getline(lines, argc);
    std::getline(lines, arg);
    std::getline(lines, in);
    std::getline(lines, out);
    std::getline(lines, err);
    std::getline(lines, pid);
    std::getline(lines, stat);
    // One argument, "--minimized", and all three standard streams point at /dev/null.
    EXPECT_EQ(argc, "1");
    EXPECT_EQ(arg, "--minimized");
    EXPECT_EQ(in, "/dev/null");
    EXPECT_EQ(out, "/dev/null");
    EXPECT_EQ(err, "/dev/null");
    // Fields after the command name: state, parent, process group.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state, parent, group;
    fields >> state >> parent >> group;
    EXPECT_EQ(group, pid) << "the program leads its own process group";
    // The group also differs from the test's own group, so the program is not just sharing ours.
    EXPECT_NE(group, std::to_string(::getpgrp()));
}

TEST(EnvLaunchMinimized, MissingExecutableIsSilent) {
    EnvGuard guard{"APPIMAGE"};
    TempDir dir;
    ::setenv("APPIMAGE", (dir.path() / "missing.AppImage").c_str(), 1);
    launch_minimized();
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// --- Clock and text -----------------------------------------------------------------------

TEST(EnvNowUnixMs, WholeMillisecondsSinceTheEpoch) {
    using namespace std::chrono;
    // A default-constructed time_point is the clock's epoch.
    const system_clock::time_point epoch{};
    struct Row {
        const char* name;
        system_clock::time_point at;
        std::uint64_t expected;
    };
    // Milliseconds are truncated, not rounded: 1'999'999'900 ns gives 1999, and 999'999 ns gives
    // 0. Times before the epoch give 0. The last row works out as 1'704'067'200 s × 1000 + 123 ms
    // = 1'704'067'200'123. duration_cast is needed because the clock's tick may be coarser than a
    // nanosecond.
    const std::vector<Row> rows = {
        {"the epoch", epoch, 0},
        {"1.9999999 s", epoch + duration_cast<system_clock::duration>(nanoseconds(1'999'999'900)),
         1999},
        {"just under a millisecond",
         epoch + duration_cast<system_clock::duration>(nanoseconds(999'999)), 0},
        {"exactly one millisecond", epoch + milliseconds(1), 1},
        {"one tick before the epoch", epoch - system_clock::duration(1), 0},
        {"years before the epoch", epoch - hours(24 * 365 * 10), 0},
        {"2024-01-01T00:00:00.123456789Z",
         epoch + seconds(1'704'067'200) +
             duration_cast<system_clock::duration>(nanoseconds(123'456'789)),
         1'704'067'200'123},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(now_unix_ms(row.at), row.expected);
    }
    // The no-argument overload must return a value past this constant, which shows it reads the
    // real clock and not the epoch.
    EXPECT_GT(now_unix_ms(), 1'704'067'200'000u) << "reads the real clock";
}

TEST(EnvDisplayPath, ReplacesInvalidBytesAndVerbatimPrefixes) {
    struct Row {
        const char* name;
        std::string path;
        std::string expected;
    };
    // Valid multibyte text passes through unchanged. A truncated sequence becomes one replacement
    // character, while an overlong form or an encoded surrogate becomes one per byte. Verbatim
    // prefixes are removed, and the network form becomes a plain double-backslash path. A path
    // that is already a plain network path is left as is.
    const std::vector<Row> rows = {
        {"plain", "/home/u/extension", "/home/u/extension"},
        {"valid multibyte text kept", "/tmp/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80",
         "/tmp/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80"},
        {"invalid bytes", "/tmp/\xff\xfe", "/tmp/\xef\xbf\xbd\xef\xbf\xbd"},
        {"truncated sequence is one replacement", "/a\xe2\x82/b", "/a\xef\xbf\xbd/b"},
        {"truncated at the end", "/a\xf0\x9f\x98", "/a\xef\xbf\xbd"},
        {"overlong form", "/\xc0\xaf", "/\xef\xbf\xbd\xef\xbf\xbd"},
        {"encoded surrogate", "/\xed\xa0\x80", "/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"verbatim network prefix", "\\\\?\\UNC\\server\\share", "\\\\server\\share"},
        {"verbatim prefix", "\\\\?\\C:\\dir", "C:\\dir"},
        {"plain network path untouched", "\\\\server\\share", "\\\\server\\share"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(display_path(fs::path(row.path)), row.expected);
    }
}

TEST(EnvOsErrorKind, NamesForLogFields) {
    struct Row {
        const char* name;
        std::error_code error;
        const char* kind;
    };
    // EACCES and EPERM share the name "PermissionDenied". A generic-category code gets the same
    // name as its system-category errno. An errno without a name, or a code from a non-errno
    // category such as future_errc, gives "Other".
    const std::vector<Row> rows = {
        {"missing file", {ENOENT, std::system_category()}, "NotFound"},
        {"access refused", {EACCES, std::system_category()}, "PermissionDenied"},
        {"operation not permitted", {EPERM, std::system_category()}, "PermissionDenied"},
        {"exists", {EEXIST, std::system_category()}, "AlreadyExists"},
        {"address in use", {EADDRINUSE, std::system_category()}, "AddrInUse"},
        {"connection refused", {ECONNREFUSED, std::system_category()}, "ConnectionRefused"},
        {"timed out", {ETIMEDOUT, std::system_category()}, "TimedOut"},
        {"invalid argument", {EINVAL, std::system_category()}, "InvalidInput"},
        {"not a folder", {ENOTDIR, std::system_category()}, "NotADirectory"},
        {"generic category", std::make_error_code(std::errc::no_such_file_or_directory),
         "NotFound"},
        {"unnamed errno", {EDOM, std::system_category()}, "Other"},
        {"not an errno at all", std::make_error_code(std::future_errc::broken_promise), "Other"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(os_error_kind(row.error), row.kind);
    }
}

// --- File helpers -------------------------------------------------------------------------

TEST(EnvFileWrite, AtomicWriteReplacesWholeAndCleansUp) {
    // Umask 022 makes the expected mode of the new file 0644.
    UmaskGuard umask_guard(022);
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    // The old content is longer than the replacement, so any leftover tail would show up in the
    // read below.
    write_bytes(file, "old content that is longer than the new one");

    ASSERT_TRUE(write_file_atomic(file, "new").has_value());
    EXPECT_EQ(read_bytes(file), "new");
    EXPECT_EQ(mode_of(file), 0644u);
    ASSERT_TRUE(write_file_atomic(file, "").has_value());
    EXPECT_EQ(read_bytes(file), "");
    // After two writes, the folder holds only the target, so any temporary file was renamed or
    // removed.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});

    struct Row {
        const char* name;
        fs::path target;
    };
    // A folder occupies the target name. A failed write must not replace the folder, disturb its
    // contents, or leave a temporary file in either folder.
    fs::create_directory(dir.path() / "occupied");
    write_bytes(dir.path() / "occupied" / "keep", "kept");
    const std::vector<Row> failures = {
        {"target is a folder", dir.path() / "occupied"},
        {"folder missing", dir.path() / "missing" / "file"},
    };
    for (const Row& row : failures) {
        SCOPED_TRACE(row.name);
        auto result = write_file_atomic(row.target, "bytes");
        ASSERT_FALSE(result.has_value());
        // The extra parentheses stop the comma inside the braced set from splitting the macro
        // arguments.
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"occupied", "settings.json"}));
        EXPECT_EQ(names_in(dir.path() / "occupied"), std::set<std::string>{"keep"});
        EXPECT_EQ(read_bytes(dir.path() / "occupied" / "keep"), "kept");
    }
}

TEST(EnvFileWrite, PrivateFileIsOwnerOnlyEvenWhenItExisted) {
    TempDir dir;
    struct Row {
        const char* name;
        mode_t umask;
        std::optional<mode_t> existing_mode;  // none: no file before
    };
    // Whatever the umask, and whatever mode an existing file had, the result must be 0600, and the
    // old, longer content must be fully replaced.
    const std::vector<Row> rows = {
        {"new file under a permissive umask", 0, std::nullopt},
        {"new file under the usual umask", 022, std::nullopt},
        {"existing world-readable file", 022, 0644},
        {"existing file open to everyone", 0, 0666},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UmaskGuard umask_guard(row.umask);
        // Each row gets a fresh name, so rows that pre-create a file never see an earlier row's
        // file.
        const fs::path file = dir.path() / ("wg" + std::to_string(n++) + ".conf");
        if (row.existing_mode) {
            write_bytes(file, "a longer previous content that must not survive");
            ::chmod(file.c_str(), *row.existing_mode);
        }
        ASSERT_TRUE(write_private_file(file, "[Interface]\n").has_value());
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(read_bytes(file), "[Interface]\n");
    }
    // A missing parent folder fails, and the error kind is expected to be "NotFound".
    auto missing = write_private_file(dir.path() / "missing" / "wg.conf", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(os_error_kind(missing.error()), "NotFound");
}

TEST(EnvFileRead, RegularFilesOnlyAndBounded) {
    TempDir dir;
    const fs::path& t = dir.path();
    write_bytes(t / "file", "hello");
    write_bytes(t / "empty", "");
    fs::create_directory(t / "folder");
    fs::create_symlink(t / "file", t / "link");
    fs::create_symlink(t / "gone", t / "dangling");
    // A FIFO with no writer: a plain open for reading would block until a writer appears. The test
    // finishing at all proves read_file does not wait on it.
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);

    struct Row {
        const char* name;
        fs::path file;
        std::size_t limit;
        std::optional<std::string> expected;
    };
    // The limit is inclusive: the five-byte file is read with a limit of 5 and refused with 4.
    // Links to files are followed. Dangling links, missing paths, folders and FIFOs give
    // std::nullopt.
    const std::vector<Row> rows = {
        {"regular file", t / "file", 100, "hello"},
        {"empty file", t / "empty", 100, ""},
        {"exactly at the limit", t / "file", 5, "hello"},
        {"over the limit", t / "file", 4, std::nullopt},
        {"link to a file", t / "link", 100, "hello"},
        {"dangling link", t / "dangling", 100, std::nullopt},
        {"missing", t / "missing", 100, std::nullopt},
        {"folder", t / "folder", 100, std::nullopt},
        {"FIFO without a writer does not block", t / "fifo", 100, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_file(row.file, row.limit), row.expected);
    }
}
