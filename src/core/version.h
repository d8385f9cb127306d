#pragma once

namespace lumarth::core {

// The program's one version, reported by app_info, the start-up event and the bridge's hello.
inline constexpr const char* kVersion = LUMARTH_VERSION;

}  // namespace lumarth::core
