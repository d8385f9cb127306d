/*
 * Checks how the program's error values take shape: how an AppError is written as JSON and as
 * debug text, how an Issue is read back from JSON, and what errors HTTP transport and keyring
 * failures become. The last test also captures log events, which shows that each conversion logs
 * only its failure kind and flags while the caller receives just the error code.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/logging.h"
#include "support/log_capture.h"

using namespace lumarth::core;

// app_error_new leaves retryable false and sets no delay or issues, so the first row shows the two
// members that are always written, and each other row adds one optional member.
TEST(AppErrorJson, WritesOptionalMembersOnlyWhenSet) {
    struct Row {
        const char* name;
        AppError error;
        std::string json;
    };
    AppError retry = app_error_new("NETWORK_UNAVAILABLE");
    retry.retryable = true;
    retry.retry_after_seconds = 30;
    AppError two_issues = app_error_new("VALIDATION_FAILED");
    // Issues are written in insertion order, each as an object with path then code.
    two_issues.issues = {{"params.id", "invalid"}, {"destination", "must_be_conf"}};
    const std::vector<Row> rows = {
        {"new error", app_error_new("INTERNAL"), R"({"code":"INTERNAL","retryable":false})"},
        {"retry delay", retry,
         R"({"code":"NETWORK_UNAVAILABLE","retryable":true,"retryAfterSeconds":30})"},
        {"issues", two_issues,
         R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"params.id","code":"invalid"},{"path":"destination","code":"must_be_conf"}]})"},
    };
    for (const Row& row : rows) {
        // The loop shares one assertion, so SCOPED_TRACE labels any failure with the row's name.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(app_error_to_json(row.error).dump(), row.json);
    }
}

TEST(AppErrorDebug, NamesTheTypeAndAllFourFields) {
    AppError e = app_error_new("VALIDATION_FAILED");
    e.issues.push_back({"email", "invalid"});
    std::ostringstream out;
    // An unset retry_after_seconds prints as None, and strings print quoted.
    out << e;
    EXPECT_EQ(
        out.str(),
        R"(AppError { code: "VALIDATION_FAILED", retryable: false, retry_after_seconds: None, issues: [Issue { path: "email", code: "invalid" }] })");
}

TEST(IssueReading, AcceptsBothFormsAndRefusesIncompleteOnes) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<Issue> issue;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"object", R"({"path":"email","code":"taken"})", Issue{"email", "taken"}, ""},
        {"further key ignored", R"({"code":"taken","hint":"x","path":"email"})",
         Issue{"email", "taken"}, ""},
        {"array form", R"(["email","taken"])", Issue{"email", "taken"}, ""},
        {"path alone", R"({"path":"email"})", std::nullopt, "missing field `code`"},
        {"code alone", R"({"code":"taken"})", std::nullopt, "missing field `path`"},
        {"repeated key", R"({"path":"a","code":"b","path":"c"})", std::nullopt,
         "duplicate field `path`"},
        {"number for text", R"({"path":1,"code":"b"})", std::nullopt,
         "invalid type: integer `1`, expected a string"},
        {"short array", R"(["email"])", std::nullopt,
         "invalid length 1, expected struct Issue with 2 elements"},
        {"not a record", R"("email")", std::nullopt,
         "invalid type: string \"email\", expected struct Issue"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Duplicate keys are refused while parsing, so the repeated-key row fails before
        // issue_from_json runs. A parse error is carried as the expected's error, so both failure
        // paths compare the same way.
        auto parsed = json_parse(row.text, {.reject_duplicate_keys = true});
        std::expected<Issue, std::string> issue =
            parsed ? issue_from_json(*parsed) : std::unexpected(parsed.error());
        if (row.issue) {
            // Streaming the error text shows why a row that should pass was refused.
            ASSERT_TRUE(issue) << issue.error();
            EXPECT_EQ(*issue, *row.issue);
        } else {
            ASSERT_FALSE(issue);
            EXPECT_EQ(issue.error(), row.error);
        }
    }
}

TEST(AppErrorConversions, LogOnlyTheFailureKindAndAnswerTheirCodes) {
    // The capture is created first so that it records every event the conversions below emit.
    lumarth::test_support::LogCapture capture;

    AppError timeout = app_error_from_http({.timeout = true, .connect = false});
    // A timeout gives a retryable NETWORK_UNAVAILABLE with no delay, and a refused connection is
    // retryable too.
    EXPECT_EQ(timeout, (AppError{"NETWORK_UNAVAILABLE", true, std::nullopt, {}}));
    AppError refused = app_error_from_http({.timeout = false, .connect = true});
    EXPECT_TRUE(refused.retryable);

    struct Row {
        KeyringFailure failure;
        const char* kind;
    };
    const std::vector<Row> rows = {
        {KeyringFailure::platform_failure, "platform_failure"},
        {KeyringFailure::no_storage_access, "no_storage_access"},
        {KeyringFailure::no_entry, "no_entry"},
        {KeyringFailure::bad_encoding, "bad_encoding"},
        {KeyringFailure::too_long, "too_long"},
        {KeyringFailure::invalid, "invalid"},
        {KeyringFailure::ambiguous, "ambiguous"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // All seven keyring kinds map to one identical error, so callers cannot tell them apart
        // and the kind survives only in the log.
        EXPECT_EQ(app_error_from_keyring(row.failure), app_error_new("SECURE_STORAGE_UNAVAILABLE"));
    }

    auto events = capture.events();
    // Two HTTP events come first, then one per row, 2 + 7 = 9 in call order, which the indexes
    // below rely on.
    ASSERT_EQ(events.size(), 2u + rows.size());
    EXPECT_EQ(events[0].level, LogLevel::warn);
    EXPECT_EQ(events[0].target, "lumarth");
    EXPECT_EQ(events[0].fields.dump(),
              R"({"event":"http.transport_error","timeout":true,"connect":false})");
    EXPECT_EQ(events[1].fields.dump(),
              R"({"event":"http.transport_error","timeout":false,"connect":true})");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Keyring failures log at error level, while transport errors log at warn.
        EXPECT_EQ(events[2 + i].level, LogLevel::error);
        EXPECT_EQ(events[2 + i].fields.dump(),
                  Json({{"event", "secure_store.error"}, {"kind", rows[i].kind}}).dump());
    }
}
