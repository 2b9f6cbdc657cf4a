// Switching scenes on and off, following published versions, and the backfill a switch-on starts,
// against the gateway stand-in: which enable row is written in which space, who may pause, what
// the stand-in was asked to queue (read back from its request log), and the counts of the reply.
#include "api/user_scenes/enable.h"

#include <gtest/gtest.h>

#include "api/apps/backfill.h"
#include "api/user_scenes/backfill.h"
#include "api/user_scenes/records.h"
#include "scene_writes_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// The same pattern reads the request log and arms the 500 faults, so a fault hits the calls that
// the tests count.
constexpr const char* kEnqueuePath = "*/rpc/enqueue_worker_job";
constexpr const char* kNoDomain = "启用前要有发件域名（从样例或发件地址抽，不能只靠一句话）";

// The key sampleEmailIds is left out when there are no samples, so the default definition has no
// such member at all. Tests choose sender addresses at or below acme.example to match, and other
// domains to miss.
json mail_definition(const json& samples = json::array()) {
    json definition = {{"domains", {"acme.example"}},
                       {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}}}},
                       {"matterKey", {"title"}}};
    if (!samples.empty()) definition["sampleEmailIds"] = samples;
    return definition;
}

// Times are relative to the running clock so that a mail stays inside the 30-day window on
// whatever day the tests run.
std::string hours_ago(int hours) {
    return format_rfc3339_millis(std::chrono::system_clock::now() - std::chrono::hours(hours));
}

class SceneEnabling : public test_support::SceneWritesWorld {
protected:
    test_support::ApiWorld::Answer enable(const std::string& id, const std::string& body) {
        return call("PATCH", "user-scenes/" + id + "/enable", body);
    }
    test_support::ApiWorld::Answer turn(const std::string& id, bool on) {
        return enable(id, json{{"enabled", on}}.dump());
    }
    test_support::ApiWorld::Answer follow(const std::string& id) {
        return call("POST", "user-scenes/" + id + "/follow");
    }

    // Reads the log as it has grown since the test began or since forget_requests, in the order
    // the calls came in. Counts therefore add up over several actions unless the log is cleared
    // between them.
    std::vector<json> enqueued() {
        std::vector<json> bodies;
        for (const auto& request : standin->requests(kEnqueuePath)) bodies.push_back(request["body"]);
        return bodies;
    }
    // Keeps the order of the log, so tests can compare claims[0] and claims[1] with the order of
    // the samples in the definition.
    std::vector<json> enqueued(const std::string& job_type) {
        std::vector<json> out;
        for (const auto& body : enqueued())
            if (body["p_job_type"] == job_type) out.push_back(body);
        return out;
    }
    // Clears the log but not the rows: mails and scenes seeded earlier can still be queued
    // afterwards, which the sample claims test relies on.
    void forget_requests() { standin->control("DELETE", "requests"); }

    // Filters by scene_id here, in the test. An empty result means no enable row was written for
    // the scene, which is how refusals are checked.
    std::vector<json> rows_of(const std::string& table, const std::string& scene) {
        std::vector<json> out;
        for (const auto& row : standin->control("GET", "rows/" + table))
            if (row["scene_id"] == scene) out.push_back(row);
        return out;
    }

    // A published scene of the other organisation with one version; the scene row and the version.
    std::pair<json, json> community_scene(const json& definition = mail_definition()) {
        // Fresh ids on each call let one test hold several community scenes without their rows
        // colliding.
        const std::string scene_id = new_uuid_v4();
        const std::string version_id = new_uuid_v4();
        const json version = {{"id", version_id}, {"scene_id", scene_id}, {"version_no", 1},
                              {"name", "Shared"}, {"description", "d"}, {"icon", "Tags"},
                              {"definition_json", definition}, {"published_at", "2026-01-01T00:00:00.000Z"}};
        const json scene = {{"id", scene_id}, {"organization_id", other_org}, {"team_id", elsewhere},
                            {"created_by", new_uuid_v4()}, {"name", "Shared"}, {"description", "d"},
                            {"icon", "Tags"}, {"status", "public"}, {"prompt", "p"},
                            {"definition_json", definition}, {"public_version_id", version_id},
                            {"created_at", "2026-01-01T00:00:00.000Z"},
                            {"updated_at", "2026-01-01T00:00:00.000Z"}};
        // The two rows point at each other, the version through scene_id and the scene through
        // public_version_id. Moving public_version_id later is what publishes a newer version in
        // these tests.
        standin->seed({{"rows", {{"user_scene_versions", {version}}, {"user_scenes", {scene}}}}});
        return {scene, version};
    }

