/*
 * Exercises the logging core end to end: the JSON line formatter, the own-event helpers, log_event
 * with its name rule, level mapping and field filter, the DailyFileWriter with its pruning and
 * refusal of non-regular files, the queued FileLogSink, and the process-wide logging_init.
 * ManualClock feeds one hand-set wall time to both writer and sink, so file names and timestamps
 * are exact and day changes happen on demand. CaptureSink keeps events in memory, and ScopedSink
 * swaps a sink into the process-wide slot and restores the earlier one when the scope ends. Tests
 * that use the process-wide slot set up a ScopedSink first. The file helpers read results back as
 * raw bytes and parse each line as JSON.
 */
#include "core/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/unique_fd.h"
#include "support/temp_dir.h"

namespace lumarth::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::system_clock;

using test_support::TempDir;

// A clock the test moves by hand; shared with the writer thread, hence atomic.
class ManualClock {
public:
    // The start time is stored as a whole count of microseconds in a heap atomic, so every clock
    // handed out by clock() reads the same value that later set() calls change.
    explicit ManualClock(system_clock::time_point start)
        : micros_(std::make_shared<std::atomic<std::int64_t>>(to_micros(start))) {}

    // Takes effect on the next call of every clock returned earlier, because they all share
    // micros_; any part below one microsecond is dropped by to_micros.
    void set(system_clock::time_point time) { micros_->store(to_micros(time)); }
    // The lambda copies the shared_ptr, so the returned clock stays valid after this ManualClock
    // is destroyed and can still be called from the writer thread.
    WallClock clock() const {
        return [micros = micros_] {
            return system_clock::time_point(std::chrono::microseconds(micros->load()));
        };
    }

private:
    // duration_cast truncates instead of rounding, so a time carrying extra nanoseconds loses them
    // here, before the logger ever sees it.
    static std::int64_t to_micros(system_clock::time_point time) {
        return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch())
            .count();
    }
    // Owned jointly by this object and every clock() lambda it handed out.
    std::shared_ptr<std::atomic<std::int64_t>> micros_;
};

// One event as CaptureSink saw it; the fields are copied because the initializer list's elements
// live only for the duration of the emit call.
struct Captured {
    LogLevel level;
    std::string target;
    std::string event;
    std::vector<std::pair<std::string, Json>> fields;
};

// Keeps every emitted event in arrival order so tests can check level, target, event name and
// field order without touching files; emit may be called from several threads.
class CaptureSink : public LogSink {
public:
    void emit(LogLevel level, std::string_view target, std::string_view event,
              std::initializer_list<LogField> fields) override {
        // The record is built before the lock is taken, so the lock covers only the push onto
        // records_.
        Captured record{level, std::string(target), std::string(event), {}};
        for (const LogField& field : fields) record.fields.emplace_back(field.key, field.value);
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }

    // Returns a copy taken under the lock, so a test can read it while other threads are still
    // emitting.
    std::vector<Captured> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;  // guards records_
    std::vector<Captured> records_;
};

// Installs a sink for one test and puts back whatever was there before.
class ScopedSink {
public:
    // logging_replace_sink hands back the sink that was installed until now; keeping it lets the
    // destructor restore it. Passing nullptr turns logging off for the scope.
    explicit ScopedSink(std::shared_ptr<LogSink> sink)
        : previous_(logging_replace_sink(std::move(sink))) {}
    // Restores the earlier sink, which may itself be nullptr; the sink this object installed is
    // released from the slot here.
    ~ScopedSink() { logging_replace_sink(std::move(previous_)); }
    // Copying is deleted so exactly one object restores the saved sink; a copy would restore it
    // twice.
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    std::shared_ptr<LogSink> previous_;
};

// getline splits on '\n', so a final newline adds no empty entry and "a\nb\n" gives two lines; a
// missing file gives an empty vector.
std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Binary mode keeps every byte, so exact comparisons also see '\r' and multi-byte text; for a
// missing file the result is empty, which the link test below relies on.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sorted so comparisons do not depend on directory order; because the day file names carry
// zero-padded year-month-day, byte order is also date order.
std::vector<std::string> file_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Creates the file or truncates an existing one; the default content leaves it empty.
void touch(const fs::path& file, std::string_view content = "") {
    std::ofstream out(file, std::ios::binary);
    out << content;
}

// Keys in the order the Json object iterates them; the format tests compare this with an exact
// sequence, so they check the order the formatter wrote.
std::vector<std::string> object_keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// A line that does not parse is recorded as a non-fatal failure and replaced by an empty Json, so
// the test goes on and later checks fail visibly.
Json parse_line(const std::string& line) {
    auto parsed = json_parse(line);
    EXPECT_TRUE(parsed.has_value()) << "not JSON: " << line;
    return parsed.value_or(Json());
}

// Every line of every log file in `dir`, oldest file first; robust to a test that runs over
// midnight.
std::vector<std::string> log_lines(const fs::path& dir) {
    std::vector<std::string> lines;
    for (const std::string& name : file_names(dir)) {
        // Any file in the directory that is not a dated log file fails this check, which also
        // shows no stray temporary files were left behind.
        EXPECT_TRUE(name.starts_with("lumarth.log.20")) << name;
        for (std::string& line : read_lines(dir / name)) lines.push_back(std::move(line));
    }
    return lines;
}

// sys_days counts whole days in UTC, so at(day, 12h) is noon UTC of that day with no time zone
// applied.
system_clock::time_point at(sys_days day, std::chrono::microseconds since_midnight = {}) {
    return system_clock::time_point(day) + since_midnight;
}

