#include "api/tidy/mail_tidy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/tidy/scope.h"
#include "gateway/request_context.h"
#include "gateway/table_client.h"
#include "support/api_world.h"
#include "base/uuid.h"

namespace corvane {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using test_support::ApiWorld;

class TidyCounts : public ApiWorld {
protected:
    void SetUp() override {
        // This override replaces the base version, so the base has to be called explicitly, and
        // before the seeding and signing in that build on it.
        ApiWorld::SetUp();
        seed_member("team_admin");
        sign_in_seeded();
        script_shell(shell_account("team_admin"));
        auto made = gateway_request_context(state);
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // unfilled context.
        ASSERT_TRUE(made) << made.error().message;
        context = *made;
    }

    // With no changes, the row is one the relabel and group overlap counts: completed, labels not
    // edited by hand, open, and last handled by the AI. A test names just the columns that differ,
    // and update replaces those keys.
    nlohmann::json mail(const std::string& mailbox, nlohmann::json fields) const {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"organization_id", organization_id},
                              {"team_id", team_id},
                              {"mailbox_id", mailbox},
                              {"provider_message_id", new_uuid_v4()},
                              {"received_at", "2026-12-01T08:00:00.000Z"},
                              {"processing_status", "completed"},
                              {"ai_labels", nlohmann::json::array({"invoice"})},
                              {"labels_edited_at", nullptr},
                              {"handling_state", "open"},
                              {"state_actor_type", "ai"},
                              {"deleted_at", nullptr}};
        row.update(fields);
        return row;
    }

    // The base scope query the estimate builds once and hands to the hand-labelled count.
    GatewayQuery base_query(const TidyScope& scope) const {
        GatewayQuery base = build_mail_scope_filter(context, scope);
        // The condition is appended after those of the scope, so in the hand-labelled query it
        // comes before the conditions the count adds itself.
        if (scope.untagged_only) base.query_filter("ai_labels", "eq", "[]");
        return base;
    }

    // The query pairs of every count request since the last call, oldest first, without the
    // fresh "id.neq" the request layer adds to every read of this table against caches.
    std::vector<Pairs> count_requests() {
        std::vector<Pairs> seen;
        for (const auto& request : standin->requests("*/email_messages")) {
            if (seq_seen >= request["seq"].get<int>()) continue;
            seq_seen = request["seq"].get<int>();
            Pairs pairs;
            for (const auto& pair : request["query"])
                if (pair[0] != "id.neq") pairs.emplace_back(pair[0], pair[1]);
            seen.push_back(std::move(pairs));
        }
        return seen;
    }

    // These three conditions open each scope query in this order. They keep out other teams' mail
    // and mail in the bin.
    Pairs space_pairs() const {
        return {{"organization_id.eq", organization_id},
                {"team_id.eq", team_id},
                {"deleted_at.is", "null"}};
    }

    RequestContext context;
    // Highest sequence number handed out so far. Starting at 0 means that numbers must be 1 or
    // more to be seen.
    int seq_seen = 0;
    const std::string here = new_uuid_v4();   // a mailbox of this computer
    const std::string away = new_uuid_v4();   // a mailbox of the team that this computer lacks
    const std::string other = new_uuid_v4();  // this computer's, but handled already
};

