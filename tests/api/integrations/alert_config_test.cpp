// The team's alert configuration: the reading rules as a table over `build_alert_config`, and
// GET, PUT and POST alerts/config through the router against the stand-in.
#include <gtest/gtest.h>

#include "api/integrations/alert_config.h"

#include <algorithm>
#include "support/integration_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::IntegrationWorld;

json config_of(const json& row, const std::string& team_type = "general",
               const json& organization = nullptr) {
    return build_alert_config(row.is_null() ? std::nullopt : std::optional<json>(row), team_type, {},
                              organization);
}

TEST(BuildAlertConfig, FillsEveryDefaultWithoutARow) {
    const json c = config_of(nullptr);
    EXPECT_EQ(c["enabled"], false);
    EXPECT_EQ(c["effectiveFrom"], nullptr);
    EXPECT_EQ(c["minImportance"], "high");
    EXPECT_EQ(c["recommendedMinImportance"], "high");
    EXPECT_EQ(c["dmMinLevel"], "P3");
    EXPECT_EQ(c["leadOverdueNotify"], true);
    // The stored choice and its effect are separate keys: with nothing stored the choice stays
    // null while the effective value is already true.
    EXPECT_EQ(c["aiAutoArchive"], nullptr);
    EXPECT_EQ(c["aiAutoArchiveEffective"], true);
    EXPECT_EQ(c["slaHours"], (json{{"P0", 4}, {"P1", 24}, {"P2", 72}, {"P3", 168}}));
    EXPECT_EQ(c["updateWindowDays"], 14);
    EXPECT_EQ(c["nudgeStartMinute"], 570);
    EXPECT_EQ(c["nudgeEndMinute"], 1140);
    EXPECT_EQ(c["emailFallbackEnabled"], true);
    EXPECT_EQ(c["recommended"], nullptr);
    EXPECT_EQ(c["imReady"], false);
    EXPECT_EQ(c["platform"]["imApps"]["feishu"], (json{{"configured", false}, {"enabled", false}}));
    // These texts default to an empty string, not null, and the page gets the same empty string
    // back to send with a save.
    for (const char* key : {"imSenderName", "taskGoalLinkId", "taskGoalName", "taskCreatorName",
                            "defaultOwnerProfileId"})
        EXPECT_EQ(c[key], "") << key;
    // Pins the number of top-level keys, so a key added to or dropped from the answer fails here
    // even when no line above names it.
    EXPECT_EQ(c.size(), 31u);
}

