#include "api/route_table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"

using namespace lumarth;
namespace fs = std::filesystem;

namespace {

fs::path source_root() {
    return fs::path(LUMARTH_TEST_FIXTURES).parent_path().parent_path();
}

core::Json read_contract() {
    std::ifstream in(source_root() / "contract" / "routes.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = core::json_parse(text.str());
    return parsed ? *parsed : core::Json();
}

// The staff console's routes and those the service's own servers call are in the contract but
// never sent by the program.
bool is_programs_route(const core::Json& record) {
    const auto path = record["path"].get<std::string>();
    return !path.starts_with("/admin/") && !path.starts_with("/internal/");
}

// The table the build generated is the contract's routes of the program: same records, same
// order, nothing else dropped.
TEST(RouteTable, IsTheContractInItsOrder) {
    const core::Json contract = read_contract();
    ASSERT_TRUE(contract.is_array()) << "contract/routes.json is not readable";
    std::vector<core::Json> records;
    for (const core::Json& record : contract) {
        if (is_programs_route(record)) records.push_back(record);
    }
    const auto table = api::route_table();
    ASSERT_EQ(table.size(), records.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const core::Json& record = records[i];
        SCOPED_TRACE(record.dump());
        EXPECT_EQ(table[i].id, record["id"].get<std::string>());
        EXPECT_EQ(table[i].method, record["method"].get<std::string>());
        EXPECT_EQ(table[i].path, record["path"].get<std::string>());
        EXPECT_EQ(table[i].auth, record["auth"].get<std::string>());
        EXPECT_EQ(table[i].ui_callable, record["uiCallable"].get<bool>());
        // Every route is reachable by its id.
        auto found = api::find_route(table[i].id);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->path, table[i].path);
    }
}

// What the program may send, and what the interface may ask it to: the counts of the table by
// credential, by method and by whether the interface may call the route.
TEST(RouteTable, HoldsTheProgramsRoutesOnly) {
    const auto table = api::route_table();
    EXPECT_EQ(table.size(), 122U);
    const auto count = [&](auto member, std::string_view value) {
        return std::ranges::count_if(table,
                                     [&](const api::RouteSpec& r) { return r.*member == value; });
    };
    EXPECT_EQ(count(&api::RouteSpec::auth, "access"), 100);
    EXPECT_EQ(count(&api::RouteSpec::auth, "none"), 15);
    EXPECT_EQ(count(&api::RouteSpec::auth, "browser"), 6);
    EXPECT_EQ(count(&api::RouteSpec::auth, "refresh"), 1);
    EXPECT_EQ(std::ranges::count_if(table, &api::RouteSpec::ui_callable), 108);
    EXPECT_EQ(count(&api::RouteSpec::method, "GET"), 47);
    EXPECT_EQ(count(&api::RouteSpec::method, "POST"), 45);
    EXPECT_EQ(count(&api::RouteSpec::method, "PATCH"), 14);
    EXPECT_EQ(count(&api::RouteSpec::method, "DELETE"), 14);
    EXPECT_EQ(count(&api::RouteSpec::method, "PUT"), 2);

    // The routes of the staff console and of the service's own servers are the contract's, not
    // the program's: asking for one is an unknown route, before any credential is looked at.
    for (const char* id : {"admin.me", "admin.customers.action", "internal.relay.peers",
                           "internal.relay.heartbeat", "internal.dns.auth"}) {
        SCOPED_TRACE(id);
        auto found = api::find_route(id);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), core::app_error_new("NOT_FOUND"));
    }
    const auto refresh = api::find_route("auth.refresh");
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->auth, "refresh");
    EXPECT_FALSE(refresh->ui_callable);
}

TEST(RouteTable, FindsOnlyTheExactId) {
    ASSERT_TRUE(api::find_route("auth.login.2fa"));
    EXPECT_EQ(api::find_route("auth.login.2fa")->path, "/v1/auth/login/2fa");
    for (const char* id : {"", "Auth.login", "auth.login ", " auth.login", "auth.logi",
                           "auth.login.", "auth.login.2fa.x", "zzz"}) {
        SCOPED_TRACE(id);
        auto found = api::find_route(id);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), core::app_error_new("NOT_FOUND"));
    }
}

// The generator refuses a contract that would give a broken table: the build fails with a
// message instead of the program failing at its first request.
class RouteGenerator : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("routes-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the generator on `json`; the exit status and the output.
    std::pair<int, std::string> generate(const std::string& json) {
        { std::ofstream(dir / "routes.json") << json; }
        const std::string command = "cmake -DROUTES_JSON=" + (dir / "routes.json").string() +
                                    " -DROUTES_CPP=" + (dir / "out.cpp").string() + " -P " +
                                    (source_root() / "cmake" / "routes.cmake").string() + " > " +
                                    (dir / "log").string() + " 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream log(dir / "log");
        std::stringstream text;
        text << log.rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }

    fs::path dir;
};

