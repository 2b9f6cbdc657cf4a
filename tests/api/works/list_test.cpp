// GET works and GET works/summaries through the scheme handler against the recording stand-in:
// the full todo mode's order, the paged plans request by request, each parameter's refusal and
// coercion, the owner filter by space, and where the mail summaries come from. The request layer
// writes "order" after the other pairs.
#include "api/works/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "api/works/work_records.h"
#include "works_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::QueryPairs;

// The expected select text comes from the production constant itself, so these tests pin that the
// column list is sent, not which columns it names.
const std::string kColumns(kWorkColumns);
// Lower bound of the paged plan's dated segment. A due time before it matches neither that segment
// nor the undated one.
constexpr const char* kEpoch = "1970-01-01T00:00:00.000Z";

// Seeds rows, drops the recorded requests, calls the route, then compares both the reply and the
// recorded queries. A QueryPairs comparison depends on order, so expected queries are built in
// sending order with base and plus.
class WorksList : public test_support::WorksWorld {
protected:
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a status other than 200 the test therefore goes on with the error body, which the
    // failure message prints.
    json list(const QueryPairs& params) {
        auto answer = call("GET", with_query("works", params));
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
        return answer.body;
    }

    // The scope and status pairs every paged read starts with.
    QueryPairs base(const std::string& status = "todo") const {
        // The scope goes first and the status after it. Swapping them would break each comparison
        // built on this helper, although the filter would mean the same.
        QueryPairs pairs = scope();
        pairs.emplace_back("status.eq", status);
        return pairs;
    }

    // Takes the first list by value, so the caller's copy stays as it was, and appends the second
    // in its given order.
    static QueryPairs plus(QueryPairs pairs, const QueryPairs& more) {
        pairs.insert(pairs.end(), more.begin(), more.end());
        return pairs;
    }

    // The value of `key` in the only works read, or "<absent>".
    std::string sent(const std::string& key) {
        const auto reads = reads_of("works");
        EXPECT_EQ(reads.size(), 1u);
        if (reads.empty()) return "<none>";
        for (const auto& [k, v] : reads[0])
            if (k == key) return v;
        return "<absent>";
    }
};

// Exactly 1000 open works fill the request's limit, and hasMore must still be false. The read asks
// for id order, so the order by due time seen in the reply has to be made after the rows arrive.
TEST_F(WorksList, TheFullTodoModeSortsUpTo1000OpenWorksInMemory) {
    use_space(sales);
    json rows = json::array();
    using Key = std::tuple<int, std::int64_t, std::string>;
    // The sort key is 0 for dated or 1 for undated, then a time in milliseconds, then the id.
    // Comparing tuples puts dated works ahead and settles equal times by id.
    std::vector<std::pair<Key, std::string>> expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = new_uuid_v4();
        json row = {{"id", id}, {"organization_id", org}, {"team_id", sales}, {"title", "w"}, {"status", "todo"}};
        // Only five change times and seven due dates occur among 1000 rows, so many keys tie and
        // the id decides. Row 6, for example, has the due text "soon" and counts as undated,
        // changed at 01:00; row 4 is due on 2030-02-05.
        const std::string updated = fmt::format("2030-01-01T0{}:00:00.000Z", i % 5);
        row["updated_at"] = updated;
        // One second before 1970 is -1000 ms. The full mode has to keep this work and put it
        // first, unlike the paged plan, whose dated segment starts at the epoch.
        if (i == 0) {
            row["due_at"] = "1969-12-31T23:59:59.000Z";
            expected.push_back({{0, -1000, id}, id});
        } else if (i % 3 == 0) {
            // Undated: none, or a text that is no time; newest change first.
            if (i % 2 == 0) row["due_at"] = "soon";
            // The change time is negated so that the ascending sort puts the newest first: 04:00
            // gives a smaller key than 03:00.
            expected.push_back({{1, -json_time_millis(json(updated)).value(), id}, id});
        } else {
            const std::string due = fmt::format("2030-02-0{}T00:00:00.000Z", 1 + i % 7);
            row["due_at"] = due;
            expected.push_back({{0, json_time_millis(json(due)).value(), id}, id});
        }
        rows.push_back(row);
    }
    // Three closed works in the same team, which the status condition has to keep out of the
    // reply.
    for (int i = 0; i < 3; ++i)
        rows.push_back({{"id", new_uuid_v4()}, {"organization_id", org}, {"team_id", sales}, {"status", "done"}});
    seed_rows("works", rows);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> order;
    for (const auto& [key, id] : expected) order.push_back(id);
    // Clears the record so that the reads checked below are those of the list call alone.
    forget_requests();

    const json body = list({});
    EXPECT_EQ(body["status"], "todo");
    EXPECT_EQ(body["hasMore"], false);
    EXPECT_EQ(item_ids_of(body), order);
    // The whole mode is one read, with no offset and no due condition.
    EXPECT_EQ(reads_of("works"), (std::vector<QueryPairs>{plus(scope(), {{"select", kColumns},
                                                                        {"status.eq", "todo"},
                                                                        {"limit", "1000"},
                                                                        {"order", "id.asc"}})}));
}

