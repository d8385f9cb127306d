// password_check through the program's command table against a double of the range API over
// real HTTPS on loopback: what leaves the program, what comes back, and every failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "core/version.h"
#include "dispatch.h"
#include "support/closed_port.h"
#include "support/log_capture.h"
#include "support/range_double.h"
#include "support/service_double.h"
#include "support/temp_dir.h"
#include "tools/password/check.h"
#include "tools/password/range.h"

namespace lumarth::tools_test {
namespace {

using test_support::RangeDouble;

// "correct horse battery staple": SHA-1 ABF7AAD6438836DBE526AA231ABDE2D0EEF74D42.
constexpr const char* kPassword = "correct horse battery staple";
// The first five and the remaining 35 characters of the hash above, in upper case. Only the prefix
// is requested, and the reply is matched on the suffix.
constexpr const char* kPrefix = "ABF7A";
constexpr const char* kSuffix = "AD6438836DBE526AA231ABDE2D0EEF74D42";

// Lowercases, so hash text is found whatever case the program or the double used.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A padded reply as the service sends it: `lines` suffixes in order, the given line among them.
std::string padded_reply(int lines, const std::string& line_at_end) {
    std::string reply;
    for (int i = 0; i < lines - 1; ++i) {
        // Each filler suffix is i*7919 padded on the left with 'F' to 35 characters; for i=1 that
        // is 31 'F's then 7919. Lines with i divisible by 3 carry count 0, the others count i.
        std::string suffix = std::to_string(i * 7919);
        suffix.insert(0, 35 - suffix.size(), 'F');
        reply += suffix + (i % 3 == 0 ? ":0" : ":" + std::to_string(i)) + "\r\n";
    }
    // The last line is appended as given, so the caller chooses its case and line ending.
    return reply + line_at_end;
}

class PasswordCheck : public ::testing::Test {
protected:
    // One TLS double, test CA and folder serve the whole suite. They are raw pointers created here
    // and deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        folder = new test_support::TempDir("range-double");
        auto ca = test_support::make_test_ca(folder->path());
        ASSERT_TRUE(ca) << ca.error();
        ca_file = new std::string(ca->ca_file.string());
        auto started = RangeDouble::start(folder->path() / "double", ca->cert_file, ca->key_file);
        ASSERT_TRUE(started) << started.error();
        range = started->release();
    }
    static void TearDownTestSuite() {
        // Resets the process-wide range options, so nothing later points at the deleted double.
        tools::set_range_api_options({});
        delete range;
        delete ca_file;
        delete folder;
    }

    void SetUp() override {
        ASSERT_NE(range, nullptr);
        // Each test starts aimed at the double with its CA trusted and an empty request log. The
        // tests that change the options rely on this reset.
        tools::set_range_api_options({.base_url = range->base_url(), .ca_file = *ca_file});
        range->clear_requests();
    }

    core::Answer check(Json password) {
        return tools.invoke_task("password_check", Json{{"password", std::move(password)}});
    }

    static RangeDouble* range;
    static test_support::TempDir* folder;
    static std::string* ca_file;
    ToolsDispatch tools;
};

RangeDouble* PasswordCheck::range = nullptr;
test_support::TempDir* PasswordCheck::folder = nullptr;
std::string* PasswordCheck::ca_file = nullptr;

TEST_F(PasswordCheck, OnlyTheFiveCharacterPrefixLeavesTheProgram) {
    // The match is in lower case and comes after 799 padding lines, so the lookup must ignore case
    // and read past the padding.
    range->set(std::string("/range/") + kPrefix,
               {.body = padded_reply(800, lower(kSuffix) + ":3861493\r\n")});
    test_support::LogCapture log;

    const auto answer = check(kPassword);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "3861493");

    const auto requests = range->requests();
    ASSERT_EQ(requests.size(), 1u);
    const Json& request = requests[0];
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], std::string("/range/") + kPrefix);
    EXPECT_EQ(request["headers"]["user-agent"],
              std::string("Lumarth/") + core::kVersion + " (password check; Linux)");
    EXPECT_EQ(request["headers"]["add-padding"], "true");
    EXPECT_FALSE(request["headers"].contains("authorization"));
    EXPECT_EQ(request["body"], "");
    // Nothing of the rest of the hash, nor the password, in anything the double received.
    const std::string everything = lower(range->request_log_text());
    EXPECT_EQ(everything.find(lower(kSuffix)), std::string::npos);
    EXPECT_EQ(everything.find(lower(kSuffix).substr(0, 8)), std::string::npos);
    EXPECT_EQ(everything.find("correct"), std::string::npos);

    // One event, with nothing but its name.
    const auto events = log.events();
    // Exactly one log event, whose only field is its name.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields, (Json{{"event", "password.checked"}}));
}

