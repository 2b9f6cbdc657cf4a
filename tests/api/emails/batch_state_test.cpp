// Batch handling requests through the router against the stand-in: the body's checks before any
// gateway call, usable ids, per-mail failures with their codes, the summary and the undo list.
#include "api/emails/batch_state.h"

#include <gtest/gtest.h>

#include "support/email_world.h"

namespace corvane {
namespace {

using test_support::EmailWorld;

using BatchState = EmailWorld;

TEST_F(BatchState, TheBodysChecksAnswerBeforeAnyGatewayCall) {
    // One id repeated 101 times. It still breaks the limit of 100, so the limit counts the ids as
    // sent, before repeats are merged.
    std::vector<std::string> repeats(101, new_uuid_v4());
    struct Row {
        nlohmann::json body;
        int status;
        std::string answer;
    };
    // The order of the checks shows in the rows. Assigning in a personal space is refused with 403
    // although no ids are given, so the action is looked at first. Exactly 100 ids pass the limit,
    // and a list holding just an empty string, a null and a number counts as no selection. A
    // missing action gets the same answer as one that cannot run in a batch.
    const Row rows[] = {
        {{{"action", "assign"}}, 403, R"({"error":"个人空间没有负责人可以改派"})"},
        {{{"action", "confirm_sender"}, {"ids", std::vector<std::string>(100, new_uuid_v4())}},
         200,
         R"({"success":true,"succeeded":0,"failed":0,"notice":"没有可确认的邮件","results":[],"more":false})"},
        {{{"action", "done"}}, 400, R"({"error":"没有选中邮件"})"},
        {{{"action", "done"}, {"ids", nlohmann::json::array()}}, 400, R"({"error":"没有选中邮件"})"},
        {{{"action", "done"}, {"ids", {"", nullptr, 5}}}, 400, R"({"error":"没有选中邮件"})"},
        {{{"action", "done"}, {"ids", repeats}}, 400, R"({"error":"一次最多处理 100 封"})"},
        {{{"action", "snooze"}, {"ids", {new_uuid_v4()}}}, 400, R"({"error":"这个动作不能批量执行"})"},
        {{{"ids", {new_uuid_v4()}}}, 400, R"({"error":"这个动作不能批量执行"})"},
    };
    for (const Row& row : rows) {
        // Starts each row with an empty request list, so that a call made for one row is not
        // counted against the next.
        forget_requests();
        auto answer = call("POST", "emails/batch-state", row.body.dump());
        EXPECT_EQ(answer.status, row.status) << row.body.dump();
        // Compares the raw text, so the order of the members in the answer is checked as well as
        // their values.
        EXPECT_EQ(answer.raw.body, row.answer) << row.body.dump();
        EXPECT_TRUE(standin->requests("/api/*").empty()) << row.body.dump();
    }
}

TEST_F(BatchState, UsableIdsAreHandledOnceInOrderAndOthersFailOnTheirOwn) {
    const std::string first = seed_mail({{"handling_state", "open"}});
    const std::string second = seed_mail({{"handling_state", "triaging"}});
    // Each of these characters takes three bytes in UTF-8. A cut at 2,000 bytes would fall inside
    // the 667th one, while a cut at 2,000 characters keeps 6,000 whole bytes.
    const std::string reason = [] {
        std::string text;
        for (int i = 0; i < 2500; ++i) text += "理";
        return text;
    }();
    // Seven entries give three results: the repeated id is handled once, and the empty string, the
    // number and the null are passed over without a failure. "local-3" is a usable string, so it
    // gets its own 404 while the request as a whole still answers 200.
    auto answer = call("POST", "emails/batch-state",
                       nlohmann::json{{"action", "done"},
                                      {"reason", reason},
                                      {"ids", {first, first, "", 7, nullptr, second, "local-3"}}}
                           .dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const auto& results = answer.body["results"];
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["emailId"], first);
    EXPECT_EQ(results[0]["notice"], "已标为已完成");
    EXPECT_EQ(results[1]["emailId"], second);
    EXPECT_EQ(results[2], (nlohmann::json{{"emailId", "local-3"},
                                          {"error", "未找到该邮件"},
                                          {"status", 404}}));
    EXPECT_EQ(answer.body["success"], false);
    EXPECT_EQ(answer.body["succeeded"], 2);
    EXPECT_EQ(answer.body["failed"], 1);
    EXPECT_EQ(answer.body["notice"], "已完成 2 封，1 封没处理（未找到该邮件）");
    EXPECT_FALSE(answer.body.contains("undoIds"));
    // Stored as its first 2,000 characters, never half a character.
    std::string cut;
    for (int i = 0; i < 2000; ++i) cut += "理";
    EXPECT_EQ(mail_row(first)["state_reason"], cut);
    EXPECT_EQ(mail_row(second)["state_reason"], cut);
    // One write for each of the two mails found; neither the repeat nor the unknown id causes
    // another.
    EXPECT_EQ(requests_to("email_messages", "PATCH").size(), 2u);
}

TEST_F(BatchState, TheFiveMailExampleAndItsUndoList) {
    // The label is limited to a member other than the signed-in one, so the mail carrying it must
    // be answered as not found, the same as one that does not exist.
    seed_members_only_label("secret", {new_uuid_v4()});
    const std::string a = seed_mail({{"handling_state", "open"}});
    const std::string b = seed_mail({{"handling_state", "triaging"}});
    const std::string c = seed_mail({{"handling_state", "done"}});
    const std::string important = seed_mail(
        {{"handling_state", "triaging"}, {"action_type", "fyi"}, {"importance", "high"}});
    const std::string hidden = seed_mail({{"handling_state", "open"}, {"ai_labels", {"secret"}}});
    const SysTime now = *parse_rfc3339("2026-03-01T10:00:00.000Z");
    ApiRequest request;
    request.body =
        nlohmann::json{{"action", "no_action"}, {"ids", {a, important, b, hidden, c}}}.dump();
    // Calls the handler directly instead of going through the router, because the undo deadline
    // depends on the clock and a fixed one can be passed in here.
    auto reply = build_response(batch_email_action(state, request, fixed_clock(now)));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto answer = nlohmann::json::parse(reply.body);
    // Five mails split as 3 + 1 + 1: a, b and c succeed, the important one has a clause of its own
    // because of its code, and the hidden one falls under the general failures.
    EXPECT_EQ(answer["notice"],
              "已确认无需处理 3 封，1 封 AI 认为重要，需人工判断，请点开看过再处理，1 封没处理（未找到该邮件）");
    EXPECT_EQ(answer["results"][1], (nlohmann::json{{"emailId", important},
                                                    {"error", "AI 认为重要，需人工判断"},
                                                    {"status", 409},
                                                    {"code", "needs_human"}}));
    // Lists just the mails that were changed, in the order of the request. The deadline is ten
    // minutes after the fixed clock, 10:00 to 10:10.
    EXPECT_EQ(answer["undoIds"], (nlohmann::json{a, b, c}));
    EXPECT_EQ(answer["undoUntil"], "2026-03-01T10:10:00.000Z");
    EXPECT_EQ(state_of(important), "triaging");
    EXPECT_EQ(state_of(hidden), "open");

    // Again: all three already are "no action", so nothing can be undone.
    request.body = nlohmann::json{{"action", "no_action"}, {"ids", {a, b, c}}}.dump();
    // A mail already in the wanted state counts as a success and in the notice, but is marked
    // unchanged and kept out of the undo list, since there is no earlier state to go back to.
    const auto again = nlohmann::json::parse(
        build_response(batch_email_action(state, request, fixed_clock(now))).body);
    EXPECT_EQ(again["success"], true);
    EXPECT_EQ(again["results"][0]["unchanged"], true);
    EXPECT_FALSE(again.contains("undoIds"));
    EXPECT_FALSE(again.contains("undoUntil"));
    EXPECT_EQ(again["notice"], "已确认无需处理 3 封");
}

TEST_F(BatchState, ABatchNeverActsOnAWholeConversation) {
    const std::string mail = seed_mail({{"handling_state", "triaging"}});
    const std::string other = seed_mail({{"handling_state", "open"}});
    const std::string conversation = new_uuid_v4();
    // Both mails share a conversation and the other one is still open. The batch cannot ask
    // whether the whole group is meant, so it refuses this mail with a code and changes neither,
    // though the request itself answers 200.
    seed_facts(mail, conversation);
    seed_facts(other, conversation);
    auto answer = call("POST", "emails/batch-state",
                       nlohmann::json{{"action", "no_action"}, {"ids", {mail}}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["results"][0]["code"], "conversation_needs_scope");
    EXPECT_EQ(answer.body["notice"],
              "已确认无需处理 0 封，1 封所在的往来邮件还有别的没处理完，请在详情里选择整组还是只这一封");
    EXPECT_EQ(state_of(mail), "triaging");
    EXPECT_EQ(state_of(other), "open");
}

TEST_F(BatchState, NoticesOfEveryAction) {
    const BatchFailure other{"x", api_error_with_status(404, "邮件不存在")};
    const BatchFailure later{"y", api_error_with_status(409, "这封邮件的状态刚刚变过，请刷新后再操作")};
    struct Row {
        std::string action;
        std::size_t succeeded;
        std::vector<BatchFailure> failures;
        std::string notice;
    };
    // With several failures the brackets quote the message of the first one: reopen fails with two
    // different messages and shows just the 404's. An action without wording of its own falls back
    // to a general sentence.
    const Row rows[] = {
        {"done", 4, {}, "已完成 4 封"},
        {"undo_no_action", 1, {}, "已撤销 1 封，回到原来的状态"},
        {"triage", 2, {}, "2 封已移回待判定"},
        {"reopen", 0, {other, later}, "0 封已改为需要处理，2 封没处理（邮件不存在）"},
        {"whatever", 3, {}, "已处理 3 封"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(batch_notice(row.action, row.succeeded, row.failures), row.notice) << row.action;

    // The English page reads them in English; the failure's own message is kept as it came.
    BatchFailure human{"h", api_error_with_status(409, "AI 认为重要，需人工判断")};
    // The code, not the message, selects the special clause, so it has to be set by hand on an
    // error built from a status and a text.
    human.error.code = "needs_human";
    // The noun follows the count: 1 gives "email", while 0 and 20 give "emails".
    const Row english[] = {
        {"no_action", 20, {}, "Confirmed no action for 20 emails"},
        {"done", 1, {human}, "Done: 1 email, 1 email the AI finds important: a person decides, so open them first"},
        {"reopen", 0, {other, later}, "0 emails marked as needing action, 2 emails not handled (邮件不存在)"},
        {"triage", 2, {}, "2 emails moved back to To triage"},
    };
    for (const Row& row : english)
        EXPECT_EQ(batch_notice(row.action, row.succeeded, row.failures, "en"), row.notice) << row.action;
}

}  // namespace
}  // namespace corvane