// Each row holds a single column. A value that breaks its column's rule gives the default without
// an error, so a case expecting a default shows a refused value.
TEST(BuildAlertConfig, ReadsEachStoredValueByItsRule) {
    struct Case {
        const char* label;
        json row;
        const char* key;
        json expected;
    };
    // Hours are rounded first and checked afterwards: "2.5" gives 3, 0.4 rounds to 0 and falls
    // back to 24, 8760.4 gives 8760, but 8760.6 becomes 8761 and falls back to 4. Numeric texts
    // count, with outer spaces trimmed, even the wide U+3000. The window must be an integer from 1
    // to 90, so 30.0 and "30" give 14. Nudge minutes must be integers that fit 64 signed bits but
    // have no lower limit at zero, so -5 stays. Flags must be real booleans, and a stored empty
    // text is kept.
    const Case kCases[] = {
        {"hours from texts and numbers", {{"sla_hours", {{"P0", "2.5"}, {"P1", 0.4}, {"P2", 9000}, {"P3", " 12 "}}}},
         "slaHours", {{"P0", 3}, {"P1", 24}, {"P2", 72}, {"P3", 12}}},
        {"8760.4", {{"sla_hours", {{"P0", 8760.4}}}}, "slaHours", {{"P0", 8760}, {"P1", 24}, {"P2", 72}, {"P3", 168}}},
        {"8760.6", {{"sla_hours", {{"P0", 8760.6}}}}, "slaHours", {{"P0", 4}, {"P1", 24}, {"P2", 72}, {"P3", 168}}},
        {"not a number", {{"sla_hours", {{"P0", "abc"}, {"P1", "1e1"}, {"P2", "+5"}, {"P3", "\u3000 7\u3000"}}}},
         "slaHours", {{"P0", 4}, {"P1", 10}, {"P2", 5}, {"P3", 7}}},
        {"halves", {{"sla_hours", {{"P0", 1.5}, {"P1", "nan"}, {"P2", "inf"}, {"P3", true}}}},
         "slaHours", {{"P0", 2}, {"P1", 24}, {"P2", 72}, {"P3", 168}}},
        {"hours as a text", {{"sla_hours", "{}"}}, "slaHours", {{"P0", 4}, {"P1", 24}, {"P2", 72}, {"P3", 168}}},
        {"hours as an array", {{"sla_hours", json::array({1})}}, "slaHours",
         {{"P0", 4}, {"P1", 24}, {"P2", 72}, {"P3", 168}}},
        {"window 0", {{"update_window_days", 0}}, "updateWindowDays", 14},
        {"window 91", {{"update_window_days", 91}}, "updateWindowDays", 14},
        {"window 30.0", {{"update_window_days", 30.0}}, "updateWindowDays", 14},
        {"window text", {{"update_window_days", "30"}}, "updateWindowDays", 14},
        {"window 1", {{"update_window_days", 1}}, "updateWindowDays", 1},
        {"window 90", {{"update_window_days", 90}}, "updateWindowDays", 90},
        {"nudge text", {{"nudge_start_minute", "600"}}, "nudgeStartMinute", 570},
        {"nudge negative", {{"nudge_start_minute", -5}}, "nudgeStartMinute", -5},
        {"nudge past i64", {{"nudge_end_minute", json::parse("18446744073709551615")}}, "nudgeEndMinute", 1140},
        {"nudge float", {{"nudge_end_minute", 600.0}}, "nudgeEndMinute", 1140},
        {"empty effective from", {{"effective_from", ""}}, "effectiveFrom", ""},
        {"empty level", {{"dm_min_level", ""}}, "dmMinLevel", ""},
        {"flag as text", {{"enabled", "true"}}, "enabled", false},
        {"default-true flag as number", {{"email_fallback_enabled", 0}}, "emailFallbackEnabled", true},
        {"archive stored", {{"ai_auto_archive", false}}, "aiAutoArchive", false},
        {"archive as text", {{"ai_auto_archive", "false"}}, "aiAutoArchiveEffective", true},
    };
    // The answer is not const, so a key it lacks reads as null; no case expects null, so a
    // misspelt key fails its comparison.
    for (const auto& c : kCases) EXPECT_EQ(config_of(c.row)[c.key], c.expected) << c.label;
}

TEST(BuildAlertConfig, FinanceTeamsAndTheOrganizationFlags) {
    json c = config_of(nullptr, "finance");
    EXPECT_EQ(c["minImportance"], "low");
    EXPECT_EQ(c["recommended"]["applied"], false);
    EXPECT_EQ(c["recommended"]["dismissed"], false);
    // The team type is compared exactly: "Finance" gets the general default "high" and no
    // recommendation.
    EXPECT_EQ(config_of(nullptr, "Finance")["recommended"], nullptr);
    EXPECT_EQ(config_of(nullptr, "Finance")["minImportance"], "high");

    // `leadOverdueNotify` reads true here by default, yet the recommendation is not applied,
    // because the flag is missing from the row. Storing the same value below turns `applied` to
    // true.
    c = config_of({{"min_importance", "low"}, {"dm_min_level", "P2"}}, "finance");
    EXPECT_EQ(c["leadOverdueNotify"], true);
    EXPECT_EQ(c["recommended"]["applied"], false);
    // Any text such as "x" marks the recommendation dismissed; it need not be a time.
    c = config_of({{"min_importance", "low"}, {"dm_min_level", "P2"}, {"lead_overdue_notify", true},
                   {"recommended_dismissed_at", "x"}},
                  "finance");
    EXPECT_EQ(c["recommended"]["applied"], true);
    EXPECT_EQ(c["recommended"]["dismissed"], true);

    // The organization flag is the text "true", not a boolean, so it does not count, and the
    // team's own `im_enabled` cannot make chat ready by itself. The mail flag beside it is a real
    // boolean and is read on its own.
    c = config_of({{"im_enabled", true}}, "general",
                  {{"platform_orvia_enabled", "true"}, {"platform_mail_enabled", true}});
    EXPECT_EQ(c["platform"]["imConfigured"], false);
    EXPECT_EQ(c["platform"]["orviaAvailable"], false);
    EXPECT_EQ(c["platform"]["mailAvailable"], true);
    EXPECT_EQ(c["imReady"], false);
    c = config_of({{"im_enabled", true}}, "general", {{"platform_orvia_enabled", true}});
    EXPECT_EQ(c["imReady"], true);
    EXPECT_EQ(c["platform"]["directoryConfigured"], true);
}

