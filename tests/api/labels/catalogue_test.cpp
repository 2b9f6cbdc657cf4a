#include "api/labels/catalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "api/labels/visibility.h"

namespace corvane {
namespace {

using nlohmann::json;

TEST(LabelRows, OddValuesReadAsDefaults) {
    EmailLabel a = label_from_row({{"key", "k"},
                                   {"visibility", "members"},
                                   {"visible_profile_ids", json::array()},
                                   {"allow_overlap", nullptr},
                                   {"enabled", "false"},
                                   {"color", "Rose"},
                                   {"sort_order", 2.5}},
                                  std::nullopt);
    EXPECT_EQ(a.visibility, "everyone");
    EXPECT_TRUE(a.allow_overlap);
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.color, "slate");
    EXPECT_EQ(a.sort_order, 0);
    EmailLabel b = label_from_row({{"visibility", "members"},
                                   {"visible_profile_ids", {" p1 ", "p1", 3}},
                                   {"allow_overlap", false},
                                   {"color", "emerald"},
                                   {"sort_order", -3}},
                                  "parent");
    EXPECT_EQ(b.visibility, "members");
    EXPECT_EQ(b.visible_profile_ids, std::vector<std::string>{"p1"});
    EXPECT_FALSE(b.allow_overlap);
    EXPECT_EQ(b.color, "emerald");
    EXPECT_EQ(b.sort_order, -3);
    EXPECT_EQ(b.parent_key, "parent");
    EXPECT_EQ(label_from_row({{"sort_order", 18446744073709551615ull}}, {}).sort_order, 0);
}

TEST(LabelRows, CatalogueOrderGroupsChildrenUnderTheirParents) {
    std::vector<json> rows = {
        {{"id", "a"}, {"key", "A"}, {"name", "A"}, {"sort_order", 2}},
        {{"id", "b"}, {"key", "B"}, {"name", "B"}, {"sort_order", 1}},
        {{"id", "c"}, {"key", "C"}, {"name", "C"}, {"sort_order", 0}, {"parent_id", "a"}},
        {{"id", "d"}, {"key", "D"}, {"name", "D"}, {"sort_order", 3}, {"parent_id", "c"}},
        {{"id", "e"}, {"key", "E"}, {"name", "E"}, {"sort_order", 4}, {"parent_id", "gone"}},
    };
    std::vector<std::string> keys;
    for (const auto& label : labels_from_rows(rows)) keys.push_back(label.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "A", "C", "E", "D"}));
}

TEST(LabelRows, TheExampleTreeAndByteOrderOfNames) {
    std::vector<json> rows = {
        {{"id", "a"}, {"key", "A"}, {"name", "A"}, {"sort_order", 2}},
        {{"id", "b"}, {"key", "B"}, {"name", "B"}, {"sort_order", 1}},
        {{"id", "c"}, {"key", "C"}, {"name", "C"}, {"sort_order", 0}, {"parent_id", "a"}},
        {{"id", "d"}, {"key", "D"}, {"name", "D"}, {"sort_order", 3}, {"parent_id", "c"}},
    };
    auto keys_of = [](const std::vector<json>& rows) {
        std::vector<std::string> keys;
        for (const auto& label : labels_from_rows(rows)) keys.push_back(label.key);
        return keys;
    };
    EXPECT_EQ(keys_of(rows), (std::vector<std::string>{"B", "A", "C", "D"}));
    // Names compare as bytes: capitals first.
    EXPECT_EQ(keys_of({{{"key", "a"}, {"name", "alpha"}}, {{"key", "z"}, {"name", "Zeta"}}}),
              (std::vector<std::string>{"z", "a"}));
    // A later row of the same id wins the index.
    EXPECT_EQ(index_label_keys_by_id({{{"id", "x"}, {"key", "1"}}, {{"id", "x"}, {"key", "2"}},
                                      {{"id", 3}, {"key", "3"}}}),
              (std::map<std::string, std::string>{{"x", "2"}}));
    auto by_id = index_rows_by_id({{{"id", "x"}, {"n", 1}}, {{"id", 2}}, {{"id", "x"}, {"n", 2}}});
    ASSERT_EQ(by_id.size(), 1u);
    EXPECT_EQ(by_id["x"]["n"], 2);
}

