// Reading the fix the AI proposes in the team feedback chat: what is kept, cut, resolved or
// dropped, the split of a mixed rule text, and the fixes that say nothing usable and so are none.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/feedback/team_feedback_reply.h"
#include "api/feedback/team_feedback_proposal.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

EmailLabel label(const std::string& key, const std::string& name) {
    EmailLabel l;
    l.key = key;
    l.name = name;
    return l;
}

// Only the id, the enabled flag and the keys vary, since those decide in these tests whether a fix
// may add to the rule.
AssignRuleSummary team_proposal_rule(const std::string& id, bool enabled,
                                     std::vector<std::string> keys) {
    AssignRuleSummary r;
    r.id = id;
    r.name = "Rule " + id;
    r.enabled = enabled;
    r.priority = 10;
    r.label_keys = std::move(keys);
    return r;
}

// The mail and catalogue every proposal here is read against. It is built anew on each call, so a
// test may change its copy, as the last one does by clearing the mail's labels.
TeamFeedbackMailContext team_proposal_mail_context() {
    TeamFeedbackMailContext context;
    context.id = "m";
    // Seven labels, two more than a proposal keeps, so the cut to five shows.
    for (const char* key : {"a", "b", "c", "d", "e", "f", "g"}) context.labels.push_back(label(key, std::string("Name ") + key));
    context.labels.push_back(label("bill", "Bills"));
    // One rule that can be added to, and one for each reason to refuse: disabled, or without label
    // keys.
    context.rules = {team_proposal_rule("r-on", true, {"a"}),
                     team_proposal_rule("r-off", false, {"a"}),
                     team_proposal_rule("r-empty", true, {})};
    // None of these keys is in the catalogue, so when they turn up in a proposal they can only
    // have come from the mail. There are six, again to go past the limit of five.
    context.label_keys = {"m1", "m2", "m3", "m4", "m5", "m6"};
    return context;
}

// A classification fix with one label, the base the rows change.
json team_proposal_base() {
    // Enough for a proposal on its own: a known label and an instruction. A row can therefore
    // spoil one other field and still get a proposal back to look at.
    return {{"issueType", "classification"}, {"labels", {"bill"}}, {"classificationInstruction", "账单类"}};
}

// Changes replace whole top-level fields: a row's labels take the place of bill and are not added
// to it, while fields the row leaves out keep their base value.
json team_proposal_with(json changes) {
    json raw = team_proposal_base();
    raw.update(changes);
    return raw;
}

// A refused fix comes back as JSON null, which is how callers tell it from a proposal. The guessed
// type matters only when the raw fix has no usable issueType of its own.
json proposal_of(const json& raw, const char* guessed = "classification") {
    const auto built = build_team_feedback_proposal(raw, team_proposal_mail_context(), guessed);
    return built ? team_feedback_proposal_json(*built) : json();
}

