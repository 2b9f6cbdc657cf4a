// Guidance test runs against the gateway stand-in and its rule-based AI: a run of five mails and
// its limits, runs ended by another run or by a saved draft, what an item test and a draft test
// write, a failed judgement, bad input before the administrator check, the list of mails to try,
// and two administrators testing one draft at once.
#include "api/guidance/test_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "api/dispatch.h"
#include "api/guidance/rescreen.h"
#include "base/time_text.h"
#include "guidance_test_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// The change that `news` makes to a question mail from client.example, written as
// field:before->after. Both fields move towards less attention, which is what counts as looser.
const std::vector<std::string> kBothLooser = {"handling:reply_required->fyi", "importance:high->low"};

class GuidanceTestRuns : public test_support::GuidanceWorld {
protected:
    // An empty `run` leaves runId out of the body, which starts a new run; a given one continues
    // that run.
    json step(const std::string& mail, const std::string& key, const std::string& run = "") {
        json body = {{"emailId", mail}, {"itemKey", key}};
        if (!run.empty()) body["runId"] = run;
        return json_of(run_guidance_test(state, post(body), clock));
    }

    // Reads the draft again on each call, so the value is the stored one at that moment.
    json item_test(const std::string& key) { return version("draft")["test_summary"]["itemTests"][key]; }

    // Waits until the stand-in saw `n` screening requests (a held judgement is recorded as it
    // arrives).
    void await_screenings(std::size_t n) {
        // Polls every 20 ms and gives up after 30 seconds, so a lost request fails the test
        // instead of hanging it. The ASSERT leaves only this helper; the calling test goes on.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (screening_calls().size() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(screening_calls().size(), n);
    }

    // The 250 ms are there so that a time stored without its milliseconds would show.
    std::function<SysTime()> clock = [] { return *parse_rfc3339("2026-03-02T08:00:00.250Z"); };
    // `news` applies to mails from client.example, which most steps use; `other` names a sender no
    // question mail here comes from, so it stands for an item that must not matter.
    json news = item("client.example", "fyi", "low");
    json other = item("other.example", "noise", "low");
};

TEST_F(GuidanceTestRuns, FiveMailsInOneItemRunAndNoSixth) {
    seed_version("active", json::array({other}));
    // The note and the other item's entry are there to be kept: a step may replace only the entry
    // of the item it tries.
    seed_version("draft", json::array({other, news}),
                 {{"test_summary", {{"note", "kept"}, {"itemTests", {{key_of(other), {{"runId", "theirs"}}}}}}}});
    std::vector<std::string> mails;
    // One more than a run takes.
    for (int i = 0; i < 6; ++i) mails.push_back(question_mail("client.example"));

    std::string run;
    for (int i = 0; i < 5; ++i) {
        // `run` is empty on the first pass, so that step creates the id, and the four later ones
        // must return the same id.
        json reply = step(mails[i], key_of(news), run);
        ASSERT_TRUE(reply.contains("result")) << reply;
        if (i == 0) EXPECT_TRUE(is_uuid(reply["runId"].get<std::string>()));
        else EXPECT_EQ(reply["runId"], run);
        run = reply["runId"];
        EXPECT_EQ(reply["result"]["looserReasons"], json(kBothLooser));
        EXPECT_EQ(reply["result"]["looser"], true);
        EXPECT_EQ(reply["result"]["details"]["after"]["screening"]["destination"].is_string(), true);
        EXPECT_EQ(reply["summary"]["count"], i + 1);
        // The counts add up to five: 1 tried and 4 left after the first mail, 5 and 0 after the
        // last.
        EXPECT_EQ(reply["summary"]["remaining"], 4 - i);
        EXPECT_EQ(reply["summary"]["looserCount"], i + 1);
        EXPECT_EQ(reply["summary"]["testedAt"], "2026-03-02T08:00:00.250Z");
        // A looser result does not block publishing; it is reported beside canPublish.
        EXPECT_EQ(reply["summary"]["canPublish"], true);
        EXPECT_EQ(reply["summary"]["testedRevision"], 4);
        EXPECT_EQ(reply["hasActive"], true);
    }
    // The limit counts different mails, not steps: the sixth mail is refused, but trying mails[2]
    // again below is accepted in the same full run and replaces its earlier result, so the count
    // stays 5.
    EXPECT_EQ(step(mails[5], key_of(news), run),
              (json{{"status", 400}, {"error", "一次最多试 5 封，请重新开始一轮"}, {"code", nullptr}}));
    json again = step(mails[2], key_of(news), run);
    EXPECT_EQ(again["summary"]["count"], 5);
    EXPECT_EQ(again["summary"]["remaining"], 0);

    json draft = version("draft");
    json stored = item_test(key_of(news));
    // What was stored must agree with the last reply: same run, same revision, one result per
    // mail.
    EXPECT_EQ(stored["runId"], run);
    EXPECT_EQ(stored["testedRevision"], 4);
    EXPECT_EQ(stored["results"].size(), 5u);
    EXPECT_EQ(stored["results"][4]["emailId"], mails[2]) << "a mail tried again moves to the end";
    EXPECT_FALSE(stored["results"][0]["before"]["screening"].contains("summary"))
        << "stored results keep the three-key screening objects";
    EXPECT_EQ(draft["test_summary"]["itemTests"][key_of(other)], (json{{"runId", "theirs"}}));
    EXPECT_EQ(draft["test_summary"]["note"], "kept");
    // These columns belong to a test of the whole draft. An item test must leave them empty, or
    // trying one item would pass for having tried the draft.
    for (const char* column : {"tested_at", "tested_revision", "looser_seen_revision"})
        EXPECT_TRUE(draft[column].is_null()) << column;
    // Writing test results does not move the revision. If it did, each step would make its own run
    // stale for the next one.
    EXPECT_EQ(draft["revision"], 4);

    const auto rows = audits("ai_guidance.test");
    // Five first tries and the repeated one; the refused sixth mail leaves no row.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0]["resource_type"], "ai_guidance_version");
    EXPECT_EQ(rows[0]["resource_id"], draft["id"]);
    EXPECT_EQ(rows[0]["changes"], (json{{"team_id", team_id},
                                        {"version_no", 2},
                                        {"revision", 4},
                                        {"run_id", run},
                                        {"email_message_id", mails[0]},
                                        {"looser_reasons", kBothLooser},
                                        {"failed", false}}));
}

