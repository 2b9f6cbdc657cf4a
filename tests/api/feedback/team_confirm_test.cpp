// The team feedback confirm (POST ai-guidance/feedback-chat/confirm) against the stand-in: the
// strands applied in their order with the writes the gateway saw, each refusal before anything is
// written, repeats recognised from the data, partial saves reported per strand, and the errors of
// the gateway at each step.
#include <gtest/gtest.h>

#include <chrono>

#include "api/feedback/team_feedback_fixes.h"
#include "api/feedback/team_feedback_workflow.h"
#include "base/uuid.h"
#include "support/email_world.h"
#include "support/log_capture.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LogCapture;
using test_support::repeat_text;

constexpr const char* kTeamConfirmPath = "ai-guidance/feedback-chat/confirm";

// Gives each test a team with seven labels, one mail labelled "news" and the caller as an active
// member. The helpers fall into three groups: those that seed rows, those that build request
// bodies, and those that read back what was stored or which writes were made. Tests compare the
// answer with both, since an answer alone would not prove that anything was saved.
class TeamFeedbackConfirm : public test_support::EmailWorld {
protected:
    void SetUp() override {
        EmailWorld::SetUp();
        // Only "bill" has a name that differs from its key, which lets a test send the name
        // "Bills" and expect the key back. The comparison goes through std::string because two
        // const char pointers would be compared by address.
        for (const char* key : {"bill", "news", "a", "b", "c", "d", "e"}) label(key, key == std::string("bill") ? "Bills" : key);
        // The capital in the sender's domain matters: the importance test expects the stored
        // example to hold "shop.example". The starting label "news" is what the tests look for
        // when a refused fix must have left the mail alone.
        mail = seed_mail({{"ai_labels", {"news"}}, {"sender_address", "ann@Shop.example"}, {"subject", "Invoice 7"}});
        // role() is virtual and SetUp runs on the finished object, so the admin fixture gets a
        // team_admin row from this same line.
        standin->control("POST", "rows/team_members", {{"organization_id", organization_id}, {"team_id", team_id},
                                                       {"profile_id", profile_id}, {"role", role()}, {"status", "active"}});
    }

    void label(const std::string& key, const std::string& name, const std::string& description = "") {
        // sort_order rises with each call, so labels sort in the order they were added: the seven
        // of SetUp get 1 to 7, and one added by a test gets 8.
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key}, {"name", name},
                          {"description", description}, {"enabled", true}, {"sort_order", ++order}});
    }

    std::string rule(const std::string& name, json fields = json::object()) {
        json row = {{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id}, {"name", name},
                    {"enabled", true}, {"priority", 10}, {"label_keys", json::array()}, {"assignee_profile_id", profile_id}};
        // Fields given by the test replace the defaults key by key, so a test states only what
        // matters to it, such as the priority. The id is made here and returned for use as
        // "ruleId".
        row.update(fields);
        standin->control("POST", "rows/team_work_assign_rules", row);
        return row["id"];
    }

    // A draft guidance version holding `examples` examples.
    void draft(int examples) {
        // Started explicitly as an array, since a default json value is null and zero examples
        // would otherwise be stored as null.
        json items = json::array();
        // Each example has its own subject and note, so none of them equals the example an
        // importance fix adds and none can pass for a repeat of it.
        for (int i = 0; i < examples; ++i) items.push_back({{"sender_domain", ""}, {"subject", "s" + std::to_string(i)},
                            {"expected", {{"note", "n" + std::to_string(i)}}}});
        standin->control("POST", "rows/ai_guidance_versions",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"status", "draft"}, {"version_no", 1},
                          {"revision", 1}, {"content", {{"examples", items}}}});
    }

    // Labels are passed through untouched, so a test can mix keys, names, duplicates and unknown
    // entries. A braced list with a single string, as in classification({"bill"}), becomes a JSON
    // array of one.
    json classification(json labels, const std::string& instruction = "这类是账单") {
        return {{"emailId", mail}, {"issueType", "classification"}, {"labels", std::move(labels)},
                {"classificationInstruction", instruction}};
    }
    // Sends no "labels" field, and the answers to it are expected to carry null labels. The hint
    // ends in a run of digits, while the stored subject is expected to read "Invoice #".
    json importance(const std::string& note = "这类不用回复") {
        return {{"emailId", mail}, {"issueType", "importance_action"}, {"importanceActionInstruction", note},
                {"subjectHint", "Invoice 12345678"}};
    }

    Answer confirm(const json& body, const std::string& lang = "zh") {
        return call("POST", kTeamConfirmPath, body.dump(), lang);
    }

    json rows(const std::string& table) { return standin->control("GET", "rows/" + table); }

    // "METHOD table" of every write the gateway saw, in order.
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        // The request log grows over the whole test, so a test that checks exact writes calls
        // forget_requests() just before the confirm.
        for (const auto& request : standin->requests("*/api/v1/*")) {
            if (request["method"] == "GET") continue;
            const std::string path = request["path"];
            // Keeps only the last path segment, so a procedure and a table look alike: a call to
            // rpc/ensure_ai_guidance_draft appears as "POST ensure_ai_guidance_draft". Each method
            // other than GET counts as a write, even a procedure call that ends up changing
            // nothing.
            out.push_back(request["method"].get<std::string>() + " " + path.substr(path.rfind('/') + 1));
        }
        return out;
    }

    json mail_labels() { return mail_row(mail)["ai_labels"]; }

    json draft_examples() {
        for (const auto& row : rows("ai_guidance_versions"))
            if (row["status"] == "draft") return row["content"]["examples"];
        // Without a draft the result is null, whose size() is 0, so a check for one example fails
        // normally.
        return nullptr;
    }

    std::vector<json> audits(const std::string& action) {
        std::vector<json> out;
        for (const auto& row : rows("audit_logs"))
            if (row["action"] == action) out.push_back(row);
        return out;
    }

    void script_rpc(const std::string& name, json reply) {
        // The reply serves a single call, so a loop has to script its reply again for each row.
        standin->script({{"target", "rpc"}, {"name", name}, {"reply", std::move(reply)}, {"times", 1}});
    }

    std::string mail;
    int order = 0;
};

