// The program's works kit answering the back end's three user-scene calls against the gateway
// stand-in: the team id each export gets in the personal space and in a team space (seen in the
// enable table it reads), one answer per work with null for a work whose scene is not enabled,
// the space's summary lines and a scene's reminder days.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/request_context.h"
#include "api/works/kit_entry.h"
#include "runtime/worker_pool.h"
#include "support/api_world.h"

namespace corvane {
namespace {

using nlohmann::json;

constexpr const char* kScene = "00000000-0000-4000-8000-000000000601";
constexpr const char* kOffScene = "00000000-0000-4000-8000-000000000602";
constexpr std::int64_t kNow = 1'906'934'400'000;  // 2030-06-05T00:00:00Z

class UserSceneWorks : public test_support::ApiWorld {
protected:
    RequestContext ctx;
    WorkerPool pool{"user-scene-works-test", 1};

    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("member");
        sign_in_seeded();
    }

    template <class F>
    auto on_pool(F&& call) {
        auto answer = pool.submit_task(std::forward<F>(call)).get();
        if (!answer) throw std::runtime_error("the call panicked: " + answer.error().message);
        return std::move(*answer);
    }

    // Ann's active space is the seeded team, as a team space or as her personal space; the
    // scene is enabled there (and a second one is switched off).
    void enter(bool personal) {
        json account = shell_account("member");
        if (personal) account["activeSpace"]["spaceKind"] = "personal";
        script_shell(account);
        const json definition = {
            {"domains", {"acme.test"}},
            {"fields",
             {{{"name", "number"}, {"type", "text"}, {"hint", "发票号"}},
              {{"name", "due"}, {"type", "date"}, {"hint", "付款日"}, {"label", "付款日"}}}},
            {"matterKey", {"number"}},
            {"titleTemplate", "发票 {number} {due}"},
            {"nextStepTemplate", "按时付款"},
            {"dueDateField", "due"},
            {"reminders", {{"daysBefore", {3, 0}}, {"textTemplate", "{name} 要付款"}}}};
        json scenes = json::array();
        for (const char* id : {kScene, kOffScene})
            scenes.push_back({{"id", id},
                              {"organization_id", organization_id},
                              {"team_id", personal ? json(nullptr) : json(team_id)},
                              {"name", "发票"},
                              {"description", ""},
                              {"icon", "ReceiptText"},
                              {"status", "active"},
                              {"definition_json", definition}});
        standin->control("POST", "rows/user_scenes", scenes);
        json enables = json::array();
        for (const char* id : {kScene, kOffScene}) {
            json row = {{"scene_id", id},
                        {"enabled", std::string(id) == kScene},
                        {"enabled_at", "2030-01-01T00:00:00.000Z"}};
            row[personal ? "organization_id" : "team_id"] = personal ? organization_id : team_id;
            enables.push_back(row);
        }
        standin->control("POST",
                         personal ? "rows/organization_user_scene_enables"
                                  : "rows/team_user_scene_enables",
                         enables);
        auto context = on_pool([&] { return gateway_request_context(state); });
        ASSERT_TRUE(context) << context.error().message;
        ctx = *context;
        ASSERT_EQ(ctx.is_personal, personal);
        standin->control("DELETE", "requests");
    }

    json work(const std::string& app_id, const json& fields) const {
        return {{"id", "w-" + app_id},
                {"organization_id", organization_id},
                {"team_id", team_id},
                {"app_id", app_id},
                {"title", "stored"},
                {"status", "todo"},
                {"fields", fields},
                {"due_at", "2030-06-10T15:59:59.000Z"}};
    }

    // The filters of the enable-table reads the kit made.
    std::vector<json> enable_reads(const std::string& table) {
        std::vector<json> out;
        for (const auto& sent : standin->requests("*/" + table)) out.push_back(sent["query"]);
        return out;
    }


    void check_space(bool personal) {
        enter(personal);
        const std::string app = std::string("us:") + kScene;
        const json works = json::array({work(app, {{"number", "A7"}, {"due", "2030-06-10"}}),
                                        work(std::string("us:") + kOffScene, {{"number", "B1"}}),
                                        work("bills", json::object())});

        auto presented =
            on_pool([&] { return kit_present_user_scene_works(state, ctx, works, "zh", kNow); });
        ASSERT_TRUE(presented) << presented.error();
        ASSERT_EQ(presented->size(), 3u) << presented->dump();
        EXPECT_EQ((*presented)[0]["title"], "发票 A7");
        EXPECT_EQ((*presented)[0]["nextStep"], "按时付款");
        EXPECT_EQ((*presented)[0]["facts"][1],
                  (json{{"field", "due"}, {"label", "付款日"}, {"value", "6月10日"}}));
        EXPECT_TRUE((*presented)[1].is_null());
        EXPECT_TRUE((*presented)[2].is_null());

        auto summaries = on_pool([&] {
            return kit_user_scene_summaries(state, ctx, works, "en", kNow, "Asia/Shanghai");
        });
        ASSERT_TRUE(summaries) << summaries.error();
        EXPECT_EQ(*summaries, json::array({{{"appId", app},
                                            {"appName", "发票"},
                                            {"text", "1 open, next 2030-06-10"}}}));

        auto days = on_pool([&] { return kit_user_scene_reminder_days(state, ctx, app); });
        ASSERT_TRUE(days) << days.error();
        EXPECT_EQ(*days, (std::vector<std::int64_t>{3, 0}));
        auto off = on_pool([&] {
            return kit_user_scene_reminder_days(state, ctx, std::string("us:") + kOffScene);
        });
        ASSERT_TRUE(off) << off.error();
        // An owned scene still has its days when it is switched off: the planner decides.
        EXPECT_EQ(*off, (std::vector<std::int64_t>{3, 0}));

        // The team id went with every call of a team space, and none in the personal space.
        const auto team_reads = enable_reads("team_user_scene_enables");
        const auto org_reads = enable_reads("organization_user_scene_enables");
        EXPECT_EQ(team_reads.empty(), personal);
        EXPECT_EQ(org_reads.empty(), !personal);
        for (const auto& query : personal ? org_reads : team_reads) {
            const std::string dumped = query.dump();
            EXPECT_NE(dumped.find(personal ? organization_id : team_id), std::string::npos) << dumped;
        }
    }
};

TEST_F(UserSceneWorks, ThePersonalSpaceAsksTheOrganizationsEnablesAndGetsOneAnswerPerWork) {
    check_space(true);
}

TEST_F(UserSceneWorks, ATeamSpaceAsksTheTeamsEnablesAndGetsOneAnswerPerWork) {
    check_space(false);
}

}  // namespace
}  // namespace corvane
