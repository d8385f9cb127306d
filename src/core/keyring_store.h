#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/secret_entry.h"
#include "core/secret_store.h"

namespace lumarth::core {

struct KeyringStoreOptions {
    // Entries are the items whose attributes `service` and `key` hold this name and the key.
    std::string service_name = std::string(keyring_service_name());
    // D-Bus object path of the collection that new entries are created in. Empty: the
    // collection behind the "default" alias, the user's login keyring.
    std::string collection_path;
};

// The secret store over the desktop's Secret Service (libsecret), on the session bus. Every
// operation is a blocking round trip made on the calling thread: call it from a task or a
// blocking job, never from the GTK main thread. Nothing is cached between operations.
//
// A locked keyring is never unlocked (a prompt would hang a session without a display): an entry
// in a locked collection, and a missing entry while the target collection is locked, are
// SECURE_STORAGE_UNAVAILABLE rather than "none" or "deleted". Two entries for one key make get
// and set fail; delete removes them all.
class KeyringStore final : public ChunkedSecretStore {
public:
    explicit KeyringStore(KeyringStoreOptions options = {});

    Result<std::optional<std::string>> secret_get(std::string_view key) override;
    Result<void> secret_set(std::string_view key, std::string_view value) override;
    Result<void> secret_delete(std::string_view key) override;

private:
    const KeyringStoreOptions options_;
};

}  // namespace lumarth::core