// Builds the name the writer is expected to use, zero-padding month and day to two digits, so a
// first of January gives month 01 and day 01.
std::string day_name(sys_days day) {
    const std::chrono::year_month_day ymd(day);
    char text[32];
    std::snprintf(text, sizeof text, "lumarth.log.%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

// --- Line format ---------------------------------------------------------------------------

TEST(LoggingFormat, LineHasKeysInOrderAndLevelWords) {
    struct Row {
        const char* name;
        LogLevel level;
        const char* word;
        const char* target;
    };
    const Row rows[] = {
        {"error", LogLevel::error, "ERROR", "lumarth"},
        {"warn", LogLevel::warn, "WARN", "security"},
        {"info", LogLevel::info, "INFO", "lumarth.ui"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string line = format_log_line(at(sys_days{2025y / 1 / 31}, 12h), row.level,
                                                 row.target, "http.transport_error",
                                                 {{"timeout", true},
                                                  {"connect", false},
                                                  {"attempt", 3},
                                                  {"kind", "dns"},
                                                  {"ratio", 0.5}});
        // Checked fatally first because line.back() on an empty string would be undefined.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // Together with the check above: the only raw newline is the terminating one, so each
        // record is one line.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        const Json parsed = parse_line(line);
        EXPECT_EQ(object_keys(parsed),
                  (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
        EXPECT_EQ(parsed["level"], row.word);
        EXPECT_EQ(parsed["target"], row.target);
        EXPECT_EQ(
            object_keys(parsed["fields"]),
            (std::vector<std::string>{"event", "timeout", "connect", "attempt", "kind", "ratio"}));
        EXPECT_EQ(parsed["fields"]["event"], "http.transport_error");
        EXPECT_EQ(parsed["fields"]["timeout"], true);
        EXPECT_EQ(parsed["fields"]["attempt"], 3);
        EXPECT_EQ(parsed["fields"]["kind"], "dns");
        EXPECT_EQ(parsed["fields"]["ratio"], 0.5);
    }
}

// The caller's own "event" entry loses to the event argument, and of two "kind" entries the first
// one is kept, leaving three keys in order event, kind, version.
TEST(LoggingFormat, RepeatedKeysAreWrittenOnceAndTheEventNameWins) {
    const Json parsed = parse_line(format_log_line(
        at(sys_days{2025y / 1 / 31}), LogLevel::info, "lumarth", "app.started",
        {{"event", "spoofed"}, {"kind", "first"}, {"kind", "second"}, {"version", "1"}}));
    EXPECT_EQ(object_keys(parsed["fields"]),
              (std::vector<std::string>{"event", "kind", "version"}));
    EXPECT_EQ(parsed["fields"]["event"], "app.started");
    EXPECT_EQ(parsed["fields"]["kind"], "first");
}

// Timestamps are UTC with exactly six fractional digits and a Z suffix; extra nanoseconds are cut
// off, not rounded up into the next second.
TEST(LoggingFormat, TimestampIsUtcWithMicroseconds) {
    struct Row {
        const char* name;
        system_clock::time_point time;
        const char* expected;
    };
    const Row rows[] = {
        {"epoch", system_clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
        {"fraction kept to the microsecond", at(sys_days{2025y / 1 / 31}, 12h + 123456us),
         "2025-01-31T12:00:00.123456Z"},
        {"nanoseconds dropped, not rounded",
         at(sys_days{2025y / 1 / 31}, 23h + 59min + 59s + 999999us) + 999ns,
         "2025-01-31T23:59:59.999999Z"},
        {"leap day", at(sys_days{2024y / 2 / 29}, 7h + 5min + 3s + 500000us),
         "2024-02-29T07:05:03.500000Z"},
        {"before 1970", system_clock::time_point{} - 1us, "1969-12-31T23:59:59.999999Z"},
    };
    // The "before 1970" row needs floor division: one microsecond before the epoch must give the
    // last microsecond of the previous day, not a negative fraction.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json parsed =
            parse_line(format_log_line(row.time, LogLevel::info, "lumarth", "app.started", {}));
        EXPECT_EQ(parsed["timestamp"], row.expected);
    }
}

// Quotes, backslashes, control characters and invalid UTF-8 in any of target, event, field key or
// field value must still give one newline-terminated line that the strict reader accepts.
TEST(LoggingFormat, AwkwardTextStaysOneValidLine) {
    const std::string bad_utf8 =
        "ab\xff\xfe"
        "cd";
    const std::string truncated = "x\xe2\x82";  // first two bytes of a three-byte character
    struct Row {
        const char* name;
        std::string target;
        std::string event;
        std::string key;
        std::string value;
        bool value_survives;  // false where bytes had to be replaced
    };
    // The control-character row is built with an explicit length of 4 so the NUL byte stays inside
    // the string instead of ending it.
    const Row rows[] = {
        {"quotes, backslash and newline", "lumarth", "app.started", "reason",
         "line one\n\"two\"\\three\r\t", true},
        {"control characters", "lumarth", "app.started", "reason", std::string("a\0b\x1f", 4),
         true},
        {"invalid UTF-8 in a value", "lumarth", "app.started", "reason", bad_utf8, false},
        {"invalid UTF-8 in a key", "lumarth", "app.started", bad_utf8, "v", true},
        {"invalid UTF-8 in the event", "lumarth", bad_utf8, "reason", "v", true},
        {"invalid UTF-8 in the target", truncated, "app.started", "reason", "v", true},
        {"non-ASCII kept as is", "lumarth", "app.started", "reason", "Grüße, 日本", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string line = format_log_line(at(sys_days{2025y / 6 / 1}), LogLevel::warn,
                                                 row.target, row.event, {{row.key, row.value}});
        // A newline inside a value must be escaped, so only the terminator counts here.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        ASSERT_TRUE(line.ends_with("\n"));
        // The strict reader refuses invalid UTF-8, so parsing proves the bytes were replaced.
        const Json parsed = parse_line(line);
        ASSERT_TRUE(parsed.is_object());
        // Two fields: the event name, which always comes first, and the row's single field, so
        // back() is the row's value even when its key had bytes replaced.
        EXPECT_EQ(parsed["fields"].size(), 2u);
        const Json& value = parsed["fields"].back();
        if (row.value_survives) {
            EXPECT_EQ(value, row.value);
        } else {
            // Where the value's bytes had to be replaced, only the presence of the searched
            // sequence is checked, since the rest of the replaced text is not fixed by this test.
            EXPECT_NE(value.get<std::string>().find("\xef\xbf\xbd"), std::string::npos);
        }
    }
}

// --- Own events ----------------------------------------------------------------------------

TEST(LoggingOwnEvents, GoToTheInstalledSinkUnderTargetLumarth) {
    // All three helpers report under target "lumarth" with their own level, and keep the caller's
    // field order; log_info with no fields sends an empty list.
    auto sink = std::make_shared<CaptureSink>();
    ScopedSink installed(sink);

    log_info("app.started", {{"version", "0.3.5"}});
    log_warn("http.transport_error", {{"timeout", true}, {"connect", false}});
    log_error("secure_store.error", {{"kind", "locked"}});
    log_info("app.tray_unavailable");

    const auto records = sink->records();
    // Fatal so that indexing records[i] below cannot run past the end.
    ASSERT_EQ(records.size(), 4u);
    struct Row {
        const char* name;
        LogLevel level;
        const char* event;
        std::vector<std::string> keys;
    };
    const Row rows[] = {
        {"info", LogLevel::info, "app.started", {"version"}},
        {"warn keeps declared order",
         LogLevel::warn,
         "http.transport_error",
         {"timeout", "connect"}},
        {"error", LogLevel::error, "secure_store.error", {"kind"}},
        {"no fields", LogLevel::info, "app.tray_unavailable", {}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(records[i].level, rows[i].level);
        EXPECT_EQ(records[i].target, "lumarth");
        EXPECT_EQ(records[i].event, rows[i].event);
        std::vector<std::string> keys;
        for (const auto& [key, value] : records[i].fields) keys.push_back(key);
        EXPECT_EQ(keys, rows[i].keys);
    }
}

// With the slot empty, both the own-event helpers and log_event return without effect, and the
// slot is still empty afterwards.
TEST(LoggingOwnEvents, NothingHappensWithoutASink) {
    ScopedSink none(nullptr);
    log_info("app.started", {{"version", "0.3.5"}});
    log_event("error", "ui.page_failed", Json::object());
    EXPECT_EQ(logging_replace_sink(nullptr), nullptr);
}

// --- Interface events ----------------------------------------------------------------------

TEST(LoggingEvent, NameRule) {
    struct Row {
        const char* name;
        std::string event;
        bool logged;
    };
    const Row rows[] = {
        {"dotted lower case", "ui.page_failed", true},
        {"digits and underscores", "ui.step_2.done", true},
        {"64 bytes", std::string(64, 'a'), true},
        {"65 bytes", std::string(65, 'a'), false},
        {"empty", "", false},
        {"upper-case letter", "ui.Page_failed", false},
        {"hyphen", "ui.page-failed", false},
        {"blank", "ui.page failed", false},
        {"trailing newline", "ui.page\n", false},
        {"NUL byte", std::string("ui.page\0x", 9), false},
        {"non-ASCII letter", "ui.seite_ü", false},
        {"slash", "ui/page", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The predicate and the log_event path are checked against the same row, so both must
        // apply one rule.
        EXPECT_EQ(log_event_name_valid(row.event), row.logged);
        // A fresh sink per row, so each row counts only its own record.
        auto sink = std::make_shared<CaptureSink>();
        ScopedSink installed(sink);
        log_event("info", row.event, Json::object());
        const auto records = sink->records();
        ASSERT_EQ(records.size(), row.logged ? 1u : 0u);
        if (row.logged) {
            EXPECT_EQ(records[0].event, row.event);
        }
    }
}

// The exact texts "error", "warn" and "info" keep their level under target lumarth.ui; "security"
// becomes warn under target "security"; the remaining rows, including "debug", empty, upper case
// and padded text, all fall back to info.
TEST(LoggingEvent, LevelTextChoosesLevelAndTarget) {
    struct Row {
        const char* name;
        const char* level_text;
        LogLevel level;
        const char* target;
    };
    const Row rows[] = {
        {"error", "error", LogLevel::error, "lumarth.ui"},
        {"warn", "warn", LogLevel::warn, "lumarth.ui"},
        {"security", "security", LogLevel::warn, "security"},
        {"info", "info", LogLevel::info, "lumarth.ui"},
        {"debug is written as info", "debug", LogLevel::info, "lumarth.ui"},
        {"empty", "", LogLevel::info, "lumarth.ui"},
        {"compared exactly: upper case", "ERROR", LogLevel::info, "lumarth.ui"},
        {"compared exactly: padded", " security", LogLevel::info, "lumarth.ui"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto sink = std::make_shared<CaptureSink>();
        ScopedSink installed(sink);
        // Whatever the level, the record carries one field named "fields" whose value is the
        // filtered object as compact text, not a nested object.
        log_event(row.level_text, "ui.checked", Json::parse(R"({"kind":"x"})"));
        const auto records = sink->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, row.level);
        EXPECT_EQ(records[0].target, row.target);
        ASSERT_EQ(records[0].fields.size(), 1u);
        EXPECT_EQ(records[0].fields[0].first, "fields");
        EXPECT_EQ(records[0].fields[0].second, R"({"kind":"x"})");
    }
}

// Builds strings from multi-byte units for the length tests; count is in units, so repeat("€",
// 201) is 603 bytes but 201 characters.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// The filter drops keys whose ASCII-lowered name equals a listed sensitive name, drops arrays and
// objects, keeps scalars, cuts strings to 200 characters at a character boundary, and treats input
// that is not an object as empty.
TEST(LoggingEvent, FieldFilter) {
    struct Row {
        const char* name;
        Json fields;
        Json expected;  // compared after parsing the filtered text
    };
    // Every listed name is given in lower case with a throwaway value; the row after it shows the
    // match ignores ASCII letter case.
    const Json all_sensitive = Json::parse(R"({
        "password":1,"token":1,"accesstoken":1,"refreshtoken":1,"authorization":1,"cookie":1,
        "privatekey":1,"secret":1,"email":1,"handle":1,"label":1,"details":1,"evidence":1,
        "body":1})");
    // The mixed-width row counts characters, not bytes: "a" plus 260 three-byte characters keeps
    // "a" plus 199 of them, 200 characters in all; the four-byte row shows a four-byte character
    // counts as one.
    const std::vector<Row> rows = {
        {"every sensitive name is dropped", all_sensitive, Json::object()},
        {"sensitive names in any letter case",
         Json::parse(R"({"Password":"p","EMAIL":"e","accessToken":"t","Cookie":"c","kind":"k"})"),
         Json::parse(R"({"kind":"k"})")},
        {"similar names stay",
         Json::parse(R"({"passwords":"p","emails":2,"token_kind":"refresh","my_secret":true})"),
         Json::parse(R"({"emails":2,"my_secret":true,"passwords":"p","token_kind":"refresh"})")},
        {"only ASCII letters are lowered (Kelvin sign stays)",
         Json::parse("{\"to\\u212Aen\":\"v\"}"), Json::parse("{\"to\\u212Aen\":\"v\"}")},
        {"scalars stay as they are",
         Json::parse(R"({"n":null,"t":true,"f":false,"i":-7,"u":18446744073709551615,"x":1.25})"),
         Json::parse(R"({"f":false,"i":-7,"n":null,"t":true,"u":18446744073709551615,"x":1.25})")},
        {"arrays and objects are dropped",
         Json::parse(R"({"list":[1,2],"empty_list":[],"map":{"a":1},"empty_map":{},"keep":1})"),
         Json::parse(R"({"keep":1})")},
        {"250 ASCII characters cut to 200", Json{{"s", std::string(250, 'a')}},
         Json{{"s", std::string(200, 'a')}}},
        {"200 two-byte characters stay whole", Json{{"s", repeat("é", 200)}},
         Json{{"s", repeat("é", 200)}}},
        {"201 three-byte characters cut to 200", Json{{"s", repeat("€", 201)}},
         Json{{"s", repeat("€", 200)}}},
        {"four-byte characters counted as one", Json{{"s", repeat("😀", 250)}},
         Json{{"s", repeat("😀", 200)}}},
        {"mixed widths cut at a character boundary", Json{{"s", "a" + repeat("日", 260)}},
         Json{{"s", "a" + repeat("日", 199)}}},
        {"empty string stays", Json{{"s", ""}}, Json{{"s", ""}}},
        {"fields as an array count as empty", Json::parse("[1,2]"), Json::object()},
        {"fields as a string count as empty", Json("kind"), Json::object()},
        {"fields as null count as empty", Json(nullptr), Json::object()},
        {"fields as a number count as empty", Json(5), Json::object()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The result is parsed before comparing, so key order and spacing do not matter here; the
        // next test checks the exact text.
        const std::string text = log_event_filter_fields(row.fields);
        const Json parsed = parse_line(text);
        EXPECT_EQ(parsed, row.expected) << text;
    }
}

// Output has no blanks and keys sorted by raw bytes: 'B' (0x42) before '_' (0x5F) before 'a'
// (0x61), and é, whose first byte is above 'z', sorts after z.
TEST(LoggingEvent, FilteredTextIsCompactWithKeysInByteOrder) {
    struct Row {
        const char* name;
        std::string fields;
        std::string expected;
    };
    const Row rows[] = {
        {"nothing left", R"({"secret":"s"})", "{}"},
        {"upper case sorts before lower case", R"({"b":1,"a":2,"B":3,"_":4})",
         R"({"B":3,"_":4,"a":2,"b":1})"},
        {"bytes, not code points: é after z", R"({"é":1,"z":2,"a":3})", R"({"a":3,"z":2,"é":1})"},
        {"prefix sorts first", R"({"ab":1,"a":2})", R"({"a":2,"ab":1})"},
        {"no blanks", R"({ "kind" : "unknown" , "count" : 2 })", R"({"count":2,"kind":"unknown"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // json_parse returns an optional; the fatal check keeps the dereference below defined.
        auto fields = json_parse(row.fields);
        ASSERT_TRUE(fields.has_value());
        EXPECT_EQ(log_event_filter_fields(*fields), row.expected);
    }
}

// Invalid UTF-8 in a string value and in a key must still give text that json_parse accepts.
TEST(LoggingEvent, InvalidUtf8InAFieldStillGivesValidJson) {
    Json fields = Json::object();
    fields["reason"] = std::string("bad\xff\xfe", 5);
    fields[std::string("k\xc3", 2)] = "v";
    const std::string text = log_event_filter_fields(fields);
    EXPECT_TRUE(json_parse(text).has_value()) << text;
}

// Runs one interface event through FileLogSink and DailyFileWriter and compares the exact bytes,
// including the escaped filtered text inside "fields".
TEST(LoggingEvent, PageFailedIsWrittenAsOneErrorLine) {
    TempDir dir;
    ManualClock clock(at(sys_days{2025y / 1 / 31}, 12h + 30min));
    // The same manual time drives the writer's file choice and the sink's timestamp, so the file
    // name and the line's date agree.
    auto writer = std::make_unique<DailyFileWriter>(dir.path(), "lumarth.log", 14, clock.clock());
    ASSERT_TRUE(writer->usable());
    auto sink = std::make_shared<FileLogSink>(std::move(writer), clock.clock());
    {
        ScopedSink installed(sink);
        log_event("error", "ui.page_failed", Json::parse(R"({"kind":"unknown"})"));
    }
    // The file is read right after this call, so the test relies on flush having written out every
    // queued line.
    sink->flush();
    EXPECT_EQ(
        read_all(dir.path() / "lumarth.log.2025-01-31"),
        R"({"timestamp":"2025-01-31T12:30:00.000000Z","level":"ERROR","fields":{"event":"ui.page_failed","fields":"{\"kind\":\"unknown\"}"},"target":"lumarth.ui"})"
        "\n");
}

// --- Daily files ---------------------------------------------------------------------------

TEST(LoggingFiles, NewFileEachDayAndFourteenKept) {
    // Over 20 simulated days, the folder must hold at most the 14 newest day files plus the
    // lookalike files, which rotation must never remove or change.
    TempDir dir;
    // Files that only look alike must survive every rotation.
    const std::vector<std::string> unrelated = {
        "lumarth.log",
        "lumarth.log.old",
        "lumarth.log.2025-02-30",
        "lumarth.log.2025-13-01",
        "lumarth.log.2025-1-01",
        "lumarth.log.2024-12-01.gz",
        "other.log.2020-01-01",
        "notes.txt",
        "lumarth.log.",
    };
    for (const auto& name : unrelated) touch(dir.path() / name, "keep me\n");

    const sys_days first{2025y / 1 / 1};
    ManualClock clock(at(first, 8h));
    DailyFileWriter writer(dir.path(), "lumarth.log", 14, clock.clock());
    ASSERT_TRUE(writer.usable());

    // Each day writes at its first and its last microsecond, so both edge instants must land in
    // that day's file.
    for (int day = 0; day < 20; ++day) {
        SCOPED_TRACE("day " + std::to_string(day + 1));
        clock.set(at(first + std::chrono::days(day), 0s));
        writer.write("first " + std::to_string(day) + "\n");
        clock.set(at(first + std::chrono::days(day), 23h + 59min + 59s + 999999us));
        writer.write("last " + std::to_string(day) + "\n");
        writer.flush();

        std::vector<std::string> expected;
        // The expected window runs from max(0, day - 13) to day, at most 14 files; on the last
        // pass, day 19, it keeps days 6 to 19.
        for (int kept = std::max(0, day - 13); kept <= day; ++kept) {
            expected.push_back(day_name(first + std::chrono::days(kept)));
        }
        expected.insert(expected.end(), unrelated.begin(), unrelated.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(file_names(dir.path()), expected);
    }

    // Each day's lines went to that day's file and nowhere else.
    for (int day = 6; day < 20; ++day) {
        SCOPED_TRACE("content of day " + std::to_string(day + 1));
        EXPECT_EQ(read_lines(dir.path() / day_name(first + std::chrono::days(day))),
                  (std::vector<std::string>{"first " + std::to_string(day),
                                            "last " + std::to_string(day)}));
    }
    // The lookalike files keep their original text, so rotation neither removed nor wrote to any
    // of them.
    for (const auto& name : unrelated) EXPECT_EQ(read_all(dir.path() / name), "keep me\n");
}

// Constructing the writer alone creates today's file and prunes earlier day files, keeping today's
// file plus the newest others up to max_files; the lookalike file is never touched.
TEST(LoggingFiles, PruningAtStart) {
    struct Row {
        const char* name;
        std::vector<sys_days> existing;
        sys_days today;
        std::size_t max_files;
        std::vector<sys_days> remaining;
    };
    auto days = [](sys_days from, int count) {
        std::vector<sys_days> out;
        for (int i = 0; i < count; ++i) out.push_back(from + std::chrono::days(i));
        return out;
    };
    const sys_days dec1{2024y / 12 / 1};
    const sys_days feb1{2025y / 2 / 1};
    // Twenty files from the first of December with a limit of 14: today's new file plus the 13
    // newest old ones, days 8 to 20 of December, remain.
    std::vector<sys_days> trimmed = days(dec1 + std::chrono::days(7), 13);
    trimmed.push_back(sys_days{2025y / 1 / 1});
    // With the clock set back before all 14 existing files, today's file is still kept and the
    // oldest existing one, the first of February, goes instead.
    std::vector<sys_days> set_back = {sys_days{2025y / 1 / 1}};
    for (sys_days d : days(feb1 + std::chrono::days(1), 13)) set_back.push_back(d);
    // Today's file already exists among the 14, so no new file is made and nothing is deleted.
    std::vector<sys_days> today_among = days(feb1, 14);

    // In the smaller-limit row, 6 old files and limit 3 leave the two newest old ones plus today's
    // file; the last row shows the year boundary sorts by date.
    const Row rows[] = {
        {"files of earlier runs are trimmed when the writer starts", days(dec1, 20),
         sys_days{2025y / 1 / 1}, 14, trimmed},
        {"nothing deleted below the limit", days(dec1, 5), sys_days{2025y / 1 / 1}, 14,
         [&] {
             auto v = days(dec1, 5);
             v.push_back(sys_days{2025y / 1 / 1});
             return v;
         }()},
        {"a clock set back never deletes the current file", days(feb1, 14), sys_days{2025y / 1 / 1},
         14, set_back},
        {"restart on a day that already has a file", days(feb1, 14), feb1 + std::chrono::days(13),
         14, today_among},
        {"a smaller limit",
         days(dec1, 6),
         dec1 + std::chrono::days(10),
         3,
         {dec1 + std::chrono::days(4), dec1 + std::chrono::days(5), dec1 + std::chrono::days(10)}},
        {"years sort by date",
         {sys_days{2023y / 12 / 31}, sys_days{2024y / 1 / 1}},
         sys_days{2024y / 1 / 2},
         2,
         {sys_days{2024y / 1 / 1}, sys_days{2024y / 1 / 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        // Every existing day file gets content, so a file left empty would reveal that the writer
        // truncated it.
        for (sys_days d : row.existing) touch(dir.path() / day_name(d), "old\n");
        touch(dir.path() / "other.log.2020-01-01");
        ManualClock clock(at(row.today, 10h));
        // Nothing is written; any change to the folder comes from construction alone.
        DailyFileWriter writer(dir.path(), "lumarth.log", row.max_files, clock.clock());
        ASSERT_TRUE(writer.usable());

        std::vector<std::string> expected = {"other.log.2020-01-01"};
        for (sys_days d : row.remaining) expected.push_back(day_name(d));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(file_names(dir.path()), expected);
    }
}

// The writer appends to a day file left by an earlier run instead of truncating it.
TEST(LoggingFiles, AppendsToTheDaysExistingFile) {
    TempDir dir;
    touch(dir.path() / "lumarth.log.2025-03-04", "from an earlier run\n");
    ManualClock clock(at(sys_days{2025y / 3 / 4}, 9h));
    {
        DailyFileWriter writer(dir.path(), "lumarth.log", 14, clock.clock());
        // No flush: only the writer's destructor can put this line on disk.
        writer.write("second\n");
    }  // the destructor writes out what is left
    EXPECT_EQ(read_all(dir.path() / "lumarth.log.2025-03-04"), "from an earlier run\nsecond\n");
}

// DailyFileWriter never makes its folder and stays unusable, with write and flush doing nothing;
// logging_init creates a missing folder but cannot when a regular file stands in the way.
TEST(LoggingFiles, UnusableDirectoryLeavesLoggingOff) {
    struct Row {
        const char* name;
        std::function<fs::path(const fs::path&)> prepare;  // returns the log directory
        bool init_turns_logging_on;                        // logging_init creates what is missing
    };
    const Row rows[] = {
        {"the directory is a regular file",
         [](const fs::path& base) {
             touch(base / "logs");
             return base / "logs";
         },
         false},
        {"the directory lies under a regular file",
         [](const fs::path& base) {
             touch(base / "file");
             return base / "file" / "logs";
         },
         false},
        {"the directory does not exist", [](const fs::path& base) { return base / "a" / "b"; },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir base;
        const fs::path dir = row.prepare(base.path());

        // This writer is built only to show it does not create the folder; in the missing-folder
        // row it stays unusable although logging_init below succeeds.
        DailyFileWriter writer(dir);
        EXPECT_FALSE(writer.usable());
        writer.write("dropped\n");
        writer.flush();

        // The slot is cleared because logging_init leaves an already installed sink in place, as a
        // later test shows.
        ScopedSink none(nullptr);
        logging_init(dir);
        log_info("app.started", {{"version", "0.3.5"}});
        // Replacing with nullptr both reads what logging_init installed and removes it before
        // ScopedSink restores the earlier sink.
        const std::shared_ptr<LogSink> installed = logging_replace_sink(nullptr);
        EXPECT_EQ(installed != nullptr, row.init_turns_logging_on);
        // The line count is checked only when a FileLogSink was installed, that is only in the row
        // where init succeeds.
        if (auto* file_sink = dynamic_cast<FileLogSink*>(installed.get())) {
            file_sink->flush();
            EXPECT_EQ(log_lines(dir).size(), 1u);
        }
    }
}

// A folder under today's name makes the writer unusable and drops that day's lines; on the next
// day it opens the new file, is usable again, and leaves the folder alone.
TEST(LoggingFiles, TodaysNameTakenByADirectory) {
    TempDir dir;
    fs::create_directory(dir.path() / "lumarth.log.2025-05-05");
    ManualClock clock(at(sys_days{2025y / 5 / 5}, 1h));
    DailyFileWriter writer(dir.path(), "lumarth.log", 14, clock.clock());
    EXPECT_FALSE(writer.usable());
    writer.write("dropped\n");

    // The next day's file can be opened again.
    clock.set(at(sys_days{2025y / 5 / 6}, 1h));
    writer.write("kept\n");
    writer.flush();
    EXPECT_TRUE(writer.usable());
    EXPECT_EQ(read_all(dir.path() / "lumarth.log.2025-05-06"), "kept\n");
    EXPECT_TRUE(fs::is_directory(dir.path() / "lumarth.log.2025-05-05"));
}

// Whoever can write to the log folder decides what stands under a day's name. The writer opens
// only a regular file of its own: no link is followed, and a FIFO never holds up the open.
TEST(LoggingFiles, TodaysNameThatIsNoRegularFileIsNeverWrittenThrough) {
    struct Row {
        const char* name;
        // Lays something under `today` in `dir`; `outside` is a folder beside the log folder.
        std::function<void(const fs::path& today, const fs::path& outside)> prepare;
        bool keep_a_reader;  // a process reads the FIFO, so an open for writing would succeed
    };
    // ASSERT inside a lambda returns only from the lambda, which is why the call below is wrapped
    // in ASSERT_NO_FATAL_FAILURE.
    const auto fifo = [](const fs::path& today, const fs::path&) {
        ASSERT_EQ(::mkfifo(today.c_str(), 0600), 0);
    };
    const Row rows[] = {
        {"a FIFO nobody reads", fifo, false},
        {"a FIFO with a reader", fifo, true},
        {"a link to a file elsewhere",
         [](const fs::path& today, const fs::path& outside) {
             touch(outside / "target", "the target's own text\n");
             fs::create_symlink(outside / "target", today);
         },
         false},
        {"a dangling link",
         [](const fs::path& today, const fs::path& outside) {
             fs::create_symlink(outside / "made-by-the-writer", today);
         },
         false},
        {"a link to a FIFO",
         [](const fs::path& today, const fs::path& outside) {
             ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
             fs::create_symlink(outside / "pipe", today);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir base;
        const fs::path dir = base.path() / "logs";
        const fs::path outside = base.path() / "outside";
        fs::create_directories(dir);
        fs::create_directories(outside);
        const sys_days day{2025y / 6 / 1};
        const fs::path today = dir / day_name(day);
        // Stops this row if preparing failed, instead of testing against a folder in an unknown
        // state.
        ASSERT_NO_FATAL_FAILURE(row.prepare(today, outside));
        // Taken without following links, so the later check sees whether the entry itself was
        // replaced or changed in type.
        const auto before = fs::symlink_status(today).type();
        UniqueFd reader;
        // O_NONBLOCK lets this read-only open of the FIFO return at once instead of waiting for a
        // writer to appear.
        if (row.keep_a_reader) reader = UniqueFd(::open(today.c_str(), O_RDONLY | O_NONBLOCK));

        ManualClock clock(at(day, 9h));
        DailyFileWriter writer(dir, "lumarth.log", 14, clock.clock());
        EXPECT_FALSE(writer.usable());
        writer.write("never written\n");
        writer.flush();

        EXPECT_EQ(fs::symlink_status(today).type(), before);
        if (reader.valid()) {
            char byte = 0;
            // 0 means end of file: nothing arrived and no writer holds the FIFO open; a writer
            // holding it without data would make this non-blocking read return -1 instead.
            EXPECT_EQ(::read(reader.get(), &byte, 1), 0) << "the FIFO received lines";
        }
        // When there is no target file, read_all gives an empty string, so this single check fits
        // every row.
        EXPECT_EQ(read_all(outside / "target"),
                  fs::exists(outside / "target") ? "the target's own text\n" : "");
        // For the dangling link, the writer must not have created the file the link points at.
        EXPECT_FALSE(fs::exists(outside / "made-by-the-writer"));

        // The next day's file is the writer's own again.
        clock.set(at(day + std::chrono::days(1), 1h));
        writer.write("kept\n");
        writer.flush();
        EXPECT_TRUE(writer.usable());
        EXPECT_EQ(read_all(dir / day_name(day + std::chrono::days(1))), "kept\n");
    }
}

// --- Queued sink ---------------------------------------------------------------------------

TEST(LoggingSink, BurstFromManyThreadsIsWrittenWhole) {
    TempDir dir;
    ManualClock clock(at(sys_days{2025y / 7 / 7}, 12h));
    auto sink = std::make_shared<FileLogSink>(
        std::make_unique<DailyFileWriter>(dir.path(), "lumarth.log", 14, clock.clock()),
        clock.clock());

    constexpr int kThreads = 8;
    constexpr int kPerThread = 2500;
    // Long values make a torn or interleaved line obvious.
    const std::string padding(300, 'p');
    {
        // jthread joins in its destructor, so every emit has returned when this block ends and
        // before flush runs.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    sink->emit(LogLevel::info, "lumarth", "bench.line",
                               {{"thread", t}, {"seq", i}, {"padding", padding}});
                }
            });
        }
    }
    sink->flush();
    EXPECT_EQ(sink->dropped_lines(), 0u);

    const auto lines = read_lines(dir.path() / "lumarth.log.2025-07-07");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::set<std::pair<int, int>> seen;
    // next[t] is the sequence number expected next from thread t.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        const Json parsed = parse_line(line);
        ASSERT_TRUE(parsed.is_object());
        const int t = parsed["fields"]["thread"].get<int>();
        const int i = parsed["fields"]["seq"].get<int>();
        ASSERT_EQ(parsed["fields"]["padding"], padding);
        EXPECT_TRUE(seen.emplace(t, i).second) << "twice: " << line;
        // One thread's lines keep their order.
        EXPECT_EQ(i, next[t]++);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// With a queue bound of 0 bytes every line is dropped; with 600 bytes some get through; in both
// cases written plus dropped lines equal the 3000 emitted.
TEST(LoggingSink, FullQueueDropsAndCountsInsteadOfWaiting) {
    struct Row {
        const char* name;
        std::size_t max_queued_bytes;
        bool all_dropped;
    };
    const Row rows[] = {
        {"no room at all", 0, true},
        {"room for a few lines", 600, false},
    };
    constexpr int kLines = 3000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        ManualClock clock(at(sys_days{2025y / 7 / 8}, 12h));
        FileLogSink sink(
            std::make_unique<DailyFileWriter>(dir.path(), "lumarth.log", 14, clock.clock()),
            clock.clock(), row.max_queued_bytes);
        for (int i = 0; i < kLines; ++i) {
            sink.emit(LogLevel::info, "lumarth", "bench.line", {{"seq", i}});
        }
        sink.flush();
        const auto lines = read_lines(dir.path() / "lumarth.log.2025-07-08");
        EXPECT_EQ(lines.size() + sink.dropped_lines(), static_cast<std::size_t>(kLines));
        if (row.all_dropped) {
            EXPECT_TRUE(lines.empty());
        }
        // Starts below the first sequence number so the first written line passes the strict
        // comparison.
        int previous = -1;
        for (const std::string& line : lines) {
            const Json parsed = parse_line(line);
            ASSERT_TRUE(parsed.is_object());
            const int seq = parsed["fields"]["seq"].get<int>();
            // Strictly increasing: dropping leaves gaps, but the lines that are kept are never
            // reordered or repeated.
            EXPECT_GT(seq, previous);
            previous = seq;
        }
    }
}

// Destroying the sink without a flush must still write all 5000 queued lines.
TEST(LoggingSink, DestructionWritesWhatWasQueued) {
    TempDir dir;
    ManualClock clock(at(sys_days{2025y / 8 / 1}, 12h));
    {
        FileLogSink sink(
            std::make_unique<DailyFileWriter>(dir.path(), "lumarth.log", 14, clock.clock()),
            clock.clock());
        for (int i = 0; i < 5000; ++i) sink.emit(LogLevel::info, "lumarth", "x.y", {{"i", i}});
    }
    EXPECT_EQ(read_lines(dir.path() / "lumarth.log.2025-08-01").size(), 5000u);
}

// The file is chosen by the time at which each line is handled, so lines on either side of
// midnight go to two files.
TEST(LoggingSink, DayChangesBetweenLinesSwitchFiles) {
    TempDir dir;
    ManualClock clock(at(sys_days{2025y / 12 / 31}, 23h + 59min));
    FileLogSink sink(
        std::make_unique<DailyFileWriter>(dir.path(), "lumarth.log", 14, clock.clock()),
        clock.clock());
    sink.emit(LogLevel::info, "lumarth", "old.year", {});
    // Flushed before the clock moves, so the first line is handled while the clock still reads the
    // old year.
    sink.flush();
    clock.set(at(sys_days{2026y / 1 / 1}, 0s));
    sink.emit(LogLevel::info, "lumarth", "new.year", {});
    sink.flush();

    const auto old_lines = read_lines(dir.path() / "lumarth.log.2025-12-31");
    const auto new_lines = read_lines(dir.path() / "lumarth.log.2026-01-01");
    ASSERT_EQ(old_lines.size(), 1u);
    ASSERT_EQ(new_lines.size(), 1u);
    EXPECT_EQ(parse_line(old_lines[0])["fields"]["event"], "old.year");
    EXPECT_EQ(parse_line(new_lines[0])["fields"]["event"], "new.year");
}

// --- Process-wide set-up -------------------------------------------------------------------

TEST(LoggingInit, CreatesTheDirectoryAndInstallsOnce) {
    TempDir base;
    const fs::path dir = base.path() / "share" / "app.lumarth.desktop" / "logs";
    ScopedSink none(nullptr);

    logging_init(dir);
    std::shared_ptr<LogSink> installed = logging_replace_sink(nullptr);
    auto* file_sink = dynamic_cast<FileLogSink*>(installed.get());
    ASSERT_NE(file_sink, nullptr);
    // The same sink is put back so the calls below log into it.
    logging_replace_sink(installed);

    log_info("app.started", {{"version", "0.3.5"}});
    // "token" is a sensitive field name, so the filter must drop it and keep only "kind".
    log_event("security", "ui.blocked", Json::parse(R"({"token":"t0ps3cret","kind":"csp"})"));

    // A second call neither replaces the sink nor touches its directory.
    const fs::path other = base.path() / "other";
    logging_init(other);
    // The second call must not even create its folder.
    EXPECT_FALSE(fs::exists(other));
    std::shared_ptr<LogSink> still = logging_replace_sink(nullptr);
    EXPECT_EQ(still, installed);

    file_sink->flush();
    const auto lines = log_lines(dir);
    ASSERT_EQ(lines.size(), 2u);
    // The sensitive value must appear in no written line.
    for (const auto& line : lines) EXPECT_EQ(line.find("t0ps3cret"), std::string::npos);
    const Json started = parse_line(lines[0]);
    EXPECT_EQ(started["target"], "lumarth");
    EXPECT_EQ(started["fields"]["version"], "0.3.5");
    const Json blocked = parse_line(lines[1]);
    EXPECT_EQ(blocked["level"], "WARN");
    EXPECT_EQ(blocked["target"], "security");
    // Only the non-sensitive field is left in the filtered text.
    EXPECT_EQ(blocked["fields"]["fields"], R"({"kind":"csp"})");
}

// Start-up goes on without a log when today's file is not one the program may write: the file
// is opened on the writer thread, and lines logged before or after go nowhere.
TEST(LoggingInit, TodaysNameTakenByAFifoMeansNoLog) {
    TempDir base;
    const fs::path dir = base.path() / "logs";
    fs::create_directories(dir);
    // Today and tomorrow, for a test that runs over midnight (UTC).
    const sys_days today = std::chrono::floor<std::chrono::days>(system_clock::now());
    std::vector<UniqueFd> readers;
    for (sys_days day : {today, today + std::chrono::days(1)}) {
        const fs::path fifo = dir / day_name(day);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // A reader on each FIFO means an open for writing would succeed, so nothing reaching them
        // shows the writer refused the FIFO by its type.
        readers.emplace_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_TRUE(readers.back().valid());
    }
    ScopedSink none(nullptr);

    logging_init(dir);
    log_info("app.started", {{"version", "0.3.5"}});
    std::shared_ptr<LogSink> installed = logging_replace_sink(nullptr);
    auto* file_sink = dynamic_cast<FileLogSink*>(installed.get());
    ASSERT_NE(file_sink, nullptr);
    file_sink->flush();
    EXPECT_FALSE(file_sink->active());
    file_sink->emit(LogLevel::info, "lumarth", "after.off", {});
    file_sink->flush();

    for (const UniqueFd& reader : readers) {
        char byte = 0;
        EXPECT_EQ(::read(reader.get(), &byte, 1), 0) << "the FIFO received lines";
    }
    // Only the two FIFOs are in the folder: the writer created no other file in their place.
    EXPECT_EQ(file_names(dir).size(), 2u);
}

// With a sink already installed, logging_init neither replaces it nor creates its folder, and
// events still reach the old sink.
TEST(LoggingInit, AnInstalledSinkIsLeftInPlace) {
    TempDir base;
    auto sink = std::make_shared<CaptureSink>();
    ScopedSink installed(sink);
    logging_init(base.path() / "logs");
    EXPECT_FALSE(fs::exists(base.path() / "logs"));
    log_info("app.started");
    EXPECT_EQ(sink->records().size(), 1u);
}

TEST(LoggingInit, LinesReachTheFileWhenTheProcessExits) {
    TempDir base;
    const fs::path dir = base.path() / "logs";
    ScopedSink none(nullptr);
    // The child logs and exits at once, without flushing: only the exit path can write the lines.
    // Enough lines that the writer thread is still busy when exit begins, but well inside the
    // queue's bound so that none is dropped.
    constexpr int kLines = 40000;
    const std::string padding(150, 'p');
    // EXPECT_EXIT runs this block in a child process, so the sink that logging_init installs
    // exists only there; the parent then reads the files the child left.
    EXPECT_EXIT(
        {
            logging_init(dir);
            for (int i = 0; i < kLines; ++i) {
                log_info("exit.line", {{"i", i}, {"padding", padding}});
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Every line must be on disk after the child's exit, and the last one must be the last
    // emitted.
    const auto lines = log_lines(dir);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(parse_line(lines.back())["fields"]["i"], kLines - 1);
}

}  // namespace
}  // namespace lumarth::core
