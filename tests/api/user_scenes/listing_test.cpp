// Listing and reading scenes through the scheme handler, against the gateway stand-in with its own
// scene read rule (switched off where the client's own hiding is under test): what the list and
// the detail show, bad ids and read-only members, the requests each read costs, faults at every
// request of the list, and the enabled-scene and scene-name lookups of the works side.
#include "api/user_scenes/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/records.h"
#include "gateway/request_context.h"
#include "base/uuid.h"
#include "support/spaces_world.h"

namespace corvane {
namespace {

using nlohmann::json;

json definition(const std::string& domain) {
    return {{"domains", {domain}},
            {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}}}},
            {"matterKey", {"title"}}};
}

class SceneWorld : public test_support::SpacesWorld {
protected:
    void SetUp() override {
        SpacesWorld::SetUp();
        seed_spaces("member");
        // Ann is an ordinary member of the organisation, so that only her own scenes are hers to
        // manage in a team space.
        standin->seed({{"rows",
                        {{"organization_members",
                          {{{"organization_id", org}, {"profile_id", profile_id}, {"role", "member"}}}}}}});
    }

    void use_space(const std::string& space) {
        ASSERT_EQ(call("POST", "context/space", json{{"spaceId", space}}.dump()).status, 200);
    }

    // A scene row; `team` null for a scene of a personal space. Updated `age` minutes before a
    // fixed time, so that a larger age lists later.
    json scene(const std::string& organization, const json& team, const std::string& status = "draft",
               int age = 0, const std::string& creator = "bob") {
        const std::string id = new_uuid_v4();
        return {{"id", id},
                {"organization_id", organization},
                {"team_id", team},
                {"created_by", creator == "ann" ? profile_id : creator},
                {"name", "Scene " + id.substr(0, 8)},
                {"description", "d"},
                {"icon", "Tags"},
                {"status", status},
                {"prompt", "p"},
                {"definition_json", definition("row.example.com")},
                {"public_version_id", nullptr},
                {"created_at", "2026-01-01T00:00:00Z"},
                {"updated_at", fmt::format("2026-06-01T{:02}:{:02}:00Z", 23 - age / 60, 59 - age % 60)}};
    }

    json version(const json& scene_row, const std::string& name, const std::string& domain) {
        return {{"id", new_uuid_v4()},
                {"scene_id", scene_row["id"]},
                {"version_no", 1},
                {"name", name},
                {"description", ""},
                {"icon", "Plane"},
                {"definition_json", definition(domain)},
                {"published_at", "2026-02-01T00:00:00Z"}};
    }

    void seed_rows(const std::string& table, const json& rows) {
        standin->seed({{"rows", {{table, rows}}}});
    }

    json team_enable(const json& scene_row, bool enabled, const json& version_id = nullptr) {
        return {{"team_id", sales}, {"scene_id", scene_row["id"]}, {"enabled", enabled},
                {"enabled_at", "2026-03-01T00:00:00Z"}, {"version_id", version_id},
                {"enabled_by", profile_id}};
    }

    // Seeds the scene, version and enable rows, opens the space's context, and clears the
    // stand-in's request log, so a test counts only the list's own reads.
    void seed_scenes_and_forget_the_reads(const json& scenes, const json& versions, const json& enables) {
        seed_rows("user_scenes", scenes);
        seed_rows("user_scene_versions", versions);
        seed_rows("team_user_scene_enables", enables);
        (void)live_context();
        standin->control("DELETE", "requests");
    }

    // `count` switched-on foreign scenes, taken down, each on its current version ("V0", "V1", …),
    // numbered from `first`, added to the rows to seed; `shape` may change each scene row first.
    void add_followed_scenes(json& scenes, json& versions, json& enables, int count, int first = 0,
                             const std::function<void(json&)>& shape = {}) {
        for (int i = 0; i < count; ++i) {
            json row = scene(other_org, elsewhere, "taken_down", first + i);
            if (shape) shape(row);
            json followed = version(row, "V" + std::to_string(i), "v.example.com");
            row["public_version_id"] = followed["id"];
            enables.push_back(team_enable(row, true, followed["id"]));
            scenes.push_back(std::move(row));
            versions.push_back(std::move(followed));
        }
    }

    json org_enable(const json& scene_row, bool enabled, const json& version_id = nullptr) {
        return {{"organization_id", org}, {"scene_id", scene_row["id"]}, {"enabled", enabled},
                {"enabled_at", "2026-03-01T00:00:00Z"}, {"version_id", version_id}};
    }

