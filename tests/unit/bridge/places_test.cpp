// Where the bridge puts and finds things: the socket path, the manifests of the nine browsers,
// the browsers on PATH and the extension folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bridge/commands.h"
#include "bridge/register.h"
#include "bridge/server.h"
#include "bridge/state.h"
#include "core/fs.h"
#include "core/unique_fd.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "unit/bridge/env_guard.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarth::bridge;
using lumarth::bridge_test::EnvGuard;
using lumarth::test_support::LogCapture;
using lumarth::test_support::TempDir;

void write_text(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const fs::path& file) {
    return lumarth::core::read_file(file).value_or("<missing>");
}

// ---- socket path -------------------------------------------------------------------------

TEST(BridgePlaces, SocketPathPrefersTheRuntimeFolderWhenItFits) {
    const std::string runtime_89(89, 'r');  // "/" + 89 + "/lumarth-bridge.sock" > 100
    const std::string runtime_80 = "/" + std::string(79, 'r');  // 80 + 20 = 100 bytes exactly
    const fs::path short_config = "/home/u/.config/app.lumarth.desktop";
    const fs::path long_config = "/" + std::string(88, 'c');  // 89 + "/bridge.sock" = 101
    struct Row {
        const char* name;
        std::optional<std::string> runtime_dir;
        std::optional<fs::path> config;
        std::optional<fs::path> expected;
    };
    const Row rows[] = {
        {"runtime folder", "/run/user/1000", short_config, "/run/user/1000/lumarth-bridge.sock"},
        {"exactly 100 bytes", runtime_80, short_config, runtime_80 + "/lumarth-bridge.sock"},
        {"runtime path too long", "/" + runtime_89, short_config, short_config / "bridge.sock"},
        {"relative runtime folder", "run/user", short_config, short_config / "bridge.sock"},
        {"empty runtime folder", "", short_config, short_config / "bridge.sock"},
        {"no runtime folder", std::nullopt, short_config, short_config / "bridge.sock"},
        {"both too long", "/" + runtime_89, long_config, std::nullopt},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            bridge_socket_path(row.runtime_dir ? row.runtime_dir->c_str() : nullptr, row.config),
            row.expected);
    }
}

// ---- manifests ---------------------------------------------------------------------------

const char* const kManifest =
    "{\n"
    "  \"allowed_origins\": [\n"
    "    \"chrome-extension://hlmkeoabfgjcnpdaiokbmhefgclanpjd/\",\n"
    "    \"chrome-extension://nejdpamofhkbcglieopmdanbjfkhcgle/\"\n"
    "  ],\n"
    "  \"description\": \"Lumarth\",\n"
    "  \"name\": \"app.lumarth.bridge\",\n"
    "  \"path\": \"/opt/Lumarth \\\"x\\\"/lumarth\",\n"
    "  \"type\": \"stdio\"\n"
    "}\n";

TEST(BridgeManifests, TheManifestBytes) {
    EXPECT_EQ(native_host_manifest("/opt/Lumarth \"x\"/lumarth"), kManifest);
}

std::vector<fs::path> manifest_files(const fs::path& base) {
    std::vector<fs::path> files;
    for (std::string_view folder : kBrowserConfigFolders) {
        files.push_back(base / folder / "NativeMessagingHosts" / "app.lumarth.bridge.json");
    }
    return files;
}

TEST(BridgeManifests, NineFoldersWrittenOnceAndRewrittenWhenTheProgramMoves) {
    TempDir dir;
    const fs::path base = dir.path() / "config";
    const std::string first = native_host_manifest("/opt/lumarth/lumarth");

    auto written = write_native_host_manifests(base, first);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 9u);
    for (const fs::path& file : manifest_files(base)) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(read_text(file), first);
    }
    EXPECT_TRUE(fs::exists(base / "BraveSoftware/Brave-Browser/NativeMessagingHosts"));
    EXPECT_FALSE(fs::exists(base / "opera")) << "Opera gets no manifest";

    written = write_native_host_manifests(base, first);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 0u) << "unchanged files are left alone";

    write_text(manifest_files(base)[4], "{}");  // edited by hand
    written = write_native_host_manifests(base, first);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 1u);

    const std::string moved = native_host_manifest("/home/u/Apps/lumarth");
    written = write_native_host_manifests(base, moved);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 9u);
    for (const fs::path& file : manifest_files(base)) EXPECT_EQ(read_text(file), moved);
}