TEST_F(GuidanceTestRuns, AContinuingStepEndsWhenTheRunOrTheDraftMovedOn) {
    seed_version("active", json::array());
    seed_version("draft", json::array({news}));
    const std::string mail = question_mail("client.example");
    // Neither call names a run, so each starts one. The second takes the item's place in the
    // draft, and the first id no longer matches what is stored.
    const std::string first = step(mail, key_of(news))["runId"];
    const std::string second = step(mail, key_of(news))["runId"];
    EXPECT_NE(first, second);
    json expired = step(mail, key_of(news), first);
    EXPECT_EQ(expired["status"], 409);
    EXPECT_EQ(expired["code"], "run_expired");
    EXPECT_EQ(expired["error"], "这一轮试一试已经过期（可能有人重新开始了），请重新开始");

    // Saving the draft's content moves its revision: the run is stale before any AI is asked.
    json draft = version("draft");
    // Changes the row directly, as a save would: the run was recorded at revision 4 and the draft
    // now stands at 5.
    standin->control("PATCH", "rows/ai_guidance_versions?id.eq=" + draft["id"].get<std::string>(),
                     {{"revision", 5}});
    // Clears the screening calls and writes of the steps above, so the two empty lists below speak
    // of the stale step alone.
    forget_requests();
    json stale = step(mail, key_of(news), second);
    EXPECT_EQ(stale["status"], 409);
    EXPECT_EQ(stale["code"], "changed_during_test");
    EXPECT_EQ(stale["error"], "草稿在试的过程中被改过，请重新开始试一试");
    EXPECT_TRUE(screening_calls().empty());
    EXPECT_TRUE(requests_to("ai_guidance_versions", "PATCH").empty());
}