    json list() {
        auto answer = call("GET", "user-scenes");
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
        return answer.body;
    }

    std::size_t reads_of(const std::string& table) {
        return standin->requests("*/" + table).size();
    }

    RequestContext live_context() {
        auto context = gateway_request_context(state);
        EXPECT_TRUE(context) << context.error().message;
        return *context;
    }
};

TEST_F(SceneWorld, AnEmptySpaceListsNoItemsWithThreeSelects) {
    (void)list();  // warms the session and shell data
    standin->control("DELETE", "requests");
    EXPECT_EQ(list(), json({{"items", json::array()}}));
    EXPECT_EQ(reads_of("user_scenes"), 2u);
    EXPECT_EQ(reads_of("organization_user_scene_enables"), 1u);
    EXPECT_EQ(reads_of("user_scene_versions"), 0u);
    // The personal space's enable table has no enabled_by column; the stand-in refuses one.
    const auto enables = standin->requests("*/organization_user_scene_enables");
    EXPECT_NE(enables[0]["search"].get<std::string>().find("select=scene_id%2Cenabled%2Cenabled_at%2Cversion_id"),
              std::string::npos)
        << enables[0]["search"];
}

TEST_F(SceneWorld, OwnScenesFirstThenPublicThenSwitchedOnExtras) {
    // 26 own scenes of the personal space, newest first; the oldest is public and switched on,
    // the second oldest a switched-on draft.
    json own = json::array();
    for (int age = 0; age < 27; ++age) own.push_back(scene(org, nullptr, "draft", age, "ann"));
    own[26]["status"] = "public";
    json foreign = scene(other_org, elsewhere, "public", 5);
    json foreign_version = version(foreign, "Published name", "version.example.com");
    foreign["public_version_id"] = foreign_version["id"];
    seed_rows("user_scenes", own);
    seed_rows("user_scenes", json::array({foreign}));
    seed_rows("user_scene_versions", json::array({foreign_version}));
    seed_rows("organization_user_scene_enables",
              json::array({org_enable(own[26], true), org_enable(own[25], true)}));

    const json body = list();
    std::vector<std::string> expected;
    for (int i = 0; i < 25; ++i) expected.push_back(own[i]["id"]);
    expected.push_back(foreign["id"]);
    expected.push_back(own[25]["id"]);
    EXPECT_EQ(item_ids_of(body), expected) << "the public own scene beyond the newest 25 is not listed";

    const json& mine = body["items"][0];
    EXPECT_EQ(mine["origin"], "mine");
    EXPECT_TRUE(mine["canEdit"]);
    const json& community = body["items"][25];
    EXPECT_EQ(community["origin"], "community");
    EXPECT_EQ(community["name"], "Published name");
    EXPECT_EQ(community["description"], "d");
    EXPECT_EQ(community["icon"], "Plane");
    EXPECT_EQ(community["definition"]["domains"], json::array({"version.example.com"}));
    EXPECT_FALSE(community["enabled"]);
    EXPECT_FALSE(community["canEdit"]);
    EXPECT_TRUE(body["items"][26]["enabled"]);

    // The detail shows what the list showed.
    for (int index : {0, 25, 26}) {
        const json& item = body["items"][index];
        auto answer = call("GET", "user-scenes/" + item["id"].get<std::string>());
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body["item"], item) << index;
    }
    // Keys in the page's order.
    auto raw = call("GET", "user-scenes/" + own[0]["id"].get<std::string>()).raw.body;
    EXPECT_LT(raw.find("\"appId\""), raw.find("\"name\""));
    EXPECT_LT(raw.find("\"publicVersionId\""), raw.find("\"origin\""));
}

TEST_F(SceneWorld, ATakenDownSceneTheSpaceRunsStillListsAndOpens) {
    use_space(sales);
    json foreign = scene(other_org, elsewhere, "taken_down");
    json current = version(foreign, "Current", "version.example.com");
    foreign["public_version_id"] = current["id"];
    seed_rows("user_scenes", json::array({foreign}));
    seed_rows("user_scene_versions", json::array({current}));
    seed_rows("team_user_scene_enables", json::array({team_enable(foreign, true, current["id"])}));

    const json body = list();
    ASSERT_EQ(item_ids_of(body), std::vector<std::string>{foreign["id"]});
    EXPECT_TRUE(body["items"][0]["enabled"]);
    EXPECT_FALSE(body["items"][0]["hasUpdate"]);
    EXPECT_EQ(body["items"][0]["name"], "Current");
    auto detail = call("GET", "user-scenes/" + foreign["id"].get<std::string>());
    ASSERT_EQ(detail.status, 200) << detail.body.dump();
    EXPECT_EQ(detail.body["item"], body["items"][0]);
}

