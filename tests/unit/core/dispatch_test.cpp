#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "app/commands.h"
#include "core/logging.h"
#include "core/settings.h"
#include "support/shell_double.h"

using namespace lumarth;
using core::Json;
using test_support::AppDouble;
using test_support::make_call;
using test_support::WindowDouble;

namespace {

class DispatchTest : public ::testing::Test {
protected:
    DispatchTest()
        : managed(std::make_shared<core::ManagedStates>()),
          dispatcher(app::command_table(), managed, rt) {
        state = std::make_shared<core::AppState>();
        managed->manage(state);
    }

    // Runs a call and waits for its one answer.
    core::Answer answer(std::string name, Json args, std::shared_ptr<AppDouble> app = {},
                        std::shared_ptr<WindowDouble> window = {}) {
        auto pending = make_call(std::move(name), std::move(args), app, window);
        EXPECT_TRUE(dispatcher.invoke_handler(std::move(pending.call)));
        return pending.answer.get();
    }

    runtime::Runtime rt{{.worker_threads = 2}};
    std::shared_ptr<core::ManagedStates> managed;
    std::shared_ptr<core::AppState> state;
    core::Dispatcher dispatcher;
};

TEST_F(DispatchTest, NamesMatchExactlyOrNotAtAll) {
    for (std::string name : {"App_info", " app_info", "app_info ", "appinfo", "", "app_info\n"}) {
        SCOPED_TRACE(name);
        auto pending = make_call(name, Json::object());
        EXPECT_FALSE(dispatcher.invoke_handler(std::move(pending.call)));
        EXPECT_FALSE(pending.answered_now());  // the shell answers, not the dispatch
    }
    EXPECT_EQ(core::command_not_found("app_infoo"), "Command app_infoo not found");
}

TEST_F(DispatchTest, TwentyCommandsAnswerInPlaceAndTheRestRunAsTasks) {
    const std::set<std::string> in_place = {"app_info",
                                            "app_ready",
                                            "log_event",
                                            "settings_get",
                                            "open_log_folder",
                                            "mail_presets",
                                            "mail_local",
                                            "mail_forget",
                                            "mail_inbox_close",
                                            "bridge_status",
                                            "bridge_expect",
                                            "bridge_answer",
                                            "installed_browsers",
                                            "open_browser_store",
                                            "open_browser_extensions",
                                            "extension_folder",
                                            "reveal_extension_folder",
                                            "relay_prepare_key",
                                            "relay_write_config",
                                            "relay_wireguard_installed"};
    std::set<std::string> seen;
    for (const auto& entry : app::command_table()) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_TRUE(seen.insert(std::string(entry.name)).second) << "listed twice";
        EXPECT_EQ(entry.mode == core::CommandMode::in_place,
                  in_place.contains(std::string(entry.name)));
        EXPECT_EQ(entry.mode == core::CommandMode::in_place, entry.in_place != nullptr);
        EXPECT_EQ(entry.mode == core::CommandMode::task,
                  (entry.task != nullptr) != (entry.text_task != nullptr));
    }
    EXPECT_EQ(seen.size(), 45u);
}