TEST_F(GuidanceTestRuns, ARevisionMovedDuringTheStepRefusesTheWrite) {
    seed_version("active", json::array());
    const std::string draft = seed_version("draft", json::array({news}));
    const std::string mail = question_mail("client.example");
    // Another administrator saves the content while the judgements run: seen by the read before
    // the write, or only by the write itself.
    const json saves[] = {{{"method", "GET"}, {"skip", 2}}, {{"method", "PATCH"}}};
    // With skip 2 the first two reads of the versions pass and the change lands on the third; the
    // PATCH case changes the row as the write itself arrives, so the write has to carry its own
    // condition on the revision. Both must give the same answer.
    for (const json& when : saves) {
        // The new revision is worked out from the current one because the first round has already
        // moved it: 4 to 5, then 5 to 6.
        json fault = {{"path", "*/ai_guidance_versions"},
                      {"times", 1},
                      {"change",
                       {{"table", "ai_guidance_versions"},
                        {"where", {{"id.eq", draft}}},
                        {"set", {{"revision", version("draft")["revision"].get<int>() + 1}}}}}};
        // Adds the method and, for the read case, the skip count to the common part.
        fault.update(when);
        standin->fault(fault);
        json reply = step(mail, key_of(news));
        EXPECT_EQ(reply, (json{{"status", 409},
                               {"error", "草稿在试的过程中被改过或已经发布，请重新开始试一试"},
                               {"code", "changed_during_test"}}))
            << when;
        // Holds after both rounds, so the judgements that had already run leave no trace in the
        // draft.
        EXPECT_TRUE(version("draft")["test_summary"].is_null()) << "nothing half-written";
    }
    // A step whose write was refused is not audited either.
    EXPECT_TRUE(audits("ai_guidance.test").empty());
}

TEST_F(GuidanceTestRuns, ADraftTestWritesTheTriedMarkAndKeepsItemTests) {
    seed_version("active", json::array());
    // The old summary has a run id, which the draft test must replace, and an item entry, which it
    // must keep.
    seed_version("draft", json::array({news}),
                 {{"test_summary", {{"itemTests", {{"k", {{"runId", "r"}}}}}, {"runId", "old"}}}});
    const std::string looser = question_mail("client.example");
    const std::string same = question_mail("elsewhere.example");

    // No itemKey, so the whole draft is tried. No item names elsewhere.example, the judgement
    // stays the same, and the looser mark remains empty while the tried mark is set.
    json calm = json_of(run_guidance_test(state, post({{"emailId", same}}), clock));
    ASSERT_EQ(calm["summary"]["looser"], false) << calm;
    json draft = version("draft");
    EXPECT_TRUE(draft["looser_seen_revision"].is_null());
    EXPECT_EQ(draft["tested_at"], "2026-03-02T08:00:00.250Z");
    EXPECT_EQ(draft["tested_revision"], 4);
    EXPECT_EQ(draft["test_summary"]["itemTests"], (json{{"k", {{"runId", "r"}}}}));
    EXPECT_EQ(draft["test_summary"]["runId"], calm["runId"]);

    // An itemKey that is not a text counts as absent: this is still a draft test and continues the
    // calm run as its second mail.
    json found = json_of(run_guidance_test(
        state, post({{"emailId", looser}, {"runId", calm["runId"]}, {"itemKey", 7}}), clock));
    EXPECT_EQ(found["summary"]["looser"], true);
    EXPECT_EQ(found["summary"]["count"], 2);
    draft = version("draft");
    // Set to the revision at which a looser result was seen, so it holds only as long as the
    // content stays at 4.
    EXPECT_EQ(draft["looser_seen_revision"], 4);
    EXPECT_EQ(draft["test_summary"]["itemTests"], (json{{"k", {{"runId", "r"}}}}));
    EXPECT_EQ(draft["revision"], 4);

    // Both judgements of a new run fail: nothing tried, so the tried mark is cleared.
    standin->fault({{"path", "*/tessaline-email-screening"}, {"times", 2}, {"status", 500}});
    // A new run, so the two mails tried before no longer count, and with no judgement done there
    // is nothing to publish on. The looser mark is tied to the revision and not to the run, so it
    // outlives the restart.
    json failed = json_of(run_guidance_test(state, post({{"emailId", same}}), clock));
    EXPECT_EQ(failed["summary"]["tested"], 0);
    EXPECT_EQ(failed["summary"]["canPublish"], false);
    EXPECT_TRUE(failed["summary"]["testedAt"].is_null());
    EXPECT_EQ(failed["summary"]["looser"], true) << "the looser finding stays at this revision";
    draft = version("draft");
    // Clearing both matters because the earlier run had set them at this same revision; left in
    // place, they would still say the draft was tried.
    EXPECT_TRUE(draft["tested_at"].is_null());
    EXPECT_TRUE(draft["tested_revision"].is_null());
}