    // Writes for the Sales team whatever space is in use, and bypasses the route, so no backfill
    // is queued by it. Left out, version becomes a JSON null, the state of a row without a pin.
    void seed_team_enable(const std::string& scene, bool on, const std::string& by,
                          const json& version = nullptr) {
        standin->seed({{"rows",
                        {{"team_user_scene_enables",
                          {{{"team_id", sales}, {"scene_id", scene}, {"enabled", on},
                            {"enabled_at", "2026-01-01T00:00:00.000Z"}, {"version_id", version},
                            {"enabled_by", by}}}}}}});
    }

    // Built anew on each call. A test that changes space has to call this again, because a context
    // it already holds stays with the earlier space.
    RequestContext context() {
        auto built = scene_request_context(state);
        EXPECT_TRUE(built);
        return *built;
    }
};

TEST_F(SceneEnabling, AnOwnSceneRunsWithoutVersionAndQueuesItsBackfill) {
    // The one mail that counts as matched: right domain, received two hours ago. Its state "done"
    // also makes it the one decided mail.
    const std::string recent = add_mail("Order 1", "a@acme.example", "b",
                                        {{"received_at", hours_ago(2)}, {"ai_processed_at", hours_ago(1)},
                                         {"handling_state", "done"}});
    // Far outside the 30 days, so as a sample it counts under older instead of matched. It still
    // gets a claim below, as claims do not depend on the window.
    const std::string old = add_mail("Order 0", "b@mail.acme.example", "b",
                                     {{"received_at", "2020-01-01T00:00:00Z"}, {"ai_processed_at", "x"}});
    add_mail("Other", "c@other.example", "b", {{"received_at", hours_ago(3)}});
    const json row = scene_row("", {{"definition_json", mail_definition({recent, old})}});
    const std::string id = row["id"];

    auto answer = turn(id, true);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["item"]["enabled"], true);
    EXPECT_TRUE(answer.body["item"]["versionId"].is_null());
    // matched and decided are both the mail from two hours ago, and older is the sample from 2020.
    // The mail from other.example has the wrong domain and is no sample, so it appears in none of
    // the counts.
    EXPECT_EQ(answer.body["backfill"], json({{"days", 30}, {"matched", 1}, {"older", 1}, {"decided", 1}}));

    // In the personal space the switch is stored per organisation, while the seed job below is
    // still addressed to the personal team.
    const auto stored = rows_of("organization_user_scene_enables", id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["organization_id"], org);
    EXPECT_EQ(stored[0]["enabled"], true);
    // Passes both when version_id is missing and when it is null. Either way the scene runs from
    // its own definition and not from a pinned version.
    EXPECT_FALSE(stored[0].contains("version_id") && !stored[0]["version_id"].is_null());

    // One seed for the personal team, then the two samples with that team's run id.
    const auto seeds = enqueued("work_rule");
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(seeds[0]["p_team_id"], personal);
    // The run id is new for each run, so it is read back from the seed and then expected inside
    // the other keys. This proves that the seed and the claims belong to one run.
    const std::string run = seeds[0]["p_payload"]["run_id"];
    EXPECT_EQ(seeds[0]["p_dedupe_key"], "work-rule:scene:" + run + ":0");
    EXPECT_EQ(seeds[0]["p_payload"]["app_id"], "us:" + id);
    EXPECT_EQ(seeds[0]["p_payload"]["kind"], "scene");
    EXPECT_EQ(seeds[0]["p_payload"]["step"], "seed");
    const auto claims = enqueued("work_claim");
    ASSERT_EQ(claims.size(), 2u);
    for (const auto& claim : claims) {
        // The key joins run and mail: two samples of one run get different keys, and the same
        // sample gets a new key in a later run.
        EXPECT_EQ(claim["p_dedupe_key"], "work-scene:" + run + ":" + claim["p_email_message_id"].get<std::string>());
        EXPECT_EQ(claim["p_mailbox_id"], "m1");
        EXPECT_EQ(claim["p_payload"], json({{"reason", "scene_enabled"}}));
        EXPECT_EQ(claim["p_priority"], 5);
    }
    // The one job taken off is the seed: 3 stored jobs less 1 leaves the 2 claims, so no job of
    // another type was queued.
    EXPECT_EQ(claims.size(), standin->control("GET", "rows/worker_jobs").size() - 1);

    // Switching on again starts nothing; a pause in the personal space needs no right.
    forget_requests();
    answer = turn(id, true);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_TRUE(answer.body["backfill"].is_null());
    EXPECT_TRUE(enqueued().empty());
    // A repeated switch-on still rewrites the row and moves enabled_at, even though it queues
    // nothing. The pause that follows must leave this time as it is.
    const json moved = rows_of("organization_user_scene_enables", id)[0]["enabled_at"];
    EXPECT_NE(moved, stored[0]["enabled_at"]);
    answer = turn(id, false);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["item"]["enabled"], false);
    EXPECT_EQ(rows_of("organization_user_scene_enables", id)[0]["enabled_at"], moved);
}

