#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumarth::core {

// Replaces `file` with `bytes` so that a reader (or a crash) sees either the old content or the
// new, never a mix: a fresh temporary file in the same folder is written, flushed and renamed over
// `file`, then the folder is flushed. On failure the temporary file is removed and `file` is left
// as it was. `mode` is the new file's creation mode (the umask applies).
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& file,
                                                       std::string_view bytes, mode_t mode = 0644);

// Writes a file only its owner may read: created or truncated in place with mode 0600 (also
// narrowing a file that existed with a wider mode), flushed to disk before it is closed. A
// symbolic link, a folder, a FIFO or a device at `file` is refused and left as it was.
std::expected<void, std::error_code> write_private_file(const std::filesystem::path& file,
                                                        std::string_view bytes);

// The whole content of a regular file (after following links). None when the file is missing,
// unreadable, not a regular file, or larger than `max_bytes`.
std::optional<std::string> read_file(const std::filesystem::path& file,
                                     std::size_t max_bytes = std::size_t{16} << 20);

}  // namespace lumarth::core