// Three dated and four undated works are seeded. Offset 5 skips the three dated ones and two
// undated ones, so the page holds the last two undated works.
TEST_F(WorksList, APagePastTheDatedWorksCountsThemAndReadsOnlyTheUndated) {
    use_space(sales);
    std::vector<std::string> undated;
    for (int day = 1; day <= 3; ++day) seed_work({{"due_at", fmt::format("2030-07-0{}T00:00:00.000Z", day)}});
    // The hour counts down, so the ids are collected newest change first, which is the order the
    // reply must have. undated[2] is the work changed at 02:00.
    for (int hour = 4; hour >= 1; --hour)
        undated.push_back(seed_work({{"updated_at", fmt::format("2030-01-01T0{}:00:00.000Z", hour)}}));
    forget_requests();

    const json body = list({{"status", "todo"}, {"due", "all"}, {"offset", "5"}, {"limit", "2"}});
    EXPECT_EQ(item_ids_of(body), (std::vector<std::string>{undated[2], undated[3]}));
    EXPECT_EQ(body["hasMore"], false);
    const auto requests = standin->requests("*/works");
    // Stops the test here if there are fewer requests, since both are indexed below.
    ASSERT_EQ(requests.size(), 2u);
    // The first request must bring the number of dated works, because the position among the
    // undated depends on it: 5 - 3 = 2. The second fetches rows and needs no count.
    EXPECT_TRUE(counted(requests[0]));
    EXPECT_FALSE(counted(requests[1]));
    const auto reads = reads_of("works");
    const QueryPairs dated = plus(base(), {{"due_at.gte", kEpoch}});
    // Only the leading conditions of the counting request are pinned; what follows them is left
    // open.
    EXPECT_EQ(QueryPairs(reads[0].begin(), reads[0].begin() + dated.size()), dated);
    // Limit 3 is the page size of 2 plus one row that would reveal a further page. Just two rows
    // remain after the offset, so hasMore is false.
    EXPECT_EQ(reads[1], plus(base(), {{"due_at.is", "null"},
                                      {"select", kColumns},
                                      {"limit", "3"},
                                      {"offset", "2"},
                                      {"order", "updated_at.desc"}}));
}

