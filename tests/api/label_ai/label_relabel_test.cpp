// Relabelling a team's analysed mail page by page, and working through its untagged mail (labels
// for analysed mail, screening again for mail whose analysis failed, the page's wait list and its
// status poll), through the real router against the stand-in and its ORL classifier. Labels a
// person set are never written, and a failed write keeps the writes before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "api/label_ai/label_ai.h"
#include "api/label_ai/label_ai_world.h"
#include "api/label_ai/orl_reclassify.h"
#include "base/time_text.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LabelAiWorld;

// Works with a single enabled label, "a". Most tests script the classifier to answer "a" for the
// subject "Hello", so a mail that stays without it was passed over by the relabelling and not by
// the classifier.
class Relabel : public LabelAiWorld {
protected:
    void SetUp() override {
        LabelAiWorld::SetUp();
        seed_label("a");
    }

    // The mails PATCHed, in request order.
    std::vector<std::string> patched_ids() {
        // The ids come from the filter of each write request, so a write that failed or matched no
        // row is listed as well. The list shows attempts, not changed rows.
        std::vector<std::string> ids;
        for (const auto& sent : requests_to("email_messages", "PATCH")) ids.push_back(query_value(sent, "id.eq"));
        return ids;
    }

    // Lets the given number of writes through and fails the one after them with status 500. With
    // 3, the fourth write fails.
    void fail_patch_after(int passing) {
        standin->control("POST", "faults",
                         {{"path", "*/email_messages"}, {"method", "PATCH"}, {"skip", passing},
                          {"times", 1}, {"status", 500}, {"body", {{"message", "boom"}}}});
    }
};

// An offset that is missing, unreadable, not a number or negative counts as 0. A fraction is cut
// down, so 15.9 reads from 15 and covers the last 5 of 20 mails. An offset past the end reads no
// page and reports processed as the total; this must hold for the largest 64-bit number too, where
// adding a page size of 15 would wrap round.
TEST_F(Relabel, OffsetFormsAndTheAuditOfTheFirstCall) {
    const auto ids = seed_many(20, [](int) { return json::object(); });
    orl_answers_subject("Hello", "a");
    struct Case {
        std::string body;
        std::uint64_t processed, updated;
        std::string sent_offset;  // "" when no page is read
    };
    const Case cases[] = {
        {"", 15, 15, "0"},
        {"{", 15, 15, "0"},
        {"[]", 15, 15, "0"},
        {R"({"offset": "15"})", 15, 15, "0"},
        {R"({"offset": -3})", 15, 15, "0"},
        {R"({"offset": 15.9})", 20, 5, "15"},
        {R"({"offset": 1e30})", 20, 0, ""},
        {R"({"offset": 18446744073709551615})", 20, 0, ""},
    };
    // Counts the runs that started at offset 0, five of the eight cases. The number of audit
    // entries has to match it, as later pages of a run write none.
    std::size_t audits = 0;
    for (const Case& c : cases) {
        forget_requests();
        const auto answer = call("POST", "onboarding/labels/relabel", c.body);
        ASSERT_EQ(answer.status, 200) << c.body << " " << answer.raw.body;
        EXPECT_EQ(answer.body["total"], 20) << c.body;
        EXPECT_EQ(answer.body["processed"], c.processed) << c.body;
        // The first five cases all write the same fifteen mails, and each reports 15. The number
        // therefore counts writes made, even where the mail already had the label.
        EXPECT_EQ(answer.body["updated"], c.updated) << c.body;
        EXPECT_EQ(answer.body["counts"], (c.updated ? json{{"a", c.updated}} : json::object())) << c.body;
        // Finding the text at index 0 is a test for a prefix. The order of the keys has to be
        // checked on the raw body, because comparing parsed objects ignores it.
        EXPECT_EQ(answer.raw.body.rfind("{\"total\":", 0), 0u);
        const auto reads = requests_to("email_messages", "GET");
        // The count, then the page when there is one.
        ASSERT_EQ(reads.size(), c.sent_offset.empty() ? 1u : 2u) << c.body;
        if (!c.sent_offset.empty()) {
            EXPECT_EQ(query_value(reads[1], "offset"), c.sent_offset);
            // Both keys: mails received in the same second keep one order across pages.
            EXPECT_EQ(query_value(reads[1], "order"), "received_at.desc,id.desc");
        }
        if (c.sent_offset == "0") ++audits;
    }
    const auto entries = audit_rows();
    ASSERT_EQ(entries.size(), audits);
    EXPECT_EQ(entries[0]["changes"], (json{{"total", 20}}));
    EXPECT_EQ(entries[0]["resource_type"], "team");
    EXPECT_EQ(entries[0]["resource_id"], team_id);
    EXPECT_EQ(labels_of(ids[0]), json{"a"});
}

