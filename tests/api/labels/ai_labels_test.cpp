#include "api/labels/ai_labels.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using nlohmann::json;
using Keys = std::vector<std::string>;

EmailLabel ai_labels_label(std::string key, std::string name, bool enabled = true,
                           bool overlap = true, std::optional<std::string> parent = std::nullopt) {
    EmailLabel l;
    l.key = std::move(key);
    l.name = std::move(name);
    l.enabled = enabled;
    l.allow_overlap = overlap;
    l.parent_key = std::move(parent);
    return l;
}

TEST(AiLabels, AnswersBecomeAtMostThreeCatalogueKeys) {
    const std::vector<EmailLabel> catalogue = {
        ai_labels_label("bill", "Invoice"),
        ai_labels_label("bill_late", "Überfällig", true, true, "bill"),
        ai_labels_label("off", "Archived", false),
        ai_labels_label("a", "Alpha"),
        ai_labels_label("b", "Beta"),
        ai_labels_label("solo", "Solo", true, false),
        ai_labels_label("off_solo", "Quiet", false, false),
    };
    struct Case {
        Keys texts;
        Keys keys;
    };
    const Case cases[] = {
        // Blanks and letter case meet one label once; the name is lower-cased in full Unicode.
        {{" invoice ", "INVOICE", "bill"}, {"bill"}},
        {{"ÜBERFÄLLIG"}, {"bill_late"}},
        // A disabled label's key or name matches nothing.
        {{"off", "archived"}, {}},
        // The child wins over its parent, in either order.
        {{"bill", "bill_late"}, {"bill_late"}},
        {{"bill_late", "Invoice"}, {"bill_late"}},
        {{"bill", "a", "b", "bill_late"}, {"a", "b", "bill_late"}},
        // Four that all overlap: the first three.
        {{"bill", "a", "b", "Überfällig", ""}, {"a", "b", "bill_late"}},
        {{"a", "b", "bill_late", "Invoice"}, {"a", "b", "bill_late"}},
        {{"x", "a", "b", " ", "bill"}, {"a", "b", "bill"}},
        // A label that does not overlap stands alone, even as the fourth: the rule runs first.
        {{"a", "b", "solo"}, {"solo"}},
        {{"a", "b", "bill", "solo"}, {"solo"}},
        // A disabled one was never matched.
        {{"a", "off_solo"}, {"a"}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_ai_labels(c.texts, catalogue), c.keys) << ::testing::PrintToString(c.texts);

    EXPECT_EQ(enforce_label_overlap({"a", "off_solo", "solo"}, catalogue), Keys{"off_solo"});
    EXPECT_EQ(enforce_label_overlap({"a", "a", "b", "bill", "x"}, catalogue),
              (Keys{"a", "a", "b", "bill", "x"}));
    EXPECT_EQ(enforce_label_overlap({}, catalogue), Keys{});
    EXPECT_EQ(enforce_label_overlap({"solo"}, {}), Keys{"solo"});

    EXPECT_EQ(find_label_key_by_name("archived", catalogue), "off");
    EXPECT_EQ(find_label_key_by_name("überfällig", catalogue), "bill_late");
    EXPECT_EQ(find_label_key_by_name(" Alpha", catalogue), std::nullopt);
}

TEST(AiLabels, NamesTextOfAMail) {
    EmailLabel hidden = ai_labels_label("secret", "Board");
    hidden.visibility = "members";
    hidden.visible_profile_ids = {"someone"};
    const std::vector<EmailLabel> catalogue = {ai_labels_label("a", "Alpha"), hidden};
    EXPECT_EQ(label_names_text(catalogue, json::array(), "me"), "无");
    EXPECT_EQ(label_names_text(catalogue, nullptr, "me"), "无");
    EXPECT_EQ(label_names_text(catalogue, {" a ", "secret", "gone", "a"}, "me"),
              "Alpha、（你看不到的分类）、gone");
    EXPECT_EQ(label_names_text(catalogue, {"secret"}, "someone"), "Board");
}

}  // namespace
}  // namespace corvane
