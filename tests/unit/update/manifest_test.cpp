/*
 * Tests parse_manifest, which takes manifest JSON text and a platform name and returns either the
 * release, with that platform's package if it has one, or an error message. good_manifest builds
 * one valid manifest. Each failure row changes one field through a lambda and checks that the
 * error text names the offending field. The signature is set after the literal is parsed, so that
 * it can be built from 64 fixed bytes.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "unit/update/test_signing.h"

namespace lumarth::update {
namespace {

using core::Json;

// The Base64 of 64 bytes of 0x5a, the accepted signature length, since 63 bytes are refused below;
// the first test compares the decoded result with a Signature filled with 0x5a.
const std::string kSignature = test_support::base64_encode(std::string(64, '\x5a'));

Json good_manifest() {
    Json manifest = Json::parse(R"({
        "version": "0.3.6",
        "notes": "Faster mailbox checks.",
        "pub_date": "2025-06-01T12:00:00Z",
        "platforms": {
            "linux-x86_64": {"url": "https://lumarth.app/downloads/Lumarth_0.3.6.AppImage"},
            "linux-aarch64": {"comment": "other platforms are not read"}
        }
    })");
    manifest["platforms"]["linux-x86_64"]["signature"] = kSignature;
    return manifest;
}

TEST(Manifest, ReadsTheReleaseAndThePackageOfThePlatform) {
    // parse_manifest reads text, so the Json is dumped first; the result is tested like
    // std::expected, with error() holding the message.
    const auto manifest = parse_manifest(good_manifest().dump(), "linux-x86_64");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version_text, "0.3.6");
    EXPECT_EQ(manifest->notes, "Faster mailbox checks.");
    EXPECT_EQ(manifest->pub_date, "2025-06-01T12:00:00Z");
    ASSERT_TRUE(manifest->package);
    EXPECT_EQ(manifest->package->url, "https://lumarth.app/downloads/Lumarth_0.3.6.AppImage");
    Signature expected;
    expected.fill(0x5a);
    EXPECT_EQ(manifest->package->signature, expected);

    // Only the running platform's entry is read, so an odd entry of another one is harmless, and
    // a manifest without ours still reads (the caller decides what a missing package means).
    const auto other = parse_manifest(good_manifest().dump(), "linux-armv7");
    ASSERT_TRUE(other) << other.error();
    EXPECT_FALSE(other->package);

    // notes and pub_date are optional: with both removed the manifest still parses, and notes
    // comes back as nullopt.
    Json bare = good_manifest();
    bare.erase("notes");
    bare.erase("pub_date");
    const auto without_notes = parse_manifest(bare.dump(), "linux-x86_64");
    ASSERT_TRUE(without_notes) << without_notes.error();
    EXPECT_EQ(without_notes->notes, std::nullopt);
}

TEST(Manifest, RefusesWhatIsNotAWellFormedManifest) {
    struct Row {
        const char* name;
        std::string text;
        const char* error_mentions;
    };
    // Copies the good manifest, applies one edit and returns the dumped text, so each row differs
    // from a valid manifest in exactly one way.
    auto changed = [](auto change) {
        Json manifest = good_manifest();
        change(manifest);
        return manifest.dump();
    };
    // error_mentions must occur in the error text; an empty string is found in any message, so
    // those rows only check that parsing fails.
    const std::vector<Row> rows = {
        {"not JSON", "<html>Not found</html>", ""},
        {"truncated", good_manifest().dump().substr(0, 40), ""},
        {"an array", "[]", "expected a map"},
        {"a key twice", R"({"version":"0.3.6","version":"9.9.9","platforms":{}})", "duplicate"},
        {"no version", changed([](Json& m) { m.erase("version"); }), "`version`"},
        {"version a number", changed([](Json& m) { m["version"] = 36; }), "`version`"},
        {"version not semantic", changed([](Json& m) { m["version"] = "0.3"; }), "`version`"},
        {"notes a number", changed([](Json& m) { m["notes"] = 3; }), "`notes`"},
        {"pub_date an object", changed([](Json& m) { m["pub_date"] = Json::object(); }),
         "`pub_date`"},
        {"no platforms", changed([](Json& m) { m.erase("platforms"); }), "`platforms`"},
        {"platforms a list", changed([](Json& m) { m["platforms"] = Json::array(); }),
         "`platforms`"},
        {"our entry a text", changed([](Json& m) { m["platforms"]["linux-x86_64"] = "x"; }),
         "linux-x86_64"},
        {"no url", changed([](Json& m) { m["platforms"]["linux-x86_64"].erase("url"); }), ".url"},
        {"plain http url", changed([](Json& m) {
             // A plain http URL and, in the next row, a URL with user credentials are both
             // refused, and the error names the .url field.
             m["platforms"]["linux-x86_64"]["url"] = "http://lumarth.app/Lumarth.AppImage";
         }),
         ".url"},
        {"url with credentials", changed([](Json& m) {
             m["platforms"]["linux-x86_64"]["url"] = "https://u:p@lumarth.app/Lumarth.AppImage";
         }),
         ".url"},
        {"no signature",
         changed([](Json& m) { m["platforms"]["linux-x86_64"].erase("signature"); }), ".signature"},
        {"signature not Base64",
         changed([](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = "not base64!"; }),
         ".signature"},
        {"signature too short", changed([](Json& m) {
             // 63 bytes are valid Base64, but they are one byte short of the 64 a signature needs.
             m["platforms"]["linux-x86_64"]["signature"] =
                 test_support::base64_encode(std::string(63, 'x'));
         }),
         ".signature"},
        {"nested too deep", changed([](Json& m) {
             Json deep = Json::array();
             // Wraps an empty array twenty times, so the extra key holds a value nested more than
             // twenty levels deep, which the parser must refuse.
             for (int i = 0; i < 20; ++i) deep = Json::array({deep});
             m["extra"] = deep;
         }),
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto manifest = parse_manifest(row.text, "linux-x86_64");
        ASSERT_FALSE(manifest.has_value());
        EXPECT_NE(manifest.error().find(row.error_mentions), std::string::npos) << manifest.error();
    }
}

}  // namespace
}  // namespace lumarth::update
