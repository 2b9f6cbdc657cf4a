// Confirming a label plan against the gateway stand-in: the procedure's parameters as it recorded
// them, the refusals and result shapes it may answer, the mail's correction and its failure, the
// audit rows, and the notices in both languages.
#include "api/feedback/label_rule_confirm.h"

#include <gtest/gtest.h>

#include "api/feedback/context.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// The name serves three uses below: scripting the reply, finding the recorded request, and as the
// key that some replies are wrapped in.
constexpr const char* kProcedure = "apply_personal_label_rule";
// This text goes in with the loaded context, and RefusalTextsByLanguage expects it back for a
// refusal that carries no code.
const LocalizedText kLabelRuleConfirmFallback{"没有改成，请稍后重试",
                                              "That didn't work. Please try again later."};
// 2026-03-31T08:30:00.250Z
const SysTime kLabelRuleConfirmNow = SysTime(std::chrono::milliseconds(1'774'945'800'250));

class ConfirmLabelRule : public test_support::EmailWorld {
protected:
    void SetUp() override {
        EmailWorld::SetUp();
        add_label("bill", "Bills", "Money owed");
        add_label("news", "News", "Papers");
        add_label("trip", "Trips", "");
    }

    // The counter is raised before use, so the labels get sort orders 1, 2 and 3. Examples start
    // empty, which the admin test at the end depends on.
    void add_label(const std::string& key, const std::string& name, const std::string& description) {
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key},
                          {"name", name}, {"description", description}, {"enabled", true},
                          {"sort_order", ++order}, {"examples", ""}});
    }

    // The subject matters to the admin test, which expects it among the examples of a label.
    std::string mail(std::vector<std::string> labels) {
        return seed_mail({{"sender_address", "ann@shop.example"}, {"ai_labels", labels},
                          {"subject", "Invoice 7 from the shop"}, {"handling_state", "open"}});
    }

    // A fatal gtest assertion can stand only in a function returning void, so a failed load throws
    // here instead, which gtest reports as a failure of the running test.
    FeedbackContext loaded(const std::string& id, const std::string& lang = "zh") {
        auto loaded = load_feedback_context(state, context(), id, lang, kLabelRuleConfirmFallback);
        if (!loaded) throw std::runtime_error(loaded.error().message);
        return std::move(*loaded);
    }

    // A rewrite lists the key, the new description and then the original one, the last two being
    // easy to swap. The default rewrites "bill" alone, whatever labels the plan gives to the mail.
    static LabelPlan plan(std::vector<std::string> labels,
                          std::vector<LabelRewrite> rewrites = {{"bill", "Bills and invoices", "Money owed"}}) {
        return LabelPlan{std::move(labels), std::move(rewrites), false};
    }

    // The context is loaded anew on each call, so it sees the mail's labels as stored at that
    // moment. The clock is fixed, which makes the start of the seed period predictable.
    ApiResult<json> confirm(const std::string& id, const LabelPlan& plan, const std::string& lang = "zh") {
        return confirm_label_rule(state, context(), loaded(id, lang), plan, kLabelRuleConfirmNow);
    }

    void script_result(json body) {
        standin->script({{"name", kProcedure}, {"target", "rpc"}, {"reply", std::move(body)}, {"times", 1}});
    }

    // An unknown id gives null, which equals no label list, so a lost mail fails the comparison.
    json mail_labels(const std::string& id) {
        for (const auto& row : standin->control("GET", "rows/email_messages"))
            if (row["id"] == id) return row["ai_labels"];
        return nullptr;
    }

    // This is a running total, so a test with several confirmations has to compare the difference.
    std::size_t corrections() { return standin->requests("*/rpc/apply_email_label_correction_with_evidence").size(); }

    // Other audit rows may lie in the same table, so both action and source are matched. The
    // action is tested first, and the changes are looked into only for label updates, because
    // value() throws on anything but an object.
    json label_audits() {
        json out = json::array();
        for (const auto& row : standin->control("GET", "rows/audit_logs"))
            if (row.value("action", "") == "email_label.update" && row["changes"].value("source", "") == "works_feedback_chat")
                out.push_back(row);
        return out;
    }

    int order = 0;
};