TEST_F(Relabel, TheNewest300OfAThousandInPagesOf15) {
    // Mails that tie in the requested order may now come back in changing order. Pages fit
    // together without gaps or repeats only if the sort settles ties itself, which the id as
    // second key does.
    standin->control("PATCH", "settings", {{"shuffleOrderTies", true}});
    auto ids = seed_many(1000, [](int) { return json::object(); });
    // Deleted and unanalysed mail is not covered.
    seed_many(5, [](int) { return json{{"deleted_at", "2026-03-05T00:00:00.000Z"}}; });
    seed_many(5, [](int) { return json{{"processing_status", "pending"}}; });
    orl_answers_subject("Hello", "a");
    // seed_many returns the ids oldest first. After the reversal, index i is the mail at offset i
    // of the run.
    std::reverse(ids.begin(), ids.end());  // newest first
    struct Case {
        std::uint64_t offset, read;
    };
    // The total is capped at 300, so the page at 285 is full, the one at 290 stops after 10 mails,
    // and 300 reads nothing although 700 older mails exist.
    for (const Case c : {Case{285, 15}, Case{290, 10}, Case{300, 0}}) {
        forget_requests();
        const auto answer = post("onboarding/labels/relabel", {{"offset", c.offset}});
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        EXPECT_EQ(answer.body["total"], 300);
        EXPECT_EQ(answer.body["processed"], c.offset + c.read);
        EXPECT_EQ(answer.body["updated"], c.read);
        auto written = patched_ids();
        // Both lists are sorted because this test asks which mails were written; the order of the
        // writes is covered by the test of the failed write.
        std::sort(written.begin(), written.end());
        std::vector<std::string> expected(ids.begin() + static_cast<long>(c.offset),
                                          ids.begin() + static_cast<long>(c.offset + c.read));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(written, expected) << c.offset;
    }
    // None of the three calls began at offset 0, so no run was recorded.
    EXPECT_TRUE(audit_rows().empty());
    // Index 284 is the last mail before the first page asked for, and 300 the first one beyond the
    // cap. Both must be untouched, which guards the two borders against an error of one.
    EXPECT_EQ(labels_of(ids[284]), json::array());
    EXPECT_EQ(labels_of(ids[300]), json::array());
}

// Mail whose analysis failed is not part of this run, so the total is 0. The audit entry depends
// on the offset being 0 and not on there being work to do.
TEST_F(Relabel, NoAnalysedMailStillRecordsTheRun) {
    seed_many(2, [](int) { return json{{"processing_status", "failed"}}; });
    const auto answer = post("onboarding/labels/relabel", json::object());
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, (json{{"total", 0}, {"processed", 0}, {"updated", 0}, {"counts", json::object()}}));
    const auto entries = audit_rows();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["changes"], (json{{"total", 0}}));
}

