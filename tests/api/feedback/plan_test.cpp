// Reading the AI's or the page's proposal against the disputed mail's context, and writing the
// plan back: one row per kind of input the reader must cut down or refuse.
#include "api/feedback/plan.h"

#include <gtest/gtest.h>

#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

// The mail now has "bill" and lost "hr", which are the two labels outside a plan's own list that
// may be rewritten. Seven labels are enough to go over the limit of five. The rule numbers 2 and 4
// are not the rules' positions in this list, so a conflict has to be looked up by its number.
FeedbackContext mail_context() {
    FeedbackContext context;
    context.id = "mail";
    context.sender_domain = "example.com";
    context.label_keys = {"bill"};
    context.labels_before = {"hr"};
    context.labels = {{"bill", "Bills", "Money owed"}, {"news", "News", ""}, {"hr", "Hr", "People"},
                      {"trip", "Trips", ""},          {"shop", "Shop", ""}, {"work", "Work", ""},
                      {"misc", "Misc", ""}};
    // Rule 2 says such mails need handling; rule 4 that they can be skipped.
    context.rules = {{"", "", "needs doing", "handle", 2}, {"example.com", "", "skip it", "skip", 4}};
    context.guidance_version_id = "v1";
    return context;
}

// The plan as the page would get it back, or null for none.
json read(const json& proposal, const FeedbackContext& context = mail_context()) {
    // Goes through both the reader and the writer, so a refused proposal arrives as JSON null and
    // every row can compare plain JSON.
    return feedback_plan_to_json(read_feedback_plan(proposal, context));
}

// A usable plan needs a known handling and a rule that is not blank. The domain comes from the
// context, never from the proposal: only the exact scope "any", or a mail without a domain, leaves
// senderDomain empty.
TEST(FeedbackPlan, HandlingPlans) {
    FeedbackContext no_domain = mail_context();
    no_domain.sender_domain.reset();
    FeedbackContext no_version = mail_context();
    no_version.guidance_version_id.reset();
    // Has no "issue" on purpose; the handling field alone is enough to make it a handling plan.
    const json plain = {{"handling", "skip"}, {"rule", "Bills need nothing"}};
    // Copies the base proposal and lets the given fields replace equal names, so a row may
    // override even the handling or the rule.
    auto with = [&](json fields) {
        json proposal = plain;
        proposal.update(fields);
        return proposal;
    };
    // In the long conflicts list 2, "2" and 2.0 all read as 2 and are kept once, -1 and "2a" are
    // unreadable, and no rule has the number 7. Rule 4 says skip just as the plan does, so it is
    // no conflict, and [2] remains. When the plan says handle, the same check keeps 4 and drops 2.
    const struct {
        const char* what;
        json proposal;
        FeedbackContext context;
        json plan;  // the fields checked; null: no plan
    } cases[] = {
        {"a blank rule", with({{"issue", "handling"}, {"rule", " \t "}}), mail_context(), nullptr},
        {"handle without issue: scoped to the domain", with({{"handling", "handle"}}), mail_context(),
         {{"issue", "handling"}, {"handling", "handle"}, {"scope", "domain"}, {"senderDomain", "example.com"},
          {"baseVersionId", "v1"}}},
        {"scope any", with({{"scope", "any"}}), mail_context(), {{"scope", "any"}, {"senderDomain", ""}}},
        {"another scope means the domain", with({{"scope", "ANY"}}), mail_context(), {{"scope", "domain"}}},
        {"a domainless mail is always any", with({{"scope", "domain"}}), no_domain, {{"scope", "any"}, {"senderDomain", ""}}},
        {"no version: no base", plain, no_version, {{"baseVersionId", nullptr}}},
        {"conflicts read and checked",
         with({{"handling", "skip"}, {"conflicts", json::parse(R"([2, "2", 2.0, -1, "2a", 7, 4])")}}), mail_context(),
         {{"conflicts", {2}}}},
        {"a conflict with the same decision dropped", with({{"handling", "handle"}, {"conflicts", {2, 4}}}),
         mail_context(), {{"conflicts", {4}}}},
        {"conflicts not a list", with({{"conflicts", 2}}), mail_context(), {{"conflicts", json::array()}}},
        {"digit runs masked, short counts kept", with({{"subjectHint", "Order 12345678 of 2 and 3"}}),
         mail_context(), {{"subjectHint", "Order # of 2 and 3"}}},
        {"full-width digits never masked", with({{"subjectHint", "订单１２３４５"}}), mail_context(),
         {{"subjectHint", "订单１２３４５"}}},
        {"a rule of 400 characters", with({{"rule", repeat_text("规", 400)}}), mail_context(),
         {{"rule", repeat_text("规", 300)}}},
        {"a subject hint of 300 characters", with({{"subjectHint", repeat_text("a", 300)}}), mail_context(),
         {{"subjectHint", repeat_text("a", 200)}}},
        {"another handling", with({{"handling", "maybe"}}), mail_context(), nullptr},
        {"issue label wins over a handling key", with({{"issue", "label"}}), mail_context(), nullptr},
    };
    for (const auto& row : cases) {
        const json plan = read(row.proposal, row.context);
        if (row.plan.is_null()) {
            EXPECT_TRUE(plan.is_null()) << row.what << ": " << plan.dump();
            continue;
        }
        // Stops the test before the loop below looks up fields. The plan is const, so every field
        // named in a row must be one the writer really puts out.
        ASSERT_TRUE(plan.is_object()) << row.what;
        for (const auto& [key, value] : row.plan.items()) EXPECT_EQ(plan[key], value) << row.what << " " << key;
    }
    // The rows compare only the fields they name; this comparison of a whole plan also notices a
    // field that was added or lost.
    EXPECT_EQ(read(with({{"subjectHint", "Bill 2024"}})), json::parse(R"({"issue":"handling","handling":"skip",
        "rule":"Bills need nothing","scope":"domain","senderDomain":"example.com","subjectHint":"Bill #",
        "conflicts":[],"baseVersionId":"v1"})"));
}

