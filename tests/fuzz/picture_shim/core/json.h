#pragma once

// Stands in for src/core/json.h in the picture metadata fuzz build: clang 14's standard library
// has no std::expected, with which that header declares its parsing, and the picture findings
// need only the Json type from it.

#include <nlohmann/json.hpp>

namespace lumarth::core {
using Json = nlohmann::ordered_json;
}  // namespace lumarth::core
