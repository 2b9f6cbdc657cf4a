// Reclassifying processed mail: one mail's labels through the subject's example lines or the ORL
// classifier (with the local body), the write that never touches hand-set labels, and the round
// over the stand-in's mail with an injected clock: the 5-second rest, pages of 15 under the
// stored cursor, the job kept while the classifier is away, triggers that arrive while a round
// runs, and the wake-up after a trigger, alone and through the processing loop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/background_services.h"
#include "api/label_ai/orl.h"
#include "api/tidy/mail_tidy.h"
#include "api/tidy/relabel.h"
#include "api/label_ai/orl_reclassify.h"
#include "base/time_text.h"
#include "mail/sync_supervisor.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::EmailWorld;

TEST(ReclassifyPatterns, SubjectAndKeyAreSearchedLiterally) {
    // Outer blanks go and inner runs, the tab included, shrink to one space. The characters `%`,
    // `\` and `*` each become `_`, which matches any one character. The pattern therefore keeps
    // its length and may match a little more than the subject, but no text of another length.
    EXPECT_EQ(reclassify_subject_pattern("  Re:\t 50%  off\\now_ "), "Re: 50_ off_now_");
    EXPECT_EQ(reclassify_subject_pattern("*"), "_");
    EXPECT_EQ(reclassify_subject_pattern("Re: *** 紧急 ***"), "Re: ___ 紧急 ___");
    // In a key `%`, the comma and the backslash are removed while `_` stays. The commas around the
    // key tie the match to a whole item of a comma-separated list, so a key does not match inside
    // a longer one.
    EXPECT_EQ(reclassify_label_pattern("c_a%b,c\\d"), "%,c_abcd,%");
    // Rows without a text `email_id` are skipped: a number, a list in place of a row, and a row
    // with another key. The order of the rest is kept.
    EXPECT_EQ(collect_feed_email_ids({{{"email_id", "a"}}, {{"email_id", 5}}, json::array(),
                                      {{"id", "x"}}, {{"email_id", "b"}}}),
              (std::vector<std::string>{"a", "b"}));
}

