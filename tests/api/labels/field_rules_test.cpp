#include "api/labels/field_rules.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using nlohmann::json;

std::string field_rules_repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(LabelFields, TheChecksRunInOrderAndTheFirstFailureAnswers) {
    struct Case {
        json body;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {json::object(), nullptr},
        {{{"name", 3}}, "分类名应当是文字"},
        {{{"name", nullptr}}, "分类名应当是文字"},
        {{{"name", " \u3000\t\n"}}, "请填写分类名"},
        {{{"name", field_rules_repeat("理", 20)}}, nullptr},
        {{{"name", " " + field_rules_repeat("理", 20) + " "}}, nullptr},
        {{{"name", field_rules_repeat("理", 21)}}, "分类名最多 20 个字"},
        {{{"name", "a,b"}}, "分类名里不能有逗号"},
        {{{"name", "a，b"}}, "分类名里不能有逗号"},
        // Each step fails only after the earlier members passed.
        {{{"name", "a,b"}, {"description", 1}}, "分类名里不能有逗号"},
        {{{"description", 1}}, "说明应当是文字"},
        {{{"description", field_rules_repeat("字", 500)}}, nullptr},
        {{{"description", field_rules_repeat("字", 501)}}, "给 AI 的说明最多 500 字"},
        {{{"description", ""}}, nullptr},
        {{{"description", field_rules_repeat("字", 501)}, {"examples", 1}},
         "给 AI 的说明最多 500 字"},
        {{{"examples", json::array()}}, "正例应当是文字"},
        {{{"examples", "x"}, {"color", "Rose"}}, "请选择分类颜色"},
        {{{"color", "pink"}}, "请选择分类颜色"},
        {{{"color", nullptr}}, "请选择分类颜色"},
        {{{"color", "rose"}, {"enabled", "true"}}, "“启用”的取值不对"},
        {{{"enabled", true}, {"allowOverlap", 0}}, "“允许与其他分类同时命中”的取值不对"},
        {{{"allowOverlap", false}, {"visibility", "Members"}}, "请选择可见范围"},
        {{{"visibility", nullptr}}, "请选择可见范围"},
        {{{"visibility", "members"}, {"visibleProfileIds", "p"}}, "可见成员的取值不对"},
        {{{"visibleProfileIds", {"p", 1}}}, "可见成员的取值不对"},
        {{{"visibleProfileIds", json::array()}}, nullptr},
    };
    for (const Case& c : cases) {
        auto patch = validate_label_fields(c.body);
        if (c.error == nullptr) {
            EXPECT_TRUE(patch) << c.body.dump() << ": " << patch.error().message;
        } else {
            ASSERT_FALSE(patch) << c.body.dump();
            EXPECT_EQ(patch.error().status, 400);
            EXPECT_EQ(patch.error().message, c.error) << c.body.dump();
        }
    }

    auto patch = validate_label_fields({{"name", " 发票 "},
                                        {"description", " d "},
                                        {"examples", " one \r\n\n  \ntwo"},
                                        {"color", "teal"},
                                        {"enabled", false},
                                        {"allowOverlap", false},
                                        {"visibility", "members"},
                                        {"visibleProfileIds", {" p ", "p", ""}},
                                        {"key", 5},
                                        {"parentKey", 6}});
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->name, "发票");
    EXPECT_EQ(patch->description, "d");
    EXPECT_EQ(patch->examples, "one\ntwo");
    EXPECT_EQ(patch->color, "teal");
    EXPECT_EQ(patch->enabled, false);
    EXPECT_EQ(patch->allow_overlap, false);
    EXPECT_EQ(patch->visibility, "members");
    EXPECT_EQ(patch->visible_profile_ids, std::vector<std::string>{"p"});
    EXPECT_FALSE(validate_label_fields(json::object())->name);

    auto ai = restrict_ai_adjust_fields(*patch, false);
    EXPECT_EQ(ai.name, "发票");
    EXPECT_EQ(ai.description, "d");
    EXPECT_FALSE(ai.color || ai.examples || ai.enabled || ai.allow_overlap || ai.visibility ||
                 ai.visible_profile_ids);
    EXPECT_EQ(restrict_ai_adjust_fields(*patch, true).color, "teal");
}

TEST(LabelFields, ExampleLinesAreClippedToWholeLines) {
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += "line" + std::to_string(i) + "\n";
    EXPECT_EQ(clip_label_examples(twelve),
              "line1\nline2\nline3\nline4\nline5\nline6\nline7\nline8\nline9\nline10");
    EXPECT_EQ(clip_label_examples("  \n\r\n"), "");
    // 2,500 characters whose only line feed lies past character 2,000.
    EXPECT_EQ(
        clip_label_examples(field_rules_repeat("字", 2100) + "\n" + field_rules_repeat("字", 399)),
        "");
    EXPECT_EQ(clip_label_examples(field_rules_repeat("字", 2000)), field_rules_repeat("字", 2000));
    EXPECT_EQ(clip_label_examples(field_rules_repeat("字", 2000) + "\nb"), "");
    EXPECT_EQ(
        clip_label_examples(field_rules_repeat("a", 1500) + "\n" + field_rules_repeat("b", 600)),
        field_rules_repeat("a", 1500));
}