TEST(LabelJson, DetailFormAndNewKeys) {
    EmailLabel label = label_from_row({{"id", "row"},
                                       {"key", "k"},
                                       {"name", "N"},
                                       {"visibility", "members"},
                                       {"visible_profile_ids", {"p1"}},
                                       {"sort_order", 7}},
                                      "up");
    json detail = label_detail_json(label);
    EXPECT_EQ(detail, json({{"allowOverlap", true},
                            {"color", "slate"},
                            {"description", ""},
                            {"enabled", true},
                            {"examples", ""},
                            {"key", "k"},
                            {"name", "N"},
                            {"parentKey", "up"},
                            {"sortOrder", 7},
                            {"visibility", "members"},
                            {"visibleProfileIds", {"p1"}}}));
    EXPECT_EQ(label_detail_json_for_viewer(label, "p1")["selfVisible"], true);
    EXPECT_EQ(label_detail_json_for_viewer(label, "p2")["selfVisible"], false);

    std::set<std::string> keys;
    for (int i = 0; i < 200; ++i) {
        const std::string key = new_label_key();
        ASSERT_EQ(key.size(), 10u);
        EXPECT_EQ(key.substr(0, 2), "c_");
        for (char c : key.substr(2)) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 200u);
    EXPECT_EQ(strip_leading_at({"@@x.com", "@y", "z@", "@"}),
              (std::vector<std::string>{"x.com", "y", "z@", ""}));
}

TEST(LabelJson, TrimmedStringsAndFields) {
    EXPECT_EQ(unique_trimmed_strings({" a ", "a", 1, "", "b"}), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(unique_trimmed_strings("a").empty());
    EXPECT_EQ(take_json_field(json::array({json::array({{{"f", 1}}})}), "f"), 1);
    EXPECT_EQ(take_json_field(json::array({1, 2}), "f"), json::array({1, 2}));
    EXPECT_EQ(take_json_field({{"g", 1}}, "f"), json({{"g", 1}}));
    EXPECT_EQ(take_json_field(json::array({json::array({json::array({{{"g", 1}}})})}), "f"),
              json({{"g", 1}}));
    EXPECT_EQ(take_json_field("plain", "f"), "plain");
}

TEST(LabelVisibility, OneHiddenLabelHidesTheMail) {
    auto members = [](std::string key, std::vector<std::string> ids) {
        EmailLabel l;
        l.key = std::move(key);
        l.visibility = "members";
        l.visible_profile_ids = std::move(ids);
        return l;
    };
    EmailLabel open;
    open.key = "open";
    const std::vector<EmailLabel> catalogue = {members("mine", {"me"}), open,
                                               members("theirs", {"them"}), members("mine", {})};
    EXPECT_TRUE(labels_visible_to(catalogue, {"mine", "open"}, "me"));
    EXPECT_FALSE(labels_visible_to(catalogue, {"mine", "open", " theirs "}, "me"));
    EXPECT_TRUE(labels_visible_to(catalogue, {"unknown"}, "me"));
    EXPECT_TRUE(labels_visible_to(catalogue, nullptr, "me"));
    EXPECT_EQ(filter_labels_visible_to_profile(catalogue, "me").size(), 2u);

    EXPECT_FALSE(label_visibility_filter({open}, "me"));
    auto alternatives = label_visibility_filter(catalogue, "a_b%c,d\\e");
    ASSERT_TRUE(alternatives);
    EXPECT_EQ((*alternatives)[0], (std::pair<std::string, std::string>{"label_viewers_text.is", "null"}));
    EXPECT_EQ((*alternatives)[1].second, "%,abcde,%");
    open.name = "Open";
    EmailLabel hidden = members("theirs", {"them"});
    const std::vector<EmailLabel> named = {open, hidden};
    EXPECT_EQ(visible_label_name(named, {"open", "theirs", "gone"}, "me"),
              (std::vector<std::string>{"Open", "（你看不到的分类）", "gone"}));
    EXPECT_EQ(visible_label_name({}, {"k"}, "me"), std::vector<std::string>{"k"});
    EXPECT_EQ(label_brief_json(members("mine", {"me"})),
              json({{"key", "mine"}, {"name", ""}, {"color", "slate"}, {"restricted", true},
                    {"parentKey", nullptr}}));
}

}  // namespace
}  // namespace corvane
