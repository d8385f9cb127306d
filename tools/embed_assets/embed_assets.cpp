// Build-time host tool: turns the built web interface into C++ source that the shell links in.
//
//   embed_assets <dist-folder> <output.cpp> [<sizes.tsv>]
//
// Every regular file under the folder becomes one entry keyed by its absolute path within the
// application's origin ("/index.html", "/assets/index-1a2b3c4d.js"), compressed with Brotli at the
// highest quality because this runs once per build and the program carries the result for good.
// Each script also gets its content-security hash ("'sha256-<Base64>'") so that the shell can add
// it to the policy of the documents it serves. Entries are sorted by key for binary search.
//
// The output is written to a temporary file and renamed, so a failed run never leaves a
// half-written source that looks up to date. The optional third file lists, per entry, its key and
// its size before and after compression (tab-separated, with a header line), for size reports.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Far above anything the interface ships (its largest file is the sign-in film); a file beyond it
// is a mistake in the web build, not something to embed in the executable.
constexpr std::uintmax_t kMaxFileBytes = 64u * 1024u * 1024u;

struct Entry {
    std::string key;
    std::string mime;
    std::string compressed;
    std::size_t size = 0;
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// The web view decides how to treat a response by this type alone (there is no sniffing for
// module scripts and style sheets), so the common web types must be exact.
std::string mime_type(const fs::path& path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".map", "application/json"},
        {".txt", "text/plain"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".webm", "video/webm"},
        {".mp4", "video/mp4"},
        {".wasm", "application/wasm"},
    };
    const std::string extension = lower(path.extension().string());
    for (const auto& [ext, type] : kTypes) {
        if (extension == ext) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

bool is_script(const fs::path& path) {
    const std::string extension = lower(path.extension().string());
    return extension == ".js" || extension == ".mjs";
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        return std::unexpected(path.string() + ": " + ec.message());
    }
    if (size > kMaxFileBytes) {
        return std::unexpected(path.string() + ": " + std::to_string(size) +
                               " bytes, more than the " + std::to_string(kMaxFileBytes) +
                               " an embedded asset may have");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(path.string() + ": cannot open: " + std::strerror(errno));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::unexpected(path.string() + ": read failed");
    }
    return bytes;
}

std::expected<std::string, std::string> brotli_compress(std::string_view input,
                                                        BrotliEncoderMode mode) {
    std::string out(BrotliEncoderMaxCompressedSize(input.size()), '\0');
    if (out.empty()) {
        out.resize(16);  // the bound is 0 only on overflow; an empty input still needs a header
    }
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, input.size(),
                               reinterpret_cast<const std::uint8_t*>(input.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::unexpected(std::string("Brotli compression failed"));
    }
    out.resize(out_size);
    return out;
}

std::expected<std::string, std::string> script_hash(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr)) {
        return std::unexpected(std::string("SHA-256 failed"));
    }
    // EVP_EncodeBlock writes standard Base64 with padding and a terminating NUL.
    std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                        static_cast<int>(digest_size));
    base64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + base64 + "'";
}

// A C++ string literal that holds exactly `bytes`. Printable ASCII stays readable; everything
// else becomes a three-digit octal escape, which a following digit cannot extend. `?` is escaped
// so that no trigraph-like sequence appears.
void write_literal(std::ostream& out, std::string_view bytes) {
    constexpr std::size_t kPerLine = 96;
    std::size_t column = 0;
    out << '"';
    for (const char c : bytes) {
        if (column >= kPerLine) {
            out << "\"\n    \"";
            column = 0;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << c;
            column += 1;
        } else {
            out << '\\' << static_cast<char>('0' + (byte >> 6))
                << static_cast<char>('0' + ((byte >> 3) & 7))
                << static_cast<char>('0' + (byte & 7));
            column += 4;
        }
    }
    out << '"';
}

