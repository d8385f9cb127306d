#include "app/command_bodies.h"

namespace lumarth::app::bodies {

TaskResult save_text(Invocation) {
    co_return std::unexpected(core::app_error_new("INTERNAL"));
}
TaskResult save_document(Invocation) {
    co_return std::unexpected(core::app_error_new("INTERNAL"));
}

}  // namespace lumarth::app::bodies
