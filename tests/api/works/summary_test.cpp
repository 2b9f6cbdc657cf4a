// GET works/summary against the stand-in with the real kit bundle: the due buckets at their
// boundaries, the per-app entries' order, plug-ins and life-app works by space and enabled apps,
// the owner parameter, and the parts a failing lookup leaves out.
#include "api/works/summary.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "works_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LogCapture;
using test_support::QueryPairs;

// The handler takes its clock as an argument, so works seeded relative to this instant stay in the
// same bucket whatever day the tests run.
const SysTime kSummaryNow =
    SysTime(std::chrono::milliseconds(1'906'848'000'000));  // 2030-06-05T00:00Z

// A due date some milliseconds from the fixed time: summary_at(-1) is 2030-06-04T23:59:59.999Z and
// summary_at(259'200'000) is 2030-06-08T00:00:00.000Z.
std::string summary_at(std::int64_t offset_ms) {
    return format_rfc3339_millis(kSummaryNow + std::chrono::milliseconds(offset_ms));
}

class WorksSummary : public test_support::WorksWorld {
protected:
    // The handler on the pool at the fixed time.
    json summary(const QueryPairs& params = {}) {
        // Built by hand and given straight to the handler, so nothing the router does is covered
        // here; the test of a refused owner goes through call() for that.
        ApiRequest request;
        request.method = "GET";
        request.segments = {"works", "summary"};
        request.lang = "en";
        for (const auto& [key, value] : params) request.query[key] = value;
        auto reply = state.blocking_pool
                         ->submit_task([&] {
                             return get_works_summary(state, request, [] { return kSummaryNow; });
                         })
                         .get();
        // EXPECT does not stop the helper, and ASSERT cannot be used in a function that returns a
        // value, so a failed pool task returns null here before the reply is read.
        EXPECT_TRUE(reply);
        if (!reply) return nullptr;
        // An error reply is folded into the same json shape as a body, so a test can read
        // body["status"] without knowing which form came back.
        if (const auto* error = std::get_if<ApiError>(&reply->form)) return {{"status", error->status}, {"error", error->message}};
        return json::parse(std::get<JsonReply>(reply->form).value.dump());
    }

    // A scene of the current space, switched on there.
    std::string enabled_scene(const std::string& name) {
        // A personal scene has a null team_id and its switch is stored under the organization; a
        // team scene names its team in both rows. The returned "us:" id is what a work carries as
        // its app_id.
        const std::string id = new_uuid_v4();
        const bool own_personal = space_id == personal;
        seed_rows("user_scenes", {{{"id", id},
                                   {"organization_id", org},
                                   {"team_id", own_personal ? json(nullptr) : json(space_id)},
                                   {"name", name},
                                   {"status", "active"},
                                   {"definition_json",
                                    {{"domains", {"acme.test"}},
                                     {"fields", {{{"name", "number"}, {"type", "text"}, {"hint", "n"}}}},
                                     {"matterKey", {"number"}},
                                     {"titleTemplate", "No {number}"}}}}});
        json enable = {{"scene_id", id}, {"enabled", true}, {"enabled_at", "2030-01-01T00:00:00.000Z"}};
        if (own_personal) {
            enable["organization_id"] = org;
            seed_rows("organization_user_scene_enables", json::array({enable}));
        } else {
            enable["team_id"] = space_id;
            seed_rows("team_user_scene_enables", json::array({enable}));
        }
        return "us:" + id;
    }

    // Switched on in the app centre, and read by the page as it starts.
    void enable_app(const std::string& app) {
        seed_rows("organization_app_purchases", {{{"organization_id", org}, {"app_id", app}, {"enabled", true}}});
        ASSERT_EQ(call("GET", "desktop/shell/extras").status, 200);
    }
};

