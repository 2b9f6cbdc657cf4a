// The app centre's switches through the real router against the stand-in, which enforces who may
// write a switch and names the first user who switched it on; the backfill seeds it starts are
// read back from the stand-in's request log and its worker queue.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "api/apps/backfill.h"
#include "api/apps/purchases.h"
#include "base/time_text.h"
#include "support/api_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::ApiWorld;
using test_support::LogCapture;

class AppSwitches : public ApiWorld {
protected:
    // Ann owns the organization through its personal space `team_id`; `second_personal` is another
    // personal-space team of the same organization she administers too, `sales` a team space.
    void SetUp() override {
        ApiWorld::SetUp();
        // Fresh ids for each test keep its rows and jobs apart from those of any other. They are
        // set before the lambda below runs, because it reads them by reference.
        profile_id = new_uuid_v4();
        organization_id = new_uuid_v4();
        team_id = new_uuid_v4();
        second_personal = new_uuid_v4();
        sales = new_uuid_v4();
        auto membership = [&](const std::string& team, const char* role) {
            return json{{"profile_id", profile_id},
                        {"organization_id", organization_id},
                        {"team_id", team},
                        {"role", role}};
        };
        // The kind of a team stands only in the `teams` rows, while the memberships say who
        // administers it. All three memberships carry the same role, so `team_type` is what sets
        // `sales` apart from the two personal teams.
        standin->seed({
            {"users", {{{"email", email}, {"profile_id", profile_id}, {"display_name", "Ann"}}}},
            {"memberships",
             {membership(team_id, "team_admin"), membership(second_personal, "team_admin"),
              membership(sales, "team_admin")}},
            {"rows",
             {{"teams",
               {{{"id", team_id}, {"organization_id", organization_id}, {"name", "我的"},
                 {"team_type", "personal"}},
                {{"id", second_personal}, {"organization_id", organization_id}, {"name", "我的"},
                 {"team_type", "personal"}},
                {{"id", sales}, {"organization_id", organization_id}, {"name", "Sales"},
                 {"team_type", "sales"}}}}}},
        });
        sign_in_seeded();
    }

    // The shell the gateway gives when a test needs another tenant role or space than the
    // stand-in's own answer (the personal space, owner).
    void script_space(const std::string& space, const std::string& kind,
                      const std::string& tenant_role) {
        // `kind` fills two fields that have to agree: "personal" gives teamType and spaceKind
        // "personal", and "team" gives teamType "general" with spaceKind "team".
        script_shell({{"profileId", profile_id},
                      {"user", {{"name", "Ann"}, {"email", email}}},
                      {"activeSpace",
                       {{"id", space},
                        {"organizationId", organization_id},
                        {"teamType", kind == "personal" ? "personal" : "general"},
                        {"spaceKind", kind},
                        {"chainRole", "team_admin"},
                        {"tenantRole", tenant_role}}},
                      {"spaces", {{{"id", space}, {"name", "S"}}}}});
        // Without this a shell cached by an earlier call could still answer, and a test that
        // changes the role between calls would be judged by the old one.
        clear_shell_cache(state);
    }

    // `enabled` is taken as JSON and not as bool, so the value goes into the body just as the
    // caller wrote it.
    Answer patch(const std::string& app, const json& enabled) {
        return call("PATCH", "apps/purchases", json{{"appId", app}, {"enabled", enabled}}.dump());
    }

    // The log grows through the whole test, so callers compare running totals: 2 after the first
    // switch-on, 4 after the next one that queues.
    json enqueues() { return standin->requests("*/rpc/enqueue_worker_job"); }
    json rows() { return standin->control("GET", "rows/organization_app_purchases"); }
    // Counts requests sent, not rows changed: an insert that is turned down still counts, and
    // plain reads do not.
    std::size_t table_writes() {
        std::size_t n = 0;
        for (const json& r : standin->requests("*/organization_app_purchases"))
            if (r["method"] != "GET") ++n;
        return n;
    }

    std::string second_personal, sales;
};