TEST(LabelFields, VisibilityParentAndNames) {
    LabelFieldPatch none;
    auto fresh = resolve_label_visibility(none, "everyone", {}, "me");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->first, "everyone");

    LabelFieldPatch members;
    members.visibility = "members";
    EXPECT_EQ(resolve_label_visibility(members, "everyone", {}, "me").error().message,
              "指定成员可见时，至少要选一个人");
    members.visible_profile_ids = std::vector<std::string>{"me"};
    EXPECT_EQ(resolve_label_visibility(members, "everyone", {}, "me")->second,
              std::vector<std::string>{"me"});
    members.visible_profile_ids = std::vector<std::string>{"me", "other"};
    EXPECT_EQ(resolve_label_visibility(members, "everyone", {}, "me").error().message,
              "可见成员里有人已经不在本团队，请刷新后重选");
    // Only the list changes: the stored "members" stays.
    LabelFieldPatch list_only;
    list_only.visible_profile_ids = std::vector<std::string>{"me"};
    EXPECT_EQ(resolve_label_visibility(list_only, "members", {"old"}, "me")->first, "members");
    EXPECT_EQ(resolve_label_visibility(LabelFieldPatch{}, "members", {"old"}, "me").error().status, 400);
    LabelFieldPatch everyone;
    everyone.visibility = "everyone";
    everyone.visible_profile_ids = std::vector<std::string>{"x"};
    EXPECT_TRUE(resolve_label_visibility(everyone, "members", {"me"}, "me")->second.empty());

    auto make = [](std::string key, std::string name, std::optional<std::string> parent) {
        EmailLabel l;
        l.key = std::move(key);
        l.name = std::move(name);
        l.parent_key = std::move(parent);
        return l;
    };
    const std::vector<EmailLabel> catalogue = {make("top", "ÄRGER", std::nullopt),
                                               make("kid", "Kid", "top"),
                                               make("lone", "Lone", std::nullopt)};
    struct Parent {
        json value;
        std::optional<std::string_view> own;
        const char* error;
        const char* parent;  // the key found, or nullptr for none
    };
    const Parent parents[] = {
        {nullptr, std::nullopt, nullptr, nullptr},
        {"", "lone", nullptr, nullptr},
        {1, std::nullopt, "上级分类不对", nullptr},
        {" top", std::nullopt, "上级分类不存在，请刷新后重选", nullptr},
        {"kid", std::nullopt, "只能归到一级分类下面", nullptr},
        {"lone", "lone", "不能把分类归到自己下面", nullptr},
        {"lone", "top", "这个分类下面还有子分类，不能再归到别的分类下面", nullptr},
        {"top", "lone", nullptr, "top"},
        {"top", std::nullopt, nullptr, "top"},
    };
    for (const Parent& p : parents) {
        auto found = resolve_label_parent(catalogue, p.value, p.own);
        if (p.error) {
            ASSERT_FALSE(found) << p.value.dump();
            EXPECT_EQ(found.error().message, p.error);
        } else {
            ASSERT_TRUE(found) << p.value.dump();
            EXPECT_EQ(found->has_value(), p.parent != nullptr);
            if (p.parent) {
                EXPECT_EQ((*found)->key, p.parent);
            }
        }
    }

    EXPECT_TRUE(label_name_taken(catalogue, "ärger", std::nullopt));
    EXPECT_FALSE(label_name_taken(catalogue, "ärger", "top"));  // its own name in other case
    EXPECT_TRUE(label_name_taken(catalogue, "ärger", "lone"));
    EXPECT_FALSE(label_name_taken(catalogue, " ärger", std::nullopt));

    EXPECT_EQ(duplicate_label_name_error("发票").message, "已经有叫「发票」的分类了，换个名字");
    EXPECT_EQ(duplicate_label_name_error("发票").status, 409);
    struct Write {
        GatewayError error;
        bool named;
        int status;
    };
    const Write writes[] = {
        {{"", 409}, true, 409},
        {{R"({"code":"23505"})", 400}, true, 409},
        {{"duplicate key value", 500}, true, 409},
        {{"duplicate key value", 500}, false, 502},
        {{"", 403}, true, 403},
        {{"", 0}, true, 502},
    };
    for (const Write& w : writes) {
        auto mapped = map_label_write_error(w.error, w.named ? std::optional<std::string>("n")
                                                             : std::nullopt);
        EXPECT_EQ(mapped.status, w.status) << w.error.text;
    }
}

}  // namespace
}  // namespace corvane