// The list reads a public or fetched scene's own stored definition only when no loaded version
// takes its place; when it does show it, it shows it in normal form.
TEST_F(SceneWorld, AForeignSceneWithoutALoadedVersionShowsItsOwnDefinitionInNormalForm) {
    use_space(sales);
    json lost_public = scene(other_org, elsewhere, "public", 1);
    lost_public["public_version_id"] = new_uuid_v4();  // no such version
    // A keyword cut at its limit just after a blank: the list and the detail read a stored
    // definition twice (the loader, then the item), and the second reading drops the blank.
    const std::string cut(kSceneKeywordChars - 1, 'a');
    json stored = definition(" Row.Example.COM. ");
    stored["keywords"] = {cut + " bbb"};
    lost_public["definition_json"] = stored.dump();
    json lost_fetched = scene(other_org, elsewhere, "taken_down", 2);
    lost_fetched["definition_json"] = definition("Fetched.Example.com");
    json shown = scene(other_org, elsewhere, "public", 3);
    json current = version(shown, "Current", "Version.Example.com");
    shown["public_version_id"] = current["id"];
    shown["definition_json"] = "not a definition";
    seed_rows("user_scenes", json::array({lost_public, lost_fetched, shown}));
    seed_rows("user_scene_versions", json::array({current}));
    seed_rows("team_user_scene_enables", json::array({team_enable(lost_fetched, true, new_uuid_v4())}));

    const json body = list();
    ASSERT_EQ(item_ids_of(body), (std::vector<std::string>{lost_public["id"], shown["id"], lost_fetched["id"]}));
    EXPECT_EQ(body["items"][0]["definition"]["domains"], json::array({"row.example.com"}));
    EXPECT_EQ(body["items"][0]["name"], lost_public["name"]);
    EXPECT_EQ(body["items"][0]["definition"]["keywords"], json::array({cut}));
    EXPECT_TRUE(body["items"][0]["canEnable"]);
    auto detail = call("GET", "user-scenes/" + lost_public["id"].get<std::string>());
    ASSERT_EQ(detail.status, 200) << detail.body.dump();
    EXPECT_EQ(detail.body["item"], body["items"][0]);
    EXPECT_EQ(body["items"][1]["definition"]["domains"], json::array({"version.example.com"}));
    EXPECT_EQ(body["items"][1]["name"], "Current");
    EXPECT_EQ(body["items"][2]["definition"]["domains"], json::array({"fetched.example.com"}));
    EXPECT_TRUE(body["items"][2]["enabled"]);
}