TEST(BridgeManifests, OneUnwritableFolderDoesNotStopTheOthers) {
    TempDir dir;
    const fs::path base = dir.path() / "config";
    // A file where Chromium's folder would be: even the superuser cannot make a folder there.
    write_text(base / "chromium", "not a folder");
    const std::string manifest = native_host_manifest("/opt/lumarth/lumarth");
    auto written = write_native_host_manifests(base, manifest);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 8u);

    // Nothing can be written anywhere: the first failure is the outcome.
    const fs::path blocked = dir.path() / "blocked";
    write_text(blocked, "a file, not a folder");
    auto failed = write_native_host_manifests(blocked, manifest);
    ASSERT_FALSE(failed);
}

// What someone else put at a manifest's path is never followed or waited on: a FIFO (which a
// plain open for writing would block on for good) or a folder fails that browser alone and stays
// as it is; a link is replaced by the manifest itself, its target untouched, even when the target
// holds the very bytes.
TEST(BridgeManifests, WhatStandsAtAManifestPathIsNeitherFollowedNorWaitedOn) {
    TempDir dir;
    const fs::path base = dir.path() / "config";
    const std::vector<fs::path> files = manifest_files(base);
    const std::string manifest = native_host_manifest("/opt/lumarth/lumarth");
    for (const fs::path& file : files) fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(files[3].c_str(), 0644), 0);  // chromium
    fs::create_directories(files[8]);                // vivaldi: a folder by the manifest's name
    const fs::path elsewhere = dir.path() / "elsewhere.json";
    write_text(elsewhere, "someone else's");
    fs::create_symlink(elsewhere, files[0]);  // google-chrome
    const fs::path same = dir.path() / "same.json";
    write_text(same, manifest);
    fs::create_symlink(same, files[4]);  // microsoft-edge

    lumarth::core::UniqueFd reader;  // outlives the writer, should it need letting go
    auto writing =
        std::async(std::launch::async, [&] { return write_native_host_manifests(base, manifest); });
    if (writing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        reader = lumarth::core::UniqueFd(::open(files[3].c_str(), O_RDONLY | O_NONBLOCK));
        FAIL() << "the registration waits on the FIFO";
    }
    auto written = writing.get();
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 7u);

    struct stat info {};
    ASSERT_EQ(::lstat(files[3].c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO stays";
    EXPECT_TRUE(fs::is_directory(files[8]));
    for (std::size_t i : {0u, 4u}) {
        SCOPED_TRACE(files[i].string());
        EXPECT_FALSE(fs::is_symlink(files[i]));
        EXPECT_EQ(read_text(files[i]), manifest);
    }
    EXPECT_EQ(read_text(elsewhere), "someone else's");
    for (std::size_t i : {1u, 2u, 5u, 6u, 7u}) EXPECT_EQ(read_text(files[i]), manifest);
    // No temporary file is left beside a manifest.
    for (const fs::path& file : files) {
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            EXPECT_EQ(entry.path().filename(), kManifestFileName) << entry.path();
        }
    }
}

struct RegisterRow {
    const char* name;
    std::optional<std::string> xdg_config_home;  // relative to the temp folder when not absolute
    std::optional<std::string> home;
    bool registered;
    const char* folder_used;  // relative to the temp folder
    const char* kind = "";
};

TEST(BridgeManifests, RegistrationPicksTheConfigurationBaseAndSetsTheFlag) {
    const RegisterRow rows[] = {
        {"XDG_CONFIG_HOME absolute", "xdg", "home", true, "xdg"},
        {"XDG_CONFIG_HOME relative is ignored", "relative", "home", true, "home/.config"},
        {"XDG_CONFIG_HOME empty is ignored", "", "home", true, "home/.config"},
        {"neither usable", std::nullopt, std::nullopt, false, "", "NotFound"},
    };
    for (const RegisterRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        EnvGuard env;
        auto absolute = [&](const std::optional<std::string>& value) -> std::optional<std::string> {
            if (!value || value->empty() || *value == "relative") return value;
            return (dir.path() / *value).string();
        };
        env.set("XDG_CONFIG_HOME", absolute(row.xdg_config_home));
        env.set("HOME", absolute(row.home));
        env.set("APPIMAGE", std::nullopt);
        LogCapture log;
        BridgeState state(nullptr, InterfaceLink{});
        register_native_host(state);
        EXPECT_EQ(state.registered(), row.registered);
        std::vector<lumarth::core::Json> events;
        for (const auto& e : log.events()) events.push_back(e.fields);
        ASSERT_EQ(events.size(), 1u);
        if (row.registered) {
            EXPECT_EQ(events[0].dump(),
                      R"({"event":"bridge.registered","manifest_written":false,"keys_written":9})");
            const fs::path file = dir.path() / row.folder_used /
                                  "vivaldi/NativeMessagingHosts/app.lumarth.bridge.json";
            EXPECT_EQ(read_text(file), native_host_manifest(fs::read_symlink("/proc/self/exe")));
        } else {
            EXPECT_EQ(
                events[0].dump(),
                std::string(R"({"event":"bridge.register_failed","kind":")") + row.kind + "\"}");
        }
    }
}