class Reclassify : public EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    void SetUp() override {
        // The base set-up has to run first, since the context is taken from the session it
        // prepares.
        EmailWorld::SetUp();
        ctx = context();
    }

    void seed_label(const std::string& key, json fields = json::object()) {
        json row = {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key},
                    {"name", key}, {"enabled", true}};
        row.update(fields);
        standin->control("POST", "rows/email_labels", row);
    }

    // Seeds mail as already processed, the state in which reclassification picks it up; `fields`
    // can add a subject or the stamp of a hand edit.
    std::string seed_processed(const std::string& id, json labels, json fields = json::object()) {
        json row = {{"id", id}, {"processing_status", "completed"}, {"ai_labels", labels}};
        row.update(fields);
        return seed_mail(row);
    }

    // Sets the classifier's answers by mail id. A mail without a row here counts as an unavailable
    // classifier, as "unseeded" shows below.
    void seed_answers(const json& rows) { standin->seed({{"rows", {{"orl_classify_answers", rows}}}}); }
    // The classifier calls recorded so far. Tests use their number to prove that a mail was not
    // asked about, or not asked twice.
    json orl_calls() { return standin->control("GET", "rows/orl_classify_calls"); }

    // The team's job row as stored, written directly with its stamp.
    void write_job(const std::string& keys, const std::string& subjects, bool untagged,
                   const std::string& updated_at) {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        // The cursor is not among the columns, so a replaced row does not keep the cursor of the
        // row before it. `?6` fills both stamps. The keys and subjects are passed as JSON array
        // text.
        auto stmt = db->prepare(
            "INSERT OR REPLACE INTO orl_reclassify_jobs (team_id, organization_id, label_keys, "
            "subjects, include_untagged, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_all(team_id, organization_id, keys, subjects, untagged ? 1 : 0, updated_at));
        ASSERT_TRUE(stmt->run());
    }

    // Two levels of absence: the outer optional is empty when the team has no job, the inner one
    // when the job has no cursor yet and starts from the first mail.
    std::optional<std::pair<std::optional<std::string>, std::string>> job_row() {
        auto db = open_database(*state.db_path);
        auto stmt = db->prepare("SELECT cursor, updated_at FROM orl_reclassify_jobs WHERE team_id = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, team_id));
        if (*stmt->step() != Stmt::Step::row) return std::nullopt;
        return std::make_pair(stmt->column_optional_text(0), stmt->column_text(1));
    }

    std::vector<EmailLabel> labels() { return *fetch_team_labels(ctx); }

    RequestContext ctx;
    // Fixed start of the injected clock. Jobs are stamped with it and rounds run at an offset from
    // it, so the timing checks are exact to the millisecond.
    const SysTime t0 = *parse_rfc3339("2026-03-01T09:00:00.000Z");
};

TEST_F(Reclassify, OneMailOutcomes) {
    // Each line of the examples is a subject of its own that can decide the label without the
    // classifier.
    seed_label("a", {{"examples", "Monthly invoice\nstatement"}});
    seed_label("b");
    seed_label("off", {{"enabled", false}});
    // This body is nothing but blanks, so the local preview has to stand in for it; the next mail
    // has real text, so its preview must not be used.
    seed_local_mail("local-preview", "  \n", "the preview");
    seed_local_mail("local-text", " body text ", "unused");
    seed_answers({{{"email_id", "local-preview"}, {"classification", {{"key", "b"}}}},
                  {{"email_id", "local-text"}, {"classification", {{"key", "b"}}}},
                  {{"email_id", "remote"}, {"classification", {{"key", "b"}}}},
                  {{"email_id", "remote-summary"}, {"classification", {{"key", "b"}}}},
                  {{"email_id", "down"}, {"status", 503}, {"success", false}, {"code", "ORL_NOT_CONFIGURED"}},
                  {{"email_id", "low"}, {"classification", {{"key", "b"}, {"probability", 0.1}}}}});
    const auto catalogue = labels();
    // The candidate as the gateway returns it. Its summary and preview differ from the local
    // texts, so the body of a call tells which source was used.
    const auto row = [](const std::string& id, json fields = json::object()) {
        json r = {{"id", id}, {"subject", "Hi"}, {"sender_address", "s@x.test"},
                  {"ai_summary", "the summary"}, {"body_preview", "row preview"}};
        r.update(fields);
        return r;
    };
    using Kind = OrlReclassifyOutcome::Kind;
    test_support::LogCapture log;
    // The subject equals the example line "Monthly invoice" once outer blanks, repeated blanks and
    // case are disregarded.
    auto by_subject = classify_email_with_orl(state, ctx, catalogue, row("x", {{"subject", "  monthly   INVOICE "}}));
    EXPECT_EQ(by_subject.kind, Kind::labels);
    EXPECT_EQ(by_subject.keys, std::vector<std::string>{"a"});
    EXPECT_EQ(orl_calls().size(), 0u) << "a subject match needs no call";

    // With no enabled label there is nothing to choose from, so the result comes back without a
    // call.
    std::vector<EmailLabel> none = catalogue;
    for (auto& l : none) l.enabled = false;
    EXPECT_EQ(classify_email_with_orl(state, ctx, none, row("local-text")).kind, Kind::no_result);
    EXPECT_EQ(orl_calls().size(), 0u);

    for (const char* id : {"local-preview", "local-text", "remote"}) {
        auto got = classify_email_with_orl(state, ctx, catalogue, row(id));
        EXPECT_EQ(got.kind, Kind::labels) << id;
        EXPECT_EQ(got.keys, std::vector<std::string>{"b"}) << id;
    }
    // With an empty preview the body is the summary alone, without a trailing line break.
    ASSERT_TRUE(classify_email_with_orl(state, ctx, catalogue, row("remote-summary", {{"body_preview", ""}})).kind ==
                Kind::labels);
    const auto calls = orl_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["email"]["body"], "the preview");
    // The local text is sent as stored, blanks included; trimming serves only to decide whether it
    // is empty.
    EXPECT_EQ(calls[1]["email"]["body"], " body text ");
    // "remote" has no local copy, so its body is joined from the row's summary and preview.
    EXPECT_EQ(calls[2]["email"]["body"], "the summary\nrow preview");
    EXPECT_EQ(calls[3]["email"]["body"], "the summary");
    EXPECT_EQ(calls[0]["email"]["sender"], "s@x.test");
    // An absent attachment summary is left out of the request rather than sent empty.
    EXPECT_FALSE(calls[0]["email"].contains("attachment_summary"));
    // The request id is built from the mail and the enabled labels, so the disabled label "off"
    // has to be left out when computing it here.
    EXPECT_EQ(calls[0]["request_id"], build_orl_request_id("local-preview", clone_enabled_labels(catalogue)));

    // The tidy's classifier reads a page's local bodies beforehand and sends the same ones.
    const std::vector<json> page = {row("local-preview"), row("local-text"), row("remote")};
    const TidyClassifier tidy = orl_tidy_classifier(state, ctx, catalogue, page);
    for (const json& mail : page) EXPECT_EQ(tidy(mail).keys, std::vector<std::string>{"b"});
    const auto paged = orl_calls();
    ASSERT_EQ(paged.size(), 7u);
    // The first four calls came from the single-mail path, so the page's calls start at index 4
    // and are compared one by one.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(paged[4 + i]["email"], calls[i]["email"]) << i;

    // Unavailable and no result must stay apart: an unavailable classifier makes a round pause and
    // keep its job, while "low" did get an answer, just one too unsure to use.
    EXPECT_EQ(classify_email_with_orl(state, ctx, catalogue, row("down")).kind, Kind::unavailable);
    EXPECT_EQ(classify_email_with_orl(state, ctx, catalogue, row("unseeded")).kind, Kind::unavailable);
    EXPECT_EQ(classify_email_with_orl(state, ctx, catalogue, row("low")).kind, Kind::no_result);
    EXPECT_TRUE(log.contains("[ORL] 邮件 down 重分类没结果，保持原样：ORL 没给出结果（ORL_NOT_CONFIGURED）"));
    EXPECT_TRUE(log.contains("[ORL] 邮件 low 重分类没结果，保持原样：ORL 概率 0.10 低于阈值 0.50"));
    // The classifier is called with the user's session, so its token must not turn up in the log.
    EXPECT_FALSE(log.contains(ctx.access_token));
}

