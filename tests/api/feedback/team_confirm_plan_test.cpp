// Reading a team feedback confirm's body into the plan the applier gets: the checks in their
// order with their texts, the fallbacks of the instructions, which strands are wanted, and the
// rule change only a team admin sends. No gateway: the reader is pure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/feedback/team_feedback_plan.h"
#include "base/uuid.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

// All ids are lowercase, hyphenated UUIDs, so the one in the plan can be compared directly with
// the constant that went in. They differ from the first digit on, so a mix-up between mail, rule
// and member would show in a comparison.
const std::string kTeamConfirmPlanMail = "0b1e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kTeamConfirmPlanRule = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kMember = "2b4e28ba-2fa1-41d2-883f-0016d3cca427";

// The smallest body a member gets accepted: one strand, its instruction and an email id. The rows
// below change it through with(), so a refusal can be put down to the fields a row names.
json base() {
    return {{"emailId", kTeamConfirmPlanMail},
            {"issueType", "classification"},
            {"classificationInstruction", "账单类"}};
}

// Replaces whole top-level fields and does not merge inside them: a new "workflow" object takes
// the place of the old one.
json with(json changes) {
    json body = base();
    for (const auto& [key, value] : changes.items()) {
        // A null change removes the key, so {"issueType", nullptr} tests a body without that field
        // rather than one holding JSON null. newLabel is exempt, and a null given for it is stored
        // as null.
        if (value.is_null() && key != "newLabel") {
            body.erase(key);
        } else {
            body[key] = value;
        }
    }
    return body;
}

// Flattens the reader's result to one string, so accepted and refused bodies fit in the same
// table: "" means a plan came back, otherwise it is the error text. On the way it checks what the
// refusals share, status 400 and no code. It uses EXPECT because gtest's ASSERT macros need a
// function returning void.
std::string refusal(const json& body, const char* role = "member", const char* lang = "zh") {
    auto plan = read_team_feedback_plan(body, role, lang);
    if (plan) return "";
    EXPECT_EQ(plan.error().status, 400) << body.dump();
    EXPECT_FALSE(plan.error().code) << body.dump();
    return plan.error().message;
}

