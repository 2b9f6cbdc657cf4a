// The team's alert channels and the rules view through the router against the stand-in, and the
// channel entry and usage lists as tables.
#include <gtest/gtest.h>

#include "api/integrations/alert_channels.h"
#include "support/integration_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::IntegrationWorld;
using test_support::LogCapture;

// Recognisable markers for the encrypted columns. A leak can then be found by a plain text search,
// whatever field or log line it ends up in.
constexpr const char* kSealedUrl = "SEALED-URL-0f4c2a";
constexpr const char* kSealedSecret = "SEALED-SECRET-77b1";

// An events list that is empty, missing or without a known name means all three purposes. Known
// names are kept once each and in a fixed order, so unassigned, announce, announce becomes
// announce, unassigned.
TEST(AlertChannelEntry, NormalisesPurposesAndTellsWhatCanDeliver) {
    struct Case {
        json row;
        json events;
        bool deliverable;
    };
    // What makes a channel deliverable depends on the provider: orvia needs a non-empty
    // orvia_group_id and ignores the webhook, while the others here need a non-empty
    // encrypted_webhook_url. An empty string counts as missing in both.
    const Case kCases[] = {
        {{{"provider", "feishu"}, {"events", json::array()}, {"encrypted_webhook_url", "x"}},
         {"announce", "escalate", "unassigned"}, true},
        {{{"provider", "feishu"}, {"events", {"other", 3}}}, {"announce", "escalate", "unassigned"}, false},
        {{{"provider", "wecom"}, {"events", {"unassigned", "announce", "announce"}}, {"encrypted_webhook_url", ""}},
         {"announce", "unassigned"}, false},
        {{{"provider", "orvia"}, {"orvia_group_id", ""}, {"encrypted_webhook_url", "x"}},
         {"announce", "escalate", "unassigned"}, false},
        {{{"provider", "orvia"}, {"orvia_group_id", "g"}}, {"announce", "escalate", "unassigned"}, true},
    };
    for (const auto& c : kCases) {
        // A fresh map for each row, because alert_channel_to_json takes entries out of the map it
        // is given.
        ChannelUsageMap usage;
        const json entry = alert_channel_to_json(c.row, "t1", "Sales", usage);
        EXPECT_EQ(entry["events"], c.events) << c.row;
        EXPECT_EQ(entry["deliverable"], c.deliverable) << c.row;
        EXPECT_EQ(entry["usedBy"], json::array());
        // The team name is filled in only when the row's team_id equals the current team's id, and
        // these rows have none.
        EXPECT_EQ(entry["teamName"], "");
    }
    ChannelUsageMap usage{{"c1", {json{{"team", "A"}, {"rule", "R"}}}}};
    const json entry = alert_channel_to_json(
        {{"id", "c1"}, {"team_id", "t1"}, {"encrypted_secret", "s"}, {"name", "N"}}, "t1", "Sales", usage);
    EXPECT_EQ(entry["teamName"], "Sales");
    EXPECT_EQ(entry["hasSecret"], true);
    EXPECT_EQ(entry["usedBy"].size(), 1u);
    // The channel's usage has been removed from the map, so a second call for the same channel
    // would find an empty usedBy.
    EXPECT_TRUE(usage.empty());
    // The key must be present with a null value: entry is const, and reading a missing key from a
    // const json object is not allowed.
    EXPECT_EQ(entry["minLevel"], nullptr);
}

class AlertChannels : public IntegrationWorld {
protected:
    // The base set-up runs first, since the role is changed in the world it prepares. Tests start
    // as a team_admin and call as() again to try a refusal.
    void SetUp() override {
        IntegrationWorld::SetUp();
        as("team_admin", "member");
    }

    // Stores one channel for the current team, with both sealed markers in place, and returns its
    // new id. The extra fields should not include an id, because the returned one is the generated
    // value.
    std::string seed_channel(const std::string& provider, json extra = json::object()) {
        const std::string id = new_uuid_v4();
        json row = {{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"provider", provider}, {"name", provider + " channel"}, {"enabled", true},
                    {"encrypted_webhook_url", kSealedUrl}, {"encrypted_secret", kSealedSecret},
                    {"webhook_hint", "…abc"}, {"created_at", "2026-01-01T00:00:00Z"}};
        // Fields in extra overwrite the defaults, which is how a test gives a channel a later
        // created_at.
        row.update(extra);
        standin->seed({{"rows", {{"mail_alert_group_channels", {row}}}}});
        return id;
    }

    void seed(const std::string& table, const json& rows) { standin->seed({{"rows", {{table, rows}}}}); }
};

