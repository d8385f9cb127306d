// Every command that takes a path, given one that holds a NUL byte. The system reads a path only
// up to its first NUL, so such a path names another file than the one the command checked (the
// extension after the NUL passes the check, the file before it is read or overwritten). Each is
// refused before anything is read or written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dispatch.h"
#include "support/temp_dir.h"
#include "tools/pictures/encode.h"
#include "tools/pictures/picture.h"

namespace lumarth::tools_test {
namespace {

namespace fs = std::filesystem;

const Json kConfig = {{"address", "10.66.0.2/32"},
                      {"dns", Json::array()},
                      {"peer",
                       {{"publicKey", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo="},
                        {"endpoint", "192.0.2.7:51820"},
                        {"allowedIps", {"0.0.0.0/0"}},
                        {"persistentKeepalive", 0}}}};

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string refusal(const char* path, const char* code) {
    return std::string(R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":")") +
           path + R"(","code":")" + code + R"("}]})";
}

TEST(PathArguments, APathHoldingANulIsRefusedAndNothingIsReadOrWritten) {
    test_support::TempDir dir("nul-paths");
    const fs::path picture = dir.path() / "cam.png";
    const fs::path notes = dir.path() / "notes.txt";
    {
        auto png = pictures::encode_png(pictures::make_picture(16, 16, 3));
        ASSERT_TRUE(png);
        std::ofstream(picture, std::ios::binary) << *png;
        std::ofstream(notes) << "my notes\n";
    }
    const std::string nul(1, '\0');
    ToolsDispatch tools;
    const auto prepared = tools.invoke("relay_prepare_key", Json::object());
    ASSERT_TRUE(prepared.ok) << prepared.json;
    const std::string request_id = (*core::json_parse(prepared.json))["requestId"];

    // The picture itself is one the check reads.
    const auto analysed = tools.invoke_task("post_analyze", Json{{"path", picture.string()}});
    ASSERT_TRUE(analysed.ok) << analysed.json;

    struct Row {
        const char* name;
        const char* command;
        Json args;
        bool task;
        std::string refusal;
    };
    const std::vector<Row> rows = {
        {"a picture to check, named before the NUL",
         "post_analyze",
         {{"path", picture.string() + nul + ".nothing"}},
         true,
         refusal("image", "unreadable")},
        {"a picture to copy, named before the NUL",
         "post_export",
         {{"source", picture.string() + nul + ".png"},
          {"destination", (dir.path() / "copy.png").string()},
          {"redactions", Json::array()}},
         true,
         refusal("image", "unreadable")},
        {"a file to write the copy to, named before the NUL",
         "post_export",
         {{"source", picture.string()},
          {"destination", notes.string() + nul + ".png"},
          {"redactions", Json::array()}},
         true,
         refusal("image", "unwritable")},
        {"a relay configuration file, named before the NUL",
         "relay_write_config",
         {{"requestId", request_id},
          {"config", kConfig},
          {"destination", (dir.path() / "wg0.conf").string() + nul + ".conf"}},
         false,
         refusal("destination", "invalid_path")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = row.task ? tools.invoke_task(row.command, row.args)
                                     : tools.invoke(row.command, row.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, row.refusal);
    }

    EXPECT_EQ(read_all(notes), "my notes\n");
    EXPECT_FALSE(fs::exists(dir.path() / "copy.png"));
    EXPECT_FALSE(fs::exists(dir.path() / "wg0.conf"));
    // The relay key was not used up: it is still there for a destination that can be written.
    const auto written = tools.invoke("relay_write_config",
                                      Json{{"requestId", request_id},
                                           {"config", kConfig},
                                           {"destination", (dir.path() / "wg1.conf").string()}});
    EXPECT_TRUE(written.ok) << written.json;
}

}  // namespace
}  // namespace lumarth::tools_test
