// Trying a feedback plan (POST works/feedback-chat/preview) against the gateway stand-in and its
// rule-based AI: the route's refusals, the handling trial's choice, order and judging of similar
// mails, the label trial's two classifications, and that a preview writes nothing.
#include "api/feedback/handling_trial.h"
#include "api/feedback/label_trial.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/feedback/context.h"
#include "api/feedback/plan.h"
#include "api/screening/screening_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// Used twice: skip() sends it, and the skip test compares it with the proposal echoed in the
// answer.
constexpr const char* kPreviewRule = "Shop bills need no action";

// Times hang on the present clock, so a seeded mail stays inside or outside the 30-day window
// whenever the tests run: days_ago(2) is always in it, days_ago(40) never. A day here is 24 hours,
// not a calendar day.
std::string days_ago(int days) {
    return format_rfc3339_millis(std::chrono::system_clock::now() - std::chrono::hours(24 * days));
}

// The fixture adds a rule-based AI and three labels to the screening world. A test seeds mails
// with bill(), builds a plan with skip() or by hand, and sends both through preview(); dump()
// taken before and after shows whether anything was written.
class FeedbackPreview : public test_support::ScreeningWorld {
protected:
    void SetUp() override {
        ScreeningWorld::SetUp();
        standin->control("PATCH", "settings", {{"ruleBasedAi", true}});
        add_label("bill", {{"name", "Bills"}, {"description", "Money owed"}});
        add_label("news", {{"name", "News"}, {"description", "Papers"}});
        // Its one permitted profile is a fresh random id, so the caller can't be among those who
        // see it. Any mail given this label is therefore hidden from the caller.
        add_label("secret", {{"name", "Secret"}, {"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}});
    }

    // An open bill the AI made a work of, from the shop, with a local copy.
    std::string bill(json fields = json::object(), bool local = true) {
        // The defaults describe a mail that a skip rule would change: the AI decided it, it is
        // open, and it asks for action. A test overrides a single field to make a mail that drops
        // out for that one reason.
        json row = {{"sender_address", "ann@shop.example"}, {"subject", "Invoice 12345 due"},
                    {"received_at", days_ago(1)}, {"state_actor_type", "ai"}, {"handling_state", "open"},
                    {"action_type", "action_required"}, {"ai_labels", {"bill"}}};
        // update() replaces whole top-level values and doesn't merge lists: passing ai_labels
        // {"news"} leaves the mail with news alone, not with bill and news.
        row.update(fields);
        return add_mail(row, "Please pay the invoice by Friday.", local);
    }

    // A complete handling plan for the sender's domain. Fields passed in replace the defaults, so
    // a caller names just what differs, such as a stale baseVersionId or a wider scope.
    static json skip(json fields = json::object()) {
        json plan = {{"issue", "handling"}, {"handling", "skip"}, {"rule", kPreviewRule},
                     {"scope", "domain"},   {"subjectHint", ""},  {"conflicts", json::array()},
                     {"baseVersionId", ""}};
        plan.update(fields);
        return plan;
    }

    // The default language is zh, which is why tests that pass no language expect Chinese
    // sentences.
    Answer preview(const std::string& id, json proposal, const std::string& lang = "zh") {
        return call("POST", "works/feedback-chat/preview", json{{"emailId", id}, {"proposal", std::move(proposal)}}.dump(), lang);
    }

    json dump() {
        json out;
        for (const char* table : {"email_messages", "email_ai_jobs", "email_handling_events", "email_labels",
                                  "ai_guidance_versions", "audit_logs", "works", "work_emails"})
            out[table] = standin->control("GET", std::string("rows/") + table);
        return out;
    }

    // Keeps the order of the samples, so comparing the result with a list of ids checks both which
    // mails were chosen and how they are sorted.
    static std::vector<std::string> ids_of(const json& samples) {
        std::vector<std::string> ids;
        for (const auto& sample : samples) ids.push_back(sample["emailId"]);
        return ids;
    }
};

TEST_F(FeedbackPreview, RefusalsOfTheRoute) {
    const std::string id = bill();
    // A null code means the answer must carry none. The stale rows differ in what went stale: one
    // names a base version that isn't there, the other quotes "Old papers" while the label's
    // description is "Papers". Both must end in 409 with rules_changed.
    const struct {
        const char* what;
        std::string body;
        const char* lang;
        int status;
        const char* code;
        const char* error;
    } cases[] = {
        {"not JSON", "{not json", "en", 400, nullptr, "Email is missing"},
        {"an unknown mail", json{{"emailId", new_uuid_v4()}, {"proposal", skip()}}.dump(), "zh", 404, nullptr, "未找到该邮件"},
        {"an incomplete plan", json{{"emailId", id}, {"proposal", {{"issue", "handling"}}}}.dump(), "zh", 400, nullptr,
         "方案不完整，请回到聊天里再说清楚"},
        {"a label plan without rewrites", json{{"emailId", id}, {"proposal", {{"issue", "label"}, {"labels", {"news"}}, {"noFit", true}}}}.dump(),
         "en", 400, nullptr, "This plan has no rule to try"},
        {"a stale base version", json{{"emailId", id}, {"proposal", skip({{"baseVersionId", "v-gone"}})}}.dump(), "zh", 409,
         "rules_changed", "规则刚变过，请回到聊天重新确认"},
        {"a stale original", json{{"emailId", id}, {"proposal", {{"issue", "label"}, {"labels", {"news"}},
                                                                  {"rewrites", {{{"labelKey", "news"}, {"description", "Invoices"}, {"original", "Old papers"}}}}}}}.dump(),
         "en", 409, "rules_changed", "The rules just changed. Please go back to the chat and confirm again."},
    };
    for (const auto& row : cases) {
        // Empties the request log for each row; otherwise requests made for an earlier row would
        // count in the check for the broken JSON.
        standin->control("DELETE", "requests");
        const Answer answer = call("POST", "works/feedback-chat/preview", row.body, row.lang);
        EXPECT_EQ(answer.status, row.status) << row.what;
        EXPECT_EQ(answer.body["error"], row.error) << row.what;
        // value() gives null when the key is absent, and a row without a code also turns into
        // null, so one comparison covers both kinds of row.
        EXPECT_EQ(answer.body.value("code", json()), row.code ? json(row.code) : json()) << row.what;
        // A body that can't be parsed has to be refused before the gateway's tables are asked for
        // anything. The other 400 rows aren't held to this.
        if (row.status == 400 && std::string(row.what) == "not JSON") {
            EXPECT_TRUE(standin->requests("*/api/v1/*").empty());
        }
    }
}

TEST_F(FeedbackPreview, RefusedWhileTheSmartInboxIsOff) {
    // Before any request: the client keeps the app's answer for a while.
    standin->control("DELETE", "rows/organization_app_purchases");
    const Answer off = preview(bill(), skip(), "en");
    EXPECT_EQ(off.status, 403);
    // The request was made in English, yet the expected refusal is the Chinese sentence.
    EXPECT_EQ(off.body.value("error", ""), "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。");
}

TEST_F(FeedbackPreview, ASkipRuleIsTriedOnTheMailAndItsSimilarOnes) {
    const std::string current = bill();
    // Sent from a subdomain and with an unrelated subject: a rule of scope "domain" must still
    // take it. At three days old it is expected after the two-day-old mail.
    const std::string sub = bill({{"sender_address", "billing@mail.shop.example"}, {"subject", "Something else"}, {"received_at", days_ago(3)}});
    const std::string newer = bill({{"received_at", days_ago(2)}});
    bill({{"state_actor_type", "user"}});                    // a person decided: never taken
    bill({{"handling_state", "triaging"}});                  // not a mail a skip rule changes
    bill({{"received_at", days_ago(40)}});                   // outside the window
    bill({{"sender_address", "x@other.example"}});           // another domain
    bill({{"ai_labels", {"secret"}}});                       // a hidden label
    // Has the same fields as the disputed mail, so only its place in a work of three mails can
    // keep it out of the samples.
    const std::string in_big_work = bill();
    const std::string work_id = new_uuid_v4();
    // The work's size is given by email_count. Just one link row is seeded below, so the three
    // mails exist as a number on this row and not as three links.
    standin->control("POST", "rows/works", {{"id", work_id}, {"organization_id", organization_id}, {"team_id", team_id},
                                            {"title", "Big"}, {"status", "todo"}, {"email_count", 3}});
    standin->control("POST", "rows/work_emails", {{"work_id", work_id}, {"email_id", in_big_work},
                                                  {"organization_id", organization_id}, {"team_id", team_id}});
    // Taken after all seeding and right before the call, so any difference found later comes from
    // the preview.
    const json before = dump();

    const Answer answer = preview(current, skip());
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["issue"], "handling");
    EXPECT_EQ(answer.body["proposal"]["rule"], kPreviewRule);
    // The disputed mail leads and the similar ones follow from newer to older. The six other mails
    // seeded above must all be missing.
    EXPECT_EQ(ids_of(answer.body["samples"]), (std::vector<std::string>{current, newer, sub}));
    const json& first = answer.body["samples"][0];
    EXPECT_EQ(first["current"], true);
    EXPECT_EQ(first["before"]["becomesWork"], true);
    EXPECT_EQ(first["after"]["becomesWork"], false);
    EXPECT_EQ(first["after"]["actionType"], "fyi");
    EXPECT_EQ(first["changed"], true);
    EXPECT_EQ(answer.body["samples"][1]["current"], false);
    // The three numbers fit together: tried plus failed is the number of samples, here 3 + 0, and
    // changed is counted among the tried ones. The sentence repeats them: 3 no longer become work,
    // 0 still do.
    EXPECT_EQ(answer.body["conclusion"], (json{{"tried", 3}, {"changed", 3}, {"failed", 0},
                                               {"sentence", "加上这条后：这 3 封里 3 封不再成为工作，0 封仍会成为工作"}}));
    // Counts the similar mails without the disputed one: newer and sub make 2, although 3 mails
    // were tried.
    EXPECT_EQ(answer.body["sameKind"], (json{{"count", 2}, {"capped", false},
                                             {"sentence", "确认后，最近 30 天同类的 2 封也会按新规则重新判断"}}));
    EXPECT_EQ(dump(), before);

    // At most two mails are judged at a time: four screening calls at once, never more.
    std::vector<std::pair<SysTime, SysTime>> spans;
    // Turns each logged call into a time span, from its arrival to its arrival plus the time it
    // took to serve. A call logged without servedMs gets an empty span.
    for (const auto& call : standin->requests("/workflow/*/tessaline-email-screening")) {
        const SysTime at = *parse_rfc3339(call["at"].get<std::string>());
        spans.emplace_back(at, at + std::chrono::milliseconds(call.value("servedMs", 0)));
    }
    // Three samples, each judged twice, once without and once with the rule, make 6 calls.
    EXPECT_EQ(spans.size(), 6u);
    // The number of open calls only rises when one starts, so looking at the start times is enough
    // to find the highest overlap.
    for (const auto& [start, end] : spans) {
        // The span includes its start and excludes its end: a call that arrives at 100 ms and
        // takes 50 ms is open at 149 and no longer at 150. One call that follows directly on
        // another is thus not taken for an overlap. A call with a non-empty span counts itself.
        const auto open = std::count_if(spans.begin(), spans.end(),
                                        [&](const auto& other) { return other.first <= start && start < other.second; });
        EXPECT_LE(open, 4);
    }
}

TEST_F(FeedbackPreview, GoneMailsFailuresAndEnglish) {
    const std::string current = bill();
    // Gone from the mailbox and seeded without a local copy, so there is no text left to judge. It
    // would otherwise be among the newest similar mails.
    const std::string gone = bill({{"mailbox_gone_at", days_ago(1)}}, false);
    // Also gone from the mailbox, but its local copy still has the text, so it can be tried. At
    // two days old it comes right behind the disputed mail.
    const std::string kept_gone = bill({{"mailbox_gone_at", days_ago(1)}, {"received_at", days_ago(2)}});
    std::vector<std::string> others;
    // Four more mails, three to six days old. With the disputed mail and kept_gone that makes six
    // that can be tried, one more than the five samples expected below.
    for (int i = 3; i < 7; ++i) others.push_back(bill({{"received_at", days_ago(i)}}));
    // The second mail's "after" judgement fails.
    standin->fault({{"path", "*/tessaline-email-screening"}, {"status", 500}, {"skip", 3}, {"times", 1}});
    test_support::LogCapture log;
    const Answer answer = preview(current, skip(), "en");
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    const auto ids = ids_of(answer.body["samples"]);
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), gone), 0);
    EXPECT_EQ(ids[1], kept_gone);
    EXPECT_EQ(answer.body["conclusion"]["tried"], 4);
    EXPECT_EQ(answer.body["conclusion"]["failed"], 1);
    EXPECT_EQ(answer.body["conclusion"]["sentence"],
              "With this rule: of these 4 emails, 4 would no longer become tasks and 0 still would, 1 couldn't be tried");
    EXPECT_TRUE(log.contains("[FEEDBACK] 试一试有一封没跑成："));
    // Six are the two gone mails and the four others. The count is neither held to the five
    // samples nor reduced by a mail whose text can't be found.
    EXPECT_EQ(answer.body["sameKind"]["sentence"], "After you confirm, 6 similar emails from the last 30 days will be re-checked with the new rule");
}

