#pragma once

// What the interface hands the user to keep: the dialog each kind of file is offered in, the name
// a document is suggested under, and the check a document must pass before any dialog opens.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatch.h"
#include "core/error.h"

namespace lumarth::core {

// The text files `save_text` offers, named "data-export" and "backup-codes" by the interface.
enum class SaveKind { data_export, backup_codes };

std::optional<SaveKind> save_kind_from_text(std::string_view text);

// "DataExport" or "BackupCodes": the `kind` of the "file.saved" event.
std::string_view save_kind_log_name(SaveKind kind);

// The suggested name and the one file type of the dialog. `date` (year-month-day) is part of the
// data export's name and ignored for backup codes.
SaveDialogRequest save_dialog_defaults(SaveKind kind, std::string_view date);

// The name a document is suggested under: `name` without a final ".docx", reduced to letters and
// digits of any script, blanks, "-", "_" and ".", at most 60 of them, trimmed, "Document" when
// nothing is left, then ".docx".
std::string document_file_name(std::string_view name);

// The dialog of `save_document`: "Word document" (docx) with `document_file_name(name)`.
SaveDialogRequest document_dialog(std::string_view name);

inline constexpr std::size_t kMaxDocumentBytes = std::size_t{1} << 20;

// Standard Base64 ("+" and "/", canonical padding, nothing else); none for any other text.
std::optional<std::string> base64_decode(std::string_view text);

// The bytes of a document the service generated: valid Base64 of a ZIP archive (it starts with a
// local file header) of 4 bytes to kMaxDocumentBytes. Anything else is INTERNAL: the interface
// only passes on what the service sent, so a failure here is nobody's input mistake.
Result<std::string> decode_document(std::string_view contents_base64);

}  // namespace lumarth::core
