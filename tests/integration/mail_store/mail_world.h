#pragma once

// What the mailbox-list integration tests share: a runtime, a temporary configuration folder,
// settings that point at a service double, the real keyring, the service client and the mail
// store, plus helpers that plant sessions, mailboxes and their secrets and clean them up again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "app/commands.h"
#include "core/dispatch.h"
#include "core/keyring_store.h"
#include "core/secret_entry.h"
#include "core/settings.h"
#include "core/state.h"
#include "mail/local_mailbox.h"
#include "mail/store.h"
#include "runtime/runtime.h"
#include "support/run_task.h"
#include "support/service_double.h"

namespace lumarth::mail {

inline void PrintTo(const LocalMailbox& m, std::ostream* out) {
    *out << local_mailbox_to_json(m).dump();
}

}  // namespace lumarth::mail

namespace lumarth::mail_test {

namespace fs = std::filesystem;
using core::Json;
using mail::LocalMailbox;
using test_support::finish;
using test_support::run;
using test_support::ServiceDouble;
using test_support::start;
using test_support::test_runtime;

// The seed accounts of the service double.
inline constexpr std::string_view kPlainId = "9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
inline constexpr std::string_view kDemoId = "5b0e8c4a-3f1d-4a2b-9c6e-7d8f9a0b1c2d";

// Polls until `ready` holds; fails the test after a minute, which only a hang reaches.
inline bool eventually(const std::function<bool()>& ready) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "condition never held";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An id no other test process uses: ctest runs the cases side by side on one keyring.
inline std::string unique_id(std::string_view name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return "it-" + std::to_string(::getpid()) + "-" + test->name() + "-" + std::string(name);
}

inline LocalMailbox local(std::string id, std::optional<std::string_view> owner = std::nullopt) {
    LocalMailbox m;
    m.id = std::move(id);
    if (owner) m.owner = std::string(*owner);
    m.address = "box-" + m.id.substr(m.id.size() > 12 ? m.id.size() - 12 : 0) + "@example.test";
    m.provider = "imap";
    m.method = mail::AuthMethod::app_password;
    m.host = "mail.example.test";
    m.port = 993;
    return m;
}

// Longer than one keyring piece, so it is stored behind a marker in three pieces.
inline std::string long_secret(char fill = 's') {
    return std::string(2500, fill);
}

inline std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Registers a mailbox for an account at the double, as a successful connection would; answers
// the id the service gave it.
inline std::string register_at_service(ServiceDouble& service, std::string_view email,
                                       std::string address) {
    Json session = service.sign_in(email);
    const std::string token = session.value("accessToken", "");
    auto reply = service.send(
        "POST", "/v1/connections/mailboxes",
        Json{{"address", std::move(address)}, {"provider", "imap"}, {"authMethod", "app_password"}},
        token);
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.json().value("id", "");
}

// One configuration folder with its settings, keyring, service client and mail store.
class MailWorld {
public:
    MailWorld(fs::path dir, const std::string& api_url, runtime::Runtime* runtime = &test_runtime())
        : dir_(std::move(dir)) {
        fs::create_directories(dir_);
        settings = std::make_shared<core::SettingsStore>(dir_ / "settings.json",
                                                         core::Settings{.api_base_url = api_url});
        secrets = std::make_shared<core::KeyringStore>();
        api = api::api_client_new(settings, secrets, api::ApiClientOptions{.runtime = runtime});
        store = mail::mail_store_load(mail_json(), api, mail::MailStoreOptions{.runtime = runtime});
    }
    ~MailWorld() {
        for (const auto& id : planted_)
            (void)secrets->secret_delete_chunked(mail::mail_secret_key(id));
        (void)secrets->secret_delete(refresh_key());
    }
    MailWorld(const MailWorld&) = delete;
    MailWorld& operator=(const MailWorld&) = delete;

    fs::path mail_json() const { return dir_ / "mail.json"; }

    // The program's command table over this world's client, settings and mail store, as the
    // running program has it.
    std::unique_ptr<core::Dispatcher> command_dispatcher(
        runtime::Runtime& runtime = test_runtime()) const {
        auto state = std::make_shared<core::AppState>();
        state->api = api;
        state->settings = settings;
        state->mail = store;
        auto managed = std::make_shared<core::ManagedStates>();
        managed->manage(state);
        return std::make_unique<core::Dispatcher>(app::command_table(), std::move(managed),
                                                  runtime);
    }
    std::string refresh_key() const { return core::secret_entry_name(*settings, "refresh"); }

    // Signs in at the double and keeps the refresh token as a sign-in here would have.
    void plant_session(ServiceDouble& service,
                       std::string_view email = ServiceDouble::kPlainEmail) {
        Json session = service.sign_in(email);
        ASSERT_TRUE(session.is_object());
        ASSERT_TRUE(secrets->secret_set(refresh_key(), session.value("refreshToken", "")));
    }

    // A mailbox as a connection leaves it: the secret first, then the record.
    void plant(const LocalMailbox& mailbox, const std::string& secret) {
        planted_.push_back(mailbox.id);
        ASSERT_TRUE(secrets->secret_set_chunked(mail::mail_secret_key(mailbox.id), secret));
        ASSERT_TRUE(store->mail_store_upsert(mailbox));
    }

    std::optional<std::string> secret_of(const std::string& id) {
        auto value = secrets->secret_get_chunked(mail::mail_secret_key(id));
        EXPECT_TRUE(value) << "keyring: " << value.error();
        return value ? *value : std::nullopt;
    }

    // True while any entry of the mailbox's secret exists: the marker or a piece of either
    // generation.
    bool any_secret_entry(const std::string& id) {
        const std::string key = mail::mail_secret_key(id);
        for (const std::string& k : {key, key + "#a1", key + "#a2", key + "#a3", key + "#b1"}) {
            auto value = secrets->secret_get(k);
            EXPECT_TRUE(value);
            if (value && *value) return true;
        }
        return false;
    }

    // The list as a fresh load of the file reads it.
    std::vector<LocalMailbox> on_disk() const {
        return mail::mail_store_load(mail_json(), api)->mail_store_snapshot();
    }

    std::shared_ptr<core::SettingsStore> settings;
    std::shared_ptr<core::KeyringStore> secrets;
    std::shared_ptr<api::ApiClient> api;
    std::shared_ptr<mail::MailStore> store;

private:
    fs::path dir_;
    std::vector<std::string> planted_;
};

inline std::vector<std::string> ids_of(const std::vector<LocalMailbox>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.id);
    return out;
}

// A folder of its own under the test temporary directory, removed by the destructor.
class TempFolder {
public:
    explicit TempFolder(std::string_view tag) {
        path_ = fs::path(::testing::TempDir()) /
                ("mail-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace lumarth::mail_test
