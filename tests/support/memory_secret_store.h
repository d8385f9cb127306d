#pragma once

// A secret store in memory, for the keyring failures that the real one cannot be made to produce
// on demand. Everything else is tested against the real keyring of the test session.
//
// The chunked operations keep a value whole under its key, like the plain ones: the tests that use
// this store look at what a caller does with a failure, not at how long values are split.

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/secret_store.h"

namespace lumarth::test_support {

class MemorySecretStore final : public core::SecretStore {
public:
    core::Result<std::optional<std::string>> secret_get(std::string_view key) override {
        std::lock_guard guard(mutex_);
        if (failing_) return unavailable();
        auto it = values_.find(std::string(key));
        if (it == values_.end()) return std::optional<std::string>();
        return it->second;
    }
    core::Result<void> secret_set(std::string_view key, std::string_view value) override {
        std::lock_guard guard(mutex_);
        if (failing_) return unavailable();
        values_[std::string(key)] = std::string(value);
        return {};
    }
    core::Result<void> secret_delete(std::string_view key) override {
        std::lock_guard guard(mutex_);
        if (failing_ || deletes_failing_) return unavailable();
        values_.erase(std::string(key));
        return {};
    }
    core::Result<std::optional<std::string>> secret_get_chunked(std::string_view key) override {
        return secret_get(key);
    }
    core::Result<void> secret_set_chunked(std::string_view key, std::string_view value) override {
        return secret_set(key, value);
    }
    core::Result<void> secret_delete_chunked(std::string_view key) override {
        return secret_delete(key);
    }

    // While set, every call fails.
    void set_failing(bool failing) {
        std::lock_guard guard(mutex_);
        failing_ = failing;
    }
    // While set, deletes fail; reads and writes still work.
    void set_deletes_failing(bool failing) {
        std::lock_guard guard(mutex_);
        deletes_failing_ = failing;
    }

private:
    static std::unexpected<core::AppError> unavailable() {
        return std::unexpected(core::app_error_new("SECURE_STORAGE_UNAVAILABLE"));
    }

    std::mutex mutex_;  // guards values_, failing_ and deletes_failing_
    std::map<std::string, std::string> values_;
    bool failing_ = false;
    bool deletes_failing_ = false;
};

}  // namespace lumarth::test_support