TEST_F(TidyCounts, CountTheScopesHandLabelledMailAndTheRelabelGroupOverlap) {
    const std::string other_org = new_uuid_v4(), other_team = new_uuid_v4();
    // The first two rows are the hand-labelled ones. The third and fourth, in here and away, make
    // up the overlap. The fifth is left out of the overlap because a user set its state, the sixth
    // because it is done, and the seventh is in neither count because it is still pending.
    standin->seed({{"rows",
                    {{"email_messages",
                      {
                          mail(here, {{"labels_edited_at", "2026-12-02T00:00:00.000Z"}}),
                          mail(here, {{"labels_edited_at", "2026-11-02T00:00:00.000Z"},
                                      {"received_at", "2026-11-01T08:00:00.000Z"},
                                      {"ai_labels", nlohmann::json::array()}}),
                          mail(here, {{"ai_labels", nlohmann::json::array()},
                                      {"received_at", "2026-12-02T08:00:00.000Z"}}),
                          mail(away, {{"received_at", "2026-12-03T08:00:00.000Z"}}),
                          mail(here, {{"state_actor_type", "user"}}),
                          mail(other, {{"handling_state", "done"}}),
                          mail(here, {{"processing_status", "pending"},
                                      {"labels_edited_at", "2026-12-02T00:00:00.000Z"}}),
                          // In the bin, or another team's: counted nowhere.
                          mail(here, {{"deleted_at", "2026-12-05T00:00:00.000Z"},
                                      {"labels_edited_at", "2026-12-02T00:00:00.000Z"}}),
                          mail(here, {{"deleted_at", "2026-12-05T00:00:00.000Z"}}),
                          mail(here, {{"organization_id", other_org},
                                      {"team_id", other_team},
                                      {"labels_edited_at", "2026-12-02T00:00:00.000Z"}}),
                          mail(here, {{"organization_id", other_org}, {"team_id", other_team}}),
                      }}}}});
    // This falls between the second row, received on 1 November, and the others, received in
    // December.
    const std::string since = "2026-11-15T00:00:00.000Z";
    const std::vector<std::string> on_this_computer = {here, away, other};
    // The two tails differ in one condition, whether labels_edited_at is set, so no mail can be in
    // both counts.
    const Pairs manual_tail = {{"processing_status.eq", "completed"},
                               {"labels_edited_at.is", "not.null"}};
    const Pairs overlap_tail = {{"processing_status.eq", "completed"},
                                {"labels_edited_at.is", "null"}};
    const Pairs group_tail = {{"handling_state.eq", "open"}, {"state_actor_type.neq", "user"}};
    // One id is enough because the total is taken from the Content-Range header and not from the
    // rows returned.
    const Pairs counted = {{"select", "id"}, {"limit", "1"}};
    // Joins the parts in the order given. A part in the wrong place fails the comparison even if
    // the gateway would answer the same.
    const auto join = [](std::initializer_list<Pairs> parts) {
        Pairs all;
        for (const Pairs& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };

    struct Case {
        const char* name;
        std::vector<std::string> steps;
        TidyScope scope;
        std::vector<std::string> active;  // usable mailboxes of this computer
        std::uint64_t manual, overlap;
        // An empty optional means that the count must answer without asking the gateway, which is
        // stricter than expecting a 0.
        std::optional<Pairs> manual_query, overlap_query;  // none: no request
    };
    // The untagged case counts 1 and 1: the second row among the hand-labelled and the third in
    // the overlap. With the time limit the hand-labelled count drops from 2 to 1, as the second
    // row is too old, while the overlap stays at 2. The untagged condition comes before the tail
    // in the hand-labelled query, which extends the base, but after it in the overlap query, which
    // is built separately.
    const Case cases[] = {
        {"no relabel", {"analyze", "group"}, {}, on_this_computer, 0, 0, std::nullopt, std::nullopt},
        {"no local mailbox", {"relabel", "group"}, {}, {}, 2, 0,
         join({space_pairs(), manual_tail, counted}), std::nullopt},
        {"relabel alone", {"relabel"}, {}, on_this_computer, 2, 0,
         join({space_pairs(), manual_tail, counted}), std::nullopt},
        {"relabel and group", {"relabel", "group"}, {}, {here, away}, 2, 2,
         join({space_pairs(), manual_tail, counted}),
         join({space_pairs(), overlap_tail, group_tail,
               {{"mailbox_id.in", here + "," + away}}, counted})},
        {"untagged only", {"relabel", "analyze", "group"}, {{}, std::nullopt, true}, {here, away},
         1, 1, join({space_pairs(), {{"ai_labels.eq", "[]"}}, manual_tail, counted}),
         join({space_pairs(), overlap_tail, {{"ai_labels.eq", "[]"}}, group_tail,
               {{"mailbox_id.in", here + "," + away}}, counted})},
        {"since", {"relabel", "group"}, {{}, since, false}, {here, away}, 1, 2,
         join({space_pairs(), {{"received_at.gte", since}}, manual_tail, counted}),
         join({space_pairs(), {{"received_at.gte", since}}, overlap_tail, group_tail,
               {{"mailbox_id.in", here + "," + away}}, counted})},
        // The scope names two mailboxes of which only one is on this computer: the overlap counts
        // that one alone, while the hand-labelled count keeps the scope's own list.
        {"scope mailboxes", {"relabel", "group"}, {{here, away}, std::nullopt, false},
         {other, here}, 2, 1,
         join({space_pairs(), {{"mailbox_id.in", here + "," + away}}, manual_tail, counted}),
         join({space_pairs(), overlap_tail, group_tail, {{"mailbox_id.in", here}}, counted})},
        {"scope mailbox elsewhere", {"relabel", "group"}, {{away}, std::nullopt, false}, {here},
         0, 0, join({space_pairs(), {{"mailbox_id.in", away}}, manual_tail, counted}),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GatewayQuery base = base_query(c.scope);
        // The local list does two jobs below: whether it is empty decides if the overlap is asked
        // for at all, and its ids become the mailbox condition.
        const auto local = local_tidy_mailbox_ids(c.active, c.scope);
        auto manual = count_tidy_manual(context, c.steps, base);
        ASSERT_TRUE(manual) << manual.error().message;
        EXPECT_EQ(*manual, c.manual);
        auto overlap = count_tidy_relabel_group(context, c.steps, !local.empty(), c.scope, local);
        ASSERT_TRUE(overlap) << overlap.error().message;
        EXPECT_EQ(*overlap, c.overlap);

        // The order follows the calls above, hand-labelled first. When neither count should ask,
        // the list stays empty and any request fails the case.
        std::vector<Pairs> expected;
        if (c.manual_query) expected.push_back(*c.manual_query);
        if (c.overlap_query) expected.push_back(*c.overlap_query);
        EXPECT_EQ(count_requests(), expected);
    }
}

TEST_F(TidyCounts, AFailingCountAnswersTheMappedErrorWithoutRetrying) {
    const std::vector<std::string> steps = {"relabel", "group"};
    const std::vector<std::string> local = {here};
    const TidyScope scope;
    struct Case {
        nlohmann::json fault;
        int status;
        const char* message;
    };
    // A 401 from the gateway becomes a 403 for the caller, while a 500 and a timeout both become
    // 502 and differ just in their message.
    const Case cases[] = {
        {{{"status", 500}}, 502, "corvane 服务出错了，请稍后再试"},
        {{{"status", 401}}, 403, "没有权限访问这些数据，请重新登录后再试"},
        {{{"hang", true}}, 502, "连不上 corvane 服务，请检查网络后重试"},
    };
    // A hanging gateway is given up on by the request layer's time limit, kept short here.
    RequestContext quick = context;
    // Replaces the table client in the copy alone, so the fixture's context keeps its normal
    // limits.
    quick.tables = new_table_client(
        standin->table_base(), {std::chrono::milliseconds(500), std::chrono::seconds(2), 8, 10});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        // The cases are const, so the path and the number of uses are added to a copy.
        nlohmann::json fault = c.fault;
        fault["path"] = "*/email_messages";
        // One use for each of the two counts below. If the first count retried, it would take the
        // second use and raise the number of requests.
        fault["times"] = 2;
        standin->fault(fault);
        auto manual = count_tidy_manual(quick, steps, base_query(scope));
        ASSERT_FALSE(manual);
        EXPECT_EQ(manual.error().status, c.status);
        EXPECT_EQ(manual.error().message, c.message);
        auto overlap = count_tidy_relabel_group(quick, steps, true, scope, local);
        ASSERT_FALSE(overlap);
        EXPECT_EQ(overlap.error().status, c.status);
        // Two calls and two requests: neither count tried again after its failure.
        EXPECT_EQ(count_requests().size(), 2u);
        // Clears the fault so that unused parts of it cannot affect the next case.
        standin->control("DELETE", "faults");
    }
}

TEST_F(TidyCounts, ALargeTeamIsStillOneRequestForOneRowPerCount) {
    constexpr int kMails = 100'000;
    constexpr int kPerSeed = 10'000;  // the stand-in takes bodies up to 16 MiB
    for (int first = 0; first < kMails; first += kPerSeed) {
        nlohmann::json rows = nlohmann::json::array();
        // Every fourth mail has hand-edited labels, so the 100,000 rows split into 25,000 for the
        // hand-labelled count and 75,000 for the overlap.
        for (int i = first; i < first + kPerSeed; ++i) {
            // The stand-in gives each row its id; only the columns the counts read are sent.
            rows.push_back({{"organization_id", organization_id},
                            {"team_id", team_id},
                            {"mailbox_id", here},
                            {"provider_message_id", std::to_string(i)},
                            {"processing_status", "completed"},
                            {"labels_edited_at", i % 4 == 0 ? nlohmann::json("2026-12-02T00:00:00Z")
                                                            : nlohmann::json()},
                            {"handling_state", "open"},
                            {"state_actor_type", "ai"}});
        }
        standin->seed({{"rows", {{"email_messages", rows}}}});
    }
    const std::vector<std::string> steps = {"relabel", "group"};
    const std::vector<std::string> local = {here};
    const TidyScope scope;
    auto manual = count_tidy_manual(context, steps, base_query(scope));
    ASSERT_TRUE(manual) << manual.error().message;
    // The unsigned 4u makes the expected value unsigned like the count, which avoids comparing
    // signed with unsigned.
    EXPECT_EQ(*manual, kMails / 4u);
    auto overlap = count_tidy_relabel_group(context, steps, true, scope, local);
    ASSERT_TRUE(overlap) << overlap.error().message;
    EXPECT_EQ(*overlap, kMails - kMails / 4u);
    // The size of the team must not show in the traffic: there is one request per count with no
    // paging, and each asks for a single row.
    const auto requests = count_requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const Pairs& pairs : requests) {
        EXPECT_EQ(pairs[pairs.size() - 2], (std::pair<std::string, std::string>{"select", "id"}));
        EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>{"limit", "1"}));
    }
}