// Labels are resolved and stripped of repeats before the limit of five applies, and rewrites
// before their limit of two. A plan without a usable rewrite is refused unless noFit is the
// boolean true.
TEST(FeedbackPlan, LabelPlans) {
    // Takes the label as JSON and writes it under "labelKey". The original is never supplied,
    // because the reader fills it in from the catalogue's description.
    auto rewrite = [](json label, json description) {
        return json{{"labelKey", std::move(label)}, {"description", std::move(description)}};
    };
    // In the first row "ghost-hidden" resolves to nothing and takes no place, so five labels fit
    // and "hr", the sixth, falls off. In the row with three rewrites "bill" would be allowed as
    // the mail's own label; only the limit of two removes it. Descriptions keep line feeds, unlike
    // rules: four in a row shrink to two, and the carriage return becomes the space before "\n" in
    // "four \nfive".
    const struct {
        const char* what;
        json proposal;
        json plan;  // the fields checked; null: no plan
    } cases[] = {
        {"six labels: five kept, a capitalised name resolves, hidden ones do not",
         {{"labels", {"NEWS", "ghost-hidden", "trip", "shop", "work", "misc", "hr"}}, {"rewrites", {rewrite("news", "Papers")}}},
         {{"labels", {"news", "trip", "shop", "work", "misc"}}}},
        {"repeats once", {{"labels", {"news", "News", " news "}}, {"rewrites", {rewrite("news", "Papers")}}},
         {{"labels", {"news"}}}},
        {"a rewrite differing only in spacing: no plan",
         {{"labels", {"bill"}}, {"rewrites", {rewrite("bill", " Money\n  owed ")}}}, nullptr},
        {"three rewrites: two kept",
         {{"labels", {"news", "trip"}},
          {"rewrites", {rewrite("news", "Papers"), rewrite("trip", "Travel"), rewrite("bill", "Invoices")}}},
         {{"rewrites", {{{"labelKey", "news"}, {"description", "Papers"}, {"original", ""}},
                        {{"labelKey", "trip"}, {"description", "Travel"}, {"original", ""}}}}}},
        {"a rewrite for an unrelated label dropped",
         {{"labels", {"news"}}, {"rewrites", {rewrite("shop", "Buying"), rewrite("news", "Papers")}}},
         {{"rewrites", {{{"labelKey", "news"}, {"description", "Papers"}, {"original", ""}}}}}},
        {"the mail's own label and one taken off may be rewritten",
         {{"labels", {"news"}}, {"rewrites", {rewrite("bill", "Invoices to pay"), rewrite("Hr", "Staff")}}},
         {{"rewrites", {{{"labelKey", "bill"}, {"description", "Invoices to pay"}, {"original", "Money owed"}},
                        {{"labelKey", "hr"}, {"description", "Staff"}, {"original", "People"}}}}}},
        {"one rewrite per label",
         {{"labels", {"news"}}, {"rewrites", {rewrite("news", "Papers"), rewrite("News", "Magazines")}}},
         {{"rewrites", {{{"labelKey", "news"}, {"description", "Papers"}, {"original", ""}}}}}},
        {"a null labelKey falls back to label",
         {{"labels", {"news"}}, {"rewrites", {{{"labelKey", nullptr}, {"label", "news"}, {"description", "Papers"}}}}},
         {{"rewrites", {{{"labelKey", "news"}, {"description", "Papers"}, {"original", ""}}}}}},
        {"descriptions cleaned",
         {{"labels", {"news"}},
          {"rewrites", {rewrite("news", " One\t two\u3000\u3000three\n\n\n\nfour\r\nfive【参考资料】 ")}}},
         {{"rewrites", {{{"labelKey", "news"}, {"description", "One two three\n\nfour \nfive"}, {"original", ""}}}}}},
        {"a description of 600 characters",
         {{"labels", {"news"}}, {"rewrites", {rewrite("news", repeat_text("新", 600))}}},
         {{"rewrites", {{{"labelKey", "news"}, {"description", repeat_text("新", 500)}, {"original", ""}}}}}},
        {"labels without rewrites: no plan", {{"labels", {"news"}}}, nullptr},
        {"noFit with empty lists kept", {{"issue", "label"}, {"noFit", true}},
         {{"labels", json::array()}, {"rewrites", json::array()}, {"noFit", true}}},
        {"noFit as text does not count", {{"issue", "label"}, {"noFit", "true"}}, nullptr},
    };
    for (const auto& row : cases) {
        const json plan = read(row.proposal);
        if (row.plan.is_null()) {
            EXPECT_TRUE(plan.is_null()) << row.what << ": " << plan.dump();
            continue;
        }
        ASSERT_TRUE(plan.is_object()) << row.what;
        // Most rows name no issue, so this shows that a labels field alone selects the label kind.
        EXPECT_EQ(plan["issue"], "label") << row.what;
        for (const auto& [key, value] : row.plan.items()) EXPECT_EQ(plan[key], value) << row.what << " " << key;
    }
}