TEST_F(SceneEnabling, BadInputIsRefusedBeforeAnyWrite) {
    const json row = scene_row();
    const std::string id = row["id"];
    struct Row {
        const char* what;
        std::string method, path, body;
        int status;
        std::string error;
    };
    // Three ways to miss the id format: 35 characters, 36 characters that are not hexadecimal, and
    // an encoded slash, which must not split the path into another route.
    const std::string bad_ids[] = {id.substr(1), std::string(36, 'x'), id.substr(0, 30) + "%2Fabcd"};
    std::vector<Row> rows;
    for (const std::string& bad : bad_ids) {
        rows.push_back({"bad id, enable", "PATCH", "user-scenes/" + bad + "/enable", R"({"enabled":true})", 404, "插件不存在"});
        rows.push_back({"bad id, follow", "POST", "user-scenes/" + bad + "/follow", "", 404, "插件不存在"});
    }
    rows.push_back({"no enabled", "PATCH", "user-scenes/" + id + "/enable", "{}", 400, "请说明要启用还是停用"});
    rows.push_back({"enabled as text", "PATCH", "user-scenes/" + id + "/enable", R"({"enabled":"true"})", 400, "请说明要启用还是停用"});
    rows.push_back({"no body", "PATCH", "user-scenes/" + id + "/enable", "", 400, "请说明要启用还是停用"});
    rows.push_back({"missing scene", "PATCH", "user-scenes/" + new_uuid_v4() + "/enable", R"({"enabled":true})", 404, "插件不存在"});
    // For an unknown scene, follow answers 400 where enable answers 404, with the same text.
    rows.push_back({"missing scene, follow", "POST", "user-scenes/" + new_uuid_v4() + "/follow", "", 400, "插件不存在"});
    rows.push_back({"own scene, follow", "POST", "user-scenes/" + id + "/follow", "", 400, "本账户的插件改完立刻生效，不用跟版本"});
    for (const Row& r : rows) {
        // Cleared for each row, so that the check for user_scenes requests sees only the call of
        // this row.
        forget_requests();
        auto answer = call(r.method, r.path, r.body);
        EXPECT_EQ(answer.status, r.status) << r.what << " " << r.path << answer.raw.body;
        EXPECT_EQ(answer.body["error"], r.error) << r.what;
        // The label steers the test: rows whose text starts with "bad id" must be refused on the
        // form of the id alone, before the scene is looked up.
        if (std::string_view(r.what).starts_with("bad id")) {
            EXPECT_TRUE(standin->requests("*/user_scenes").empty()) << r.what;
        }
        EXPECT_TRUE(rows_of("organization_user_scene_enables", id).empty()) << r.what;
    }

    // Without a usable sender domain a switch-on is refused and writes nothing; a pause passes.
    const json vague = scene_row("", {{"definition_json", {{"keywords", {"订单"}}}}});
    auto answer = turn(vague["id"], true);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], kNoDomain);
    EXPECT_TRUE(rows_of("organization_user_scene_enables", vague["id"]).empty());
    answer = turn(vague["id"], false);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const auto paused = rows_of("organization_user_scene_enables", vague["id"]);
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(paused[0]["enabled"], false);
    // Even a first row that is written as paused gets a time in enabled_at.
    EXPECT_TRUE(paused[0]["enabled_at"].is_string());
}