// Whatever the reason for giving no label, the page counts its three mails as processed, so that a
// client going by that number moves on to the next page.
TEST_F(Relabel, PagesThatGiveNoLabel) {
    struct Case {
        const char* what;
        bool hand_labelled, label_enabled, answer_seeded;
        std::size_t orl_calls;
    };
    // Mails labelled by hand and a team without an enabled label are sorted out before the
    // classifier is asked, hence no calls. When the classifier has no answer, each of the three
    // mails costs one call, and the request still ends with 200.
    const Case cases[] = {
        {"every mail labelled by hand", true, true, true, 0},
        {"no enabled label", false, false, true, 0},
        {"the classifier fails for every mail", false, true, false, 3},
    };
    for (const Case& c : cases) {
        // The mails, the scripted answers and the record of calls are emptied for each case;
        // otherwise the call count and the processed number would include those of the case
        // before.
        standin->control("DELETE", "rows/email_messages");
        standin->control("DELETE", "rows/orl_classify_answers");
        standin->control("DELETE", "rows/orl_classify_calls");
        standin->control("PATCH", "rows/email_labels?key.eq=a", {{"enabled", c.label_enabled}});
        const auto ids = seed_many(3, [&](int) {
            return c.hand_labelled ? json{{"labels_edited_at", "2026-03-02T00:00:00.000Z"}, {"ai_labels", {"x"}}}
                                   : json::object();
        });
        // Leaving the answer out is what makes the classifier fail in the last case.
        if (c.answer_seeded) orl_answers_subject("Hello", "a");
        forget_requests();
        const auto answer = post("onboarding/labels/relabel", {{"offset", 0}});
        ASSERT_EQ(answer.status, 200) << c.what << answer.raw.body;
        EXPECT_EQ(answer.body["processed"], 3) << c.what;
        EXPECT_EQ(answer.body["updated"], 0) << c.what;
        EXPECT_EQ(answer.body["counts"], json::object()) << c.what;
        EXPECT_EQ(orl_call_count(), c.orl_calls) << c.what;
        EXPECT_TRUE(requests_to("email_messages", "PATCH").empty()) << c.what;
        if (c.hand_labelled) {
            EXPECT_EQ(labels_of(ids[0]), json{"x"});
        }
    }
}

// The hand-set mark appears after the page was read, so the row in memory still looks free. What
// protects the mail is the condition on the write itself: it matches no row any more, and the mail
// is left out of both updated and counts.
TEST_F(Relabel, AMailLabelledByHandMeanwhileIsLeftAlone) {
    const auto ids = seed_many(3, [](int) { return json::object(); });  // ids[2] newest
    orl_answers_subject("Hello", "a");
    // Someone labels the oldest mail by hand just before the first write.
    standin->control("POST", "faults",
                     {{"path", "*/email_messages"}, {"method", "PATCH"}, {"times", 1},
                      {"change", {{"table", "email_messages"},
                                  {"where", {{"id.eq", ids[0]}}},
                                  {"set", {{"labels_edited_at", "2026-03-03T00:00:00.000Z"}, {"ai_labels", {"mine"}}}}}}});
    const auto answer = post("onboarding/labels/relabel", json::object());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["updated"], 2);
    EXPECT_EQ(answer.body["counts"], (json{{"a", 2}}));
    EXPECT_EQ(labels_of(ids[0]), json{"mine"});
    EXPECT_EQ(labels_of(ids[1]), json{"a"});
}

TEST_F(Relabel, AFailedWriteKeepsTheWritesBeforeIt) {
    const auto ids = seed_many(6, [](int) { return json::object(); });
    orl_answers_subject("Hello", "a");
    // Of six mails, those at index 5, 4 and 3 are written, the write for 2 fails, and 1 and 0 are
    // not tried, which makes four write requests. Nothing is rolled back.
    fail_patch_after(3);
    const auto answer = post("onboarding/labels/relabel", json::object());
    EXPECT_EQ(answer.status, 502);
    // The gateway's own text, "boom", stays out of the answer; the caller gets a general message.
    EXPECT_EQ(answer.body, (json{{"error", "corvane 服务出错了，请稍后再试"}}));
    // Written newest first, in row order.
    for (int i = 5; i >= 3; --i) EXPECT_EQ(labels_of(ids[static_cast<std::size_t>(i)]), json{"a"}) << i;
    for (int i = 2; i >= 0; --i) EXPECT_EQ(labels_of(ids[static_cast<std::size_t>(i)]), json::array()) << i;
    EXPECT_EQ(requests_to("email_messages", "PATCH").size(), 4u);
}

