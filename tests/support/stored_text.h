#pragma once

// Reads of a secret store, for comparing with what a test expects.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/error.h"

namespace lumarth::test_support {

// What a read answers; an error fails the test and reads as a text no value can have.
inline std::optional<std::string> stored_text(core::Result<std::optional<std::string>> result) {
    if (!result) {
        ADD_FAILURE() << result.error();
        return "<error>";
    }
    return *std::move(result);
}

}  // namespace lumarth::test_support
