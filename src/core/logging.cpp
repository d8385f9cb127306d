#include "core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/unique_fd.h"

namespace lumarth::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::size_t kMaxEventNameBytes = 64;
constexpr std::size_t kMaxFieldChars = 200;
// About a hundred thousand typical lines. The writer takes the whole queue at once, so at most
// twice this is held in memory.
constexpr std::size_t kDefaultMaxQueuedBytes = 16 * 1024 * 1024;
// Lines are gathered and written in chunks; the writer thread flushes after every batch, so this
// only bounds the chunk size, never how long a line waits.
constexpr std::size_t kWriteChunkBytes = 64 * 1024;
constexpr auto kExitFlushLimit = std::chrono::seconds(5);

constexpr std::array<std::string_view, 14> kSensitiveKeys = {
    "password", "token", "accesstoken", "refreshtoken", "authorization", "cookie",   "privatekey",
    "secret",   "email", "handle",      "label",        "details",       "evidence", "body",
};

// Storage whose destructor never runs: events may still be logged from other threads or from
// static destructors while the process exits, and they must find the slot intact.
template <typename T>
union Immortal {
    constexpr Immortal() : value() {}
    ~Immortal() {}
    T value;
};

constinit Immortal<std::atomic<std::shared_ptr<LogSink>>> g_sink;

// Serialises logging_init calls, so two racing first calls cannot both build a writer.
constinit std::mutex g_init_mutex;

// Writes out what the file sink still holds when the process exits normally. It is destroyed
// with the other statics; the sink itself stays alive in g_sink, so a thread that logs during
// exit finds a working sink rather than a destroyed one.
class ExitFlush {
public:
    constexpr ExitFlush() = default;
    ExitFlush(const ExitFlush&) = delete;
    ExitFlush& operator=(const ExitFlush&) = delete;
    ~ExitFlush() {
        std::shared_ptr<FileLogSink> sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_.lock();
        }
        if (sink) sink->flush_for(kExitFlushLimit);
    }

    void watch(const std::shared_ptr<FileLogSink>& sink) {
        std::lock_guard lock(mutex_);
        sink_ = sink;
    }

private:
    std::mutex mutex_;  // guards sink_
    std::weak_ptr<FileLogSink> sink_;
};

constinit ExitFlush g_exit_flush;

system_clock::time_point read_clock(const WallClock& clock) {
    return clock ? clock() : system_clock::now();
}

std::chrono::sys_days day_of(system_clock::time_point time) {
    return std::chrono::floor<std::chrono::days>(time);
}

std::string date_text(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd(day);
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer.data();
}

// Writes `value` as exactly `width` decimal digits, ending just before `end`.
void put_digits(char* end, long long value, int width) {
    for (int i = 0; i < width; ++i) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// RFC 3339 in UTC with microseconds; floor division keeps times before 1970 correct. Written by
// hand because it runs for every event and printf-style formatting costs several times more.
std::string timestamp_text(system_clock::time_point time) {
    const auto micros = std::chrono::floor<std::chrono::microseconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(micros);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(micros - day);
    const int year = static_cast<int>(ymd.year());
    // A clock of 64-bit nanoseconds spans the years 1677 to 2262; anything else is a broken clock.
    if (year < 0 || year > 9999) return "0000-01-01T00:00:00.000000Z";
    std::string text = "0000-00-00T00:00:00.000000Z";
    put_digits(text.data() + 4, year, 4);
    put_digits(text.data() + 7, static_cast<unsigned>(ymd.month()), 2);
    put_digits(text.data() + 10, static_cast<unsigned>(ymd.day()), 2);
    put_digits(text.data() + 13, hms.hours().count(), 2);
    put_digits(text.data() + 16, hms.minutes().count(), 2);
    put_digits(text.data() + 19, hms.seconds().count(), 2);
    put_digits(text.data() + 26, hms.subseconds().count(), 6);
    return text;
}

std::string_view level_word(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return "ERROR";
        case LogLevel::warn:
            return "WARN";
        case LogLevel::info:
            return "INFO";
    }
    return "INFO";
}

bool is_sensitive_key(std::string_view key) {
    std::string lower(key);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::find(kSensitiveKeys.begin(), kSensitiveKeys.end(), lower) != kSensitiveKeys.end();
}

// Cuts after `max_chars` code points. Counting lead bytes keeps a multi-byte character whole;
// malformed bytes count as characters of their own and are replaced when written.
std::string cut_to_chars(const std::string& text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;
        if (chars == max_chars) return text.substr(0, i);
        ++chars;
    }
    return text;
}