// ---- browsers on PATH ----------------------------------------------------------------------

struct PathWorld {
    TempDir dir;
    EnvGuard env;
    fs::path early = dir.path() / "early";
    fs::path late = dir.path() / "late";
    PathWorld() {
        fs::create_directories(early);
        fs::create_directories(late);
        env.set("PATH", early.string() + ":" + late.string());
    }
    fs::path add(const fs::path& folder, const char* name, bool executable = true) {
        const fs::path file = folder / name;
        write_text(file, "#!/bin/sh\nexit 0\n");
        fs::permissions(file, executable ? fs::perms(0755) : fs::perms(0644));
        return file;
    }
};

TEST(BridgeBrowsers, InstalledBrowsersAreFoundOnPathInTableOrder) {
    struct Row {
        const char* name;
        std::vector<std::pair<bool, const char*>> files;  // (in the early folder?, name)
        std::vector<std::string> installed;
    };
    const Row rows[] = {
        {"nothing", {}, {}},
        {"only chromium-browser", {{false, "chromium-browser"}}, {"chrome"}},
        {"all three, listed in table order",
         {{false, "brave"}, {true, "microsoft-edge"}, {false, "google-chrome"}},
         {"chrome", "edge", "brave"}},
        {"brave without the execute bit counts", {{true, "brave"}}, {"brave"}},
        {"a folder with a browser's name does not count", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PathWorld w;
        for (const auto& [early, name] : row.files) {
            w.add(early ? w.early : w.late, name, std::string_view(name) != "brave");
        }
        if (std::string_view(row.name).starts_with("a folder")) {
            fs::create_directories(w.early / "google-chrome");
        }
        EXPECT_EQ(installed_browsers(), row.installed);
    }
}

TEST(BridgeBrowsers, EveryFolderIsTriedForTheFirstNameBeforeTheSecond) {
    PathWorld w;
    w.add(w.early, "google-chrome");
    const fs::path stable = w.add(w.late, "google-chrome-stable");
    EXPECT_EQ(find_browser_executable(launchable_browsers()[0]), stable);
}

TEST(BridgeBrowsers, OpeningAPageStartsTheBrowserWithThatPage) {
    PathWorld w;
    const fs::path chromium = w.add(w.late, "chromium-browser");
    w.add(w.late, "brave", false);
    std::vector<std::pair<fs::path, std::vector<std::string>>> started;
    ProgramStarter starter = [&](const fs::path& program, const std::vector<std::string>& args) {
        started.emplace_back(program, args);
        return ::access(program.c_str(), X_OK) == 0;
    };
    struct Row {
        const char* name;
        const char* browser;
        BrowserPage page;
        const char* error;  // empty on success
    };
    const Row rows[] = {
        {"extensions page", "chrome", BrowserPage::extensions, ""},
        {"store page", "chrome", BrowserPage::store, ""},
        {"opera is not launchable", "opera", BrowserPage::store, "VALIDATION_FAILED"},
        {"vivaldi is not launchable", "vivaldi", BrowserPage::extensions, "VALIDATION_FAILED"},
        {"ids are exact", "Chrome", BrowserPage::store, "VALIDATION_FAILED"},
        {"edge is not installed", "edge", BrowserPage::store, "BROWSER_NOT_FOUND"},
        {"brave cannot be started", "brave", BrowserPage::extensions, "BROWSER_NOT_FOUND"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto opened = open_browser_page(row.browser, row.page, starter);
        if (*row.error == '\0') {
            EXPECT_TRUE(opened);
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().code, row.error);
            EXPECT_FALSE(opened.error().retryable);
        }
    }
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0].first, chromium);
    EXPECT_EQ(started[0].second, std::vector<std::string>{"chrome://extensions"});
    EXPECT_EQ(started[1].second, std::vector<std::string>{std::string(kExtensionStorePage)});
    EXPECT_EQ(started[2].second, std::vector<std::string>{"brave://extensions"});
}

// ---- the extension folder ---------------------------------------------------------------

