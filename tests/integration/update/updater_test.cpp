// The update path end to end: a real HTTPS release site on loopback with a test CA, real Ed25519
// keys, a real AppImage file in a temporary folder.

#include "update/updater.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "integration/update/release_server.h"
#include "support/log_capture.h"
#include "support/service_double.h"
#include "unit/update/test_signing.h"

namespace lumarth::update {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test_support::LogCapture;
using test_support::ReleaseServer;
using test_support::TestSigner;

// Both paths are served by the same ReleaseServer; the manifest path is the only endpoint config
// gives.
constexpr std::string_view kManifestPath = "/downloads/updater-linux.json";
constexpr std::string_view kPackagePath = "/downloads/Lumarth_0.3.6_amd64.AppImage";
// Every failed check or install answers this same retryable code; the cause appears only as the
// reason of the update.failed log event.
constexpr std::string_view kUnavailable = R"({"code":"UPDATE_UNAVAILABLE","retryable":true})";

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string dump(const Json& value) {
    return value.dump();
}

// Bytes that differ all through, so a mix of old and new could not pass for either.
std::string program_bytes(std::string_view label, std::size_t size) {
    std::string bytes(label);
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes.push_back(static_cast<char>((i * 131 + label.size() * 7) % 251));
    }
    return bytes;
}

// 64 KiB are installed and 300 KiB published, so the new package is larger than the 100 KiB limits
// set in the refusal rows.
const std::string kOldProgram = program_bytes("old Lumarth 0.3.5", 64 * 1024);
const std::string kNewProgram = program_bytes("new Lumarth 0.3.6", 300 * 1024);

// The update events, each as {"event": .., values..}, with its level.
std::vector<std::pair<core::LogLevel, Json>> update_events(const LogCapture& log) {
    std::vector<std::pair<core::LogLevel, Json>> events;
    for (const auto& e : log.events()) {
        if (e.fields["event"].get<std::string>().starts_with("update.")) {
            EXPECT_EQ(e.target, "lumarth");
            events.emplace_back(e.level, e.fields);
        }
    }
    return events;
}

// Public: the tables of cases arrange the fixture through a reference to it.
class UpdaterTest : public ::testing::Test {
public:
    // Each test gets a fresh root with its own CA, a release server serving from root/site, and an
    // installed AppImage with the old bytes and mode 0755. Its stat is kept so later checks can
    // tell a replaced file from one rewritten in place.
    void SetUp() override {
        char dir[] = "/tmp/lumarth-update-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        root = dir;
        fs::create_directories(root / "ca");
        auto made = test_support::make_test_ca(root / "ca");
        ASSERT_TRUE(made) << made.error();
        ca = *made;
        auto started = ReleaseServer::start(ca.cert_file, ca.key_file, root / "site");
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);

