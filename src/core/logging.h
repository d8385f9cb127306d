#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lumarth::core {

enum class LogLevel { error, warn, info };

// One named value of an event; values are strings, numbers or booleans.
struct LogField {
    std::string_view key;
    Json value;
};

// Receives every event at or above info. Formatting happens on the calling thread; a sink must
// never make the caller wait for the disk.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void emit(LogLevel level, std::string_view target, std::string_view event,
                      std::initializer_list<LogField> fields) = 0;
};

// The program's own events, target "lumarth". Nothing happens before a sink is installed.
void log_info(std::string_view event, std::initializer_list<LogField> fields = {});
void log_warn(std::string_view event, std::initializer_list<LogField> fields = {});
void log_error(std::string_view event, std::initializer_list<LogField> fields = {});
void log_emit(LogLevel level, std::string_view target, std::string_view event,
              std::initializer_list<LogField> fields);

// Sets up daily files "lumarth.log.YYYY-MM-DD" (UTC) in `dir`, at most 14 kept, written by a
// thread of their own, and installs them as the process-wide sink. Never fails the caller: without
// a usable directory the program simply runs without a log. The files are opened on the writer
// thread, never following a link and never waiting on a FIFO; when today's file cannot be opened
// as a regular file, the program runs without a log too. A second call changes nothing.
void logging_init(const std::filesystem::path& dir);

// The interface's events (the `log_event` command): drops bad names silently, filters the fields.
void log_event(std::string_view level, std::string_view event, const Json& fields);

// --- Pieces, exposed so they can be tested and benchmarked on their own ---------------------

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// {"timestamp":..,"level":..,"fields":{"event":..,...},"target":..} plus "\n".
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view event,
                            std::initializer_list<LogField> fields);

// True for 1 to 64 bytes of a-z, 0-9, "_" and ".".
bool log_event_name_valid(std::string_view name);

// The `fields` object of `log_event` after the filter, as compact JSON with sorted keys.
std::string log_event_filter_fields(const Json& fields);

// Appends lines to "<prefix>.<UTC date>" in `dir`, starting a new file with the first line of each
// day and deleting the oldest files so that at most `max_files` remain.
class DailyFileWriter {
public:
    DailyFileWriter(std::filesystem::path dir, std::string prefix = "lumarth.log",
                    std::size_t max_files = 14, WallClock clock = {});
    ~DailyFileWriter();
    DailyFileWriter(const DailyFileWriter&) = delete;
    DailyFileWriter& operator=(const DailyFileWriter&) = delete;

    // False when the directory cannot be used at all.
    bool usable() const;
    void write(std::string_view line);
    void flush();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Builds the writer of a FileLogSink on the sink's own thread.
using OpenLogWriter = std::function<std::unique_ptr<DailyFileWriter>()>;

// The process-wide sink over a DailyFileWriter, with a queue and a writer thread in front.
class FileLogSink : public LogSink {
public:
    explicit FileLogSink(std::unique_ptr<DailyFileWriter> writer, WallClock clock = {});
    // Bounds the bytes waiting for the writer thread; a line that does not fit is dropped and
    // counted, so a stalled disk never makes a caller wait or the queue grow without end.
    FileLogSink(std::unique_ptr<DailyFileWriter> writer, WallClock clock,
                std::size_t max_queued_bytes);
    // Opens the files on the writer thread, so that no caller ever waits for the first open;
    // lines logged meanwhile wait in the queue. A writer that comes back unusable turns the sink
    // off for good: the lines waiting are discarded and later ones are not even formatted.
    explicit FileLogSink(OpenLogWriter open, WallClock clock = {});
    ~FileLogSink() override;  // drains the queue, then stops the thread
    void emit(LogLevel level, std::string_view target, std::string_view event,
              std::initializer_list<LogField> fields) override;
    // Waits until every line handed over so far is written (tests and the benchmark).
    void flush();
    // Like flush(), but gives up after `limit` (process exit must not hang on a stuck disk);
    // false when lines were still waiting.
    bool flush_for(std::chrono::milliseconds limit);
    // Lines dropped so far because the queue was full.
    std::uint64_t dropped_lines() const;
    // False once the writer thread found no usable file to write to.
    bool active() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Replaces the process-wide sink and returns the previous one (tests only; production installs
// once through logging_init).
std::shared_ptr<LogSink> logging_replace_sink(std::shared_ptr<LogSink> sink);

}  // namespace lumarth::core