struct ExtensionWorld {
    TempDir dir;
    fs::path resources = dir.path() / "lib";
    fs::path data = dir.path() / "data";
    fs::path bundle = resources / "browser-extension";
    fs::path copy = data / "browser-extension";
    ExtensionWorld() {
        write_text(bundle / "manifest.json", R"({"version":"1.0"})");
        write_text(bundle / "service_worker.js", "// v1\n");
        write_text(bundle / "icons/icon.png", "png");
        fs::permissions(bundle / "service_worker.js", fs::perms(0640));
        fs::create_symlink("/etc/passwd", bundle / "link");
    }
    ExtensionPlaces places(bool appimage) const {
        return ExtensionPlaces{resources, data, appimage};
    }
};

TEST(BridgeExtension, OutsideAnAppImageTheResourceFolderItselfIsUsed) {
    ExtensionWorld w;
    auto folder = extension_folder_path(w.places(false));
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, w.bundle);
    EXPECT_FALSE(fs::exists(w.data));
}

TEST(BridgeExtension, AnAppImageCopiesTheFolderOnceUntilItsManifestChanges) {
    ExtensionWorld w;
    write_text(w.data / "browser-extension.new/leftover", "from a broken run");

    auto folder = extension_folder_path(w.places(true));
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, w.copy);
    EXPECT_EQ(read_text(w.copy / "manifest.json"), R"({"version":"1.0"})");
    EXPECT_EQ(read_text(w.copy / "icons/icon.png"), "png");
    EXPECT_EQ(fs::status(w.copy / "service_worker.js").permissions(), fs::perms(0640));
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.copy / "link"))) << "links are skipped";
    EXPECT_FALSE(fs::exists(w.data / "browser-extension.new"));

    // Unchanged manifest: the copy stays as it is, even where it differs otherwise.
    write_text(w.copy / "service_worker.js", "// touched\n");
    ASSERT_TRUE(extension_folder_path(w.places(true)));
    EXPECT_EQ(read_text(w.copy / "service_worker.js"), "// touched\n");

    // An update changes the manifest: the copy is replaced whole.
    write_text(w.bundle / "manifest.json", R"({"version":"2.0"})");
    write_text(w.copy / "stale", "only in the old copy");
    ASSERT_TRUE(extension_folder_path(w.places(true)));
    EXPECT_EQ(read_text(w.copy / "manifest.json"), R"({"version":"2.0"})");
    EXPECT_EQ(read_text(w.copy / "service_worker.js"), "// v1\n");
    EXPECT_FALSE(fs::exists(w.copy / "stale"));
}

TEST(BridgeExtension, AMissingOrUnusableExtensionIsExtensionMissing) {
    struct Row {
        const char* name;
        void (*spoil)(ExtensionWorld&);
        bool appimage;
    };
    const Row rows[] = {
        {"no manifest", [](ExtensionWorld& w) { fs::remove(w.bundle / "manifest.json"); }, false},
        {"no bundle", [](ExtensionWorld& w) { fs::remove_all(w.bundle); }, true},
        {"data folder is a file", [](ExtensionWorld& w) { write_text(w.data, "file"); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExtensionWorld w;
        row.spoil(w);
        auto folder = extension_folder_path(w.places(row.appimage));
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().code, "EXTENSION_MISSING");
    }
    ExtensionWorld w;
    auto none = extension_folder_path(ExtensionPlaces{std::nullopt, w.data, false});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, "EXTENSION_MISSING");
    auto no_data = extension_folder_path(ExtensionPlaces{w.resources, std::nullopt, true});
    ASSERT_FALSE(no_data);
    EXPECT_EQ(no_data.error().code, "EXTENSION_MISSING");
}

TEST(BridgeExtension, TheResourceFolderOfAnInstalledAndOfABuiltProgram) {
    TempDir dir;
    write_text(dir.path() / "usr/bin/lumarth", "");
    fs::create_directories(dir.path() / "usr/lib/lumarth");
    write_text(dir.path() / "build/lumarth", "");
    fs::create_symlink(dir.path() / "usr/bin/lumarth", dir.path() / "installed");
    fs::create_symlink(dir.path() / "build/lumarth", dir.path() / "built");
    EXPECT_EQ(application_resource_dir(dir.path() / "installed"), dir.path() / "usr/lib/lumarth");
    EXPECT_EQ(application_resource_dir(dir.path() / "built"), dir.path() / "build");
    EXPECT_EQ(application_resource_dir(dir.path() / "missing"), std::nullopt);
}

}  // namespace
