// Looser judgements: the reason texts of each scale, findings carried from one run of an item to
// the next at one revision (and dropped once a mail is looser again in the current results), and
// the rule by which publishing asks for a confirmation.
#include "api/guidance/looser.h"

#include <gtest/gtest.h>

#include <string>

#include "api/guidance/test_runs.h"
#include "base/sha256.h"
#include "base/time_text.h"

namespace corvane {
namespace {

using nlohmann::json;

// Both arguments are json rather than strings, so a row can also pass null, a number or a level
// outside the scale. `labels` stays empty because these rows compare the two scales alone.
json screening(json action, json importance) {
    return {{"actionType", std::move(action)}, {"importance", std::move(importance)}, {"labels", json::array()}};
}

// An empty list means not looser. On the handling scale a reason is expected when a mail that
// asked for something becomes `fyi`; `reply_required` to `action_required` and `fyi` to `noise`
// give none. On the importance scale a drop such as `urgent` to `high` counts and a rise does not.
// A value outside a scale, on either side, yields no reason for that scale instead of being
// ranked.
TEST(GuidanceLooser, ReasonsFollowTheTwoScales) {
    struct Row {
        const char* what;
        json before;
        json after;
        std::vector<std::string> reasons;
    };
    const Row rows[] = {
        {"action to fyi", screening("action_required", "medium"), screening("fyi", "medium"),
         {"handling:action_required->fyi"}},
        {"reply to action is not looser", screening("reply_required", "medium"),
         screening("action_required", "medium"), {}},
        {"fyi to noise is not looser", screening("fyi", "medium"), screening("noise", "medium"), {}},
        {"a null after action type", screening("reply_required", "medium"), screening(nullptr, "medium"), {}},
        {"urgent to high", screening("fyi", "urgent"), screening("fyi", "high"), {"importance:urgent->high"}},
        {"low to urgent is stricter", screening("fyi", "low"), screening("fyi", "urgent"), {}},
        {"an unknown level before", screening("fyi", "critical"), screening("fyi", "low"), {}},
        {"an unknown level after", screening("fyi", "high"), screening("fyi", 1), {}},
        {"both scales, handling first", screening("reply_required", "high"), screening("fyi", "low"),
         {"handling:reply_required->fyi", "importance:high->low"}},
        {"a failed side", nullptr, screening("fyi", "low"), {}},
        {"not objects", json("x"), json::array(), {}},
    };
    // Whole vectors are compared, so the order of the reasons matters too: a row that is looser on
    // both scales must list handling before importance.
    for (const Row& row : rows) EXPECT_EQ(looser_reasons(row.before, row.after), row.reasons) << row.what;
}

// Builds a result with its reasons given directly, so these tests do not depend on looser_reasons:
// both sides hold null and could not explain them. The subject is derived from the id, `M` giving
// `S M`, which lets a carried entry be traced back to its mail.
json result(const std::string& id, std::vector<std::string> reasons) {
    return {{"emailId", id},
            {"subject", "S " + id},
            {"before", {{"screening", nullptr}, {"finance", nullptr}}},
            {"after", {{"screening", nullptr}, {"finance", nullptr}}},
            {"looserReasons", reasons},
            {"error", nullptr}};
}

// The run state a step ends with, as the test run builds it.
json step_state(const json& previous, std::int64_t revision, bool new_run, const json& results) {
    // The epoch as test time keeps the state the same from one execution to the next. Parentheses
    // matter here, as brace initialisation of a nlohmann json can wrap the value in an array.
    // Converting to plain json gives up the key order, which is fine while members are looked up
    // by name.
    json state(summarize_test_run(results, revision, SysTime{}));
    // Collecting comes first and dropping second: what the previous state knew is gathered, then
    // mails that the new results already report as looser are taken out. A mail is thus counted
    // through its result or through the carried list, not through both.
    const json carried = drop_current_looser(collect_carried_looser(previous, revision, new_run), results);
    // `looserCarried` is written just when something remains, so a reader must expect the key to
    // be absent. Carried findings also turn `looser` on when the run's own results hold none.
    if (!carried.empty()) {
        state["looser"] = true;
        state["looserCarried"] = carried;
    }
    return state;
}

// Each later step starts from run_a, which found M looser at revision 4, so the cases do not
// influence one another.
TEST(GuidanceLooser, FindingsOutliveARunButNotTheRevision) {
    const std::vector<std::string> looser = {"handling:reply_required->fyi"};
    // A null previous state stands for the first run and has nothing to carry.
    const json run_a = step_state(nullptr, 4, true, json::array({result("M", looser)}));
    ASSERT_EQ(run_a["looserCount"], 1);

    // N replaces M in the results, so the finding about M can survive only by moving from run_a's
    // `results` into `looserCarried`. `looserCount` speaks for the current results alone and is
    // therefore 0 while `looser` is true.
    const json run_b = step_state(run_a, 4, true, json::array({result("N", {})}));
    EXPECT_EQ(run_b["looser"], true);
    EXPECT_EQ(run_b["looserCount"], 0);
    ASSERT_EQ(run_b["looserCarried"].size(), 1u);
    EXPECT_EQ(run_b["looserCarried"][0], (json{{"emailId", "M"}, {"subject", "S M"}, {"looserReasons", looser}}));
    // The number of looser mails is the sum of both places, here 0 + 1. Adding them is correct
    // because the drop step keeps a mail from standing in both.
    EXPECT_EQ(run_b["looserCount"].get<int>() + run_b["looserCarried"].size(), 1u);

    // M is collected from run_a and then dropped again, since the new results report it as looser
    // themselves. Without the drop the sum would be 2 for one mail.
    const json again = step_state(run_a, 4, true, json::array({result("M", looser)}));
    EXPECT_EQ(again["looserCount"], 1);
    EXPECT_FALSE(again.contains("looserCarried")) << "M is counted once, through its result";

    // A calmer answer for the same mail does not clear the earlier finding: M has no reasons in
    // the new results, so the drop leaves its carried entry alone. Within one revision, trying
    // again until the answer looks better does not remove the need to confirm.
    const json calmer = step_state(run_a, 4, true, json::array({result("M", {})}));
    EXPECT_EQ(calmer["looser"], true);
    EXPECT_EQ(calmer["looserCarried"][0]["emailId"], "M");

    // A continuing step does not carry its own run's results: they are still in `results`.
    EXPECT_TRUE(collect_carried_looser(run_a, 4, false).empty());
    // The state was tested at revision 4 and the draft is now at 5, so the findings describe a
    // text that no longer exists.
    EXPECT_TRUE(collect_carried_looser(run_a, 5, true).empty()) << "the draft was saved";
    // The stored revision must be an integer, signed or not: 4u matches 4, while 4.0 does not. A
    // plain json comparison would not do, because nlohmann treats 4 and 4.0 as equal.
    json unsigned_revision = run_a;
    unsigned_revision["testedRevision"] = 4u;
    EXPECT_EQ(collect_carried_looser(unsigned_revision, 4, true).size(), 1u);
    unsigned_revision["testedRevision"] = 4.0;
    EXPECT_TRUE(collect_carried_looser(unsigned_revision, 4, true).empty());
}

// Covers the two limits of the carried list: at most 20 entries, and one entry per mail id.
TEST(GuidanceLooser, CarriedEntriesAreCappedAndOnePerMail) {
    json previous = {{"testedRevision", 2}, {"looserCarried", json::array()}, {"results", json::array()}};
    // 25 distinct ids, m0 to m24, exceed the cap by five. The first 20 stay in their stored order,
    // so the last one kept is m19 and m20 to m24 are lost.
    for (int i = 0; i < 25; ++i)
        previous["looserCarried"].push_back({{"emailId", "m" + std::to_string(i)}, {"looserReasons", {"x"}}});
    const json carried = collect_carried_looser(previous, 2, true);
    ASSERT_EQ(carried.size(), 20u);
    EXPECT_EQ(carried[19]["emailId"], "m19");
    EXPECT_TRUE(carried[0]["subject"].is_null()) << "missing members copied as null";

    // Entries carried earlier are read before the results, and the first one for an id wins. Here
    // `a` keeps reason x, its second entry is ignored, and the numeric id and the bare string are
    // skipped. From the results, `a` is already present, `b` is added and `c` has no reasons,
    // which leaves two.
    previous["looserCarried"] = json::array({{{"emailId", "a"}, {"looserReasons", {"x"}}},
                                             {{"emailId", "a"}, {"looserReasons", {"y"}}},
                                             {{"emailId", 7}},
                                             "garbage"});
    previous["results"] = json::array({result("a", {"z"}), result("b", {"z"}), result("c", {})});
    const json mixed = collect_carried_looser(previous, 2, true);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0]["looserReasons"], json({"x"}));
    EXPECT_EQ(mixed[1]["emailId"], "b");
}