TEST_F(DispatchTest, UndecodableArgumentsAreRefusedBeforeTheBody) {
    struct Row {
        const char* name;
        const char* command;
        Json args;
        std::string refusal;
    };
    const std::vector<Row> rows = {
        {"missing required key", "save_text", Json{{"kind", "data-export"}, {"contents", "{}"}},
         "invalid args `date` for command `save_text`: command save_text missing required key "
         "date"},
        {"boolean given as text", "bridge_answer", Json{{"requestId", "r1"}, {"accept", "yes"}},
         "invalid args `accept` for command `bridge_answer`: invalid type: string \"yes\", "
         "expected a boolean"},
        {"missing boolean", "store_startup_set", Json::object(),
         "invalid args `on` for command `store_startup_set`: command store_startup_set missing "
         "required key on"},
        {"text given as number", "log_event", Json{{"level", "info"}, {"event", 5}},
         "invalid args `event` for command `log_event`: invalid type: integer `5`, expected a "
         "string"},
        {"null for required text", "password_check", Json{{"password", nullptr}},
         "invalid args `password` for command `password_check`: invalid type: null, expected a "
         "string"},
        {"negative u32", "mail_inbox_read", Json{{"mailboxId", "m"}, {"uid", -1}},
         "invalid args `uid` for command `mail_inbox_read`: invalid value: integer `-1`, expected "
         "u32"},
        {"u32 too large", "mail_inbox_read", Json{{"mailboxId", "m"}, {"uid", 4294967296ull}},
         "invalid args `uid` for command `mail_inbox_read`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"fractional u32", "mail_inbox_read", Json{{"mailboxId", "m"}, {"uid", 1.5}},
         "invalid args `uid` for command `mail_inbox_read`: invalid type: floating point `1.5`, "
         "expected u32"},
        {"optional of the wrong type", "log_event",
         Json{{"level", "info"}, {"event", "a"}, {"fields", Json::array()}},
         "invalid args `fields` for command `log_event`: invalid type: sequence, expected a map"},
        {"path parameter that is not text", "api_request",
         Json{{"route", "users.me"}, {"params", Json{{"id", 5}}}},
         "invalid args `params` for command `api_request`: invalid type: integer `5`, expected a "
         "string"},
        {"arguments that are not an object", "password_check", Json::array({"hunter2"}),
         "invalid args `password` for command `password_check`: command password_check missing "
         "required key password"},
        {"unknown save kind", "save_text",
         Json{{"kind", "photo"}, {"contents", ""}, {"date", "2025-01-31"}},
         "invalid args `kind` for command `save_text`: unknown variant `photo`, expected "
         "`data-export` or `backup-codes`"},
        {"settings record of the wrong shape", "settings_update", Json{{"settings", "dark"}},
         "invalid args `settings` for command `settings_update`: invalid type: string \"dark\", "
         "expected struct Settings"},
        {"list record given a map", "post_export",
         Json{{"source", "a"}, {"destination", "b"}, {"redactions", Json::object()}},
         "invalid args `redactions` for command `post_export`: invalid type: map, expected a "
         "sequence"},
    };
    // The inbox and bridge states are managed here so the JSON arguments are what gets checked.
    managed->manage(test_support::unused_state<mail::InboxState>());
    managed->manage(test_support::unused_state<bridge::BridgeState>());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core::Answer a = answer(row.command, row.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, Json(row.refusal).dump());
    }
}

TEST_F(DispatchTest, OptionalArgumentsMayBeAbsentOrNull) {
    struct Row {
        const char* name;
        Json args;
    };
    const std::vector<Row> rows = {
        {"fields absent", Json{{"level", "info"}, {"event", "ui.opened"}}},
        {"fields null", Json{{"level", "info"}, {"event", "ui.opened"}, {"fields", nullptr}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core::Answer a = answer("log_event", row.args);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.json, "null");
    }
    // api_request without params, query or body reaches its body (which is not built yet here).
    core::Answer a = answer("api_request", Json{{"route", "users.me"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, R"({"code":"INTERNAL","retryable":false})");
}

TEST_F(DispatchTest, ContextStateThatIsNotManagedIsRefused) {
    struct Row {
        const char* command;
        Json args;
        std::string refusal;
    };
    const std::vector<Row> rows = {
        {"bridge_status", Json::object(),
         "state not managed for field `bridge` on command `bridge_status`"},
        {"mail_inbox_mailboxes", Json::object(),
         "state not managed for field `inbox` on command `mail_inbox_mailboxes`"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        core::Answer a = answer(row.command, row.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, Json(row.refusal).dump());
    }
    core::ManagedStates empty;
    auto call = make_call("settings_get", Json::object());
    auto decoded = core::decode_call(*core::find_command(app::command_table(), "settings_get"),
                                     call.call, empty);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().starts_with("state not managed for field `state`"));
}

TEST_F(DispatchTest, InPlaceCommandsAnswerBeforeReturning) {
    auto app = std::make_shared<AppDouble>();
    app->tray = true;
    for (const Json& args : {Json::object(), Json::array(), Json{{"os", "windows"}}}) {
        auto pending = make_call("app_info", args, app);
        ASSERT_TRUE(dispatcher.invoke_handler(std::move(pending.call)));
        ASSERT_TRUE(pending.answered_now());
        core::Answer a = pending.answer.get();
        EXPECT_TRUE(a.ok);
        Json info = Json::parse(a.json);
        EXPECT_EQ(info.dump(), Json({{"os", "linux"},
                                     {"package", info["package"]},
                                     {"tray", true},
                                     {"version", "0.3.5"}})
                                   .dump());
        EXPECT_TRUE(a.json.starts_with(R"({"os":"linux","package":)"));
    }
}

TEST_F(DispatchTest, AppReadyShowsTheWindowUnlessStartedHidden) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        state->start_hidden = hidden;
        auto window = std::make_shared<WindowDouble>();
        core::Answer a = answer("app_ready", Json::object(), {}, window);
        EXPECT_EQ(a.json, "null");
        const std::vector<std::string> expected =
            hidden ? std::vector<std::string>{} : std::vector<std::string>{"show", "focus"};
        EXPECT_EQ(window->calls, expected);
    }
}

TEST_F(DispatchTest, SettingsGetAnswersTheCurrentRecord) {
    auto dir = std::filesystem::path(::testing::TempDir()) / "dispatch-settings";
    std::filesystem::remove_all(dir);
    state->settings = core::settings_load(dir / "settings.json");
    core::Answer a = answer("settings_get", Json::object());
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, core::settings_to_json(core::settings_default()).dump());
    EXPECT_TRUE(a.json.starts_with(R"({"apiBaseUrl":)"));
}