// A limit of 5 needs six rows to tell whether more follow. The dated segment gives two, so the
// undated one is asked for the remaining four, and the sixth row sets hasMore without being shown.
TEST_F(WorksList, AFirstPageReadsOneRowMoreThanItShowsAcrossBothSegments) {
    use_space(personal);
    std::vector<std::string> shown;
    // The due dates are seeded in descending order and the change times below in ascending order,
    // both opposite to the expected result, so insertion order cannot pass for sorting.
    for (int day = 2; day >= 1; --day) seed_work({{"due_at", fmt::format("2030-07-0{}T00:00:00.000Z", day)}});
    for (int hour = 1; hour <= 4; ++hour)
        seed_work({{"updated_at", fmt::format("2030-01-01T0{}:00:00.000Z", hour)}});
    forget_requests();

    const json body = list({{"limit", "5"}});
    EXPECT_EQ(body["items"].size(), 5u);
    EXPECT_EQ(body["items"][0]["dueAt"], "2030-07-01T00:00:00.000Z");
    // Index 2 is the first item after the two dated works, and so the most recently changed
    // undated one.
    EXPECT_EQ(body["items"][2]["updatedAt"], "2030-01-01T04:00:00.000Z");
    EXPECT_EQ(body["hasMore"], true);
    // The second read's limit follows from the first one's result: 6 - 2 = 4. Both offsets are 0
    // because the page starts at the beginning.
    EXPECT_EQ(reads_of("works"),
              (std::vector<QueryPairs>{
                  plus(base(), {{"due_at.gte", kEpoch}, {"select", kColumns}, {"limit", "6"},
                                {"offset", "0"}, {"order", "due_at.asc"}}),
                  plus(base(), {{"due_at.is", "null"}, {"select", kColumns}, {"limit", "4"},
                                {"offset", "0"}, {"order", "updated_at.desc"}})}));
}

TEST_F(WorksList, DueSegmentsAndClosedWorks) {
    use_space(sales);
    const std::string old = seed_work({{"due_at", "1969-12-31T23:59:59.000Z"}});
    // Far enough ahead to count as "later" whenever the tests run, as focus and later depend on
    // the current time.
    const std::string later = seed_work({{"due_at", "2099-07-01T00:00:00.000Z"}});
    const std::string undated = seed_work();
    const std::string first_closed = seed_work({{"status", "done"}, {"closed_at", "2030-01-01T00:00:00Z"}});
    const std::string last_closed = seed_work({{"status", "done"}, {"closed_at", "2030-02-01T00:00:00Z"}});
    // Closed later than both done works, so it would head the done list if the status were
    // ignored.
    seed_work({{"status", "dismissed"}, {"closed_at", "2030-03-01T00:00:00Z"}});

    // Before 1970 is in neither segment of the paged plan, but it is due soon and in the full list.
    EXPECT_EQ(item_ids_of(list({{"limit", "10"}})), (std::vector<std::string>{later, undated}));
    // The overdue work from 1969 is found here although the paged list above leaves it out: focus
    // has no lower bound at the epoch.
    EXPECT_EQ(item_ids_of(list({{"due", "focus"}})), (std::vector<std::string>{old}));
    EXPECT_EQ(item_ids_of(list({{"due", "later"}})), (std::vector<std::string>{later}));
    EXPECT_EQ(item_ids_of(list({{"due", "none"}})), (std::vector<std::string>{undated}));
    EXPECT_EQ(item_ids_of(list({})), (std::vector<std::string>{old, later, undated}));

    forget_requests();
    // For closed works the due parameter is accepted but adds no condition. The query checked
    // below has no due_at pair and sorts by closing time, latest first.
    const json done = list({{"status", "done"}, {"due", "focus"}});
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(item_ids_of(done), (std::vector<std::string>{last_closed, first_closed}));
    EXPECT_EQ(reads_of("works"), (std::vector<QueryPairs>{plus(
                                     base("done"), {{"select", kColumns}, {"limit", "51"},
                                                    {"offset", "0"}, {"order", "closed_at.desc"}})}));
}