// Whatever shape a stored entry has, the carried one holds its id, subject and reasons and
// nothing else, a missing member as null.
TEST(GuidanceLooser, ACarriedEntryHoldsItsThreeMembersWhateverItsShape) {
    struct Row {
        const char* what;
        json entry;
        json carried;  // null: not carried
    };
    const json reasons = {"handling:reply_required->fyi", "importance:high->low"};
    // The number of members says nothing about the shape: an entry with three members may still
    // hold a foreign one and lack `subject` or `looserReasons`. The type of the id decides whether
    // an entry is carried; the other two values are copied as they are, even a 5 in place of a
    // list.
    const Row rows[] = {
        {"the three members", {{"emailId", "a"}, {"subject", "发票"}, {"looserReasons", reasons}},
         {{"emailId", "a"}, {"subject", "发票"}, {"looserReasons", reasons}}},
        {"the three, null and odd values", {{"emailId", "a"}, {"subject", nullptr}, {"looserReasons", 5}},
         {{"emailId", "a"}, {"subject", nullptr}, {"looserReasons", 5}}},
        {"three members, one foreign", {{"emailId", "a"}, {"subject", "S"}, {"more", 1}},
         {{"emailId", "a"}, {"subject", "S"}, {"looserReasons", nullptr}}},
        {"three members, another foreign", {{"emailId", "a"}, {"looserReasons", reasons}, {"more", 1}},
         {{"emailId", "a"}, {"subject", nullptr}, {"looserReasons", reasons}}},
        {"four members", {{"emailId", "a"}, {"subject", "S"}, {"looserReasons", reasons}, {"more", {{"x", 1}}}},
         {{"emailId", "a"}, {"subject", "S"}, {"looserReasons", reasons}}},
        {"two members", {{"emailId", "a"}, {"looserReasons", reasons}},
         {{"emailId", "a"}, {"subject", nullptr}, {"looserReasons", reasons}}},
        {"an id of another type", {{"emailId", 7}, {"subject", "S"}, {"looserReasons", reasons}}, nullptr},
        {"no id", {{"subject", "S"}, {"looserReasons", reasons}, {"more", 1}}, nullptr},
    };
    for (const Row& row : rows) {
        // With no `results` and no new run, the stored list is the sole source, so the outcome
        // shows just how one stored entry is reshaped.
        const json previous = {{"testedRevision", 3}, {"looserCarried", json::array({row.entry})}};
        const json carried = collect_carried_looser(previous, 3, false);
        // Comparing text is stricter than comparing json values, since 5 and 5.0 are equal as json
        // but print differently. A null in the row means that the whole list must come out empty.
        EXPECT_EQ(carried.dump(), row.carried.is_null() ? "[]" : json::array({row.carried}).dump()) << row.what;
    }
}