TEST_F(DispatchTest, OpenLogFolderCreatesTheFolderThenOpensIt) {
    auto base = std::filesystem::path(::testing::TempDir()) / "dispatch-logs";
    std::filesystem::remove_all(base);
    auto app = std::make_shared<AppDouble>();
    app->logs = base / "app.lumarth.desktop" / "logs";
    EXPECT_EQ(answer("open_log_folder", Json::object(), app).json, "null");
    EXPECT_TRUE(std::filesystem::is_directory(*app->logs));
    ASSERT_EQ(app->opened.size(), 1u);
    EXPECT_EQ(app->opened[0], *app->logs);

    struct Row {
        const char* name;
        std::optional<std::filesystem::path> logs;
        bool open_fails;
    };
    std::filesystem::create_directories(base);
    std::ofstream(base / "plain-file") << "x";
    const std::vector<Row> failures = {
        {"no data directory", std::nullopt, false},
        {"folder cannot be created", base / "plain-file" / "logs", false},
        {"file manager refuses", base / "ok", true},
    };
    for (const Row& row : failures) {
        SCOPED_TRACE(row.name);
        auto failing = std::make_shared<AppDouble>();
        failing->logs = row.logs;
        failing->open_fails = row.open_fails;
        core::Answer a = answer("open_log_folder", Json::object(), failing);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, R"({"code":"INTERNAL","retryable":false})");
        EXPECT_TRUE(failing->opened.empty());
    }
}

TEST_F(DispatchTest, TaskCommandsAnswerFromTheRuntime) {
    auto pending = make_call("store_startup_set", Json{{"on", true}});
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id answered_on;
    auto inner = std::move(pending.call.resolve);
    pending.call.resolve = [&, inner = std::move(inner)](core::Answer a) mutable {
        answered_on = std::this_thread::get_id();
        inner(std::move(a));
    };
    ASSERT_TRUE(dispatcher.invoke_handler(std::move(pending.call)));
    core::Answer a = pending.answer.get();
    EXPECT_NE(answered_on, caller);
    EXPECT_FALSE(a.ok);  // not built yet: every such command answers INTERNAL
}

TEST(EncodeResult, ResultsAndErrorsBecomeCompactJson) {
    struct Row {
        const char* name;
        core::Result<Json> result;
        bool ok;
        std::string json;
    };
    core::AppError limited = core::app_error_new("SERVICE_UNAVAILABLE");
    limited.retryable = true;
    limited.retry_after_seconds = 0;
    core::AppError invalid = core::app_error_new("VALIDATION_FAILED");
    invalid.issues.push_back({"apiBaseUrl", "invalid_server_address"});
    const std::vector<Row> rows = {
        {"null", Json(), true, "null"},
        {"record keeps its order", Json{{"b", 1}, {"a", Json::array({1, "x"})}}, true,
         R"({"b":1,"a":[1,"x"]})"},
        {"bare error", std::unexpected(core::app_error_new("INTERNAL")), false,
         R"({"code":"INTERNAL","retryable":false})"},
        {"zero retry delay is written", std::unexpected(limited), false,
         R"({"code":"SERVICE_UNAVAILABLE","retryable":true,"retryAfterSeconds":0})"},
        {"issues", std::unexpected(invalid), false,
         R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"apiBaseUrl","code":"invalid_server_address"}]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core::Answer a = core::encode_result(row.result);
        EXPECT_EQ(a.ok, row.ok);
        EXPECT_EQ(a.json, row.json);
    }
    // A value that cannot be written rejects the call with the writer's message instead.
    core::Answer broken = core::encode_result(Json(std::string("\xff\xfe")));
    EXPECT_FALSE(broken.ok);
    Json message = Json::parse(broken.json);
    ASSERT_TRUE(message.is_string());
    EXPECT_NE(message.get<std::string>().find("UTF-8"), std::string::npos);
}

