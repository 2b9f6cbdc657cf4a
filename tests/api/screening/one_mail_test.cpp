// Screening one mail against the gateway stand-in: platform notices closed without AI, a sibling
// copy's result reused, labels settled by example, by the ORL classifier or by a label the AI
// proposes, the guidance version written, and one more pass for attachment text that arrived
// while the mail was judged.
#include "api/screening/one_mail.h"

#include <gtest/gtest.h>

#include "api/guidance/guidance.h"
#include "api/label_ai/orl_reclassify.h"
#include "screening_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LogCapture;

// This fixed start time is passed to every pass in the fixture, and the times in the rows are
// placed around it: the sibling copy was judged half an hour earlier, at 09:30, and the late
// attachment is stamped five seconds after it.
constexpr const char* kStartedAt = "2026-03-01T10:00:00.000Z";

class ScreenOneMail : public test_support::ScreeningWorld {
protected:
    // The context is a parameter and not a fixture member, so a test decides which snapshot of the
    // settings a mail is judged under. The label test screens under two, one loaded before a rule
    // was added and one after.
    ApiResult<> screen(const ScreeningContext& context, const std::string& id) {
        return screen_one_mail(context, state, id, kStartedAt);
    }

    // Wraps the classification in the success and data envelope of the classifier's reply. A later
    // call has to take over from an earlier one: the label test first scripts the key legal, then
    // an unknown key, and expects the second to be in force.
    void script_orl(json classification) {
        standin->script({{"name", "desktop-orl-classify"},
                         {"reply",
                          {{"body",
                            {{"success", true}, {"data", {{"classification", classification}}}}}}},
                         {"sticky", true}});
    }

    std::size_t orl_calls() { return standin->requests("/workflow/*/desktop-orl-classify").size(); }
};

TEST_F(ScreenOneMail, PlatformNoticesCloseWithoutTheAi) {
    const ScreeningContext context = load_context();
    const std::string triaging = add_mail({{"platform_notification", true}});
    // This notice already carries a decision made by a user. Screening must still fill in the
    // analysis fields but may not touch the state or its reason, so the distinct text "mine" has
    // to survive.
    const std::string opened =
        add_mail({{"platform_notification", true}, {"handling_state", "open"},
                  {"state_actor_type", "user"}, {"state_reason", "mine"}});
    for (const auto& id : {triaging, opened}) ASSERT_TRUE(screen(context, id));

    for (const auto& id : {triaging, opened}) {
        const json row = mail_row(id);
        EXPECT_EQ(row["action_type"], "noise");
        EXPECT_EQ(row["importance"], "low");
        EXPECT_EQ(row["ai_reason"], "平台系统通知，未调用 AI");
        EXPECT_EQ(row["processing_status"], "completed");
        // The processing time is written even though no AI ran, so the notice counts as judged
        // like any other mail.
        EXPECT_TRUE(row["ai_processed_at"].is_string());
    }
    EXPECT_EQ(mail_row(triaging)["handling_state"], "no_action");
    EXPECT_EQ(mail_row(triaging)["state_actor_type"], "system");
    EXPECT_EQ(mail_row(triaging)["state_reason"], "平台系统通知，不建工作流");
    EXPECT_EQ(mail_row(opened)["handling_state"], "open");
    EXPECT_EQ(mail_row(opened)["state_reason"], "mine");
    EXPECT_TRUE(screening_calls().empty());
    // The first notice did change to no_action, yet no handling event may be posted for it; the
    // row's own actor and reason fields are the record.
    EXPECT_TRUE(requests_to("email_handling_events", "POST").empty());
}