// Each read of a definition is kept with its content, so a definition changed on the gateway
// must read afresh however it changed: through the API, or written elsewhere with updated_at
// left as it was, into an own row or into a published version; a change back reads as before.
TEST_F(SceneWorld, AChangedDefinitionIsReadAfreshWhateverItsRevisionSays) {
    use_space(sales);
    json own = scene(org, sales, "draft", 0, "ann");
    json foreign = scene(other_org, elsewhere, "public", 1);
    json published = version(foreign, "Published", "version.example.com");
    foreign["public_version_id"] = published["id"];
    seed_rows("user_scenes", json::array({own, foreign}));
    seed_rows("user_scene_versions", json::array({published}));
    const std::string own_id = own["id"], foreign_id = foreign["id"];
    const std::string own_rows = "rows/user_scenes?id.eq=" + own_id;
    const std::string version_rows = "rows/user_scene_versions?id.eq=" + published["id"].get<std::string>();

    // What the list and the detail show of each scene, both ways agreeing.
    auto shown = [&](const std::string& id) {
        const json body = list();
        for (const json& item : body["items"]) {
            if (item["id"] != id) continue;
            auto detail = call("GET", "user-scenes/" + id);
            EXPECT_EQ(detail.body["item"], item) << id;
            return item;
        }
        ADD_FAILURE() << id << " not listed";
        return json();
    };
    ASSERT_EQ(shown(own_id)["definition"]["domains"], json::array({"row.example.com"}));
    ASSERT_EQ(shown(foreign_id)["definition"]["domains"], json::array({"version.example.com"}));

    struct Change {
        const char* what;
        std::string rows;  // the stand-in rows written
        json definition;   // the stored definition_json written there
        std::string id;    // the scene whose item shows it
        json domains;      // what the item then shows
        bool can_enable;
    };
    json two_domains = definition("row.example.com");
    two_domains["domains"] = {"row.example.com", "second.example.com"};
    json public_domain = definition("row.example.com");
    public_domain["domains"] = {"row.example.com", "qq.com"};  // refused: reads as the fallback
    json as_text = definition("text.example.com");
    json kept_typed = definition("row.example.com");
    kept_typed["reminders"] = {{"daysBefore", {3}}, {"textTemplate", "{title}"}};
    json float_day = kept_typed;
    float_day["reminders"]["daysBefore"] = {3.5};  // refused: not a whole day
    const std::vector<Change> changes = {
        {"a second domain", own_rows, two_domains, own_id, {"row.example.com", "second.example.com"}, true},
        {"a public domain", own_rows, public_domain, own_id, json::array(), false},
        {"back to the first text", own_rows, definition("row.example.com"), own_id, {"row.example.com"}, true},
        {"the same object as JSON text", own_rows, as_text.dump(), own_id, {"text.example.com"}, true},
        {"a whole reminder day", own_rows, kept_typed, own_id, {"row.example.com"}, true},
        {"a fraction of a day", own_rows, float_day, own_id, json::array(), false},
        {"a published version rewritten", version_rows, definition("Rewritten.Example.com"), foreign_id,
         {"rewritten.example.com"}, true},
        {"the version as it was", version_rows, definition("version.example.com"), foreign_id,
         {"version.example.com"}, true},
    };
    for (const Change& change : changes) {
        standin->control("PATCH", change.rows, {{"definition_json", change.definition}});
        const json item = shown(change.id);
        EXPECT_EQ(item["definition"]["domains"], change.domains) << change.what;
        EXPECT_EQ(item["canEnable"], change.can_enable) << change.what;
    }
    EXPECT_EQ(shown(own_id)["updatedAt"], own["updated_at"]) << "no write moved the revision";

    // An edit through the API shows at once as well.
    json edited = definition("edited.example.com");
    auto saved = call("PATCH", "user-scenes/" + own_id, json{{"definition", edited}, {"prompt", "账单提醒"}}.dump());
    ASSERT_EQ(saved.status, 200) << saved.body.dump();
    EXPECT_EQ(saved.body["item"]["definition"]["domains"], json::array({"edited.example.com"}));
    EXPECT_EQ(shown(own_id)["definition"]["domains"], json::array({"edited.example.com"}));
}

// The client hides what it may not show even when the gateway hands the rows out.
TEST_F(SceneWorld, ASwitchedOffRowGivesAForeignSceneNoAccessWithTheReadRuleOnOrOff) {
    use_space(sales);
    json foreign = scene(other_org, elsewhere, "draft");
    json colleague = scene(org, new_uuid_v4(), "draft");  // another team of the organisation
    json public_colleague = scene(org, new_uuid_v4(), "public");
    seed_rows("user_scenes", json::array({foreign, colleague, public_colleague}));
    seed_rows("team_user_scene_enables",
              json::array({team_enable(foreign, false), team_enable(colleague, false)}));
    for (bool rule : {true, false}) {
        standin->control("PATCH", "settings", {{"sceneReadRule", rule}});
        for (const json& hidden : {foreign, colleague}) {
            auto answer = call("GET", "user-scenes/" + hidden["id"].get<std::string>());
            EXPECT_EQ(answer.status, 404) << "read rule " << rule;
            EXPECT_EQ(answer.body, json({{"error", "插件不存在"}}));
        }
        EXPECT_EQ(call("GET", "user-scenes/" + public_colleague["id"].get<std::string>()).status, 200);
        EXPECT_EQ(item_ids_of(list()), std::vector<std::string>{public_colleague["id"]}) << rule;
    }
    // Once switched on, the foreign draft opens (the stand-in's rule lets the space read it).
    standin->control("PATCH", "settings", {{"sceneReadRule", true}});
    standin->control("PATCH", "rows/team_user_scene_enables?scene_id.eq=" + foreign["id"].get<std::string>(),
                     {{"enabled", true}});
    EXPECT_EQ(call("GET", "user-scenes/" + foreign["id"].get<std::string>()).status, 200);
}

