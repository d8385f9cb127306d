#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"

using namespace lumarth::app;

namespace {

std::vector<std::string_view> view(const std::vector<std::string>& args) {
    return {args.begin(), args.end()};
}

}  // namespace

TEST(ModeChoice, ForgetWinsWhereverItStandsAndFlagsMatchWhole) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        LaunchMode mode;
    };
    const std::vector<Row> rows = {
        {"no arguments", {"/usr/bin/lumarth"}, LaunchMode::desktop},
        {"forget last", {"lumarth", "--minimized", "--forget-this-pc"}, LaunchMode::forget},
        {"forget first", {"lumarth", "--forget-this-pc", "x"}, LaunchMode::forget},
        {"forget beside an extension origin",
         {"lumarth", "chrome-extension://abc/", "--forget-this-pc"},
         LaunchMode::forget},
        {"forget as the program path", {"--forget-this-pc"}, LaunchMode::forget},
        {"forget with a value", {"lumarth", "--forget-this-pc=1"}, LaunchMode::desktop},
        {"forget in capitals", {"lumarth", "--Forget-this-pc"}, LaunchMode::desktop},
        {"forget with a blank", {"lumarth", "--forget-this-pc "}, LaunchMode::desktop},
        {"extension origin",
         {"lumarth", "chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"},
         LaunchMode::host},
        {"bare extension scheme", {"lumarth", "chrome-extension://"}, LaunchMode::host},
        {"origin after a window id",
         {"lumarth", "--parent-window=0", "chrome-extension://a/"},
         LaunchMode::host},
        {"origin as the program path", {"chrome-extension://a/"}, LaunchMode::desktop},
        {"scheme cut short", {"lumarth", "chrome-extension:/"}, LaunchMode::desktop},
        {"other browser scheme", {"lumarth", "moz-extension://a/"}, LaunchMode::desktop},
        {"bytes that are not UTF-8", {"lumarth", "\xff\xfe", "--minimized"}, LaunchMode::desktop},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto args = view(row.args);
        EXPECT_EQ(choose_mode(args), row.mode);
    }
}

TEST(ModeChoice, StartHiddenNeedsTheTrayAndTheMinimizedFlag) {
    struct Row {
        const char* name;
        bool tray_keeps_it;
        std::vector<std::string> args;
        bool hidden;
    };
    const std::vector<Row> rows = {
        {"minimized with tray", true, {"lumarth", "--minimized"}, true},
        {"minimized as program path", true, {"--minimized"}, true},
        {"minimized without tray", false, {"lumarth", "--minimized"}, false},
        {"tray without flag", true, {"lumarth"}, false},
        {"flag with a value", true, {"lumarth", "--minimized=1"}, false},
        {"flag in capitals", true, {"lumarth", "--MINIMIZED"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto args = view(row.args);
        EXPECT_EQ(start_hidden_flag(row.tray_keeps_it, args), row.hidden);
    }
}