struct CallSite {
    LogLevel level;
    std::string_view target;
};

CallSite interface_call_site(std::string_view level) {
    if (level == "error") return {LogLevel::error, "lumarth.ui"};
    if (level == "warn") return {LogLevel::warn, "lumarth.ui"};
    if (level == "security") return {LogLevel::warn, "security"};
    return {LogLevel::info, "lumarth.ui"};
}

// "YYYY-MM-DD" naming a real calendar day.
bool is_date_text(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int parts[3] = {0, 0, 0};
    const std::pair<std::size_t, std::size_t> ranges[3] = {{0, 4}, {5, 7}, {8, 10}};
    for (int p = 0; p < 3; ++p) {
        for (std::size_t i = ranges[p].first; i < ranges[p].second; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    }
    const std::chrono::year_month_day ymd{std::chrono::year(parts[0]),
                                          std::chrono::month(static_cast<unsigned>(parts[1])),
                                          std::chrono::day(static_cast<unsigned>(parts[2]))};
    return ymd.ok();
}

// Opens a day's file for appending, or nothing. Whoever can write to the log folder chooses what
// stands under today's name: a link there is not followed (the lines would land in its target),
// and anything but a regular file is refused. O_NONBLOCK keeps a FIFO without a reader from
// holding the open for ever; it is dropped again once the file is known to be a regular one.
UniqueFd open_log_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (!fd.valid()) return {};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
    return fd;
}

}  // namespace

// --- Line format ---------------------------------------------------------------------------

std::string format_log_line(system_clock::time_point time, LogLevel level, std::string_view target,
                            std::string_view event, std::initializer_list<LogField> fields) {
    try {
        // One value dumped once: every dump call sets up a serializer of its own, which costs
        // more than the rest of the line.
        Json field_object = Json::object();
        field_object.get_ref<Json::object_t&>().reserve(fields.size() + 1);
        field_object.emplace("event", std::string(event));
        // A key given twice is written once; the first value, and so the event name, wins.
        for (const LogField& field : fields) {
            field_object.emplace(std::string(field.key), Json(field.value));
        }
        Json record = Json::object();
        record.get_ref<Json::object_t&>().reserve(4);
        record.emplace("timestamp", timestamp_text(time));
        record.emplace("level", level_word(level));
        record.emplace("fields", std::move(field_object));
        record.emplace("target", std::string(target));
        std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
        line += '\n';
        return line;
    } catch (...) {
        // Only allocation can fail here; an empty line is dropped by every writer.
        return {};
    }
}

// --- Process-wide sink ---------------------------------------------------------------------

std::shared_ptr<LogSink> logging_replace_sink(std::shared_ptr<LogSink> sink) {
    return g_sink.value.exchange(std::move(sink));
}

void log_emit(LogLevel level, std::string_view target, std::string_view event,
              std::initializer_list<LogField> fields) {
    // The filter is fixed at info, so every level passes; what remains is whether anyone listens.
    const std::shared_ptr<LogSink> sink = g_sink.value.load(std::memory_order_acquire);
    if (!sink) return;
    try {
        sink->emit(level, target, event, fields);
    } catch (...) {
        // A failing sink must not become the failure of the code that logs.
    }
}

void log_info(std::string_view event, std::initializer_list<LogField> fields) {
    log_emit(LogLevel::info, "lumarth", event, fields);
}

void log_warn(std::string_view event, std::initializer_list<LogField> fields) {
    log_emit(LogLevel::warn, "lumarth", event, fields);
}

void log_error(std::string_view event, std::initializer_list<LogField> fields) {
    log_emit(LogLevel::error, "lumarth", event, fields);
}

void logging_init(const std::filesystem::path& dir) {
    try {
        std::lock_guard lock(g_init_mutex);
        if (g_sink.value.load()) return;

        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return;

        // Opened on the writer thread: whatever stands under today's name, the caller (the main
        // thread, during start-up) never waits for it.
        auto sink = std::make_shared<FileLogSink>([dir]() -> std::unique_ptr<DailyFileWriter> {
            return std::make_unique<DailyFileWriter>(dir);
        });
        std::shared_ptr<LogSink> expected;
        if (!g_sink.value.compare_exchange_strong(expected, sink)) return;
        g_exit_flush.watch(sink);
    } catch (...) {
        // Without threads or memory the program runs without a log, as with a bad directory.
    }
}

// --- Interface events ----------------------------------------------------------------------