TEST_F(SceneWorld, BadIdsAnswerNotFoundBeforeAnySceneIsRead) {
    (void)list();
    standin->control("DELETE", "requests");
    const std::string uuid = new_uuid_v4();
    const std::string bad[] = {uuid.substr(0, 35), uuid + "a", "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz",
                               uuid.substr(0, 8) + "_" + uuid.substr(9),
                               uuid.substr(0, 17) + "%2F" + uuid.substr(18)};
    for (const std::string& id : bad) {
        auto answer = call("GET", "user-scenes/" + id);
        EXPECT_EQ(answer.status, 404) << id;
        EXPECT_EQ(answer.body, json({{"error", "插件不存在"}})) << id;
    }
    EXPECT_EQ(reads_of("user_scenes"), 0u);
    EXPECT_EQ(call("GET", "user-scenes/" + uuid).status, 404) << "a well-formed id of nothing";
}

TEST_F(SceneWorld, ReadOnlyMembersOfATeamSpaceAreRefusedButAnyRolePassesInThePersonalSpace) {
    const json refusal = {{"error", "只读权限不能创建或启用插件"}};
    standin->control("POST", "memberships",
                     {{"profile_id", profile_id}, {"organization_id", org}, {"team_id", sales}, {"role", "viewer"}});
    standin->control("POST", "memberships",
                     {{"profile_id", profile_id}, {"organization_id", org}, {"team_id", personal}, {"role", "viewer"}});
    use_space(sales);
    for (const std::string& path : {std::string("user-scenes"), "user-scenes/" + new_uuid_v4(), std::string("user-scenes/bad")}) {
        auto answer = call("GET", path);
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_EQ(answer.body, refusal) << path;
    }
    use_space(personal);
    EXPECT_EQ(call("GET", "user-scenes").status, 200);
    EXPECT_EQ(call("GET", "user-scenes/" + new_uuid_v4()).status, 404);
}

TEST_F(SceneWorld, RequestCountsOfTheListAndTheDetail) {
    use_space(sales);
    // 150 switched-on foreign scenes, taken down, each on its current version.
    json scenes = json::array(), versions = json::array(), enables = json::array();
    add_followed_scenes(scenes, versions, enables, 150);
    seed_scenes_and_forget_the_reads(scenes, versions, enables);
    const json body = list();
    EXPECT_EQ(body["items"].size(), 150u);
    EXPECT_EQ(reads_of("user_scenes"), 4u);
    EXPECT_EQ(reads_of("team_user_scene_enables"), 1u);
    EXPECT_EQ(reads_of("user_scene_versions"), 2u);
    EXPECT_EQ(body["items"][149]["name"], "V149");

    standin->control("DELETE", "requests");
    ASSERT_EQ(call("GET", "user-scenes/" + scenes[7]["id"].get<std::string>()).status, 200);
    EXPECT_EQ(standin->requests("/api/v1/*").size(), 3u);
}

// The number of ids of the "in" filter (key "column.in", comma-joined ids) of a recorded request.
std::size_t in_count(const json& request, const std::string& column) {
    for (const json& pair : request["query"]) {
        if (pair[0] != column + ".in") continue;
        const std::string value = pair[1];
        return value.empty() ? 0 : static_cast<std::size_t>(std::count(value.begin(), value.end(), ',')) + 1;
    }
    return 0;
}

