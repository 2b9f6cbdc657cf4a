// Editing and deleting scenes against the gateway stand-in: what an edit rewrites, which
// definitions it takes, who may change which scene in which space, why a delete is refused, and
// one table of bad input over the four write routes.
#include "api/user_scenes/edit.h"

#include <gtest/gtest.h>

#include "scene_writes_world.h"

namespace corvane {
namespace {

using nlohmann::json;

class SceneEditing : public test_support::SceneWritesWorld {
protected:
    // Takes the body as text rather than json so that a test can send an empty or malformed one.
    test_support::ApiWorld::Answer patch(const std::string& id, const std::string& body) {
        return call("PATCH", "user-scenes/" + id, body);
    }
    test_support::ApiWorld::Answer remove(const std::string& id) { return call("DELETE", "user-scenes/" + id); }
};

TEST_F(SceneEditing, AnEditRewritesTheFoldedHeaderAndMovesUpdatedAt) {
    const json row = scene_row();
    const std::string id = row["id"];
    // An empty body is an edit without fields: name and icon stay, yet the row is written and
    // updatedAt moves.
    auto answer = patch(id, "");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["item"]["name"], "Old name");
    EXPECT_EQ(answer.body["item"]["icon"], "Tags");
    EXPECT_NE(answer.body["item"]["updatedAt"], row["updated_at"]);
    json stored = stored_scene(id);
    EXPECT_EQ(stored["definition_json"]["domains"], json({"acme.example"}));

    struct Row {
        const char* what;
        json body;
        int status;
        std::string error;  // empty on success
    };
    // false and null count as no definition, while true counts as one and fails. The row with two
    // faults shows that the definition is judged before the name. The prompt " y " is three
    // characters long but one after trimming, so it falls below the minimum of 2.
    const Row rows[] = {
        {"definition false changes nothing", {{"definition", false}}, 200, ""},
        {"definition null changes nothing", {{"definition", nullptr}}, 200, ""},
        {"definition true is judged", {{"definition", true}}, 400, "配置不对"},
        {"a bad definition beats a bad name", {{"definition", true}, {"name", "x"}}, 400, "配置不对"},
        {"a one-character name", {{"name", "x"}}, 400, "名称要 2 到 40 个字"},
        {"a one-character prompt", {{"prompt", " y "}}, 400, "说明要 2 到 200 个字"},
    };
    for (const Row& row : rows) {
        // Taken anew for each row, because an accepted edit changes the stored row even when it
        // carries no new values.
        const json before = stored_scene(id);
        answer = patch(id, row.body.dump());
        EXPECT_EQ(answer.status, row.status) << row.what << answer.raw.body;
        if (!row.error.empty()) {
            EXPECT_EQ(answer.body["error"], row.error) << row.what;
            // A refused edit must leave the whole row as it was, updated_at included.
            EXPECT_EQ(stored_scene(id), before) << row.what;
        } else {
            // Compares the definition alone, since an accepted edit moves updated_at and the full
            // rows would differ.
            EXPECT_EQ(stored_scene(id)["definition_json"], before["definition_json"]) << row.what;
        }
    }

    // A new definition is stored in its normal form; the header fields of other types count as absent.
    answer = patch(id, json{{"name", 5},
                            {"description", "  new   words "},
                            {"definition",
                             {{"domains", {"New.Example"}},
                              {"fields", {{{"name", "x"}, {"type", "text"}, {"hint", "h"}}}},
                              {"matterKey", {"x"}}}}}
                           .dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    stored = stored_scene(id);
    // The name sent was the number 5. It is ignored rather than refused, so the old name stays.
    EXPECT_EQ(stored["name"], "Old name");
    // The outer spaces are trimmed and the inner run of three becomes one.
    EXPECT_EQ(stored["description"], "new words");
    EXPECT_EQ(stored["definition_json"]["domains"], json({"new.example"}));
    // The field was sent without a label, and the normal form fills it from the field's name.
    EXPECT_EQ(answer.body["item"]["definition"]["fields"][0]["label"], "x");
}

TEST_F(SceneEditing, DeleteRefusalsSayWhatToDoInstead) {
    const json published = scene_row("", {{"status", "public"}, {"public_version_id", new_uuid_v4()}});
    // Being taken down does not lift the refusal: a scene that was once published gets the same
    // answer as one still public.
    const json taken_down = scene_row("", {{"status", "taken_down"}, {"public_version_id", new_uuid_v4()}});
    // Not published, so the work seeded below is the one thing that can block its delete.
    const json worked = scene_row();
    // A work points to its scene through app_id, written as "us:" and the scene id. Its status is
    // done, so finished work blocks a delete as well.
    standin->seed({{"rows",
                    {{"works",
                      {{{"id", new_uuid_v4()}, {"organization_id", org}, {"team_id", personal},
                        {"app_id", "us:" + worked["id"].get<std::string>()}, {"status", "done"},
                        {"title", "t"}}}}}}});
    EXPECT_EQ(remove(published["id"]).body["error"], "已经发布过，不能删，只能下架");
    EXPECT_EQ(remove(taken_down["id"]).body["error"], "已经发布过，不能删，只能下架");
    auto refused = remove(worked["id"]);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "已经有工作了，不能删，只能停用");
    // A refusal must come before any DELETE reaches the table. This check stands ahead of the
    // successful delete below, which could otherwise be counted here.
    EXPECT_TRUE(requests_to("*/user_scenes", "DELETE").empty());