TEST_F(WorksSummary, BucketsAppEntriesAndCounts) {
    use_space(sales);
    // One work on each side of both limits: 1 ms ago is overdue, now and exactly three days ahead
    // (259'200'000 ms) are due soon, and one millisecond more is upcoming.
    for (std::int64_t offset : {-1LL, 0LL, 259'200'000LL, 259'200'001LL})
        seed_work({{"due_at", summary_at(offset)}});
    // There is no 30 February, so this date cannot be parsed; the work counts under "anytime" with
    // the undated one below, which makes the expected 2.
    seed_work({{"due_at", "2030-02-30T00:00:00Z"}});
    seed_work();
    seed_work({{"status", "done"}, {"due_at", summary_at(-1)}});
    // Seeded out of order to show the sorting: c comes first with 3 works, a and b tie at 2 and go
    // by id, and the entry without an app comes last although it has 6. These 7 works and the
    // first one above make up the 8 overdue.
    for (const auto& [app, n] : {std::pair{"b", 2}, {"c", 3}, {"a", 2}})
        for (int i = 0; i < n; ++i) seed_work({{"app_id", app}, {"due_at", summary_at(-5)}});
    for (const json& state_and_bin :
         {json{{"handling_state", "triaging"}}, json{{"handling_state", "triaging"}},
          json{{"handling_state", "triaging"}, {"deleted_at", summary_at(-1)}},
          json{{"handling_state", "open"}}})
        seed_linked_mail(seed_work({{"status", "dismissed"}}), state_and_bin);
    json mailboxes = json::array();
    // One mailbox in each of six states, of which the summary is expected to count four.
    for (const char* status : {"syncing", "connected", "error", "paused", "pending", "disconnected"})
        mailboxes.push_back({{"organization_id", org}, {"team_id", sales}, {"email", "m@x.com"}, {"status", status}});
    seed_rows("mailbox_connections", mailboxes);
    forget_requests();

    auto entry = [](json app, int todo, int overdue, int soon, int upcoming, int anytime) {
        return json{{"appId", app},   {"appName", app},        {"todo", todo},
                    {"overdue", overdue}, {"dueSoon", soon}, {"upcoming", upcoming}, {"anytime", anytime}};
    };
    const json body = summary();
    EXPECT_EQ(body, (json{{"todo", 13},
                          {"overdue", 8},
                          {"dueSoon", 2},
                          {"upcoming", 1},
                          {"anytime", 2},
                          {"apps", {entry("c", 3, 3, 0, 0, 0), entry("a", 2, 2, 0, 0, 0), entry("b", 2, 2, 0, 0, 0),
                                    entry(nullptr, 6, 1, 2, 1, 2)}},
                          {"plugins", json::array()},
                          {"triagingEmails", 2},
                          {"mailboxes", 4},
                          {"sceneSummaries", json::array()}}));
    EXPECT_EQ(reads_of("works"),
              (std::vector<QueryPairs>{{{"organization_id.eq", org}, {"team_id.eq", sales},
                                        {"select", "id,app_id,due_at,fields"}, {"status.eq", "todo"},
                                        {"limit", "1000"}, {"order", "id.asc"}}}));

    // "all" is no owner; another word is refused, through the router too.
    EXPECT_EQ(summary({{"owner", "all"}}), body);
    // The recorded requests were not cleared in between, so index 1 is the read made for "all",
    // and it must equal the one made without an owner.
    EXPECT_EQ(reads_of("works")[1], reads_of("works")[0]);
    auto refused = call("GET", "works/summary?owner=someone");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "负责人只能是 me、unassigned 或成员编号");
    forget_requests();
    // The works were seeded without an owner, so filtering by the signed-in member finds none of
    // them.
    EXPECT_EQ(summary({{"owner", "me"}})["todo"], 0);
    EXPECT_EQ(reads_of("works")[0][2], (std::pair<std::string, std::string>{"select", "id,app_id,due_at,fields"}));
    EXPECT_EQ(reads_of("works")[0][3], (std::pair<std::string, std::string>{"owner_profile_id.eq", profile_id}));
}