TEST_F(SceneWorld, VersionReadersChunkRepeatsAndMissingIds) {
    use_space(sales);
    const json owner = scene(other_org, elsewhere, "public");
    json versions = json::array();
    std::vector<std::string> ids;
    for (int i = 0; i < 150; ++i) {
        versions.push_back(version(owner, "V" + std::to_string(i), "v.example.com"));
        ids.push_back(versions.back()["id"]);
    }
    seed_rows("user_scenes", json::array({owner}));
    seed_rows("user_scene_versions", versions);
    const RequestContext context = live_context();
    auto version_reads = [&] { return standin->requests("*/user_scene_versions"); };

    standin->control("DELETE", "requests");
    auto none = load_scene_versions(context, std::vector<std::string>{});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto no_id = load_scene_version(context, std::nullopt);
    ASSERT_TRUE(no_id);
    EXPECT_FALSE(*no_id);
    EXPECT_EQ(version_reads().size(), 0u) << "no ids, no request";

    auto twice = load_scene_versions(context, std::vector<std::string>{ids[3], ids[3]});
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->size(), 1u);
    EXPECT_EQ((*twice)[0]["name"], "V3");
    EXPECT_EQ(in_count(version_reads().at(0), "id"), 1u) << "a repeated id is asked for once";

    standin->control("DELETE", "requests");
    auto all = load_scene_versions(context, ids);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 150u);
    std::set<std::string> names;
    for (const json& row : *all) names.insert(row["name"].get<std::string>());
    EXPECT_EQ(names.size(), 150u) << "both requests' rows come back";
    const json reads = version_reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(in_count(reads[0], "id"), 100u);
    EXPECT_EQ(in_count(reads[1], "id"), 50u);

    // A version that is gone (or never was) reads as none.
    auto gone = load_scene_version(context, new_uuid_v4());
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    auto one = load_scene_version(context, ids[149]);
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((**one)["name"], "V149");

    // Rows of another shape are passed over: a number scene_id before the same id as text.
    const std::vector<json> rows = {{{"scene_id", 7}, {"n", 1}}, {{"scene_id", "7"}, {"n", 2}},
                                    {{"scene_id", "7"}, {"n", 3}}};
    const json* found = find_row_for_scene(rows, "7");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["n"], 2);
    EXPECT_EQ(find_row_for_scene(rows, "8"), nullptr);
}

// Scenes from outside the space are read without their definitions, which their versions
// replace; only the ones left without a loaded version have theirs read, in one request after the
// versions. The space's own scenes come with theirs.
TEST_F(SceneWorld, ScenesFromOutsideComeWithoutDefinitionsUnlessTheyShowTheirOwn) {
    use_space(sales);
    const json mine = scene(org, sales);
    json shown = scene(other_org, elsewhere, "public", 1);
    shown["definition_json"] = "not a definition";
    const json current = version(shown, "Current", "version.example.com");
    shown["public_version_id"] = current["id"];
    json lost = scene(other_org, elsewhere, "public", 2);
    lost["public_version_id"] = new_uuid_v4();  // no such version
    lost["definition_json"] = definition("lost.example.com");
    json fetched = scene(other_org, elsewhere, "taken_down", 3);
    fetched["definition_json"] = definition("fetched.example.com");
    // 120 switched-on scenes on their versions: the versions come in two reads side by side.
    json scenes = json::array({mine, shown, lost, fetched});
    json versions = json::array({current});
    json enables = json::array({team_enable(fetched, true)});
    add_followed_scenes(scenes, versions, enables, 120, 10,
                        [](json& row) { row["definition_json"] = "not a definition"; });
    seed_scenes_and_forget_the_reads(scenes, versions, enables);

    const json body = list();
    ASSERT_EQ(body["items"].size(), 124u);
    std::map<std::string, json> item_of;
    for (const json& item : body["items"]) item_of[item["id"].get<std::string>()] = item;
    auto domains_of = [&](const json& row) { return item_of[row["id"].get<std::string>()]["definition"]["domains"]; };
    EXPECT_EQ(domains_of(mine), json::array({"row.example.com"}));
    EXPECT_EQ(domains_of(shown), json::array({"version.example.com"}));
    EXPECT_EQ(domains_of(lost), json::array({"lost.example.com"}));
    EXPECT_EQ(item_of[lost["id"].get<std::string>()]["name"], lost["name"]);
    EXPECT_EQ(domains_of(fetched), json::array({"fetched.example.com"}));
    for (int i = 0; i < 120; ++i) {
        const json& row = scenes[4 + i];
        EXPECT_EQ(domains_of(row), json::array({"v.example.com"})) << i;
        EXPECT_EQ(item_of[row["id"].get<std::string>()]["name"], "V" + std::to_string(i)) << i;
    }

    const json reads = standin->requests("*/user_scenes");
    ASSERT_EQ(reads.size(), 5u) << reads;  // own, public, two of switched-on, the two definitions
    auto select_of = [](const json& request) {
        for (const json& pair : request["query"])
            if (pair[0] == "select") return pair[1].get<std::string>();
        return std::string();
    };
    EXPECT_NE(select_of(reads[0]).find("definition_json"), std::string::npos);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(select_of(reads[i]).find("definition_json"), std::string::npos) << i;
    EXPECT_EQ(select_of(reads[4]), "id,definition_json");
    EXPECT_EQ(in_count(reads[4], "id"), 2u);
    EXPECT_EQ(reads_of("user_scene_versions"), 2u);
}

