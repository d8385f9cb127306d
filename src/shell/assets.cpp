#include "shell/assets.h"

#include <brotli/decode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace lumarth::shell {

namespace {

// The recorded size sizes the output buffer; a corrupted record must not make us allocate
// gigabytes. Nothing the interface ships comes near this.
constexpr std::size_t kMaxAssetBytes = 64u * 1024u * 1024u;

std::optional<std::string> decompress(std::string_view compressed, std::size_t size) {
    if (size > kMaxAssetBytes) {
        return std::nullopt;
    }
    // One spare byte: a stream that decodes to more than the recorded size then fails the size
    // check instead of passing as a truncated copy.
    std::string out(size + 1, '\0');
    std::size_t decoded = out.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()), &decoded,
        reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// Lets go of the pages that hold only `bytes`, once they have been read. Only for data of the
// program's own file, read-only: those pages are the file's, so the next read finds the same bytes
// again (from the page cache), while an unread asset costs the program nothing.
void release_file_pages(std::string_view bytes) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + bytes.size()) / page * page;
    if (first >= end) return;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace

AssetTable::AssetTable() : AssetTable(generated::kAssets, generated::kScriptHashes) {
    // The compressed interface lies in the program's read-only data: once an asset is served
    // its pages are only kept, megabytes of them for as long as the program runs.
    release_served_ = true;
}

AssetTable::AssetTable(std::span<const EmbeddedAsset> entries,
                       std::span<const std::string_view> script_hashes)
    : entries_(entries.begin(), entries.end()), script_hashes_(script_hashes) {
    std::ranges::sort(entries_, {}, &EmbeddedAsset::key);
}

std::optional<Asset> AssetTable::get(std::string_view key) const {
    const auto it = std::ranges::lower_bound(entries_, key, {}, &EmbeddedAsset::key);
    if (it == entries_.end() || it->key != key) {
        return std::nullopt;
    }
    auto bytes = decompress(it->compressed, it->size);
    if (release_served_) release_file_pages(it->compressed);
    if (!bytes) {
        return std::nullopt;
    }
    return Asset{std::string(it->mime), std::move(*bytes)};
}

std::vector<std::string_view> AssetTable::keys() const {
    std::vector<std::string_view> out;
    out.reserve(entries_.size());
    for (const EmbeddedAsset& entry : entries_) {
        out.push_back(entry.key);
    }
    return out;
}

std::span<const std::string_view> AssetTable::script_hashes() const {
    return script_hashes_;
}

const AssetTable& asset_table() {
    static const AssetTable table;
    return table;
}

}  // namespace lumarth::shell
