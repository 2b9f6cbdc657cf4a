// A user scene's switch-on in a personal space whose organization has two personal teams: the app
// backfill seeds each team with a run of its own, and the scene's picked sample mails are claimed
// under the run of their own mail's team.
#include <gtest/gtest.h>

#include <map>

#include "api/apps/backfill.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/scene_writes_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// Adds nothing to its base; it gives these tests a suite name of their own.
class SceneAppBackfill : public test_support::SceneWritesWorld {};

// Ties two kinds of job together: the `work_rule` seeds hold a run id for each team, and the
// claims for the sample mails must repeat the right one in their dedupe key. With one run for both
// teams, the second mail would be claimed under the wrong run.
TEST_F(SceneAppBackfill, SampleClaimsCarryTheRunOfTheirMailsTeam) {
    const std::string second = new_uuid_v4();
    standin->seed({{"memberships",
                    {{{"profile_id", profile_id}, {"organization_id", org}, {"team_id", second},
                      {"role", "team_admin"}}}},
                   {"rows",
                    {{"teams",
                      {{{"id", second}, {"organization_id", org}, {"name", "我的"},
                        {"team_type", "personal"}}}}}}});
    const json processed = {{"ai_processed_at", "2026-01-02T00:00:00Z"}};
    const std::string here = add_mail("A", "a@acme.example", "b", processed);
    // The same row values with the team replaced, so the two mails belong to different teams of
    // one organization.
    json there_row = processed;
    there_row["team_id"] = second;
    const std::string there = add_mail("B", "b@acme.example", "b", there_row);
    // `sampleEmailIds` names one mail from each team; that is what makes the run chosen for each
    // claim visible.
    const json definition = {{"domains", {"acme.example"}},
                             {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}}}},
                             {"matterKey", {"title"}},
                             {"sampleEmailIds", {here, there}}};
    const json scene = scene_row("", {{"definition_json", definition}});
    auto context = scene_request_context(state);
    ASSERT_TRUE(context) << context.error().message;

    // A user scene is addressed as "us:" followed by its id.
    enqueue_app_backfill_jobs(state, *context, "us:" + scene["id"].get<std::string>(),
                              std::chrono::system_clock::now());

    // Splits the log by job type. As the log is in request order, a seed found after a claim shows
    // that the order was broken.
    std::map<std::string, std::string> run_of_team;
    std::vector<json> claims;
    for (const json& request : standin->requests("*/rpc/enqueue_worker_job")) {
        const json& args = request["body"];
        if (args["p_job_type"] == "work_rule") {
            EXPECT_TRUE(claims.empty()) << "seeds come before the claims";
            run_of_team[args["p_team_id"]] = args["p_payload"]["run_id"];
        } else {
            claims.push_back(args);
        }
    }
    // These asserts must come before the lookups: `operator[]` on a map adds an empty string for a
    // missing team instead of failing.
    ASSERT_EQ(run_of_team.size(), 2u);
    ASSERT_TRUE(run_of_team.contains(personal) && run_of_team.contains(second));
    EXPECT_NE(run_of_team[personal], run_of_team[second]);
    ASSERT_EQ(claims.size(), 2u);
    std::map<std::string, std::string> keys;
    for (const json& claim : claims) keys[claim["p_email_message_id"]] = claim["p_dedupe_key"];
    // The key reads "work-scene:", then the run of the mail's team, then the mail id.
    EXPECT_EQ(keys[here], "work-scene:" + run_of_team[personal] + ":" + here);
    EXPECT_EQ(keys[there], "work-scene:" + run_of_team[second] + ":" + there);
}

// Queueing alone is not enough: the loop that works off the jobs has to be signalled as well.
TEST_F(SceneAppBackfill, ASwitchOnWakesTheProcessingLoopThatRunsItsJobs) {
    // The signal is put in place before the call, so that there is something to wake.
    state.process_wake = std::make_shared<WakeSignal>();
    const json definition = {{"domains", {"acme.example"}},
                             {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}}}},
                             {"matterKey", {"title"}}};
    const json scene = scene_row("", {{"definition_json", definition}});
    auto context = scene_request_context(state);
    ASSERT_TRUE(context) << context.error().message;

    enqueue_app_backfill_jobs(state, *context, "us:" + scene["id"].get<std::string>(),
                              std::chrono::system_clock::now());

    EXPECT_FALSE(standin->requests("*/rpc/enqueue_worker_job").empty());
    // A wait of zero length succeeds only if the signal was already given when the enqueue call
    // returned.
    EXPECT_TRUE(state.process_wake->wait_for(std::chrono::nanoseconds(0)));
}

}  // namespace
}  // namespace corvane