// A disputed mail that can't be read is left out and the trial goes on with the similar ones. Only
// when no mail at all can be read does the route refuse, with 410.
TEST_F(FeedbackPreview, WhenTheDisputedMailOrEveryMailIsGone) {
    const std::string current = bill({{"mailbox_gone_at", days_ago(1)}}, false);
    const std::string similar = bill({{"received_at", days_ago(2)}});
    test_support::LogCapture log;
    const Answer answer = preview(current, skip());
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(ids_of(answer.body["samples"]), std::vector<std::string>{similar});
    // No sample is marked as current when the disputed mail is missing; the first similar mail
    // must not take over the mark.
    EXPECT_EQ(answer.body["samples"][0]["current"], false);
    EXPECT_TRUE(log.contains("[FEEDBACK] 试一试跳过 " + current + "：邮箱里都找不到了"));

    // The sender's domain is used by no other mail, so there is nothing similar to fall back on.
    const std::string alone = bill({{"mailbox_gone_at", days_ago(1)}, {"sender_address", "a@lonely.example"}}, false);
    const Answer none = preview(alone, skip(), "en");
    EXPECT_EQ(none.status, 410);
    EXPECT_EQ(none.body["code"], "mailbox_gone");
    EXPECT_EQ(none.body["error"],
              "This email and similar ones can no longer be found in the mailbox, and this computer has no copy, so they can't be tried");
}

