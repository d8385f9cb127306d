#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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

// The chunked operations, written once over the three plain ones that a subclass provides. The
// layout is that of secret_chunks.h; a new value's pieces and marker are written before anything
// of the old value is removed, so a write that fails part-way leaves the old value readable.
class ChunkedSecretStore : public SecretStore {
public:
    // Plain when the stored text is no marker; none when a piece is missing.
    Result<std::optional<std::string>> secret_get_chunked(std::string_view key) final;
    // Refuses a value that is not UTF-8 or that needs more than 64 pieces (more than 64 000
    // UTF-16 code units) with SECURE_STORAGE_UNAVAILABLE, before anything is read or written.
    Result<void> secret_set_chunked(std::string_view key, std::string_view value) final;
    // Removes the pieces of both generations, then the entry itself.
    Result<void> secret_delete_chunked(std::string_view key) final;

private:
    // Held for the whole of each chunked operation, so two writers of one key cannot interleave
    // their pieces and a reader never sees a marker whose pieces are being replaced.
    std::mutex chunked_mutex_;
};

// Removes the pieces "{key}#{letter}{i}" for i from `first` up to 64: those up to `known_count`
// without looking, beyond it only while they exist (the first missing one ends the walk).
Result<void> delete_secret_pieces(SecretStore& store, std::string_view key, char letter,
                                  std::uint32_t first, std::uint32_t known_count);

}  // namespace lumarth::core