TEST_F(WorksList, EachBadParameterHasItsOwnTextAndReadsNothing) {
    use_space(sales);
    const std::string status = "状态只能是 todo、done、dismissed";
    const std::string due = "截止只能是 all、focus、later、none";
    const std::string app = "来源不对";
    const std::string owner = "负责人只能是 me、unassigned 或成员编号";
    // Rows with two bad parameters fix the order of the checks: status, then due, then app, then
    // owner. For example, status "open" with due "soon" gets the status text. Other rows show that
    // the words are matched by exact case, and that the part after "us:" must be a plain uuid
    // without braces.
    const std::pair<QueryPairs, std::string> cases[] = {
        {{{"status", "Todo"}}, status},
        {{{"status", "open"}, {"due", "soon"}}, status},
        {{{"due", "soon"}}, due},
        {{{"due", "ALL"}, {"app", "All"}}, due},
        {{{"app", "All"}}, app},
        {{{"app", "-bills"}}, app},
        {{{"app", "bills_x"}}, app},
        {{{"app", std::string(65, 'a')}}, app},
        {{{"app", "us:123"}}, app},
        {{{"app", "us:{" + new_uuid_v4() + "}"}}, app},
        {{{"app", "us:bills"}, {"owner", "x"}}, app},
        {{{"owner", "someone"}}, owner},
        {{{"owner", "ME"}}, owner},
        {{{"owner", new_uuid_v4() + "0"}}, owner},
    };
    // Cleared once before the loop, so the check after it covers the reads of all cases together.
    forget_requests();
    for (const auto& [params, text] : cases) {
        auto answer = call("GET", with_query("works", params));
        // The first parameter's value names the failing case in the output.
        EXPECT_EQ(answer.status, 400) << params[0].second;
        EXPECT_EQ(answer.body["error"], text) << params[0].second;
    }
    EXPECT_TRUE(reads_of("works").empty());
}

TEST_F(WorksList, ParametersThatAreCoercedRatherThanRefused) {
    use_space(sales);
    const std::string scene = "us:" + new_uuid_v4();
    // One request and the single pair to look for in its read. The value "<absent>" says that the
    // pair must not be sent.
    struct Case {
        QueryPairs params;
        const char* key;
        std::string value;
    };
    // A sent limit is one above the page size, so "+7" gives 8 and the default of 50 gives 51. An
    // offset that is no plain number becomes 0, while 99999 is capped at 10000. Search text loses
    // %, _ and backslash, is then trimmed and lower-cased, and is cut to 50 characters: "% x _"
    // becomes "x", sent as "%x%".
    const Case cases[] = {
        {{{"limit", "+7"}}, "limit", "8"},
        {{{"limit", "0"}}, "limit", "51"},
        {{{"limit", "ten"}}, "limit", "51"},
        {{{"limit", "+"}}, "limit", "51"},
        {{{"limit", "70"}}, "limit", "51"},
        {{{"limit", "99999999999999999999999"}}, "limit", "51"},
        {{{"offset", "-1"}}, "offset", "0"},
        {{{"offset", "99,999"}}, "offset", "0"},
        {{{"offset", "99999"}}, "offset", "10000"},
        {{{"offset", "+12"}}, "offset", "12"},
        {{{"q", "50%_off\\now"}}, "search_text.like", "%50offnow%"},
        {{{"q", "ABC Ä"}}, "search_text.like", "%abc ä%"},
        {{{"q", " %_\\ "}, {"limit", "3"}}, "search_text.like", "<absent>"},
        {{{"q", "% x _"}}, "search_text.like", "%x%"},
        {{{"q", std::string(60, 'q')}}, "search_text.like", "%" + std::string(50, 'q') + "%"},
        {{{"app", "  "}, {"limit", "3"}}, "app_id.eq", "<absent>"},
        {{{"app", "generic"}}, "app_id.is", "null"},
        {{{"app", "bills"}}, "app_id.eq", "bills"},
        {{{"app", scene}}, "app_id.eq", scene},
    };
    for (const Case& c : cases) {
        // Closed works are one segment, so every case makes exactly one read.
        QueryPairs params = c.params;
        params.emplace_back("status", "done");
        forget_requests();
        list(params);
        EXPECT_EQ(sent(c.key), c.value) << c.params[0].first << "=" << c.params[0].second;
    }

    // A search made only of the removed characters is no search: the full todo mode.
    forget_requests();
    // Spelling out the default values must not switch to paging either. The id order is the sign
    // of the full mode, as the paged reads sort by a time.
    list({{"q", "%_"}, {"app", "all"}, {"owner", "all"}, {"due", "all"}, {"status", "todo"}});
    EXPECT_EQ(sent("order"), "id.asc");
    // A limit, even the default, pages.
    forget_requests();
    list({{"limit", "50"}});
    // The two reads are the dated and the undated segment. No works are seeded, so the first
    // cannot fill the page and the second has to follow.
    EXPECT_EQ(reads_of("works").size(), 2u);
}