TEST_F(ConfirmLabelRule, PublishesTheRuleWithItsSeedAndCorrectsTheMail) {
    const std::string id = mail({"news"});
    // Both target labels are rewritten here, so the list of rewrites, the notices and the audits
    // must each have two entries in the plan's order.
    auto answer = confirm(id, plan({"bill", "trip"}, {{"bill", "Bills and invoices", "Money owed"},
                                                      {"trip", "Journeys", ""}}));
    ASSERT_TRUE(answer) << answer.error().message;

    const json runs = standin->control("GET", "rows/personal_label_rule_runs");
    ASSERT_EQ(runs.size(), 1u);
    // Each rewrite carries the description it started from beside the new one. The empty original
    // of "trip" is sent as an empty text, not left out.
    EXPECT_EQ(runs[0]["p_rewrites"],
              json::parse(R"([{"key":"bill","original":"Money owed","description":"Bills and invoices"},
                              {"key":"trip","original":"","description":"Journeys"}])"));
    // The period starts 30 days before the fixed clock: 31 March 08:30:00.250 goes back to 1 March
    // at the same time, milliseconds kept.
    EXPECT_EQ(runs[0]["p_seed"], (json{{"label_keys", {"bill", "trip"}}, {"profile_id", profile_id},
                                      {"current_email_id", id}, {"since", "2026-03-01T08:30:00.250Z"}}));
    // The actor and the scope are checked on the request itself, as it was sent to the procedure.
    const json sent = standin->requests(std::string("*/rpc/") + kProcedure).back()["body"];
    EXPECT_EQ(sent["p_actor_profile_id"], profile_id);
    EXPECT_EQ(sent["p_organization_id"], organization_id);
    EXPECT_EQ(sent["p_team_id"], team_id);

    // The targets replace the mail's labels and are not added to them: "news" is gone.
    EXPECT_EQ(mail_labels(id), json({"bill", "trip"}));
    EXPECT_EQ((*answer)["email"], (json{{"outcome", "changed"}, {"labels", {"bill", "trip"}}}));
    EXPECT_EQ((*answer)["runId"], runs[0]["run_id"]);
    // The order is fixed: one notice for each rewritten rule, then the background run, then the
    // mail. Labels appear by name, not by key or by their new description.
    EXPECT_EQ((*answer)["notices"],
              json({"已更新『Bills』的判断规则，以后的新邮件按新规则分类", "已更新『Trips』的判断规则，以后的新邮件按新规则分类",
                    "最近 30 天同类的邮件正在后台按新的判断规则重新分类", "这一封的分类已改为『Bills、Trips』"}));

    const json audits = label_audits();
    // One audit row is written per rewritten label, although a single run and a single mail stand
    // behind both.
    ASSERT_EQ(audits.size(), 2u);
    EXPECT_EQ(audits[0]["resource_id"], "bill");
    EXPECT_EQ(audits[1]["resource_id"], "trip");
    // The row joins the change of the rule with what happened to the mail. As it holds the outcome
    // and the labels afterwards, it can be written only once the correction has been tried.
    EXPECT_EQ(audits[0]["changes"],
              (json{{"name", "Bills"},
                    {"changes", {{"description", {{"from", "Money owed"}, {"to", "Bills and invoices"}}}}},
                    {"source", "works_feedback_chat"},
                    {"run_id", runs[0]["run_id"]},
                    {"email_message_id", id},
                    {"email_labels_before", {"news"}},
                    {"email_labels_after", {"bill", "trip"}},
                    {"email_outcome", "changed"}}));
    // The rule lives on in the gateway for this profile.
    const json rules = standin->control("GET", "rows/personal_label_rules");
    EXPECT_EQ(rules.size(), 2u);
}

