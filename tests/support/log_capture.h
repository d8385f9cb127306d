/*
 * Swaps a recording sink into the process-wide logging for as long as a LogCapture lives, then
 * puts the previous sink back. Each emitted event becomes one CapturedEvent, with its name and
 * values merged into a single JSON object. Events are appended under a mutex, so logging from
 * several threads is kept, and events() hands back a copy.
 */
#pragma once

// Collects the events logged while it lives, in place of the process-wide sink.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logging.h"

namespace lumarth::test_support {

struct CapturedEvent {
    core::LogLevel level;
    std::string target;
    core::Json fields;  // `event` first, then the event's values
};

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        // The replaced sink is kept so the destructor can reinstall it.
        previous_ = core::logging_replace_sink(sink_);
    }
    ~LogCapture() { core::logging_replace_sink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedEvent> events() const {
        std::lock_guard lock(sink_->mutex);
        // A copy is taken under the lock, so the caller can inspect it while logging goes on.
        return sink_->events;
    }

private:
    struct Sink : core::LogSink {
        void emit(core::LogLevel level, std::string_view target, std::string_view event,
                  std::initializer_list<core::LogField> fields) override {
            core::Json object = core::Json::object();
            object["event"] = std::string(event);
            // A field keyed "event", or a key given twice, overwrites the earlier value, since
            // operator[] assigns.
            for (const auto& f : fields) object[std::string(f.key)] = f.value;
            // The JSON is built before locking, so only the append holds the mutex.
            std::lock_guard lock(mutex);
            events.push_back({level, std::string(target), std::move(object)});
        }
        mutable std::mutex mutex;  // guards events
        std::vector<CapturedEvent> events;
    };

    std::shared_ptr<Sink> sink_;
    std::shared_ptr<core::LogSink> previous_;
};

}  // namespace lumarth::test_support
