// The organization's chat apps through the real router against the stand-in: listing, saving,
// testing and removing, and the forms other handlers read. No secret ever comes back.
#include <gtest/gtest.h>

#include "api/integrations/im_apps.h"
#include "support/integration_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::IntegrationWorld;
using test_support::LogCapture;

constexpr const char* kImAppsSecret = "s3cr3t-app-secret-7781";

// The full form of a provider without a row: texts are empty, and the two test results are null
// because no test has run. It is compared as a whole, so an extra key fails as well.
json unconfigured(const std::string& provider) {
    return {{"provider", provider}, {"configured", false}, {"enabled", false},
            {"appKey", ""},         {"agentId", ""},       {"secretHint", ""},
            {"lastTestedAt", nullptr}, {"lastTestError", nullptr}};
}

class ImApps : public IntegrationWorld {
protected:
    void SetUp() override {
        IntegrationWorld::SetUp();
        // Access comes from the organization role here; the team role is a plain member.
        as("member", "admin");
    }

    // Stamps the seeded organization on each row, so callers list just the columns they care
    // about. Rows of one provider may repeat, which the listing test relies on.
    void seed_apps(const json& rows) {
        json complete = rows;
        for (auto& row : complete) row["organization_id"] = organization_id;
        standin->seed({{"rows", {{"organization_im_apps", complete}}}});
    }
};

TEST_F(ImApps, ListsThreeFormsWhateverTheRowsHold) {
    auto answer = call("GET", "tenant/im-apps");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // The three providers come in a fixed order whatever is stored; later tests read feishu at
    // index 0 and wecom at index 2.
    EXPECT_EQ(answer.body, (json{{"apps", {unconfigured("feishu"), unconfigured("dingtalk"),
                                           unconfigured("wecom")}}}));

    // Odd rows on purpose: wecom twice, a number as `app_key`, 1 and "true" as `enabled`, a null
    // hint, and a provider written with a capital.
    seed_apps({{{"provider", "wecom"}, {"app_key", "first"}, {"enabled", "true"}, {"secret_hint", nullptr}},
               {{"provider", "wecom"}, {"app_key", "second"}, {"enabled", true}},
               {{"provider", "dingtalk"}, {"app_key", 5}, {"enabled", 1}, {"agent_id", "12"},
                {"last_tested_at", "2026-01-02T03:04:05Z"}, {"last_test_error", "bad"}},
               {{"provider", "Feishu"}, {"app_key", "capital"}, {"enabled", true}}});
    answer = call("GET", "tenant/im-apps");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const json& apps = answer.body["apps"];
    // "Feishu" does not match "feishu", so its row is ignored and the provider stays unconfigured.
    EXPECT_EQ(apps[0], unconfigured("feishu"));
    // The row makes the app configured even though its key is unreadable: the number 5 becomes an
    // empty text and the 1 does not count as enabled.
    EXPECT_EQ(apps[1], (json{{"provider", "dingtalk"}, {"configured", true}, {"enabled", false},
                             {"appKey", ""}, {"agentId", "12"}, {"secretHint", ""},
                             {"lastTestedAt", "2026-01-02T03:04:05Z"}, {"lastTestError", "bad"}}));
    // The first wecom row wins as a whole. Its "true" is a text, so the app is off although the
    // second row is on.
    EXPECT_EQ(apps[2]["appKey"], "first");
    EXPECT_EQ(apps[2]["enabled"], false);
}

TEST(EnabledImProviders, TakesTheFirstRowOfEachProvider) {
    // The second feishu row must not switch the first one off, and wecom's 1 is not a boolean
    // true. No row has a key, so `configured` follows from the row's existence.
    const std::vector<OrgImApp> rows{{{"provider", "feishu"}, {"enabled", true}},
                                     {{"provider", "feishu"}, {"enabled", false}},
                                     {{"provider", "wecom"}, {"enabled", 1}}};
    EXPECT_EQ(enabled_im_providers(rows),
              (json{{"feishu", {{"configured", true}, {"enabled", true}}},
                    {"dingtalk", {{"configured", false}, {"enabled", false}}},
                    {"wecom", {{"configured", true}, {"enabled", false}}}}));
}

TEST_F(ImApps, SavesThroughThePlatformAndAnswersTheReloadedForm) {
    // Starts before the save, so that log lines written while the secret passes through are
    // captured.
    LogCapture log;
    const json body = {{"provider", "feishu"},
                       {"enabled", true},
                       {"appKey", "cli_1"},
                       {"secret", kImAppsSecret},
                       {"space_id", "page"}};
    auto answer = call("PUT", "tenant/im-apps", body.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["accountsCleared"], 0);
    EXPECT_EQ(answer.body["app"]["configured"], true);
    EXPECT_EQ(answer.body["app"]["appKey"], "cli_1");
    // The hint is four dots and the last four characters: a secret ending in "7781" shows as
    // "••••7781".
    EXPECT_EQ(answer.body["app"]["secretHint"], "••••7781");

    auto inputs = function_inputs("desktop-im-app");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0]["action"], "save");
    // The function does get the whole secret; it is the way back that must not carry it.
    EXPECT_EQ(inputs[0]["secret"], kImAppsSecret);

    // The list, the stored rows and the log hold no secret.
    answer = call("GET", "tenant/im-apps");
    EXPECT_EQ(answer.raw.body.find(kImAppsSecret), std::string::npos);
    EXPECT_EQ(standin->control("GET", "rows/organization_im_apps").dump().find(kImAppsSecret),
              std::string::npos);
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find(kImAppsSecret), std::string::npos) << line;
}

