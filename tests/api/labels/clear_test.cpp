#include "api/labels/clear.h"

#include <gtest/gtest.h>

#include "support/email_world.h"

namespace corvane {
namespace {

EmailLabel clear_label(const char* key, std::optional<std::string> parent = std::nullopt) {
    EmailLabel l;
    l.key = key;
    l.parent_key = std::move(parent);
    return l;
}

TEST(LeafLabels, LeavesInListOrderAndNoneInACycle) {
    EXPECT_EQ(leaf_label_keys({clear_label("a"), clear_label("a1", "a"), clear_label("b"),
                               clear_label("a2", "a")}),
              (std::vector<std::string>{"a1", "b", "a2"}));
    EXPECT_TRUE(leaf_label_keys({clear_label("x", "y"), clear_label("y", "x")}).empty());
    EXPECT_TRUE(leaf_label_keys({clear_label("self", "self")}).empty());
    // A parent outside the list does not hold its children back.
    EXPECT_EQ(leaf_label_keys({clear_label("c", "gone")}), (std::vector<std::string>{"c"}));
}

TEST(LeafLabels, ChildrenAndRemovalByKey) {
    std::vector<EmailLabel> labels = {clear_label("a"), clear_label("a1", "a"), clear_label("b"),
                                      clear_label("a2", "a")};
    EXPECT_TRUE(label_has_children(labels, "a"));
    EXPECT_FALSE(label_has_children(labels, "a1"));
    remove_labels_by_key(labels, {"a1", "a2", "nope"});
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].key, "a");
    EXPECT_EQ(labels[1].key, "b");
    EXPECT_FALSE(label_has_children(labels, "a"));
}

class ClearLabels : public test_support::EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    void seed(const char* id, const char* key, nlohmann::json parent) {
        standin->control("POST", "rows/email_labels",
                         {{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                          {"key", key}, {"name", key}, {"parent_id", parent}});
    }
};

TEST_F(ClearLabels, ACycleStopsTheClearWithTheDeletionsSoFarAudited) {
    seed("x", "x", "y");
    seed("y", "y", "x");
    seed("c", "c", nullptr);
    auto cleared = clear_team_labels(context());
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().status, 500);
    EXPECT_EQ(cleared.error().message, "分类的上下级关系有环，没法逐个删除");
    EXPECT_EQ(standin->control("GET", "rows/email_labels").size(), 2u);
    auto audits = standin->control("GET", "rows/audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["changes"], nlohmann::json({{"removed", 1}}));
}

TEST_F(ClearLabels, AGatewayFailureAfterSomeDeletionsIsAuditedToo) {
    seed("p", "p", nullptr);
    seed("c1", "c1", "p");
    seed("c2", "c2", "p");
    standin->fault({{"path", "*/rpc/delete_email_label"}, {"skip", 1}, {"times", 1}, {"status", 500}});
    auto cleared = clear_team_labels(context());
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().status, 502);
    auto audits = standin->control("GET", "rows/audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["changes"], nlohmann::json({{"removed", 1}}));
}

TEST_F(ClearLabels, AnEmptyCatalogueCallsNothing) {
    auto cleared = clear_team_labels(context());
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, 0);
    EXPECT_TRUE(standin->requests("*/rpc/delete_email_label").empty());
    EXPECT_TRUE(standin->control("GET", "rows/audit_logs").empty());
}

}  // namespace
}  // namespace corvane