TEST(TeamFeedbackProposal, EveryFieldIsReadLeniently) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    // Bad parts are dropped or cut without losing the fix. Lengths count UTF-16 units: 19
    // characters and an emoji make 21, over the limit of 20, so the emoji goes whole and 19
    // remain. A label may be given by key or by name in any case, and repeats count once. A
    // workflow that cannot be used turns into keep. In the subject hint the eight-digit number
    // becomes #, while the 12 stays.
    const struct {
        const char* what;
        json raw;
        const char* key;
        json expected;
    } cases[] = {
        {"seven labels keep five",
         team_proposal_with({{"labels", {"a", "b", "c", "d", "e", "f", "g"}}}),
         "labels",
         {"a", "b", "c", "d", "e"}},
        {"a name in another case", team_proposal_with({{"labels", {"BILLS"}}}), "labels", {"bill"}},
        {"a repeated name and key",
         team_proposal_with({{"labels", {"Bills", "bill", " bills "}}}),
         "labels",
         {"bill"}},
        {"unknown and non-text entries",
         team_proposal_with({{"labels", {"nope", 3, nullptr, "a"}}}),
         "labels",
         {"a"}},
        {"a new label",
         team_proposal_with({{"newLabel", {{"name", " 报价 "}, {"description", " 报价单 "}}}}),
         "newLabel",
         {{"name", "报价"}, {"description", "报价单"}}},
        {"a name with a comma",
         team_proposal_with({{"newLabel", {{"name", "a,b"}, {"description", "d"}}}}), "newLabel",
         nullptr},
        {"a name with a fullwidth comma",
         team_proposal_with({{"newLabel", {{"name", "甲，乙"}, {"description", "d"}}}}), "newLabel",
         nullptr},
        {"a name of 25 characters",
         team_proposal_with(
             {{"newLabel", {{"name", repeat_text("名", 25)}, {"description", "d"}}}}),
         "newLabel",
         {{"name", repeat_text("名", 20)}, {"description", "d"}}},
        {"an emoji counts two",
         team_proposal_with(
             {{"newLabel", {{"name", repeat_text("名", 19) + emoji}, {"description", "d"}}}}),
         "newLabel",
         {{"name", repeat_text("名", 19)}, {"description", "d"}}},
        {"a blank description",
         team_proposal_with({{"newLabel", {{"name", "报价"}, {"description", "  "}}}}), "newLabel",
         nullptr},
        {"a new label that is a text", team_proposal_with({{"newLabel", "报价"}}), "newLabel",
         nullptr},
        {"add to an enabled rule with keys",
         team_proposal_with({{"workflow", {{"mode", "add"}, {"ruleId", "r-on"}}}}),
         "workflow",
         {{"mode", "add"}, {"ruleId", "r-on"}}},
        {"add to a disabled rule",
         team_proposal_with(
             {{"workflow", {{"mode", "add"}, {"ruleId", "r-off"}}}, {"workflowInstruction", "x"}}),
         "workflow",
         {{"mode", "keep"}}},
        {"add to a rule without keys",
         team_proposal_with({{"workflow", {{"mode", "add"}, {"ruleId", "r-empty"}}}}),
         "workflow",
         {{"mode", "keep"}}},
        {"add to an unknown rule",
         team_proposal_with({{"workflow", {{"mode", "add"}, {"ruleId", "r-x"}}}}),
         "workflow",
         {{"mode", "keep"}}},
        {"add without a text id",
         team_proposal_with({{"workflow", {{"mode", "add"}, {"ruleId", 5}}}}),
         "workflow",
         {{"mode", "keep"}}},
        {"create with a blank name",
         team_proposal_with({{"workflow", {{"mode", "create"}, {"name", "  "}}}}),
         "workflow",
         {{"mode", "keep"}}},
        {"create cuts the name to 40 units",
         team_proposal_with({{"workflow", {{"mode", "create"}, {"name", repeat_text("规", 45)}}}}),
         "workflow",
         {{"mode", "create"}, {"name", repeat_text("规", 40)}, {"assigneeProfileId", ""}}},
        {"create never takes the AI's assignee",
         team_proposal_with(
             {{"workflow", {{"mode", "create"}, {"name", "n"}, {"assigneeProfileId", "p"}}}}),
         "workflow",
         {{"mode", "create"}, {"name", "n"}, {"assigneeProfileId", ""}}},
        {"another mode",
         team_proposal_with({{"workflow", {{"mode", "Keep"}}}}),
         "workflow",
         {{"mode", "keep"}}},
        {"an eight-digit number in the subject hint",
         team_proposal_with({{"subjectHint", "订单 12345678 第 12 期"}}), "subjectHint",
         "订单 # 第 12 期"},
        {"an instruction is cut to 300 characters",
         team_proposal_with({{"classificationInstruction", repeat_text("长", 310)}}),
         "classificationInstruction", repeat_text("长", 300)},
        {"an unknown issue type takes the guess", team_proposal_with({{"issueType", "labels"}}),
         "issueType", "classification"},
    };
    for (const auto& row : cases) {
        const json proposal = proposal_of(row.raw);
        // Has to stop the test here, because looking up a key in a const null value throws.
        ASSERT_TRUE(proposal.is_object()) << row.what;
        EXPECT_EQ(proposal[row.key], row.expected) << row.what;
        // The same eight keys are present in every row, so a dropped field shows up as null, empty
        // or keep and is never left out.
        EXPECT_EQ(proposal.size(), 8u) << row.what;
    }
}