// Walks the refusals in one table, each with its status and exact text. Role refusals answer 403,
// body and app refusals 400, and none of them may reach the switch table or the job queue.
TEST_F(AppSwitches, RefusesCallersAndBodiesTheRouteDoesNotTake) {
    struct Case {
        const char* name;
        std::string tenant_role;
        std::string body;
        int status;
        const char* error;
    };
    const char* not_admin = "只有账户管理员可以启用或停用应用";
    const char* bad_body = "请说明要启用还是停用哪个应用";
    // "Owner" shows that the role is compared with its case. The last case runs as "admin" and
    // fails on the app, which proves that admin passes the role check. The array holds a valid
    // object, so it is the outer shape that is refused.
    const Case cases[] = {
        {"a tenant role spelled Owner", "Owner", R"({"appId":"bills","enabled":true})", 403, not_admin},
        {"a plain member", "member", R"({"appId":"bills","enabled":true})", 403, not_admin},
        {"enabled as a text", "owner", R"({"appId":"bills","enabled":"true"})", 400, bad_body},
        {"no enabled", "owner", R"({"appId":"bills"})", 400, bad_body},
        {"an empty app id", "owner", R"({"appId":"","enabled":true})", 400, bad_body},
        {"an array", "owner", R"([{"appId":"bills","enabled":true}])", 400, bad_body},
        {"no body", "owner", "", 400, bad_body},
        {"not JSON", "owner", "appId=bills", 400, bad_body},
        {"an app that cannot be switched", "admin", R"({"appId":"workflow","enabled":true})", 400,
         "这个应用还不能启用"},
    };
    for (const Case& c : cases) {
        // The role comes from the shell and not from the request, so each case needs its own shell
        // before the call.
        script_space(team_id, "personal", c.tenant_role);
        const auto answer = call("PATCH", "apps/purchases", c.body);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.raw.body;
        EXPECT_EQ(answer.body.value("error", ""), c.error) << c.name;
    }
    // Checked once after the loop: the log covers all nine cases, so a single write or job from
    // any of them fails here.
    EXPECT_EQ(table_writes(), 0u);
    EXPECT_TRUE(enqueues().empty());
}

// Covers the two switches that queue nothing: off for an app that has no row, and on for an app
// without a backfill.
TEST_F(AppSwitches, FinanceGetsARowAndNoBackfillAndOffWithoutARowWritesNothing) {
    // No row already means off, so the route confirms the state with 200 and has nothing to store.
    // A write here would leave a row for an app nobody ever switched on.
    auto off = patch("bills", false);
    ASSERT_EQ(off.status, 200) << off.raw.body;
    EXPECT_EQ(off.body, (json{{"id", "bills"}, {"enabled", false}}));
    EXPECT_EQ(table_writes(), 0u);

    auto on = patch("finance", true);
    ASSERT_EQ(on.status, 200) << on.raw.body;
    EXPECT_EQ(on.body, (json{{"id", "finance"}, {"enabled", true}}));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]["purchased_by"], profile_id);
    EXPECT_EQ(rows()[0]["enabled"], true);
    EXPECT_TRUE(enqueues().empty());

    auto listed = call("GET", "apps/purchases");
    ASSERT_EQ(listed.status, 200) << listed.raw.body;
    EXPECT_EQ(listed.body, (json{{"rows", {{{"id", "finance"}, {"enabled", true}}}},
                                 {"legacy", false},
                                 {"migrationRequired", false}}));
}

