// The browser and extension commands through the real dispatch: browsers found on PATH, a browser
// really started (and what it inherits), and the extension folder the program carries.

#include "app/commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/dispatch.h"
#include "core/fs.h"
#include "core/unique_fd.h"
#include "runtime/runtime.h"
#include "support/shell_double.h"
#include "support/temp_dir.h"
#include "unit/bridge/env_guard.h"

namespace lumarth::bridge_test {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

class BridgeCommands : public ::testing::Test {
protected:
    core::Answer command(const std::string& name, Json args = Json::object()) {
        core::Dispatcher dispatcher(app::command_table(), std::make_shared<core::ManagedStates>(),
                                    runtime);
        auto call = test_support::make_call(name, std::move(args), app);
        EXPECT_TRUE(dispatcher.invoke_handler(std::move(call.call)));
        EXPECT_TRUE(call.answered_now()) << name << " answers in place";
        return call.answer.get();
    }
    static std::string text(const core::Answer& answer) {
        return (answer.ok ? "ok " : "err ") + answer.json;
    }

    // A fake browser: records its arguments and its open descriptors, then exits. The record
    // appears whole (written aside, then renamed), so a test that sees it can read it at once.
    fs::path add_browser(const fs::path& folder, const char* name) {
        const fs::path file = folder / name;
        fs::create_directories(folder);
        std::ofstream(file) << "#!/usr/bin/python3\n"
                               "import json, os, sys\n"
                               "fds = {n: os.readlink('/proc/self/fd/' + n)\n"
                               "       for n in os.listdir('/proc/self/fd')\n"
                               "       if os.path.exists('/proc/self/fd/' + n)}\n"
                               "with open(sys.argv[0] + '.ran.part', 'w') as f:\n"
                               "    json.dump({'args': sys.argv[1:], 'fds': fds}, f)\n"
                               "os.rename(sys.argv[0] + '.ran.part', sys.argv[0] + '.ran')\n";
        fs::permissions(file, fs::perms(0755));
        return file;
    }