// Runs the same set-up with the caller as team_admin, the role whose "workflow" field is read. The
// rule changes are tested on this fixture, while a member's workflow strand ends as "not_allowed".
class TeamFeedbackConfirmAdmin : public TeamFeedbackConfirm {
protected:
    std::string role() const override { return "team_admin"; }

    // The labels here are the categories the rule should recognise, not a correction of the mail,
    // which is why the classification outcome of such a fix is "skipped".
    json workflow_fix(json workflow, json labels = json{"bill"}) {
        return {{"emailId", mail}, {"issueType", "workflow"}, {"labels", std::move(labels)},
                {"workflowInstruction", "账单交给 Ann"}, {"workflow", std::move(workflow)}};
    }
};

TEST_F(TeamFeedbackConfirm, AViewerIsRefusedBeforeTheBodyIsRead) {
    script_shell(shell_account("viewer"));
    // The shell cache is cleared after the viewer account is scripted, so that the call reads that
    // account and not one kept from before.
    clear_shell_cache(state);
    forget_requests();
    // The body is deliberately broken JSON. Getting 403 for it, and not an error about the body,
    // shows that the role is checked before parsing; the last check adds that the mail was not
    // even read.
    const Answer answer = call("POST", kTeamConfirmPath, "{nope", "en");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, (json{{"error", "Read-only members cannot confirm this email's categories"}}));
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(requests_to("email_messages", "GET").empty());
}

TEST_F(TeamFeedbackConfirm, AClassificationFixCorrectsTheMailsLabels) {
    forget_requests();
    // Four entries stand for two labels: "Bills" is the name of bill, "bill" its key, and "A"
    // matches a without regard to case. The result keeps the order of first appearance, bill then
    // a. The instruction of 290 characters must reach the procedure uncut.
    const Answer answer = confirm(classification({"Bills", "bill", "a", "A"}, repeat_text("长", 290)));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    // The count of 3 fits the change from news to bill and a: one label taken away and two added,
    // each of them a category that gains material for its rule.
    EXPECT_EQ(answer.body, (json{{"success", true},
                                 {"message", "这封邮件的分类已改，之后重新分析不会覆盖。本次分类纠错已加入 3 个分类的规则优化素材，"
                                             "未写入 AI 智能优化。"},
                                 {"labels", {"bill", "a"}},
                                 {"workflowApplied", false},
                                 {"ruleSuggestionCount", 3},
                                 {"partial", false},
                                 {"outcomes", {{"classification", "applied"}, {"workflow", "skipped"}, {"importanceAction", "skipped"}}}}));
    // Labels and evidence go in one procedure call, followed by the handling event. A separate
    // write to the mail would show up here.
    EXPECT_EQ(writes(), (std::vector<std::string>{"POST apply_email_label_correction_with_evidence", "POST email_handling_events"}));
    const json call_body = standin->requests("*/rpc/apply_email_label_correction_with_evidence").back()["body"];
    EXPECT_EQ(call_body["p_target_label_keys"], json({"bill", "a"}));
    EXPECT_EQ(call_body["p_instruction"], repeat_text("长", 290));
    EXPECT_EQ(call_body["p_actor_profile_id"], profile_id);
    EXPECT_EQ(mail_labels(), json({"bill", "a"}));
    const json event = rows("email_handling_events").back();
    // The event records the labels before and after, so the old ones must be known before the
    // correction replaces them.
    EXPECT_EQ(event["metadata"], (json{{"from", {"news"}}, {"to", {"bill", "a"}}}));

    // The same again changes nothing and says so.
    const Answer again = confirm(classification({"bill", "a"}));
    // The mail already has bill and a, so the confirm still succeeds but reports "unchanged" with
    // a count of 0.
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.body["message"], "分类没有变化，因此没有新增分类规则优化素材。");
    EXPECT_EQ(again.body["outcomes"]["classification"], "unchanged");
    EXPECT_EQ(again.body["ruleSuggestionCount"], 0);
}