TEST_F(TidyCounts, EdgeTimesCountsWithoutRequestsAndAMissingTotal) {
    const TidyScope scope;
    const GatewayQuery filter = build_mail_scope_filter(context, scope);
    // With no mail in scope the call succeeds and holds a JSON null. Callers have to check for
    // this before using the value as a time, since it is not an error.
    auto none = read_scope_edge_time(context, filter, "received_at.asc");
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_TRUE(none->is_null());

    // The earliest time sits in the middle, so taking the first or last row without sorting would
    // give a wrong answer for the ascending case.
    standin->seed({{"rows",
                    {{"email_messages",
                      {mail(here, {{"received_at", "2026-10-02T08:00:00.000Z"}}),
                       mail(here, {{"received_at", "2026-09-01T08:00:00.000Z"}}),
                       mail(here, {{"received_at", "2026-12-01T08:00:00.000Z"}})}}}}});
    EXPECT_EQ(*read_scope_edge_time(context, filter, "received_at.asc"), "2026-09-01T08:00:00.000Z");
    EXPECT_EQ(*read_scope_edge_time(context, filter, "received_at.desc"), "2026-12-01T08:00:00.000Z");
    // The edge is found by sorting and asking for one row, so the gateway does the search. Reading
    // the log here also drains the earlier requests, and back() is the descending one.
    EXPECT_EQ(count_requests().back(), (Pairs{{"organization_id.eq", organization_id},
                           {"team_id.eq", team_id},
                           {"deleted_at.is", "null"},
                           {"select", "received_at"},
                           {"limit", "1"},
                           {"order", "received_at.desc"}}));

    // A disabled count and a count whose local list is empty ask nothing.
    (void)count_requests();
    // With the flag off the answer is a successful 0, not an error, so a caller can add it up like
    // any other count.
    auto disabled = count_email_messages_if(context, false, [&] { return filter; });
    ASSERT_TRUE(disabled);
    EXPECT_EQ(*disabled, 0u);
    const std::vector<std::string> steps = {"relabel", "group"};
    auto overlap = count_tidy_relabel_group(context, steps, false, scope, {});
    ASSERT_TRUE(overlap);
    EXPECT_EQ(*overlap, 0u);
    EXPECT_TRUE(count_requests().empty());
    // The same filter with the flag on counts the three seeded mails, which shows that the 0 above
    // came from the flag and not from the filter.
    EXPECT_EQ(*count_email_messages_if(context, true, [&] { return filter; }), 3u);

    // A gateway answering 200 with a body of its own sends no total.
    standin->fault({{"path", "*/email_messages"}, {"status", 200}, {"body", nlohmann::json::array()}, {"times", 1}});
    // A missing total must be an error. Read as 0, it would look like an empty scope although the
    // request itself succeeded.
    auto missing = count_email_messages_if(context, true, [&] { return filter; });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "网关没有返回总数（Content-Range）");

    standin->fault({{"path", "*/email_messages"}, {"status", 500}, {"times", 1}});
    // A failure stays distinct from the null of an empty scope: the result holds an error, with
    // the gateway's 500 mapped to 502 as in the counts.
    auto failed = read_scope_edge_time(context, filter, "received_at.asc");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
}

