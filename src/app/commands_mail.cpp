#include "app/command_bodies.h"

namespace lumarth::app::bodies {

core::Result<core::Json> mail_local(Invocation&) {
    return std::unexpected(core::app_error_new("INTERNAL"));
}
core::Result<core::Json> mail_forget(Invocation&) {
    return std::unexpected(core::app_error_new("INTERNAL"));
}
TaskResult clear_this_pc(Invocation) {
    co_return std::unexpected(core::app_error_new("INTERNAL"));
}

}  // namespace lumarth::app::bodies
