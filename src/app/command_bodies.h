#pragma once

// Bodies of the interface's commands, each file owning one area: commands_settings.cpp,
// commands_files.cpp, commands_update.cpp, commands_mail.cpp, commands_post.cpp,
// commands_tools.cpp, commands_account.cpp, commands_bridge.cpp. The modules that do the work
// (src/core, src/api, src/mail, ...) know nothing of the commands.

#include <any>
#include <memory>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatch.h"
#include "core/state.h"
#include "runtime/runtime.h"

namespace lumarth::app::bodies {

using core::Invocation;
using TaskResult = runtime::Task<core::Result<core::Json>>;

// settings and start at login
TaskResult settings_update(Invocation inv);
TaskResult store_startup_get(Invocation inv);
TaskResult store_startup_set(Invocation inv);

// saving files
TaskResult save_text(Invocation inv);
TaskResult save_document(Invocation inv);

// updates
TaskResult update_check(Invocation inv);
TaskResult update_install(Invocation inv);

// the service client and the account
runtime::Task<core::Result<std::string>> api_request(Invocation inv);
TaskResult auth_status(Invocation inv);
TaskResult auth_login(Invocation inv);
TaskResult auth_login_2fa(Invocation inv);
TaskResult auth_register(Invocation inv);
TaskResult auth_reset(Invocation inv);
TaskResult auth_logout(Invocation inv);
// The account status read at start-up, so that the interface's first ask finds it in; anything
// that signs in or out first lets it go (waiting for the read to end).
void start_early_status(std::shared_ptr<core::AppState> state, runtime::Runtime& runtime);
runtime::Task<void> drop_early_status(core::AppState& state);

// local mailboxes and clearing this computer
std::expected<std::any, std::string> read_connect_input(const core::Json& value);
TaskResult mail_connect(Invocation inv);
core::Result<core::Json> mail_local(Invocation& inv);
core::Result<core::Json> mail_forget(Invocation& inv);
TaskResult mail_scan(Invocation inv);
TaskResult clear_this_pc(Invocation inv);

// A path argument holding a NUL byte: the system reads a path only up to its first NUL, so the
// file it would open is not the one the path names. VALIDATION_FAILED with one issue of `path`
// and `code`, or nothing when the path holds no NUL.
std::optional<core::AppError> refuse_nul_path(std::string_view argument, std::string issue_path,
                                              std::string issue_code);

// pictures: the check and the clean copy
TaskResult post_analyze(Invocation inv);
TaskResult post_export(Invocation inv);
// The list of `Redaction` records of post_export, refused with the decoder's reason.
std::expected<std::any, std::string> read_redactions(const core::Json& value);

// the password breach check and the relay files (commands_tools.cpp)
TaskResult password_check(Invocation inv);
core::Result<core::Json> relay_prepare_key(Invocation& inv);
core::Result<core::Json> relay_write_config(Invocation& inv);
core::Result<core::Json> relay_wireguard_installed(Invocation& inv);
// The `config` argument of relay_write_config, refused with the decoder's reason.
std::expected<std::any, std::string> read_relay_config(const core::Json& value);

// the read-only inbox (commands_inbox.cpp)
TaskResult mail_inbox_mailboxes(Invocation inv);
TaskResult mail_inbox_list(Invocation inv);
TaskResult mail_inbox_read(Invocation inv);
core::Result<core::Json> mail_inbox_close(Invocation& inv);

// provider presets, server detection and the mail settings lookup (commands_detect.cpp)
core::Result<core::Json> mail_presets(Invocation& inv);
TaskResult mail_detect(Invocation inv);
TaskResult mail_find_settings(Invocation inv);

// the browser bridge: pairing, browsers and the extension folder
core::Result<core::Json> bridge_status(Invocation& inv);
core::Result<core::Json> bridge_expect(Invocation& inv);
core::Result<core::Json> bridge_answer(Invocation& inv);
core::Result<core::Json> installed_browsers(Invocation& inv);
core::Result<core::Json> open_browser_store(Invocation& inv);
core::Result<core::Json> open_browser_extensions(Invocation& inv);
core::Result<core::Json> extension_folder(Invocation& inv);
core::Result<core::Json> reveal_extension_folder(Invocation& inv);

}  // namespace lumarth::app::bodies