TEST_F(ImApps, SaveAndTestCheckTheirBodyBeforeCallingThePlatform) {
    struct Case {
        const char* method;
        const char* body;
        const char* error;
    };
    // Provider and action are compared with their capitals. On POST the action is checked first:
    // "slack" without an action is refused for the action, and "slack" with "test" for the
    // provider. An empty body or an array on PUT counts as having no provider.
    const Case kCases[] = {
        {"PUT", R"({"provider":"Feishu","appKey":"x"})", "请选择飞书、钉钉或企业微信"},
        {"PUT", "", "请选择飞书、钉钉或企业微信"},
        {"PUT", "[1]", "请选择飞书、钉钉或企业微信"},
        {"POST", R"({"action":"save","provider":"feishu"})", "不支持的操作"},
        {"POST", R"({"action":"Test","provider":"feishu"})", "不支持的操作"},
        {"POST", R"({"provider":"slack"})", "不支持的操作"},
        {"POST", R"({"action":"test","provider":"slack"})", "请选择飞书、钉钉或企业微信"},
        {"DELETE", nullptr, "请选择飞书、钉钉或企业微信"},
    };
    for (const auto& c : kCases) {
        // A null body marks the DELETE case, whose provider travels in the query; %20 decodes to a
        // blank, which is no provider.
        const auto answer = c.body == nullptr ? call(c.method, "tenant/im-apps?provider=%20")
                                              : call(c.method, "tenant/im-apps", c.body);
        EXPECT_EQ(answer.status, 400) << c.method << " " << (c.body ? c.body : "");
        EXPECT_EQ(answer.body, (json{{"error", c.error}})) << c.method << " " << (c.body ? c.body : "");
    }
    // Checked after all cases: a body refused here must not have cost a platform call.
    EXPECT_TRUE(function_inputs("desktop-im-app").empty());
}

TEST_F(ImApps, AccountsClearedIsANonNegativeWholeNumberOrZero) {
    // A null on the left means that the function leaves the key out. Negative, fractional and text
    // values all give 0, so the page can rely on a plain count.
    const std::pair<json, json> kCases[] = {
        {json(-2), 0}, {json(1.5), 0}, {json("3"), 0}, {json(3), 3}, {json(), 0}};
    for (const auto& [cleared, expected] : kCases) {
        json body = {{"success", true}};
        if (!cleared.is_null()) body["accountsCleared"] = cleared;
        script_function("desktop-im-app", 200, body);
        const auto answer = call("PUT", "tenant/im-apps", R"({"provider":"wecom"})");
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        EXPECT_EQ(answer.body["accountsCleared"], expected) << cleared;
        // The scripted success wrote no row, so the reloaded form is that of an app never set up.
        EXPECT_EQ(answer.body["app"], unconfigured("wecom"));
    }
}

