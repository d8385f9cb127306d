#include "core/keyring_store.h"

// The object-path calls (reading the "default" alias, opening a collection by its path) are
// marked unstable by libsecret but have been part of its ABI since 0.x.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/secret_chunks.h"

namespace lumarth::core {
namespace {

// Shown by keyring managers. The key names a host or a mailbox id; the label stays generic.
constexpr const char* kItemLabel = "Lumarth secret";

const SecretSchema& entry_schema() {
    static const SecretSchema schema = {
        "app.lumarth.desktop.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return schema;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// libsecret keeps secret values in locked memory and zeroes them when the last reference goes.
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

// The GError out-parameter of one call, freed with the holder.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ~ErrorSlot() {
        if (error_ != nullptr) g_error_free(error_);
    }
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;

    GError** out() { return &error_; }
    const GError* get() const { return error_; }

private:
    GError* error_ = nullptr;
};

// D-Bus proxies subscribe to signals on the calling thread's default main context. Giving each
// operation a private one keeps those subscriptions off the GTK main loop, and draining it at the
// end runs the clean-ups that the proxies' finalisers queue there.
class PrivateMainContext {
public:
    PrivateMainContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~PrivateMainContext() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateMainContext(const PrivateMainContext&) = delete;
    PrivateMainContext& operator=(const PrivateMainContext&) = delete;

private:
    GMainContext* context_;
};

KeyringFailure failure_of(const GError* error) {
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
        return KeyringFailure::no_storage_access;
    }
    // No bus, no secret service on it, a broken reply: the platform failed.
    return KeyringFailure::platform_failure;
}

std::unexpected<AppError> keyring_failure(KeyringFailure failure) {
    return std::unexpected(app_error_from_keyring(failure));
}

std::unexpected<AppError> keyring_failure(const ErrorSlot& error) {
    return keyring_failure(failure_of(error.get()));
}

// The item went away between finding it and using it: another process deleted it.
bool entry_vanished(const ErrorSlot& error) {
    return g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
           g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// D-Bus strings are UTF-8 without NUL; anything else would trip libsecret's own checks.
bool valid_attribute(std::string_view text) {
    return secret_text_is_utf8(text) && text.find('\0') == std::string_view::npos;
}

Result<AttributesPtr> entry_attributes(std::string_view service_name, std::string_view key) {
    if (!valid_attribute(service_name) || !valid_attribute(key)) {
        return keyring_failure(KeyringFailure::invalid);
    }
    AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        g_strndup(service_name.data(), service_name.size()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("key"),
                        g_strndup(key.data(), key.size()));
    return attributes;
}

// A proxy and session of its own per operation: nothing survives between operations, and a
// keyring daemon that restarted in between is simply found again.
Result<GObjectPtr<SecretService>> open_service(SecretServiceFlags flags) {
    ErrorSlot error;
    GObjectPtr<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, flags, nullptr, error.out()));
    if (!service) return keyring_failure(error);
    return service;
}

using Items = std::vector<GObjectPtr<SecretItem>>;

// Every item for the entry in every collection, locked ones included. Nothing is unlocked.
Result<Items> find_items(SecretService* service, GHashTable* attributes) {
    ErrorSlot error;
    GList* found = secret_service_search_sync(service, &entry_schema(), attributes,
                                              SECRET_SEARCH_ALL, nullptr, error.out());
    Items items;
    for (GList* node = found; node != nullptr; node = node->next) {
        items.emplace_back(static_cast<SecretItem*>(node->data));
    }
    g_list_free(found);
    if (error.get() != nullptr) return keyring_failure(error);
    return items;
}

bool any_locked(const Items& items) {
    for (const auto& item : items) {
        if (secret_item_get_locked(item.get())) return true;
    }
    return false;
}

