#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/account.h"

using namespace lumarth;
using core::Json;

namespace {

TEST(ResetTokenFromLink, TakesTheTokenOrRefusesTheLink) {
    const std::string t43 = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
    ASSERT_EQ(t43.size(), 43u);
    const std::string t32(32, 'k');
    struct Row {
        const char* name;
        std::string link;
        std::string want;  // empty: the invalid_link issue
    };
    const std::vector<Row> rows = {
        {"pasted link with a further member",
         "https://app.lumarth.test/reset-password?token=" + t43 + "&source=support", t43},
        {"two token members: the last",
         "https://x.test/r?token=" + std::string(40, 'a') + "&token=" + t43, t43},
        {"bare token of 32", t32, t32},
        {"white space around it", " \t\n" + t32 + "\xC2\xA0\xE3\x80\x80 ", t32},
        {"fragment after the token", "https://x.test/#token=" + t43 + "#frag", t43},
        {"128 characters", std::string(128, 'Z'), std::string(128, 'Z')},
        {"31 characters", std::string(31, 'k'), ""},
        {"129 characters", std::string(129, 'k'), ""},
        {"a link without a token: the scheme is cut at its colon",
         "https://app.lumarth.test/reset-password?code=" + t43, ""},
        {"token= followed by nothing usable", "https://x.test/?token=%2F" + t43, ""},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto token = api::reset_token_from_link(row.link);
        if (row.want.empty()) {
            ASSERT_FALSE(token);
            core::AppError want = core::app_error_new("VALIDATION_FAILED");
            want.issues.push_back({"token", "invalid_link"});
            EXPECT_EQ(token.error(), want);
        } else {
            ASSERT_TRUE(token) << token.error();
            EXPECT_EQ(token->view(), row.want);
        }
    }
}

TEST(ParseLoginReply, FindsTheChallengeOnlyWhenASecondFactorIsAsked) {
    struct Row {
        const char* name;
        Json reply;
        core::Result<std::optional<std::string>> want;
    };
    const auto none = std::optional<std::string>();
    const std::vector<Row> rows = {
        {"asks", Json{{"twoFactorRequired", true}, {"challenge", "c1"}},
         std::optional<std::string>("c1")},
        {"asks without a challenge", Json{{"twoFactorRequired", true}},
         std::unexpected(core::app_error_new("INTERNAL"))},
        {"asks with a numeric challenge", Json{{"twoFactorRequired", true}, {"challenge", 5}},
         std::unexpected(core::app_error_new("INTERNAL"))},
        {"false", Json{{"twoFactorRequired", false}, {"challenge", "c1"}}, none},
        {"not a boolean", Json{{"twoFactorRequired", "true"}, {"challenge", "c1"}}, none},
        {"a session", Json{{"accessToken", "a"}, {"sessionId", "s"}}, none},
        {"not an object", Json::array({1}), none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(api::parse_login_reply(row.reply), row.want);
    }
}

TEST(AuthStatusJson, WritesTheFourMembersInOrder) {
    EXPECT_EQ(api::auth_status_to_json({}).dump(),
              R"({"signedIn":false,"email":null,"userId":null,"twoFactorRequired":false})");
    EXPECT_EQ(api::auth_status_to_json({true, "a@b.test", "u1", false}).dump(),
              R"({"signedIn":true,"email":"a@b.test","userId":"u1","twoFactorRequired":false})");
}

}  // namespace
