// Placeholder so the core links; the writer lands next.
#include "core/logging.h"

namespace lumarth::core {
void log_info(std::string_view, std::initializer_list<LogField>) {}
void log_warn(std::string_view, std::initializer_list<LogField>) {}
void log_error(std::string_view, std::initializer_list<LogField>) {}
void log_emit(LogLevel, std::string_view, std::string_view, std::initializer_list<LogField>) {}
void logging_init(const std::filesystem::path&) {}
void log_event(std::string_view, std::string_view, const Json&) {}
}  // namespace lumarth::core
