#pragma once

// A secret store that holds nothing, for benchmarks whose clients need one but whose routes ask
// for no secret (and that should not wait on the keyring).

#include <optional>
#include <string>
#include <string_view>

#include "core/secret_store.h"

namespace lumarth::bench {

class NoSecrets final : public core::SecretStore {
public:
    core::Result<std::optional<std::string>> secret_get(std::string_view) override {
        return std::optional<std::string>();
    }
    core::Result<void> secret_set(std::string_view, std::string_view) override { return {}; }
    core::Result<void> secret_delete(std::string_view) override { return {}; }
    core::Result<std::optional<std::string>> secret_get_chunked(std::string_view) override {
        return std::optional<std::string>();
    }
    core::Result<void> secret_set_chunked(std::string_view, std::string_view) override {
        return {};
    }
    core::Result<void> secret_delete_chunked(std::string_view) override { return {}; }
};

}  // namespace lumarth::bench