// Follows one app through on, on again, off and on. What counts as a first switch-on is the change
// from not enabled to enabled, not the creation of the row, so the last step queues again although
// the row has long existed.
TEST_F(AppSwitches, AFirstSwitchOnSeedsEveryPersonalTeamAndOnlyAFirstOne) {
    auto on = patch("bills", true);
    ASSERT_EQ(on.status, 200) << on.raw.body;
    const json calls = enqueues();
    // Two jobs for three administered teams: the space is personal, so `sales` is left out. The
    // size is asserted before the loop because the sets filled there would hide a repeated team or
    // run.
    ASSERT_EQ(calls.size(), 2u);
    std::set<std::string> teams, runs;
    for (const json& request : calls) {
        const json& args = request["body"];
        const std::string run = args["p_payload"]["run_id"];
        runs.insert(run);
        teams.insert(args["p_team_id"].get<std::string>());
        // The server picks the time, so the test cannot know it beforehand. It parses the value it
        // got and derives the other expected times from it.
        const auto now = parse_rfc3339(args["p_available_at"].get<std::string>());
        ASSERT_TRUE(now) << args.dump();
        // The whole object is compared, so an added or missing argument fails too. `p_team_id` is
        // compared with itself and proves nothing here; the set of teams after the loop checks it.
        // `since` must lie exactly 30 days before `p_available_at`, which shows that both come
        // from one reading of the clock.
        EXPECT_EQ(args, (json{{"p_job_type", "work_rule"},
                              {"p_dedupe_key", "work-rule:scene:" + run + ":0"},
                              {"p_organization_id", organization_id},
                              {"p_team_id", args["p_team_id"]},
                              {"p_mailbox_id", nullptr},
                              {"p_email_message_id", nullptr},
                              {"p_related_id", nullptr},
                              {"p_priority", 0},
                              {"p_max_attempts", 3},
                              {"p_available_at", format_rfc3339_millis(*now)},
                              {"p_payload",
                               {{"kind", "scene"},
                                {"step", "seed"},
                                {"app_id", "bills"},
                                {"run_id", run},
                                {"since", format_rfc3339_millis(*now - std::chrono::hours(24 * 30))},
                                {"page", 0},
                                {"cursor", nullptr}}}}));
        // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
        EXPECT_EQ(run.size(), 36u);
    }
    EXPECT_EQ(teams, (std::set<std::string>{team_id, second_personal}));
    // A set drops duplicates, so a size of 2 means that each team got a run id of its own.
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(standin->control("GET", "rows/worker_jobs").size(), 2u);

    // Already on: the row is written again, nothing is queued.
    ASSERT_EQ(patch("bills", true).status, 200);
    EXPECT_EQ(enqueues().size(), 2u);
    ASSERT_EQ(rows().size(), 1u);

    // Off and on again is a new backfill with new runs.
    ASSERT_EQ(patch("bills", false).status, 200);
    // Switching off keeps the row and clears its flag. The row count at the end of the test relies
    // on that.
    EXPECT_EQ(rows()[0]["enabled"], false);
    ASSERT_EQ(patch("bills", true).status, 200);
    const json again = enqueues();
    ASSERT_EQ(again.size(), 4u);
    // Entries 0 and 1 belong to the first switch-on and 2 and 3 to this one. The run id is part of
    // the dedupe key, so a reused run would give a key that was queued before.
    for (std::size_t i = 2; i < 4; ++i)
        EXPECT_FALSE(runs.contains(again[i]["body"]["p_payload"]["run_id"].get<std::string>()));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]["purchased_by"], profile_id);
}

// The counterpart to the personal space: from a team space the backfill stays with that one team,
// though the user administers two more in the organization.
TEST_F(AppSwitches, ATeamSpaceSeedsOnlyItsOwnTeam) {
    script_space(sales, "team", "admin");
    ASSERT_EQ(patch("trips", true).status, 200);
    const json calls = enqueues();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["body"]["p_team_id"], sales);
    EXPECT_EQ(calls[0]["body"]["p_payload"]["app_id"], "trips");
}