TEST_F(FeedbackPreview, ATrialThatFailsWholeIsMapped) {
    const std::string current = bill();
    {
        // A failed read without a code: the fallback text, one line in the log, no gateway text.
        standin->fault({{"path", "*/work_emails"}, {"status", 500}, {"body", {{"message", "secret detail"}}}, {"times", 1}});
        test_support::LogCapture log;
        const Answer answer = preview(current, skip());
        EXPECT_EQ(answer.status, 502);
        EXPECT_EQ(answer.body.value("error", ""), "试一试没有成功，请稍后重试");
        EXPECT_FALSE(answer.body.contains("code"));
        std::size_t lines = 0;
        // starts_with() gives a bool, which adds 0 or 1. The total of 1 means that the failure is
        // logged, and not a second time further up the call path.
        for (const auto& line : log.lines()) lines += line.starts_with("[FEEDBACK] 试一试没有成功，请稍后重试：");
        EXPECT_EQ(lines, 1u);
    }
    // Every judgement failing with an AI code: the trial fails with that code's own text.
    standin->script({{"name", "tessaline-email-screening"}, {"times", 2},
                     {"reply", {{"status", 503}, {"body", {{"success", false}, {"error", "AI_SERVICE_UNAVAILABLE"}}}}}});
    // The subject hint matches no other mail, so only the disputed one is tried and both of its
    // judgements use up the scripted failures. A trial in which nothing succeeded passes on the
    // AI's code instead of answering 200 with failures counted.
    const Answer answer = preview(current, skip({{"scope", "any"}, {"subjectHint", "nothing like it"}}), "en");
    EXPECT_EQ(answer.status, 503) << answer.body.dump();
    EXPECT_EQ(answer.body.value("code", ""), "AI_SERVICE_UNAVAILABLE");
}

