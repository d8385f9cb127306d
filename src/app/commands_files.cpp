// Saving what the interface prepared: the user picks the place in the desktop's save dialog, which
// blocks, so it waits on the blocking pool and never on a worker or the main thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_bodies.h"
#include "core/files.h"
#include "core/fs.h"
#include "core/logging.h"

namespace lumarth::app::bodies {
namespace {

using core::Json;

// Shows the dialog and writes `bytes` where the user chose; the path, or null when cancelled.
// The files hold account data (backup codes, exports), so only their owner may read them.
runtime::Task<core::Result<Json>> save_chosen(std::shared_ptr<core::AppHandle> app,
                                              core::SaveDialogRequest request,
                                              std::string_view bytes, std::string_view kind) {
    // The blocking jobs capture only references to locals of this frame, which waits for them:
    // built with g++ 12, the runtime hands a job to the blocking pool soundly only when the job
    // can be copied bit for bit; one holding a string or a shared pointer by value is corrupted.
    const std::shared_ptr<core::AppHandle> shell = std::move(app);
    const core::SaveDialogRequest asked = std::move(request);
    const std::string_view contents = bytes;
    const std::string logged(kind);

    std::optional<std::filesystem::path> chosen;
    try {
        chosen = co_await runtime::shared_runtime().blocking(
            [&shell, &asked] { return shell->save_dialog_blocking(asked); });
    } catch (...) {
        co_return std::unexpected(core::app_error_new("INTERNAL"));
    }
    if (!chosen || !chosen->is_absolute()) co_return Json(nullptr);

    bool written = false;
    try {
        written = co_await runtime::shared_runtime().blocking([&chosen, &contents] {
            return core::write_private_file(*chosen, contents).has_value();
        });
    } catch (...) {
        written = false;
    }
    if (!written) co_return std::unexpected(core::app_error_new("SAVE_FAILED"));

    core::log_info("file.saved", {{"kind", logged}});
    co_return Json(chosen->string());
}

}  // namespace

TaskResult save_text(Invocation inv) {
    // The dispatch has accepted only the two kinds.
    const auto kind = core::save_kind_from_text(inv.record<std::string>("kind"));
    if (!kind) co_return std::unexpected(core::app_error_new("INTERNAL"));
    auto request = core::save_dialog_defaults(*kind, inv.text("date"));
    const auto& contents = inv.arg("contents").get_ref<const std::string&>();
    auto saved = co_await save_chosen(inv.app, std::move(request), contents,
                                      core::save_kind_log_name(*kind));
    co_return saved;
}

TaskResult save_document(Invocation inv) {
    // Checked before the dialog: the user is never asked where to put something unusable.
    auto bytes = core::decode_document(inv.arg("contentsBase64").get_ref<const std::string&>());
    if (!bytes) co_return std::unexpected(bytes.error());
    auto request = core::document_dialog(inv.text("name"));
    auto saved = co_await save_chosen(inv.app, std::move(request), *bytes, "canary-document");
    co_return saved;
}

}  // namespace lumarth::app::bodies