    test_support::TempDir dir;
    EnvGuard env;
    runtime::Runtime runtime{runtime::RuntimeOptions{.worker_threads = 1}};
    std::shared_ptr<test_support::AppDouble> app = std::make_shared<test_support::AppDouble>();
};

TEST_F(BridgeCommands, InstalledBrowsersAreThoseOnPath) {
    env.set("PATH", (dir.path() / "a").string() + ":" + (dir.path() / "b").string());
    EXPECT_EQ(text(command("installed_browsers")), "ok []");
    add_browser(dir.path() / "b", "brave-browser");
    add_browser(dir.path() / "a", "chromium-browser");
    EXPECT_EQ(text(command("installed_browsers")), R"(ok ["chrome","brave"])");
    env.set("PATH", std::nullopt);
    EXPECT_EQ(text(command("installed_browsers")), "ok []");
}

TEST_F(BridgeCommands, ABrowserIsStartedWithThePageAndInheritsNoDescriptors) {
    env.set("PATH", (dir.path() / "bin").string());
    const fs::path chromium = add_browser(dir.path() / "bin", "chromium-browser");
    // A descriptor this process would pass on if the spawner let it: a socket without CLOEXEC,
    // as a listening socket would be.
    core::UniqueFd leak(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(leak.valid());
    // The standard streams are the program's own: standard input is a pipe for this call, and the
    // browser must get that pipe, not /dev/null.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    core::UniqueFd saved_input(::fcntl(0, F_DUPFD_CLOEXEC, 3)), input_read(input[0]),
        input_write(input[1]);
    ASSERT_EQ(::dup2(input_read.get(), 0), 0);

    const core::Answer opened = command("open_browser_extensions", Json{{"browser", "chrome"}});
    ::dup2(saved_input.get(), 0);
    EXPECT_EQ(text(opened), "ok null");
    fs::path ran = chromium;
    ran += ".ran";
    for (int i = 0; i < 500 && !fs::exists(ran); ++i) std::this_thread::sleep_for(10ms);
    auto record = core::json_parse(core::read_file(ran).value_or(""));
    ASSERT_TRUE(record) << "the browser did not run";
    EXPECT_EQ((*record)["args"], Json::array({"chrome://extensions"}));
    EXPECT_TRUE((*record)["fds"].value("0", "").starts_with("pipe:")) << (*record)["fds"].dump();
    for (const auto& [fd, target] : (*record)["fds"].items()) {
        SCOPED_TRACE(fd + " -> " + target.get<std::string>());
        EXPECT_FALSE(target.get<std::string>().starts_with("socket:"));
        // Beyond the standard three, only the folder it opened itself to list them.
        if (std::stoi(fd) > 2) EXPECT_TRUE(target.get<std::string>().starts_with("/proc/"));
    }
    EXPECT_LE((*record)["fds"].size(), 4u);

    // Nothing of it is left to reap here: no zombie child of this process.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(10ms);
        if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    fs::remove(ran);
    EXPECT_EQ(text(command("open_browser_store", Json{{"browser", "chrome"}})), "ok null");
    for (int i = 0; i < 500 && !fs::exists(ran); ++i) std::this_thread::sleep_for(10ms);
    record = core::json_parse(core::read_file(ran).value_or(""));
    ASSERT_TRUE(record);
    EXPECT_EQ(
        (*record)["args"],
        Json::array({"https://chromewebstore.google.com/detail/hlmkeoabfgjcnpdaiokbmhefgclanpjd"}));
}

TEST_F(BridgeCommands, BrowsersThatCannotBeOpened) {
    env.set("PATH", (dir.path() / "bin").string());
    fs::create_directories(dir.path() / "bin");
    std::ofstream(dir.path() / "bin" / "brave") << "#!/bin/sh\n";
    fs::permissions(dir.path() / "bin" / "brave", fs::perms(0644));
    struct Row {
        const char* name;
        const char* command;
        Json args;
        const char* answer;
    };
    const Row rows[] = {
        {"opera is not launchable", "open_browser_store", Json{{"browser", "opera"}},
         R"(err {"code":"VALIDATION_FAILED","retryable":false})"},
        {"vivaldi is not launchable", "open_browser_extensions", Json{{"browser", "vivaldi"}},
         R"(err {"code":"VALIDATION_FAILED","retryable":false})"},
        {"edge is not installed", "open_browser_store", Json{{"browser", "edge"}},
         R"(err {"code":"BROWSER_NOT_FOUND","retryable":false})"},
        {"brave is there but cannot run", "open_browser_extensions", Json{{"browser", "brave"}},
         R"(err {"code":"BROWSER_NOT_FOUND","retryable":false})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(command(row.command, row.args)), row.answer);
    }
    EXPECT_EQ(text(command("installed_browsers")), R"(ok ["brave"])");
    EXPECT_FALSE(command("open_browser_store", Json::object()).ok) << "the browser is required";
}

// The test program sits beside the built program, where the build copies the extension.
TEST_F(BridgeCommands, TheExtensionFolderIsTheCarriedOneOrItsCopyInAnAppImage) {
    const fs::path carried = fs::read_symlink("/proc/self/exe").parent_path() / "browser-extension";
    ASSERT_TRUE(fs::exists(carried / "manifest.json"));
    env.set("APPIMAGE", std::nullopt);
    EXPECT_EQ(text(command("extension_folder")), "ok " + Json(carried.string()).dump());

    env.set("APPIMAGE", (dir.path() / "Lumarth.AppImage").string());
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    const fs::path copy = dir.path() / "data" / "app.lumarth.desktop" / "browser-extension";
    EXPECT_EQ(text(command("extension_folder")), "ok " + Json(copy.string()).dump());
    EXPECT_EQ(core::read_file(copy / "manifest.json"), core::read_file(carried / "manifest.json"));
    EXPECT_EQ(core::read_file(copy / "service_worker.js"),
              core::read_file(carried / "service_worker.js"));

    EXPECT_EQ(text(command("reveal_extension_folder")), "ok " + Json(copy.string()).dump());
    EXPECT_EQ(app->revealed, std::vector<fs::path>{copy / "manifest.json"});
    app->reveal_fails = true;
    EXPECT_EQ(text(command("reveal_extension_folder")),
              R"(err {"code":"INTERNAL","retryable":false})");

    // No data folder for the copy: the extension cannot be offered.
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    app->reveal_fails = false;
    EXPECT_EQ(text(command("reveal_extension_folder")),
              R"(err {"code":"EXTENSION_MISSING","retryable":false})");
    EXPECT_EQ(app->revealed.size(), 1u) << "nothing is revealed";
}

}  // namespace
}  // namespace lumarth::bridge_test
