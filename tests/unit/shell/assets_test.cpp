#include "shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

using namespace lumarth::shell;
namespace fs = std::filesystem;

namespace {

// The web build the table was made from, keyed as the web view asks for its files.
std::map<std::string, std::string> built_files() {
    std::map<std::string, std::string> files;
    const fs::path root(generated::kBuiltFrom);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files["/" + entry.path().lexically_relative(root).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

std::string script_hash(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string base64(4 * ((size + 2) / 3) + 1, '\0');
    base64.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, size)));
    return "'sha256-" + base64 + "'";
}

const EmbeddedAsset& embedded(std::string_view key) {
    auto it = std::ranges::find(generated::kAssets, key, &EmbeddedAsset::key);
    EXPECT_NE(it, generated::kAssets.end()) << key;
    return *it;
}

}  // namespace

TEST(AssetTable, HoldsExactlyTheBuiltFiles) {
    const auto files = built_files();
    ASSERT_FALSE(files.empty()) << generated::kBuiltFrom;
    const AssetTable& table = asset_table();

    const std::vector<std::string_view> listed = table.keys();
    const std::vector<std::string> keys(listed.begin(), listed.end());
    std::vector<std::string> expected;
    for (const auto& [key, bytes] : files) expected.push_back(key);
    EXPECT_EQ(keys, expected);

    for (const auto& [key, bytes] : files) {
        SCOPED_TRACE(key);
        auto asset = table.get(key);
        ASSERT_TRUE(asset.has_value());
        EXPECT_TRUE(asset->bytes == bytes) << "decompressed bytes differ from the built file";
        EXPECT_FALSE(asset->mime.empty());
    }
    // Module scripts and style sheets are refused by the web view under the wrong type.
    EXPECT_EQ(table.get("/index.html")->mime, "text/html");
    for (const auto& [key, bytes] : files) {
        if (key.ends_with(".js")) {
            EXPECT_EQ(table.get(key)->mime, "text/javascript") << key;
        }
        if (key.ends_with(".css")) {
            EXPECT_EQ(table.get(key)->mime, "text/css") << key;
        }
    }
}

// The interface ships as a known set of files: the document, its first script and style sheet,
// one script for each page (loaded when the page is first visited) and the scripts and style
// sheets that these load in turn, the password estimator's four chunks, the font, the brand mark
// and the sign-in film. A stray file (a source map, an inlined font gone missing, a script without
// a content hash) changes what the program carries and what its policy must allow.
TEST(AssetTable, HoldsTheInterfacesFiles) {
    const std::string hash = "-[A-Za-z0-9_-]{8}";
    struct Row {
        std::string pattern;
        std::size_t count;  // 0: any number
    };
    std::vector<Row> rows = {
        {"/index\\.html", 1},
        {"/assets/index" + hash + "\\.js", 1},
        {"/assets/index" + hash + "\\.css", 1},
        {"/assets/dist" + hash + "\\.js", 3},
        {"/assets/decompress" + hash + "\\.js", 1},
        {"/assets/mona-sans-latin-wdth-normal" + hash + "\\.woff2", 1},
        {"/assets/mona-sans-latin-ext-wdth-normal" + hash + "\\.woff2", 1},
        {"/assets/mona-sans-vietnamese-wdth-normal" + hash + "\\.woff2", 1},
        {"/assets/lumarth-mark" + hash + "\\.png", 1},
        {"/login-film\\.webm", 1},
        {"/login-film-poster\\.webp", 1},
        {"/assets/sign_in" + hash + "\\.js", 1},
        {"/assets/signed_in" + hash + "\\.js", 1},
    };
    for (const char* page :
         {"accounts", "canary",  "connect", "connections", "data-tree", "fixes", "graph", "inbox",
          "ledger",   "letters", "lock",    "mirror",      "overview",  "paths", "post",  "radar",
          "reborn",   "relay",   "reports", "settings",    "split",     "watch"}) {
        rows.push_back({"/assets/page-" + std::string(page) + hash + "\\.js", 1});
    }
    // Pieces that several of the scripts above share, and the style sheets of the later scripts.
    const std::size_t shared = rows.size();
    rows.push_back(
        {"/assets/(?!index-|page-|dist-|decompress-)[A-Za-z][A-Za-z0-9_-]*" + hash + "\\.(js|css)",
         0});

    const std::vector<std::string_view> keys = asset_table().keys();
    std::vector<std::size_t> seen(rows.size(), 0);
    for (std::string_view key : keys) {
        SCOPED_TRACE(key);
        std::size_t matches = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (std::regex_match(key.begin(), key.end(), std::regex(rows[i].pattern))) {
                ++seen[i];
                ++matches;
                break;
            }
        }
        EXPECT_EQ(matches, 1u) << "a file that is not part of the interface";
    }
    for (std::size_t i = 0; i < shared; ++i) {
        EXPECT_EQ(seen[i], rows[i].count) << rows[i].pattern;
    }
}