// The collection new entries go to, as it is now. A null pointer when the keyring has no
// collection behind "default" (and none was configured).
Result<GObjectPtr<SecretCollection>> target_collection(SecretService* service,
                                                       const std::string& configured_path) {
    std::string path = configured_path;
    if (path.empty()) {
        ErrorSlot error;
        std::unique_ptr<gchar, GFree> alias(
            secret_service_read_alias_dbus_path_sync(service, "default", nullptr, error.out()));
        if (error.get() != nullptr) return keyring_failure(error);
        if (!alias) return GObjectPtr<SecretCollection>();
        path = alias.get();
    }
    ErrorSlot error;
    GObjectPtr<SecretCollection> collection(secret_collection_new_for_dbus_path_sync(
        service, path.c_str(), SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (!collection) return keyring_failure(error);
    return collection;
}

// Nothing was found for a key. That only means "no entry" when the collection it would be in is
// open: a locked collection might be hiding it.
Result<void> confirm_absent(SecretService* service, const std::string& configured_path) {
    auto collection = target_collection(service, configured_path);
    if (!collection) return std::unexpected(std::move(collection.error()));
    if (*collection && secret_collection_get_locked(collection->get())) {
        return keyring_failure(KeyringFailure::no_storage_access);
    }
    return {};
}

}  // namespace

KeyringStore::KeyringStore(KeyringStoreOptions options) : options_(std::move(options)) {}

Result<std::optional<std::string>> KeyringStore::secret_get(std::string_view key) {
    PrivateMainContext context;
    auto attributes = entry_attributes(options_.service_name, key);
    if (!attributes) return std::unexpected(std::move(attributes.error()));
    auto service = open_service(SECRET_SERVICE_OPEN_SESSION);
    if (!service) return std::unexpected(std::move(service.error()));
    auto items = find_items(service->get(), attributes->get());
    if (!items) return std::unexpected(std::move(items.error()));

    if (items->empty()) {
        if (auto absent = confirm_absent(service->get(), options_.collection_path); !absent) {
            return std::unexpected(std::move(absent.error()));
        }
        return std::nullopt;
    }
    if (any_locked(*items)) return keyring_failure(KeyringFailure::no_storage_access);
    if (items->size() > 1) return keyring_failure(KeyringFailure::ambiguous);

    SecretItem* item = items->front().get();
    ErrorSlot error;
    if (!secret_item_load_secret_sync(item, nullptr, error.out())) {
        if (entry_vanished(error)) return std::nullopt;
        return keyring_failure(error);
    }
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return keyring_failure(KeyringFailure::platform_failure);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const std::string_view text(length == 0 ? "" : bytes, length);
    if (!secret_text_is_utf8(text)) return keyring_failure(KeyringFailure::bad_encoding);
    return std::string(text);
}

Result<void> KeyringStore::secret_set(std::string_view key, std::string_view value) {
    PrivateMainContext context;
    auto attributes = entry_attributes(options_.service_name, key);
    if (!attributes) return std::unexpected(std::move(attributes.error()));
    if (!secret_text_is_utf8(value)) return keyring_failure(KeyringFailure::bad_encoding);
    auto service = open_service(SECRET_SERVICE_OPEN_SESSION);
    if (!service) return std::unexpected(std::move(service.error()));
    auto items = find_items(service->get(), attributes->get());
    if (!items) return std::unexpected(std::move(items.error()));
    if (any_locked(*items)) return keyring_failure(KeyringFailure::no_storage_access);
    if (items->size() > 1) return keyring_failure(KeyringFailure::ambiguous);

    SecretValuePtr secret(secret_value_new(value.empty() ? "" : value.data(),
                                           static_cast<gssize>(value.size()), "text/plain"));
    ErrorSlot error;
    if (items->size() == 1) {
        // Replaced where it is, even outside the target collection, so one key keeps one item.
        if (!secret_item_set_secret_sync(items->front().get(), secret.get(), nullptr,
                                         error.out())) {
            return keyring_failure(error);
        }
        return {};
    }

    auto collection = target_collection(service->get(), options_.collection_path);
    if (!collection) return std::unexpected(std::move(collection.error()));
    // Creating a collection, or an item in a locked one, would need a prompt.
    if (!*collection || secret_collection_get_locked(collection->get())) {
        return keyring_failure(KeyringFailure::no_storage_access);
    }
    GObjectPtr<SecretItem> created(
        secret_item_create_sync(collection->get(), &entry_schema(), attributes->get(), kItemLabel,
                                secret.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, error.out()));
    if (!created) return keyring_failure(error);
    return {};
}

Result<void> KeyringStore::secret_delete(std::string_view key) {
    PrivateMainContext context;
    auto attributes = entry_attributes(options_.service_name, key);
    if (!attributes) return std::unexpected(std::move(attributes.error()));
    auto service = open_service(SECRET_SERVICE_NONE);
    if (!service) return std::unexpected(std::move(service.error()));
    auto items = find_items(service->get(), attributes->get());
    if (!items) return std::unexpected(std::move(items.error()));

    if (items->empty()) return confirm_absent(service->get(), options_.collection_path);
    if (any_locked(*items)) return keyring_failure(KeyringFailure::no_storage_access);
    // Duplicates are all removed: a delete must leave no copy of the secret behind.
    for (const auto& item : *items) {
        ErrorSlot error;
        if (!secret_item_delete_sync(item.get(), nullptr, error.out()) && !entry_vanished(error)) {
            return keyring_failure(error);
        }
    }
    return {};
}

}  // namespace lumarth::core
