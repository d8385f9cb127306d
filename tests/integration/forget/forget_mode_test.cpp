// Runs the real program in its forget mode and checks what it leaves on disk.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_lumarth.h"

namespace fs = std::filesystem;
using lumarth::test_support::run_lumarth;

namespace {

// Collects directories as well as files, as full paths in no fixed order; callers only test for
// emptiness or filter the result.
std::vector<fs::path> tree(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path());
    return out;
}

class ForgetMode : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test processes apart, and remove_all first clears anything
        // left by an earlier run that had the same id.
        root = fs::path(::testing::TempDir()) / ("forget-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "cwd");
        fs::create_directories(root / "home");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(ForgetMode, WithoutAConfigurationDirectoryExitsCleanlyAndCreatesNothing) {
    struct Row {
        const char* name;
        std::vector<std::string> env;
    };
    const std::vector<Row> rows = {
        {"neither variable", {"PATH=/usr/bin:/bin"}},
        {"both relative", {"PATH=/usr/bin:/bin", "HOME=home", "XDG_CONFIG_HOME=cfg"}},
        {"both empty", {"PATH=/usr/bin:/bin", "HOME=", "XDG_CONFIG_HOME="}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"--forget-this-pc"}, {"chrome-extension://a/", "--forget-this-pc"}}) {
            EXPECT_EQ(run_lumarth(args, row.env, root / "cwd"), 0);
            EXPECT_TRUE(tree(root / "cwd").empty());
            EXPECT_TRUE(tree(root / "home").empty());
        }
    }
}

TEST_F(ForgetMode, LeavesSettingsUntouchedAndWritesNoLog) {
    fs::path config = root / "home" / ".config" / "app.lumarth.desktop";
    fs::create_directories(config);
    const std::string settings =
        "{\n  \"apiBaseUrl\": \"https://api.example.test\",\n  \"motion\": \"system\"\n}";
    { std::ofstream(config / "settings.json") << settings; }
    // The write time is recorded so the test can show the file was not rewritten, even with
    // identical content.
    auto before = fs::last_write_time(config / "settings.json");

    EXPECT_EQ(run_lumarth({"--forget-this-pc"},
                          {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string()}, root / "cwd"),
              0);
    std::ifstream in(config / "settings.json");
    std::string after((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(after, settings);
    EXPECT_EQ(fs::last_write_time(config / "settings.json"), before);
    EXPECT_FALSE(fs::exists(root / "home" / ".local"));  // no data folder, so no log
    std::vector<fs::path> files;  // the platform may make empty folders; no file of ours
    for (const fs::path& p : tree(root / "home")) {
        if (fs::is_regular_file(p)) files.push_back(p);
    }
    // Directories are filtered out first, so only a stray file such as a log could break this
    // comparison.
    EXPECT_EQ(files, std::vector<fs::path>{config / "settings.json"});
}

}  // namespace
