#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumarth::core {

// Every secret of the program lives in the system keyring, never in a file. Long values are kept
// in pieces behind a marker entry (the chunked operations). Every failure is an AppError.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual Result<std::optional<std::string>> secret_get(std::string_view key) = 0;
    virtual Result<void> secret_set(std::string_view key, std::string_view value) = 0;
    virtual Result<void> secret_delete(std::string_view key) = 0;
    virtual Result<std::optional<std::string>> secret_get_chunked(std::string_view key) = 0;
    virtual Result<void> secret_set_chunked(std::string_view key, std::string_view value) = 0;
    virtual Result<void> secret_delete_chunked(std::string_view key) = 0;
};

}  // namespace lumarth::core
