/*
 * Gives tests their own handle on the secret service, next to the code under test. KeyringPeer
 * opens one session-level connection, finds and writes items under a fixed schema whose service
 * attribute is "Lumarth", and sends raw D-Bus calls over that same connection. ScratchCollection
 * builds on those raw calls: it creates a password-protected collection through gnome-keyring's
 * internal interface, locks it through libsecret, unlocks it with the same password, and deletes
 * it when destroyed. Errors are reported as gtest failures instead of being thrown, so callers get
 * null or empty results and the test goes on.
 */
#pragma once

// The test's own view of the real gnome-keyring on the private session bus, beside the store
// under test: where items landed, writing what another program might write, and a scratch
// collection with a known password that can be locked and unlocked without a prompt.

#define SECRET_API_SUBJECT_TO_CHANGE
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::test_support {

// unique_ptr deleters, so GLib references are released when the owning pointer leaves scope.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

inline const SecretSchema& lumarth_schema() {
    // A static, so the address handed to libsecret stays valid; with SECRET_SCHEMA_NONE libsecret
    // also matches the schema name, not only the two attributes.
    static const SecretSchema schema = {
        "app.lumarth.desktop.Secret",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return schema;
}

// A key no other test process uses: ctest runs the cases of this suite side by side.
inline std::string unique_key(std::string_view name) {
    // For pid 4242, test Reads and name "a", this gives "it-4242-Reads:a"; it must be called
    // inside a running test, because current_test_info is null otherwise.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("it-") + std::to_string(::getpid()) + "-" + test->name() + ":" +
           std::string(name);
}

class KeyringPeer {
public:
    KeyringPeer() {
        GError* error = nullptr;
        // SECRET_SERVICE_OPEN_SESSION also opens a transfer session so secret values can be read;
        // on failure service_ stays null and only a non-fatal failure is recorded.
        service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
        if (!service_) {
            ADD_FAILURE() << "no secret service: " << error->message;
            g_error_free(error);
        }
    }

    SecretService* service() const { return service_.get(); }

    // The object paths of the items filed under ("Lumarth", key), locked ones included.
    std::vector<std::string> item_paths(std::string_view key) const {
        auto attributes = attributes_for(key);
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        GError* error = nullptr;
        std::vector<std::string> paths;
        // Searches with the schema and both attributes; on error it records a failure and returns
        // an empty list, which is indistinguishable from "no items".
        if (!secret_service_search_for_dbus_paths_sync(service_.get(), &lumarth_schema(),
                                                       attributes.get(), nullptr, &unlocked,
                                                       &locked, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return paths;
        }
        for (gchar** p = unlocked; p && *p; ++p) paths.emplace_back(*p);
        for (gchar** p = locked; p && *p; ++p) paths.emplace_back(*p);
        // Both string arrays come from libsecret and are freed here, after their paths have been
        // copied into the vector.
        g_strfreev(unlocked);
        g_strfreev(locked);
        return paths;
    }

    // Writes an item the way another program could: any bytes, any collection, any label.
    void write_item(const std::string& collection_path, std::string_view key,
                    std::string_view bytes, const char* content_type = "text/plain") const {
        GError* error = nullptr;
        GObjectPtr<SecretCollection> collection(secret_collection_new_for_dbus_path_sync(
            service_.get(), collection_path.c_str(), SECRET_COLLECTION_NONE, nullptr, &error));
        ASSERT_TRUE(collection) << error->message;
        SecretValue* value =
            secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), content_type);
        GObjectPtr<SecretItem> item(secret_item_create_sync(
            collection.get(), &lumarth_schema(), attributes_for(key).get(), "written by a test",
            value, SECRET_ITEM_CREATE_NONE, nullptr, &error));
        // The value is released here whether or not the item was created.
        secret_value_unref(value);
        ASSERT_TRUE(item) << error->message;
    }

    std::string default_collection() const {
        GError* error = nullptr;
        gchar* path =
            secret_service_read_alias_dbus_path_sync(service_.get(), "default", nullptr, &error);
        EXPECT_NE(path, nullptr) << "the test keyring has no default collection";
        // An empty string when the keyring has no default alias.
        std::string out = path ? path : "";
        g_free(path);
        return out;
    }

    // gnome-keyring's own interface for creating and unlocking a collection with a password
    // given by the caller instead of a prompt.
    VariantPtr call_internal(const char* method, GVariant* parameters,
                             const GVariantType* reply) const {
        return call("/org/freedesktop/secrets",
                    "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", method, parameters,
                    reply);
    }

    VariantPtr call(const char* path, const char* interface, const char* method,
                    GVariant* parameters, const GVariantType* reply) const {
        GError* error = nullptr;
        // The call reuses the service proxy's connection, so it reaches the same bus the service
        // was opened on; a floating parameters value is consumed by the call, and -1 picks the
        // default timeout.
        VariantPtr result(g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get())), "org.freedesktop.secrets",
            path, interface, method, parameters, reply, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            &error));
        if (!result) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return result;
    }

    // A password wrapped for the plain (unencrypted) transfer: fine on a private test bus.
    GVariant* plain_secret(std::string_view password) const {
        // Each call opens a new "plain" session; if that fails the session path stays "/". The
        // result is (session, empty parameters, password bytes, content type), returned floating
        // so that embedding it with @ in g_variant_new takes ownership.
        VariantPtr opened =
            call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                 g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"));
        const gchar* session = "/";
        GVariant* output = nullptr;
        // The &o path is borrowed from opened and is copied into session_path before opened is
        // released.
        if (opened) g_variant_get(opened.get(), "(v&o)", &output, &session);
        std::string session_path = session;
        if (output) g_variant_unref(output);
        return g_variant_new(
            "(o@ay@ays)", session_path.c_str(),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
            "text/plain");
    }