TEST_F(PasswordCheck, RepliesAsTheServiceMayShapeThem) {
    struct Row {
        const char* name;
        std::string body;
        const char* count;
    };
    // The rows cover an absent suffix, a match with count 0, LF-only endings without a final
    // newline, a leading plus, a count too large for 64 bits, junk after the match, a reply of
    // 50,000 lines, and an empty body.
    const std::vector<Row> rows = {
        {"not in the corpus", padded_reply(500, "0018A45C4D1DEF81644B54AB7F969B88D65:4\r\n"), "0"},
        {"padding line with count 0", padded_reply(500, std::string(kSuffix) + ":0\r\n"), "0"},
        {"LF only, last line without a line feed", std::string(kSuffix) + ":12", "12"},
        {"a leading plus", std::string(kSuffix) + ":+5\n", "5"},
        {"a count beyond 64 bits", std::string(kSuffix) + ":99999999999999999999\n", "0"},
        {"junk after the match", std::string(kSuffix) + ":8\n\x01\x02 binary junk \xFF", "8"},
        {"2 MB of lines, the match last", padded_reply(50'000, std::string(kSuffix) + ":21"), "21"},
        {"an empty body", "", "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        range->set(std::string("/range/") + kPrefix, {.body = row.body});
        const auto answer = check(kPassword);
        EXPECT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(answer.json, row.count);
    }
}

TEST_F(PasswordCheck, PasswordLengthIsCountedInBytesAndRefusedBeforeAnyRequest) {
    struct Row {
        const char* name;
        std::string password;
        bool sent;
    };
    const std::vector<Row> rows = {
        {"empty", "", false},
        {"one byte", "x", true},
        {"1024 bytes", std::string(1024, 'a'), true},
        {"1025 bytes", std::string(1025, 'a'), false},
        {"342 three-byte characters (1026 bytes)",
         [] {
             std::string text;
             for (int i = 0; i < 342; ++i) text += "\xE2\x82\xAC";  // euro sign
             return text;
         }(),
         false},
        {"1 MiB", std::string(std::size_t{1} << 20, 'p'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        range->clear_requests();
        // Whatever is sent is answered with an empty list: count 0.
        const auto parts_prefix = [&] {
            tools::RangeParts parts = tools::password_range_parts(row.password);
            return parts.prefix;
        }();
        range->set("/range/" + parts_prefix, {.body = ""});
        const auto answer = check(row.password);
        // Length is counted in bytes with 1024 allowed: 1 and 1024 bytes are sent, while 0, 1025,
        // 342×3=1026 and 1 MiB are refused without a request.
        if (row.sent) {
            EXPECT_TRUE(answer.ok) << answer.json;
            EXPECT_EQ(answer.json, "0");
            EXPECT_EQ(range->requests().size(), 1u);
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.json, R"({"code":"VALIDATION_FAILED","retryable":false})");
            EXPECT_TRUE(range->requests().empty());
        }
    }
}

TEST_F(PasswordCheck, InvalidUtf8IsRefusedBeforeAnyRequest) {
    // The shell's JSON reader refuses such text already; the check does not rely on it.
    for (const std::string& password :
         {std::string("\xFF\xFE"), std::string("ab\xC3"), std::string("\xED\xA0\x80")}) {
        const auto answer = check(password);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, R"({"code":"VALIDATION_FAILED","retryable":false})");
    }
    // Checked once after all three calls: none of them reached the double.
    EXPECT_TRUE(range->requests().empty());
}

TEST_F(PasswordCheck, ServiceFailuresAreRetryableNetworkErrors) {
    const std::string path = std::string("/range/") + kPrefix;
    struct Row {
        const char* name;
        RangeDouble::Reply reply;
    };
    // A non-success status fails even when its body would match, as the 503 row shows. A 302 fails
    // too.
    const std::vector<Row> rows = {
        {"404", {.status = 404, .body = "Not found"}},
        {"503", {.status = 503, .body = std::string(kSuffix) + ":5\n"}},
        {"429", {.status = 429}},
        {"302", {.status = 302}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        range->set(path, row.reply);
        const auto answer = check(kPassword);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, R"({"code":"NETWORK_UNAVAILABLE","retryable":true})");
    }
}

TEST_F(PasswordCheck, TransportFailuresAreRetryableNetworkErrors) {
    test_support::LogCapture log;
    {
        SCOPED_TRACE("nothing listens");
        // The options are replaced as a whole, so this call also drops the CA file.
        tools::set_range_api_options({.base_url = test_support::closed_port_url()});
        const auto answer = check(kPassword);
        EXPECT_EQ(answer.json, R"({"code":"NETWORK_UNAVAILABLE","retryable":true})");
    }
    {
        SCOPED_TRACE("untrusted certificate");
        // Without ca_file the test CA is not trusted, so the TLS handshake fails.
        tools::set_range_api_options({.base_url = range->base_url()});
        const auto answer = check(kPassword);
        EXPECT_EQ(answer.json, R"({"code":"NETWORK_UNAVAILABLE","retryable":true})");
    }
    {
        SCOPED_TRACE("no answer within the time-out");
        // The 5000 ms delay is far beyond the 300 ms time-out set below.
        range->set(std::string("/range/") + kPrefix, {.body = "", .delay_ms = 5000});
        tools::set_range_api_options({.base_url = range->base_url(),
                                      .timeout = std::chrono::milliseconds(300),
                                      .ca_file = *ca_file});
        const auto answer = check(kPassword);
        EXPECT_EQ(answer.json, R"({"code":"NETWORK_UNAVAILABLE","retryable":true})");
    }
    // Each failure is one transport event; none names the password, its hash or the address.
    const auto events = log.events();
    // One transport event per failure, none containing the prefix or the loopback address. Only
    // the third, the time-out, is flagged with timeout true.
    ASSERT_EQ(events.size(), 3u);
    for (const auto& event : events) {
        EXPECT_EQ(event.fields["event"], "http.transport_error");
        const std::string text = lower(event.fields.dump());
        EXPECT_EQ(text.find(lower(kPrefix)), std::string::npos);
        EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
    }
    EXPECT_EQ(events[2].fields["timeout"], true);
}

}  // namespace
}  // namespace lumarth::tools_test