TEST_F(RouteGenerator, RefusesBrokenContracts) {
    const std::string good =
        R"({"id":"users.me","method":"GET","path":"/v1/me","auth":"access","uiCallable":true})";
    struct Row {
        const char* name;
        std::string json;
        const char* says;
    };
    const std::vector<Row> rows = {
        {"not JSON", "[", "not JSON"},
        {"not an array", R"({"routes":[]})", "not an array"},
        {"record not an object", "[1]", "not an object"},
        {"member missing", R"([{"id":"a","method":"GET","path":"/a","auth":"none"}])",
         "no member `uiCallable`"},
        {"member of the wrong type",
         R"([{"id":"a","method":"GET","path":"/a","auth":"none","uiCallable":"yes"}])",
         "`uiCallable` is a STRING"},
        {"id twice", "[" + good + "," + good + "]", "occurs twice"},
        {"unknown method",
         R"([{"id":"a","method":"TRACE","path":"/a","auth":"none","uiCallable":true}])",
         "method of a"},
        {"path without a leading slash",
         R"([{"id":"a","method":"GET","path":"v1/a","auth":"none","uiCallable":true}])",
         "path of a"},
        {"text that would break out of a C++ string",
         R"([{"id":"a","method":"GET","path":"/a\"b","auth":"none","uiCallable":true}])",
         "path of a"},
        {"a staff route the interface may call",
         R"([{"id":"admin.me","method":"GET","path":"/admin/v1/me","auth":"admin","uiCallable":true}])",
         "admin.me is not the program's to send"},
        {"a relay route the interface may call",
         R"([{"id":"r","method":"GET","path":"/internal/relay/peers","auth":"integration","uiCallable":true}])",
         "r is not the program's to send"},
        {"a route of the program with a staff credential",
         R"([{"id":"a","method":"GET","path":"/v1/a","auth":"admin","uiCallable":false}])",
         "auth of a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto [status, output] = generate(row.json);
        EXPECT_NE(status, 0);
        EXPECT_NE(output.find(row.says), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(dir / "out.cpp"));
    }
}

TEST_F(RouteGenerator, IgnoresFurtherMembers) {
    auto [status, output] = generate(
        R"([{"id":"a.b-c","method":"PATCH","path":"/v1/a/:id","auth":"browser","uiCallable":false,"successStatus":204}])");
    ASSERT_EQ(status, 0) << output;
    std::ifstream in(dir / "out.cpp");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(R"({"a.b-c", "PATCH", "/v1/a/:id", "browser", false})"),
              std::string::npos)
        << text.str();
}

// Staff and service routes are checked like every other record, then left out of the table.
TEST_F(RouteGenerator, LeavesOutStaffAndServiceRoutes) {
    auto [status, output] = generate(R"([
        {"id":"admin.me","method":"GET","path":"/admin/v1/me","auth":"admin","uiCallable":false},
        {"id":"users.me","method":"GET","path":"/v1/me","auth":"access","uiCallable":true},
        {"id":"internal.dns.auth","method":"GET","path":"/internal/dns/auth","auth":"none","uiCallable":false},
        {"id":"internal.relay.peers","method":"GET","path":"/internal/relay/peers","auth":"integration","uiCallable":false},
        {"id":"health.live","method":"GET","path":"/health","auth":"none","uiCallable":true}])");
    ASSERT_EQ(status, 0) << output;
    std::ifstream in(dir / "out.cpp");
    std::stringstream text;
    text << in.rdbuf();
    const std::string out = text.str();
    EXPECT_NE(out.find(R"({"users.me", "GET", "/v1/me", "access", true},)"
                       "\n"
                       R"(    {"health.live", "GET", "/health", "none", true},)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("kRouteCount = 2;"), std::string::npos) << out;
    for (const char* gone : {"admin", "internal"})
        EXPECT_EQ(out.find(gone), std::string::npos) << out;

    // A bad record is refused wherever it stands.
    auto [bad_status, bad_output] = generate(
        R"([{"id":"admin..me","method":"GET","path":"/admin/v1/me","auth":"admin","uiCallable":false}])");
    EXPECT_NE(bad_status, 0);
    EXPECT_NE(bad_output.find("id \"admin..me\""), std::string::npos) << bad_output;
}

}  // namespace
