// The catalogue as label-AI prompts list it, and narrowing AI-chosen label keys: of a parent and
// its child only the child stays.
#include "api/label_ai.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

EmailLabel label(std::string key, std::optional<std::string> parent = std::nullopt) {
    EmailLabel l;
    l.key = std::move(key);
    l.name = l.key;
    l.parent_key = std::move(parent);
    return l;
}

TEST(DropParentLabelKeys, KeepsTheMostSpecificOfRelatedLabels) {
    const std::vector<EmailLabel> catalogue{label("finance"), label("invoice", "finance"),
                                            label("tax", "finance"), label("travel"),
                                            label("visa", "travel")};
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{"finance", "invoice"}, {"invoice"}},
        {{"invoice", "finance"}, {"invoice"}},
        {{"invoice", "tax"}, {"invoice", "tax"}},
        {{"finance"}, {"finance"}},
        {{"finance", "finance"}, {"finance", "finance"}},
        {{"unknown", "finance", "visa"}, {"unknown", "finance", "visa"}},
        {{"travel", "ghost", "visa"}, {"ghost", "visa"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drop_parent_label_keys(c.keys, catalogue), c.kept) << ::testing::PrintToString(c.keys);
    }
    EXPECT_EQ(drop_parent_label_keys({"finance", "invoice"}, {}),
              (std::vector<std::string>{"finance", "invoice"}));
}

TEST(LabelsToPromptJson, OneEntryPerLabelInOrderWithTextsWhole) {
    EmailLabel top = label("finance");
    top.name = "Finance";
    top.description = std::string(5000, 'd') + "\n\u200b end";
    top.examples = "invoice\nreceipt";
    top.color = "red";
    top.visibility = "members";
    EmailLabel child = label("invoice", "finance");
    child.enabled = false;
    child.allow_overlap = false;
    const auto json = labels_to_prompt_json({top, child});
    const auto expected = nlohmann::json::array({
        {{"key", "finance"},
         {"name", "Finance"},
         {"description", top.description},
         {"examples", "invoice\nreceipt"},
         {"enabled", true},
         {"allowOverlap", true},
         {"parentKey", nullptr}},
        {{"key", "invoice"},
         {"name", "invoice"},
         {"description", ""},
         {"examples", ""},
         {"enabled", false},
         {"allowOverlap", false},
         {"parentKey", "finance"}},
    });
    EXPECT_EQ(json, expected);
    EXPECT_TRUE(json[0]["parentKey"].is_null());
    EXPECT_EQ(labels_to_prompt_json({}), nlohmann::json::array());
}

}  // namespace
}  // namespace corvane