TEST_F(TeamFeedbackConfirm, LabelChecksComeBeforeAnyWrite) {
    // The blanks around the description are deliberate. The new label tried at the end has the
    // same text without them and the name in capitals, and it must still be recognised as this
    // one.
    label("quote", "Quote", " Price offers ");
    const json new_quote = {{"name", "QUOTE"}, {"description", "Price offers"}};
    // Labels are resolved before they are counted. The English row sends seven entries, but
    // "Bills" repeats bill, so six remain and the limit of 5 is broken. An unknown key such as
    // "nope" is dropped, which leaves none. Five labels plus a new one would make six and get
    // their own text. The lambdas run on the spot to add a field to a body.
    const struct {
        const char* what;
        json body;
        const char* lang;
        int status;
        std::string error;
    } cases[] = {
        {"six labels", classification({"bill", "news", "a", "b", "c", "d"}), "zh", 400, "一封邮件最多 5 个分类"},
        {"six labels in English", classification({"bill", "news", "a", "b", "c", "Bills", "d"}), "en", 400,
         "An email can have at most 5 categories"},
        {"no label at all", classification({"nope"}), "zh", 400, "请至少留下一个分类，或新建一个"},
        {"five and a new one", [&] {
             json b = classification({"bill", "news", "a", "b", "c"});
             b["newLabel"] = {{"name", "报价单"}, {"description", "报价"}};
             return b;
         }(), "zh", 400, "一封邮件最多 5 个分类，先去掉一个再新建"},
        {"a taken name with another description", [&] {
             json b = classification({"bill"});
             b["newLabel"] = {{"name", "quote"}, {"description", "Something else"}};
             return b;
         }(), "en", 409, "A category named “quote” already exists. Choose another name."},
        {"a rule change without labels, as a member it is keep", [&] {
             json b = importance();
             b["labels"] = json::array();
             return b;
         }(), "zh", 200, ""},
    };
    for (const auto& row : cases) {
        forget_requests();
        const Answer answer = confirm(row.body, row.lang);
        EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body.dump();
        // The last row is accepted and does write, to the draft, so the checks for an error text
        // and for no writes apply only to the refused rows.
        if (row.error.empty()) continue;
        EXPECT_EQ(answer.body, (json{{"error", row.error}})) << row.what;
        EXPECT_TRUE(writes().empty()) << row.what;
    }
    // This holds after the accepted row too, since an importance fix leaves the mail's labels
    // alone.
    EXPECT_EQ(mail_labels(), json({"news"}));

    // A name and description the catalogue has: that label is reused, nothing is created.
    json reuse = classification({"bill"});
    reuse["newLabel"] = new_quote;
    forget_requests();
    const Answer reused = confirm(reuse);
    ASSERT_EQ(reused.status, 200) << reused.body.dump();
    EXPECT_TRUE(reused.body["message"].get<std::string>().starts_with("分类「QUOTE」已存在，本次没有重复创建。")) << reused.body;
    // The reused label appears under its catalogue key, after the labels that were sent, and
    // counts as part of the correction.
    EXPECT_EQ(reused.body["labels"], json({"bill", "quote"}));
    EXPECT_TRUE(standin->requests("*/rpc/create_email_label_with_correction").empty());
}

TEST_F(TeamFeedbackConfirm, ANewLabelIsCreatedWithTheCorrection) {
    // The name is padded with blanks, and the procedure must receive it trimmed. The new label is
    // not among the existing target keys, because its key is only known once the procedure has
    // created it.
    json body = classification({"bill"});
    body["newLabel"] = {{"name", " 报价单 "}, {"description", "报价和询价"}};
    forget_requests();
    const Answer answer = confirm(body);
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    const json created = standin->requests("*/rpc/create_email_label_with_correction").back()["body"];
    EXPECT_EQ(created["p_name"], "报价单");
    EXPECT_EQ(created["p_existing_target_label_keys"], json({"bill"}));
    EXPECT_EQ(created["p_email_message_id"], mail);
    const json labels = answer.body["labels"];
    // The new key is not known in advance, so the test asserts that there are two labels and then
    // compares the answer with what the mail holds instead of with a literal.
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_TRUE(answer.body["message"].get<std::string>().starts_with("已新建分类「报价单」。这封邮件的分类已改")) << answer.body;
    EXPECT_EQ(mail_labels(), labels);
    // Creating the label and correcting the mail is one call. There is no second call to the
    // correction procedure, so a refusal cannot leave a new label behind with the mail unchanged.
    EXPECT_EQ(writes(), (std::vector<std::string>{"POST create_email_label_with_correction", "POST email_handling_events"}));

    // The procedure's refusals and answers it cannot read.
    const struct {
        // Two known error names become a 409 with their own text, and the rest become a 502 that
        // asks for another try. The row with the list wraps its answer in an array and under the
        // procedure's name; that "boom" reaches the log shows the wrapping is removed before "ok"
        // is read.
        const char* what;
        json answer;
        int status;
        std::string error;
    } refusals[] = {
        {"label_limit", {{"ok", false}, {"error", "label_limit"}}, 409, "一封邮件最多 5 个分类"},
        {"duplicate_name", {{"ok", false}, {"error", "duplicate_name"}}, 409, "已经有叫「报价」的分类了，换个名字"},
        {"no ok", {{"created", true}}, 502, "没保存成，请再试一次"},
        {"another error under its name in a list",
         json::array({{{"create_email_label_with_correction", {{"ok", false}, {"error", "boom"}}}}}), 502,
         "没保存成，请再试一次"},
        {"no error text", {{"ok", false}}, 502, "没保存成，请再试一次"},
    };
    // Created before the loop so that one capture holds the lines of all rows, which are checked
    // together afterwards.
    LogCapture log;
    for (const auto& row : refusals) {
        script_rpc("create_email_label_with_correction", {{"body", row.answer}});
        json again = classification({"bill"});
        again["newLabel"] = {{"name", "报价"}, {"description", "报价"}};
        const Answer refused = confirm(again);
        EXPECT_EQ(refused.status, row.status) << row.what << ": " << refused.body.dump();
        EXPECT_EQ(refused.body["error"], row.error) << row.what;
    }
    EXPECT_TRUE(log.contains("[AI-GUIDANCE] 判错对话：新建分类原子操作返回了无法识别的结果"));
    EXPECT_TRUE(log.contains("[AI-GUIDANCE] 判错对话：原子新建分类失败：boom"));
    // The row with ok false and no error text is logged as "unknown", while the row without "ok"
    // counts as an unreadable answer and gets a different line.
    EXPECT_TRUE(log.contains("[AI-GUIDANCE] 判错对话：原子新建分类失败：unknown"));
}