bool log_event_name_valid(std::string_view name) {
    if (name.empty() || name.size() > kMaxEventNameBytes) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

std::string log_event_filter_fields(const Json& fields) {
    std::vector<std::pair<std::string, Json>> kept;
    if (fields.is_object()) {
        for (const auto& [key, value] : fields.items()) {
            if (is_sensitive_key(key)) continue;
            if (value.is_string()) {
                kept.emplace_back(
                    key, cut_to_chars(value.get_ref<const std::string&>(), kMaxFieldChars));
            } else if (value.is_null() || value.is_boolean() || value.is_number()) {
                kept.emplace_back(key, value);
            }
        }
    }
    // Keys compare as unsigned bytes (char_traits<char>), which is the order asked for.
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json filtered = Json::object();
    for (auto& [key, value] : kept) filtered[key] = std::move(value);
    return filtered.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void log_event(std::string_view level, std::string_view event, const Json& fields) {
    if (!log_event_name_valid(event)) return;
    if (!g_sink.value.load(std::memory_order_acquire)) return;
    try {
        const CallSite site = interface_call_site(level);
        log_emit(site.level, site.target, event,
                 {{"fields", Json(log_event_filter_fields(fields))}});
    } catch (...) {
        // The command replies null whatever happens.
    }
}

// --- Daily files ---------------------------------------------------------------------------

struct DailyFileWriter::Impl {
    fs::path dir;
    std::string prefix;
    std::size_t max_files;
    WallClock clock;

    std::mutex mutex;  // guards file, file_day and pending
    UniqueFd file;
    std::optional<std::chrono::sys_days> file_day;
    std::string pending;

    std::string file_name(std::chrono::sys_days day) const { return prefix + "." + date_text(day); }

    // Writes what is gathered to the open file. A failing disk loses these lines, nothing more.
    void write_pending() {
        std::string_view rest = pending;
        while (file.valid() && !rest.empty()) {
            const ssize_t n = ::write(file.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        pending.clear();
    }

    void open_day(std::chrono::sys_days day) {
        write_pending();
        file.reset();
        file_day.reset();
        const std::string name = file_name(day);
        UniqueFd fd = open_log_file(dir / name);
        if (!fd.valid()) return;
        file = std::move(fd);
        file_day = day;
        prune(name);
    }

    // Keeps the newest files by the date in their names. The current file is never deleted, even
    // when a clock set back makes it look older than the others.
    void prune(const std::string& current) {
        const std::size_t keep_others = std::max<std::size_t>(max_files, 1) - 1;
        const std::string head = prefix + ".";
        std::vector<std::string> others;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name == current || !name.starts_with(head)) continue;
            if (!is_date_text(std::string_view(name).substr(head.size()))) continue;
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec)) continue;
            others.push_back(std::move(name));
        }
        if (others.size() <= keep_others) return;
        std::sort(others.begin(), others.end());
        const std::size_t excess = others.size() - keep_others;
        for (std::size_t i = 0; i < excess; ++i) {
            std::error_code remove_ec;
            fs::remove(dir / others[i], remove_ec);
        }
    }
};

DailyFileWriter::DailyFileWriter(std::filesystem::path dir, std::string prefix,
                                 std::size_t max_files, WallClock clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->dir = std::move(dir);
    impl_->prefix = std::move(prefix);
    impl_->max_files = max_files;
    impl_->clock = std::move(clock);
    std::lock_guard lock(impl_->mutex);
    try {
        impl_->open_day(day_of(read_clock(impl_->clock)));
    } catch (...) {
        // Left closed: usable() says so.
    }
}

DailyFileWriter::~DailyFileWriter() {
    std::lock_guard lock(impl_->mutex);
    impl_->write_pending();
}

bool DailyFileWriter::usable() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->file.valid();
}

void DailyFileWriter::write(std::string_view line) {
    if (line.empty()) return;
    std::lock_guard lock(impl_->mutex);
    try {
        const auto day = day_of(read_clock(impl_->clock));
        // A file that could not be opened is tried again with the next line.
        if (!impl_->file.valid() || impl_->file_day != day) impl_->open_day(day);
        if (!impl_->file.valid()) return;
        impl_->pending.append(line);
        if (impl_->pending.size() >= kWriteChunkBytes) impl_->write_pending();
    } catch (...) {
        impl_->pending.clear();
    }
}

void DailyFileWriter::flush() {
    std::lock_guard lock(impl_->mutex);
    impl_->write_pending();
}