TEST_F(WorksList, TheOwnerFilterAppliesInATeamSpaceOnly) {
    use_space(sales);
    // A random id that is no member of the team: the filter passes on a well-formed uuid without
    // checking membership.
    const std::string member = new_uuid_v4();
    const std::pair<std::string, QueryPairs> cases[] = {
        {"me", {{"owner_profile_id.eq", profile_id}}},
        {"unassigned", {{"owner_profile_id.is", "null"}}},
        {member, {{"owner_profile_id.eq", member}}},
    };
    // Dismissed works are read in one segment, so each owner value gives one query to compare. The
    // owner condition belongs between the status and the select.
    for (const auto& [owner, condition] : cases) {
        forget_requests();
        list({{"owner", owner}, {"status", "dismissed"}});
        EXPECT_EQ(reads_of("works"),
                  (std::vector<QueryPairs>{plus(plus(base("dismissed"), condition),
                                                {{"select", kColumns}, {"limit", "51"},
                                                 {"offset", "0"}, {"order", "closed_at.desc"}})}))
            << owner;
    }
    forget_requests();
    // "all" counts as no owner filter, so it leaves the list in the full mode.
    list({{"owner", "all"}});
    EXPECT_EQ(sent("order"), "id.asc");

    // In the personal space "me" adds no condition but still pages.
    use_space(personal);
    forget_requests();
    list({{"owner", "me"}});
    const auto reads = reads_of("works");
    ASSERT_EQ(reads.size(), 2u);
    // The first four pairs are two for the scope, the status and the lower due bound. An owner
    // condition would sit before the due pair and break the match.
    EXPECT_EQ(QueryPairs(reads[0].begin(), reads[0].begin() + 4), plus(base(), {{"due_at.gte", kEpoch}}));
}

// The summary comes from the latest mail that is not deleted and has a summary that is not blank.
// Mails that fail either test are passed over even when they are newer, so they do not blank out
// an older summary.
TEST_F(WorksList, TheLatestSummarisedLiveMailGivesEachWorkItsSummary) {
    use_space(sales);
    const std::string tie = seed_work({{"title", "tie"}});
    seed_linked_mail(tie, {{"ai_summary", "first"}, {"received_at", "2030-01-02T00:00:00Z"}});
    // The same instant as the mail above, written with another offset: 08:00+08:00 is 00:00Z.
    // Comparing the texts would rank them differently from comparing the times. The expected
    // result is this one, with its outer spaces trimmed.
    seed_linked_mail(tie, {{"ai_summary", " second "}, {"received_at", "2030-01-02T08:00:00+08:00"}});
    seed_linked_mail(tie, {{"ai_summary", "older"}, {"received_at", "2030-01-01T00:00:00Z"}});
    seed_linked_mail(tie, {{"ai_summary", "deleted"}, {"received_at", "2030-02-01T00:00:00Z"},
                           {"deleted_at", "2030-02-02T00:00:00Z"}});
    // The newest mail of all, but its summary is only spaces.
    seed_linked_mail(tie, {{"ai_summary", "  "}, {"received_at", "2030-03-01T00:00:00Z"}});
    const std::string long_one = seed_work({{"title", "long"}});
    std::string text;
    // 310 characters of three UTF-8 bytes each. The cut is at 300 characters, so 900 bytes are
    // expected; counting bytes instead would shorten the text or split a character.
    for (int i = 0; i < 310; ++i) text += "摘";
    seed_linked_mail(long_one, {{"ai_summary", text}});
    const std::string none = seed_work({{"title", "none"}});
    seed_linked_mail(none, {{"ai_summary", nullptr}, {"received_at", "2030-01-01T00:00:00Z"}});

    std::map<std::string, json> summary;
    // Kept in a variable because looping over list(...)["items"] directly would leave a reference
    // into a destroyed temporary before C++23.
    const json listed = list({{"limit", "5"}});
    for (const auto& item : listed["items"]) summary[item["title"]] = item["summary"];
    EXPECT_EQ(summary["tie"], "second");
    EXPECT_EQ(summary["long"], text.substr(0, 300 * 3));
    EXPECT_EQ(summary["none"], nullptr);
    const auto mails = reads_of("email_messages");
    // One read serves the mails of all three works, rather than one read for each work.
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(QueryPairs(mails[0].begin(), mails[0].begin() + 5),
              plus(scope(), {{"select", "id,ai_summary,received_at"}, {"deleted_at.is", "null"},
                             {"limit", "1000"}}));

    forget_requests();
    // With "later" the works arrive with null summaries, and neither the links nor the mails are
    // read.
    const json deferred = list({{"limit", "5"}, {"summaries", "later"}});
    // Makes sure that the loop below has items to check.
    ASSERT_EQ(deferred["items"].size(), 3u);
    for (const auto& item : deferred["items"]) EXPECT_EQ(item["summary"], nullptr);
    EXPECT_TRUE(reads_of("work_emails").empty());
    EXPECT_TRUE(reads_of("email_messages").empty());
}

