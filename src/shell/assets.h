#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::shell {

// One file of the built web interface as the build embeds it.
struct EmbeddedAsset {
    std::string_view key;         // absolute path within the application's origin: "/index.html"
    std::string_view mime;        // without parameters; text assets are UTF-8
    std::string_view compressed;  // Brotli stream
    std::size_t size = 0;         // bytes after decompression
};

namespace generated {
// Written by tools/embed_assets at build time from the web build; sorted by key.
extern const std::span<const EmbeddedAsset> kAssets;
// "'sha256-<Base64>'" of every script asset.
extern const std::span<const std::string_view> kScriptHashes;
// The folder the table was built from, so tests can compare the table with the files.
extern const std::string_view kBuiltFrom;
// packaging/icons/32x32.png, embedded by cmake/window_icon.cmake.
extern const std::span<const unsigned char> kWindowIconPng;
}  // namespace generated

struct Asset {
    std::string mime;
    std::string bytes;
};

// The embedded web interface. Lookups are exact: a key is a path as the web view requests it,
// without query or fragment.
class AssetTable {
public:
    // The assets built into this program.
    AssetTable();
    // Any other set of entries (in any order; keys must be unique), for tests.
    AssetTable(std::span<const EmbeddedAsset> entries,
               std::span<const std::string_view> script_hashes);

    // The decompressed bytes and type of an asset, or nothing for an unknown key. An entry whose
    // data does not decompress to exactly its recorded size also gives nothing.
    std::optional<Asset> get(std::string_view key) const;
    std::vector<std::string_view> keys() const;
    // For the script-src directive of a served document (no document carries inline scripts).
    std::span<const std::string_view> script_hashes() const;

private:
    std::vector<EmbeddedAsset> entries_;  // sorted by key
    std::span<const std::string_view> script_hashes_;
    bool release_served_ = false;  // the entries are the program's own read-only data
};

// The table built into this program, shared by everything that serves it.
const AssetTable& asset_table();

}  // namespace lumarth::shell