TEST_F(ScreenOneMail, ASiblingCopyIsReusedOnlyForTheSameLetter) {
    add_label("billing");
    const ScreeningContext context = load_context();
    // The sibling holds values that are easy to recognise, such as urgent, "Pay" and v-7. When
    // they turn up on the copy they can only have come from this row, because no AI answer is
    // scripted before the copy is screened.
    const std::string first = add_mail({{"mail_id", "<letter@x>"},
                                        {"subject", "Invoice 7"},
                                        {"sender_address", "Bob@Client.example"},
                                        {"processing_status", "completed"},
                                        {"ai_processed_at", "2026-03-01T09:30:00.000Z"},
                                        {"importance", "urgent"},
                                        {"importance_score", 0.9},
                                        {"action_type", "reply_required"},
                                        {"ai_summary", "Pay"},
                                        {"ai_labels", {"billing"}},
                                        {"ai_guidance_version_id", "v-7"}});
    (void)first;
    const std::string copy = add_mail({{"mail_id", "<letter@x>"}, {"subject", "Invoice 7"}});
    LogCapture log;
    ASSERT_TRUE(screen(context, copy));
    EXPECT_TRUE(screening_calls().empty());
    const json row = mail_row(copy);
    EXPECT_EQ(row["importance"], "urgent");
    EXPECT_EQ(row["ai_summary"], "Pay");
    EXPECT_EQ(row["ai_labels"], json::array({"billing"}));
    // The guidance version travels with the reused result, so the copy names the guidance that
    // produced the judgement and not whatever is active when it is copied.
    EXPECT_EQ(row["ai_guidance_version_id"], "v-7");
    // The sibling was added without a handling_state of its own, yet the copy ends up open, in
    // line with the reused reply_required.
    EXPECT_EQ(row["handling_state"], "open");
    EXPECT_TRUE(log.contains("和 " + first + " 是同一封信，沿用初筛结果，不再调 AI"));

    // A subject one character off, or a mail judged before, goes to the AI.
    const std::string other_subject =
        add_mail({{"mail_id", "<letter@x>"}, {"subject", "Invoice 8"}});
    // Mail id and subject both match the sibling here, so the only thing that rules out reuse is
    // the processing time already on the row. A mail that is screened again gets a fresh
    // judgement.
    const std::string judged_before = add_mail({{"mail_id", "<letter@x>"},
                                                {"subject", "Invoice 7"},
                                                {"ai_processed_at", "2026-03-01T09:40:00.000Z"}});
    for (const auto& id : {other_subject, judged_before}) {
        // The answer says low where the sibling says urgent, so the importance on the row shows
        // which source was used. One answer is scripted per mail, just before its pass.
        script_answer({{"importance", "low"}, {"action_type", "fyi"}});
        ASSERT_TRUE(screen(context, id));
        EXPECT_EQ(mail_row(id)["importance"], "low");
    }
    // The log was not cleared in this test, so the total of two also confirms that the reused copy
    // added no call.
    EXPECT_EQ(screening_calls().size(), 2u);
}