TEST(TeamFeedbackConfirmPlan, TheBodyIsRefusedWithTheFirstBrokenRule) {
    // One character of four UTF-8 bytes, which would be two units in UTF-16. Twenty of them are 80
    // bytes or 40 units, so the "20 emoji" row passes only if the name limit counts code points.
    const std::string emoji = "\xF0\x9F\x98\x80";
    const json create = {{"mode", "create"}, {"name", "新规则"}, {"assigneeProfileId", kMember}};
    // Builds a body whose only instruction is the workflow one, by removing the classification
    // text that base() supplies. It does not set the role: a row passes that separately, and "a
    // member's keep for workflow" uses this body as a member to show that the same keep is refused
    // only for an admin.
    const auto admin = [](json workflow) {
        return with({{"issueType", "workflow"}, {"workflowInstruction", "交给 Bo"}, {"classificationInstruction", nullptr},
                     {"workflow", std::move(workflow)}});
    };
    std::string plain_hex = kTeamConfirmPlanMail;
    // Leaves the 32 hex digits without their hyphens. The row expects this form to be refused
    // although it carries the same id.
    std::erase(plain_hex, '-');
    // The rows follow the order of the checks: email id, new label, instructions, then the rule
    // change. "mixed" needs text for at least two strands: base() brings one and is refused, while
    // adding workflowInstruction makes two and passes. Two equal texts are refused as well. Limits
    // are tested on both sides, such as a description of 500 characters accepted and 501 refused.
    // The language only selects the text of the refusal.
    const struct {
        const char* what;
        json body;
        const char* role;
        const char* lang;
        std::string error;  // "" when the body is accepted
    } cases[] = {
        {"not an object", nullptr, "member", "zh", "请选择要确认的邮件"},
        {"an id with blanks", with({{"emailId", "  " + kTeamConfirmPlanMail + "\t"}}), "member",
         "zh", ""},
        {"32 hex digits", with({{"emailId", plain_hex}}), "member", "en",
         "Select an email to confirm"},
        {"an id in braces", with({{"emailId", "{" + kTeamConfirmPlanMail + "}"}}), "member", "zh",
         "请选择要确认的邮件"},
        {"newLabel {}", with({{"newLabel", json::object()}}), "member", "zh", ""},
        {"newLabel of blanks", with({{"newLabel", {{"name", "  "}, {"description", ""}}}}),
         "member", "zh", ""},
        {"newLabel a list", with({{"newLabel", json::array({"x"})}}), "member", "zh", ""},
        {"newLabel a text", with({{"newLabel", "报价"}}), "member", "en",
         "Invalid new-category data"},
        {"newLabel a number", with({{"newLabel", 3}}), "member", "zh", "新分类的格式不对"},
        {"a text before the other checks",
         with({{"newLabel", true}, {"emailId", kTeamConfirmPlanMail}}), "member", "zh",
         "新分类的格式不对"},
        {"an empty name with a description",
         with({{"newLabel", {{"name", ""}, {"description", "d"}}}}), "member", "zh",
         "请填写新分类的名称"},
        {"a name of 21 characters",
         with({{"newLabel", {{"name", repeat_text("名", 21)}, {"description", "d"}}}}), "member",
         "zh", "分类名称最多 20 个字"},
        {"a name of 21 characters in English",
         with({{"newLabel", {{"name", repeat_text("n", 21)}, {"description", "d"}}}}), "member",
         "en", "The category name can contain at most 20 characters"},
        {"a name of 20 emoji",
         with({{"newLabel", {{"name", repeat_text(emoji, 20)}, {"description", "d"}}}}), "member",
         "zh", ""},
        {"a fullwidth comma", with({{"newLabel", {{"name", "甲，乙"}, {"description", "d"}}}}),
         "member", "zh", "分类名称里不能有逗号"},
        {"an ASCII comma", with({{"newLabel", {{"name", "a,b"}, {"description", "d"}}}}), "member",
         "en", "Category names cannot contain commas"},
        {"no description", with({{"newLabel", {{"name", "报价"}}}}), "member", "zh",
         "写一下什么样的邮件该打这个分类"},
        {"a description of 501 characters",
         with({{"newLabel", {{"name", "报价"}, {"description", repeat_text("说", 501)}}}}),
         "member", "zh", "给 AI 的说明最多 500 字"},
        {"a description of 500 characters",
         with({{"newLabel", {{"name", "报价"}, {"description", repeat_text("说", 500)}}}}),
         "member", "zh", ""},
        {"issueType labels is mixed", with({{"issueType", "labels"}}), "member", "zh",
         "请写一句给以后邮件用的规则"},
        {"no issueType is mixed", with({{"issueType", nullptr}}), "member", "en",
         "Write a rule for similar emails in the future"},
        {"classification takes the rule text",
         with({{"classificationInstruction", ""}, {"rule", "账单类"}}), "member", "zh", ""},
        {"classification without any instruction", with({{"classificationInstruction", " "}}),
         "member", "zh", "请写一句给以后邮件用的规则"},
        {"mixed has no rule fallback",
         with({{"issueType", "mixed"}, {"rule", "规则"}, {"importanceActionInstruction", ""}}),
         "member", "zh", "请写一句给以后邮件用的规则"},
        {"mixed with equal instructions",
         with({{"issueType", "mixed"}, {"importanceActionInstruction", "账单类"}}), "member", "zh",
         "这句规则没法写进草稿"},
        {"mixed with two different instructions",
         with({{"issueType", "mixed"}, {"importanceActionInstruction", "不用回复"}}), "member",
         "zh", ""},
        {"a member's malformed workflow is never read",
         with({{"issueType", "mixed"},
               {"workflowInstruction", "交给 Bo"},
               {"workflow", {{"mode", 7}}}}),
         "member", "zh", ""},
        {"an admin's unknown mode",
         with({{"issueType", "mixed"},
               {"workflowInstruction", "交给 Bo"},
               {"workflow", {{"mode", "move"}}}}),
         "team_admin", "zh", "规则的选择不对"},
        {"an admin's mode that is no text",
         with({{"issueType", "mixed"},
               {"workflowInstruction", "交给 Bo"},
               {"workflow", {{"mode", 7}}}}),
         "team_admin", "en", "Invalid rule selection"},
        {"an admin's workflow without a mode", admin(json::object()), "team_admin", "zh",
         "请选择要加上这些分类的规则"},
        {"an admin's keep for workflow", admin({{"mode", "keep"}}), "team_admin", "en",
         "Select a rule for these categories"},
        {"a member's keep for workflow", admin({{"mode", "keep"}}), "member", "zh", ""},
        {"add without a UUID", admin({{"mode", "add"}, {"ruleId", "r1"}}), "team_admin", "zh",
         "请选择要加上这些分类的规则"},
        {"add", admin({{"mode", "add"}, {"ruleId", kTeamConfirmPlanRule}}), "team_admin", "zh", ""},
        {"create with a blank name",
         admin({{"mode", "create"}, {"name", "  "}, {"assigneeProfileId", kMember}}), "team_admin",
         "zh", "请填写规则名称"},
        {"create without an assignee", admin({{"mode", "create"}, {"name", "新"}}), "team_admin",
         "en", "Select an assignee"},
        {"create", admin(create), "team_admin", "zh", ""},
        {"the workflow is read only when its strand is wanted",
         with({{"workflow", {{"mode", "move"}}}}), "team_admin", "zh", ""},
    };
    // EXPECT lets the remaining rows run after one fails, and row.what names the row in the
    // output.
    for (const auto& row : cases) EXPECT_EQ(refusal(row.body, row.role, row.lang), row.error) << row.what;
}