TEST_F(TeamFeedbackConfirm, TheLabelCorrectionsAnswerIsReadStrictly) {
    LogCapture log;
    // A status of 200 from the procedure is not enough. ok false is a 502, and ok without
    // "changed" counts as unchanged with null labels. An evidence count of 1.5 is not a whole
    // number and gives 0 suggestions, although the correction itself still counts as applied.
    const struct {
        const char* what;
        json answer;
        int status;
        json labels;
        const char* outcome;
    } cases[] = {
        {"ok false", {{"ok", false}, {"error", "quota \"x\""}}, 502, nullptr, nullptr},
        {"ok without changed", {{"ok", true}}, 200, nullptr, "unchanged"},
        {"under its name", {{"apply_email_label_correction_with_evidence",
                             {{"ok", true}, {"changed", true}, {"target_label_keys", {"bill"}}, {"evidence_count", 1.5}}}},
         200, {"bill"}, "applied"},
    };
    for (const auto& row : cases) {
        script_rpc("apply_email_label_correction_with_evidence", {{"body", row.answer}});
        const Answer answer = confirm(classification({"bill"}));
        ASSERT_EQ(answer.status, row.status) << row.what << ": " << answer.body.dump();
        if (row.status != 200) {
            EXPECT_EQ(answer.body, (json{{"error", "没保存成，请再试一次"}}));
            // The error body has no labels or outcomes. The answer is const, and reading an absent
            // key of a const json object is undefined, so the loop must move on here.
            continue;
        }
        EXPECT_EQ(answer.body["labels"], row.labels) << row.what;
        EXPECT_EQ(answer.body["outcomes"]["classification"], row.outcome) << row.what;
        EXPECT_EQ(answer.body["ruleSuggestionCount"], 0) << row.what;
    }
    // The error is logged as JSON, with outer quotes and the inner ones escaped, so the expected
    // text carries both layers.
    EXPECT_TRUE(log.contains("[AI_FEEDBACK_CONFIRM] 邮件分类纠错写入失败：\"quota \\\"x\\\"\""));
    EXPECT_TRUE(log.contains("[AI-GUIDANCE] 判错对话：邮件分类纠错写入失败"));
}

TEST_F(TeamFeedbackConfirm, AnImportanceFixAddsOneExampleToTheDraft) {
    forget_requests();
    Answer answer = confirm(importance());
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["message"], "重要性 / 是否处理规则已写入 AI 智能优化草稿，未修改分类判断规则。试一试并发布后，初筛才会带上。");
    EXPECT_EQ(answer.body["labels"], nullptr);
    EXPECT_EQ(answer.body["outcomes"]["importanceAction"], "applied");
    // The draft is ensured first, then changed, and the audit row comes last, once the example is
    // stored.
    EXPECT_EQ(writes(), (std::vector<std::string>{"POST ensure_ai_guidance_draft", "PATCH ai_guidance_versions", "POST audit_logs"}));
    const json examples = draft_examples();
    ASSERT_EQ(examples.size(), 1u) << examples;
    // The example holds a generalised form of the mail: the domain in lower case without the
    // sender's name, and a "#" where the subject had digits.
    EXPECT_EQ(examples[0]["sender_domain"], "shop.example");
    EXPECT_EQ(examples[0]["subject"], "Invoice #");
    EXPECT_EQ(examples[0]["expected"]["note"], "这类不用回复");
    ASSERT_EQ(audits("ai_guidance.save_draft").size(), 1u);
    EXPECT_EQ(audits("ai_guidance.save_draft")[0]["changes"],
              (json{{"examples", 1}, {"source", "feedback_chat"}, {"team_id", team_id}}));
    EXPECT_EQ(mail_labels(), json({"news"}));

    // The same fix again finds its example: nothing is written but the audit row.
    forget_requests();
    answer = confirm(importance());
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["outcomes"]["importanceAction"], "applied");
    EXPECT_EQ(draft_examples().size(), 1u);
    // Ensuring the draft is a POST and is listed even when a draft exists. What proves the repeat
    // is the absence of a PATCH, together with the idempotent_retry mark on the audit row.
    EXPECT_EQ(writes(), (std::vector<std::string>{"POST ensure_ai_guidance_draft", "POST audit_logs"}));
    EXPECT_EQ(audits("ai_guidance.save_draft").back()["changes"]["idempotent_retry"], true);
}