TEST_F(WorksList, SummariesOfListedWorks) {
    // No ids at all never needs the gateway (this state has none).
    AppState bare;
    // Empty text, blank entries and malformed ids are all dropped before a read is considered. The
    // handler is called directly here, with a state of its own.
    for (const char* ids : {"", " , ,", "x)y,1,,2"}) {
        ApiRequest request;
        request.query["ids"] = ids;
        const ApiReply reply = get_work_summaries(bare, request);
        const auto* body = std::get_if<JsonReply>(&reply.form);
        ASSERT_NE(body, nullptr) << ids;
        // Compares the exact text, so the result must be an empty object and not null or an empty
        // array.
        EXPECT_EQ(body->value.dump(), R"({"summaries":{}})");
    }

    use_space(sales);
    const std::string mine = seed_work();
    seed_linked_mail(mine, {{"ai_summary", "mine"}, {"received_at", "2030-01-01T00:00:00Z"}});
    const std::string no_summary = seed_work();
    // A work whose only summary is empty must be missing from the result, not present with null.
    seed_linked_mail(no_summary, {{"ai_summary", ""}});
    use_space(elsewhere);
    const std::string theirs = seed_work();
    seed_linked_mail(theirs, {{"ai_summary", "theirs"}});
    use_space(sales);

    forget_requests();
    // Mixes a malformed id, an id after a space, a work of another space, bare numbers, a work
    // without a summary and an unknown uuid. None of them may spoil the answer for the one work
    // that has a summary in the current space.
    auto answer = call("GET", with_query("works/summaries", {{"ids", "x)y," + mine + ", " + theirs + ",1,2," +
                                                                         no_summary + "," + new_uuid_v4()}}));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, json({{"summaries", {{mine, "mine"}}}}));
    const auto links = reads_of("work_emails");
    ASSERT_EQ(links.size(), 1u);
    // The last pair holds the id list. A malformed entry must not get into it, as its bracket
    // could end the list early.
    EXPECT_EQ(links[0].back().second.find("x)y"), std::string::npos);
    EXPECT_EQ(links[0].back().first, "work_id.in");

    std::vector<std::string> many;
    // Of 250 ids the first 200 are used, in reads of 100. The remaining 50 are dropped without an
    // error.
    for (int i = 0; i < 250; ++i) many.push_back(new_uuid_v4());
    forget_requests();
    answer = call("GET", with_query("works/summaries", {{"ids", fmt::format("{}", fmt::join(many, ","))}}));
    EXPECT_EQ(answer.body, json({{"summaries", json::object()}}));
    const auto chunks = reads_of("work_emails");
    ASSERT_EQ(chunks.size(), 2u);
    // The second read carries the ids at positions 100 to 199, so the request order is kept across
    // the split.
    EXPECT_EQ(chunks[1].back().second,
              fmt::format("{}", fmt::join(many.begin() + 100, many.begin() + 200, ",")));
}

}  // namespace
}  // namespace corvane