TEST_F(SceneEnabling, ACommunitySceneIsPinnedToItsPublishedVersion) {
    // In a team space the switch goes to team_user_scene_enables, with the version and the person
    // who switched it on.
    use_space(sales);
    auto [scene, version] = community_scene();
    const std::string id = scene["id"];

    auto answer = turn(id, true);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["item"]["versionId"], version["id"]);
    // The definition names no samples, so nothing can count as older.
    EXPECT_EQ(answer.body["backfill"]["older"], 0);
    auto stored = rows_of("team_user_scene_enables", id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["version_id"], version["id"]);
    EXPECT_EQ(stored[0]["enabled_by"], profile_id);
    // The seed for the team; no claims, the scene is not of this space.
    EXPECT_EQ(enqueued("work_rule").size(), 1u);
    EXPECT_EQ(enqueued("work_rule")[0]["p_team_id"], sales);
    EXPECT_TRUE(enqueued("work_claim").empty());

    // Following the version it is already on writes it again and queues the backfill again.
    answer = follow(id);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // Two, because the log was not cleared: one seed from the switch-on and one from the follow.
    EXPECT_EQ(enqueued("work_rule").size(), 2u);

    // A newer version: pausing keeps the pin, switching on again moves to the newest one.
    const std::string newer = new_uuid_v4();
    // Seeding the version alone changes nothing for the space. Only the moved public_version_id
    // below makes it the newest published one, and the enable row keeps its old pin until the next
    // switch-on.
    standin->seed({{"rows", {{"user_scene_versions", {{{"id", newer}, {"scene_id", id}, {"version_no", 2},
                                                        {"name", "Shared 2"}, {"definition_json", mail_definition()}}}}}}});
    standin->control("PATCH", "rows/user_scenes?id.eq=" + id, {{"public_version_id", newer}});
    answer = turn(id, false);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(rows_of("team_user_scene_enables", id)[0]["version_id"], version["id"]);
    answer = turn(id, true);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(rows_of("team_user_scene_enables", id)[0]["version_id"], newer);
    // The name comes from the pinned version: the scene row itself is still called "Shared".
    EXPECT_EQ(answer.body["item"]["name"], "Shared 2");
    EXPECT_TRUE(answer.body["backfill"].is_object());

    // No longer public: still paused and switched on here, where it runs...
    standin->control("PATCH", "rows/user_scenes?id.eq=" + id, {{"status", "taken_down"}});
    EXPECT_EQ(turn(id, true).status, 200);
    EXPECT_EQ(follow(id).body["error"], "没有可跟的新版本");
    // This pause also sets up the next step: with the switch off, the space loses its hold on the
    // scene that is no longer public.
    EXPECT_EQ(turn(id, false).status, 200);
    // ...but gone for a space that has it off.
    answer = turn(id, true);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body["error"], "插件不存在");
    // The scene is now both off and not public, and the answer is about the missing version, so
    // that check comes first. Only once the scene is public again does the answer ask to enable
    // it.
    EXPECT_EQ(follow(id).body["error"], "没有可跟的新版本");
    standin->control("PATCH", "rows/user_scenes?id.eq=" + id, {{"status", "public"}});
    EXPECT_EQ(follow(id).body["error"], "先启用再跟新版本");
}

TEST_F(SceneEnabling, OnlyWhoSwitchedItOnOrManagesMayPauseInATeam) {
    use_space(sales);
    auto [scene, version] = community_scene();
    const std::string id = scene["id"];
    // The row carries a random profile as the one who switched it on, and the scene has another
    // creator, so the caller has neither of these grounds for pausing.
    seed_team_enable(id, true, new_uuid_v4(), version["id"]);
    auto answer = turn(id, false);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["error"], "只有创建者、启用的人或团队管理者可以暂停插件");
    EXPECT_EQ(rows_of("team_user_scene_enables", id)[0]["enabled"], true);

    // Re-enabling what runs starts nothing and keeps the pin.
    answer = turn(id, true);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_TRUE(answer.body["backfill"].is_null());
    EXPECT_TRUE(enqueued().empty());
    // Now Ann switched it on, so she may pause it.
    EXPECT_EQ(turn(id, false).status, 200);

    // A scene that is not on may be paused by anyone: the disabled row is inserted.
    auto [other, other_version] = community_scene();
    answer = turn(other["id"], false);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const auto inserted = rows_of("team_user_scene_enables", other["id"]);
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0]["enabled"], false);
    EXPECT_EQ(inserted[0]["team_id"], sales);
    EXPECT_TRUE(inserted[0]["enabled_at"].is_string());
}