// Calls the engine directly with its last argument true, which limits it to mail without labels.
// Two mails drop out in different ways: index 3 was edited by hand and never reaches the
// classifier, index 1 is classified but gets a label before its own write.
TEST_F(Relabel, TheEngineWritesOnlyUntaggedMailUnderItsGuard) {
    auto ctx = context();
    const auto ids = seed_many(4, [](int i) {
        return i == 3 ? json{{"labels_edited_at", "2026-03-02T00:00:00.000Z"}} : json::object();
    });
    orl_answers_subject("Hello", "a");
    // Another writer gives the second mail a label just before the first write.
    standin->control("POST", "faults",
                     {{"path", "*/email_messages"}, {"method", "PATCH"}, {"times", 1},
                      {"change", {{"table", "email_messages"}, {"where", {{"id.eq", ids[1]}}}, {"set", {{"ai_labels", {"b"}}}}}}});
    const json rows = standin->control("GET", "rows/email_messages");
    // The pointers refer to elements of rows, which therefore has to stay alive and unchanged
    // until the engine returns.
    std::vector<const json*> refs;
    for (const auto& row : rows) refs.push_back(&row);
    auto outcome = relabel_email_batch(state, ctx, refs, true);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->updated, 2u);
    // The mail lost to the other writer was matched by the classifier, so it counts neither as
    // updated nor as unmatched.
    EXPECT_EQ(outcome->unmatched, 0u);
    EXPECT_EQ(outcome->counts, (json{{"a", 2}}));
    EXPECT_EQ(labels_of(ids[1]), json{"b"});
    EXPECT_EQ(labels_of(ids[3]), json::array());
    for (const auto& sent : requests_to("email_messages", "PATCH")) {
        // Both conditions travel with each write. The first keeps a label that someone else has
        // just set, the second keeps an edit by hand even where it left the list empty.
        EXPECT_EQ(query_value(sent, "ai_labels.eq"), "[]");
        EXPECT_EQ(query_value(sent, "labels_edited_at.is"), "null");
    }
    // Three eligible mails, three classifier calls: every mail exactly once.
    EXPECT_EQ(orl_call_count(), 3u);
}

// --- Untagged mail ---