TEST_F(Reclassify, WritesOnlyChangedLabelsOfMailNobodyRelabelled) {
    seed_label("a");
    seed_label("b");
    const auto catalogue = labels();
    json answers = json::array();
    for (const char* id : {"same", "spaced", "two", "edited", "gone"})
        answers.push_back({{"email_id", id}, {"classification", {{"key", "a"}}}});
    seed_answers(answers);
    seed_processed("same", {"a"});
    // Trimmed and without the repeat, these labels equal the answer {"a"}, so nothing is written.
    seed_processed("spaced", {" a ", "a"});
    seed_processed("two", {"a", "b"});
    seed_processed("edited", {"b"}, {{"labels_edited_at", "2026-01-01T00:00:00Z"}});
    // Reads the mail as it is now. For "gone" there is no row, so a made-up one is used: it gets
    // as far as the write, which then matches nothing.
    const auto candidate = [&](const std::string& id) {
        json row = mail_row(id);
        return row.is_null() ? json{{"id", id}, {"ai_labels", {"b"}}, {"labels_edited_at", nullptr}} : row;
    };
    EXPECT_EQ(reclassify_one_email(state, ctx, catalogue, candidate("same")), false);
    EXPECT_EQ(reclassify_one_email(state, ctx, catalogue, candidate("spaced")), false);
    EXPECT_EQ(reclassify_one_email(state, ctx, catalogue, candidate("two")), true);
    EXPECT_EQ(mail_row("two")["ai_labels"], json({"a"}));
    EXPECT_EQ(reclassify_one_email(state, ctx, catalogue, candidate("edited")), false);
    EXPECT_EQ(mail_row("edited")["ai_labels"], json({"b"}));
    EXPECT_EQ(reclassify_one_email(state, ctx, catalogue, candidate("gone")), false) << "no row matched";
    // Relabelled by hand after it was read: the guarded write matches nothing.
    json stale = mail_row("same");
    standin->control("PATCH", "rows/email_messages?id.eq=same",
                     {{"labels_edited_at", "2026-01-02T00:00:00Z"}, {"ai_labels", {"b"}}});
    EXPECT_EQ(reclassify_one_email(state, ctx, catalogue, stale), false);
    EXPECT_EQ(mail_row("same")["ai_labels"], json({"b"}));
    // The five calls are for same, spaced, two, gone and the stale copy of same; "edited" is
    // turned away before the classifier.
    EXPECT_EQ(orl_calls().size(), 5u) << "no call for the hand-labelled candidate";

    // A refused write is returned as an error, unlike a write that matches no row, which is just
    // false. The label is set back to "b" in the copy so that there is a change to write.
    standin->fault({{"method", "PATCH"}, {"path", "*/email_messages"}, {"status", 403}, {"times", 1}});
    json changed = mail_row("two");
    changed["ai_labels"] = {"b"};
    auto refused = reclassify_one_email(state, ctx, catalogue, changed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 403);
    EXPECT_EQ(refused.error().message, "没有权限访问这些数据，请重新登录后再试");
}