TEST_F(GuidanceTestRuns, OneFailedJudgementIsMarkedAndTheOtherKept) {
    seed_version("active", json::array());
    seed_version("draft", json::array({news}));
    const std::string mail = question_mail("client.example");
    // Must exist before the step, as it has to be there when the failure is logged.
    test_support::LogCapture log;
    // Only one of the step's two judgements meets the fault, and which one is not fixed.
    standin->fault({{"path", "*/tessaline-email-screening"}, {"times", 1}, {"status", 500}});
    json reply = step(mail, key_of(news));
    ASSERT_TRUE(reply.contains("result")) << reply;
    const json& result = reply["result"];
    EXPECT_EQ(result["error"], "AI 这次没跑成，请稍后再试这封");
    EXPECT_EQ(result["looserReasons"], json::array());
    // Adds two booleans: the sum is 1 when exactly one side is missing, whichever it is.
    EXPECT_EQ(result["before"]["screening"].is_null() + result["after"]["screening"].is_null(), 1)
        << "one side failed, the other is filled";
    // A mail with one failed side counts as failed and not as tried, so no looser reasons are
    // drawn from half a comparison.
    EXPECT_EQ(reply["summary"]["failed"], 1);
    EXPECT_EQ(reply["summary"]["tested"], 0);
    EXPECT_TRUE(log.contains("[AI-GUIDANCE] 试一试 " + mail)) << "the failure is logged";
    // The failed step is still audited, with its own flag.
    EXPECT_EQ(audits("ai_guidance.test").at(0)["changes"]["failed"], true);
}

TEST_F(GuidanceTestRuns, WithoutAnActiveVersionTheItemIsTriedAlone) {
    seed_version("draft", json::array({other, news}));
    const std::string mail = question_mail("client.example");
    // A refused audit insert is only logged.
    standin->fault({{"path", "*/audit_logs"}, {"method", "POST"}, {"times", 1}, {"status", 500}});
    // The refused audit row must not cost the administrator the answer: the result is complete,
    // and only the audit list stays empty.
    json reply = step(mail, key_of(news));
    EXPECT_EQ(reply["hasActive"], false);
    EXPECT_TRUE(audits("ai_guidance.test").empty());
    EXPECT_EQ(reply["result"]["looserReasons"], json(kBothLooser));
    const auto calls = screening_calls();
    // Two judgements are made even without an active version, so there is still a before and an
    // after to compare.
    ASSERT_EQ(calls.size(), 2u);
    // The draft also holds `other`, yet neither judgement may be given its text; otherwise the
    // change could not be put down to the tried item alone.
    for (const auto& call : calls) {
        const std::string text = call["input"]["guidanceText"];
        EXPECT_EQ(text.find("other.example"), std::string::npos) << "only the tried item: " << text;
    }
}

TEST_F(GuidanceTestRuns, BadRequestsAreRefusedWithTheirOwnText) {
    const std::string published = key_of(other);
    seed_version("active", json::array({other}));
    seed_version("draft", json::array({other, news}));
    const std::string mail = question_mail("client.example");
    struct Row {
        const char* what;
        std::string body;
        int status;
        const char* error;
    };
    // Bodies are kept as text so that one of them can be something other than JSON. The first four
    // share one message: cutting a character gives 35, and 36 times x has the right length but not
    // the form of an id. The rest pass that check and fail on what they point to.
    const Row rows[] = {
        {"35 characters", json{{"emailId", mail.substr(1)}}.dump(), 400, "请选择要试的邮件"},
        {"not a UUID", json{{"emailId", std::string(36, 'x')}}.dump(), 400, "请选择要试的邮件"},
        {"not a text", json{{"emailId", 5}}.dump(), 400, "请选择要试的邮件"},
        {"a body that is not JSON", "emailId=" + mail, 400, "请选择要试的邮件"},
        {"an unknown item", json{{"emailId", mail}, {"itemKey", "nope"}}.dump(), 404, "没找到这条草稿"},
        {"a published item", json{{"emailId", mail}, {"itemKey", published}}.dump(), 409, "这条已经发布了"},
        {"an unknown mail", json{{"emailId", new_uuid_v4()}}.dump(), 404, "没找到这封邮件"},
    };
    for (const Row& row : rows) {
        ApiRequest request;
        request.method = "POST";
        request.body = row.body;
        json reply = json_of(run_guidance_test(state, request, clock));
        EXPECT_EQ(reply["status"], row.status) << row.what << reply;
        EXPECT_EQ(reply["error"], row.error) << row.what;
    }
    // Holds for all rows: a refusal comes before any judgement is asked for.
    EXPECT_TRUE(screening_calls().empty());

    // White space around the mail id is trimmed, and the reply carries the bare id. A run id of
    // blanks counts as none, so no run_expired follows.
    json blanks = json_of(run_guidance_test(
        state, post({{"emailId", "  " + mail + "\n"}, {"runId", "   "}, {"itemKey", key_of(news)}}), clock));
    EXPECT_EQ(blanks["result"]["emailId"], mail);
    EXPECT_TRUE(is_uuid(blanks["runId"].get<std::string>())) << "blanks start a new run";
}