TEST_F(AlertChannels, AMemberIsRefusedAndAnEmptyTeamReadsNothingMore) {
    // The second role does not help: an "admin" there is still refused when the first role is
    // "member".
    as("member", "admin");
    auto answer = call("GET", "alerts/channels");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["error"], "只有团队管理者可以查看 Webhook 地址");
    as("team_admin", "member");
    // Clears what the refused call recorded, so the check on tables below sees this request alone.
    forget_requests();
    answer = call("GET", "alerts/channels");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body, (json{{"channels", json::array()}, {"currentTeam", {{"id", team_id}, {"name", "Sales"}}}}));
    // With no channels there is nothing to look up usage for, so none of these tables may be read.
    for (const char* table : {"mail_alert_rules", "mail_workflow_webhook_targets", "mail_workflows"})
        EXPECT_TRUE(standin->requests(std::string("*/") + table).empty()) << table;
}

TEST_F(AlertChannels, ListsUsageInTargetOrderWithFallbackNames) {
    // Has to exist before the request, or the log lines written during it would escape the check
    // at the end.
    LogCapture log;
    const std::string channel = seed_channel("feishu");
    const std::string other_team = new_uuid_v4();
    seed("teams", {{{"id", other_team}, {"organization_id", organization_id}, {"name", "Ops"}}});
    json workflows = json::array(), targets = json::array();
    // Two more workflows than the ten usage entries a channel shows, so the cut can be seen.
    for (int i = 0; i < 12; ++i) {
        const std::string id = new_uuid_v4();
        workflows.push_back({{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                             {"name", "W" + std::to_string(i)}});
        targets.push_back({{"organization_id", organization_id}, {"team_id", team_id},
                           {"channel_id", channel}, {"workflow_id", id}});
    }
    // Duplicates have to go before the list is cut to ten. Otherwise W0 would take two places and
    // W9 would drop out.
    targets.insert(targets.begin(), targets[0]);  // a repeated target adds nothing
    seed("mail_workflows", workflows);
    seed("mail_workflow_webhook_targets", targets);

    // Ann also belongs to Ops, so its rows and name are hers to read.
    standin->seed({{"memberships", {{{"profile_id", profile_id}, {"organization_id", organization_id},
                                     {"team_id", other_team}, {"role", "member"}}}}});
    // Created a day after the first channel, which puts it second in the answer.
    const std::string second = seed_channel("orvia", {{"orvia_group_id", "g1"}, {"created_at", "2026-01-02T00:00:00Z"}});
    // No workflow has this id, so the entry needs the fallback name for a deleted workflow. The
    // rule target below does the same for a deleted rule.
    seed("mail_workflow_webhook_targets", {{{"organization_id", organization_id}, {"team_id", other_team},
                                            {"channel_id", second}, {"workflow_id", new_uuid_v4()}}});
    seed("team_work_rule_webhook_targets", {{{"organization_id", organization_id}, {"team_id", team_id},
                                             {"channel_id", second}, {"rule_id", new_uuid_v4()}}});
    const std::string rule = new_uuid_v4();
    // Neither "not-ours" nor "another-teams-channel" is a channel in this answer, so these
    // references must add no usage entry.
    seed("mail_alert_rules", {{{"id", rule}, {"organization_id", organization_id}, {"team_id", team_id},
                               {"name", "大客户"}, {"group_channel_ids", {second, "not-ours"}}},
                              {{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", other_team},
                               {"name", "别的"}, {"group_channel_ids", {"another-teams-channel"}}}});
    // Four ways to name a flow target: a null rule_id gives the name for other important mail, an
    // unknown id the name for a deleted workflow, and a known id the rule's own name. The last row
    // has no rule_id and a team that can't be found, so the team name falls back too.
    seed("mail_alert_flow_webhook_targets",
         {{{"organization_id", organization_id}, {"team_id", team_id}, {"channel_id", second}, {"rule_id", nullptr}},
          {{"organization_id", organization_id}, {"team_id", team_id}, {"channel_id", second}, {"rule_id", new_uuid_v4()}},
          {{"organization_id", organization_id}, {"team_id", team_id}, {"channel_id", second}, {"rule_id", rule}},
          {{"organization_id", organization_id}, {"team_id", new_uuid_v4()}, {"channel_id", second}}});

    const auto answer = call("GET", "alerts/channels");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const json& channels = answer.body["channels"];
    ASSERT_EQ(channels.size(), 2u);
    ASSERT_EQ(channels[0]["usedBy"].size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(channels[0]["usedBy"][i], (json{{"team", "Sales"}, {"rule", "W" + std::to_string(i)}}));
    // Workflow targets come first, then work-rule targets, then flow targets, each with its
    // fallback. 大客户 is reached both through the rule's group_channel_ids and through a flow
    // target, yet is listed once.
    EXPECT_EQ(channels[1]["usedBy"],
              (json{{{"team", "Ops"}, {"rule", "已删除的工作流"}},
                    {{"team", "Sales"}, {"rule", "已删除的规则"}},
                    {{"team", "Sales"}, {"rule", "其它重要邮件"}},
                    {{"team", "Sales"}, {"rule", "已删除的工作流"}},
                    {{"team", "Sales"}, {"rule", "大客户"}},
                    {{"team", "未知团队"}, {"rule", "其它重要邮件"}}}));
    EXPECT_EQ(channels[0]["hasSecret"], true);
    EXPECT_EQ(channels[1]["deliverable"], true);
    // The sealed columns reach neither the page nor the log.
    for (const char* sealed : {kSealedUrl, kSealedSecret}) {
        // Searches the raw body rather than chosen fields, so a sealed value under an unexpected
        // key is caught as well.
        EXPECT_EQ(answer.raw.body.find(sealed), std::string::npos);
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(sealed), std::string::npos) << line;
    }
}

TEST_F(AlertChannels, GivesTheFiftyOldestAndSurvivesAFailedUsageRead) {
    json rows = json::array();
    // The later a row is inserted, the older it is: C59 gets minute 00 and C0 minute 59. The fifty
    // oldest are therefore C59 down to C10, an order that insertion alone would not give.
    for (int i = 0; i < 60; ++i)
        rows.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                        {"provider", "generic"}, {"name", "C" + std::to_string(i)},
                        {"created_at", fmt::format("2026-01-01T00:{:02}:00Z", 59 - i)}});
    seed("mail_alert_group_channels", rows);
    // Usage is extra information: when one of its tables fails, the channels are still listed.
    standin->fault({{"path", "*/mail_alert_rules"}, {"status", 500}});
    auto answer = call("GET", "alerts/channels");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    ASSERT_EQ(answer.body["channels"].size(), 50u);
    EXPECT_EQ(answer.body["channels"][0]["name"], "C59");
    EXPECT_EQ(answer.body["channels"][49]["name"], "C10");
    // Team names are not optional in the same way; when that read fails, the whole request is
    // answered with 502.
    standin->fault({{"path", "*/teams"}, {"status", 500}});
    answer = call("GET", "alerts/channels");
    EXPECT_EQ(answer.status, 502) << answer.raw.body;
}