TEST_F(TeamFeedbackConfirm, AFullDraftRefusesAnImportanceFixBeforeAnyLabelChange) {
    // Twenty is the limit itself, so the one example a fix adds would be the twenty-first.
    draft(20);
    json mixed = classification({"bill"});
    mixed["issueType"] = "mixed";
    mixed["importanceActionInstruction"] = "这类不用回复";
    // The importance-only body shows the refusal, and the mixed one shows its place in the order:
    // the room in the draft is checked before the label correction, or the mail would be changed
    // by a request that is then refused.
    for (const auto& [body, lang] : {std::pair{importance(), "zh"}, std::pair{mixed, "en"}}) {
        forget_requests();
        const Answer answer = confirm(body, lang);
        EXPECT_EQ(answer.status, 409);
        EXPECT_EQ(answer.body["code"], "examples_full");
        EXPECT_EQ(answer.body["error"], lang == std::string("en")
                                            ? "The draft already has 20 examples. Delete some in AI Optimization before confirming."
                                            : "草稿里的示例已满 20 条，请先到「AI 智能优化」删掉一些再确认");
        // No correction call may appear here for the mixed body, although its classification
        // strand could have been applied.
        EXPECT_EQ(writes(), (std::vector<std::string>{"POST ensure_ai_guidance_draft"}));
    }
    EXPECT_EQ(mail_labels(), json({"news"}));
}

TEST_F(TeamFeedbackConfirm, ADraftChangedMeanwhileIsTriedOnceMore) {
    draft(1);
    // Another client's edit just before the write: the write misses, the next try lands.
    const auto edit_before_write = [&](int revision) {
        // The simulated edit sets a new revision, so a write made against the revision read
        // earlier finds no row. It also empties the examples, which makes a write based on old
        // content visible.
        const json change = {{"table", "ai_guidance_versions"},
                             {"set", {{"revision", revision}, {"content", {{"examples", json::array()}, {"background", "x"}}}}}};
        standin->fault({{"path", "*/ai_guidance_versions"}, {"method", "PATCH"}, {"change", change}, {"times", 1}});
    };
    edit_before_write(50);
    Answer answer = confirm(importance());
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    // The draft began with one example and the other client removed it. One example now means the
    // second try built on the fresh content; reusing the content read first would give two.
    EXPECT_EQ(draft_examples().size(), 1u);
    EXPECT_EQ(draft_examples()[0]["expected"]["note"], "这类不用回复");

    // Twice in a row: not saved, and an importance-only fix says so with its 409.
    edit_before_write(60);
    // Two edits, each used once, cover the first write and its retry, and the different revisions
    // make both writes miss. The body below needs a new note, because the first note is already in
    // the draft and would pass as a repeat without any write.
    edit_before_write(61);
    answer = confirm(importance("另一句"), "en");
    EXPECT_EQ(answer.status, 409);
    // With no other strand to save, the lost write becomes the status of the whole answer. In a
    // mixed fix the same strand failing leaves a 200 and is reported in the outcomes.
    EXPECT_EQ(answer.body, (json{{"error", "Someone changed the draft, so this rule wasn't added. Add it again in AI Optimization."},
                                 {"labels", nullptr},
                                 {"partial", true}}));
}

TEST_F(TeamFeedbackConfirm, AMixedFixKeepsWhatSucceededWhenAStrandFails) {
    LogCapture log;
    json mixed = classification({"bill"});
    mixed["issueType"] = "mixed";
    mixed["importanceActionInstruction"] = "这类不用回复";
    mixed["workflowInstruction"] = "交给 Ann";
    // A member's workflow strand is not allowed; the draft write fails on the gateway.
    standin->fault({{"path", "*/ai_guidance_versions"}, {"method", "PATCH"}, {"status", 500}, {"times", 1}});
    const Answer answer = confirm(mixed);
    // The classification had already been applied when the draft write failed, so the answer stays
    // 200 and names the state of each strand. An error status would invite repeating the whole
    // fix.
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["outcomes"], (json{{"classification", "applied"}, {"workflow", "not_allowed"}, {"importanceAction", "failed"}}));
    EXPECT_EQ(answer.body["partial"], true);
    const std::string message = answer.body["message"];
    // Both notices sit inside a longer message, so they are searched for separately and the test
    // does not depend on the text around them.
    EXPECT_NE(message.find("规则要团队管理者改，这次没改。"), std::string::npos) << message;
    EXPECT_NE(message.find("其它已成功内容保持生效，但重要性 / 是否处理规则没有写入，请单独重新反馈这一项。"), std::string::npos) << message;
    EXPECT_EQ(mail_labels(), json({"bill"}));
    EXPECT_TRUE(log.contains("[AI_FEEDBACK_CONFIRM] 混合方案重要性分支失败："));
}