TEST_F(Reclassify, RoundRestsFiveSecondsThenWorksPagesAndDeletesTheJob) {
    seed_label("k_old");
    seed_label("k_new");
    json answers = json::array();
    // Sixteen mails make one full page of 15 and a second page of one, which shows both the move
    // to the next page and the end on a short one.
    for (int i = 0; i < 16; ++i) {
        const std::string id = fmt::format("m{:02}", i);
        seed_processed(id, {"k_old"});
        answers.push_back({{"email_id", id}, {"classification", {{"key", "k_new"}}}});
    }
    // Its label is not in the job's list, so it must come through the round untouched.
    seed_processed("other", {"k_x"});
    seed_answers(answers);
    write_job(R"(["k_old"])", "[]", false, format_rfc3339_millis(t0));

    test_support::LogCapture log;
    // One millisecond before the rest is over the round does nothing and leaves the job; at
    // exactly five seconds it starts.
    EXPECT_EQ(run_reclassify_round(state, [&] { return t0 + std::chrono::milliseconds(4999); }), 0u);
    EXPECT_EQ(orl_calls().size(), 0u);
    ASSERT_TRUE(job_row());

    EXPECT_EQ(run_reclassify_round(state, [&] { return t0 + std::chrono::seconds(5); }), 16u);
    EXPECT_FALSE(job_row()) << "a page under 15 completes the job";
    EXPECT_EQ(mail_row("m15")["ai_labels"], json({"k_new"}));
    EXPECT_EQ(mail_row("other")["ai_labels"], json({"k_x"}));
    EXPECT_TRUE(log.contains("[ORL] 重分类 16 封（16 封过了 ORL）"));
    EXPECT_FALSE(log.contains(ctx.access_token));
}

TEST_F(Reclassify, FourHundredMailsTakeTwoRoundsTheSecondFromTheStoredCursor) {
    seed_label("k_old");
    seed_label("k_new");
    json mails = json::array(), answers = json::array();
    for (int i = 0; i < 400; ++i) {
        // The zero-padded ids sort as text in the order of their numbers, which is what lets the
        // cursor checks name m299 and m300 as neighbours.
        const std::string id = fmt::format("m{:03}", i);
        mails.push_back({{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                         {"subject", "Hello"}, {"processing_status", "completed"},
                         {"ai_labels", {"k_old"}}});
        answers.push_back({{"email_id", id}, {"classification", {{"key", "k_new"}}}});
    }
    standin->control("POST", "rows/email_messages", mails);
    seed_answers(answers);
    write_job(R"(["k_old"])", "[]", false, format_rfc3339_millis(t0));
    test_support::LogCapture log;
    const auto later = [&] { return t0 + std::chrono::seconds(60); };

    // 20 pages of 15 are 300 mails. The cap ends the round although work remains, so the job stays
    // with the id of the last mail done as its cursor.
    EXPECT_EQ(run_reclassify_round(state, later), 300u) << "a round ends after 20 pages";
    auto job = job_row();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->first, "m299");
    EXPECT_EQ(mail_row("m299")["ai_labels"], json({"k_new"}));
    EXPECT_EQ(mail_row("m300")["ai_labels"], json({"k_old"}));
    EXPECT_TRUE(log.contains("[ORL] 重分类 300 封（300 封过了 ORL），还有，下一轮接着跑"));

    // The remaining 100 mails are six full pages and one of ten, and that short page ends the job.
    EXPECT_EQ(run_reclassify_round(state, later), 100u);
    EXPECT_FALSE(job_row());
    EXPECT_EQ(orl_calls().size(), 400u) << "every mail asked once";
    std::size_t relabelled = 0;
    for (const auto& row : standin->control("GET", "rows/email_messages"))
        relabelled += row["ai_labels"] == json({"k_new"}) ? 1 : 0;
    EXPECT_EQ(relabelled, 400u);
}

