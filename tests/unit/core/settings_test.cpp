/*
 * Exercises the settings module end to end: checking and normalising the server origin, turning a
 * Settings record into JSON and back in both object and positional-array forms, loading a file
 * from disk, saving one, and using a store from several threads. The helpers in the anonymous
 * namespace build known records and take byte-exact and name-level snapshots of files and folders.
 * The load and save tests copy fixtures into a fresh TempDir, call settings_load or build a
 * SettingsStore directly, and then compare the store's record, the file's bytes and the folder's
 * listing against those snapshots. The thread tests check that readers only ever see whole records
 * and that after concurrent saves the file matches the record in memory.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "support/temp_dir.h"

using namespace lumarth::core;
namespace fs = std::filesystem;

namespace {

using lumarth::test_support::TempDir;

// Reads the whole file in binary mode with no newline translation, so the result can be compared
// byte for byte before and after a load or save. If the stream cannot open the file, the iterator
// range is empty and the result is an empty string.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so any earlier content is fully replaced by the given bytes.
void write_bytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Collects only the direct children's file names, without recursing. Tests compare these sets to
// show that a load or save left no extra file, such as a temporary file, behind.
// directory_iterator throws if the folder does not exist, so callers check for a directory first.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Builds the path of a fixture under the core subfolder of the root given by
// LUMARTH_TEST_FIXTURES.
fs::path fixture(const std::string& name) {
    return fs::path(LUMARTH_TEST_FIXTURES) / "core" / name;
}

// Differs from the defaults in the origin, motion, interface size, keep-in-tray flag, watch and
// mailSecurity; canary stays true as in the defaults. The origin has no trailing slash, which is
// the form a save writes, so records that went through a save compare equal to this one.
Settings custom_settings() {
    Settings s = settings_default();
    s.api_base_url = "https://api.example.com";
    s.motion = Motion::reduced;
    s.interface_size = InterfaceSize::s110;
    s.keep_in_tray = true;
    s.notifications = Notifications{.watch = false, .canary = true, .mail_security = false};
    return s;
}

// Takes the record by value, so the caller's copy is left unchanged.
Settings with_url(Settings s, std::string url) {
    s.api_base_url = std::move(url);
    return s;
}

}  // namespace

// --- validate_api_base_url ----------------------------------------------------------------

TEST(SettingsApiBaseUrl, AcceptsOriginsAndNormalises) {
    // Each row pairs an input with the serialised origin it should give, or with no value when the
    // input must be refused.
    struct Row {
        const char* name;
        std::string input;
        std::optional<std::string> origin;  // none: refused
    };
    const std::vector<Row> rows = {
        {"upper-case scheme and host, trailing slash", "HTTPS://API.Example.COM/",
         "https://api.example.com/"},
        {"surrounding blanks", "  https://api.example.com  ", "https://api.example.com/"},
        {"surrounding tabs and newlines", "\t\nhttps://api.example.com\r\n",
         "https://api.example.com/"},
        {"surrounding Unicode spaces", "\u00a0\u3000https://api.example.com\u2003\u2029\u0085",
         "https://api.example.com/"},
        {"https explicit 443 dropped", "https://api.example.com:443", "https://api.example.com/"},
        {"https other port kept", "https://api.example.com:8443/", "https://api.example.com:8443/"},
        {"http localhost with port", "http://localhost:8080", "http://localhost:8080/"},
        {"http LOCALHOST", "HTTP://LOCALHOST/", "http://localhost/"},
        {"http 127.0.0.1", "http://127.0.0.1", "http://127.0.0.1/"},
        {"http 127.0.0.1 with port", "http://127.0.0.1:3000/", "http://127.0.0.1:3000/"},
        {"http short loopback form", "http://127.1:3000", "http://127.0.0.1:3000/"},
        {"http [::1]", "http://[::1]", "http://[::1]/"},
        {"http [::1] with port", "http://[::1]:8080/", "http://[::1]:8080/"},
        {"http [::1] long form", "http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
        {"IDN host punycoded",
         "https://b\xc3\xbc"
         "cher.example",
         "https://xn--bcher-kva.example/"},
        {"http on another name", "http://api.example.com", std::nullopt},
        {"http on another loopback address", "http://127.0.0.2", std::nullopt},
        {"http on the any address", "http://0.0.0.0:8080", std::nullopt},
        {"http on a name starting with localhost", "http://localhost.example.com", std::nullopt},
        {"http on another IPv6 address", "http://[::2]", std::nullopt},
        {"path", "https://api.example.com/api", std::nullopt},
        {"double slash path", "https://api.example.com//", std::nullopt},
        {"query", "https://api.example.com/?a=1", std::nullopt},
        {"empty query", "https://api.example.com/?", std::nullopt},
        {"fragment", "https://api.example.com/#top", std::nullopt},
        {"empty fragment", "https://api.example.com#", std::nullopt},
        {"user name", "https://user@api.example.com", std::nullopt},
        {"user name with empty password", "https://user:@api.example.com", std::nullopt},
        {"password only", "https://:secret@api.example.com", std::nullopt},
        {"ftp", "ftp://api.example.com", std::nullopt},
        {"websocket", "wss://api.example.com", std::nullopt},
        {"no scheme", "api.example.com", std::nullopt},
        {"empty", "", std::nullopt},
        {"only white space", " \u3000 ", std::nullopt},
        {"no host", "https://", std::nullopt},
        {"garbage", "not a url at all", std::nullopt},
        {"space inside the host", "https://api example.com", std::nullopt},
        {"invalid UTF-8", "https://api.example.com\xff", std::nullopt},
    };
    // SCOPED_TRACE tags every failure inside the loop with the row's name.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = validate_api_base_url(row.input);
        if (!row.origin) {
            // The streamed message is only built when the assertion fails, which is when the
            // result does hold a value, so dereferencing it there is valid.
            ASSERT_FALSE(result.has_value()) << result->serialize();
            // Every refusal gives the same error value, whatever the reason it was refused.
            EXPECT_EQ(result.error(), invalid_server_address_error());
            continue;
        }
        // As above, error() is only read when the assertion fails, which is when there is no
        // value.
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->serialize(), *row.origin);
        // An accepted origin always carries the path "/", and that path is where the trailing
        // slash in serialize() comes from.
        EXPECT_EQ(result->path, "/");
    }
}

TEST(SettingsApiBaseUrl, ErrorNamesTheField) {
    // The error becomes a non-retryable VALIDATION_FAILED with one issue that points at the
    // apiBaseUrl field. value() throws if the expected text does not parse.
    EXPECT_EQ(app_error_to_json(invalid_server_address_error()),
              json_parse(R"({"code":"VALIDATION_FAILED","retryable":false,)"
                         R"("issues":[{"path":"apiBaseUrl","code":"invalid_server_address"}]})")
                  .value());
}

TEST(SettingsApiBaseUrl, DefaultIsASavedFormOrigin) {
    // The default must look exactly like what a save would write, or a reset would rewrite it.
    auto url = validate_api_base_url(kDefaultApiBaseUrl);
    ASSERT_TRUE(url.has_value());
    // The default must use https, since plain http is only allowed to loopback hosts.
    EXPECT_EQ(url->scheme, "https");
    // serialize() adds the trailing slash, so this holds only while the constant itself has no
    // slash.
    EXPECT_EQ(url->serialize(), std::string(kDefaultApiBaseUrl) + "/");
    // The default record keeps the constant exactly as written.
    EXPECT_EQ(settings_default().api_base_url, kDefaultApiBaseUrl);
}

// --- JSON form ----------------------------------------------------------------------------

TEST(SettingsJson, WritesKeysInDeclarationOrder) {
    // dump() gives compact output. Comparing whole strings shows that keys come out in declaration
    // order rather than sorted, and that nested notifications keep their own order.
    EXPECT_EQ(settings_to_json(custom_settings()).dump(),
              R"({"apiBaseUrl":"https://api.example.com","motion":"reduced","interfaceSize":"110",)"
              R"("keepInTray":true,"notifications":{"watch":false,"canary":true,)"
              R"("mailSecurity":false}})");
    EXPECT_EQ(settings_to_json(settings_default()).dump(),
              R"({"apiBaseUrl":"https://api.lumarth.app","motion":"system","interfaceSize":"auto",)"
              R"("keepInTray":false,"notifications":{"watch":true,"canary":true,)"
              R"("mailSecurity":true}})");
}

// Covers two motions times five sizes, ten combinations in all, and checks each one survives
// encoding and decoding unchanged.
TEST(SettingsJson, EveryEnumValueSurvivesARoundTrip) {
    const std::vector<std::pair<InterfaceSize, const char*>> sizes = {
        {InterfaceSize::auto_, "auto"}, {InterfaceSize::s90, "90"},   {InterfaceSize::s100, "100"},
        {InterfaceSize::s110, "110"},   {InterfaceSize::s125, "125"},
    };
    for (Motion motion : {Motion::system, Motion::reduced}) {
        for (const auto& [size, text] : sizes) {
            SCOPED_TRACE(text);
            Settings s = custom_settings();
            s.motion = motion;
            s.interface_size = size;
            Json json = settings_to_json(s);
            // Sizes are written as strings such as "110" and "auto", never as numbers.
            EXPECT_EQ(json["interfaceSize"], text);
            auto back = settings_from_json(json);
            ASSERT_TRUE(back.has_value()) << back.error();
            EXPECT_EQ(*back, s);
        }
    }
}

TEST(SettingsJson, ReadsBothFormsAndExplainsRefusals) {
    const Settings defaults = settings_default();
    // Holds the record expected when only apiBaseUrl and motion are given: every other field takes
    // its default.
    Settings partial = with_url(defaults, "https://api.example.com");
    partial.motion = Motion::reduced;

    struct Row {
        const char* name;
        const char* json;
        std::optional<Settings> settings;
        std::string error;
    };
    // The object form needs apiBaseUrl and motion. interfaceSize, keepInTray and notifications are
    // optional, but notifications, when present, needs all three keys. The array form needs at
    // least two and at most five elements, and its fifth element may be an array or an object.
    // Enum names are case-sensitive. Numbers are never accepted for strings or booleans. The
    // origin is not checked by this reader.
    const std::vector<Row> rows = {
        {"full object",
         R"({"apiBaseUrl":"https://api.example.com","motion":"reduced","interfaceSize":"110",
             "keepInTray":true,"notifications":{"watch":false,"canary":true,"mailSecurity":false}})",
         custom_settings(), ""},
        {"keys in any order",
         R"({"notifications":{"mailSecurity":false,"canary":true,"watch":false},"keepInTray":true,
             "interfaceSize":"110","motion":"reduced","apiBaseUrl":"https://api.example.com"})",
         custom_settings(), ""},
        {"only the required keys", R"({"apiBaseUrl":"https://api.example.com","motion":"reduced"})",
         partial, ""},
        {"unknown keys ignored at both levels",
         R"({"x":1,"apiBaseUrl":"https://api.example.com","motion":"reduced",
             "notifications":{"watch":true,"canary":true,"mailSecurity":true,"sound":"loud"}})",
         partial, ""},
        {"origin is not validated by the reader", R"({"apiBaseUrl":"not a url","motion":"system"})",
         with_url(defaults, "not a url"), ""},
        {"full array", R"(["https://api.example.com","reduced","110",true,[false,true,false]])",
         custom_settings(), ""},
        {"array with notifications as an object",
         R"(["https://api.example.com","reduced","110",true,
             {"watch":false,"canary":true,"mailSecurity":false}])",
         custom_settings(), ""},
        {"array with the first two elements", R"(["https://api.example.com","reduced"])", partial,
         ""},
        {"missing apiBaseUrl", R"({"motion":"system"})", std::nullopt,
         "missing field `apiBaseUrl`"},
        {"missing motion", R"({"apiBaseUrl":"https://a.example"})", std::nullopt,
         "missing field `motion`"},
        {"notifications missing a key",
         R"({"apiBaseUrl":"https://a.example","motion":"system",
             "notifications":{"watch":true,"canary":true}})",
         std::nullopt, "missing field `mailSecurity`"},
        {"apiBaseUrl a number", R"({"apiBaseUrl":5,"motion":"system"})", std::nullopt,
         "invalid type: integer `5`, expected a string"},
        {"unknown motion", R"({"apiBaseUrl":"https://a.example","motion":"fast"})", std::nullopt,
         "unknown variant `fast`, expected `system` or `reduced`"},
        {"motion in another case", R"({"apiBaseUrl":"https://a.example","motion":"System"})",
         std::nullopt, "unknown variant `System`, expected `system` or `reduced`"},
        {"unknown interface size",
         R"({"apiBaseUrl":"https://a.example","motion":"system","interfaceSize":"80"})",
         std::nullopt, "unknown variant `80`, expected one of `auto`, `90`, `100`, `110`, `125`"},
        {"interface size as a number",
         R"({"apiBaseUrl":"https://a.example","motion":"system","interfaceSize":90})", std::nullopt,
         "invalid type: integer `90`, expected a string"},
        {"keepInTray as text",
         R"({"apiBaseUrl":"https://a.example","motion":"system","keepInTray":"yes"})", std::nullopt,
         "invalid type: string \"yes\", expected a boolean"},
        {"keepInTray null",
         R"({"apiBaseUrl":"https://a.example","motion":"system","keepInTray":null})", std::nullopt,
         "invalid type: null, expected a boolean"},
        {"notifications a number",
         R"({"apiBaseUrl":"https://a.example","motion":"system","notifications":1})", std::nullopt,
         "invalid type: integer `1`, expected struct Notifications"},
        {"notification value a number",
         R"({"apiBaseUrl":"https://a.example","motion":"system",
             "notifications":{"watch":1,"canary":true,"mailSecurity":true}})",
         std::nullopt, "invalid type: integer `1`, expected a boolean"},
        {"notifications array too short",
         R"(["https://a.example","system","auto",false,[true,true]])", std::nullopt,
         "invalid length 2, expected struct Notifications with 3 elements"},
        {"notifications array too long",
         R"(["https://a.example","system","auto",false,[true,true,true,true]])", std::nullopt,
         "invalid length 4, expected fewer elements in array"},
        {"empty array", "[]", std::nullopt,
         "invalid length 0, expected struct Settings with 5 elements"},
        {"array of one", R"(["https://a.example"])", std::nullopt,
         "invalid length 1, expected struct Settings with 5 elements"},
        {"array of six", R"(["https://a.example","system","auto",false,[true,true,true],null])",
         std::nullopt, "invalid length 6, expected fewer elements in array"},
        {"array element of the wrong type", R"(["https://a.example","system",true])", std::nullopt,
         "invalid type: boolean `true`, expected a string"},
        {"a text", R"("https://a.example")", std::nullopt,
         "invalid type: string \"https://a.example\", expected struct Settings"},
        {"null", "null", std::nullopt, "invalid type: null, expected struct Settings"},
        {"a number", "1.5", std::nullopt,
         "invalid type: floating point `1.5`, expected struct Settings"},
    };
    // Every row's text is valid JSON, so each failure comes from decoding and not from parsing.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto json = json_parse(row.json);
        ASSERT_TRUE(json.has_value()) << json.error();
        auto decoded = settings_from_json(*json);
        if (row.settings) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error();
            EXPECT_EQ(*decoded, *row.settings);
        } else {
            ASSERT_FALSE(decoded.has_value());
            // Error messages are compared exactly, including quoting and the listed variants.
            EXPECT_EQ(decoded.error(), row.error);
        }
    }
}

// --- Loading ------------------------------------------------------------------------------

TEST(SettingsLoad, FileFormsAndFaults) {
    const Settings defaults = settings_default();
    Settings partial = with_url(defaults, "https://api.example.com");
    partial.motion = Motion::reduced;
    // The record expected from the positional-array fixture, which uses a loopback http origin and
    // changes every other field as well.
    Settings array_form = with_url(defaults, "http://localhost:8080");
    array_form.motion = Motion::reduced;
    array_form.interface_size = InterfaceSize::s125;
    array_form.keep_in_tray = true;
    array_form.notifications = {.watch = false, .canary = false, .mail_security = true};
    // Same as the partial record except that watch is false.
    Settings unknown_keys = partial;
    unknown_keys.notifications.watch = false;

    // A row can set as_directory to put a directory where the settings file would be.
    struct Row {
        const char* name;
        const char* fixture;  // copied to settings.json; null: no file
        Settings expected;
        bool as_directory = false;
    };
    // Any fault in the file, whether bad JSON, a duplicate key, a wrong type, an unknown value,
    // invalid UTF-8, an empty file or a six-element array, gives the full defaults rather than a
    // mix of defaults and file values. The row named plain http to a remote host also falls back,
    // although settings_from_json itself does not check origins.
    const std::vector<Row> rows = {
        {"object form", "settings-object-form.json", custom_settings()},
        {"positional array", "settings-positional-array.json", array_form},
        {"array with the first two elements", "settings-array-first-two-only.json", partial},
        {"partial object takes defaults", "settings-partial-defaults.json", partial},
        {"unknown keys ignored", "settings-unknown-keys.json", unknown_keys},
        {"missing motion gives full defaults", "settings-missing-motion.json", defaults},
        {"notifications missing a key gives full defaults",
         "settings-notifications-missing-key.json", defaults},
        {"duplicate key", "settings-duplicate-key.json", defaults},
        {"wrong type", "settings-wrong-type.json", defaults},
        {"interface size as a number", "settings-size-as-number.json", defaults},
        {"unknown enum value", "settings-unknown-motion.json", defaults},
        {"not UTF-8", "settings-non-utf8.json", defaults},
        {"truncated", "settings-truncated.json", defaults},
        {"empty file", "settings-empty.json", defaults},
        {"not an object", "settings-not-an-object.json", defaults},
        {"array of six elements", "settings-array-six-elements.json", defaults},
        {"plain http to a remote host", "settings-plain-http-remote.json", defaults},
        {"missing file", nullptr, defaults},
        {"a directory named settings.json", nullptr, defaults, true},
    };
    // Takes a time two days in the past; it is given to each copied fixture.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path file = dir.path() / "settings.json";
        if (row.fixture) {
            fs::copy_file(fixture(row.fixture), file);
            // An old time stamp makes any write visible, however coarse the clock.
            fs::last_write_time(file, old_time);
        }
        // Only rows without a fixture set as_directory, so create_directory does not clash with a
        // copied file.
        if (row.as_directory) fs::create_directory(file);
        // Rows without a file take an empty snapshot, which is never compared.
        const std::string bytes_before = row.fixture ? read_bytes(file) : "";
        const std::set<std::string> names_before = names_in(dir.path());

        // A missing, unreadable or malformed file still gives a store, holding defaults.
        auto store = settings_load(file);
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->current(), row.expected);
        // The store keeps the path it was given, even when nothing could be read from it. The
        // api_base_url call that follows runs on every row, including the fallback ones.
        EXPECT_EQ(store->path(), file);
        (void)store->api_base_url();

        // Loading never writes: same names, same bytes, same time stamp.
        EXPECT_EQ(names_in(dir.path()), names_before);
        if (row.fixture) {
            EXPECT_EQ(read_bytes(file), bytes_before);
            EXPECT_EQ(fs::last_write_time(file), old_time);
        }
        // A directory stays a directory, and a missing file is not created.
        EXPECT_EQ(fs::is_directory(file), row.as_directory);
    }
}

TEST(SettingsLoad, KeepsAValidOriginAsWritten) {
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    fs::copy_file(fixture("settings-url-not-normalised.json"), file);
    auto store = settings_load(file);
    // Loading keeps a valid origin exactly as the file holds it, surrounding spaces and upper case
    // included.
    EXPECT_EQ(store->current().api_base_url, "  HTTPS://API.Example.COM/  ");
    // api_base_url() gives the checked, normalised form of the stored string.
    EXPECT_EQ(store->api_base_url().serialize(), "https://api.example.com/");
}

TEST(SettingsStore, ApiBaseUrlFallsBackToTheDefault) {
    // Built directly with an origin that validation refuses (plain http to a remote host). The
    // path is never used, because no save runs.
    SettingsStore store("unused", with_url(settings_default(), "http://example.com"));
    // Rather than failing, the accessor falls back to the validated default origin.
    EXPECT_EQ(store.api_base_url(), validate_api_base_url(kDefaultApiBaseUrl).value());
}

// --- Saving -------------------------------------------------------------------------------

TEST(SettingsSave, WritesTheNormalisedRecordExactly) {
    TempDir dir;
    // None of these folders exist yet, so the save below has to create them.
    const fs::path file = dir.path() / "nested" / "folders" / "settings.json";
    auto store = settings_load(file);
    // Loading a missing file does not create it.
    EXPECT_FALSE(fs::exists(file));

    Settings wanted = custom_settings();
    wanted.api_base_url = "  HTTPS://API.Example.COM:443/ ";
    wanted.interface_size = InterfaceSize::s125;
    auto saved = store->save(wanted);
    ASSERT_TRUE(saved.has_value()) << saved.error();

    Settings expected = wanted;
    // The input was trimmed, lower-cased, lost its explicit 443 and lost its trailing slash. Every
    // other field is stored as given.
    expected.api_base_url = "https://api.example.com";
    EXPECT_EQ(*saved, expected);
    EXPECT_EQ(store->current(), expected);
    // The file is pretty-printed with two-space indentation, keys in declaration order and no
    // trailing newline.
    EXPECT_EQ(read_bytes(file),
              "{\n"
              "  \"apiBaseUrl\": \"https://api.example.com\",\n"
              "  \"motion\": \"reduced\",\n"
              "  \"interfaceSize\": \"125\",\n"
              "  \"keepInTray\": true,\n"
              "  \"notifications\": {\n"
              "    \"watch\": false,\n"
              "    \"canary\": true,\n"
              "    \"mailSecurity\": false\n"
              "  }\n"
              "}");
    EXPECT_EQ(settings_load(file)->current(), expected);
    // Only settings.json remains in the folder, so no temporary file was left behind.
    EXPECT_EQ(names_in(dir.path() / "nested" / "folders"), std::set<std::string>{"settings.json"});
}

TEST(SettingsSave, StoresTheOriginWithoutTrailingSlash) {
    struct Row {
        const char* name;
        const char* input;
        const char* stored;
    };
    const std::vector<Row> rows = {
        {"https host", "https://API.example.com/", "https://api.example.com"},
        {"localhost with port", "http://localhost:8080/", "http://localhost:8080"},
        {"IPv6 loopback", "http://[::1]", "http://[::1]"},
        {"IDN",
         "https://b\xc3\xbc"
         "cher.example",
         "https://xn--bcher-kva.example"},
    };
    TempDir dir;
    // One store is reused, so each save replaces the record and the file of the previous row.
    auto store = settings_load(dir.path() / "settings.json");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto saved = store->save(with_url(settings_default(), row.input));
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_EQ(saved->api_base_url, row.stored);
        // Reloading from disk gives the same string, so the file holds the same form as memory.
        EXPECT_EQ(settings_load(store->path())->current().api_base_url, row.stored);
    }
}

TEST(SettingsSave, RefusedOriginChangesNothing) {
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    fs::copy_file(fixture("settings-object-form.json"), file);
    auto store = settings_load(file);
    const std::string bytes = read_bytes(file);

    // The origin is checked before anything is written: the save fails, and both the record and
    // the file bytes stay as they were.
    auto result = store->save(with_url(custom_settings(), "http://api.example.com"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), invalid_server_address_error());
    EXPECT_EQ(store->current(), custom_settings());
    EXPECT_EQ(read_bytes(file), bytes);
}

TEST(SettingsSave, WriteFailureIsInternalAndLosesNothing) {
    struct Row {
        const char* name;
        // Prepares the folder; returns the settings path and a file whose bytes must survive.
        std::function<std::pair<fs::path, fs::path>(const fs::path&)> prepare;
        bool needs_unprivileged = false;
    };
    const std::vector<Row> rows = {
        {"parent path is a regular file",
         [](const fs::path& dir) {
             // A regular file stands where the parent folder should be, so the folder cannot be
             // created; the blocker file must keep its bytes.
             write_bytes(dir / "blocker", "not a folder");
             return std::pair{dir / "blocker" / "settings.json", dir / "blocker"};
         }},
        {"settings.json is a folder with content",
         [](const fs::path& dir) {
             // The target path is a non-empty folder, so it cannot be replaced by a file; the file
             // inside it must survive.
             fs::create_directory(dir / "settings.json");
             write_bytes(dir / "settings.json" / "keep", "kept");
             return std::pair{dir / "settings.json", dir / "settings.json" / "keep"};
         }},
        {"folder is read-only",
         [](const fs::path& dir) {
             fs::create_directory(dir / "ro");
             fs::copy_file(fixture("settings-object-form.json"), dir / "ro" / "settings.json");
             // Taking away the owner's write permission on the folder stops any file from being
             // created or renamed in it; the existing settings file must keep its bytes.
             fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
             return std::pair{dir / "ro" / "settings.json", dir / "ro" / "settings.json"};
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_unprivileged && ::geteuid() == 0) continue;  // root writes anyway
        TempDir dir;
        auto [file, survivor] = row.prepare(dir.path());
        const std::string survivor_bytes = read_bytes(survivor);
        // The store is built directly, so its record in memory is known whatever the prepared path
        // holds.
        SettingsStore store(file, custom_settings());
        const fs::path folder = file.parent_path();
        // In the blocker case the parent is a regular file, and names_in would throw on it.
        const std::set<std::string> names_before =
            fs::is_directory(folder) ? names_in(folder) : std::set<std::string>{};

        Settings next = custom_settings();
        // The new record differs from the current one only in keep_in_tray, so any partial success
        // would show.
        next.keep_in_tray = false;
        auto result = store.save(next);
        // Write permission is given back before any assertion, so that an early return from
        // ASSERT_FALSE cannot leave the folder read-only.
        if (row.needs_unprivileged) fs::permissions(folder, fs::perms::owner_all);

        ASSERT_FALSE(result.has_value());
        // Each kind of write failure is reported as the same INTERNAL error, and the record in
        // memory is not changed.
        EXPECT_EQ(result.error(), app_error_new("INTERNAL"));
        EXPECT_EQ(store.current(), custom_settings());
        EXPECT_EQ(read_bytes(survivor), survivor_bytes);
        // When the parent is a folder, its listing must match the snapshot, so no temporary file
        // was left behind.
        if (fs::is_directory(folder)) {
            EXPECT_EQ(names_in(folder), names_before);
        }
    }
}

TEST(SettingsSave, ReplacesTheFileWithoutLeftovers) {
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    fs::copy_file(fixture("settings-object-form.json"), file);
    auto store = settings_load(file);
    // Three saves in a row each replace the file, and each reload matches the record just saved.
    for (InterfaceSize size : {InterfaceSize::s90, InterfaceSize::s100, InterfaceSize::auto_}) {
        Settings next = store->current();
        next.interface_size = size;
        ASSERT_TRUE(store->save(next).has_value());
        EXPECT_EQ(settings_load(file)->current(), next);
    }
    // After several replacements only the settings file remains.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(SettingsStore, ReadersNeverSeeAHalfWrittenRecord) {
    TempDir dir;
    // a and b both have keep_in_tray true but differ in origin, motion, size and notifications, so
    // a record that mixed their fields would match neither.
    Settings a = custom_settings();
    Settings b = settings_default();
    b.api_base_url = "http://localhost:9000";
    b.keep_in_tray = true;
    auto store = settings_load(dir.path() / "settings.json");
    // a is saved first, so readers start from a complete record.
    ASSERT_TRUE(store->save(a).has_value());

    std::atomic<bool> done{false};
    // Counts reads that matched neither whole record nor either normalised origin.
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                Settings seen = store->current();
                if (seen != a && seen != b) ++torn;
                // The derived Url is checked as well, so it must always agree with one of the two
                // whole records.
                Url url = store->api_base_url();
                if (url.serialize() != "https://api.example.com/" &&
                    url.serialize() != "http://localhost:9000/") {
                    ++torn;
                }
            }
        });
    }
    int failed_saves = 0;
    for (int i = 0; i < 50; ++i) {
        // Alternates b, a, b, and so on; save's result converts to false on failure. With 50 saves
        // the last one writes a.
        if (!store->save(i % 2 ? a : b)) ++failed_saves;
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failed_saves, 0);
    EXPECT_EQ(torn.load(), 0);
}

// Saves from several threads at once (the interface may send settings_update twice in a row)
// leave the file and the record in memory the same, each time: the one saved last, whole.
TEST(SettingsStore, ConcurrentSavesLeaveTheFileAsTheRecordInMemory) {
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    auto store = settings_load(file);
    // Four threads race in each of 60 rounds.
    constexpr int kThreads = 4;
    constexpr int kRounds = 60;
    int differed = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Settings> wanted;
        for (int t = 0; t < kThreads; ++t) {
            Settings next = custom_settings();
            next.api_base_url =
                "https://t" + std::to_string(t) + "-r" + std::to_string(round) + ".example.com";
            // keep_in_tray alternates between threads, so records differ in more than the origin.
            next.keep_in_tray = t % 2 == 0;
            wanted.push_back(std::move(next));
        }
        // A spin barrier: each thread counts itself in and then waits until all four have arrived.
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> savers;
        for (int t = 0; t < kThreads; ++t) {
            savers.emplace_back([&, t] {
                // Released together, so that the saves overlap.
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                if (!store->save(wanted[t])) failed.fetch_add(1);
            });
        }
        // All saves have finished before memory and the file are read.
        for (auto& saver : savers) saver.join();
        ASSERT_EQ(failed.load(), 0);
        const Settings in_memory = store->current();
        // The record in memory must be one of the four inputs, whole.
        EXPECT_NE(std::find(wanted.begin(), wanted.end(), in_memory), wanted.end());
        // Reloading from disk must give the same record as memory; each round where it does not is
        // counted.
        if (settings_load(file)->current() != in_memory) ++differed;
    }
    EXPECT_EQ(differed, 0) << "rounds whose file differed from memory, of " << kRounds;
    // No temporary files pile up across the 240 concurrent saves.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}
