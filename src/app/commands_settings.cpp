#include "app/command_bodies.h"

namespace lumarth::app::bodies {

TaskResult settings_update(Invocation) {
    co_return std::unexpected(core::app_error_new("INTERNAL"));
}
TaskResult store_startup_get(Invocation) {
    co_return std::unexpected(core::app_error_new("INTERNAL"));
}
TaskResult store_startup_set(Invocation) {
    co_return std::unexpected(core::app_error_new("INTERNAL"));
}

}  // namespace lumarth::app::bodies