TEST_F(SceneEnabling, FailuresAfterTheWriteNeverUndoTheSwitch) {
    const json row = scene_row();
    const std::string id = row["id"];
    // Each fault fires once. This one breaks the count of the backfill and the next one the
    // queueing, so both steps fail within one switch-on.
    standin->fault({{"path", "*/email_messages"}, {"method", "GET"}, {"status", 500}, {"times", 1}});
    standin->fault({{"path", kEnqueuePath}, {"status", 500}, {"times", 1}});
    test_support::LogCapture log;
    auto answer = turn(id, true);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // A failed count gives null, the same value as a switch-on that starts no backfill. Only the
    // log lines below tell the two apart.
    EXPECT_TRUE(answer.body["backfill"].is_null());
    EXPECT_EQ(answer.body["item"]["enabled"], true);
    EXPECT_EQ(lines_with(log, "[USER_SCENE] 启用后统计补处理失败 " + id + "："), 1u);
    EXPECT_EQ(lines_with(log, "[APPS] 启用 us:" + id + " 后排补处理失败："), 1u);
    EXPECT_EQ(rows_of("organization_user_scene_enables", id)[0]["enabled"], true);
}

// The role comes from an overridden member, so a test with another role needs a fixture of its
// own.
class SceneEnablingReadOnly : public SceneEnabling {
protected:
    std::string sales_role() const override { return "viewer"; }
};

TEST_F(SceneEnablingReadOnly, AReadOnlyMemberCannotSwitchScenes) {
    use_space(sales);
    auto [scene, version] = community_scene();
    // Both calls run, in this order, while the list is built, before the first answer is checked.
    for (const auto& answer : {turn(scene["id"], true), follow(scene["id"])}) {
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.body["error"], "只读权限不能创建或启用插件");
    }
}

TEST_F(SceneEnabling, SampleClaimsFollowTheTeamsOfTheRun) {
    const std::string processed = "2026-01-02T00:00:00Z";
    const std::string a = add_mail("A", "a@acme.example", "b", {{"ai_processed_at", processed}});
    const std::string b = add_mail("B", "b@acme.example", "b", {{"ai_processed_at", processed}});
    // From here each sample breaks one condition for a claim. This one has not been processed yet.
    const std::string unprocessed = add_mail("C", "c@acme.example", "b", {{"ai_processed_at", ""}});
    // Processed, but without a team, so no run can take it.
    const std::string no_team = add_mail("D", "d@acme.example", "b", {{"ai_processed_at", processed}, {"team_id", ""}});
    // Its sender's domain is not in the definition, so being named as a sample is not enough for a
    // claim.
    const std::string left = add_mail("E", "e@gone.example", "b", {{"ai_processed_at", processed}});
    const std::string deleted = add_mail("F", "f@acme.example", "b",
                                         {{"ai_processed_at", processed}, {"deleted_at", processed}});
    use_space(sales);
    // Added while Sales is in use, so the mail belongs to that team and not to the personal one.
    const std::string sales_mail = add_mail("G", "g@acme.example", "b", {{"ai_processed_at", processed}});
    use_space(personal);
    // The Sales mail is named in a personal scene's definition (as a PATCH could write it).
    const json row = scene_row("", {{"definition_json",
                                     mail_definition({a, b, unprocessed, no_team, left, deleted, sales_mail})}});
    const std::string app = "us:" + row["id"].get<std::string>();
    const RequestContext here = context();
    const SysTime now = std::chrono::system_clock::now();

    // The pair maps a team to the run id its claims must carry. Of the seven samples only the
    // first two pass all conditions, and "run-1" shows up unchanged in their keys.
    ASSERT_TRUE(enqueue_scene_backfill_jobs(here, app, {{personal, "run-1"}}, now));
    auto claims = enqueued("work_claim");
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[0]["p_dedupe_key"], "work-scene:run-1:" + a);
    EXPECT_EQ(claims[1]["p_dedupe_key"], "work-scene:run-1:" + b);

    // The counts see the same samples of this space only (none of them has a received time).
    auto stats = scene_backfill_stats(here, mail_definition({a, b, unprocessed, no_team, left, deleted, sales_mail}), 30, now);
    ASSERT_TRUE(stats);
    // Three, one more than was claimed: the counts accept a sample that claiming leaves out, so
    // the two filters are not interchangeable.
    EXPECT_EQ(stats->older, 3);

    // Without pairs both share one fallback run id of the call.
    forget_requests();
    ASSERT_TRUE(enqueue_scene_backfill_jobs(here, app, {}, now));
    claims = enqueued("work_claim");
    ASSERT_EQ(claims.size(), 2u);
    const std::string key = claims[0]["p_dedupe_key"];
    // "work-scene:" is 11 characters long and a UUID 36, so this cuts out the run id between the
    // prefix and the colon before the mail id.
    const std::string run = key.substr(11, 36);
    EXPECT_TRUE(is_uuid(run)) << key;
    EXPECT_EQ(claims[1]["p_dedupe_key"], "work-scene:" + run + ":" + b);

    // App ids that name no scene of this space queue nothing and succeed.
    auto [foreign, version] = community_scene(mail_definition({a}));
    forget_requests();
    // In turn: no prefix, a wrong prefix before a valid scene id, an id that is no UUID, a scene
    // of the other organisation, and an id that does not exist.
    for (const std::string& other : {std::string("bills"), "xx:" + row["id"].get<std::string>(),
                                     "us:" + std::string(36, 'z'), "us:" + foreign["id"].get<std::string>(),
                                     "us:" + new_uuid_v4()}) {
        EXPECT_TRUE(enqueue_scene_backfill_jobs(here, other, {}, now)) << other;
    }
    EXPECT_TRUE(enqueued().empty());

    // The Sales mail is claimed in the Sales space's own scene.
    use_space(sales);
    // The mirror of the personal case: here the Sales mail is claimed and the personal mail is
    // passed over.
    const json team_scene = scene_row("", {{"definition_json", mail_definition({sales_mail, a})}});
    ASSERT_TRUE(enqueue_scene_backfill_jobs(context(), "us:" + team_scene["id"].get<std::string>(), {}, now));
    claims = enqueued("work_claim");
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0]["p_email_message_id"], sales_mail);
}

