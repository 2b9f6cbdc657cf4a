// AI reply drafts through the local API against the gateway stand-in's scripted workflow; the
// mail is a row of a real local database, its attachment texts rows of the stand-in.

#include "api/send/reply_draft.h"

#include <gtest/gtest.h>

#include "base/database.h"
#include "base/utf8_cut.h"
#include "support/text_fixtures.h"
#include "gateway/http_agent.h"
#include "support/log_capture.h"
#include "support/sending_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

constexpr const char* kReplyDraftWorkflow = "tessaline-reply-draft";

TEST(DraftAttachments, SharesTheBudgetAndSkipsNamelessRows) {
    // Passed by reference and reduced by each accepted row, so the order of the rows decides who
    // gets text: 1500 characters go to a.pdf, 1500 to b.pdf and the last 1000 to c.pdf.
    std::size_t budget = kDraftAttachmentBudgetChars;
    std::vector<json> rows = {
        {{"filename", " a.pdf "}, {"analysis_summary", repeat_text("摘", 2000)}, {"extracted_text", "ignored"}},
        {{"filename", nullptr}, {"analysis_summary", repeat_text("x", 2000)}},
        {{"filename", "b.pdf"}, {"analysis_summary", "   "}, {"extracted_text", "  " + repeat_text("b", 2000)}},
        {{"filename", "c.pdf"}, {"extracted_text", repeat_text("c", 2000)}},
        {{"filename", repeat_text("名", 250)}, {"analysis_summary", "more"}},
        {{"filename", "   "}, {"analysis_summary", "none"}},
    };
    std::vector<json> out;
    // A row without a usable name yields nothing and takes nothing from the budget; otherwise the
    // second row would leave less for b.pdf and c.pdf.
    for (const auto& row : rows)
        if (auto input = draft_attachment_input(row, budget)) out.push_back(*input);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["filename"], "a.pdf");
    // The analysis summary is preferred to the extracted text. Limits count characters, not bytes:
    // these 1500 characters take 4500 bytes in UTF-8.
    EXPECT_EQ(out[0]["summary"], repeat_text("摘", 1500));
    // A blank summary falls back to the extracted text, which is trimmed before it is cut. Cutting
    // first would leave only 1498 letters after the two blanks.
    EXPECT_EQ(out[1]["summary"], repeat_text("b", 1500));
    EXPECT_EQ(out[2]["summary"], repeat_text("c", 1000));
    EXPECT_EQ(out[3]["filename"], repeat_text("名", 200));
    // With the budget used up, a named file is still listed, its name cut to 200 characters, with
    // an empty summary.
    EXPECT_EQ(out[3]["summary"], "");
    EXPECT_EQ(budget, 0u);
}

class ReplyDraft : public test_support::SendingWorld {
protected:
    // The mailbox is a parameter so that a test can place the mail in another team's mailbox.
    std::string seed_source(const std::string& mailbox, std::optional<std::string> sender_name,
                            std::optional<std::string> body_text, std::string preview = "the preview") {
        const std::string id = seed_mail({{"mailbox_id", mailbox}});
        auto db = open_database(*state.db_path);
        auto stmt = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, sender_name, "
            "sender_address, received_at, body_text, body_preview, raw, created_at) VALUES (?1, ?2, 'INBOX', 1, "
            "?3, 'Budget', ?4, 'bob@corvane.test', 't', ?5, ?6, 'raw', 't')");
        // Folder and uid_validity are the same for all these mails, so the counter is what gives
        // each one its own uid.
        EXPECT_TRUE(stmt->bind_all(id, mailbox, ++uid, sender_name, body_text, preview));
        EXPECT_TRUE(stmt->run());
        return id;
    }

    // Has to run before draft(). The reply may hold a status and a body; most cases give only the
    // body.
    void script(json reply) {
        standin->script({{"name", kReplyDraftWorkflow}, {"reply", std::move(reply)}});
    }
    // Wraps the data in the envelope of a successful workflow run.
    void script_draft(json data) { script({{"body", {{"success", true}, {"data", std::move(data)}}}}); }

    Answer draft(const std::string& id, const std::string& body, const std::string& lang = "zh") {
        return call("POST", "emails/" + id + "/reply-draft", body, lang);
    }

    // Reads the latest workflow request, so it belongs after a draft() call. EXPECT is used
    // because ASSERT cannot be used in a function that returns a value; without a request the
    // result is a null JSON value.
    json posted_input() {
        auto requests = standin->requests("*/" + std::string(kReplyDraftWorkflow));
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? json() : requests.back()["body"]["input"];
    }
};