TEST_F(TeamFeedbackConfirm, GatewayFailuresAtEachStep) {
    LogCapture log;
    // "status" is what the gateway returns and "answered" what the client sees: a 403 stays 403
    // with a text about permission, while a 500 becomes 502. The rows go through the steps in
    // order, from reading the mail to the catalogue and the correction.
    const struct {
        const char* what;
        std::string path;
        const char* method;
        int status;
        int answered;
        std::string error;
    } cases[] = {
        {"the mail read refused", "*/email_messages", "GET", 403, 403, "没有权限访问这些数据，请重新登录后再试"},
        {"the catalogue read failing", "*/email_labels", "GET", 500, 502, "没保存成，请再试一次"},
        {"the correction failing", "*/rpc/apply_email_label_correction_with_evidence", "POST", 500, 502, "没保存成，请再试一次"},
    };
    for (const auto& row : cases) {
        // Each failure is used up by its own row, so the next row gets past that step and reaches
        // the one it is meant to test.
        standin->fault({{"path", row.path}, {"method", row.method}, {"status", row.status}, {"body", {{"message", "no"}}}, {"times", 1}});
        const Answer answer = confirm(classification({"bill"}));
        EXPECT_EQ(answer.status, row.answered) << row.what;
        EXPECT_EQ(answer.body, (json{{"error", row.error}})) << row.what;
    }
    EXPECT_TRUE(log.contains("[AI-GUIDANCE] 判错对话：corvane 服务出错了，请稍后再试"));
    // A handling event that cannot be written is only logged.
    standin->fault({{"path", "*/email_handling_events"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    // The labels differ from the mail's "news", so a handling event is due. By then the correction
    // has been made, and the failed event must not turn it into an error.
    const Answer answer = confirm(classification({"bill", "a"}));
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(log.contains("[AI_FEEDBACK_CONFIRM] 分类已改，处理记录没写上："));
}

TEST_F(TeamFeedbackConfirmAdmin, AnAddWidensTheRuleOnce) {
    const std::string id = rule("Bills to Ann", {{"label_keys", {"a", "b"}}});
    forget_requests();
    // The rule has a and b and the fix sends b and c. The result is a, b, c: the key already there
    // is not doubled and the new one goes at the end.
    Answer answer = confirm(workflow_fix({{"mode", "add"}, {"ruleId", id}}, json{"b", "c"}));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["message"], "「Bills to Ann」以后也认这些分类。");
    EXPECT_EQ(answer.body["outcomes"], (json{{"classification", "skipped"}, {"workflow", "applied"}, {"importanceAction", "skipped"}}));
    // Only the rule and the audit are written. The labels sent belong to the rule, so no
    // correction call for the mail may appear.
    EXPECT_EQ(writes(), (std::vector<std::string>{"PATCH team_work_assign_rules", "POST audit_logs"}));
    EXPECT_EQ(rows("team_work_assign_rules")[0]["label_keys"], json({"a", "b", "c"}));
    const json audit = audits("ai_feedback.workflow_update").back();
    EXPECT_EQ(audit["resource_type"], "team_assign_rule");
    EXPECT_EQ(audit["changes"]["before_labels"], json({"a", "b"}));
    EXPECT_EQ(audit["changes"]["after_labels"], json({"a", "b", "c"}));
    EXPECT_EQ(audit["changes"]["team_id"], team_id);

    forget_requests();
    answer = confirm(workflow_fix({{"mode", "add"}, {"ruleId", id}}, json{"b", "c"}));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["message"], "没有需要修改的内容。");
    EXPECT_EQ(answer.body["outcomes"]["workflow"], "unchanged");
    // Nothing is left to add, so the rule is not written, but the repeat still leaves an audit row
    // marked idempotent_retry.
    EXPECT_EQ(writes(), (std::vector<std::string>{"POST audit_logs"}));
    EXPECT_EQ(audits("ai_feedback.workflow_update").back()["changes"]["idempotent_retry"], true);
}

TEST_F(TeamFeedbackConfirmAdmin, AnAddThatCannotBeDoneFails) {
    json keys = json::array();
    // With 49 keys, one more would fit and two would make 51, over the limit of 50. The add is
    // refused as a whole: taking the first key and dropping the second would write a half-finished
    // condition.
    for (int i = 0; i < 49; ++i) keys.push_back("k" + std::to_string(i));
    const std::string full = rule("Full", {{"label_keys", keys}});
    const struct {
        const char* what;
        // The second row uses a fresh, well-formed UUID, so it passes the format check of the body
        // and fails only when the rule is looked up.
        std::string rule_id;
        std::string message;
    } cases[] = {
        {"49 keys and two more", full, "「Full」最多认 50 个分类，条件没动。"},
        {"an unknown rule", new_uuid_v4(), "没找到要改的规则，条件没动。"},
    };
    for (const auto& row : cases) {
        forget_requests();
        const Answer answer = confirm(workflow_fix({{"mode", "add"}, {"ruleId", row.rule_id}}, json{"bill", "a"}));
        // The request itself was valid, so the status is 200 and the failure shows in the outcome,
        // the partial flag and the message. The same holds when workflow is the only strand.
        ASSERT_EQ(answer.status, 200) << row.what;
        EXPECT_EQ(answer.body["message"], row.message) << row.what;
        EXPECT_EQ(answer.body["outcomes"]["workflow"], "failed") << row.what;
        EXPECT_EQ(answer.body["partial"], true) << row.what;
        EXPECT_TRUE(writes().empty()) << row.what;
    }
}

TEST_F(TeamFeedbackConfirmAdmin, ACreateReusesTakesOrPlacesTheRuleFirst) {
    const std::string bob = new_uuid_v4();
    standin->control("POST", "rows/team_members", {{"organization_id", organization_id}, {"team_id", team_id},
                                                   {"profile_id", bob}, {"role", "member"}, {"status", "active"}});
    // The rule holds a and bill while the fixes below send bill and a, so finding it again must
    // not depend on the order of the keys. The name sent first also differs in case and outer
    // blanks.
    rule("Bills to Ann", {{"label_keys", {"a", "bill"}}, {"priority", 30}});
    rule("Other", {{"priority", 5}});
    rule("Odd", {{"priority", 2.5}});
    const auto create = [&](const std::string& name, const std::string& who) {
        return workflow_fix({{"mode", "create"}, {"name", name}, {"assigneeProfileId", who}}, json{"bill", "a"});
    };
    forget_requests();
    // The name, the categories and the assignee all match the stored rule, so it is reused and
    // only an audit row is written. The message shows the name as sent, trimmed, and not the
    // stored spelling.
    Answer answer = confirm(create(" bills TO ann ", profile_id));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["message"], "规则「bills TO ann」已存在，本次没有重复创建。");
    EXPECT_EQ(answer.body["workflowApplied"], false);
    EXPECT_EQ(writes(), (std::vector<std::string>{"POST audit_logs"}));
    EXPECT_EQ(audits("ai_feedback.workflow_create").back()["changes"]["reused_existing"], true);

    forget_requests();
    // The same name and categories with another assignee are not the same rule. Reusing it would
    // hand the mail to the wrong person, so the name counts as taken and nothing is written.
    answer = confirm(create("Bills to Ann", bob));
    EXPECT_EQ(answer.body["message"], "已经有叫「Bills to Ann」的规则了，没有新建；换个名字再试。");
    EXPECT_EQ(answer.body["outcomes"]["workflow"], "failed");
    EXPECT_TRUE(writes().empty());

    forget_requests();
    answer = confirm(create("Bob's bills", bob));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["message"], "已新建规则「Bob's bills」，排在最前面。");
    EXPECT_EQ(answer.body["workflowApplied"], true);
    EXPECT_EQ(writes(), (std::vector<std::string>{"POST team_work_assign_rules", "POST audit_logs"}));
    // Stays null if the rule is not found, and the comparisons below then fail instead of reading
    // a row that does not exist.
    json made;
    for (const auto& row : rows("team_work_assign_rules"))
        if (row["name"] == "Bob's bills") made = row;
    // The lowest whole priority is 5, and ten less would be negative, so the new rule gets 0. The
    // rule with 2.5 is left out of the reckoning.
    EXPECT_EQ(made["priority"], 0);
    EXPECT_EQ(made["assignee_profile_id"], bob);
    EXPECT_EQ(made["label_keys"], json({"bill", "a"}));
    EXPECT_EQ(made["app_ids"], json::array());
    EXPECT_EQ(made["created_by"], profile_id);

    // Now the lowest is 0: the next new rule ties with it and is not first.
    answer = confirm(create("Second", bob));
    EXPECT_EQ(answer.body["message"], "已新建规则「Second」，但还有规则排在它前面，请到「自动指派」调整顺序。");
}