TEST_F(SceneEnabling, ClaimsAfterASaveOnlyForASceneThatRuns) {
    const std::string a = add_mail("A", "a@acme.example", "b", {{"ai_processed_at", "t"}});
    const json row = scene_row("", {{"definition_json", mail_definition({a})}});
    const std::string id = row["id"];
    const SysTime now = std::chrono::system_clock::now();
    {
        // Without an enable row the call must be silent as well as idle, so a scene that does not
        // run leaves no failure line in the log.
        test_support::LogCapture log;
        queue_claims_after_save(context(), id, now);
        EXPECT_TRUE(enqueued().empty());
        EXPECT_TRUE(log.lines().empty());
    }
    standin->seed({{"rows", {{"organization_user_scene_enables",
                              {{{"organization_id", org}, {"scene_id", id}, {"enabled", true}}}}}}});
    queue_claims_after_save(context(), id, now);
    ASSERT_EQ(enqueued("work_claim").size(), 1u);

    standin->fault({{"path", kEnqueuePath}, {"status", 500}, {"times", 1}});
    test_support::LogCapture log;
    // Nothing is returned to check here, so the failed queueing is seen through its one log line.
    queue_claims_after_save(context(), id, now);
    EXPECT_EQ(lines_with(log, "[USER_SCENE] 保存插件后排样例认领失败 " + id + "："), 1u);
}