// Current and target labels are compared as sets. The rule itself is published in every case; only
// the correction of the mail is skipped when nothing would change.
TEST_F(ConfirmLabelRule, TheMailIsCorrectedUnlessItCarriesExactlyTheTargets) {
    const struct {
        const char* what;
        std::vector<std::string> current, targets;
        const char* outcome;
        std::size_t corrections;
    } cases[] = {
        {"the targets in another order", {"news", "bill"}, {"bill", "news"}, "unchanged", 0},
        {"the targets and one more", {"bill", "news", "trip"}, {"bill", "news"}, "changed", 1},
        {"one target missing", {"bill"}, {"bill", "news"}, "changed", 1},
        {"the same labels", {"bill"}, {"bill"}, "unchanged", 0},
    };
    for (const auto& row : cases) {
        const std::string id = mail(row.current);
        // The world is shared by all rows of the loop, so the corrections of earlier rows are
        // subtracted.
        const std::size_t before = corrections();
        auto answer = confirm(id, plan(row.targets));
        ASSERT_TRUE(answer) << row.what << ": " << answer.error().message;
        EXPECT_EQ((*answer)["email"]["outcome"], row.outcome) << row.what;
        EXPECT_EQ(corrections() - before, row.corrections) << row.what;
        // A skipped mail keeps its own order: in the first row it stays "news", "bill" even though
        // the plan names "bill" first.
        const json after = row.corrections ? json(row.targets) : json(row.current);
        EXPECT_EQ((*answer)["email"]["labels"], after) << row.what;
        EXPECT_EQ(mail_labels(id), after) << row.what;
        const json notices = (*answer)["notices"];
        // The last notice speaks of a change only if there was one. The other wording is not
        // compared here.
        EXPECT_EQ(notices.back().get<std::string>().starts_with("这一封的分类已改为"), row.corrections == 1) << row.what;
    }
}

// The procedure's result may come bare, in a one-element list, under the procedure's name, or
// both. Success needs ok to be the JSON value true: the text "true" and the number 1 count as
// refusals. A code that is missing or not a text is logged as "unknown".
TEST_F(ConfirmLabelRule, RefusalsAndResultShapes) {
    const std::string run = "11111111-2222-4333-8444-555555555555";
    // The name and the before and after texts come from the procedure's reply, so the answer must
    // return them unaltered rather than rebuild them from the plan.
    const json one_label = json::array({{{"key", "bill"}, {"name", "Bills"}, {"before", "a"}, {"after", "b"}}});
    const json ok = {{"ok", true}, {"run_id", run}, {"labels", one_label}};
    const struct {
        const char* what;
        json reply;  // the scripted procedure reply
        int status;  // 0: the rule is applied
        const char* code;
        const char* log;  // a line the failure logs
    } cases[] = {
        {"wrapped in a one-element list", {{"body", json::array({ok})}}, 0, nullptr, nullptr},
        {"under the procedure's name", {{"body", {{kProcedure, ok}}}}, 0, nullptr, nullptr},
        {"under the name in a list", {{"body", json::array({{{kProcedure, ok}}})}}, 0, nullptr, nullptr},
        {"ok as a text", {{"body", {{"ok", "true"}, {"run_id", run}}}}, 502, nullptr, "[FEEDBACK] 更新分类规则失败：unknown"},
        {"ok as 1", {{"body", {{"ok", 1}, {"run_id", run}}}}, 502, nullptr, "[FEEDBACK] 更新分类规则失败：unknown"},
        {"another code", {{"body", {{"ok", false}, {"code", "label_locked"}}}}, 502, nullptr,
         "[FEEDBACK] 更新分类规则失败：label_locked"},
        {"a numeric code", {{"body", {{"ok", false}, {"code", 42}}}}, 502, nullptr, "[FEEDBACK] 更新分类规则失败：unknown"},
        {"rules changed", {{"body", {{"ok", false}, {"code", "rules_changed"}}}}, 409, "rules_changed", nullptr},
        {"no such procedure", {{"status", 404}, {"body", {{"code", "PGRST202"}, {"message", "no function"}}}}, 503,
         "schema_missing", "[FEEDBACK] apply_personal_label_rule 不可用："},
        {"a gateway failure", {{"status", 500}, {"body", {{"message", "boom"}}}}, 502, nullptr, "[SERVER] "},
    };
    for (const auto& row : cases) {
        const std::string id = mail({"news"});
        // Each row scripts one reply and uses it up with one confirmation, so rows do not disturb
        // each other.
        script_result(row.reply);
        // A new capture for each row keeps a line logged by an earlier row from satisfying this
        // one.
        test_support::LogCapture log;
        auto answer = confirm(id, plan({"bill"}));
        if (row.status == 0) {
            ASSERT_TRUE(answer) << row.what << ": " << answer.error().message;
            // All wrappings must lead to the same run id and labels.
            EXPECT_EQ((*answer)["runId"], run) << row.what;
            EXPECT_EQ((*answer)["labels"], one_label) << row.what;
            EXPECT_EQ(mail_labels(id), json({"bill"})) << row.what;
            // The checks below hold for refusals only.
            continue;
        }
        ASSERT_FALSE(answer) << row.what;
        EXPECT_EQ(answer.error().status, row.status) << row.what;
        // Only some failures give the client a code to act on, such as "rules_changed" with 409.
        // For "label_locked" the answer has no code, and the reason stands in the log alone.
        EXPECT_EQ(answer.error().code, row.code ? std::optional<std::string>(row.code) : std::nullopt) << row.what;
        if (row.log) {
            EXPECT_TRUE(log.contains(row.log)) << row.what;
        }
        // Nothing is written after a refusal: the mail keeps its labels and no audit is made.
        EXPECT_EQ(mail_labels(id), json({"news"})) << row.what;
    }
    // Three rows were applied with one label each, so three audits prove that the seven refusals
    // added none.
    EXPECT_EQ(label_audits().size(), 3u);
    EXPECT_TRUE(standin->control("GET", "rows/personal_label_rule_runs").empty());
}