// Needs no fixture, because both functions work on their arguments alone and send nothing.
TEST(TidyScopeFilter, AScopeWithoutTimeOrMailboxesHasOnlyTheSpaceConditions) {
    RequestContext context;
    context.organization_id = "org";
    context.team_id = "team";
    EXPECT_EQ(build_mail_scope_filter(context, {}).params,
              (Pairs{{"organization_id.eq", "org"}, {"team_id.eq", "team"}, {"deleted_at.is", "null"}}));
    // The local list keeps this computer's order and only the mailboxes the scope names.
    const std::vector<std::string> active = {"c", "a", "b"};
    // A scope that names no mailboxes means all of them, so the whole local list comes back.
    EXPECT_EQ(local_tidy_mailbox_ids(active, {}), active);
    // From c, a, b and a scope naming a, c, z the result is c, a: b is not named, z is not on this
    // computer, and the order is that of the local list, not of the scope.
    EXPECT_EQ(local_tidy_mailbox_ids(active, {{"a", "c", "z"}, std::nullopt, false}),
              (std::vector<std::string>{"c", "a"}));
    // An empty result here means that nothing in scope is local. It must not be confused with an
    // empty list in the scope, which means no restriction.
    EXPECT_TRUE(local_tidy_mailbox_ids(active, {{"z"}, std::nullopt, false}).empty());
}

}  // namespace
}  // namespace corvane