TEST_F(FeedbackPreview, TheLabelTrial) {
    const std::string current = bill();
    // Carries bill alone. The first plan rewrites news, so this mail is not of its kind; the
    // second plan rewrites bill, and then it is.
    const std::string similar = bill({{"received_at", days_ago(2)}, {"subject", "Invoice 4 for the shop"}});
    bill({{"ai_labels", {"secret", "bill"}}});                    // hidden: neither sample nor counted
    bill({{"labels_edited_at", days_ago(1)}});                    // edited by hand: left out
    const std::string papers = bill({{"ai_labels", {"news"}}, {"subject", "Papers"}, {"received_at", days_ago(3)}});
    // The original has to equal the description the label has now, "Papers" from SetUp; a
    // different text is refused with 409, as the table of refusals shows.
    const json proposal = {{"issue", "label"}, {"labels", {"bill", "news"}},
                           {"rewrites", {{{"labelKey", "news"}, {"description", "Invoice and papers"}, {"original", "Papers"}}}}};
    const json before = dump();
    const Answer answer = preview(current, proposal);
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["issue"], "label");
    // The rewritten label's mails are of the same kind.
    EXPECT_EQ(ids_of(answer.body["samples"]), (std::vector<std::string>{current, papers}));
    const json& first = answer.body["samples"][0];
    // The disputed mail keeps bill and gains news, whose new description now holds the word
    // "Invoice" that is also in the subject.
    EXPECT_EQ(first["after"]["labels"], json({{{"key", "bill"}, {"name", "Bills"}}, {{"key", "news"}, {"name", "News"}}}))
        << answer.body.dump();
    // It had news before and has it after, so it was tried but didn't change. That is why the
    // conclusion below says 2 tried and 1 changed.
    EXPECT_EQ(answer.body["samples"][1]["changed"], false);
    EXPECT_EQ(answer.body["conclusion"], (json{{"tried", 2}, {"changed", 1}, {"failed", 0},
                                               {"sentence", "改了之后：这 2 封里 1 封会分到『News』"}}));
    EXPECT_EQ(answer.body["sameKind"], (json{{"count", 1}, {"capped", false}, {"sentence", "确认后，最近 30 天同类的 1 封也会重新分类"}}));
    EXPECT_EQ(dump(), before);

    // A rewrite of a label the mails carry: the similar mail is of the same kind.
    const json rewrite_bill = {{"issue", "label"}, {"labels", {"news"}},
                               {"rewrites", {{{"labelKey", "bill"}, {"description", "Only electricity"}, {"original", "Money owed"}}}}};
    const Answer moved = preview(current, rewrite_bill, "en-US");
    ASSERT_EQ(moved.status, 200) << moved.body.dump();
    EXPECT_EQ(ids_of(moved.body["samples"]), (std::vector<std::string>{current, similar}));
    EXPECT_EQ(moved.body["sameKind"]["count"], 1);
    // The request asked for en-US and gets Chinese: only the plain tag "en" selects the English
    // texts.
    EXPECT_EQ(moved.body["sameKind"]["sentence"], "确认后，最近 30 天同类的 1 封也会重新分类");

    // A classifier that answers nothing: nothing was tried.
    standin->script({{"name", "tessaline-label-relabel"}, {"reply", {{"body", {{"success", true}, {"data", {{"results", json::array()}}}}}}}, {"times", 2}});
    const Answer empty = preview(current, proposal, "en");
    ASSERT_EQ(empty.status, 200) << empty.body.dump();
    // Unlike a trial stopped by an AI code, this one answers 200. Both samples count as failed,
    // and with 0 tried the sentence says that the trial didn't go through.
    EXPECT_EQ(empty.body["conclusion"], (json{{"tried", 0}, {"changed", 0}, {"failed", 2},
                                              {"sentence", "The trial didn't go through. Please try again later."}}));
}

