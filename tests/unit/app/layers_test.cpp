// The folders under src/ are layers: each may include only itself and the layers below it, the
// same that its library links in CMakeLists.txt. Command bodies belong to src/app, the one layer
// that sees all others; a module that includes a layer above it drags that layer into every
// program and test that links the module.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path source_root() {
    return fs::weakly_canonical(fs::path(LUMARTH_TEST_FIXTURES) / ".." / "..") / "src";
}

// What each layer may include besides itself. src/app, which puts the program together, may
// include every layer; a folder not named here has not been given its place yet and is not
// checked as an includer.
const std::map<std::string, std::set<std::string>>& allowed() {
    static const std::map<std::string, std::set<std::string>> layers = {
        {"runtime", {}},
        {"core", {"runtime"}},
        {"api", {"core", "runtime"}},
        {"mail", {"core", "runtime", "api"}},
        {"update", {"core", "runtime"}},
        {"bridge", {"core", "runtime", "api"}},
        {"shell", {"core", "runtime"}},
        // The local tools; the breach check sends its request over the service client's HTTP
        // transport.
        {"tools", {"core", "runtime", "api"}},
    };
    return layers;
}

struct Include {
    std::string file;  // relative to src/
    std::string layer;
};

// The quoted includes of every source file of `layer` that name a folder of src/.
std::vector<Include> includes_of(const std::string& layer, const std::set<std::string>& folders) {
    static const std::regex quoted(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)");
    std::vector<Include> out;
    const fs::path root = source_root();
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (std::regex_search(line, match, quoted) && folders.contains(match[1].str())) {
                out.push_back({fs::relative(entry.path(), root).string(), match[1].str()});
            }
        }
    }
    return out;
}

}  // namespace

TEST(Layers, NoModuleIncludesALayerAboveIt) {
    const fs::path root = source_root();
    ASSERT_TRUE(fs::is_directory(root / "core")) << root;
    std::set<std::string> folders;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_directory()) folders.insert(entry.path().filename().string());
    }
    for (const auto& [layer, may_include] : allowed()) {
        SCOPED_TRACE(layer);
        if (!folders.contains(layer)) continue;
        std::size_t checked = 0;
        for (const Include& include : includes_of(layer, folders)) {
            ++checked;
            if (include.layer == layer) continue;
            EXPECT_TRUE(may_include.contains(include.layer))
                << include.file << " includes " << include.layer << "/";
        }
        if (layer != "runtime") {
            EXPECT_GT(checked, 0u) << "no includes found: wrong folder?";
        }
    }
}