TEST_F(TeamFeedbackConfirmAdmin, ANewRuleGoesBeforeTheLowestWholePriority) {
    // A new rule gets the lowest whole priority minus 10, but not below 0: 100 gives 90, and 30
    // with 5 gives 0. 40.0 counts as whole and gives 30, while 2.5 and the text "7" are passed
    // over. With no usable priority the rule gets 10.
    const struct {
        const char* what;
        std::vector<json> priorities;
        json expected;
    } cases[] = {
        {"30, 5 and 2.5", {30, 5, 2.5}, 0},
        {"lowest 100", {100, 300}, 90},
        {"a whole float", {40.0}, 30},
        {"no rules", {}, 10},
        {"only a fraction and a text", {2.5, "7"}, 10},
    };
    for (const auto& row : cases) {
        // Clears the rules of the row before, including its "New". Otherwise that name would
        // already exist and the next row would reuse the rule instead of computing a priority.
        standin->control("DELETE", "rows/team_work_assign_rules");
        int n = 0;
        for (const json& priority : row.priorities) rule("Old " + std::to_string(++n), {{"priority", priority}});
        const Answer answer =
            confirm(workflow_fix({{"mode", "create"}, {"name", "New"}, {"assigneeProfileId", profile_id}}));
        ASSERT_EQ(answer.status, 200) << row.what << ": " << answer.body.dump();
        json made;
        for (const auto& stored : rows("team_work_assign_rules"))
            if (stored["name"] == "New") made = stored;
        EXPECT_EQ(made["priority"], row.expected) << row.what;
    }
}