TEST_F(WorksSummary, PlugInsAndLifeAppWorksByEnabledAppsAndSpace) {
    use_space(personal);
    enable_app("bills");
    // Stored in lower case on purpose: the summary must answer with the proper spelling,
    // Europe/Berlin.
    seed_rows("mail_workflow_settings", {{{"organization_id", org}, {"team_id", personal}, {"time_zone", "europe/berlin"}}});
    const std::string scene = enabled_scene("Receipts");
    seed_work({{"app_id", "bills"}, {"due_at", summary_at(1000)}, {"fields", {{"amount", 5}}}});
    // The trips app is not switched on, so this work appears among the app entries but neither in
    // the plug-ins nor in sceneWorks.
    seed_work({{"app_id", "trips"}, {"due_at", summary_at(1000)}});
    seed_work({{"app_id", scene}, {"fields", {{"number", "A7"}}}});

    const json mine = summary();
    EXPECT_EQ(mine["plugins"], (json{{{"appId", "bills"}, {"appName", "bills"}},
                                     {{"appId", scene}, {"appName", "Receipts"}}}));
    EXPECT_EQ(mine.value("timeZone", ""), "Europe/Berlin");
    EXPECT_EQ(
        mine["sceneWorks"],
        (json{{{"appId", "bills"}, {"dueAt", summary_at(1000)}, {"fields", {{"amount", 5}}}}}));
    ASSERT_EQ(mine["sceneSummaries"].size(), 1u) << mine.dump();
    EXPECT_EQ(mine["sceneSummaries"][0]["appId"], scene);
    EXPECT_EQ(mine["sceneSummaries"][0]["appName"], "Receipts");
    EXPECT_TRUE(mine["sceneSummaries"][0]["text"].is_string());
    json named;
    // Collected into an object so that the order of the entries does not matter. Reading appId as
    // a string throws on null, so each work seeded in this space needs an app.
    for (const auto& app : mine["apps"]) named[app["appId"].get<std::string>()] = app["appName"];
    EXPECT_EQ(named, (json{{"bills", "bills"}, {"trips", "trips"}, {scene, "Receipts"}}));

    // A team space lists only its own scenes; the life apps' works still follow the account.
    use_space(sales);
    const std::string team_scene = enabled_scene("Orders");
    // The bills app was switched on for the organization, so its work is listed in sceneWorks here
    // too, while the app itself is no plug-in of a team space.
    seed_work({{"app_id", "bills"}, {"due_at", summary_at(2000)}});
    const json team = summary();
    EXPECT_EQ(team["plugins"], (json{{{"appId", team_scene}, {"appName", "Orders"}}}));
    // The Berlin setting belongs to the personal space; this team has none and gets the default
    // zone.
    EXPECT_EQ(team.value("timeZone", ""), "Asia/Shanghai");
    EXPECT_EQ(team.value("sceneWorks", json::array()).size(), 1u);
    EXPECT_EQ(team["sceneSummaries"], json::array());
}

TEST_F(WorksSummary, AFailingSceneReadOrSummaryLeavesOnlyThatPartOut) {
    use_space(personal);
    enable_app("bills");
    const std::string scene = enabled_scene("Receipts");
    seed_work({{"app_id", scene}, {"fields", {{"number", "A7"}}}});
    // The undisturbed answer is the yardstick: after each fault, the parts that did not fail must
    // equal it.
    const json whole = summary();
    ASSERT_EQ(whole["sceneSummaries"].size(), 1u) << whole.dump();

    LogCapture log;
    // The first enable read is the plug-in list's; the kit's come after it.
    standin->fault({{"path", "*/organization_user_scene_enables"}, {"status", 500}, {"times", 1}});
    json body = summary();
    EXPECT_EQ(body["plugins"], (json{{{"appId", "bills"}, {"appName", "bills"}}}));
    EXPECT_EQ(body["sceneSummaries"], whole["sceneSummaries"]);
    EXPECT_TRUE(log.contains("[WORKS] 读启用的自定义插件失败："));

    // With "skip" the plug-in list's read passes and the kit's reads fail, the reverse of the case
    // above. No "times" is given, so the fault stays until the faults are cleared.
    standin->fault({{"path", "*/organization_user_scene_enables"}, {"status", 500}, {"skip", 1}});
    body = summary();
    EXPECT_EQ(body["plugins"], whole["plugins"]);
    EXPECT_EQ(body["sceneSummaries"], json::array());
    EXPECT_EQ(body["apps"], whole["apps"]);
    EXPECT_TRUE(log.contains("[WORKS] 拼自定义插件的首页汇总失败：")) << fmt::format("{}", fmt::join(log.lines(), "\n"));

    standin->control("DELETE", "faults");
    // The works are the one read that the summary cannot do without: its failure fails the whole
    // reply, with 502 for the gateway's 500.
    standin->fault({{"path", "*/works"}, {"status", 500}});
    body = summary();
    EXPECT_EQ(body["status"], 502);
}

}  // namespace
}  // namespace corvane