TEST(FeedbackSameKind, Sentences) {
    const struct {
        const char* kind;
        std::size_t count;
        bool capped;
        const char* lang;
        const char* sentence;
    } cases[] = {
        {"handling", 0, true, "zh", "最近 30 天没有别的同类邮件要改"},
        {"label", 0, false, "en", "No other similar emails from the last 30 days need changes"},
        {"handling", 3, false, "zh", "确认后，最近 30 天同类的 3 封也会按新规则重新判断"},
        {"handling", 2000, true, "zh", "确认后，最近 30 天同类的至少 2000 封也会按新规则重新判断"},
        {"label", 5, true, "en", "After you confirm, at least 5 similar emails from the last 30 days will be re-categorized"},
        {"label", 5, false, "en-US", "确认后，最近 30 天同类的 5 封也会重新分类"},
    };
    for (const auto& row : cases) {
        const json kind = same_kind_json(row.kind, row.count, row.capped, row.lang);
        EXPECT_EQ(kind["sentence"], row.sentence) << row.kind << row.count;
        EXPECT_EQ(kind["count"], row.count);
        EXPECT_EQ(kind["capped"], row.capped);
    }
    // A label rewritten twice keeps its last description: "a" gets "one" first and ends with
    // "three".
    const auto overrides = collect_description_overrides({{"a", "one", ""}, {"b", "two", ""}, {"a", "three", ""}});
    EXPECT_EQ(overrides, (std::map<std::string, std::string>{{"a", "three"}, {"b", "two"}}));
}