TEST_F(SceneWorld, TheSpaceReaderSeesOnlyScenesOfTheCurrentSpace) {
    // The stand-in's own read rule is off, so that only the client's check hides these.
    standin->control("PATCH", "settings", {{"sceneReadRule", false}});
    const json mine = scene(org, sales);
    const json other_team = scene(org, elsewhere);
    const json other_org_scene = scene(other_org, sales);
    const json team_scene = scene(org, sales);
    json no_org = scene(org, sales);
    no_org.erase("organization_id");
    const json personal_scene = scene(org, nullptr);
    seed_rows("user_scenes", json::array({mine, other_team, other_org_scene, team_scene, no_org, personal_scene}));

    struct Row {
        const char* what;
        std::string space;
        json scene;
        bool seen;
    };
    const Row rows[] = {
        {"a scene of the space", sales, mine, true},
        {"another team of the organisation", sales, other_team, false},
        {"another organisation", sales, other_org_scene, false},
        {"a row without organization_id", sales, no_org, false},
        {"a team scene from the personal space", personal, team_scene, false},
        {"a scene of the personal space", personal, personal_scene, true},
    };
    for (const Row& row : rows) {
        use_space(row.space);
        const RequestContext context = live_context();
        auto read = load_scene_in_space(context, row.scene["id"].get<std::string>());
        ASSERT_TRUE(read) << row.what;
        EXPECT_EQ(read->has_value(), row.seen) << row.what;
        if (row.seen) {
            EXPECT_EQ((**read)["id"], row.scene["id"]) << row.what;
        }
    }
}

TEST_F(SceneWorld, AFaultAtAnyRequestOfTheListEndsItWithTheMappedError) {
    json foreign = scene(other_org, elsewhere, "taken_down");
    json current = version(foreign, "Current", "v.example.com");
    foreign["public_version_id"] = current["id"];
    seed_rows("user_scenes", json::array({scene(org, nullptr), foreign}));
    seed_rows("user_scene_versions", json::array({current}));
    seed_rows("organization_user_scene_enables", json::array({org_enable(foreign, true, current["id"])}));
    ASSERT_EQ(list()["items"].size(), 2u);

    struct Step {
        const char* path;
        int skip;  // earlier requests of the same path let through
    };
    const Step steps[] = {{"*/user_scenes", 0},
                          {"*/organization_user_scene_enables", 0},
                          {"*/user_scenes", 1},
                          {"*/user_scenes", 2},
                          {"*/user_scene_versions", 0}};
    struct Effect {
        json fault;
        int status;
        const char* message;
    };
    const Effect effects[] = {{{{"status", 500}}, 502, "corvane 服务出错了，请稍后再试"},
                              {{{"status", 401}}, 403, "没有权限访问这些数据，请重新登录后再试"},
                              {{{"drop", true}}, 502, "连不上 corvane 服务，请检查网络后重试"}};
    for (const Step& step : steps) {
        for (const Effect& effect : effects) {
            standin->control("DELETE", "faults");
            json fault = effect.fault;
            fault["path"] = step.path;
            fault["method"] = "GET";
            // A dropped connection that was kept alive is tried again once on a new one by the
            // HTTP library, so a drop must meet both tries.
            fault["times"] = fault.contains("drop") ? 2 : 1;
            fault["skip"] = step.skip;
            standin->fault(fault);
            auto answer = call("GET", "user-scenes");
            EXPECT_EQ(answer.status, effect.status) << step.path << " #" << step.skip << " " << effect.fault;
            EXPECT_EQ(answer.body, json({{"error", effect.message}})) << step.path << " #" << step.skip;
        }
    }
}