private:
    std::unique_ptr<GHashTable, HashTableUnref> attributes_for(std::string_view key) const {
        std::unique_ptr<GHashTable, HashTableUnref> attributes(
            g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
        g_hash_table_insert(attributes.get(), const_cast<char*>("service"), g_strdup("Lumarth"));
        g_hash_table_insert(attributes.get(), const_cast<char*>("key"),
                            g_strndup(key.data(), key.size()));
        return attributes;
    }

    GObjectPtr<SecretService> service_;
};

// A collection of its own, so locking it leaves the login keyring of the other tests alone.
// Unlocked and deleted again at the end, whatever the test did.
class ScratchCollection {
public:
    explicit ScratchCollection(const KeyringPeer& peer) : peer_(peer) {
        // The label carries the process id; the ended builder is floating and is consumed by the
        // call.
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        const std::string label = "lumarth-test-" + std::to_string(::getpid());
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string(label.c_str()));
        VariantPtr created = peer_.call_internal(
            "CreateWithMasterPassword",
            g_variant_new("(@a{sv}@(oayays))", g_variant_builder_end(&properties),
                          peer_.plain_secret(kPassword)),
            G_VARIANT_TYPE("(o)"));
        // If creation failed, path_ stays empty and the destructor then does nothing.
        if (created) {
            const gchar* path = nullptr;
            g_variant_get(created.get(), "(&o)", &path);
            path_ = path;
        }
    }
    ~ScratchCollection() {
        if (path_.empty()) return;
        // Unlocks first, then deletes; the reply to Delete is discarded.
        unlock();
        peer_.call(path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr,
                   G_VARIANT_TYPE("(o)"));
    }
    ScratchCollection(const ScratchCollection&) = delete;
    ScratchCollection& operator=(const ScratchCollection&) = delete;

    const std::string& path() const { return path_; }

    void lock() const {
        GError* error = nullptr;
        GObjectPtr<SecretCollection> collection(secret_collection_new_for_dbus_path_sync(
            peer_.service(), path_.c_str(), SECRET_COLLECTION_NONE, nullptr, &error));
        ASSERT_TRUE(collection) << error->message;
        // The list borrows the collection without taking a reference and is freed while collection
        // still holds one.
        GList* objects = g_list_append(nullptr, collection.get());
        const gint locked =
            secret_service_lock_sync(peer_.service(), objects, nullptr, nullptr, &error);
        g_list_free(objects);
        // Exactly one object must have been locked; otherwise the test stops with the service's
        // message.
        ASSERT_EQ(locked, 1) << (error ? error->message : "nothing locked");
    }

    // A null reply type accepts any reply; failure is only recorded, as the destructor also calls
    // this.
    void unlock() const {
        peer_.call_internal(
            "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", path_.c_str(), peer_.plain_secret(kPassword)), nullptr);
    }

private:
    // The same password serves for both creation and unlocking, so an unlock always matches the
    // collection made here.
    static constexpr std::string_view kPassword = "scratch-password";
    // Held by reference: the peer must outlive this collection, since the destructor still calls
    // through it.
    const KeyringPeer& peer_;
    std::string path_;
};

}  // namespace lumarth::test_support