        install_dir = root / "Applications";
        fs::create_directories(install_dir);
        appimage = install_dir / "Lumarth.AppImage";
        std::ofstream(appimage, std::ios::binary) << kOldProgram;
        fs::permissions(appimage, static_cast<fs::perms>(0755));
        ASSERT_EQ(::stat(appimage.c_str(), &original), 0);
    }

    void TearDown() override {
        // The server is reset first, so its child stops before the folder it serves from is
        // removed.
        server.reset();
        if (silent_listener >= 0) ::close(silent_listener);
        fs::remove_all(root);
    }

    // A working setup: one HTTPS endpoint, the signer's public key, running version 0.3.5, and
    // both fetches trusting the test CA. Rows change their own copy.
    UpdaterConfig config() const {
        UpdaterConfig c;
        c.endpoints = {server->url(kManifestPath)};
        c.pubkey = signer.public_key_base64();
        c.current_version = "0.3.5";
        c.platform = "linux-x86_64";
        for (FetchOptions* fetch : {&c.manifest_fetch, &c.package_fetch}) {
            fetch->ca_file = ca.ca_file.string();
            fetch->timeout = std::chrono::seconds(60);  // a safety net, never reached
        }
        c.appimage = appimage;
        return c;
    }

    // Publishes `version` with the package at `package_url` (the server's package path unless
    // given), signed over `package` by `signer` unless another signature is given. `notes`
    // absent leaves the key out.
    void publish(std::string version, const std::string& package,
                 std::optional<std::string> signature = {},
                 std::optional<Json> notes = Json("Faster mailbox checks."),
                 std::optional<std::string> package_url = {}) {
        // Each call replaces both the manifest and the package route, so publishing again starts
        // from a fresh release.
        Json manifest = {{"version", std::move(version)}};
        // Absent notes leave the key out; the check answers this with null notes, the same as an
        // explicit null.
        if (notes) manifest["notes"] = *notes;
        manifest["pub_date"] = "2025-06-01T12:00:00Z";
        manifest["platforms"] = {
            {"linux-x86_64",
             {{"url", package_url.value_or(server->url(kPackagePath))},
              {"signature", signature.value_or(signer.sign_base64(package))}}},
        };
        server->set(std::string(kManifestPath), {.body = manifest.dump()});
        server->set(std::string(kPackagePath), {.body = package});
    }

    // A loopback port that takes connections and never answers them.
    std::string silent_url() {
        // The socket is kept in a member so TearDown can close it.
        silent_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Port zero from the zeroed address lets the kernel pick a free port, read back with
        // getsockname. listen lets connections complete that nothing ever reads, so a TLS client
        // waits for a handshake reply until its timeout.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(silent_listener, reinterpret_cast<sockaddr*>(&address), sizeof address),
                  0);
        EXPECT_EQ(::listen(silent_listener, 4), 0);
        ::getsockname(silent_listener, reinterpret_cast<sockaddr*>(&address), &length);
        return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
               std::string(kManifestPath);
    }

    RestartFn recorder() {
        // Stands in for the restart: it records the path it would restart and does nothing else.
        return [this](const fs::path& installed) { restarts.push_back(installed); };
    }

    // The installed program exactly as it was: same bytes, same file, same mode; and nothing
    // else left beside it.
    void expect_untouched() {
        // Untouched means the same bytes, the same inode, mode 0755, no other entry such as a
        // partial download, and no restart.
        EXPECT_EQ(read_file(appimage), kOldProgram);
        struct stat now {};
        ASSERT_EQ(::stat(appimage.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, original.st_ino);
        EXPECT_EQ(now.st_mode & 07777, 0755u);
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"Lumarth.AppImage"});
        EXPECT_TRUE(restarts.empty());
    }

    // Names come in directory order; the tests only compare against one-name lists, where order
    // cannot matter.
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(install_dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path root;
    test_support::TestCa ca;
    std::unique_ptr<ReleaseServer> server;
    TestSigner signer;
    // A second key pair, whose signatures the configured public key must reject.
    TestSigner stranger;
    fs::path install_dir;
    fs::path appimage;
    struct stat original {};
    // Stays -1 until silent_url opens a socket.
    int silent_listener = -1;
    std::vector<fs::path> restarts;
};

// An empty or whitespace-only key counts as not configured. The check answers notConfigured with
// the running version, install refuses with a non-retryable code, nothing is logged and the server
// sees no request.
TEST_F(UpdaterTest, WithoutAKeyNothingIsFetchedAndInstallRefuses) {
    publish("0.3.6", kNewProgram);
    struct Row {
        const char* name;
        std::string pubkey;
    };
    for (const Row& row : {Row{"empty", ""}, Row{"blank", " \t\r\n "}}) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        UpdaterConfig c = config();
        c.pubkey = row.pubkey;

        const auto status = run_update_check(c);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(dump(*status), R"({"state":"notConfigured","version":"0.3.5"})");

        const auto installed = run_update_install(c, recorder());
        ASSERT_FALSE(installed);
        EXPECT_EQ(dump(core::app_error_to_json(installed.error())),
                  R"({"code":"UPDATE_NOT_CONFIGURED","retryable":false})");
        EXPECT_TRUE(log.events().empty());
    }
    EXPECT_TRUE(server->requests().empty());
    expect_untouched();
}

