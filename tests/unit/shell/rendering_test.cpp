#include "shell/rendering.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace lumarth::shell;

TEST(ShellRendering, RenderNodeMeansAGpu) {
    struct Row {
        std::string name;
        std::vector<std::string> entries;
        bool folder;  // false: the folder does not exist
        bool gpu;
    };
    const std::vector<Row> rows = {
        {"no /dev/dri at all", {}, false, false},
        {"an empty folder", {}, true, false},
        {"a display card without a render node", {"card0", "by-path"}, true, false},
        {"a render node", {"card0", "renderD128"}, true, true},
        {"only the prefix", {"renderD"}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        lumarth::test_support::TempDir temp;
        const std::filesystem::path dri = temp.path() / "dri";
        if (row.folder) std::filesystem::create_directory(dri);
        for (const std::string& entry : row.entries) std::ofstream(dri / entry).put('\n');
        EXPECT_EQ(has_render_node(dri), row.gpu);
    }
}