// Both forms of the drop keep the same entries in the same order, whether or not the caller
// hands its list over.
TEST(GuidanceLooser, TheDropKeepsTheSameEntriesWhetherCopiedOrHandedOver) {
    // b and e are looser now; d was tested again without reasons, and the bare string must be
    // passed over.
    const json results = json::array({result("b", {"x"}), result("d", {}), result("e", {"y"}), "garbage"});
    struct Row {
        const char* what;
        json carried;
        json kept;
    };
    // In the second row b, a, e, c, d becomes a, c, d: d stays because its current result has no
    // reasons. An entry without a text id cannot match a result, so the drop keeps it, although
    // collecting would have refused it. Input that is not a list gives an empty array.
    const Row rows[] = {
        {"none looser now",
         json::array({{{"emailId", "a"}}, {{"emailId", "c"}}}),
         json::array({{{"emailId", "a"}}, {{"emailId", "c"}}})},
        {"looser ones dropped, order kept",
         json::array({{{"emailId", "b"}}, {{"emailId", "a"}}, {{"emailId", "e"}}, {{"emailId", "c"}},
                      {{"emailId", "d"}}}),
         json::array({{{"emailId", "a"}}, {{"emailId", "c"}}, {{"emailId", "d"}}})},
        {"every one looser now", json::array({{{"emailId", "e"}}, {{"emailId", "b"}}}), json::array()},
        {"entries without an id", json::array({"garbage", {{"emailId", 7}}, {{"emailId", "b"}}}),
         json::array({"garbage", {{"emailId", 7}}})},
        {"not a list", json({{"emailId", "a"}}), json::array()},
        {"nothing", nullptr, json::array()},
    };
    for (const Row& row : rows) {
        // The first call gets a const list and must leave it intact, because the row is copied
        // again for the call that hands its list over.
        EXPECT_EQ(drop_current_looser(row.carried, results).dump(), row.kept.dump()) << row.what;
        json handed = row.carried;
        EXPECT_EQ(drop_current_looser(std::move(handed), results).dump(), row.kept.dump()) << row.what;
    }
    // With nothing looser in the results, a handed over list comes back whole, all five entries in
    // their order.
    const json calm = json::array({result("b", {}), result("e", {})});
    EXPECT_EQ(drop_current_looser(json(rows[1].carried), calm).dump(), rows[1].carried.dump());
}

