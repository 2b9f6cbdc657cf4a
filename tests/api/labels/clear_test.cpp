#include "api/labels/clear.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

EmailLabel label(const char* key, std::optional<std::string> parent = std::nullopt) {
    EmailLabel l;
    l.key = key;
    l.parent_key = std::move(parent);
    return l;
}

TEST(LeafLabels, LeavesInListOrderAndNoneInACycle) {
    EXPECT_EQ(leaf_label_keys({label("a"), label("a1", "a"), label("b"), label("a2", "a")}),
              (std::vector<std::string>{"a1", "b", "a2"}));
    EXPECT_TRUE(leaf_label_keys({label("x", "y"), label("y", "x")}).empty());
    EXPECT_TRUE(leaf_label_keys({label("self", "self")}).empty());
    // A parent outside the list does not hold its children back.
    EXPECT_EQ(leaf_label_keys({label("c", "gone")}), (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace corvane