TEST_F(SceneEnabling, CountsLookAtTheNewestFiveThousandMails) {
    const SysTime now = std::chrono::system_clock::now();
    json rows = json::array();
    // The mails lie one minute apart, newest first. The oldest is 5,050 minutes back, about three
    // and a half days, so the limit on mails cuts them off and not the 30-day window. Even numbers
    // match the domain: 2,500 of the first 5,000.
    for (int i = 0; i < 5'050; ++i) {
        json mail = {{"id", new_uuid_v4()}, {"organization_id", org}, {"team_id", personal},
                     {"sender_address", i % 2 == 0 ? "x@acme.example" : "y@other.example"},
                     {"received_at", format_rfc3339_millis(now - std::chrono::minutes(i + 1))},
                     {"deleted_at", nullptr}, {"provider_message_id", new_uuid_v4()}};
        // Same state as the mail with i == 2 but set by the system, which does not count as
        // decided. For "done" the actor makes no difference, as i == 4 shows.
        if (i == 0) mail.update({{"handling_state", "no_action"}, {"state_actor_type", "system"}});
        if (i == 2) mail.update({{"handling_state", "no_action"}, {"state_actor_type", "rule"}});
        if (i == 4) mail.update({{"handling_state", "done"}, {"state_actor_type", "system"}});
        // Beyond the newest 5,000: never looked at.
        if (i == 5'040) mail.update({{"handling_state", "done"}});
        rows.push_back(std::move(mail));
    }
    standin->seed({{"rows", {{"email_messages", rows}}}});
    // 30 days are 720 hours, so at 721 hours this sample lies one hour before the window, and S3
    // at 719 hours lies one hour within it.
    const std::string inside = add_mail("S1", "s@acme.example", "b",
                                        {{"received_at", format_rfc3339_millis(now - std::chrono::hours(30 * 24 + 1))},
                                         {"handling_state", "done"}});
    const std::string no_time = add_mail("S2", "s@acme.example", "b", {{"received_at", nullptr}});
    const std::string recent = add_mail("S3", "s@acme.example", "b",
                                        {{"received_at", format_rfc3339_millis(now - std::chrono::hours(30 * 24 - 1))}});
    // Keeps the offsets gathered below to those of the count.
    forget_requests();
    auto stats = scene_backfill_stats(context(), mail_definition({inside, no_time, recent}), 30, now);
    ASSERT_TRUE(stats);
    // The newest 5,000 hold 2,500 matches; the sample inside the window is older than all of them
    // and not read; the one before the window and the one without a time are older.
    EXPECT_EQ(stats->older, 2);
    EXPECT_EQ(stats->matched, 2'500);
    // The two are i == 2 and i == 4, and the one added is S1, a sample that is older than the
    // window but done. The mail with i == 5040 is done too, but lies past the limit.
    EXPECT_EQ(stats->decided, 2 + 1);
    std::vector<std::string> offsets;
    for (const auto& request : standin->requests("*/email_messages"))
        for (const auto& pair : request["query"])
            if (pair[0] == "offset") offsets.push_back(pair[1]);
    // Ten pages with the last at offset 4500 make steps of 500, so reading stops at 5,000 although
    // more mails exist. Requests without an offset are not gathered.
    EXPECT_EQ(offsets.size(), 10u);
    EXPECT_EQ(offsets.back(), "4500");
}

TEST(SceneBackfillRows, ReceivedBeforeTheCutoff) {
    const SysTime cutoff = *parse_rfc3339("2026-03-01T12:00:00Z");
    struct Row {
        json received;
        bool kept;
    };
    // Times are compared as instants, strictly before the cutoff: 19:59:59+08:00 is 11:59:59Z and
    // kept, 06:30:00-05:30 is 12:00:00Z and dropped. Fractions count down to the nanosecond. Text
    // that is no time, a number and null are kept. A leap second is read as a time, since the last
    // row is dropped.
    const Row rows[] = {
        {"2026-03-01T11:59:59Z", true},
        {"2026-03-01T12:00:00Z", false},
        {"2026-03-01T19:59:59+08:00", true},
        {"2026-03-01T20:00:00+08:00", false},
        {"2026-03-01T06:29:59-05:30", true},
        {"2026-03-01T06:30:00-05:30", false},
        {"2026-03-01T11:59:59.9Z", true},
        {"2026-03-01T11:59:59.999999999Z", true},
        {"2026-03-01T12:00:00.000000001Z", false},
        {"2026-03-01", true},
        {"garbage", true},
        {1772366400, true},
        {nullptr, true},
        {"2026-02-28T23:59:60Z", true},
        {"2026-03-01T23:59:60Z", false},
    };
    std::vector<json> mails;
    for (const Row& row : rows) mails.push_back({{"received_at", row.received}});
    const auto kept = keep_rows_received_before(mails, cutoff);
    // Walks both lists together, which also proves that the order is kept. next moves on only at a
    // match: the second row is dropped, so kept[1] already holds the third. This needs a different
    // received value in each row.
    std::size_t next = 0;
    for (const Row& row : rows) {
        const bool found = next < kept.size() && kept[next]["received_at"] == row.received;
        EXPECT_EQ(found, row.kept) << row.received.dump();
        if (found) ++next;
    }
    // Fails if rows are left over in the result that the walk did not match.
    EXPECT_EQ(next, kept.size());
}

}  // namespace
}  // namespace corvane