class RelabelUntagged : public Relabel {
protected:
    // The untagged run pages through the mail in ascending order of id, so a page's last mail, and
    // with it the next cursor, is known only from the sorted ids.
    std::vector<std::string> sorted(std::vector<std::string> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

// One page holds all three kinds of mail. Of the analysed ones, two get "a" and the one without a
// classifier answer counts as unmatched; the two failed ones are queued for analysis and the
// pending one is reported as analyzing. The parts add up to the page: 2 + 1 + 2 + 1 = 6.
TEST_F(RelabelUntagged, APageOfAnalysedFailedAndPendingMail) {
    const auto analysed = seed_many(3, [](int) { return json::object(); });
    const auto failed = seed_many(2, [](int) {
        return json{{"processing_status", "failed"}, {"ai_processed_at", nullptr}};
    });
    const auto pending = seed_many(1, [](int) { return json{{"processing_status", "pending"}}; });
    orl_answers_mail(analysed[0], "a");
    orl_answers_mail(analysed[2], "a");
    const auto answer = post("onboarding/labels/relabel-untagged", json::object());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // The wait list has two parts: first the mails handed back to screening, in order of id, then
    // those whose analysis was already under way. Sorting the whole list would therefore give the
    // wrong expectation.
    json wait = json::array();
    for (const auto& id : sorted(failed)) wait.push_back(id);
    wait.push_back(pending[0]);
    std::vector<std::string> all = analysed;
    all.insert(all.end(), failed.begin(), failed.end());
    all.insert(all.end(), pending.begin(), pending.end());
    EXPECT_EQ(answer.body, (json{{"processed", 6}, {"updated", 2}, {"unmatched", 1}, {"queued", 2},
                                 {"analyzing", 1}, {"skipped", 0}, {"counts", {{"a", 2}}},
                                 {"waitIds", wait}, {"nextCursor", sorted(all).back()}, {"done", true}}));
    EXPECT_EQ(answer.raw.body.rfind("{\"processed\":", 0), 0u);
    EXPECT_EQ(labels_of(analysed[0]), json{"a"});
    EXPECT_EQ(labels_of(analysed[1]), json::array());
    // The failed mails went back to screening with the run's reason.
    for (const auto& id : failed) {
        EXPECT_EQ(mail_row(id)["processing_status"], "pending");
        // Mails may have several events, so the search looks for one that belongs to this mail and
        // also carries the title of this run.
        bool event = false;
        for (const auto& row : standin->control("GET", "rows/email_handling_events"))
            if (row["email_message_id"] == id && row["metadata"]["title"] == "批量补分类：之前没分析成功，交给 AI 分析")
                event = true;
        EXPECT_TRUE(event) << id;
    }
    const auto entries = audit_rows();
    ASSERT_EQ(entries.size(), 1u);
    // The entry describes the first page, not the whole run, and uses the name queued_analysis for
    // what the answer calls queued.
    EXPECT_EQ(entries[0]["changes"],
              (json{{"mode", "untagged"},
                    {"first_batch", {{"processed", 6}, {"updated", 2}, {"unmatched", 1},
                                     {"queued_analysis", 2}, {"counts", {{"a", 2}}}}}}));

    // The status of the wait list: two pending again after the hand-back, one still pending.
    std::vector<std::string> waited(wait.begin(), wait.end());
    auto status = post("onboarding/labels/relabel-untagged/status", {{"ids", waited}});
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.body["pendingIds"].size(), 3u);
}

// Pending mail stays without labels after a page, so starting from the top again would return the
// same fifteen. The run moves forward through the cursor alone. Blanks around it are trimmed, and
// one made only of blanks counts as none.
TEST_F(RelabelUntagged, PagesOf15WithTheirCursorAndDoneFlag) {
    const auto sixteen = sorted(seed_many(16, [](int) { return json{{"processing_status", "pending"}}; }));
    auto first = post("onboarding/labels/relabel-untagged", {{"cursor", "  \t"}});
    ASSERT_EQ(first.status, 200) << first.raw.body;
    EXPECT_EQ(first.body["processed"], 15);
    EXPECT_EQ(first.body["analyzing"], 15);
    EXPECT_EQ(first.body["done"], false);
    EXPECT_EQ(first.body["nextCursor"], sixteen[14]);
    EXPECT_EQ(first.body["waitIds"].size(), 15u);
    auto second = post("onboarding/labels/relabel-untagged", {{"cursor", " " + sixteen[14] + " "}});
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.body["processed"], 1);
    EXPECT_EQ(second.body["done"], true);
    EXPECT_EQ(second.body["nextCursor"], sixteen[15]);
    // A blank cursor starts a run; a cursor continues one.
    EXPECT_EQ(audit_rows().size(), 1u);

    // Exactly 15: the first page is the last.
    standin->control("PATCH", "rows/email_messages?id.eq=" + sixteen[15], {{"ai_labels", {"a"}}});
    auto fifteen = post("onboarding/labels/relabel-untagged", json::object());
    EXPECT_EQ(fifteen.body["processed"], 15);
    EXPECT_EQ(fifteen.body["done"], true);
}

// Mail that has a label and mail whose empty list was set by hand are both outside this run. With
// nothing to do, the first call writes no audit entry, unlike the run over analysed mail.
TEST_F(RelabelUntagged, NoUntaggedMailAnswersDoneWithoutAnAuditEntry) {
    seed_many(2, [](int) { return json{{"ai_labels", {"a"}}}; });
    seed_many(1, [](int) { return json{{"labels_edited_at", "2026-03-02T00:00:00.000Z"}}; });
    const json empty = {{"processed", 0}, {"updated", 0}, {"unmatched", 0}, {"queued", 0},
                        {"analyzing", 0}, {"skipped", 0}, {"counts", json::object()},
                        {"waitIds", json::array()}};
    // Neither value is a text, so both are treated as absent: no inbox view is used and the next
    // cursor is null.
    auto first = post("onboarding/labels/relabel-untagged", {{"inbox", 5}, {"cursor", 7}});
    ASSERT_EQ(first.status, 200);
    json expected = empty;
    expected["nextCursor"] = nullptr;
    expected["done"] = true;
    EXPECT_EQ(first.body, expected);
    const std::string cursor = new_uuid_v4();
    auto later = post("onboarding/labels/relabel-untagged", {{"cursor", cursor}});
    // An empty page hands back the cursor it was given, so the client keeps its place.
    expected["nextCursor"] = cursor;
    EXPECT_EQ(later.body, expected);
    EXPECT_TRUE(audit_rows().empty());
    EXPECT_EQ(orl_call_count(), 0u);
}

