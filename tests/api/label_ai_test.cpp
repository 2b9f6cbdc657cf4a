// Narrowing AI-chosen label keys: of a parent and its child only the child stays.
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

}  // namespace
}  // namespace corvane