TEST_F(SceneWorld, OfTwoFailingFirstReadsTheEarlierOneAnswers) {
    // The enables are read beside the space's and the public scenes; the answer is still the
    // error of the read that comes first of the space's rows, the enables, the public scenes.
    json foreign = scene(other_org, elsewhere, "public");
    seed_rows("user_scenes", json::array({scene(org, nullptr), foreign}));
    seed_rows("organization_user_scene_enables", json::array({org_enable(foreign, true)}));
    ASSERT_EQ(list()["items"].size(), 2u);

    const json space_rows = {{"path", "*/user_scenes"}, {"skip", 0}};
    const json enables = {{"path", "*/organization_user_scene_enables"}, {"skip", 0}};
    const json public_rows = {{"path", "*/user_scenes"}, {"skip", 1}};
    struct Case {
        json first;   // fails with 500
        json second;  // fails with 401
        int status;
    };
    const Case cases[] = {
        {space_rows, enables, 502},
        {enables, public_rows, 502},
        {space_rows, public_rows, 502},
    };
    for (const Case& c : cases) {
        for (bool swapped : {false, true}) {
            standin->control("DELETE", "faults");
            json a = c.first;
            json b = c.second;
            a["status"] = swapped ? 401 : 500;
            b["status"] = swapped ? 500 : 401;
            for (json* fault : {&a, &b}) {
                (*fault)["method"] = "GET";
                (*fault)["times"] = 1;
                standin->fault(*fault);
            }
            auto answer = call("GET", "user-scenes");
            EXPECT_EQ(answer.status, swapped ? 403 : c.status) << c.first << " " << c.second;
        }
    }
    standin->control("DELETE", "faults");
}

TEST_F(SceneWorld, EnabledScenesAndSceneNamesForTheWorksSide) {
    use_space(sales);
    json own = scene(org, sales, "public");
    own["name"] = "Own now";
    json own_old = version(own, "Own then", "o.example.com");
    own["public_version_id"] = own_old["id"];
    json follows = scene(other_org, elsewhere, "public");
    json old_version = version(follows, "Followed", "f.example.com");
    json new_version = version(follows, "Newest", "f.example.com");
    follows["public_version_id"] = new_version["id"];
    json fallback = scene(other_org, elsewhere, "public");
    fallback["name"] = "Fallback row";
    json fallback_public = version(fallback, "", "b.example.com");
    fallback["public_version_id"] = fallback_public["id"];
    json unloadable = scene(other_org, elsewhere, "public");  // follows a version that is gone
    json switched_off = scene(other_org, elsewhere, "public");
    json off_version = version(switched_off, "Off version", "x.example.com");
    seed_rows("user_scenes", json::array({own, follows, fallback, unloadable, switched_off}));
    seed_rows("user_scene_versions",
              json::array({own_old, old_version, new_version, fallback_public, off_version}));
    seed_rows("team_user_scene_enables",
              json::array({team_enable(own, true, own_old["id"]), team_enable(follows, true, old_version["id"]),
                           team_enable(fallback, true, new_uuid_v4()), team_enable(unloadable, true, new_uuid_v4()),
                           team_enable(switched_off, false, off_version["id"])}));
    const RequestContext context = live_context();
    auto app = [](const json& row) { return "us:" + row["id"].get<std::string>(); };

    auto enabled = load_enabled_scenes(context);
    ASSERT_TRUE(enabled) << enabled.error().message;
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(*enabled, (Entries{{app(own), "Own now"}, {app(follows), "Followed"}, {app(fallback), "Fallback row"}}));

    const std::vector<std::string> app_ids = {app(own), app(follows), app(fallback), app(unloadable),
                                              app(switched_off), "bills", "us:not-a-scene"};
    auto names = load_scene_names(context, app_ids);
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(*names, (SceneNameMap{{app(own), "Own now"},
                                    {app(follows), "Followed"},
                                    {app(fallback), "Fallback row"},
                                    {app(unloadable), unloadable["name"].get<std::string>()},
                                    {app(switched_off), "Off version"}}));

    // No scene app ids: no request. Only switched-off rows: the one enable read.
    standin->control("DELETE", "requests");
    const std::vector<std::string> not_scenes = {"bills", "trips", "us:" + std::string(36, 'x'), "us:"};
    auto none = load_scene_names(context, not_scenes);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(standin->requests("/api/v1/*").size(), 0u);
    standin->control("PATCH", "rows/team_user_scene_enables?team_id.eq=" + sales, {{"enabled", false}});
    auto off = load_enabled_scenes(context);
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->empty());
    EXPECT_EQ(standin->requests("/api/v1/*").size(), 1u);

    // Names of the space's own scenes need no enable rows.
    standin->control("DELETE", "requests");
    const std::vector<std::string> own_only = {app(own)};
    ASSERT_TRUE(load_scene_names(context, own_only));
    EXPECT_EQ(reads_of("team_user_scene_enables"), 0u);

    standin->fault({{"path", "*/user_scenes"}, {"times", 1}, {"status", 500}});
    auto failed = load_scene_names(context, app_ids);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
}

}  // namespace
}  // namespace corvane