// A rule for any sender counts the space's mails of its kind from every sender, past the first
// page of the read.
TEST_F(FeedbackPreview, ASpaceWideRuleCountsPastTheFirstPage) {
    json rows = json::array();
    // The mails are gone from the mailbox and get no local copy, so they count without being
    // tried, and the AI is asked about the disputed mail alone. The senders rotate through seven
    // domains, shop0 to shop6, and the subjects run from "Invoice 1000 due" to "Invoice 1619 due".
    for (int i = 0; i < 620; ++i)
        rows.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                        {"sender_address", "billing@shop" + std::to_string(i % 7) + ".example"},
                        {"subject", "Invoice " + std::to_string(1000 + i) + " due"}, {"received_at", days_ago(2)},
                        {"state_actor_type", "ai"}, {"handling_state", "open"}, {"mailbox_gone_at", days_ago(1)}});
    // Neither a mail a person sorted nor one the rule would not change counts.
    rows.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"sender_address", "ann@shop.example"}, {"subject", "Invoice 999 due"}, {"received_at", days_ago(2)},
                    {"state_actor_type", "user"}, {"handling_state", "open"}});
    // Already needs no action, so the skip rule has nothing to change here.
    rows.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"sender_address", "ann@shop.example"}, {"subject", "Invoice 998 due"}, {"received_at", days_ago(2)},
                    {"state_actor_type", "ai"}, {"handling_state", "no_action"}});
    standin->control("POST", "rows/email_messages", rows);
    const std::string current = bill();
    // The # in the hint stands for the number, so the hint fits each of the 620 subjects. It fits
    // the disputed mail's "Invoice 12345 due" too, but that one isn't counted: 620, not 621.
    const Answer answer = preview(current, skip({{"scope", "any"}, {"subjectHint", "Invoice # due"}}), "en");
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["sameKind"], (json{{"count", 620}, {"capped", false},
                                             {"sentence", "After you confirm, 620 similar emails from the last 30 days will be re-checked with the new rule"}}));
}

TEST_F(FeedbackPreview, FourFullPagesMakeALowerBound) {
    json rows = json::array();
    // Matching mails that can't be tried, as in the test above. There are more of them than four
    // pages hold, so the count has to stop before the end.
    for (int i = 0; i < 2001; ++i)
        rows.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                        {"sender_address", "ann@shop.example"}, {"subject", "Invoice"}, {"received_at", days_ago(2)},
                        {"state_actor_type", "ai"}, {"handling_state", "open"}, {"mailbox_gone_at", days_ago(1)}});
    standin->control("POST", "rows/email_messages", rows);
    const std::string current = bill();
    const Answer answer = preview(current, skip());
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["sameKind"]["capped"], true);
    // Position 0 means that the sentence starts with "at least". The number after it is left open
    // here.
    EXPECT_EQ(answer.body["sameKind"]["sentence"].get<std::string>().find("确认后，最近 30 天同类的至少 "), 0u);
    const json reads = standin->requests("*/api/v1/*/email_messages");
    // Only reads with an offset in their query are pages of the count; other reads of the same
    // table are passed over. Exactly four shows that reading stops at the limit though rows
    // remain.
    std::size_t pages = 0;
    for (const auto& read : reads)
        if (read["method"] == "GET" && read["search"].get<std::string>().find("offset=") != std::string::npos) ++pages;
    EXPECT_EQ(pages, 4u);
}

}  // namespace
}  // namespace corvane