// Decides for one mail at a time which of three ways it goes. Completed mail can be labelled even
// without a time of analysis, and mail in processing waits even if it has one. For failed and
// ignored mail the time decides: with it the mail is labelled, without it the mail goes to
// analysis, as does mail with no status at all.
TEST_F(RelabelUntagged, RowClassesByStatusAndAnalysisTime) {
    struct Case {
        json status, processed_at;
        const char* goes;  // "relabel", "analysis" or "wait"
    };
    const Case cases[] = {
        {"completed", nullptr, "relabel"},
        {"ignored", "2026-03-01T08:00:00.000Z", "relabel"},
        {"ignored", nullptr, "analysis"},
        {nullptr, nullptr, "analysis"},
        {"failed", nullptr, "analysis"},
        {"failed", "2026-03-01T08:00:00.000Z", "relabel"},
        {"processing", "2026-03-01T08:00:00.000Z", "wait"},
    };
    for (const Case& c : cases) {
        standin->control("DELETE", "rows/email_messages");
        const auto ids = seed_many(1, [&](int) {
            return json{{"processing_status", c.status}, {"ai_processed_at", c.processed_at}};
        });
        // The classifier is ready to answer in all cases, so an updated count of 0 comes from the
        // class of the row.
        orl_answers_mail(ids[0], "a");
        const auto answer = post("onboarding/labels/relabel-untagged", json::object());
        ASSERT_EQ(answer.status, 200) << c.status << answer.raw.body;
        const std::string goes = c.goes;
        EXPECT_EQ(answer.body["updated"], goes == "relabel" ? 1 : 0) << c.status << " " << c.processed_at;
        EXPECT_EQ(answer.body["queued"], goes == "analysis" ? 1 : 0) << c.status << " " << c.processed_at;
        EXPECT_EQ(answer.body["analyzing"], goes == "wait" ? 1 : 0) << c.status << " " << c.processed_at;
        // Mail queued for analysis and mail already in progress both end up on the wait list; mail
        // that could be labelled at once does not.
        EXPECT_EQ(answer.body["waitIds"], goes == "relabel" ? json::array() : json{ids[0]});
    }
}

// The page is taken from the inbox feed, and the rows are read afterwards. Mails that gained a
// label in between count as processed and skipped, so the cursor still moves past them.
TEST_F(RelabelUntagged, AnInboxViewWhoseMailGainedLabelsIsSkippedWhole) {
    const auto ids = seed_many(15, [](int) { return json::object(); });
    orl_answers_subject("Hello", "a");
    // Between the feed read and the row read, every mail of the view gets a label elsewhere.
    standin->control("POST", "faults",
                     {{"path", "*/email_messages"}, {"method", "GET"}, {"times", 1},
                      {"change", {{"table", "email_messages"}, {"where", {{"team_id.eq", team_id}}}, {"set", {{"ai_labels", {"b"}}}}}}});
    // Makes the filter text far longer than the audit entry keeps. The entry stores the first 500
    // characters, here "tab=all&" and 492 times "x".
    const std::string inbox(2100, 'x');
    auto answer = post("onboarding/labels/relabel-untagged", {{"inbox", "tab=all&" + inbox}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["processed"], 15);
    EXPECT_EQ(answer.body["skipped"], 15);
    EXPECT_EQ(answer.body["updated"], 0);
    EXPECT_EQ(answer.body["nextCursor"], sorted(ids).back());
    // A full page of the view cannot tell that nothing follows.
    EXPECT_EQ(answer.body["done"], false);
    EXPECT_TRUE(requests_to("email_messages", "PATCH").empty());
    const auto entries = audit_rows();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["changes"]["mode"], "untagged_inbox");
    EXPECT_EQ(entries[0]["changes"]["filters"], ("tab=all&" + inbox).substr(0, 500));
    EXPECT_EQ(entries[0]["changes"]["first_batch"]["processed"], 15);
}