// The item's current revision is 3 in each row. A confirmation is asked for when the test ran at
// that revision, tested at least one mail and has `looser` as the boolean true. `revision` is
// consulted when `testedRevision` is absent.
TEST(GuidanceLooser, ConfirmationOnlyForACurrentLooserTest) {
    struct Row {
        const char* what;
        json test;
        bool asks;
    };
    const Row rows[] = {
        {"current and looser", {{"testedRevision", 3}, {"tested", 2}, {"looser", true}}, true},
        {"revision as fallback", {{"revision", 3}, {"tested", 1}, {"looser", true}}, true},
        {"tested at an older revision", {{"testedRevision", 2}, {"tested", 2}, {"looser", true}}, false},
        {"nothing tested", {{"testedRevision", 3}, {"tested", 0}, {"looser", true}}, false},
        {"looser as a text", {{"testedRevision", 3}, {"tested", 1}, {"looser", "true"}}, false},
        {"not looser", {{"testedRevision", 3}, {"tested", 1}, {"looser", false}}, false},
        {"no test", nullptr, false},
    };
    for (const Row& row : rows) EXPECT_EQ(item_test_needs_looser_confirm(row.test, 3), row.asks) << row.what;

    // For a draft either sign is enough: a summary that says looser, or a looser finding seen at
    // the current revision. In the last case the finding belongs to revision 4 and the summary is
    // not an object, so neither applies.
    EXPECT_TRUE(draft_looser_needs_confirm({{"test_summary", {{"looser", true}}}}, 5));
    EXPECT_TRUE(draft_looser_needs_confirm({{"looser_seen_revision", 5}}, 5));
    EXPECT_FALSE(draft_looser_needs_confirm({{"looser_seen_revision", 4}, {"test_summary", "x"}}, 5));

    // Only the boolean true confirms; the text "true" and the number 1 do not, so a loosely typed
    // request cannot pass for consent.
    for (const json& value : {json(true)}) EXPECT_TRUE(looser_confirmed(value));
    for (const json& value : {json("true"), json(1), json(nullptr), json(false)}) EXPECT_FALSE(looser_confirmed(value));
}

// Seven results go in and five are stored, but the counts cover all seven. m0, m2, m4 and m6 are
// looser, giving 4; one failure leaves 7 - 1 = 6 tested.
TEST(GuidanceLooser, SummaryCountsEveryResultAndKeepsFive) {
    json results = json::array();
    for (int i = 0; i < 7; ++i) {
        json one = result("m" + std::to_string(i), i % 2 == 0 ? std::vector<std::string>{"x"} : std::vector<std::string>{});
        if (i == 1) one["error"] = "AI 这次没跑成，请稍后再试这封";
        if (i == 3) one["error"] = "";
        results.push_back(one);
    }
    // `auto` keeps the ordered json type. Plain json sorts its keys, so the check of the key order
    // below would then fail.
    const auto state = summarize_test_run(results, 9, SysTime{} + std::chrono::milliseconds(1500));
    EXPECT_EQ(state.dump(), nlohmann::ordered_json::parse(state.dump()).dump());
    std::vector<std::string> keys;
    for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"looser", "tested", "looserCount", "failed", "testedRevision",
                                              "testedAt", "results"}));
    EXPECT_EQ(state["looserCount"], 4);
    EXPECT_EQ(state["failed"], 1);
    EXPECT_EQ(state["tested"], 6);
    EXPECT_EQ(state["testedAt"], "1970-01-01T00:00:01.500Z");
    EXPECT_EQ(state["results"].size(), 5u);
}


