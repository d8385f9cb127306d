// The read-only inbox's commands: thin bindings of the inbox module to the command table.
#include "app/command_bodies.h"
#include "mail/inbox/inbox.h"

namespace lumarth::app::bodies {

namespace {

std::optional<std::uint32_t> optional_u32(const core::Json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::uint32_t>();
}

}  // namespace

TaskResult mail_inbox_mailboxes(Invocation inv) {
    co_return co_await mail::mail_inbox_mailboxes(inv.inbox);
}

TaskResult mail_inbox_list(Invocation inv) {
    co_return co_await mail::mail_inbox_list(inv.inbox, inv.text("mailboxId"),
                                             optional_u32(inv.arg("beforeUid")),
                                             optional_u32(inv.arg("limit")));
}

TaskResult mail_inbox_read(Invocation inv) {
    co_return co_await mail::mail_inbox_read(inv.inbox, inv.text("mailboxId"),
                                             inv.arg("uid").get<std::uint32_t>());
}

core::Result<core::Json> mail_inbox_close(Invocation& inv) {
    mail::mail_inbox_close(*inv.inbox);
    return core::Json(nullptr);
}

}  // namespace lumarth::app::bodies