TEST_F(ImApps, AKeyChangeClearsTheProvidersAccounts) {
    // The first save sets up the app under "corp1", so the second one is a change of key and not a
    // first set-up.
    auto answer = call("PUT", "tenant/im-apps",
                       json{{"provider", "wecom"},
                            {"appKey", "corp1"},
                            {"agentId", "100"},
                            {"secret", kImAppsSecret}}
                           .dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // Seeded between the two saves: a member account bound under the old key, which the change has
    // to remove.
    standin->seed({{"rows",
                    {{"mail_alert_member_accounts",
                      {{{"organization_id", organization_id}, {"profile_id", profile_id},
                        {"provider", "wecom"}, {"app_key", "corp1"}}}}}}});
    answer = call("PUT", "tenant/im-apps",
                  json{{"provider", "wecom"}, {"appKey", "corp2"}, {"agentId", "100"}, {"secret", "other-secret"}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // One account was seeded, so the count is 1; the check on the rows below shows that it is
    // really gone and not just counted.
    EXPECT_EQ(answer.body["accountsCleared"], 1);
    EXPECT_EQ(answer.body["app"]["appKey"], "corp2");
    EXPECT_TRUE(standin->control("GET", "rows/mail_alert_member_accounts").empty());
}

TEST_F(ImApps, ARefusedSaveAnswersThePlatformsText) {
    struct Case {
        int status;
        json body;
        int reply_status;
        std::string error;
    };
    // An error that is present but empty is passed on as it is, while a missing one gets the
    // general text. This differs from the alert settings, where an empty error is replaced too.
    const Case kCases[] = {
        {422, {{"success", false}, {"error", ""}}, 422, ""},
        {400, {{"success", false}}, 400, "保存失败，请稍后重试"},
        // The stand-in's own checks: a new app needs its secret.
        {0, nullptr, 422, "请填写应用的 Secret"},
    };
    for (const auto& c : kCases) {
        if (c.status != 0) script_function("desktop-im-app", c.status, c.body);
        const auto answer = call("PUT", "tenant/im-apps", R"({"provider":"feishu","appKey":"k"})");
        EXPECT_EQ(answer.status, c.reply_status) << answer.raw.body;
        EXPECT_EQ(answer.body, (json{{"error", c.error}})) << answer.raw.body;
    }
    // After all three refusals no row may have been created.
    EXPECT_EQ(call("GET", "tenant/im-apps").body["apps"][0], unconfigured("feishu"));
}

TEST_F(ImApps, ATestAnswersTheRecordedOutcome) {
    // A test needs a saved app, so this step asserts; the checks below would mean nothing without
    // it.
    ASSERT_EQ(call("PUT", "tenant/im-apps",
                   json{{"provider", "dingtalk"},
                        {"appKey", "ding"},
                        {"agentId", "42"},
                        {"secret", kImAppsSecret}}
                       .dump())
                  .status,
              200);
    auto answer = call("POST", "tenant/im-apps", R"({"action":"test","provider":"dingtalk"})");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["ok"], true);
    EXPECT_TRUE(answer.body["app"]["lastTestedAt"].is_string()) << answer.raw.body;
    // A passed test is recorded with a time and a null error, so the page can tell it from an app
    // that was never tested, where both are null.
    EXPECT_EQ(answer.body["app"]["lastTestError"], nullptr);

    // A failed test answers with the error and the app's form together, and the form's
    // `lastTestError` repeats the same text.
    script_function("desktop-im-app", 400, {{"success", false}, {"error", "AppSecret 不对"}});
    answer = call("POST", "tenant/im-apps", R"({"action":"test","provider":"dingtalk"})");
    EXPECT_EQ(answer.status, 400) << answer.raw.body;
    EXPECT_EQ(answer.body["error"], "AppSecret 不对");
    EXPECT_EQ(answer.body["app"]["lastTestError"], "AppSecret 不对");
    EXPECT_EQ(answer.raw.body.find(kImAppsSecret), std::string::npos);

    // The function's 500 reaches the page as a 500, with the general text in place of the missing
    // one.
    script_function("desktop-im-app", 500, {{"success", false}});
    answer = call("POST", "tenant/im-apps", R"({"action":"test","provider":"dingtalk"})");
    EXPECT_EQ(answer.status, 500) << answer.raw.body;
    EXPECT_EQ(answer.body["error"], "测试失败，请稍后重试");
}

TEST_F(ImApps, DeletingRemovesTheRowAndSucceedsWithoutOne) {
    // The wecom row is there to show that the removal is limited to the provider named in the
    // query.
    seed_apps({{{"provider", "feishu"}, {"app_key", "a"}}, {{"provider", "wecom"}, {"app_key", "b"}}});
    // The second round finds no feishu row and must still succeed, so repeating a removal does no
    // harm.
    for (int round = 0; round < 2; ++round) {
        const auto answer = call("DELETE", "tenant/im-apps?provider=feishu");
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        EXPECT_EQ(answer.body, (json{{"success", true}}));
    }
    const auto apps = call("GET", "tenant/im-apps").body["apps"];
    EXPECT_EQ(apps[0]["configured"], false);
    EXPECT_EQ(apps[2]["configured"], true);
}

TEST_F(ImApps, TheStandinRefusesAMembersDirectWrites) {
    seed_apps({{{"provider", "feishu"}, {"app_key", "a"}}});
    // Switches to a role without rights over the organization's apps, after the row has been
    // seeded.
    as("team_admin", "member");
    const std::string token = *peek_access_token(*state.access.session);
    HttpAgent agent(HttpAgentSettings{std::chrono::seconds(10), std::chrono::seconds(5), 1, 1}, ProxySettings{});
    HttpRequest request{"DELETE",
                        standin->table_base() + "/organization_im_apps?provider.eq=feishu",
                        {{"Authorization", "Bearer " + token}, {"X-Mail-Session", token}},
                        std::nullopt};
    auto reply = agent.send(request, 1 << 20);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 403) << reply->body;
    // The status alone would not show whether the row survived the refused delete.
    EXPECT_EQ(standin->control("GET", "rows/organization_im_apps").size(), 1u);
    // The desktop's own gate answers the same member before the stand-in is asked.
    EXPECT_EQ(call("DELETE", "tenant/im-apps?provider=feishu").status, 403);
}

}  // namespace
}  // namespace corvane