// A stored run state as the test run has written it so far: a change to how it is built must
// leave every byte of what it writes as it was.
TEST(GuidanceLooser, TheStoredStateOfAFullRunKeepsItsText) {
    // The ids run r0 to r4 and then r0 again, so a repeated mail is part of the stored text.
    // Results 0, 2 and 4 are looser, which matters for the drop further down.
    json results = json::array();
    for (int i = 0; i < 6; ++i) {
        const json side = {{"screening", {{"actionType", "reply_required"}, {"importance", "high"},
                                          {"labels", {"billing", "clients"}}}},
                           {"finance", i == 2 ? json({{"amount", 12.5}, {"currency", "CNY"}}) : json(nullptr)}};
        results.push_back({{"emailId", "r" + std::to_string(i % 5)}, {"subject", "请确认第 " + std::to_string(i) + " 号订单"},
                           {"before", side}, {"after", side},
                           {"looserReasons", i % 2 == 0 ? json({"handling:reply_required->fyi"}) : json::array()},
                           {"error", i == 3 ? json("AI 这次没跑成，请稍后再试这封") : json(nullptr)},
                           {"extra", {{"z", 1}, {"a", json::array({true, nullptr, -3})}}}});
    }
    // A mixed list: i = 11 to 13 repeat c0 to c2, i = 7 has a numeric id, i = 4 lacks its subject,
    // and i = 5 names r2, which is looser in the current results. After duplicates, unusable
    // entries and r2 are gone, nine remain: c0 to c4, c6, c8, c9 and c10.
    json carried = json::array();
    for (int i = 0; i < 14; ++i) {
        json entry = {{"emailId", i == 7 ? json(7) : json("c" + std::to_string(i % 11))}, {"subject", "发票"},
                      {"looserReasons", {"handling:reply_required->fyi", "importance:high->low"}}, {"more", i}};
        if (i == 4) entry.erase("subject");
        if (i == 5) entry["emailId"] = "r2";
        carried.push_back(std::move(entry));
    }
    carried.push_back("garbage");
    // p9 appears in the earlier results alone. A new run carries it as a tenth entry, while a
    // continuing step leaves it out, which is why the two cases have different digests.
    json earlier_results = results;
    earlier_results.push_back(result("p9", {"importance:high->low"}));
    const json previous = {{"looser", true}, {"tested", 5}, {"testedRevision", 7}, {"results", earlier_results},
                           {"looserCarried", carried}, {"runId", "run-1"}};
    const struct {
        bool new_run;
        const char* digest;  // SHA-256 of the state's text
    } cases[] = {{true, "01b21134e8ca8310e3f2790a69d74d49f91ffdd1b953e1259828b105ff423b75"},
                 {false, "f196c71ac76670221ab7f9048a2a4a47971d9901368bd571a49707d9fa79487d"}};
    for (const auto& row : cases) {
        // The state stays ordered here because the digest covers its exact text. `looser` already
        // exists and keeps its place when overwritten, whereas `looserCarried` is appended at the
        // end.
        nlohmann::ordered_json run = summarize_test_run(results, 7, SysTime{} + std::chrono::milliseconds(1500));
        const json kept = drop_current_looser(collect_carried_looser(previous, 7, row.new_run), results);
        if (!kept.empty()) {
            run["looser"] = true;
            run["looserCarried"] = nlohmann::ordered_json(kept);
        }
        // A digest cannot show which byte changed, so a failure prints the full text as well.
        EXPECT_EQ(sha256_hex(run.dump()), row.digest) << row.new_run << "\n" << run.dump();
    }
}

}  // namespace
}  // namespace corvane