// A release is offered only when its version sorts above the running one. Parts compare as
// numbers, so 0.3.10 beats 0.3.9. A pre-release sorts below its own release, so 0.3.6-rc.1 beats
// 0.3.5 but not 0.3.6. Build metadata after + is ignored, so 0.3.5+rebuilt equals 0.3.5.
TEST_F(UpdaterTest, CheckOffersOnlyAStrictlyNewerRelease) {
    struct Row {
        const char* name;
        const char* running;
        const char* published;
        std::optional<Json> notes;
        const char* status;
    };
    const Json text("Fixes.");
    const std::vector<Row> rows = {
        {"same version", "0.3.5", "0.3.5", text, R"({"state":"upToDate","version":"0.3.5"})"},
        {"older release", "0.3.5", "0.3.4", text, R"({"state":"upToDate","version":"0.3.5"})"},
        {"newer release", "0.3.5", "0.3.6", text,
         R"({"state":"available","version":"0.3.6","current":"0.3.5","notes":"Fixes."})"},
        {"numbers compare as numbers", "0.3.9", "0.3.10", text,
         R"({"state":"available","version":"0.3.10","current":"0.3.9","notes":"Fixes."})"},
        {"no notes", "0.3.5", "0.4.0", std::nullopt,
         R"({"state":"available","version":"0.4.0","current":"0.3.5","notes":null})"},
        {"null notes", "0.3.5", "0.4.0", Json(nullptr),
         R"({"state":"available","version":"0.4.0","current":"0.3.5","notes":null})"},
        {"pre-release of the next version", "0.3.5", "0.3.6-rc.1", text,
         R"({"state":"available","version":"0.3.6-rc.1","current":"0.3.5","notes":"Fixes."})"},
        {"pre-release of the running version", "0.3.6", "0.3.6-rc.1", text,
         R"({"state":"upToDate","version":"0.3.6"})"},
        {"only build metadata differs", "0.3.5", "0.3.5+rebuilt", text,
         R"({"state":"upToDate","version":"0.3.5"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        publish(row.published, kNewProgram, std::nullopt, row.notes);
        UpdaterConfig c = config();
        c.current_version = row.running;
        const auto status = run_update_check(c);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(dump(*status), row.status);
        // A check logs no update event, whether or not a release is available.
        EXPECT_TRUE(update_events(log).empty());
    }
    EXPECT_EQ(server->requests_for(kPackagePath), 0u) << "a check never downloads";
    expect_untouched();
}

// Every way the manifest step can fail gives both commands the same unavailable answer, with one
// warn event naming the reason, no package request and an untouched install.
TEST_F(UpdaterTest, AManifestThatCannotBeFetchedOrReadMakesBothCommandsUnavailable) {
    auto other_ca_dir = root / "other-ca";
    fs::create_directories(other_ca_dir);
    const auto other_ca = test_support::make_test_ca(other_ca_dir);
    ASSERT_TRUE(other_ca) << other_ca.error();

    struct Row {
        const char* name;
        std::function<void(UpdaterTest&, UpdaterConfig&)> arrange;
        const char* reason;
    };
    // Returns an arrange step that serves body as the manifest with status 200.
    auto serve_manifest = [](std::string body) {
        return [body](UpdaterTest& t, UpdaterConfig&) {
            t.server->set(std::string(kManifestPath), {.body = body});
        };
    };
    // Rows run after publish, so a server change overrides the published manifest and a config
    // change applies to that row only. The 64-byte limit is smaller than the published manifest,
    // which holds a URL and a signature.
    const std::vector<Row> rows = {
        {"not JSON", serve_manifest("<html><body>Moved</body></html>"), "manifest_invalid"},
        {"missing fields", serve_manifest(R"({"version":"0.3.6"})"), "manifest_invalid"},
        {"wrong types", serve_manifest(R"({"version":36,"platforms":[]})"), "manifest_invalid"},
        {"not found",
         [](UpdaterTest& t, UpdaterConfig&) {
             t.server->set(std::string(kManifestPath), {.status = 404, .body = "gone"});
         },
         "manifest_status"},
        {"larger than the limit", [](UpdaterTest&, UpdaterConfig& c) { c.max_manifest_bytes = 64; },
         "manifest_too_large"},
        {"no package for this platform",
         [](UpdaterTest&, UpdaterConfig& c) { c.platform = "linux-riscv64"; },
         "manifest_no_platform"},
        {"server certificate from an untrusted CA",
         [&](UpdaterTest&, UpdaterConfig& c) { c.manifest_fetch.ca_file = other_ca->ca_file; },
         "manifest_tls"},
        {"redirect to plain http",
         [](UpdaterTest& t, UpdaterConfig&) {
             t.server->set(std::string(kManifestPath),
                           {.status = 302, .location = t.server->plain_url("/plain.json")});
         },
         "manifest_bad_address"},
        {"server that never answers",
         [](UpdaterTest& t, UpdaterConfig& c) {
             c.endpoints = {t.silent_url()};
             // A short timeout, so this row fails in half a second instead of the 60 seconds
             // config sets.
             c.manifest_fetch.timeout = std::chrono::milliseconds(500);
         },
         "manifest_timeout"},
        {"plain http endpoint",
         [](UpdaterTest& t, UpdaterConfig& c) {
             c.endpoints = {t.server->plain_url(kManifestPath)};
         },
         "insecure_endpoint"},
        {"no endpoint", [](UpdaterTest&, UpdaterConfig& c) { c.endpoints.clear(); }, "no_endpoint"},
        {"key that is not an Ed25519 key",
         [](UpdaterTest&, UpdaterConfig& c) { c.pubkey = "bm90IGEga2V5"; }, "bad_public_key"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Publishing for each row undoes any route the previous row changed.
        publish("0.3.6", kNewProgram);
        UpdaterConfig c = config();
        row.arrange(*this, c);

        for (const char* command : {"update_check", "update_install"}) {
            SCOPED_TRACE(command);
            LogCapture log;
            const auto answer = std::string_view(command) == "update_check"
                                    ? run_update_check(c)
                                    : run_update_install(c, recorder());
            ASSERT_FALSE(answer);
            EXPECT_EQ(dump(core::app_error_to_json(answer.error())), kUnavailable);
            const auto events = update_events(log);
            // Exactly one event per command: install fails at the manifest, before
            // update.installing is logged.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].first, core::LogLevel::warn);
            EXPECT_EQ(dump(events[0].second),
                      dump(Json{{"event", "update.failed"}, {"reason", row.reason}}));
        }
    }
    EXPECT_EQ(server->requests_for(kPackagePath), 0u);
    expect_untouched();
}

// The package URL is /latest, which redirects over https to the package. Install follows the
// redirect, replaces the file by rename, keeps mode 0755 and calls the restart once.
TEST_F(UpdaterTest, InstallReplacesTheAppImageInOneStepAndRestarts) {
    // Release hosts redirect downloads; an https hop is followed.
    publish("0.3.6", kNewProgram, std::nullopt, Json("notes"), server->url("/latest"));
    server->set("/latest", {.status = 302, .location = server->url(kPackagePath)});
    // The running program holds its AppImage open; that open file must keep the old bytes.
    const int running = ::open(appimage.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);
    LogCapture log;

    const auto answer = run_update_install(config(), recorder());

    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(read_file(appimage), kNewProgram);
    struct stat now {};
    ASSERT_EQ(::stat(appimage.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0755u);
    EXPECT_NE(now.st_ino, original.st_ino) << "renamed into place, not rewritten";
    // One byte more than the old program is requested. The old file yields exactly 65536 bytes and
    // compares equal, while a file rewritten in place with the 307200-byte program would fill all
    // 65537 and fail.
    std::string still(kOldProgram.size() + 1, '\0');
    const ssize_t got = ::pread(running, still.data(), still.size(), 0);
    ::close(running);
    EXPECT_EQ(still.substr(0, got > 0 ? static_cast<std::size_t>(got) : 0), kOldProgram);

    EXPECT_EQ(folder_entries(), std::vector<std::string>{"Lumarth.AppImage"});
    // canonical resolves links and dot segments in the temporary path, so the restart is expected
    // with the real file name.
    EXPECT_EQ(restarts, std::vector<fs::path>{fs::canonical(appimage)});
    const auto events = update_events(log);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, core::LogLevel::info);
    EXPECT_EQ(dump(events[0].second), R"({"event":"update.installing","version":"0.3.6"})");
}

// Each package failure comes after the manifest was accepted: update.installing is logged, then
// one warn update.failed with the reason. The installed file, folder and restart list stay as they
// were.
TEST_F(UpdaterTest, APackageThatIsRefusedLeavesTheInstalledFileAsItWas) {
    struct Row {
        const char* name;
        std::function<void(UpdaterTest&, UpdaterConfig&)> arrange;
        const char* reason;
    };
    std::string tampered = kNewProgram;
    // Flips the lowest bit of byte 153600, the middle of the 307200-byte package.
    tampered[kNewProgram.size() / 2] ^= 0x01;
    const std::vector<Row> rows = {
        {"one byte changed",
         [&](UpdaterTest& t, UpdaterConfig&) {
             t.publish("0.3.6", kNewProgram);
             t.server->set(std::string(kPackagePath), {.body = tampered});
         },
         "bad_signature"},
        {"signed by another key",
         [](UpdaterTest& t, UpdaterConfig&) {
             t.publish("0.3.6", kNewProgram, t.stranger.sign_base64(kNewProgram));
         },
         "bad_signature"},
        {"declared larger than the limit",
         [](UpdaterTest& t, UpdaterConfig& c) {
             t.publish("0.3.6", kNewProgram);
             // 100 KiB is below the package's 307200 bytes, so the announced length alone is
             // enough to refuse.
             c.max_package_bytes = 100 * 1024;
         },
         "download_too_large"},
        {"larger than the limit without a declared length",
         [](UpdaterTest& t, UpdaterConfig& c) {
             t.publish("0.3.6", kNewProgram);
             // Sent in chunks with no length, so the limit has to be enforced while the body
             // arrives.
             t.server->set(std::string(kPackagePath),
                           {.body = kNewProgram, .declare_length = false});
             c.max_package_bytes = 100 * 1024;
         },
         "download_too_large"},
        {"transfer cut short",
         [](UpdaterTest& t, UpdaterConfig&) {
             t.publish("0.3.6", kNewProgram);
             // Announces 307200 bytes, sends 1000, then drops the connection.
             t.server->set(std::string(kPackagePath), {.body = kNewProgram.substr(0, 1000),
                                                       .claimed_length = kNewProgram.size()});
         },
         "download_transfer"},
        {"package missing",
         [](UpdaterTest& t, UpdaterConfig&) {
             t.publish("0.3.6", kNewProgram);
             t.server->set(std::string(kPackagePath), {.status = 404, .body = "gone"});
         },
         "download_status"},
        {"redirect to plain http",
         [](UpdaterTest& t, UpdaterConfig&) {
             t.publish("0.3.6", kNewProgram, std::nullopt, Json("notes"), t.server->url("/latest"));
             t.server->set("/latest",
                           {.status = 302, .location = t.server->plain_url(kPackagePath)});
         },
         "download_bad_address"},
        {"not running from an AppImage",
         [](UpdaterTest& t, UpdaterConfig& c) {
             t.publish("0.3.6", kNewProgram);
             // Even without an AppImage path, the update.installing event still comes first; the
             // refusal follows reading the manifest.
             c.appimage.reset();
         },
         "unsupported_install"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UpdaterConfig c = config();
        row.arrange(*this, c);
        LogCapture log;

        const auto answer = run_update_install(c, recorder());

        ASSERT_FALSE(answer);
        EXPECT_EQ(dump(core::app_error_to_json(answer.error())), kUnavailable);
        const auto events = update_events(log);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(dump(events[0].second), R"({"event":"update.installing","version":"0.3.6"})");
        EXPECT_EQ(events[1].first, core::LogLevel::warn);
        EXPECT_EQ(dump(events[1].second),
                  dump(Json{{"event", "update.failed"}, {"reason", row.reason}}));
        // Checked after every row, so a refused row leaves no temporary file for the next one.
        expect_untouched();
    }
}

// Publishing the running version makes install a no-op. It answers null after one manifest
// request, never asks for the package and logs no update event.
TEST_F(UpdaterTest, InstallWithNothingNewerAnswersNullWithoutDownloading) {
    publish("0.3.5", kNewProgram);
    LogCapture log;
    const auto answer = run_update_install(config(), recorder());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(server->requests_for(kManifestPath), 1u);
    EXPECT_EQ(server->requests_for(kPackagePath), 0u);
    EXPECT_TRUE(update_events(log).empty());
    expect_untouched();
}

}  // namespace
}  // namespace lumarth::update