    const json plain = scene_row();
    auto deleted = remove(plain["id"]);
    ASSERT_EQ(deleted.status, 200) << deleted.raw.body;
    EXPECT_EQ(deleted.body, (json{{"ok", true}}));
    // The delete has to show in both reads: the single scene answers 404 and the list no longer
    // carries it.
    auto gone = call("GET", "user-scenes/" + plain["id"].get<std::string>());
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body["error"], "插件不存在");
    const auto listed = call("GET", "user-scenes");
    for (const auto& item : listed.body["items"]) EXPECT_NE(item["id"], plain["id"]);
}

TEST_F(SceneEditing, OnlyTheCreatorOrAManagerChangesATeamScene) {
    struct Row {
        const char* what;
        std::string role;         // in "Sales"
        std::string tenant_role;  // in the organisation
        bool creator;
        bool may;
    };
    // Each allowed row has a single ground: being the creator, the role in the team, or the role
    // in the organisation. The second row has none of them and is the one refused.
    const Row rows[] = {
        {"a member's own scene", "member", "member", true, true},
        {"a colleague's scene", "member", "member", false, false},
        {"a team admin", "team_admin", "member", false, true},
        {"a tenant owner", "member", "owner", false, true},
        {"a tenant admin", "member", "admin", false, true},
    };
    for (const Row& row : rows) {
        // Both roles are set again in every round, so none is left over from the row before.
        standin->control("PATCH", "rows/organization_members?profile_id.eq=" + profile_id, {{"role", row.tenant_role}});
        standin->control("POST", "memberships", {{"profile_id", profile_id}, {"organization_id", org}, {"team_id", sales}, {"role", row.role}});
        use_space(sales);
        for (const char* route : {"PATCH", "DELETE"}) {
            // Each route gets a scene of its own, because a delete that succeeds would leave
            // nothing for another call. A fresh UUID as creator stands for a colleague.
            const json scene = scene_row(row.creator ? "" : new_uuid_v4());
            const std::string id = scene["id"];
            // An empty object changes no field, so the edit's status depends on the caller's
            // rights alone.
            auto answer = std::string(route) == "PATCH" ? patch(id, "{}") : remove(id);
            if (row.may) {
                EXPECT_EQ(answer.status, 200) << row.what << " " << route << answer.raw.body;
            } else {
                EXPECT_EQ(answer.status, 403) << row.what << " " << route;
                EXPECT_EQ(answer.body["error"], std::string("只有创建者或团队管理者可以") +
                                                    (std::string(route) == "PATCH" ? "修改插件" : "删除插件"))
                    << row.what;
            }
        }
    }
    // A scene of another space of the same organisation is missing, even to its creator.
    use_space(sales);
    const json team_scene = scene_row();
    use_space(personal);
    // The caller created this scene and is still tenant admin from the last row, but neither
    // helps: the scene is looked up within the current space, so the answer is 404 and not 403.
    EXPECT_EQ(patch(team_scene["id"], "{}").status, 404);
    EXPECT_EQ(remove(team_scene["id"]).status, 404);
    // In the personal space anyone who reaches it may.
    const json personal_scene = scene_row(new_uuid_v4());
    EXPECT_EQ(patch(personal_scene["id"], "{}").status, 200);
}