// Each case must make exactly one function call. The provider is taken from the stored channel
// when an id is given, and from the body when a channel is created.
TEST_F(AlertChannels, RoutesEachWriteToItsFunctionAndAction) {
    const std::string orvia = seed_channel("orvia", {{"orvia_group_id", "g"}});
    const std::string bot = seed_channel("dingtalk");
    struct Case {
        const char* method;
        json body;
        const char* function;
        const char* action;
    };
    // An unknown action such as "rename" is treated as a create. A PATCH goes to desktop-orvia
    // only if the stored channel is orvia and groupCode is not blank; "   " counts as blank, and a
    // dingtalk channel stays with desktop-alert-channel even with a code.
    const Case kCases[] = {
        {"POST", {{"action", "test"}, {"id", "abc"}}, "desktop-alert-channel", "test"},
        {"POST", {{"action", "test"}, {"id", orvia}}, "desktop-orvia", "channelTest"},
        {"POST", {{"action", "test"}, {"id", bot}}, "desktop-alert-channel", "test"},
        {"POST", {{"action", "rename"}, {"provider", "orvia"}}, "desktop-orvia", "channelCreate"},
        {"POST", {{"provider", "wecom"}}, "desktop-alert-channel", "create"},
        {"PATCH", {{"id", orvia}, {"enabled", false}}, "desktop-alert-channel", "update"},
        {"PATCH", {{"id", orvia}, {"groupCode", "   "}}, "desktop-alert-channel", "update"},
        {"PATCH", {{"id", orvia}, {"groupCode", "G1"}}, "desktop-orvia", "channelUpdate"},
        {"PATCH", {{"id", bot}, {"groupCode", "G1"}}, "desktop-alert-channel", "update"},
    };
    for (const auto& c : kCases) {
        // The counts below are per case, so the calls of the previous case have to be cleared
        // first.
        forget_requests();
        standin->script({{"name", c.function}, {"reply", {{"body", {{"success", true}}}}}});
        call(c.method, "alerts/channels", c.body.dump());
        const json inputs = function_inputs(c.function);
        ASSERT_EQ(inputs.size(), 1u) << c.body;
        EXPECT_EQ(inputs[0]["action"], c.action) << c.body;
        // Counts calls across functions, so a request sent to both would fail here even though the
        // expected one received its input.
        EXPECT_EQ(integration_calls(), 1u) << c.body;
        // "abc" is not shaped like a channel id, so it is passed on without a look at the channel
        // table. The default in value() covers the bodies that have no id.
        if (c.body.value("id", "") == "abc") {
            EXPECT_TRUE(standin->requests("*/mail_alert_group_channels").empty());
        }
    }
}

