#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "update/fetch.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace lumarth::update {

// Replaces the AppImage at `target` (links followed) with the package: downloaded into a fresh
// private file beside it, checked against `key` while nobody may run it, then made executable
// and renamed over the old file in one step, so the old program keeps running from its open file
// and a crash leaves either the old file or the new one. On any failure `target` is untouched
// and the temporary file is gone.
//
// Answers the path that now holds the new release, or a short failure reason for the log
// ("download_status", "bad_signature", "install_failed", …).
std::expected<std::filesystem::path, std::string> install_package(
    const PlatformPackage& package, const UpdateKey& key, const std::filesystem::path& target,
    const FetchOptions& fetch, std::uint64_t max_bytes);

}  // namespace lumarth::update