TEST_F(SceneEditing, BadInputOverTheFourRoutes) {
    const json scene = scene_row();
    const std::string id = scene["id"];
    struct Row {
        const char* what;
        std::string method, path, body;
        int status;
        std::string error;
    };
    const std::string prompt_error = "说明要 2 到 200 个字";
    // Draft and create treat a body that is not a JSON object as one without a prompt, hence the
    // prompt error; an edit treats it as one without changes and answers 200. Length counts
    // characters after trimming, not bytes: 200 times 票 is 600 bytes in UTF-8 and passes even with
    // four spaces around it, while 201 fails. Dropping the first character of the id leaves 35,
    // and 36 times g has the right length but no hex digits.
    const std::vector<Row> rows = {
        {"draft, not JSON", "POST", "user-scenes/draft", "{x", 400, prompt_error},
        {"draft, an array", "POST", "user-scenes/draft", "[]", 400, prompt_error},
        {"draft, 1 character", "POST", "user-scenes/draft", json{{"prompt", " 票 "}}.dump(), 400, prompt_error},
        {"draft, 201 characters", "POST", "user-scenes/draft", json{{"prompt", std::string(201 * 3, 'x').substr(0, 201)}}.dump(), 400, prompt_error},
        {"draft, 201 Chinese characters", "POST", "user-scenes/draft", json{{"prompt", [] { std::string s; for (int i = 0; i < 201; ++i) s += "票"; return s; }()}}.dump(), 400, prompt_error},
        {"draft, 2 characters", "POST", "user-scenes/draft", json{{"prompt", "账单"}}.dump(), 200, ""},
        {"draft, 200 Chinese characters padded", "POST", "user-scenes/draft", json{{"prompt", [] { std::string s = "  "; for (int i = 0; i < 200; ++i) s += "票"; return s + "  "; }()}}.dump(), 200, ""},
        {"create, not JSON", "POST", "user-scenes", "{x", 400, prompt_error},
        {"create, an array", "POST", "user-scenes", "[]", 400, prompt_error},
        {"edit, 35 characters", "PATCH", "user-scenes/" + id.substr(1), "{}", 404, "插件不存在"},
        {"edit, 36 characters not a UUID", "PATCH", "user-scenes/" + std::string(36, 'g'), "{}", 404, "插件不存在"},
        {"edit, not JSON", "PATCH", "user-scenes/" + id, "{x", 200, ""},
        {"edit, an array", "PATCH", "user-scenes/" + id, "[]", 200, ""},
        {"delete, 35 characters", "DELETE", "user-scenes/" + id.substr(1), "", 404, "插件不存在"},
        {"delete, 36 characters not a UUID", "DELETE", "user-scenes/" + std::string(36, 'g'), "", 404, "插件不存在"},
    };
    for (const Row& row : rows) {
        // Clears the record so that the check for table requests sees this row's call alone.
        standin->control("DELETE", "requests");
        auto answer = call(row.method, row.path, row.body);
        EXPECT_EQ(answer.status, row.status) << row.what << answer.raw.body;
        if (!row.error.empty()) {
            EXPECT_EQ(answer.body["error"], row.error) << row.what;
        }
        if (row.status == 404) {
            // A malformed id is turned away by its shape, before user_scenes is queried at all.
            EXPECT_TRUE(standin->requests("*/user_scenes").empty()) << row.what;
        }
    }

    // A read-only member of a team space is refused by each route.
    standin->control("POST", "memberships", {{"profile_id", profile_id}, {"organization_id", org}, {"team_id", sales}, {"role", "viewer"}});
    use_space(sales);
    // The scene was made before the switch to Sales, so looking it up from here would end in 404.
    // The 403 on edit and delete shows that the read-only role is judged before the lookup.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "user-scenes/draft"}, {"POST", "user-scenes"}, {"PATCH", "user-scenes/" + id},
             {"DELETE", "user-scenes/" + id}}) {
        // One body serves all four routes. Its prompt has four characters, within the limits, so
        // the prompt cannot be the reason for a refusal.
        auto answer = call(method, path, json{{"prompt", "账单提醒"}}.dump());
        EXPECT_EQ(answer.status, 403) << method << " " << path;
        EXPECT_EQ(answer.body["error"], "只读权限不能创建或启用插件") << method << " " << path;
    }
}

}  // namespace
}  // namespace corvane
