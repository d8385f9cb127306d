#include "app/command_bodies.h"

namespace lumarth::app::bodies {

TaskResult update_check(Invocation) {
    co_return std::unexpected(core::app_error_new("INTERNAL"));
}
TaskResult update_install(Invocation) {
    co_return std::unexpected(core::app_error_new("INTERNAL"));
}

}  // namespace lumarth::app::bodies