// The bridge asks for room around the text and for ASCII where that is shorter than the page's
// own form of it: whichever form is written, the page parses the same value, and the text sits in
// its room.
TEST(EncodeResult, TheBridgesFormFramesInPlaceAndParsesToTheSameValue) {
    enum class Form { ascii, utf8 };
    struct Row {
        const char* name;
        core::Result<Json> result;
        Form form;
    };
    const std::string latin = "Caf\u00e9 \u2014 na\u00efve r\u00e9sum\u00e9, \u00a0prix 5\u00a0\u20ac";
    const std::string cjk = "\u6771\u4eac\u306e\u5929\u6c17\u306f\u6674\u308c\u3067\u3059";
    const std::vector<Row> rows = {
        {"plain record", Json{{"b", 1}, {"a", Json::array({1, "x", nullptr, true})}}, Form::ascii},
        {"empty members", Json{{"o", Json::object()}, {"l", Json::array()}, {"s", ""}}, Form::ascii},
        {"numbers", Json::array({-3, 18446744073709551615ull, 1.5, 0.1, 1e300}), Form::ascii},
        {"escapes", Json(std::string("q\"b\\\b\f\n\r\t\x01\x1f\x7f end", 21)), Form::ascii},
        {"Latin text goes as ASCII", Json{{"text", Json::parse("\"" + latin + "\"")}}, Form::ascii},
        {"astral characters as pairs",
         Json::parse("\"a line of plain text with \\ud83d\\ude42 and \\ud83d\\ude03 in it\""), Form::ascii},
        {"mostly astral stays UTF-8", Json::parse("\"\\ud83d\\ude42\\ud834\\udd1e ok\""), Form::utf8},
        {"text in another script stays UTF-8", Json::parse("\"" + cjk + cjk + "\""), Form::utf8},
        {"an error", std::unexpected(core::app_error_new("MAIL_MESSAGE_GONE")), Form::ascii},
    };
    const core::AnswerForm bridge{.front = 23, .back = true, .ascii = true};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const core::Answer plain = core::encode_result(row.result);
        const core::Answer a = core::encode_result(row.result, bridge);
        EXPECT_EQ(a.ok, plain.ok);
        ASSERT_EQ(a.front, 23u);
        ASSERT_TRUE(a.back);
        ASSERT_EQ(a.json.size(), 23 + a.text().size() + 1);
        EXPECT_EQ(a.json.substr(0, 23), std::string(23, ' '));
        EXPECT_EQ(a.json.back(), ' ');
        EXPECT_EQ(Json::parse(a.text()), Json::parse(plain.json));
        const bool ascii = std::all_of(a.text().begin(), a.text().end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (row.form == Form::utf8) {
            EXPECT_EQ(a.text(), plain.json);
        } else {
            EXPECT_TRUE(ascii) << a.text();
        }
        // Without ASCII asked for, the text is the ordinary one, only placed in its room.
        const core::Answer roomy = core::encode_result(row.result, {.front = 5, .back = false});
        EXPECT_EQ(roomy.text(), plain.json);
        EXPECT_EQ(roomy.json.size(), 5 + plain.json.size());
    }
    // Text that is not UTF-8 is refused as without a form, with the writer's message.
    const core::Answer broken = core::encode_result(Json(std::string("\xff\xfe")), bridge);
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.front, 0u);
    EXPECT_NE(Json::parse(broken.text()).get<std::string>().find("UTF-8"), std::string::npos);
}

}  // namespace