// --- Queued sink ---------------------------------------------------------------------------

struct FileLogSink::Impl {
    std::unique_ptr<DailyFileWriter> writer;
    OpenLogWriter open;  // builds `writer` on the writer thread when set
    WallClock clock;
    std::size_t max_queued_bytes;

    std::mutex mutex;  // guards queue, queued_bytes, accepted, written and stopping
    std::condition_variable work_ready;
    std::condition_variable lines_written;
    std::vector<std::string> queue;
    std::size_t queued_bytes = 0;
    std::uint64_t accepted = 0;
    std::uint64_t written = 0;
    bool stopping = false;

    std::atomic<std::uint64_t> dropped{0};
    // Set once, under `mutex`, when no file can be written; read without it by emit's fast path.
    std::atomic<bool> off{false};
    std::thread thread;

    // Builds the writer from `open`; false when there is none to write to.
    bool open_writer() {
        if (!open) return true;
        try {
            auto built = open();
            if (built && built->usable()) {
                writer = std::move(built);
                return true;
            }
        } catch (...) {
            // Treated like a file that cannot be opened.
        }
        return false;
    }

    // Discards what waits, counts it as done so that flushes return, and refuses what follows.
    void turn_off() {
        std::lock_guard lock(mutex);
        off.store(true, std::memory_order_relaxed);
        queue.clear();
        queued_bytes = 0;
        written = accepted;
        lines_written.notify_all();
    }

    void run() {
        if (!open_writer()) {
            turn_off();
            return;
        }
        std::vector<std::string> batch;
        std::unique_lock lock(mutex);
        for (;;) {
            work_ready.wait(lock, [&] { return !queue.empty() || stopping; });
            if (queue.empty()) return;
            batch.swap(queue);
            queued_bytes = 0;
            lock.unlock();
            if (writer) {
                for (const std::string& line : batch) writer->write(line);
                writer->flush();
            }
            const std::uint64_t count = batch.size();
            batch.clear();
            lock.lock();
            written += count;
            lines_written.notify_all();
        }
    }
};

FileLogSink::FileLogSink(std::unique_ptr<DailyFileWriter> writer, WallClock clock)
    : FileLogSink(std::move(writer), std::move(clock), kDefaultMaxQueuedBytes) {}

FileLogSink::FileLogSink(std::unique_ptr<DailyFileWriter> writer, WallClock clock,
                         std::size_t max_queued_bytes)
    : impl_(std::make_unique<Impl>()) {
    impl_->writer = std::move(writer);
    impl_->clock = std::move(clock);
    impl_->max_queued_bytes = max_queued_bytes;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

FileLogSink::FileLogSink(OpenLogWriter open, WallClock clock) : impl_(std::make_unique<Impl>()) {
    impl_->open = std::move(open);
    impl_->clock = std::move(clock);
    impl_->max_queued_bytes = kDefaultMaxQueuedBytes;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

FileLogSink::~FileLogSink() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->work_ready.notify_one();
    impl_->thread.join();
}

void FileLogSink::emit(LogLevel level, std::string_view target, std::string_view event,
                       std::initializer_list<LogField> fields) {
    if (impl_->off.load(std::memory_order_relaxed)) return;
    std::string line = format_log_line(read_clock(impl_->clock), level, target, event, fields);
    if (line.empty()) return;
    bool was_empty = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->off.load(std::memory_order_relaxed)) return;
        if (impl_->queued_bytes + line.size() > impl_->max_queued_bytes) {
            impl_->dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        impl_->queued_bytes += line.size();
        was_empty = impl_->queue.empty();
        impl_->queue.push_back(std::move(line));
        ++impl_->accepted;
    }
    // The writer only sleeps on an empty queue, so only the first line of a batch must wake it.
    if (was_empty) impl_->work_ready.notify_one();
}

void FileLogSink::flush() {
    std::unique_lock lock(impl_->mutex);
    const std::uint64_t target = impl_->accepted;
    impl_->lines_written.wait(lock, [&] { return impl_->written >= target; });
}

bool FileLogSink::flush_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mutex);
    const std::uint64_t target = impl_->accepted;
    return impl_->lines_written.wait_for(lock, limit, [&] { return impl_->written >= target; });
}

std::uint64_t FileLogSink::dropped_lines() const {
    return impl_->dropped.load(std::memory_order_relaxed);
}

bool FileLogSink::active() const {
    return !impl_->off.load(std::memory_order_relaxed);
}

}  // namespace lumarth::core