// Only the exact tag "en" gives English; "en-US" gets the Chinese text. One mail serves all rows,
// because a refusal leaves it untouched.
TEST_F(ConfirmLabelRule, RefusalTextsByLanguage) {
    const std::string id = mail({"news"});
    const struct {
        json body;
        const char* lang;
        const char* text;
    } cases[] = {
        {{{"ok", false}, {"code", "rules_changed"}}, "zh", "规则刚变过，请回到聊天重新确认"},
        {{{"ok", false}, {"code", "rules_changed"}}, "en", "The rules just changed. Please go back to the chat and confirm again."},
        {{{"ok", false}, {"code", "rules_changed"}}, "en-US", "规则刚变过，请回到聊天重新确认"},
        {{{"ok", false}}, "en", "That didn't work. Please try again later."},
        {{{"ok", false}}, "zh", "没有改成，请稍后重试"},
    };
    for (const auto& row : cases) {
        script_result({{"body", row.body}});
        auto answer = confirm(id, plan({"bill"}), row.lang);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, row.text) << row.lang;
    }
    // A procedure the gateway does not know has a text of its own, different from the general
    // fallback, because the service as a whole is unavailable.
    standin->script({{"name", kProcedure}, {"target", "rpc"}, {"times", 1},
                     {"reply", {{"status", 404}, {"body", {{"code", "PGRST202"}}}}}});
    auto missing = confirm(id, plan({"bill"}), "en");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "The service isn't available right now. Please try again later.");
}

// A success without details is still a success: the rule is taken as published and the mail is
// corrected. Missing labels become an empty list and a missing run id becomes null.
TEST_F(ConfirmLabelRule, AResultWithoutLabelsOrRunId) {
    const std::string id = mail({"news"});
    script_result({{"body", {{"ok", true}}}});
    auto answer = confirm(id, plan({"bill"}));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["labels"], json::array());
    EXPECT_TRUE((*answer)["runId"].is_null());
    // Without labels in the result there is no notice per rule, but the other two remain. The name
    // "Bills" in the last one therefore does not depend on the procedure's reply.
    EXPECT_EQ((*answer)["notices"],
              json({"最近 30 天同类的邮件正在后台按新的判断规则重新分类", "这一封的分类已改为『Bills』"}));
    // Audits follow the labels of the result, not the rewrites of the plan, so an empty result
    // leaves none.
    EXPECT_TRUE(label_audits().empty());

    // A key or name that is not a text is read as an empty text, and the label still gets its
    // audit and its notice. Dropping it would leave a changed rule without a trace.
    script_result({{"body", {{"ok", true}, {"labels", {{{"key", 7}, {"name", nullptr}, {"before", "a"}, {"after", "b"}}}}}}});
    auto keyless = confirm(mail({"news"}), plan({"bill"}));
    ASSERT_TRUE(keyless) << keyless.error().message;
    const json audits = label_audits();
    // The first confirmation wrote no audit, so this row belongs to the second.
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["resource_id"], "");
    EXPECT_TRUE(audits[0]["changes"]["run_id"].is_null());
    EXPECT_EQ((*keyless)["notices"][0], "已更新『』的判断规则，以后的新邮件按新规则分类");
}