class AlertConfig : public IntegrationWorld {
protected:
    // Tests start as a team admin who is a plain member of the organization, the pair that passes
    // the team gate. A test that needs other roles calls `as` again.
    void SetUp() override {
        IntegrationWorld::SetUp();
        as("team_admin", "member");
    }

    // `n` more active members of the team, with profiles.
    void seed_members(int n) {
        // One id per person ties the user, the membership and the `team_members` row together; the
        // three arrays must be built from the same id.
        json users = json::array(), memberships = json::array(), rows = json::array();
        for (int i = 0; i < n; ++i) {
            const std::string id = new_uuid_v4();
            users.push_back({{"email", "m" + std::to_string(i) + "@example.com"}, {"profile_id", id}});
            memberships.push_back({{"profile_id", id}, {"organization_id", organization_id},
                                   {"team_id", team_id}, {"role", "member"}});
            rows.push_back({{"team_id", team_id}, {"organization_id", organization_id},
                            {"profile_id", id}, {"status", "active"}, {"role", "member"}});
        }
        standin->seed({{"users", users}, {"memberships", memberships}, {"rows", {{"team_members", rows}}}});
    }
};

TEST_F(AlertConfig, AMemberReadsOnlyTheReadOnlyMarkAndIsRefusedChanges) {
    // Being owner of the organization does not open the team's settings; the team role decides.
    as("member", "owner");
    auto answer = call("GET", "alerts/config");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // The whole body is compared, so any setting leaking into a member's answer fails.
    EXPECT_EQ(answer.body, (json{{"readOnly", true}, {"teamType", "general"}}));
    EXPECT_EQ(call("PUT", "alerts/config", "{}").status, 403);
    EXPECT_EQ(call("POST", "alerts/config", R"({"action":"autoBind"})").status, 403);
}

TEST_F(AlertConfig, ReadsMembersInChunksAndSkipsThemWithoutMembers) {
    auto answer = call("GET", "alerts/config");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["members"], json::array());
    EXPECT_EQ(answer.body["health"], nullptr);
    // With no members there are no ids to ask for, so the profile read must be left out
    // altogether.
    EXPECT_TRUE(standin->requests("*/profiles").empty());

    seed_members(250);
    // Drops the requests of the first read, so that the sizes below come from the second one.
    forget_requests();
    answer = call("GET", "alerts/config");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["members"].size(), 250u);
    for (const char* table : {"profiles", "mail_alert_member_bindings", "mail_alert_member_accounts"}) {
        std::vector<std::size_t> sizes;
        for (const auto& request : standin->requests(std::string("*/") + table))
            for (const auto& pair : request["query"])
                if (pair[0].get<std::string>().ends_with(".in")) {
                    // The ids arrive as one comma-separated filter value, so the number of ids is
                    // the number of commas plus one.
                    const std::string ids = pair[1].get<std::string>();
                    sizes.push_back(static_cast<std::size_t>(std::count(ids.begin(), ids.end(), ',') + 1));
                }
        // 250 members make 100 + 100 + 50 ids per table. The vectors are compared in order, so the
        // short chunk must be the last one recorded.
        EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50})) << table;
    }
}

