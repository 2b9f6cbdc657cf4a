/*
 * Feeds load_channel_usage one use at a time and checks the list of team and rule pairs it builds
 * for each channel. One channel gets more uses than a list holds, the other gets repeats and teams
 * without a usable name.
 */
#include "api/mail_workflows/channel_usage.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using nlohmann::json;

TEST(ChannelUsage, TenDistinctUsesPerChannelWithTeamNames) {
    const std::vector<json> teams = {{{"id", "t1"}, {"name", "Sales"}}, {{"id", "t2"}, {"name", ""}},
                                     {{"id", "t3"}, {"name", 7}}};
    ChannelUsageMap usage;
    // Eleven different rules, wf0 to wf10, go to one channel. The first ten stay, so wf9 is last
    // and wf10 is the one dropped.
    for (int i = 0; i < 11; ++i) load_channel_usage(usage, teams, "c1", "t1", "wf" + std::to_string(i));
    ASSERT_EQ(usage["c1"].size(), 10u);
    EXPECT_EQ(usage["c1"].back(), (json{{"team", "Sales"}, {"rule", "wf9"}}));

    load_channel_usage(usage, teams, "c2", "t1", "Bills");
    // An exact repeat adds nothing; the same rule from another team does.
    load_channel_usage(usage, teams, "c2", "t1", "Bills");
    load_channel_usage(usage, teams, "c2", "t2", "Bills");
    load_channel_usage(usage, teams, "c2", "t3", "Bills");
    load_channel_usage(usage, teams, "c2", "nowhere", "已删除的工作流");
    // A name that is not text (t3), an id not in the list and an id that is not text share one
    // fallback name. The empty name of t2 is text and stays.
    load_channel_usage(usage, teams, "c2", 1, "Numbered");
    EXPECT_EQ(json(usage["c2"]), json({{{"team", "Sales"}, {"rule", "Bills"}},
                                       {{"team", ""}, {"rule", "Bills"}},
                                       {{"team", "未知团队"}, {"rule", "Bills"}},
                                       {{"team", "未知团队"}, {"rule", "已删除的工作流"}},
                                       {{"team", "未知团队"}, {"rule", "Numbered"}}}));
    EXPECT_FALSE(usage.contains("c3"));
}

}  // namespace
}  // namespace corvane