TEST_F(ScreenOneMail, LabelsComeFromExamplesOrlOrTheAi) {
    // The example is written "Invoice 7" while the mail below has the subject "invoice 7", so
    // matching an example must ignore letter case.
    add_label("billing", {{"examples", "Invoice 7"}});
    add_label("travel");
    add_label("sales");
    add_label("hr");
    add_label("legal");
    const ScreeningContext context = load_context();
    // The AI's answer names neither billing nor legal. A row with billing must owe it to the
    // example and one with legal to the classifier, while travel, sales and hr together mean the
    // AI's own choice was kept.
    const json three_labels = {{"labels", {"travel", "sales", "hr"}}, {"action_type", "fyi"}};

    // An example match: no ORL request.
    script_orl({{"key", "legal"}, {"probability", 0.9}, {"confidence", 0.9}});
    const std::string taught = add_mail({{"subject", "invoice 7"}});
    script_answer(three_labels);
    ASSERT_TRUE(screen(context, taught));
    EXPECT_EQ(mail_row(taught)["ai_labels"], json::array({"billing"}));
    EXPECT_EQ(orl_calls(), 0u);

    // The classifier's key beats the AI's three labels.
    const std::string classified = add_mail({{"subject", "Contract"}});
    script_answer(three_labels);
    ASSERT_TRUE(screen(context, classified));
    EXPECT_EQ(mail_row(classified)["ai_labels"], json::array({"legal"}));
    // This has to be an ASSERT, because the next line takes element 0 of the same request list.
    ASSERT_EQ(orl_calls(), 1u);
    const json orl = standin->requests("/workflow/*/desktop-orl-classify").at(0)["body"];
    EXPECT_EQ(orl["email"]["subject"], "Contract");
    EXPECT_EQ(orl["email"]["body"], "Please send the invoice.");
    // The request id starts with the mail's id, and a further part follows the second colon. Only
    // the prefix is checked, as the rest is not fixed by the test.
    EXPECT_TRUE(orl["request_id"].get<std::string>().starts_with("desktop:" + classified + ":"));

    // Without a usable answer the AI's labels stay, with the classifier's reason logged.
    script_orl({{"key", "nothing-like-it"}, {"probability", 0.9}});
    // The scripted key belongs to none of the five labels, and the reply has no confidence either,
    // so the classifier answers but gives nothing that can be applied. All three of the AI's
    // labels must then be stored, in their order.
    const std::string kept = add_mail({{"subject", "Trip"}});
    script_answer(three_labels);
    LogCapture log;
    ASSERT_TRUE(screen(context, kept));
    EXPECT_EQ(mail_row(kept)["ai_labels"], json::array({"travel", "sales", "hr"}));
    EXPECT_TRUE(log.contains("[ORL] 邮件 " + kept + " 没有可用结果，沿用 AI 的分类："));

    // Labels a person set feed the decision; neither examples nor ORL are asked.
    standin->control("POST", "rows/mail_auto_no_action_rules",
                     {{"organization_id", organization_id},
                      {"team_id", team_id},
                      {"name", "HR mail"},
                      {"enabled", true},
                      {"priority", 1},
                      {"conditions", {{"labels", {"hr"}}}}});
    // The rule was added after the first context was loaded, so a new one is needed for the rule
    // to take part in the decision.
    const ScreeningContext with_rule = load_context();
    // The subject would match the billing example again, but labels_edited_at marks hr as set by a
    // person. If that mark were ignored, hr would be replaced and the rule, which looks for hr,
    // would no longer match.
    const std::string edited = add_mail({{"subject", "invoice 7"},
                                         {"labels_edited_at", "2026-03-01T08:00:00.000Z"},
                                         {"ai_labels", {"hr"}}});
    forget_requests();
    // The AI argues against the expected result on both counts: it offers travel, and
    // reply_required left the copy in the sibling test open. Ending in no_action with the actor
    // rule shows that the person's label reached the rule.
    script_answer({{"labels", {"travel"}}, {"action_type", "reply_required"}});
    ASSERT_TRUE(screen(with_rule, edited));
    EXPECT_EQ(mail_row(edited)["ai_labels"], json::array({"hr"}));
    EXPECT_EQ(mail_row(edited)["handling_state"], "no_action");
    EXPECT_EQ(mail_row(edited)["state_actor_type"], "rule");
    EXPECT_EQ(orl_calls(), 0u);
}

TEST_F(ScreenOneMail, AProposedLabelIsCreatedAndQueuesOneReclassification) {
    const ScreeningContext context = load_context();
    const std::string id = add_mail();
    // An empty label list together with new_label is the case in which the AI finds nothing
    // suitable and proposes a label of its own.
    script_answer({{"labels", json::array()},
                   {"new_label", {{"name", "Receipts"}, {"description", "Shop receipts"}}},
                   {"action_type", "fyi"}});
    ASSERT_TRUE(screen(context, id));

    const auto labels = standin->control("GET", "rows/email_labels");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]["name"], "Receipts");
    // The mail stores the key of the created label, not its name, so the label must exist on the
    // gateway before the row can refer to it.
    EXPECT_EQ(mail_row(id)["ai_labels"], json::array({labels[0]["key"]}));

    // The label lives on the gateway but the reclassification job is kept in the local database,
    // so the test opens that file to look at it.
    auto db = open_database(*state.db_path);
    ASSERT_TRUE(db);
    auto jobs = query_reclassify_job_lists(*db, team_id);
    ASSERT_TRUE(jobs);
    ASSERT_TRUE(jobs->has_value());
    EXPECT_TRUE((*jobs)->include_untagged);
    // The count has no team filter, so a second job queued under any team would also fail the
    // test.
    auto count = db->prepare("SELECT COUNT(*) FROM orl_reclassify_jobs");
    ASSERT_TRUE(count && count->step());
    EXPECT_EQ(count->column_int64(0), 1);
}

