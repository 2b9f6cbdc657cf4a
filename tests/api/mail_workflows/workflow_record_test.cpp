// The page form of a workflow row, the suggestion's small helpers, and the loaders against the
// gateway stand-in (team scope, order, the 1000-row cut of the team's links).
#include "api/mail_workflows/workflow_record.h"

#include <gtest/gtest.h>

#include "workflow_world.h"

namespace corvane {
namespace {

using nlohmann::json;

TEST(MailWorkflowItem, CopiesTheRowAndCleansLabelsAndMethod) {
    // The row has more columns than the page may see: only_action and created_by must not appear
    // in the result, and the exact comparison below would catch them. The null, 0 and false among
    // the labels are dropped as well.
    const json full = {{"id", "w1"}, {"organization_id", "o"}, {"team_id", "t"}, {"name", "Bills"},
                       {"enabled", true}, {"priority", 10}, {"label_keys", {"a", "", nullptr, "b", 0, false}},
                       {"assignee_profile_id", "p"}, {"notify_via", "dingtalk"}, {"created_at", "c"},
                       {"updated_at", "u"}, {"only_action", true}, {"created_by", "x"}};
    EXPECT_EQ(mail_workflow_item(full),
              (json{{"id", "w1"}, {"organizationId", "o"}, {"teamId", "t"}, {"name", "Bills"},
                    {"enabled", true}, {"priority", 10}, {"labelKeys", {"a", "b"}},
                    {"assigneeProfileId", "p"}, {"notifyVia", "dingtalk"}, {"createdAt", "c"},
                    {"updatedAt", "u"}}));
    // A row without any columns still gives all 11 keys, so the page can rely on them being there.
    // A missing plain value is null, while missing labels become an empty list.
    const json empty = mail_workflow_item(json::object());
    EXPECT_EQ(empty.size(), 11u);
    EXPECT_TRUE(empty["id"].is_null());
    EXPECT_EQ(empty["labelKeys"], json::array());
    // A stored method that is not recognised is shown as "auto". Reading is more lenient than
    // writing here: the body check refuses "Feishu", but a row that already holds it still has to
    // be displayed.
    for (const json& notify : {json(nullptr), json("Feishu"), json(" auto"), json(7), json("post")})
        EXPECT_EQ(mail_workflow_item({{"notify_via", notify}})["notifyVia"], "auto") << notify.dump();
    EXPECT_EQ(mail_workflow_item({{"label_keys", "a"}})["labelKeys"], json::array());
    // Label entries are filtered by whether they count as true, not by type, so true, 2 and an
    // empty object stay unchanged.
    EXPECT_EQ(mail_workflow_item({{"label_keys", {true, 2, json::object()}}})["labelKeys"],
              json({true, 2, json::object()}));
}

TEST(WorkflowSuggestionHelpers, FingerprintGroupsLabelParentsAndSenders) {
    // Groups keep the order they came in, since "g" stays before "empty", and only the members
    // inside a group are sorted. Sorting by UTF-8 bytes would give another result: U+FF01 starts
    // with byte EF and the emoji with F0, so those two would swap and change the fingerprint.
    auto entries = group_fingerprint_entries({{"g", {"b", "！", "😀", "a"}}, {"empty", {}}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "g");
    // UTF-16 order: the emoji's surrogates sort before U+FF01.
    EXPECT_EQ(entries[0].second, json({"g", {"a", "b", "😀", "！"}}));
    EXPECT_EQ(entries[1].second, json({"empty", json::array()}));

    EmailLabel top, child, again;
    top.key = "bill";
    child.key = "power";
    child.parent_key = "bill";
    again.key = "bill";
    again.parent_key = "home";
    auto parents = index_labels_by_key({top, child});
    EXPECT_EQ(parents.at("bill"), std::nullopt);
    EXPECT_EQ(parents.at("power"), "bill");
    // Two labels share the key "bill", and the last one, whose parent is "home", decides the
    // entry.
    EXPECT_EQ(index_labels_by_key({top, again}).at("bill"), "home");

    // The name is trimmed, and a blank one falls back to the address, which is returned as stored,
    // with its leading space. Values that are not text count as missing, and a null row gives an
    // empty string instead of an error.
    EXPECT_EQ(sender_display_name({{"sender_name", " \uFEFFAnn "}, {"sender_address", "a@x"}}), "Ann");
    EXPECT_EQ(sender_display_name({{"sender_name", "  "}, {"sender_address", " a@x"}}), " a@x");
    EXPECT_EQ(sender_display_name({{"sender_name", 3}, {"sender_address", nullptr}}), "");
    EXPECT_EQ(sender_display_name(nullptr), "");
}

class WorkflowLoaders : public test_support::WorkflowWorld {};

TEST_F(WorkflowLoaders, ReadOnlyTheTeamsRowsInOrder) {
    // The rows are stored out of order on purpose, so neither insertion order nor priority alone
    // gives the expected list. Priority 5 comes first, and the two rows with 20 are then ordered
    // by created_at.
    const std::string late = add_workflow({{"priority", 20}, {"created_at", "2026-01-02T00:00:00.000Z"}});
    const std::string early = add_workflow({{"priority", 20}, {"created_at", "2026-01-01T00:00:00.000Z"}});
    const std::string first = add_workflow({{"priority", 5}});
    const std::string foreign = add_workflow({{"team_id", new_uuid_v4()}});
    const RequestContext ctx = context();
    auto rows = load_team_workflows(ctx);
    ASSERT_TRUE(rows);
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(row["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{first, early, late}));
    EXPECT_TRUE(load_mail_workflow(ctx, first).value().has_value());
    // A workflow of another team is a successful read with nothing in it, not an error, so callers
    // have to check both layers.
    EXPECT_FALSE(load_mail_workflow(ctx, foreign).value().has_value());

    // A failed read must come back as an error and not as an empty list, which would look like a
    // team without workflows.
    standin->fault({{"path", "*/mail_workflows"}, {"status", 500}, {"times", 1}});
    EXPECT_EQ(load_team_workflows(ctx).error().status, 502);
}

TEST_F(WorkflowLoaders, TheTeamsLinksStopAtAThousandRows) {
    const std::string early = add_workflow(), late = add_workflow();
    // The table ends up with 1002 links: one without a channel, 1000 with one, all for the early
    // workflow, and then a newer one for the late workflow. The first 1000 are used up before the
    // late link is reached.
    json rows = json::array();
    rows.push_back({{"organization_id", organization_id}, {"team_id", team_id}, {"workflow_id", early},
                    {"channel_id", nullptr}, {"created_at", "2026-01-01T00:00:00.000Z"}});
    for (int i = 0; i < 1000; ++i)
        rows.push_back({{"organization_id", organization_id}, {"team_id", team_id}, {"workflow_id", early},
                        {"channel_id", "c" + std::to_string(i)}, {"created_at", "2026-01-01T00:00:00.000Z"}});
    standin->control("POST", "rows/mail_workflow_webhook_targets", rows);
    link(late, "last", "2026-02-01T00:00:00.000Z");
    const RequestContext ctx = context();
    auto targets = load_workflow_webhook_targets(ctx);
    ASSERT_TRUE(targets) << targets.error().message;
    EXPECT_EQ(targets->at(early).size(), 999u);  // the row without a channel took one of the 1000
    EXPECT_FALSE(targets->contains(late));
    // Reading the links of one workflow is not affected by the team's cut, so code that needs a
    // complete set for one workflow has to use this loader and not the team-wide one.
    EXPECT_EQ(load_workflow_channel_ids(ctx, late).value(), std::vector<std::string>{"last"});
}

}  // namespace
}  // namespace corvane