TEST(AssetTable, EveryScriptHashedOnce) {
    const auto files = built_files();
    const auto hashes = asset_table().script_hashes();
    std::size_t scripts = 0;
    for (const auto& [key, bytes] : files) {
        if (!key.ends_with(".js")) continue;
        SCOPED_TRACE(key);
        ++scripts;
        EXPECT_EQ(std::ranges::count(hashes, script_hash(bytes)), 1);
    }
    EXPECT_GT(scripts, 0u);
    EXPECT_EQ(hashes.size(), scripts) << "a hash that matches no script";
}

TEST(AssetTable, DocumentLoadsOnlyHashedFilesAndHasNoInlineCode) {
    auto document = asset_table().get("/index.html");
    ASSERT_TRUE(document.has_value());
    const std::string& html = document->bytes;

    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Lumarth</title>"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

    // Under "script-src 'self'; style-src 'self'" inline code would simply not run.
    const std::regex script_tag(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
    std::size_t scripts = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), script_tag);
         it != std::sregex_iterator(); ++it) {
        ++scripts;
        SCOPED_TRACE(it->str());
        EXPECT_NE(it->str(1).find("src="), std::string::npos);
        EXPECT_TRUE(std::ranges::all_of(
            it->str(2), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }));
    }
    EXPECT_EQ(scripts, 1u);
    EXPECT_EQ(std::regex_search(html, std::regex(R"(<style\b|\sstyle\s*=)", std::regex::icase)),
              false);

    // The module script and the style sheet are content-hashed files under /assets/ that the
    // table serves.
    const std::regex reference(R"re((?:src|href)="(/assets/index-[A-Za-z0-9_-]{8}\.(js|css))")re");
    std::vector<std::string> kinds;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
         it != std::sregex_iterator(); ++it) {
        SCOPED_TRACE(it->str(1));
        EXPECT_TRUE(asset_table().get(it->str(1)).has_value());
        kinds.push_back(it->str(2));
    }
    std::ranges::sort(kinds);
    EXPECT_EQ(kinds, (std::vector<std::string>{"css", "js"}));

    // Whatever else the document fetches ahead (the type of its first frame) is served too.
    const std::regex any_asset(R"re((?:src|href)="(/assets/[^"]+)")re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), any_asset);
         it != std::sregex_iterator(); ++it) {
        SCOPED_TRACE(it->str(1));
        EXPECT_TRUE(asset_table().get(it->str(1)).has_value());
    }
}

TEST(AssetTable, UnknownKeysFindNothing) {
    struct Row {
        const char* name;
        std::string_view key;
    };
    const Row rows[] = {
        {"empty", ""},
        {"the origin's root", "/"},
        {"relative path", "index.html"},
        {"other case", "/INDEX.HTML"},
        {"with a query", "/index.html?x=1"},
        {"trailing slash", "/index.html/"},
        {"folder", "/assets"},
        {"parent step", "/assets/../index.html"},
        {"embedded NUL", std::string_view("/index.html\0", 12)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(asset_table().get(row.key).has_value());
    }
}

TEST(AssetTable, DamagedEntriesGiveNothing) {
    const EmbeddedAsset& good = embedded("/index.html");
    ASSERT_GT(good.size, 1u);
    const std::string_view stream = good.compressed;
    struct Row {
        const char* name;
        EmbeddedAsset entry;
    };
    const Row rows[] = {
        {"recorded size too small", {"/a", "text/html", stream, good.size - 1}},
        {"recorded size too large", {"/b", "text/html", stream, good.size + 1}},
        {"absurd recorded size",
         {"/c", "text/html", stream, std::numeric_limits<std::size_t>::max()}},
        {"truncated stream", {"/d", "text/html", stream.substr(0, stream.size() / 2), good.size}},
        {"empty stream", {"/e", "text/html", "", good.size}},
        {"not Brotli", {"/f", "text/html", "<!doctype html>not compressed at all", good.size}},
    };
    std::vector<EmbeddedAsset> entries;
    for (const Row& row : rows) entries.push_back(row.entry);
    // Given in reverse order: the table sorts what it is handed.
    std::vector<EmbeddedAsset> reversed(entries.rbegin(), entries.rend());
    reversed.push_back(good);
    const AssetTable table(reversed, {});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(table.get(row.entry.key).has_value());
    }
    ASSERT_TRUE(table.get("/index.html").has_value());
    EXPECT_EQ(table.get("/index.html")->bytes.size(), good.size);
}