TEST(TeamFeedbackConfirmPlan, ThePlanCarriesTheWantedStrandsAndTheRuleChange) {
    // All three strands and a new label in one body, with blanks around the id, one instruction
    // and both label fields. The values expected below have none, so the plan must hold trimmed
    // text rather than a copy of the input.
    const json body = {
        {"emailId", " " + kTeamConfirmPlanMail},
        {"issueType", "mixed"},
        {"classificationInstruction", "账单类"},
        {"importanceActionInstruction", " 不用回复 "},
        {"workflowInstruction", "交给 Bo"},
        {"workflow",
         {{"mode", "create"}, {"name", repeat_text("规", 50)}, {"assigneeProfileId", kMember}}},
        {"newLabel", {{"name", " 报价 "}, {"description", " 报价单 "}}}};
    auto plan = read_team_feedback_plan(body, "team_admin", "zh");
    // The checks below dereference the plan, so the test has to stop here if the body was refused.
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->email_id, kTeamConfirmPlanMail);
    EXPECT_TRUE(plan->wants_classification && plan->wants_importance_action && plan->wants_workflow);
    EXPECT_EQ(plan->importance_action_instruction, "不用回复");
    EXPECT_EQ(plan->rule_change.mode, FeedbackRuleChange::Mode::create);
    // The 50 characters sent are cut to 40 and not refused, unlike a new label's name, where going
    // over the limit is an error.
    EXPECT_EQ(plan->rule_change.name, repeat_text("规", 40));
    EXPECT_EQ(plan->rule_change.assignee_profile_id, kMember);
    // new_label is optional and is dereferenced next, so its presence is asserted first.
    ASSERT_TRUE(plan->new_label);
    EXPECT_EQ(plan->new_label->name, "报价");
    EXPECT_EQ(plan->new_label->description, "报价单");

    // A member's plan keeps the rule as it is, whatever "workflow" says.
    auto member = read_team_feedback_plan(body, "member", "zh");
    ASSERT_TRUE(member);
    EXPECT_EQ(member->rule_change.mode, FeedbackRuleChange::Mode::keep);
    // Wanting the strand and changing the rule are separate: the instruction keeps the strand
    // wanted while the mode stays keep. The applier needs both to report that the member asked for
    // a change that was not made.
    EXPECT_TRUE(member->wants_workflow);

    // A single-strand fix wants only its strand, even when the others carry text.
    auto single = read_team_feedback_plan(with({{"importanceActionInstruction", "不用回复"}}), "member", "zh");
    // This body is base() with its issueType of classification, plus an importance text. The text
    // is legal but must not switch on a second strand.
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->wants_classification);
    EXPECT_FALSE(single->wants_importance_action);
    EXPECT_FALSE(single->wants_workflow);
}

}  // namespace
}  // namespace corvane