// Adding to the disabled rule falls back to keep, and the instruction written for that change goes
// with it. The classification part of the same fix is still kept.
TEST(TeamFeedbackProposal, AKeepRuleChangeNeverReadsTheWorkflowInstruction) {
    const json proposal =
        proposal_of(team_proposal_with({{"workflow", {{"mode", "add"}, {"ruleId", "r-off"}}},
                                        {"workflowInstruction", "交给 Bo"}}));
    EXPECT_EQ(proposal["workflowInstruction"], "");
    EXPECT_EQ(proposal["labels"], json({"bill"}));
}

TEST(TeamFeedbackProposal, TheRuleTextFillsTheStrandsInstruction) {
    // Names the enabled rule with keys, so it survives as a real rule change and does not fall
    // back to keep.
    const json add = {{"mode", "add"}, {"ruleId", "r-on"}};
    // A plain rule text goes to the instruction of the issue type. For mixed it is cut into
    // sentences, each sorted by its words: "这类是发票标签；无需回复" gives a label sentence and a reply
    // sentence. A sentence that fits two kinds is dropped, and sentences of one kind are joined
    // with "；". If only one strand is left, the type collapses to it. The first rows pass a guess
    // that differs from the stated type, which shows that the stated type wins.
    const struct {
        const char* what;
        json raw;
        const char* guessed;
        json expected;  // {key: value} that must hold, or null for none
    } cases[] = {
        {"classification takes the rule", {{"issueType", "classification"}, {"labels", {"a"}}, {"rule", "该是 a"}},
         "mixed", {{"classificationInstruction", "该是 a"}, {"importanceActionInstruction", ""}}},
        {"importance takes the rule", {{"issueType", "importance_action"}, {"rule", "不用回复"}}, "mixed",
         {{"importanceActionInstruction", "不用回复"}, {"classificationInstruction", ""}, {"labels", json::array()}}},
        {"workflow takes the mail's labels when none resolve",
         {{"issueType", "workflow"}, {"workflow", add}, {"rule", "交给 Bo"}}, "classification",
         {{"workflowInstruction", "交给 Bo"}, {"labels", {"m1", "m2", "m3", "m4", "m5"}}}},
        {"workflow keeps its own labels", {{"issueType", "workflow"}, {"workflow", add}, {"labels", {"b"}}, {"rule", "交给 Bo"}},
         "classification", {{"labels", {"b"}}}},
        {"the guessed type", {{"rule", "不用回复"}}, "importance_action", {{"issueType", "importance_action"}}},
        {"mixed splits the rule text with a label",
         {{"issueType", "mixed"}, {"labels", {"a"}}, {"rule", "这类是发票标签；无需回复"}}, "classification",
         {{"issueType", "mixed"}, {"classificationInstruction", "这类是发票标签"}, {"importanceActionInstruction", "无需回复"}}},
        {"mixed without a label is refused", {{"issueType", "mixed"}, {"rule", "这类是发票标签；无需回复"}}, "classification",
         nullptr},
        {"a sentence of two kinds is dropped, one kind left collapses",
         {{"issueType", "mixed"}, {"rule", "标签和回复都不对；无需回复"}}, "classification",
         {{"issueType", "importance_action"}, {"importanceActionInstruction", "无需回复"}}},
        {"sentences of one kind are joined",
         {{"issueType", "mixed"}, {"labels", {"a"}}, {"rule", "标签错了。分类要改\n无需回复"}}, "classification",
         {{"classificationInstruction", "标签错了；分类要改"}, {"importanceActionInstruction", "无需回复"}}},
        {"mixed with only the importance instruction collapses",
         {{"issueType", "mixed"}, {"importanceActionInstruction", "不用处理"}}, "classification",
         {{"issueType", "importance_action"}}},
        {"mixed with two equal instructions", {{"issueType", "mixed"}, {"labels", {"a"}},
          {"classificationInstruction", "同一句"}, {"importanceActionInstruction", "同一句"}}, "classification", nullptr},
        {"the workflow split needs a rule change",
         {{"issueType", "mixed"}, {"labels", {"a"}}, {"workflow", add}, {"rule", "标签错了；规则要改"}}, "classification",
         {{"classificationInstruction", "标签错了"}, {"workflowInstruction", "规则要改"}}},
    };
    for (const auto& row : cases) {
        const json proposal = proposal_of(row.raw, row.guessed);
        // A null expectation means the whole fix is refused, so there are no fields to compare.
        if (row.expected.is_null()) {
            EXPECT_TRUE(proposal.is_null()) << row.what << ": " << proposal.dump();
            continue;
        }
        ASSERT_TRUE(proposal.is_object()) << row.what;
        // Only the keys a row names are compared; the rest of the proposal may hold anything.
        for (const auto& [key, value] : row.expected.items()) EXPECT_EQ(proposal[key], value) << row.what << " " << key;
    }
}

