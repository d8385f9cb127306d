#pragma once

// Loading a picture the user chose: the file's bytes, read once from a regular file, and the
// picture decoded from them within the decoders' limits.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tools/pictures/decode.h"
#include "tools/pictures/picture.h"

namespace lumarth::pictures {

// Files above this size are refused unread; exactly this size is accepted.
inline constexpr std::uint64_t kMaxFileBytes = 41'943'040;  // 40 MiB

// Which file a path named when it was opened.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct LoadedPicture {
    Picture picture;
    PixelBuffer bytes;  // the file exactly as read
    PictureFormat format = PictureFormat::png;
    FileIdentity file;
};

// A picture file as read, before decoding.
struct PictureFile {
    PixelBuffer bytes;  // the file exactly as read
    PictureFormat format = PictureFormat::png;
    FileIdentity file;
};

struct LoadOptions {
    std::uint64_t max_file_bytes = kMaxFileBytes;
    DecodeLimits limits = {};
};

// "VALIDATION_FAILED" with the one issue "image" / `reason`.
core::AppError picture_issue_error(std::string_view reason);

// Reads the picture file at `path` and tells its format. The size is judged first, on the path's
// metadata: a file over the limit is "too_large" and is not opened. Only a regular file is read:
// anything else (a directory, a FIFO, a device) and a path that cannot be opened are
// "unreadable", except when this process has run out of file descriptors, which is "INTERNAL";
// content in no known format is "unsupported_format".
core::Result<PictureFile> picture_read(const std::string& path, const LoadOptions& options = {});

// Reads and decodes the picture at `path`: the reasons of `picture_read`, and
// "unsupported_format" for a format without decoder, a damaged picture or one over a decoder
// limit.
core::Result<LoadedPicture> picture_load(const std::string& path, const LoadOptions& options = {});

}  // namespace lumarth::pictures