// Calls the enqueue function directly instead of the route, because only then can the test pass in
// the time and compare exact stamps.
TEST_F(AppSwitches, TheWindowFollowsTheConfiguredBackfillDaysAndTheOneClock) {
    GatewayClient gateway = standin->gateway();
    gateway.works_backfill_days = 7;
    // Replacing the whole access object also drops its `current_space` callback, so that is set
    // again on the next line. The lambda keeps its own copy of `db_path` and so does not refer
    // back to `state`.
    state.access = open_gateway_access(gateway, keyring);
    state.access.current_space = [db = state.db_path] { return load_current_space(*db); };
    // The context is made after the access was replaced, so that the seven days set above are in
    // force for it.
    auto context = gateway_request_context(state);
    ASSERT_TRUE(context) << context.error().message;
    const SysTime now = *parse_rfc3339("2026-03-04T05:06:07.089Z");
    enqueue_app_backfill_jobs(state, *context, "trips", now);
    const json calls = enqueues();
    ASSERT_EQ(calls.size(), 2u);
    for (const json& request : calls) {
        EXPECT_EQ(request["body"]["p_available_at"], "2026-03-04T05:06:07.089Z");
        // Seven days back from 4 March 2026 is 25 February, as that February has 28 days. The time
        // of day stays the same down to the millisecond.
        EXPECT_EQ(request["body"]["p_payload"]["since"], "2026-02-25T05:06:07.089Z");
    }
    // Apps that make no works start nothing.
    for (const char* app : {"finance", "smart-inbox", "us"}) enqueue_app_backfill_jobs(state, *context, app, now);
    // Still the two jobs queued for "trips": the count runs over the whole test, so three more
    // calls added nothing.
    EXPECT_EQ(enqueues().size(), 2u);
}

// The backfill is extra work after the switch is stored. When queueing fails, the caller still
// gets 200 with `enabled` true, and the failure shows in the log alone.
TEST_F(AppSwitches, AFailingSeedIsLoggedOnceAndTheSwitchStaysOn) {
    // Opened before the switch, so that the line written during the call is caught.
    LogCapture log;
    standin->fault({{"path", "*/rpc/enqueue_worker_job"}, {"status", 500}, {"body", {{"message", "down"}}}});
    auto on = patch("bills", true);
    ASSERT_EQ(on.status, 200) << on.raw.body;
    EXPECT_EQ(on.body, (json{{"id", "bills"}, {"enabled", true}}));
    // The first failed call ends the run: the second team gets no job.
    EXPECT_EQ(enqueues().size(), 1u);
    // The lines are counted rather than searched for, because a second copy of the message would
    // pass a plain search.
    std::size_t lines = 0;
    for (const std::string& line : log.lines())
        if (line.starts_with("[APPS] 启用 bills 后排补处理失败：")) ++lines;
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(rows()[0]["enabled"], true);
}

TEST_F(AppSwitches, TwoFirstSwitchOnsAtOnceMakeOneRowAndTwoBackfills) {
    // Only the first POST is held. Reads and PATCH calls pass, and `times` 1 lets the second
    // request's insert through; otherwise that request would block the test thread before it
    // reached the release.
    const json held = standin->control(
        "POST", "faults",
        {{"path", "*/organization_app_purchases"}, {"method", "POST"}, {"hold", true}, {"times", 1}});
    // `std::launch::async` is needed: with the default policy the call might be deferred until
    // `get()`, and then no insert would ever arrive to be waited for.
    auto first = std::async(std::launch::async, [&] { return patch("bills", true); });
    auto inserts = [&] {
        std::size_t n = 0;
        for (const json& r : standin->requests("*/organization_app_purchases"))
            if (r["method"] == "POST") ++n;
        return n;
    };
    // Waits at most 400 times 25 ms, about ten seconds, for the insert to show up in the log. From
    // then on the first request has passed its check for a row and hangs in its write.
    for (int i = 0; i < 400 && inserts() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(inserts(), 1u);

    // No row exists yet for this request either, so it also takes the insert path.
    auto second = patch("bills", true);
    EXPECT_EQ(second.status, 200) << second.raw.body;
    // The reply to the fault names its ids; the first one is the held insert. The release comes
    // only after the second answer, which fixes the order of the two.
    standin->control("POST", "faults/" + std::to_string(held["ids"][0].get<int>()) + "/release");
    // `get()` waits for the worker thread, so the counts below are final.
    auto first_answer = first.get();
    EXPECT_EQ(first_answer.status, 200) << first_answer.raw.body;

    EXPECT_EQ(inserts(), 2u);
    std::size_t updates = 0;
    for (const json& r : standin->requests("*/organization_app_purchases"))
        if (r["method"] == "PATCH") ++updates;
    // Two inserts but one row: one insert made none, and that request stored its switch with an
    // update instead.
    EXPECT_EQ(updates, 1u);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]["enabled"], true);
    EXPECT_EQ(enqueues().size(), 4u);  // two personal teams, twice
}

