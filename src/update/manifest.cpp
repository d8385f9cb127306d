/*
 * Turns manifest text into a Manifest. The JSON is parsed with a depth limit and with duplicate
 * keys refused, and each field is then read through member and text_member. These give a null
 * pointer or nullopt for an absent optional field, and an error naming the dotted path for a
 * missing or mistyped one. read_package checks only the entry of the requested platform: it needs
 * an https address without user name or password and a Base64 signature of the right size. The
 * first problem found ends parsing and becomes the returned message.
 */
#include "update/manifest.h"

#include "core/json.h"
#include "core/url.h"

namespace lumarth::update {
namespace {

using core::Json;

// A manifest is a small flat record; anything deeper is not one.
constexpr std::size_t kMaxDepth = 8;

// Builds the location suffix shared by the error messages; at("platforms.linux-x86_64.url") gives
// " at `platforms.linux-x86_64.url`".
std::string at(std::string_view path) {
    return " at `" + std::string(path) + "`";
}

// An absent required key is an error. An absent optional key, or one set to JSON null, yields a
// null pointer, so callers treat both alike. A required key set to null is returned as a value and
// left for the caller's type check to refuse.
std::expected<const Json*, std::string> member(const Json& object, const std::string& key,
                                               std::string_view path, bool required) {
    const auto found = object.find(key);
    if (found == object.end() || (!required && found->is_null())) {
        if (required) return std::unexpected("missing field `" + std::string(path) + "`");
        return nullptr;
    }
    return &*found;
}

// Three outcomes: an error (missing, or not a string), nullopt for an optional field that is
// absent or null, or the text. For a required field the optional is always engaged, which is why
// callers dereference it twice.
std::expected<std::optional<std::string>, std::string> text_member(const Json& object,
                                                                   const std::string& key,
                                                                   std::string_view path,
                                                                   bool required) {
    auto value = member(object, key, path, required);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::nullopt;
    if (!(*value)->is_string()) {
        return std::unexpected("invalid type: " + core::json_unexpected(**value) +
                               ", expected a string" + at(path));
    }
    return (*value)->get<std::string>();
}

std::expected<PlatformPackage, std::string> read_package(const Json& entry,
                                                         const std::string& path) {
    if (!entry.is_object()) {
        return std::unexpected("invalid type: " + core::json_unexpected(entry) +
                               ", expected a map" + at(path));
    }
    const std::string url_path = path + ".url";
    const std::string signature_path = path + ".signature";
    auto url_text = text_member(entry, "url", url_path, true);
    if (!url_text) return std::unexpected(url_text.error());
    auto signature_text = text_member(entry, "signature", signature_path, true);
    if (!signature_text) return std::unexpected(signature_text.error());

    // Any scheme but https is refused, and so is an address carrying a user name or password; the
    // package keeps the address as serialised after parsing, not the manifest's raw text.
    const auto url = core::url_parse(**url_text);
    if (!url || url->scheme != "https" || !url->username.empty() || !url->password.empty()) {
        return std::unexpected("not an https address" + at(url_path));
    }
    // Fails both for text that does not decode and for a decoded length other than the signature
    // size.
    auto signature = signature_from_base64(**signature_text);
    if (!signature) {
        return std::unexpected("not the Base64 of a 64-byte signature" + at(signature_path));
    }
    return PlatformPackage{url->serialize(), *signature};
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text,
                                                    std::string_view platform) {
    // Nesting deeper than kMaxDepth fails the parse, and a key written twice fails it too instead
    // of one occurrence silently winning.
    auto parsed = core::json_parse(
        text, core::JsonReadOptions{.max_depth = kMaxDepth, .reject_duplicate_keys = true});
    if (!parsed) return std::unexpected(parsed.error());
    const Json& root = *parsed;
    if (!root.is_object()) {
        return std::unexpected("invalid type: " + core::json_unexpected(root) + ", expected a map");
    }

    Manifest manifest;
    auto version = text_member(root, "version", "version", true);
    if (!version) return std::unexpected(version.error());
    // The text is kept verbatim before parsing, so a failed parse still leaves the original
    // wording to report.
    manifest.version_text = std::move(**version);
    auto semver = parse_semver(manifest.version_text);
    // Only the strict form passes, so "v0.3.6" or "0.3" ends here with "not a semantic version at
    // `version`".
    if (!semver) return std::unexpected("not a semantic version" + at("version"));
    manifest.version = std::move(*semver);

    // Optional fields: absent or null leaves them empty, but a number or other non-string is still
    // an error.
    auto notes = text_member(root, "notes", "notes", false);
    if (!notes) return std::unexpected(notes.error());
    manifest.notes = std::move(*notes);
    auto pub_date = text_member(root, "pub_date", "pub_date", false);
    if (!pub_date) return std::unexpected(pub_date.error());
    manifest.pub_date = std::move(*pub_date);

    // "platforms" must exist and be an object even when it holds no entry for this platform.
    auto platforms = member(root, "platforms", "platforms", true);
    if (!platforms) return std::unexpected(platforms.error());
    if (!(*platforms)->is_object()) {
        return std::unexpected("invalid type: " + core::json_unexpected(**platforms) +
                               ", expected a map" + at("platforms"));
    }
    const std::string key(platform);
    // A missing entry is not an error; manifest.package stays empty. The other platforms' entries
    // are never inspected.
    if (const auto entry = (*platforms)->find(key); entry != (*platforms)->end()) {
        auto package = read_package(*entry, "platforms." + key);
        if (!package) return std::unexpected(package.error());
        manifest.package = std::move(*package);
    }
    return manifest;
}

}  // namespace lumarth::update