// An empty inbox text is not the same as a missing one: it selects the inbox view, which the
// request to the feed shows, and is recorded as an empty filter.
TEST_F(RelabelUntagged, TheEmptyInboxTextIsTheInboxsDefaultView) {
    // Open mail: the default view is the to-do tab, where the gateway lists open mail.
    const auto ids = sorted(seed_many(3, [](int) { return json{{"handling_state", "open"}}; }));
    orl_answers_subject("Hello", "a");
    auto answer = post("onboarding/labels/relabel-untagged", {{"inbox", ""}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["processed"], 3);
    EXPECT_EQ(answer.body["updated"], 3);
    EXPECT_EQ(answer.body["nextCursor"], ids.back());
    EXPECT_EQ(answer.body["done"], true);
    EXPECT_FALSE(standin->requests("*/inbox_mail_workflow_feed").empty());
    EXPECT_EQ(audit_rows().at(0)["changes"]["filters"], "");
    // Nothing left of that view: an empty page keeps the cursor it was given.
    answer = post("onboarding/labels/relabel-untagged", {{"inbox", ""}, {"cursor", ids.back()}});
    EXPECT_EQ(answer.body["processed"], 0);
    EXPECT_EQ(answer.body["nextCursor"], ids.back());
}

// --- Status ---

TEST_F(RelabelUntagged, StatusCountsHowTheWaitedMailEnded) {
    const auto make = [&](json fields) { return seed_analysed(1, std::move(fields)); };
    const std::string pending = make({{"processing_status", "pending"}});
    const std::string processing = make({{"processing_status", "processing"}});
    const std::string failed = make({{"processing_status", "failed"}});
    const std::string no_label = make({{"processing_status", "completed"}, {"ai_labels", json::array()}});
    const std::string labelled = make({{"processing_status", nullptr}, {"ai_labels", {"a"}}});
    const std::string deleted = make({{"deleted_at", "2026-03-04T00:00:00.000Z"}});
    const std::string unknown = new_uuid_v4();
    forget_requests();
    // The list mixes good ids with values that must drop out: a repeat with blanks around it, an
    // empty text, a number, and texts that contain commas or a bracket. A comma separates ids in
    // the filter, so a text holding one may not be passed on as an id.
    auto answer = post("onboarding/labels/relabel-untagged/status",
                       {{"ids", {pending, " " + pending + " ", "", 5, processing, failed, no_label,
                                 labelled, deleted, unknown, "a,b", "x)", pending + ",id.neq.x"}}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body, (json{{"pendingIds", {pending, processing}}, {"labeled", 1},
                                 {"unmatched", 1}, {"failed", 1}}));
    EXPECT_EQ(answer.raw.body.rfind("{\"pendingIds\":", 0), 0u);
    const auto reads = requests_to("email_messages", "GET");
    ASSERT_EQ(reads.size(), 1u);
    const std::string in = query_value(reads[0], "id.in");
    // The ids keep the order of their first appearance, with the repeated one listed once.
    EXPECT_EQ(in, fmt::format("{},{},{},{},{},{},{}", pending, processing, failed, no_label, labelled,
                              deleted, unknown));
    EXPECT_EQ(query_value(reads[0], "deleted_at.is"), "null");

    // No usable id: nothing is read.
    forget_requests();
    for (const json& body : {json::object(), json{{"ids", "x"}}, json{{"ids", {"a,b", 3, " "}}}}) {
        answer = post("onboarding/labels/relabel-untagged/status", body);
        EXPECT_EQ(answer.body, (json{{"pendingIds", json::array()}, {"labeled", 0}, {"unmatched", 0}, {"failed", 0}}));
    }
    EXPECT_TRUE(requests_to("email_messages", "GET").empty());
}

// Of 250 ids the first 200 are used, in two reads of 100. Ids past that limit are not reported in
// any way.
TEST_F(RelabelUntagged, StatusAsksForTheFirst200IdsInChunksOf100) {
    std::vector<std::string> ids;
    for (int i = 0; i < 250; ++i) ids.push_back(new_uuid_v4());
    const json body = {{"ids", ids}};
    auto answer = post("onboarding/labels/relabel-untagged/status", body);
    ASSERT_EQ(answer.status, 200);
    const auto reads = requests_to("email_messages", "GET");
    ASSERT_EQ(reads.size(), 2u);
    std::vector<std::string> asked;
    for (const auto& read : reads) {
        EXPECT_EQ(query_value(read, "limit"), "100");
        const std::string in = query_value(read, "id.in");
        std::size_t start = 0;
        // Cuts the filter at each comma; the last id has no comma after it and is added once the
        // loop ends.
        for (std::size_t comma; (comma = in.find(',', start)) != std::string::npos; start = comma + 1)
            asked.push_back(in.substr(start, comma - start));
        asked.push_back(in.substr(start));
    }
    // Joining both reads in order must give the first 200 ids exactly, so none is lost or asked
    // for twice where the chunks meet.
    EXPECT_EQ(asked, std::vector<std::string>(ids.begin(), ids.begin() + 200));
}

// --- Side by side with the reclassification round ---

TEST_F(RelabelUntagged, ThreeCallsBesideTheRoundNeverWriteHandSetLabels) {
    // 45 analysed mails, every third labelled by hand; a catalogue job covering untagged mail.
    const auto ids = seed_many(45, [](int i) {
        return i % 3 == 0 ? json{{"labels_edited_at", "2026-03-02T00:00:00.000Z"}, {"ai_labels", {"mine"}}}
                          : json::object();
    });
    // The delay of 20 ms in each classifier answer stretches the work, so that the threads really
    // overlap between reading and writing.
    standin->control("POST", "rows/orl_classify_answers",
                     {{{"subject", "Hello"}, {"classification", {{"key", "a"}}}, {"latency_ms", 20}}});
    {
        // The inner block closes this connection before the round opens its own work on the
        // database. The job asks for untagged mail and lists no subjects.
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec(fmt::format(
            "INSERT INTO orl_reclassify_jobs (team_id, organization_id, label_keys, subjects, "
            "include_untagged, created_at, updated_at) VALUES ('{}', '{}', '[\"a\"]', '[]', 1, "
            "'2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z')",
            team_id, organization_id)));
    }
    (void)context();
    std::vector<std::thread> threads;
    // Sized in advance, so that each thread writes to its own element and no growth of the vector
    // moves the others.
    std::vector<Answer> answers(4);
    threads.emplace_back([&] { run_reclassify_round(state, [] { return std::chrono::system_clock::now(); }); });
    // The lanes use offsets 0, 15 and 30, which together cover all 45 mails. The lane number is
    // captured by value because the loop changes it while the threads run.
    for (int lane = 0; lane < 3; ++lane)
        threads.emplace_back([&, lane] { answers[static_cast<std::size_t>(lane)] = post("onboarding/labels/relabel", {{"offset", lane * 15}}); });
    threads.emplace_back([&] { answers[3] = post("onboarding/labels/relabel-untagged", json::object()); });
    for (auto& thread : threads) thread.join();
    for (const auto& answer : answers) EXPECT_EQ(answer.status, 200) << answer.raw.body;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto row = mail_row(ids[i]);
        if (i % 3 == 0) {
            EXPECT_EQ(row["ai_labels"], json{"mine"}) << i;
        } else {
            EXPECT_EQ(row["ai_labels"], json{"a"}) << i;
        }
    }
    // Every write carried the hand-set guard; the untagged page's also the no-label guard.
    for (const auto& sent : requests_to("email_messages", "PATCH"))
        EXPECT_EQ(query_value(sent, "labels_edited_at.is"), "null");
    // The untagged page counted only the mails it wrote itself.
    const auto& untagged = answers[3].body;
    // How many mails the untagged page still finds free depends on timing, so the sum has only an
    // upper bound, the page size of 15. A mail that another worker labelled first may not be
    // counted here.
    EXPECT_LE(untagged["updated"].get<int>() + untagged["unmatched"].get<int>(), 15);
}

}  // namespace
}  // namespace corvane