TEST_F(TeamFeedbackConfirmAdmin, AFailingAuditAfterACreateWarns) {
    LogCapture log;
    // Only the audit write fails, after the rule has been stored. Reporting a failure would lead
    // the user to send the plan again, so the outcome is "applied_with_warning" and the message
    // says not to resubmit.
    standin->fault({{"path", "*/audit_logs"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    const Answer answer = confirm(workflow_fix({{"mode", "create"}, {"name", "New"}, {"assigneeProfileId", profile_id}}));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["message"], "已新建规则「New」，排在最前面。规则已处理，但审计日志暂未写入；请勿重复提交整个方案。");
    EXPECT_EQ(answer.body["outcomes"]["workflow"], "applied_with_warning");
    // partial is true even though the rule was created, because the audit part of the work was not
    // completed.
    EXPECT_EQ(answer.body["partial"], true);
    EXPECT_TRUE(log.contains("[AI_FEEDBACK_CONFIRM] 工作流已处理，但审计日志写入失败："));
}

TEST_F(TeamFeedbackConfirmAdmin, TheAssigneeIsCheckedInThisOrganization) {
    const std::string departed = new_uuid_v4(), elsewhere = new_uuid_v4(), viewer = new_uuid_v4();
    for (const auto& [who, role] : {std::pair{departed, "member"}, std::pair{elsewhere, "member"}, std::pair{viewer, "viewer"}})
        standin->control("POST", "rows/team_members", {{"organization_id", organization_id}, {"team_id", team_id},
                                                       {"profile_id", who}, {"role", role}, {"status", "active"}});
    // A member marked as departed in this organization cannot be assigned, even though the team
    // membership is still active.
    standin->control("POST", "rows/mail_alert_member_bindings",
                     {{"organization_id", organization_id}, {"profile_id", departed}, {"is_departed", true}});
    // The same mark under another organization's id must not count. Without the filter on the
    // organization this person would be refused, and the last row expects 200.
    standin->control("POST", "rows/mail_alert_member_bindings",
                     {{"organization_id", new_uuid_v4()}, {"profile_id", elsewhere}, {"is_departed", true}});
    const struct {
        std::string who;
        int status;
    } cases[] = {{departed, 400}, {viewer, 400}, {new_uuid_v4(), 400}, {elsewhere, 200}};
    // Gives each attempt its own rule name, so a result depends on the assignee alone and not on a
    // name used before.
    int n = 0;
    for (const auto& row : cases) {
        forget_requests();
        const Answer answer =
            confirm(workflow_fix({{"mode", "create"}, {"name", "R" + std::to_string(++n)}, {"assigneeProfileId", row.who}}));
        // A bad assignee refuses the whole request with 400 before any write, unlike an unknown
        // rule in an add, which is answered with 200 and a failed outcome.
        EXPECT_EQ(answer.status, row.status) << n << answer.body.dump();
        if (row.status == 400) {
            EXPECT_EQ(answer.body["error"], "这位负责人不在成员里，或不能接指派");
            EXPECT_TRUE(writes().empty());
        }
    }
}

TEST_F(TeamFeedbackConfirmAdmin, AMixedFixWithKeepLeavesTheWorkflowPending) {
    json mixed = classification({"bill"});
    mixed["issueType"] = "mixed";
    mixed["workflowInstruction"] = "交给 Ann";
    // keep is accepted here because the classification strand still has work to do; a
    // workflow-only fix with keep is refused for an admin. The rule part is then reported as
    // "pending", neither applied nor failed.
    mixed["workflow"] = {{"mode", "keep"}};
    const Answer answer = confirm(mixed);
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["outcomes"]["workflow"], "pending");
    EXPECT_EQ(answer.body["outcomes"]["classification"], "applied");
}

TEST_F(TeamFeedbackConfirmAdmin, AMixedFixWithAFailingRuleStrandKeepsTheRest) {
    LogCapture log;
    const std::string id = rule("Bills", {{"label_keys", {"a"}}});
    json mixed = classification({"bill"});
    mixed["issueType"] = "mixed";
    mixed["importanceActionInstruction"] = "这类不用回复";
    mixed["workflowInstruction"] = "交给 Ann";
    mixed["workflow"] = {{"mode", "add"}, {"ruleId", id}};
    // Only the write to the rule fails. The rule can still be read, so the strand gets as far as
    // the change itself.
    standin->fault({{"path", "*/team_work_assign_rules"}, {"method", "PATCH"}, {"status", 500}, {"times", 1}});
    const Answer answer = confirm(mixed);
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    // The failing rule strand stops neither of the others: the mail keeps its new label and the
    // example still reaches the draft, which the last two checks confirm from the stored rows.
    EXPECT_EQ(answer.body["outcomes"], (json{{"classification", "applied"}, {"workflow", "failed"}, {"importanceAction", "applied"}}));
    EXPECT_EQ(answer.body["partial"], true);
    EXPECT_NE(answer.body["message"].get<std::string>().find("分类等其它已成功内容保持生效，但规则修改失败，未重复执行"), std::string::npos);
    EXPECT_TRUE(log.contains("[AI_FEEDBACK_CONFIRM] 混合方案工作流分支失败："));
    EXPECT_EQ(mail_labels(), json({"bill"}));
    EXPECT_EQ(draft_examples().size(), 1u);
}

}  // namespace
}  // namespace corvane
