#pragma once

// The signed release manifest ("updater-linux.json"): what the newest release is and where its
// package for each platform lies. The manifest itself travels over verified TLS; every package
// it names carries its own signature, checked against the update-signing key before install.
//
//   {
//     "version": "0.3.6",                      strict semantic version of the release
//     "notes": "Faster mailbox checks.",       optional; text or null
//     "pub_date": "2025-06-01T12:00:00Z",      optional; text
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://…/Lumarth_0.3.6_amd64.AppImage",   https only
//         "signature": "<Base64 of the 64-byte Ed25519 signature over the package bytes>"
//       }
//     }
//   }
//
// Unknown keys are ignored, so later manifests may add some; a key named twice is refused.
// Only the entry of the running platform is read: the others may be any object.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/semver.h"
#include "update/signature.h"

namespace lumarth::update {

// The key of this build's entry under "platforms".
#if defined(__x86_64__)
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kPlatformKey = "linux-aarch64";
#elif defined(__arm__)
inline constexpr std::string_view kPlatformKey = "linux-armv7";
#elif defined(__i386__)
inline constexpr std::string_view kPlatformKey = "linux-i686";
#else
inline constexpr std::string_view kPlatformKey = "linux-unknown";
#endif

struct PlatformPackage {
    std::string url;  // https, as serialised after parsing
    Signature signature;
};

struct Manifest {
    std::string version_text;  // as the manifest writes it
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // None when the manifest has no entry for the platform asked for.
    std::optional<PlatformPackage> package;
};

// Reads a manifest text. The error names the first problem ("missing field `version`",
// "invalid type: integer `3`, expected a string at `notes`", …).
std::expected<Manifest, std::string> parse_manifest(std::string_view text,
                                                    std::string_view platform = kPlatformKey);

}  // namespace lumarth::update