TEST_F(Reclassify, TriggersDuringARoundBothLandAndTheWidenedJobStartsOver) {
    for (const char* key : {"k_old", "k_a", "k_b", "k_new"}) seed_label(key);
    json answers = json::array();
    // The first source's mail answers slowly, so the triggers arrive while its first page runs.
    for (int i = 0; i < 16; ++i) {
        const std::string id = fmt::format("m{:02}", i);
        seed_processed(id, {"k_old"});
        answers.push_back({{"email_id", id}, {"latency_ms", 150}, {"classification", {{"key", "k_new"}}}});
    }
    // Mail of the widened keys sorts before the old job's: only a job started over reaches it.
    for (const auto& [id, key] : std::vector<std::pair<std::string, std::string>>{
             {"a0", "k_a"}, {"a1", "k_a"}, {"b0", "k_b"}}) {
        seed_processed(id, {key});
        answers.push_back({{"email_id", id}, {"classification", {{"key", "k_new"}}}});
    }
    seed_answers(answers);
    write_job(R"(["k_old"])", "[]", false, format_rfc3339_millis(t0));

    std::size_t first = 0;
    std::thread round([&] { first = run_reclassify_round(state, [&] { return t0 + std::chrono::seconds(60); }); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The first recorded call proves that the round has already read its job, so the triggers
    // really arrive in the middle of it. The deadline keeps a round that never calls from hanging
    // the test.
    while (orl_calls().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The two triggers run at the same time on the same row, so merging has to be one step in the
    // database; a separate read and write could lose one of the keys.
    std::thread one([&] { record_reclassify_job(state, ctx, ReclassifyRequest{{"k_a"}, {}, false}); });
    std::thread two([&] { record_reclassify_job(state, ctx, ReclassifyRequest{{"k_b"}, {}, false}); });
    one.join();
    two.join();
    // `first` is written by the round's thread and may be read only after this join.
    round.join();
    EXPECT_EQ(first, 16u) << "the round works the lists it read to their end";

    auto job = job_row();
    ASSERT_TRUE(job) << "the end of the round leaves a job changed meanwhile";
    // Keeping the old cursor m15 would skip a0, a1 and b0, which sort before it.
    EXPECT_EQ(job->first, std::nullopt) << "the widened job starts from the first mail";
    auto db = open_database(*state.db_path);
    ASSERT_TRUE(db);
    // The triggers stamp the job with the real clock, not with t0, so the times below are taken
    // from the stored stamp.
    const auto stamp = parse_rfc3339(job->second);
    ASSERT_TRUE(stamp);
    // The stamp itself is passed as the cut-off and the job is found, so the bound is inclusive
    // and the query adds no rest of its own; the five seconds are up to the caller.
    auto due = query_due_reclassify_jobs(*db, team_id, format_rfc3339_millis(*stamp));
    ASSERT_TRUE(due && *due);
    EXPECT_EQ((*due)->label_keys, (std::vector<std::string>{"k_a", "k_b", "k_old"}));

    EXPECT_EQ(run_reclassify_round(state, [&] { return *stamp + std::chrono::milliseconds(4999); }), 0u);
    // The rest starts again from the last trigger. Three mails are left, because the sixteen from
    // the first round now carry k_new and no longer match the keys.
    EXPECT_EQ(run_reclassify_round(state, [&] { return *stamp + std::chrono::seconds(5); }), 3u);
    for (const char* id : {"a0", "a1", "b0", "m00", "m15"})
        EXPECT_EQ(mail_row(id)["ai_labels"], json({"k_new"})) << id;
    EXPECT_FALSE(job_row());
}

TEST_F(Reclassify, UnavailableClassifierKeepsJobAndCursor) {
    seed_label("k_old");
    seed_label("k_new");
    json answers = json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string id = fmt::format("m{:02}", i);
        seed_processed(id, {"k_old"});
        // The first page of 15 is answered in full and the failures begin on the second, so the
        // round breaks off with one finished page behind it.
        if (i < 15) answers.push_back({{"email_id", id}, {"classification", {{"key", "k_new"}}}});
        else answers.push_back({{"email_id", id}, {"status", 503}, {"success", false}, {"code", "ORL_NOT_CONFIGURED"}});
    }
    seed_answers(answers);
    write_job(R"(["k_old"])", "[]", false, format_rfc3339_millis(t0));
    test_support::LogCapture log;
    const auto later = [&] { return t0 + std::chrono::seconds(60); };
    EXPECT_EQ(run_reclassify_round(state, later), 15u);
    auto job = job_row();
    ASSERT_TRUE(job);
    // The cursor moves on only with a finished page, so the next round asks again from m15 and no
    // mail is lost.
    EXPECT_EQ(job->first, "m14") << "the first page's cursor stays";
    EXPECT_TRUE(log.contains("[ORL] 重分类暂停到下一轮：ORL 没给出结果（ORL_NOT_CONFIGURED）"));
    EXPECT_TRUE(log.contains("，还有，下一轮接着跑"));
}

TEST_F(Reclassify, HandLabelledFeedRowsNeitherEndTheJobEarlyNorSkipMail) {
    seed_label("k_old");
    seed_label("k_new");
    json answers = json::array();
    // Fifteen hand-labelled mails come first in the feed; three ordinary ones after them.
    for (int i = 0; i < 15; ++i)
        seed_processed(fmt::format("a{:02}", i), {"k_old"}, {{"labels_edited_at", "2026-01-01T00:00:00Z"}});
    // The hand-labelled mails fill a whole page. If the end were judged by the mails left after
    // dropping them, that page would look short and the job would be deleted before reaching these
    // three.
    for (int i = 0; i < 3; ++i) {
        const std::string id = fmt::format("b{:02}", i);
        seed_processed(id, {"k_old"});
        answers.push_back({{"email_id", id}, {"classification", {{"key", "k_new"}}}});
    }
    seed_answers(answers);
    write_job(R"(["k_old"])", "[]", false, format_rfc3339_millis(t0));
    // Three are counted: the hand-labelled mails are passed over, yet the paging still moves
    // beyond them.
    EXPECT_EQ(run_reclassify_round(state, [&] { return t0 + std::chrono::seconds(6); }), 3u);
    EXPECT_EQ(mail_row("b02")["ai_labels"], json({"k_new"}));
    EXPECT_FALSE(job_row());
}

TEST_F(Reclassify, StarSubjectsMatchPositionForPositionWhateverTheWildcards) {
    seed_label("k_new");
    // Subjects that test length and case against the two patterns. "*" turns into a pattern for
    // any single character, and the other pattern needs three characters in place of each group of
    // stars.
    const char* subjects[] = {"*", "x", "ab", "Re: *** 紧急 ***", "re: abc 紧急 xyz", "Re: *** 紧急 ***!"};
    json answers = json::array();
    for (int i = 0; i < 6; ++i) {
        const std::string id = fmt::format("m{}", i);
        seed_processed(id, {"k_old"}, {{"subject", subjects[i]}});
        answers.push_back({{"email_id", id}, {"classification", {{"key", "k_new"}}}});
    }
    seed_answers(answers);
    // Some gateways read `*` in a like pattern as a wildcard. The patterns contain no star, so
    // both settings have to select the same mails.
    for (bool star : {false, true}) {
        standin->control("PATCH", "settings", {{"likeStarWildcard", star}});
        standin->control("DELETE", "rows/orl_classify_calls");
        write_job("[]", R"(["*", "Re: *** 紧急 ***"])", false, format_rfc3339_millis(t0));
        run_reclassify_round(state, [&] { return t0 + std::chrono::seconds(6); });
        std::vector<std::string> asked;
        // The request id carries the mail id after an eight-character prefix, and the ids here are
        // two characters long.
        for (const auto& call : orl_calls()) asked.push_back(call["request_id"].get<std::string>().substr(8, 2));
        std::sort(asked.begin(), asked.end());
        // "x" is asked as well because it has one character, like "*". "ab" has two, and m5 has an
        // extra "!" at the end. m4 matches although its case differs.
        EXPECT_EQ(asked, (std::vector<std::string>{"m0", "m1", "m3", "m4"})) << "likeStarWildcard " << star;
        EXPECT_FALSE(job_row());
        // The first pass relabelled the matching mails, so their labels are put back and the
        // second pass starts from the same state.
        for (int i = 0; i < 6; ++i)
            standin->control("PATCH", fmt::format("rows/email_messages?id.eq=m{}", i), {{"ai_labels", {"k_old"}}});
    }
}

TEST_F(Reclassify, OnlyTheActiveTeamsJobAndNotWhileTidyRelabels) {
    seed_label("k_new");
    seed_processed("m1", {"k_old"});
    seed_answers({{{"email_id", "m1"}, {"classification", {{"key", "k_new"}}}}});
    auto db = open_database(*state.db_path);
    ASSERT_TRUE(db);
    // The stamp is months old, so the job is long past its rest; what holds it back is that it
    // belongs to another team than the active one.
    ASSERT_TRUE(db->exec(fmt::format(
        "INSERT INTO orl_reclassify_jobs (team_id, organization_id, label_keys, subjects, "
        "include_untagged, created_at, updated_at) VALUES ('other-team', '{}', '[\"k_old\"]', '[]', 0, "
        "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
        organization_id)));
    const auto later = [&] { return t0 + std::chrono::seconds(60); };
    EXPECT_EQ(run_reclassify_round(state, later), 0u);
    EXPECT_EQ(orl_calls().size(), 0u);

    write_job(R"(["k_old"])", "[]", false, format_rfc3339_millis(t0));
    // Two tidy jobs: an older one that is done, and a newer one still fetching whose steps include
    // relabel. The newer one counts, so relabelling is still ahead. The doubled braces are the
    // format string's way of writing a plain `{}`.
    ASSERT_TRUE(db->exec(fmt::format(
        "INSERT INTO mail_tidy_jobs (id, team_id, organization_id, profile_id, steps, scope, state, "
        "phase, created_at, updated_at) VALUES ('old', '{0}', 'o', 'p', '[\"relabel\"]', '{{}}', "
        "'done', 'relabel', '2026-01-01T00:00:00.000Z', 't'), ('new', '{0}', 'o', 'p', "
        "'[\"analyze\",\"relabel\"]', '{{}}', 'running', 'fetch', '2026-02-01T00:00:00.000Z', 't')",
        team_id)));
    EXPECT_TRUE(tidy_relabel_pending(state, team_id));
    EXPECT_EQ(run_reclassify_round(state, later), 0u);
    ASSERT_TRUE(job_row()) << "the job waits while tidy relabels";
    // In the phase "group" the relabelling is over, so the round may go ahead even though the tidy
    // job is still marked as running.
    ASSERT_TRUE(db->exec("UPDATE mail_tidy_jobs SET phase = 'group' WHERE id = 'new'"));
    EXPECT_FALSE(tidy_relabel_pending(state, team_id));
    EXPECT_EQ(run_reclassify_round(state, later), 1u);
    EXPECT_FALSE(job_row());
    auto other = db->prepare("SELECT count(*) FROM orl_reclassify_jobs WHERE team_id = 'other-team'");
    ASSERT_TRUE(other && *other->step() == Stmt::Step::row);
    EXPECT_EQ(other->column_int64(0), 1) << "another team's job waits for its team";
}

TEST_F(Reclassify, ANewStateOnTheSameFileResumesFromTheStoredCursor) {
    seed_label("k_new");
    json answers = json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string id = fmt::format("m{:02}", i);
        seed_processed(id, {"k_old"});
        answers.push_back({{"email_id", id}, {"classification", {{"key", "k_new"}}}});
    }
    seed_answers(answers);
    write_job(R"(["k_old"])", "[]", false, format_rfc3339_millis(t0));
    {
        // The block closes this connection before the round opens the database through the new
        // state.
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db && db->exec("UPDATE orl_reclassify_jobs SET cursor = 'm14'"));
    }
    // What a restart leaves: the same data folder and session, every other handle new.
    AppState restarted;
    restarted.db_path = std::make_shared<const std::filesystem::path>(*state.db_path);
    restarted.process_wake = std::make_shared<WakeSignal>();
    // The session is opened again from the same keyring, as after a sign-in that has been kept;
    // just the current space is carried over by hand.
    restarted.access = open_gateway_access(standin->gateway(), keyring);
    restarted.access.current_space = state.access.current_space;
    EXPECT_EQ(run_reclassify_round(restarted, [&] { return t0 + std::chrono::seconds(6); }), 5u);
    // The cursor is exclusive: m14 counts as done and stays as it is, and the round takes the five
    // mails from m15 to m19.
    EXPECT_EQ(mail_row("m14")["ai_labels"], json({"k_old"}));
    EXPECT_EQ(mail_row("m15")["ai_labels"], json({"k_new"}));
    EXPECT_EQ(orl_calls().size(), 5u);
    EXPECT_FALSE(job_row());
}

