// The relay commands through the program's command table: a prepared key written into a real
// file, checked against WireGuard's own tools, and every destination and argument that must be
// refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/env.h"
#include "dispatch.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace lumarth::tools_test {
namespace {

namespace fs = std::filesystem;

const Json kConfig = {{"address", "10.66.0.2/32"},
                      {"dns", {"10.66.0.1"}},
                      {"peer",
                       {{"publicKey", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo="},
                        {"endpoint", "[2001:db8::7]:51820"},
                        {"allowedIps", {"0.0.0.0/0", "::/0"}},
                        {"persistentKeepalive", 25}}}};

// Reads the file's bytes in binary mode; a missing file gives an empty string, which the checks
// then compare like any other text.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses lstat, so for a symbolic link the link itself is described, not its target; the mask drops
// the file type bits and keeps permission, setuid, setgid and sticky bits, so a private regular
// file reads as 0600.
mode_t mode_of(const fs::path& file) {
    struct stat st {};
    ::lstat(file.c_str(), &st);
    return st.st_mode & 07777;
}

// The value of the line "Name = value" in a configuration text.
std::string line_value(const std::string& text, const std::string& name) {
    const std::string start = name + " = ";
    // Searching for a line feed before the name matches whole lines only, never the first one,
    // which is the section header here. Example: in "[Interface]\nPrivateKey = k\n" the line feed
    // sits at 11, so the value starts at 11 + 1 + 13 = 25. With no line feed after it, npos minus
    // from makes substr take the rest. A missing name gives an empty string.
    const auto at = text.find("\n" + start);
    if (at == std::string::npos) return {};
    const auto from = at + 1 + start.size();
    return text.substr(from, text.find('\n', from) - from);
}

// `wg pubkey` of a private key in Base64; none when wg is not installed.
std::optional<std::string> wg_pubkey(const std::string& private_key, const fs::path& scratch) {
    // Without wg on PATH the caller skips instead of failing.
    if (!core::find_in_path("wg")) return std::nullopt;
    const fs::path input = scratch / "wg-input";
    {
        // wg pubkey reads the key from standard input, so it goes through a file and a shell
        // redirect; the inner block closes the stream so the text is flushed before wg reads it.
        std::ofstream out(input);
        out << private_key << "\n";
    }
    const std::string command = "wg pubkey < '" + input.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // A failed popen yields a text that can never equal a 44-character key, so the comparison
    // fails instead of the test skipping.
    if (!pipe) return std::string("popen failed");
    char buffer[128] = {};
    // One read of at most 127 bytes holds a 44-character key and its line feed.
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    // The key file is removed before returning, so no copy of the private key stays in the folder.
    fs::remove(input);
    std::string out(buffer, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class RelayCommands : public ::testing::Test {
protected:
    // Asks for a fresh key and returns the parsed answer. EXPECT is used instead of ASSERT because
    // gtest's fatal assertions only work in void functions. A parse failure returns a null Json,
    // so the caller's own checks fail.
    Json prepare() {
        const auto answer = tools.invoke("relay_prepare_key", Json::object());
        EXPECT_TRUE(answer.ok) << answer.json;
        auto parsed = core::json_parse(answer.json);
        return parsed ? *parsed : Json();
    }
    // The destination travels as a plain string, so tests can pass paths ending in a slash or
    // naming links, folders and FIFOs.
    core::Answer write(const std::string& request_id, const fs::path& destination,
                       const Json& config = kConfig) {
        return tools.invoke("relay_write_config", Json{{"requestId", request_id},
                                                       {"config", config},
                                                       {"destination", destination.string()}});
    }

    test_support::TempDir dir{"relay"};
    ToolsDispatch tools;
};

// Full round trip: the answer's shape, the exact file text and mode, the key being consumed by the
// first write, an empty log, and wg deriving the same public key from the written private key.
TEST_F(RelayCommands, PreparedKeyIsWrittenOnceIntoAPrivateFileThatWireGuardAgreesWith) {
    test_support::LogCapture log;
    const Json prepared = prepare();
    ASSERT_TRUE(prepared.is_object());
    // The answer holds exactly the request id and the public key, in that order.
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_EQ(prepared.begin().key(), "requestId");
    const std::string id = prepared["requestId"];
    const std::string public_key = prepared["publicKey"];
    // Both values have fixed lengths; 44 Base64 characters ending in one '=' is the encoding of 32
    // bytes.
    EXPECT_EQ(id.size(), 22u);
    EXPECT_EQ(public_key.size(), 44u);
    EXPECT_EQ(public_key.back(), '=');

    const fs::path file = dir.path() / "wg-relay.conf";
    const auto written = write(id, file);
    ASSERT_TRUE(written.ok) << written.json;
    // Success answers the JSON text null.
    EXPECT_EQ(written.json, "null");
    EXPECT_EQ(mode_of(file), 0600u);

    const std::string text = read_all(file);
    const std::string private_key = line_value(text, "PrivateKey");
    // The private key is read back from the file, since the two-member answer never holds it, and
    // must have the public key's length.
    ASSERT_EQ(private_key.size(), 44u);
    // The whole text must match: Interface before Peer, one blank line between them, and
    // AllowedIPs joined with a comma and a space.
    EXPECT_EQ(text,
              "[Interface]\n"
              "PrivateKey = " +
                  private_key +
                  "\n"
                  "Address = 10.66.0.2/32\n"
                  "DNS = 10.66.0.1\n"
                  "\n"
                  "[Peer]\n"
                  "PublicKey = hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\n"
                  "AllowedIPs = 0.0.0.0/0, ::/0\n"
                  "Endpoint = [2001:db8::7]:51820\n"
                  "PersistentKeepalive = 25\n");

    // The key was used once: a second write finds nothing and leaves the file alone.
    const auto again = write(id, file);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.json, R"({"code":"NOT_FOUND","retryable":false})");
    EXPECT_EQ(read_all(file), text);

    // Neither command logs anything, so no key can reach a log.
    EXPECT_TRUE(log.events().empty());

    const auto derived = wg_pubkey(private_key, dir.path());
    // The wg comparison comes last, so on a machine without wg every earlier check has already run
    // before the skip.
    if (!derived) GTEST_SKIP() << "wg (wireguard-tools) is not installed";
    EXPECT_EQ(*derived, public_key);
}

// An upper-case .CONF name is accepted, and a world-writable file already there is rewritten and
// narrowed to 0600.
TEST_F(RelayCommands, AnExistingFileIsNarrowedToTheOwner) {
    const fs::path file = dir.path() / "wg0.CONF";
    // The 4096 filler bytes plus a PostUp line make the old file longer than the new text. Writing
    // without truncating would leave old bytes after the last line, and the ends_with and PostUp
    // checks would catch them.
    std::ofstream(file) << std::string(4096, '#') << "\nPostUp = whatever\n";
    ::chmod(file.c_str(), 0666);
    const auto written = write(prepare()["requestId"], file);
    ASSERT_TRUE(written.ok) << written.json;
    EXPECT_EQ(mode_of(file), 0600u);
    const std::string text = read_all(file);
    EXPECT_TRUE(text.starts_with("[Interface]\nPrivateKey = "));
    EXPECT_TRUE(text.ends_with("PersistentKeepalive = 25\n"));
    EXPECT_EQ(text.find("PostUp"), std::string::npos);
}

TEST_F(RelayCommands, ADestinationWithoutConfKeepsTheKeyPending) {
    const std::string id = prepare()["requestId"];
    // Each name lacks a final .conf: text after it, no extension, an extension with no name before
    // it, and a cut-short extension.
    for (const char* name : {"wg0.conf.txt", "wg0", ".conf", "wg0.co"}) {
        SCOPED_TRACE(name);
        const auto refused = write(id, dir.path() / name);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.json, R"({"code":"VALIDATION_FAILED","retryable":false,)"
                                R"("issues":[{"path":"destination","code":"must_be_conf"}]})");
        EXPECT_FALSE(fs::exists(dir.path() / name));
    }
    // The same id still works after four refusals, so a validation failure leaves the key pending.
    const auto written = write(id, dir.path() / "wg0.conf");
    EXPECT_TRUE(written.ok) << written.json;
}

TEST_F(RelayCommands, ADestinationThatCannotBeWrittenDropsTheKeyAndTouchesNothing) {
    const fs::path t = dir.path();
    fs::create_directory(t / "folder.conf");
    std::ofstream(t / "target.txt") << "keep";
    ::chmod((t / "target.txt").c_str(), 0644);
    fs::create_symlink(t / "target.txt", t / "link.conf");
    fs::create_symlink(t / "created.conf", t / "dangling.conf");
    // mkfifo must succeed, or the FIFO row would test a missing path instead.
    ASSERT_EQ(::mkfifo((t / "pipe.conf").c_str(), 0644), 0);

    struct Row {
        const char* name;
        std::string destination;
    };
    // Each path ends in .conf but is not a plain writable file. Opening a FIFO for writing waits
    // for a reader, so that row also shows the command returns instead of blocking.
    const std::vector<Row> rows = {
        {"a folder", (t / "folder.conf").string()},
        {"a link to a file", (t / "link.conf").string()},
        {"a link to nowhere", (t / "dangling.conf").string()},
        {"a FIFO without a reader", (t / "pipe.conf").string()},
        {"a missing folder", (t / "missing" / "wg0.conf").string()},
        {"a trailing slash", (t / "slash.conf").string() + "/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh key, since each failure consumes the key it was given.
        const std::string id = prepare()["requestId"];
        const auto failed = tools.invoke(
            "relay_write_config",
            Json{{"requestId", id}, {"config", kConfig}, {"destination", row.destination}});
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.json, R"({"code":"INTERNAL","retryable":false})");
        // The key is gone either way.
        EXPECT_EQ(write(id, t / "after.conf").json, R"({"code":"NOT_FOUND","retryable":false})");
    }
    // Nothing was followed or created: the folder is empty, the link target keeps its text and
    // mode, the link is still a link, the dangling link's target is absent, and neither the
    // slashed path nor after.conf exists.
    EXPECT_TRUE(fs::is_empty(t / "folder.conf"));
    EXPECT_EQ(read_all(t / "target.txt"), "keep");
    EXPECT_EQ(mode_of(t / "target.txt"), 0644u);
    EXPECT_TRUE(fs::is_symlink(t / "link.conf"));
    EXPECT_FALSE(fs::exists(t / "created.conf"));
    EXPECT_EQ(mode_of(t / "pipe.conf"), 0644u);
    EXPECT_FALSE(fs::exists(t / "slash.conf"));
    EXPECT_FALSE(fs::exists(t / "after.conf"));
}

TEST_F(RelayCommands, UnknownRequestIdWritesNothing) {
    prepare();
    // An empty id, one of plausible length and a path-like one. A real key is pending, so each is
    // refused by lookup, not because no key exists.
    for (const char* id : {"", "AAAAAAAAAAAAAAAAAAAAAA", "../../etc/passwd"}) {
        SCOPED_TRACE(id);
        const auto answer = write(id, dir.path() / "wg0.conf");
        EXPECT_EQ(answer.json, R"({"code":"NOT_FOUND","retryable":false})");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "wg0.conf"));
}

TEST_F(RelayCommands, AConfigThatCannotBeDecodedIsRefusedBeforeTheBody) {
    const std::string id = prepare()["requestId"];
    struct Row {
        const char* name;
        Json config;
        const char* reason;
    };
    auto with_keepalive = [](Json value) {
        Json config = kConfig;
        config["peer"]["persistentKeepalive"] = std::move(value);
        return config;
    };
    Json no_dns = kConfig;
    no_dns.erase("dns");
    // The expected reasons show the keepalive must be an integer from 0 to 65535, dns must be
    // present and config must be an object.
    const std::vector<Row> rows = {
        {"keepalive null", with_keepalive(nullptr), "invalid type: null, expected u16"},
        {"keepalive negative", with_keepalive(-1), "invalid value: integer `-1`, expected u16"},
        {"keepalive above 65535", with_keepalive(65536),
         "invalid value: integer `65536`, expected u16"},
        {"dns missing", no_dns, "missing field `dns`"},
        {"not an object", "10.0.0.2/32",
         "invalid type: string \"10.0.0.2/32\", expected struct RelayConfig"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto refused = write(id, dir.path() / "wg0.conf", row.config);
        EXPECT_FALSE(refused.ok);
        // The error is itself a JSON string, so the expected message is encoded and dumped, which
        // quotes it and escapes the inner quotes of the last row.
        EXPECT_EQ(refused.json,
                  Json(std::string("invalid args `config` for command `relay_write_config`: ") +
                       row.reason)
                      .dump());
    }
    EXPECT_FALSE(fs::exists(dir.path() / "wg0.conf"));
    // The body never ran: the key is still pending.
    EXPECT_TRUE(write(id, dir.path() / "wg0.conf").ok);
}

// Sets PATH for its lifetime; on destruction it restores the earlier value, or unsets PATH when
// there was none.
class PathGuard {
public:
    explicit PathGuard(const std::string& value) {
        // The old value is copied before setenv, which may replace the string getenv pointed to.
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~PathGuard() {
        if (saved_) {
            ::setenv("PATH", saved_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(RelayCommands, WireGuardIsInstalledWhenNmcliOrWgQuickIsOnPath) {
    const fs::path t = dir.path();
    // none stays empty and fake holds only directories, which gives the two false rows.
    for (const char* folder : {"nm", "wgq", "none", "fake"}) fs::create_directory(t / folder);
    // These scripts are never marked executable, so the true rows expect a plain file of that name
    // to count.
    std::ofstream(t / "nm" / "nmcli") << "#!/bin/sh\n";
    std::ofstream(t / "wgq" / "wg-quick") << "#!/bin/sh\n";
    // Folders of those names are not programs.
    fs::create_directory(t / "fake" / "nmcli");
    fs::create_directory(t / "fake" / "wg-quick");
    struct Row {
        const char* name;
        std::string path;
        const char* answer;
    };
    const std::vector<Row> rows = {
        {"only nmcli", (t / "none").string() + ":" + (t / "nm").string(), "true"},
        {"only wg-quick", (t / "wgq").string(), "true"},
        {"both", (t / "wgq").string() + ":" + (t / "nm").string(), "true"},
        {"neither", (t / "none").string(), "false"},
        {"folders named like them", (t / "fake").string(), "false"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The guard lives inside the loop, so each row's PATH is undone before the next row runs.
        PathGuard guard(row.path);
        const auto answer = tools.invoke("relay_wireguard_installed", Json::object());
        EXPECT_TRUE(answer.ok);
        // The answer is a bare JSON boolean.
        EXPECT_EQ(answer.json, row.answer);
    }
}

}  // namespace
}  // namespace lumarth::tools_test