TEST_F(AlertConfig, SavesOnlyBindingsAndRefusesWebOnlyChanges) {
    standin->seed({{"rows", {{"mail_alert_configurations",
                              {{{"organization_id", organization_id}, {"team_id", team_id},
                                {"enabled", true}, {"sla_hours", {{"P0", 4}}}}}}}}});
    // The form as the page reads it is the baseline: a save sends it back whole, and a differing
    // setting counts as an attempted change.
    const json configuration = call("GET", "alerts/config").body["configuration"];
    ASSERT_TRUE(configuration.is_object());

    json body = configuration;
    body["bindings"] = json::array({{{"profileId", profile_id}, {"orviaName", "Ann"}}});
    // The page's token must not be forwarded; the two keys erased below are filled in for the
    // user's session, so they are taken out before the exact comparison.
    body["access_token"] = "page";
    auto answer = call("PUT", "alerts/config", body.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["success"], true);
    auto inputs = function_inputs("desktop-orvia");
    ASSERT_EQ(inputs.size(), 1u);
    json sent = inputs[0];
    sent.erase("access_token");
    sent.erase("space_id");
    // The unchanged settings in the body do not travel to the platform; just the action and the
    // bindings do.
    EXPECT_EQ(sent, (json{{"action", "bind"}, {"bindings", body["bindings"]}}));

    struct Refused {
        const char* key;
        json value;
    };
    // The first entry flips the seeded true. The second has 4.0 where the form had 4, which is
    // refused as a change although the JSON library's own == calls them equal. The third has null
    // where the form had an empty text.
    const Refused kRefused[] = {{"enabled", false},
                                {"slaHours", {{"P0", 4.0}, {"P1", 24}, {"P2", 72}, {"P3", 168}}},
                                {"taskCreatorName", nullptr}};
    for (const auto& r : kRefused) {
        // Starts again from the baseline, so each round differs in a single key.
        json changed = configuration;
        changed[r.key] = r.value;
        answer = call("PUT", "alerts/config", changed.dump());
        EXPECT_EQ(answer.status, 400) << r.key;
        EXPECT_EQ(answer.body["error"],
                  "桌面版这里只能绑定 Orvia 花名，工作流设置请到网页版修改；如果别人刚改过设置，请刷新后再试");
    }
    // A changed `taskGoalName` is not refused but is not saved either: the reply still holds the
    // empty text. `bindings` is an object here instead of a list, so nothing is bound and the call
    // count stays at 1.
    json goal = configuration;
    goal["taskGoalName"] = "changed";
    goal["bindings"] = {{"profileId", profile_id}};
    answer = call("PUT", "alerts/config", goal.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["bindingErrors"], json::array());
    EXPECT_EQ(answer.body["configuration"]["taskGoalName"], "");
    EXPECT_EQ(function_inputs("desktop-orvia").size(), 1u);
}

TEST_F(AlertConfig, BindingRefusalsAndAFailedReReadAfterTheSave) {
    // An empty list still goes to the platform, unlike a `bindings` that is no list, so the
    // scripted answers below are reached.
    const json body = {{"bindings", json::array()}};
    script_function("desktop-orvia", 422, {{"success", false}, {"error", "花名不对"}});
    auto answer = call("PUT", "alerts/config", body.dump());
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.body["error"], "花名不对");
    // An empty error text from the function is replaced by the general one.
    script_function("desktop-orvia", 422, {{"success", false}, {"error", ""}});
    EXPECT_EQ(call("PUT", "alerts/config", body.dump()).body["error"], "保存失败，请稍后重试");

    // The platform took the bindings; the read after it fails.
    script_function("desktop-orvia", 200, {{"success", true}, {"bindingErrors", {"x"}}});
    // The save reads the configuration before it calls the function. `skip` lets that first read
    // through and fails the second; a failure without it would hit before anything was bound.
    standin->fault({{"path", "*/mail_alert_configurations"}, {"status", 500}, {"skip", 1}});
    answer = call("PUT", "alerts/config", body.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["bindingErrors"], json::array({"x"}));
    // No row is seeded, so 4 is the default for P0; the reply must still carry a configuration
    // although the re-read failed.
    EXPECT_EQ(answer.body["configuration"]["slaHours"]["P0"], 4);
}

TEST_F(AlertConfig, AutoBindPassesThroughAndOtherActionsAreRefused) {
    // The function says `success` false with status 200, and the local reply still says true. The
    // counts and the skipped list pass through unchanged.
    script_function("desktop-orvia", 200, {{"success", false}, {"bound", 2}, {"departed", 1}, {"skipped", json::array()}});
    auto answer = call("POST", "alerts/config", R"({"action":"autoBind","extra":1})");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body, (json{{"success", true}, {"bound", 2}, {"departed", 1}, {"skipped", json::array()}}));
    // The page sent 1, so the fallback 0 shows that the extra key was dropped.
    EXPECT_EQ(function_inputs("desktop-orvia").back().value("extra", 0), 0);
    // The action is compared with its capitals, and an empty body counts as an unknown action.
    for (const char* refused : {R"({"action":"autobind"})", ""}) {
        answer = call("POST", "alerts/config", refused);
        EXPECT_EQ(answer.status, 400) << refused;
        EXPECT_EQ(answer.body["error"], "桌面版暂不支持这个操作，请到网页版的工作流设置里操作");
    }
    // Still the one call of the accepted action: the refused bodies never reached the function.
    EXPECT_EQ(function_inputs("desktop-orvia").size(), 1u);
}

}  // namespace
}  // namespace corvane