TEST_F(GuidanceTestRuns, AHiddenMailIsNeitherListedNorTried) {
    // The label admits only a freshly made id, so the administrator running the test is not among
    // its members.
    seed_members_only_label("secret", {new_uuid_v4()});
    seed_version("draft", json::array({news}));
    // Differs from the shown mail in its label, which is what keeps it out of the list.
    const std::string hidden = question_mail("client.example", {{"ai_labels", {"secret"}}});
    const std::string shown = question_mail("client.example", {{"received_at", "2026-03-01T08:00:00.000Z"}});
    ApiRequest list;
    list.method = "GET";
    json listed = json_of(list_guidance_test_emails(state, list));
    ASSERT_EQ(listed["emails"].size(), 1u) << listed;
    EXPECT_EQ(listed["emails"][0]["id"], shown);
    EXPECT_EQ(listed["limit"], 5);
    // The same 404 as for an unknown mail, so the answer does not reveal that the hidden one
    // exists.
    EXPECT_EQ(step(hidden, key_of(news))["status"], 404);
}

TEST_F(GuidanceTestRuns, TheListSearchesSubjectsLiterallyAndKeepsOnlyMailThatCanBeHad) {
    const std::string plain = question_mail("a.example", {{"subject", "Order 100"}});
    // Both mails below have lost their mailbox. Only this one may still be offered.
    const std::string gone_kept = question_mail("a.example", {{"subject", "Order gone"},
                                                              {"mailbox_gone_at", "2026-03-01T00:00:00Z"}});
    const std::string gone_lost = add_mail({{"subject", "Order lost"}, {"mailbox_gone_at", "2026-03-01T00:00:00Z"}},
                                           "x", false);
    ApiRequest list;
    list.method = "GET";
    json listed = json_of(list_guidance_test_emails(state, list));
    std::vector<std::string> ids;
    for (const auto& mail : listed["emails"]) ids.push_back(mail["id"]);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), gone_kept), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), gone_lost), 0);
    // Fixes the number of fields of a listed mail, so a column added to the reply has to be added
    // here on purpose.
    EXPECT_EQ(listed["emails"][0].size(), 8u);

    forget_requests();
    // The signs with a meaning in a pattern or filter are taken out and the ends trimmed, which
    // leaves "Order " and the x's. The text is then cut to 80 characters: 6 for "Order " and 74
    // x's. Cutting first would have left fewer x's.
    list.query["q"] = " %Or*d,e\\r_ " + std::string(100, 'x');
    listed = json_of(list_guidance_test_emails(state, list));
    const auto reads = requests_to("email_messages", "GET");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(query_value(reads[0], "subject.like"), "%Order " + std::string(74, 'x') + "%");
    EXPECT_TRUE(listed["emails"].empty());
}