TEST_F(AlertChannels, DeletesOnlyTheTeamsOwnChannel) {
    const std::string own = seed_channel("generic");
    const std::string elsewhere = new_uuid_v4();
    seed("mail_alert_group_channels", {{{"id", elsewhere}, {"organization_id", organization_id},
                                        {"team_id", new_uuid_v4()}, {"provider", "generic"}}});
    // No id, an id that lacks its first character, and a channel of another team all get the same
    // 404 and text, so the answer does not reveal that the other team's channel exists. The empty
    // entry is written as std::string() because the elements of the braced list must share one
    // type.
    for (const std::string& query : {std::string(), "?id=" + own.substr(1), "?id=" + elsewhere}) {
        const auto answer = call("DELETE", "alerts/channels" + query);
        EXPECT_EQ(answer.status, 404) << query;
        EXPECT_EQ(answer.body["error"], "地址不存在或已删除") << query;
    }
    // Both rows are still there, so the refused calls deleted nothing.
    EXPECT_EQ(standin->control("GET", "rows/mail_alert_group_channels").size(), 2u);
    const auto answer = call("DELETE", "alerts/channels?id=" + own);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(standin->control("GET", "rows/mail_alert_group_channels").size(), 1u);
}

TEST_F(AlertChannels, TheRulesViewFallsBackWithoutAssignModeAndEmptiesTargets) {
    // As with the channels, the first role decides: an "owner" in second place is refused while
    // the first is "member".
    as("member", "owner");
    EXPECT_EQ(call("GET", "alerts/rules").body["error"], "工作流设置只有团队管理者能看；成员请看“谁负责哪类邮件”");
    as("team_admin", "member");
    json rules = json::array();
    // Even numbers get priority 0 and odd ones 1, and created_at rises with i. Sorting by priority
    // and then age puts R0 and R2 first, and 500 of the 600 rules are returned.
    for (int i = 0; i < 600; ++i)
        rules.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                         {"name", "R" + std::to_string(i)}, {"priority", i % 2}, {"assign_mode", "fixed"},
                         {"webhookTargets", {"x"}}, {"created_at", fmt::format("2026-01-01T{:02}:{:02}:00Z", i / 60, i % 60)}});
    seed("mail_alert_rules", rules);
    auto answer = call("GET", "alerts/rules");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    ASSERT_EQ(answer.body["rules"].size(), 500u);
    EXPECT_EQ(answer.body["canManageTeam"], true);
    EXPECT_EQ(answer.body["rules"][0]["name"], "R0");
    EXPECT_EQ(answer.body["rules"][1]["name"], "R2");
    // The stored rows hold a target "x", so an empty list here shows that the stored value is
    // replaced, not passed on.
    EXPECT_EQ(answer.body["rules"][0]["webhookTargets"], json::array());
    EXPECT_EQ(answer.body["rules"][0]["assign_mode"], "fixed");

    // A gateway without the column.
    standin->control("POST", "tables",
                     {{"tables", {{{"name", "mail_alert_rules"}, {"scope", "team"},
                                   {"columns", {"id", "organization_id", "team_id", "name", "description", "enabled",
                                                "priority", "conditions", "assignee_profile_id", "template_key",
                                                "sla_hours", "task_mode", "task_goal_link_id", "task_goal_name",
                                                "group_channel_ids", "notify_on_update", "stages", "force_workflow",
                                                "created_at"}}}}}});
    // Removes the 600 earlier rules, so the one seeded next is the only rule the answer can hold.
    standin->control("DELETE", "rows/mail_alert_rules");
    seed("mail_alert_rules", {{{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id}, {"name", "Only"}}});
    answer = call("GET", "alerts/rules");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    ASSERT_EQ(answer.body["rules"].size(), 1u);
    // The key is left out altogether rather than sent as null, so a reader of this answer must
    // allow for its absence.
    EXPECT_FALSE(answer.body["rules"][0].contains("assign_mode"));
    EXPECT_EQ(answer.body["rules"][0]["privateWebhooks"], json::array());
}

}  // namespace
}  // namespace corvane