// Only the JSON value true counts as on. The listing, the list of enabled ids and the test for a
// first switch-on all have to agree on that, even for stored values that look true.
TEST_F(AppSwitches, AStoredSwitchThatIsNoBooleanListsAsOffAndLetsABackfillRun) {
    // "yes" and 1 are the values that a loose conversion would take for on. The ids are seeded out
    // of order so that the sorted answers below cannot come from insertion order.
    standin->seed({{"rows",
                    {{"organization_app_purchases",
                      {{{"organization_id", organization_id}, {"app_id", "bills"}, {"enabled", "yes"}},
                       {{"organization_id", organization_id}, {"app_id", "smart-inbox"}, {"enabled", true}},
                       {{"organization_id", organization_id}, {"app_id", "Zeta"}, {"enabled", true}},
                       {{"organization_id", organization_id}, {"app_id", "\xC3\xA4pps"}, {"enabled", true}},
                       {{"organization_id", organization_id}, {"app_id", "trips"}, {"enabled", 1}}}}}}});
    auto listed = call("GET", "apps/purchases");
    ASSERT_EQ(listed.status, 200) << listed.raw.body;
    // Collected by id, so this comparison does not depend on the order in which the route lists
    // the rows.
    json on = json::object();
    for (const json& row : listed.body["rows"]) on[row["id"].get<std::string>()] = row["enabled"];
    EXPECT_EQ(on, (json{{"bills", false}, {"smart-inbox", true}, {"Zeta", true}, {"\xC3\xA4pps", true},
                        {"trips", false}}));

    // Byte order: upper case before lower case, UTF-8 after ASCII.
    auto extras = call("GET", "desktop/shell/extras");
    ASSERT_EQ(extras.status, 200) << extras.raw.body;
    // 'Z' is 0x5A, 's' 0x73 and the first byte of the last id 0xC3. A locale-aware sort would
    // order them differently.
    EXPECT_EQ(extras.body["enabledAppIds"], (json{"Zeta", "smart-inbox", "\xC3\xA4pps"}));
    auto context = gateway_request_context(state);
    ASSERT_TRUE(context);
    auto ids = list_enabled_app_ids(*context);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::string>{"Zeta", "smart-inbox", "\xC3\xA4pps"}));

    // "yes" was not on, so this counts as a first switch-on and seeds both personal teams, though
    // a row already exists.
    ASSERT_EQ(patch("bills", true).status, 200);
    EXPECT_EQ(enqueues().size(), 2u);
    EXPECT_EQ(rows()[0]["enabled"], true);
}

TEST(AppPurchaseRows, FindsTheFirstRowWhoseIdIsThatExactText) {
    // The first two elements would trip a careless lookup: a bare string that equals the wanted id
    // but is no object, and an id that is a number.
    const std::vector<json> rows = {json("bills"),
                                    {{"app_id", 7}},
                                    {{"app_id", "Bills"}, {"n", 1}},
                                    {{"app_id", "bills"}, {"n", 2}},
                                    {{"app_id", "bills"}, {"n", 3}}};
    const json* found = find_app_purchase_row(rows, "bills");
    ASSERT_NE(found, nullptr);
    // "Bills" with n 1 is passed over because case matters, and of the two exact matches the
    // earlier one wins.
    EXPECT_EQ((*found)["n"], 2);
    EXPECT_EQ(find_app_purchase_row(rows, "trips"), nullptr);
    // The number 7 is not turned into text for the comparison, so "7" finds nothing.
    EXPECT_EQ(find_app_purchase_row(rows, "7"), nullptr);
}

}  // namespace
}  // namespace corvane