TEST(TeamFeedbackProposal, FixesThatSayNothingUsableAreNone) {
    const json add = {{"mode", "add"}, {"ruleId", "r-on"}};
    // The catalogue and rules stay as they are and only the mail's own labels go, which takes away
    // the fallback a workflow fix uses when it resolves no label.
    TeamFeedbackMailContext unlabelled = team_proposal_mail_context();
    unlabelled.label_keys.clear();
    // The list wraps a base fix that would be accepted alone, so its shape is what gets it
    // refused. A classification instruction without a label sinks the fix even when the importance
    // part is usable, yet a new label is enough to carry it. A workflow fix needs both a rule
    // change and an instruction: the keep row has only the instruction, and the row after it only
    // the change.
    const struct {
        const char* what;
        json raw;
        bool none;
    } cases[] = {
        {"a text", "fix it", true},
        {"a list", json::array({team_proposal_base()}), true},
        {"null", nullptr, true},
        {"a classification instruction without labels",
         {{"issueType", "importance_action"},
          {"importanceActionInstruction", "x"},
          {"classificationInstruction", "y"}},
         true},
        {"a classification instruction with a new label only",
         {{"classificationInstruction", "y"},
          {"newLabel", {{"name", "报价"}, {"description", "d"}}}},
         false},
        {"classification without an instruction",
         {{"issueType", "classification"}, {"labels", {"a"}}},
         true},
        {"importance without an instruction", {{"issueType", "importance_action"}}, true},
        {"workflow with keep", {{"issueType", "workflow"}, {"workflowInstruction", "x"}}, true},
        {"workflow without an instruction", {{"issueType", "workflow"}, {"workflow", add}}, true},
        {"mixed with one strand of nothing", {{"issueType", "mixed"}}, true},
    };
    // The negation turns the optional into "no proposal", to match the none column. The guess is
    // classification throughout, which the row with a new label relies on because it states no
    // type.
    for (const auto& row : cases)
        EXPECT_EQ(
            !build_team_feedback_proposal(row.raw, team_proposal_mail_context(), "classification"),
            row.none)
            << row.what;
    // The workflow strand without any label: neither resolved nor on the mail.
    EXPECT_FALSE(build_team_feedback_proposal({{"issueType", "workflow"}, {"workflow", add}, {"rule", "交给 Bo"}},
                                              unlabelled, "classification"));
}

}  // namespace
}  // namespace corvane
