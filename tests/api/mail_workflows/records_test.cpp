// The pure mappers of the workflow routes: odd rows give their fallbacks, never an error.
#include "api/mail_workflows/records.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using nlohmann::json;

TEST(WorkflowRecords, TruthyValuesLinkRowsAndLabelKeys) {
    EXPECT_EQ(json(collect_truthy_values({"a", "", nullptr, 0, 0.0, false, "b"})), json({"a", "b"}));
    EXPECT_EQ(json(collect_truthy_values({true, 2, -0.5, json::object(), json::array()})),
              json({true, 2, -0.5, json::object(), json::array()}));
    EXPECT_TRUE(collect_truthy_values("a").empty());
    EXPECT_TRUE(collect_truthy_values(nullptr).empty());

    RequestContext context;
    context.organization_id = "o";
    context.team_id = "t";
    context.profile_id = "p";
    EXPECT_EQ(json(webhook_target_rows("w", {"c1", "c2"}, context)),
              json({{{"workflow_id", "w"}, {"channel_id", "c1"}, {"organization_id", "o"}, {"team_id", "t"},
                     {"created_by", "p"}},
                    {{"workflow_id", "w"}, {"channel_id", "c2"}, {"organization_id", "o"}, {"team_id", "t"},
                     {"created_by", "p"}}}));
    EXPECT_TRUE(webhook_target_rows("w", {}, context).empty());

    const auto keys = collect_label_row_keys({{{"key", "a"}}, {{"key", ""}}, {{"key", 3}}, json("x"), {{"id", 1}}});
    EXPECT_EQ(keys, (std::unordered_set<std::string>{"a", ""}));
}

}  // namespace
}  // namespace corvane
