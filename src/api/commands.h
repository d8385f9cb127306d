#pragma once

// The interface's commands of the service client and the account, as the dispatch runs them.

#include "core/dispatch.h"

namespace lumarth::api {

runtime::Task<core::Result<core::Json>> api_request_command(core::Invocation inv);
runtime::Task<core::Result<core::Json>> auth_status_command(core::Invocation inv);
runtime::Task<core::Result<core::Json>> auth_login_command(core::Invocation inv);
runtime::Task<core::Result<core::Json>> auth_login_2fa_command(core::Invocation inv);
runtime::Task<core::Result<core::Json>> auth_register_command(core::Invocation inv);
runtime::Task<core::Result<core::Json>> auth_reset_command(core::Invocation inv);
runtime::Task<core::Result<core::Json>> auth_logout_command(core::Invocation inv);

}  // namespace lumarth::api