TEST_F(GuidanceTestRuns, AnotherAdministratorsItemTestIsKeptByTheLaterWrite) {
    // `third` names another sender, so A's item changes nothing for this mail while B's `news`
    // makes it looser.
    json third = item("third.example", "fyi", "low");
    seed_version("active", json::array());
    seed_version("draft", json::array({news, third}));
    const std::string mail = question_mail("client.example");
    // Gives item X a stored run first, which A's held step then continues.
    const std::string x_run = step(mail, key_of(third))["runId"];
    // await_screenings counts every call since the last reset, so without this the earlier ones
    // would end the wait at once.
    forget_requests();

    // A's step on item X waits in its judgements while B tests item Y to the end.
    standin->control("POST", "faults",
                     {{"path", "*/tessaline-email-screening"}, {"times", 2}, {"hold", true}});
    // The hold is released by its id once B is done.
    const int hold = standin->control("GET", "faults")[0]["id"];
    // On its own thread, because the call does not return while its judgements are held.
    auto a = std::async(std::launch::async, [&] { return step(mail, key_of(third), x_run); });
    // Both of A's judgements must have arrived before B starts: they use up the two times of the
    // hold, and B's own judgements then pass.
    await_screenings(2);
    json b = step(mail, key_of(news));
    ASSERT_EQ(b["summary"]["looser"], true) << b;
    standin->control("POST", "faults/" + std::to_string(hold) + "/release");
    json a_reply = a.get();
    ASSERT_TRUE(a_reply.contains("runId")) << a_reply;
    // A began before B's entry existed. A write built only on what A read at its start would drop
    // that entry.
    EXPECT_EQ(item_test(key_of(news))["runId"], b["runId"]) << "B's entry survives A's write";
    EXPECT_EQ(item_test(key_of(news))["looser"], true);
    EXPECT_EQ(item_test(key_of(third))["runId"], x_run);

    // A new run of X meanwhile: A's continuing step ends with nothing written.
    standin->control("POST", "faults",
                     {{"path", "*/tessaline-email-screening"}, {"times", 2}, {"hold", true}});
    const int second_hold = standin->control("GET", "faults")[0]["id"];
    // Starts the count again for the late step, for the same reason as above.
    forget_requests();
    auto late = std::async(std::launch::async, [&] { return step(mail, key_of(third), x_run); });
    await_screenings(2);
    // Starts a new run of the same item while the late step is held, so the stored run id changes
    // between that step's start and its write.
    json restarted = step(mail, key_of(third));
    standin->control("POST", "faults/" + std::to_string(second_hold) + "/release");
    json late_reply = late.get();
    // The draft's revision has not moved, so the code is run_expired and not changed_during_test.
    EXPECT_EQ(late_reply["code"], "run_expired") << late_reply;
    // The newer run stays as it was written.
    EXPECT_EQ(item_test(key_of(third))["runId"], restarted["runId"]);
}

// Changes only the role; seeds, clock and helpers are inherited. The tests of the base fixture do
// not run again for it.
class GuidanceTestRunsAsMember : public GuidanceTestRuns {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(GuidanceTestRunsAsMember, TheRouterGatesMembersBeforeTheHandler) {
    seed_version("draft", json::array({news}));
    // Through the router even a body that is not JSON gets the 403, so the gate answers before the
    // body is read. Its text differs from the handlers' own, which shows which of the two refused.
    for (const char* path : {"test", "rescreen"}) {
        for (const char* body : {"{}", "not json"}) {
            ApiRequest request;
            request.method = "POST";
            request.segments = {"ai-guidance", path};
            request.body = body;
            json reply = json_of(dispatch_task_body(state, request).reply);
            EXPECT_EQ(reply["status"], 403) << path;
            EXPECT_EQ(reply["error"], "只有团队管理者可以执行这个操作") << path;
        }
    }
    // The handlers keep their own order: bad input is refused before the administrator check.
    EXPECT_EQ(json_of(run_guidance_test(state, post({{"emailId", "x"}}), clock))["status"], 400);
    // The id is well formed but belongs to no mail. Answering 403 and not 404 puts the
    // administrator check before the lookup, so a member cannot probe for mails.
    json gated = json_of(run_guidance_test(state, post({{"emailId", new_uuid_v4()}}), clock));
    EXPECT_EQ(gated["status"], 403);
    EXPECT_EQ(gated["error"], "只有管理员可以修改 AI 智能优化");
    // A confirm that is a text is a bad body, and that is refused first here too.
    EXPECT_EQ(json_of(rescreen_with_guidance(state, post({{"confirm", "true"}})))["status"], 400);
    // With the smart-inbox app off, the administrator gate still answers first.
    standin->control("DELETE", "rows/organization_app_purchases");
    // The key is unknown and no version is active either, yet the role is what gets reported.
    EXPECT_EQ(json_of(rescreen_with_guidance(state, post({{"confirm", true}, {"keys", {"k"}}})))["error"],
              "只有管理员可以修改 AI 智能优化");
    // The preview and the list have no body to check, so the role decides at once.
    EXPECT_EQ(json_of(preview_guidance_rescreen(state))["status"], 403);
    ApiRequest list;
    list.method = "GET";
    EXPECT_EQ(json_of(list_guidance_test_emails(state, list))["status"], 403);
}

}  // namespace
}  // namespace corvane
