#pragma once

// What the service client's integration tests share: the service double over real HTTP, a
// runtime to run tasks on, settings pointing at the double, and a secret store.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "api/client.h"
#include "core/keyring_store.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "runtime/runtime.h"
#include "support/closed_port.h"
#include "support/log_capture.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"
#include "support/service_double.h"
#include "support/service_double_fixture.h"

namespace lumarth::api_test {

using core::Json;
using test_support::closed_port_url;
using test_support::MemorySecretStore;
using test_support::run;
using test_support::ServiceDouble;
using test_support::test_runtime;

// The events of `capture` named `name`, their fields.
inline std::vector<Json> events_named(const test_support::LogCapture& capture,
                                      std::string_view name) {
    std::vector<Json> out;
    for (const auto& e : capture.events()) {
        if (e.fields.value("event", "") == name) out.push_back(e.fields);
    }
    return out;
}

}  // namespace lumarth::api_test

namespace lumarth::core {

// Readable failures for results.
inline void PrintTo(const Result<Json>& result, std::ostream* out) {
    if (result) {
        *out << result->dump();
    } else {
        *out << result.error();
    }
}

}  // namespace lumarth::core

namespace lumarth::api_test {

class ApiTest : public test_support::ServiceDoubleTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceDoubleTest::SetUp());
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("api-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
        std::filesystem::create_directories(dir_);
        settings = std::make_shared<core::SettingsStore>(
            dir_ / "settings.json", core::Settings{.api_base_url = service().url()});
        secrets = std::make_shared<core::KeyringStore>();
        // The keyring outlives a test: start without a session of an earlier one.
        ASSERT_TRUE(secrets->secret_delete(refresh_key()));
        client = make_client();
    }
    void TearDown() override {
        // Tests that move to another server leave their first server's session behind too.
        if (auto suite = core::url_parse(service().url()); suite && secrets) {
            (void)secrets->secret_delete(api::refresh_entry_key(*suite));
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::shared_ptr<api::ApiClient> make_client(api::ApiClientOptions options = {}) {
        options.runtime = &test_runtime();
        return api::api_client_new(settings, secrets, std::move(options));
    }

    std::string refresh_key() const { return api::refresh_entry_key(settings->api_base_url()); }
    std::optional<std::string> stored_refresh() {
        auto value = secrets->secret_get(refresh_key());
        return value ? *value : std::nullopt;
    }
    // Signs in at the double directly and stores the session's refresh token, as a sign-in on
    // this computer would have; the access token is not cached.
    std::string plant_session(std::string_view email = ServiceDouble::kPlainEmail) {
        Json session = service().sign_in(email);
        EXPECT_TRUE(session.is_object());
        const std::string refresh = session.value("refreshToken", "");
        EXPECT_TRUE(secrets->secret_set(refresh_key(), refresh));
        service().clear_request_log();
        return refresh;
    }

    std::size_t sent(std::string_view route) { return service().request_log(route).size(); }
    std::size_t sent_total() { return service().request_log().size(); }

    // A route call written with designated members.
    struct CallSpec {
        std::string route;
        api::PathParams params;
        std::optional<Json> query;
        std::optional<Json> body;
        bool from_ui = false;
    };
    core::Result<Json> call(CallSpec request) {
        return run(client->call_route(api::RouteCall(request.route, request.params, request.query,
                                                     request.body, request.from_ui)));
    }

    std::shared_ptr<core::SettingsStore> settings;
    // The real keyring of the test session (scripts/test.sh).
    std::shared_ptr<core::SecretStore> secrets;
    std::shared_ptr<api::ApiClient> client;

private:
    static inline std::atomic<int> counter_{0};
    std::filesystem::path dir_;
};

}  // namespace lumarth::api_test