TEST_F(ReplyDraft, SendsTheBoundedMailAndAnswersTheTrimmedDraft) {
    // The body holds only blanks, which counts as no body, so the preview is sent in its place.
    const std::string id = seed_source(mailbox_id, "  Bob Li  ", std::string(" \n\t "));
    standin->control("POST", "rows/email_attachments",
                     json::array({{{"organization_id", organization_id}, {"team_id", team_id},
                                   {"email_message_id", id}, {"filename", "a.pdf"}, {"content_hash", "h1"},
                                   {"extraction_status", "completed"}, {"analysis_summary", repeat_text("s", 2000)},
                                   {"extracted_text", "t"}, {"created_at", "2026-03-01T00:00:00Z"}},
                                  {{"organization_id", organization_id}, {"team_id", team_id},
                                   {"email_message_id", id}, {"filename", nullptr}, {"content_hash", "h2"},
                                   {"extraction_status", "completed"}, {"extracted_text", "nameless"},
                                   {"created_at", "2026-03-01T00:00:01Z"}}}));
    script_draft({{"draft", "\n\n  Dear Bob,\nyes.  \n"}, {"note", "  kept it short "}});

    // Draft and instruction are over their limits and start with blanks. Trimming comes before
    // cutting, so full runs of 8000 and 500 characters arrive. The unknown key does not void the
    // request.
    auto answer = draft(id, json{{"mode", "reply_all"},
                                 {"draft", "  " + repeat_text("d", 9000)},
                                 {"instruction", " " + repeat_text("写", 600)},
                                 {"other", 1}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Only the ends are trimmed; the line break inside the draft stays.
    EXPECT_EQ(answer.body, (json{{"draft", "Dear Bob,\nyes."}, {"note", "kept it short"}}));

    const json input = posted_input();
    EXPECT_EQ(input["mode"], "reply_all");
    EXPECT_EQ(input["subject"], "Budget");
    EXPECT_EQ(input["sender"], "Bob Li <bob@corvane.test>");
    EXPECT_EQ(input["body"], "the preview");
    EXPECT_EQ(input["draft"], repeat_text("d", 8000));
    EXPECT_EQ(input["instruction"], repeat_text("写", 500));
    // The nameless second attachment is left out, although it has text.
    EXPECT_EQ(input["attachments"], (json::array({{{"filename", "a.pdf"}, {"summary", repeat_text("s", 1500)}}})));
    const json posted = standin->requests("*/" + std::string(kReplyDraftWorkflow)).back()["body"];
    // Searches the whole posted body, so the check does not depend on which field carries the
    // reply_draft: text or the mail's id.
    EXPECT_TRUE(posted.dump().find("\"reply_draft:") != std::string::npos) << posted.dump();
    EXPECT_NE(posted.dump().find(id), std::string::npos);

    // No note, a name of blanks, a long body.
    const std::string plain = seed_source(mailbox_id, "   ", "  " + repeat_text("b", 7000));
    script_draft({{"draft", "ok"}});
    auto bare = draft(plain, R"({"mode":"forward"})");
    ASSERT_EQ(bare.status, 200) << bare.body;
    EXPECT_EQ(bare.body, (json{{"draft", "ok"}, {"note", ""}}));
    const json second = posted_input();
    // A name of blanks counts as none: the address stands alone, without angle brackets.
    EXPECT_EQ(second["sender"], "bob@corvane.test");
    EXPECT_EQ(second["body"], repeat_text("b", 6000));
    EXPECT_EQ(second["draft"], "");
    EXPECT_EQ(second["instruction"], "");
    EXPECT_EQ(second["attachments"], json::array());
}

TEST_F(ReplyDraft, ModesOtherThanTheThreeAreRefusedBeforeAnyCall) {
    const std::string id = seed_source(mailbox_id, "Bob", "hi");
    // Matching is exact, including case. A missing mode, a mode of another type, an array and a
    // body that is not JSON all get the same 400.
    for (const std::string body : {R"({"mode":"all"})", R"({"mode":"Reply"})", R"({"mode":5})", "{}",
                                   "not json", "", R"(["reply"])"}) {
        auto answer = draft(id, body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.body, (json{{"error", "请说明是回复、回复全部还是转发"}})) << body;
    }
    EXPECT_TRUE(standin->requests("*/" + std::string(kReplyDraftWorkflow)).empty());
}

TEST_F(ReplyDraft, WorkflowFailuresAnswerTheirPageTexts) {
    const std::string id = seed_source(mailbox_id, "Bob", "hi");
    struct Case {
        std::string what;
        json reply;
        std::string lang;
        int status;
        std::string code, error;
    };
    // A successful reply with a blank or non-text draft becomes 502. The two known codes keep
    // their status, while an unknown one turns from 500 into 503 with a general code. The
    // workflow's own words, such as busy, are replaced by a text in the caller's language.
    const Case cases[] = {
        {"blank draft", {{"body", {{"success", true}, {"data", {{"draft", "  \n "}, {"note", "n"}}}}}}, "zh",
         502, "AI_RESULT_INVALID", "AI 服务返回结果无效，请稍后再试"},
        {"blank draft in English", {{"body", {{"success", true}, {"data", {{"draft", ""}}}}}}, "en", 502,
         "AI_RESULT_INVALID", "AI returned an invalid result. Try again later"},
        {"draft not text", {{"body", {{"success", true}, {"data", {{"draft", 5}}}}}}, "zh", 502,
         "AI_RESULT_INVALID", "AI 服务返回结果无效，请稍后再试"},
        {"rate limited", {{"status", 429}, {"body", {{"success", false}, {"code", "AI_RATE_LIMITED"}, {"error", "busy"}}}},
         "zh", 429, "AI_RATE_LIMITED", "模型这次太忙，请稍后再试"},
        {"forbidden in English", {{"status", 403}, {"body", {{"success", false}, {"code", "AI_FORBIDDEN"}, {"error", "no"}}}},
         "en", 403, "AI_FORBIDDEN", "You can't use AI in this account. Refresh and try again"},
        {"unknown code", {{"status", 500}, {"body", {{"success", false}, {"code", "MODEL_MELTED"}, {"error", "x"}}}},
         "zh", 503, "AI_SERVICE_UNAVAILABLE", "AI 服务暂时不可用，请稍后再试"},
    };
    for (const Case& c : cases) {
        script(c.reply);
        auto answer = draft(id, R"({"mode":"reply","draft":"my words"})", c.lang);
        EXPECT_EQ(answer.status, c.status) << c.what << answer.body;
        EXPECT_EQ(answer.body["code"], c.code) << c.what;
        EXPECT_EQ(answer.body["error"], c.error) << c.what;
        // The user's own draft must not come back either, since it could pass for a result.
        EXPECT_FALSE(answer.body.contains("draft")) << c.what;
    }

    // The client is copied, so the original keeps its agent and timings. The state uses the copy
    // from here on, which is why the hang comes after the table of cases.
    auto quick = std::make_shared<GatewayClient>(*state.access.gateway);
    quick->agent = std::make_shared<HttpAgent>(
        HttpAgentSettings{std::chrono::milliseconds(1500), std::chrono::seconds(15), 3, 10});
    state.access.gateway = quick;
    standin->fault(
        {{"path", "*/" + std::string(kReplyDraftWorkflow)}, {"times", 1}, {"hang", true}});
    auto hung = draft(id, R"({"mode":"reply"})");
    // Without a reply nobody can tell whether the workflow ran, hence a code of its own instead of
    // the general unavailable one.
    EXPECT_EQ(hung.status, 504) << hung.body;
    EXPECT_EQ(hung.body["code"], "AI_TIMEOUT_UNCERTAIN");
    EXPECT_EQ(hung.body["error"], "AI 服务响应超时，请稍后查询处理结果");
}

TEST_F(ReplyDraft, TheMailMustBeLocalAndOfARegisteredMailbox) {
    auto missing = draft(new_uuid_v4(), R"({"mode":"reply"})");
    EXPECT_EQ(missing.status, 404) << missing.body;

    const std::string other_mailbox = new_uuid_v4();
    // The mailbox exists locally but belongs to another team. The mail is therefore found, and the
    // refusal is a 409 about the mailbox, not a 404.
    local("INSERT INTO mailbox_connections (id, email, created_at, updated_at, team_id) VALUES ('" +
          other_mailbox + "', 'zed@corvane.test', 't', 't', 'another-team')");
    const std::string foreign = seed_source(other_mailbox, "Bob", "secret plans");
    auto refused = draft(foreign, R"({"mode":"reply"})");
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(refused.body["error"], "该收件邮箱连接不可用");
    // Covers both calls above: neither the unknown id nor the other team's text went to the
    // workflow.
    EXPECT_TRUE(standin->requests("*/" + std::string(kReplyDraftWorkflow)).empty());
}

TEST_F(ReplyDraft, UnreadableAttachmentTextsLeaveTheDraftRunning) {
    const std::string id = seed_source(mailbox_id, "Bob", "hi");
    // Fails a single read of the attachment rows; the workflow call itself is not affected.
    standin->fault({{"path", "*/email_attachments"}, {"method", "GET"}, {"status", 500}, {"times", 1}});
    script_draft({{"draft", "fine"}});
    test_support::LogCapture log;
    auto answer = draft(id, R"({"mode":"reply"})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Attachment texts are optional input: the draft goes ahead with an empty list and the failed
    // read is only logged.
    EXPECT_EQ(posted_input()["attachments"], json::array());
    EXPECT_TRUE(log.contains("[附件] 初筛读附件文字失败："));
}

}  // namespace
}  // namespace corvane