std::expected<std::vector<Entry>, std::string> collect(const fs::path& root,
                                                       std::vector<std::string>& hashes) {
    std::vector<Entry> entries;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec);
    if (ec) {
        return std::unexpected(root.string() + ": " + ec.message());
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            return std::unexpected(root.string() + ": " + ec.message());
        }
        const fs::directory_entry& file = *it;
        if (!file.is_regular_file(ec)) {
            continue;
        }
        const std::string relative = file.path().lexically_relative(root).generic_string();
        auto bytes = read_file(file.path());
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        const std::string mime = mime_type(file.path());
        const bool text = mime.starts_with("text/") || mime == "application/json" ||
                          mime == "image/svg+xml" || mime == "application/manifest+json";
        const BrotliEncoderMode mode = mime.starts_with("font/")
                                           ? BROTLI_MODE_FONT
                                           : (text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC);
        auto compressed = brotli_compress(*bytes, mode);
        if (!compressed) {
            return std::unexpected(file.path().string() + ": " + compressed.error());
        }
        if (is_script(file.path())) {
            auto hash = script_hash(*bytes);
            if (!hash) {
                return std::unexpected(file.path().string() + ": " + hash.error());
            }
            hashes.push_back(std::move(*hash));
        }
        entries.push_back(Entry{"/" + relative, mime, std::move(*compressed), bytes->size()});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::sort(hashes.begin(), hashes.end());
    return entries;
}

std::string generate(const std::vector<Entry>& entries, const std::vector<std::string>& hashes,
                     const fs::path& root) {
    std::ostringstream out;
    out << "// Generated from the built web interface by tools/embed_assets. Do not edit.\n"
        << "#include <array>\n#include <span>\n#include <string_view>\n\n"
        << "#include \"shell/assets.h\"\n\n"
        << "namespace lumarth::shell::generated {\n"
        << "namespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "// " << entries[i].key << "\n";
        out << "constexpr char kBlob" << i << "[] =\n    ";
        write_literal(out, entries[i].compressed);
        out << ";\n\n";
    }
    out << "constexpr std::array<EmbeddedAsset, " << entries.size() << "> kRows{{\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "    {";
        write_literal(out, entries[i].key);
        out << ", ";
        write_literal(out, entries[i].mime);
        out << ", std::string_view(kBlob" << i << ", sizeof kBlob" << i << " - 1), "
            << entries[i].size << "u},\n";
    }
    out << "}};\n\n";
    out << "constexpr std::array<std::string_view, " << hashes.size() << "> kHashRows{{\n";
    for (const std::string& hash : hashes) {
        out << "    ";
        write_literal(out, hash);
        out << ",\n";
    }
    out << "}};\n\n}  // namespace\n\n";
    out << "constinit const std::span<const EmbeddedAsset> kAssets{kRows};\n";
    out << "constinit const std::span<const std::string_view> kScriptHashes{kHashRows};\n";
    out << "constinit const std::string_view kBuiltFrom{";
    write_literal(out, root.generic_string());
    out << "};\n\n}  // namespace lumarth::shell::generated\n";
    return out.str();
}

std::expected<void, std::string> write_atomically(const fs::path& target, const std::string& text) {
    fs::path temporary = target;
    temporary += ".tmp";
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            return std::unexpected(target.parent_path().string() + ": " + ec.message());
        }
    }
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return std::unexpected(temporary.string() + ": cannot create: " + std::strerror(errno));
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            return std::unexpected(temporary.string() + ": write failed");
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return std::unexpected(target.string() + ": " + ec.message());
    }
    return {};
}

int fail(const std::string& message) {
    std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return fail("usage: embed_assets <dist-folder> <output.cpp> [<sizes.tsv>]");
    }
    std::error_code ec;
    const fs::path root = fs::absolute(argv[1], ec).lexically_normal();
    if (ec || !fs::is_directory(root, ec)) {
        return fail(std::string(argv[1]) + " is not a folder");
    }
    std::vector<std::string> hashes;
    auto entries = collect(root, hashes);
    if (!entries) {
        return fail(entries.error());
    }
    // The window's content is this document; a build without it would start to a blank window.
    const bool has_document = std::any_of(entries->begin(), entries->end(),
                                          [](const Entry& e) { return e.key == "/index.html"; });
    if (!has_document) {
        return fail(root.string() + " holds no index.html; did the web build run?");
    }
    auto written = write_atomically(argv[2], generate(*entries, hashes, root));
    if (!written) {
        return fail(written.error());
    }
    if (argc == 4) {
        std::string sizes = "key\tbytes\tbrotli\n";
        for (const Entry& entry : *entries) {
            sizes += entry.key + "\t" + std::to_string(entry.size) + "\t" +
                     std::to_string(entry.compressed.size()) + "\n";
        }
        auto reported = write_atomically(argv[3], sizes);
        if (!reported) {
            return fail(reported.error());
        }
    }
    return 0;
}