// The rule is published before the mail is corrected, and a failure of the second step does not
// undo the first. The answer is therefore a success whose email part says "failed".
TEST_F(ConfirmLabelRule, AFailedCorrectionKeepsTheRuleAndAsksForTheInbox) {
    const std::string id = mail({"news"});
    standin->fault({{"path", "*/rpc/apply_email_label_correction_with_evidence"}, {"status", 500}, {"times", 1}});
    test_support::LogCapture log;
    auto answer = confirm(id, plan({"bill", "gone"}), "en");
    ASSERT_TRUE(answer) << answer.error().message;
    // After a failure the labels reported are those the mail still has, not the targets.
    EXPECT_EQ((*answer)["email"], (json{{"outcome", "failed"}, {"labels", {"news"}}}));
    // The notices about the rule stay, and only the last one changes, telling the user to correct
    // the mail by hand.
    EXPECT_EQ((*answer)["notices"],
              json({"Updated the rule for \"Bills\". New emails will be categorized with it",
                    "Similar emails from the last 30 days are being re-categorized with the new rule in the background",
                    "This email wasn't changed: please change it in the inbox later"}));
    EXPECT_TRUE(log.contains("[FEEDBACK] 分类规则已更新，改这一封失败："));
    EXPECT_EQ(mail_labels(id), json({"news"}));
    EXPECT_EQ(standin->control("GET", "rows/personal_label_rules").size(), 1u);
    const json audits = label_audits();
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["changes"]["email_outcome"], "failed");
    // The audit must not claim a change that did not happen, so the labels afterwards equal those
    // before.
    EXPECT_EQ(audits[0]["changes"]["email_labels_after"], json({"news"}));
}

// Quotes and separators follow the language: English quotes each label on its own, Chinese puts
// the whole list inside one pair of brackets. As with the refusals, "en-US" is not English here.
TEST_F(ConfirmLabelRule, TheChangedNoticeNamesEachLabel) {
    const struct {
        const char* lang;
        const char* notice;
    } cases[] = {
        {"en", "This email is now in \"Bills\", \"unknown-key\""},
        {"zh", "这一封的分类已改为『Bills、unknown-key』"},
        {"en-US", "这一封的分类已改为『Bills、unknown-key』"},
    };
    for (const auto& row : cases) {
        // A key the catalogue lacks stands as itself; the stand-in's correction takes any key.
        auto answer = confirm(mail({"news"}), plan({"bill", "unknown-key"}), row.lang);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ((*answer)["notices"].back(), row.notice) << row.lang;
    }
}

// Any tag other than "en" shown here, the empty one included, falls back to Chinese. The reason is
// appended as given.
TEST(FeedbackNotices, UnchangedNoticeAndRuleNotices) {
    EXPECT_EQ(format_email_unchanged_notice("en", "why"), "This email wasn't changed: why");
    EXPECT_EQ(format_email_unchanged_notice("en-US", "why"), "这一封没改：why");
    EXPECT_EQ(format_email_unchanged_notice("", "why"), "这一封没改：why");
    // Null and an object are not lists of labels, so they give no notices and raise no error.
    EXPECT_TRUE(label_rule_notices(nullptr, "en").empty());
    EXPECT_TRUE(label_rule_notices(json::object(), "en").empty());
    // The name 3 is not a text and becomes empty, but the entry keeps its notice, so the number of
    // notices still matches the number of rules.
    EXPECT_EQ(label_rule_notices(json::array({{{"name", "A"}}, {{"name", 3}}}), "en"),
              (std::vector<std::string>{"Updated the rule for \"A\". New emails will be categorized with it",
                                        "Updated the rule for \"\". New emails will be categorized with it"}));
}

// The same world and helpers run under another role, because the effect on a label's examples is
// tested for a team admin.
class ConfirmLabelRuleAsAdmin : public ConfirmLabelRule {
protected:
    std::string role() const override { return "team_admin"; }
};

// Going from "news" to "bill" adds one label, and the correction stores the mail's subject as an
// example of it. The examples were empty before, so the subject stands there alone.
TEST_F(ConfirmLabelRuleAsAdmin, ACorrectionTeachesTheAddedLabelTheSubject) {
    const std::string id = mail({"news"});
    auto answer = confirm(id, plan({"bill"}));
    ASSERT_TRUE(answer) << answer.error().message;
    for (const auto& label : standin->control("GET", "rows/email_labels"))
        if (label["key"] == "bill") {
            EXPECT_EQ(label["examples"], "Invoice 7 from the shop");
        }
}

}  // namespace
}  // namespace corvane