TEST_F(ScreenOneMail, TheGuidanceVersionIsSentAndWritten) {
    const json content = {{"background", "We sell tea to hotels."},
                          {"sender_notes", json::array()},
                          {"strict_prefs", ""},
                          {"examples", json::array()}};
    const std::string id = add_mail();
    // Loaded before the guidance version exists and used for both passes. The second pass still
    // sends and stores the new version, so guidance must be read while a mail is screened and not
    // taken from the context.
    const ScreeningContext context = load_context();
    script_answer({{"action_type", "fyi"}});
    ASSERT_TRUE(screen(context, id));
    EXPECT_TRUE(mail_row(id)["ai_guidance_version_id"].is_null());

    const std::string version = new_uuid_v4();
    standin->control("POST", "rows/ai_guidance_versions",
                     {{"id", version},
                      {"organization_id", organization_id},
                      {"team_id", team_id},
                      {"version_no", 3},
                      {"status", "active"},
                      {"content", content}});
    auto expected = load_team_guidance_prompt(request, team_id, "bob@client.example",
                                              GuidancePurpose::Screening);
    ASSERT_TRUE(expected);
    // Without this check, the comparison below would also pass if both texts were empty.
    ASSERT_FALSE(expected->text.empty());
    forget_requests();
    script_answer({{"action_type", "fyi"}});
    ASSERT_TRUE(screen(context, id));
    // Index 0 is the second pass's request because the log was cleared just before it.
    EXPECT_EQ(screening_calls().at(0)["input"]["guidanceText"], expected->text);
    EXPECT_EQ(mail_row(id)["ai_guidance_version_id"], version);
}

TEST_F(ScreenOneMail, AttachmentTextReadyDuringTheCallGivesOneMorePass) {
    const ScreeningContext context = load_context();
    const std::string id = add_mail();
    // Another client completes the attachment's text while the AI judges the mail.
    standin->fault({{"path", "/workflow/*/tessaline-email-screening"},
                    {"times", 1},
                    {"change",
                     {{"table", "email_attachments"},
                      {"insert",
                       {{{"id", new_uuid_v4()},
                         {"organization_id", organization_id},
                         {"team_id", team_id},
                         {"email_message_id", id},
                         {"filename", "terms.txt"},
                         {"extraction_status", "completed"},
                         {"extracted_text", "Net 30 days"},
                         {"updated_at", "2026-03-01T10:00:05.000Z"}}}}}}});
    // Important but no action: the mail stays in triage, decided by the AI.
    script_answer({{"action_type", "fyi"}, {"importance", "high"}}, 3);
    LogCapture log;
    ASSERT_TRUE(screen(context, id));
    const auto calls = screening_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["input"]["attachments"], json::array());
    ASSERT_EQ(calls[1]["input"]["attachments"].size(), 1u);
    EXPECT_EQ(calls[1]["input"]["attachments"][0]["extracted_text"], "Net 30 days");
    EXPECT_TRUE(log.contains("[AI] 邮件 " + id + " 初筛期间又读完了附件，带上再判一次"));
    // The extra pass is counted on the row, and the count stands at 1 after one late attachment.
    EXPECT_EQ(mail_row(id)["ai_attachment_rescreens"], 1);
}

TEST_F(ScreenOneMail, FailuresBeforeTheWriteLeaveTheRowAlone) {
    const ScreeningContext context = load_context();
    // The id is well formed but has no row, so this is the answer for a mail that is not there,
    // not for a malformed id.
    auto missing = screen(context, new_uuid_v4());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 404);
    EXPECT_EQ(missing.error().message, "邮件不存在");

    const std::string id = add_mail();
    script_screening({{"status", 429}, {"body", {{"success", false}, {"code", "AI_RATE_LIMITED"}}}});
    auto busy = screen(context, id);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, "AI_RATE_LIMITED");
    // A busy AI service must not mark the mail as judged: the status stays pending and the
    // processing time stays empty, while the caller receives the AI's error code.
    EXPECT_EQ(mail_row(id)["processing_status"], "pending");
    EXPECT_TRUE(mail_row(id)["ai_processed_at"].is_null());
}

}  // namespace
}  // namespace corvane