// Covers values that are not objects, objects with neither a handling nor labels, and an unknown
// issue. All must end in the empty alternative of the plan, not in an exception.
TEST(FeedbackPlan, WhatIsNoPlan) {
    for (const json& proposal : {json(nullptr), json::array({1}), json("skip"), json::object(), json(3),
                                 json{{"issue", "other"}}, json{{"note", "x"}}})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(read_feedback_plan(proposal, mail_context())))
            << proposal.dump();
    // A default-built plan holds that same empty alternative and is written as null, which is what
    // the null rows of the tables above rely on.
    EXPECT_TRUE(feedback_plan_to_json(FeedbackPlan{}).is_null());
}

// A plan that has been written out can come back as a proposal, so cleaning must settle after one
// pass. A step that changed its own output would alter the plan on its way back.
TEST(FeedbackPlan, ReadingAPlanAgainGivesTheSamePlan) {
    // "Invoice 2024-001" becomes "Invoice #-#", which has no digits left to mask. The second
    // proposal names its label through "label" as "News"; the written plan holds "labelKey" with
    // "news", so the second read takes the other path to the same label.
    const json proposals[] = {
        {{"handling", "handle"}, {"rule", "  Needs   a reply "}, {"subjectHint", "Invoice 2024-001"}, {"conflicts", {4}}},
        {{"labels", {"news", "bill"}}, {"rewrites", {{{"label", "News"}, {"description", "Papers\n\n\nand more"}}}}},
    };
    for (const json& proposal : proposals) {
        const json once = read(proposal);
        EXPECT_EQ(read(once), once) << proposal.dump();
    }
}

TEST(FeedbackPlan, RulesChangedAndConflictsAndRewriteObjects) {
    const ApiError zh = rules_changed_error("zh");
    EXPECT_EQ(zh.status, 409);
    EXPECT_EQ(zh.code, "rules_changed");
    EXPECT_EQ(zh.message, "规则刚变过，请回到聊天重新确认");
    EXPECT_FALSE(zh.request_id);
    EXPECT_EQ(rules_changed_error("en").message, "The rules just changed. Please go back to the chat and confirm again.");
    // As with the update notes, only the exact code "en" gives the English text.
    EXPECT_EQ(rules_changed_error("en-US").message, zh.message);

    std::vector<GuidanceRule> rules(4);
    // Each note records the rule's starting position, so the survivors can be recognised after the
    // others are removed.
    for (std::size_t i = 0; i < rules.size(); ++i) rules[i].note = std::to_string(i);
    std::vector<std::string> kept;
    // Conflicts are positions in the list as it stood before any removal, in any order. Taking out
    // 3 and 1 leaves 0 and 2, and 9 lies past the end and is ignored.
    for (const auto& rule : rules_without_conflicts(rules, {3, 1, 9})) kept.push_back(rule.note);
    EXPECT_EQ(kept, (std::vector<std::string>{"0", "2"}));

    const json proposal = json::parse(R"({"rewrites":[1,{"labelKey":"a"},"x",{"label":"b"}]})");
    const auto objects = rewrite_objects(proposal);
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->size(), 2u);
    // Entries that are not objects are skipped, so index 1 here is the fourth entry of the list.
    // The inner star opens the optional, the outer one the element.
    EXPECT_EQ(*(*objects)[1], json({{"label", "b"}}));
    // A missing "rewrites" field, or one that is not a list, gives no value at all, so callers
    // must test the result before using it.
    EXPECT_FALSE(rewrite_objects(json::object()));
    EXPECT_FALSE(rewrite_objects(json{{"rewrites", "x"}}));
}

}  // namespace
}  // namespace corvane