TEST_F(Reclassify, TriggerWakesTheProcessingRoundAfterFiveSeconds) {
    const auto started = std::chrono::steady_clock::now();
    record_reclassify_job(state, ctx, ReclassifyRequest{{"k"}, {}, false});
    // The second trigger adds to the waiting job instead of replacing it, so the due job further
    // down holds both keys and the subject.
    record_reclassify_job(state, ctx, ReclassifyRequest{{"k2"}, {"Hi"}, false});
    // The 30 seconds are just an upper limit for a signal that never comes; the wait ends as soon
    // as it is raised.
    ASSERT_TRUE(state.process_wake->wait_for(std::chrono::seconds(30)));
    // Measured from before the first trigger, with 10 ms of tolerance below the five seconds for
    // the timer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4990));
    auto db = open_database(*state.db_path);
    ASSERT_TRUE(db);
    auto due = query_due_reclassify_jobs(*db, team_id, format_rfc3339_millis(std::chrono::system_clock::now()));
    ASSERT_TRUE(due && *due) << "the woken round finds the merged job due";
    EXPECT_EQ((*due)->label_keys, (std::vector<std::string>{"k", "k2"}));
    EXPECT_EQ((*due)->subjects, std::vector<std::string>{"Hi"});
}

// The loop as start-up runs it, with its 180-second wait replaced by one that only the wake
// signal ends: the mail changes only because the catalogue change raised that signal.
TEST_F(Reclassify, ACatalogueChangeRelabelsMailThroughTheProcessingLoopFiveSecondsLater) {
    // Both mails have the subject that the new label names as its example; they differ in that m1
    // has no label and m2 already has one.
    seed_processed("m1", json::array(), {{"subject", "Monthly invoice"}});
    seed_processed("m2", {"k_x"}, {{"subject", "Monthly invoice"}});

    std::promise<void> waiting;
    int waits = 0;
    bool woken = false;
    std::chrono::steady_clock::time_point woken_at;
    SupervisorWait wait;
    // Stands in for the loop's wait. The first call clears old signals, reports that the loop is
    // idle and waits for the real signal; the second returns false, which ends the loop after a
    // single woken round.
    wait.wait = [&](WakeSignal& signal, std::chrono::milliseconds period) {
        EXPECT_EQ(period, kSupervisorPeriod);
        if (++waits > 1) return false;
        // A zero wait polls without blocking, so this empties signals raised earlier. One left
        // over would wake the loop before the catalogue change and spoil the timing.
        while (signal.wait_for(std::chrono::nanoseconds(0))) {}  // a wake-up of the sign-in
        // Reached once, since later calls return above; a promise set a second time would throw.
        waiting.set_value();
        woken = signal.wait_for(std::chrono::seconds(30));
        woken_at = std::chrono::steady_clock::now();
        return woken;
    };
    std::thread loop([&] { run_processing_supervisor(mail_context(state), wait, mail_processing_steps(state)); });
    // The catalogue is changed only when the loop is known to be waiting, so the round that
    // follows can be put down to the wake-up.
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // Taken before the request, so the measured span covers the request as well and cannot come
    // out shorter than the rest itself.
    const auto changed = std::chrono::steady_clock::now();
    auto made = call("POST", "email-labels", R"({"name":"Invoices","examples":"Monthly invoice"})");
    EXPECT_EQ(made.status, 200) << made.raw.body;
    EXPECT_EQ(mail_row("m1")["ai_labels"], json::array()) << "nothing changes before the wake-up";
    // `waits`, `woken` and `woken_at` are written by the loop's thread, so they are read only
    // after the join.
    loop.join();

    EXPECT_TRUE(woken);
    EXPECT_EQ(waits, 2) << "one round after the wake-up, then the loop waits again";
    EXPECT_GE(woken_at - changed, std::chrono::milliseconds(4990));
    // No classifier answers are seeded in this test; the label comes from the match between the
    // subject and the example line.
    EXPECT_EQ(mail_row("m1")["ai_labels"], json({made.body["label"]["key"]}));
    EXPECT_EQ(mail_row("m2")["ai_labels"], json({"k_x"})) << "only mail without labels is asked";
    EXPECT_FALSE(job_row());
}

}  // namespace
}  // namespace corvane
