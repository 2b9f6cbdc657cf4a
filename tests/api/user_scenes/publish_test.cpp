// Publishing scenes against the gateway stand-in: the community check over the kit's own bank and
// carrier tables, numbered versions without the picked sample mails, the account-wide status, and
// one table of refusals over the five preview, publish and prompt routes.
#include "api/user_scenes/publish.h"

#include <gtest/gtest.h>

#include "api/user_scenes/validate.h"
#include "scene_writes_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// Carries a sample mail id so that the tests can see it removed on publishing, and a sender so
// that they can see it kept. The one field is also the matter key, which refers to fields by name.
json publish_definition(const json& domains, const json& keywords) {
    return {{"domains", domains},
            {"keywords", keywords},
            {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}}}},
            {"matterKey", {"title"}},
            {"senders", {{{"address", "a@acme.example"}, {"name", "A"}}}},
            {"sampleEmailIds", {"11111111-1111-4111-8111-111111111111"}}};
}

TEST(SceneCommunityCheck, BillAndTripScenesStayWithTheBuiltInApps) {
    // The domains come from the kit's own tables, so the test follows changes to them. at() throws
    // when a table is too short, so the bank table needs two entries and the carrier table one.
    const std::string bank = bank_domains().at(0);
    const std::string second_bank = bank_domains().at(1);
    const std::string carrier = carrier_domains().at(0);
    const std::string bill = "这类邮件请启用官方账单管家，不能发到社区";
    const std::string trip = "这类邮件请启用官方行程管家，不能发到社区";
    struct Row {
        const char* what;
        json domains, keywords;
        std::string error;  // empty: passes
    };
    // A scene is refused when all its domains belong to one table and its keywords hold that
    // table's words. One "acme.example" among banks lets it pass, and so does a bill word with a
    // carrier. "payment" and "due" as neighbouring keywords count as "Payment Due". A subdomain
    // needs the dot: "mail." + bank matches, "x" + bank does not.
    const Row rows[] = {
        {"bank subdomains and Payment Due", {"mail." + bank, "x." + second_bank}, {"Payment Due"}, bill},
        {"one non-bank domain among them", {"mail." + bank, "acme.example"}, {"Payment Due"}, ""},
        {"payment next to due", {bank}, {"payment", "due"}, bill},
        {"a bank without bill words", {bank}, {"newsletter"}, ""},
        {"carrier domains and CHECK-IN", {carrier}, {"CHECK-IN"}, trip},
        {"a carrier with a bill word only", {carrier}, {"账单"}, ""},
        {"a host that only ends like a bank", {"x" + bank}, {"账单"}, ""},
        {"no usable domain", json::array(), {"账单"}, "启用前要有发件域名（从样例或发件地址抽，不能只靠一句话）"},
    };
    for (const Row& row : rows) {
        const json scene = {{"name", "n"},
                            {"description", "d"},
                            {"icon", "Tags"},
                            {"definition_json", publish_definition(row.domains, row.keywords)}};
        auto checked = check_community_scene(scene);
        if (row.error.empty()) {
            // ASSERT rather than EXPECT, because the lines below read the value, which a refused
            // scene does not have. It leaves the whole test, so the rows after a failing one are
            // not run.
            ASSERT_TRUE(checked) << row.what << ": " << checked.error().message;
            EXPECT_FALSE(checked->definition.contains("sampleEmailIds")) << row.what;
            EXPECT_EQ(checked->definition["senders"][0]["address"], "a@acme.example") << row.what;
            // The copy holds the definition a second time. Comparing the two makes sure the sample
            // ids are gone from both.
            EXPECT_EQ(checked->copy["definition_json"], checked->definition) << row.what;
        } else {
            ASSERT_FALSE(checked) << row.what;
            EXPECT_EQ(checked.error().status, 400) << row.what;
            EXPECT_EQ(checked.error().message, row.error) << row.what;
        }
    }
}

class ScenePublishing : public test_support::SceneWritesWorld {
protected:
    // The keys in extra are written over the defaults, so a test can replace the definition too.
    // The empty first argument stands for the caller's own scene; the refusals test passes a fresh
    // id there for someone else's.
    json own_scene(const json& extra = json::object()) {
        json fields = {{"definition_json", publish_definition({"acme.example"}, {"订单"})}};
        for (auto& [key, value] : extra.items()) fields[key] = value;
        return scene_row("", fields);
    }
    std::vector<json> versions_of(const std::string& scene) {
        std::vector<json> out;
        for (const auto& row : standin->control("GET", "rows/user_scene_versions"))
            if (row["scene_id"] == scene) out.push_back(row);
        return out;
    }
};

TEST_F(ScenePublishing, VersionsCountUpAndLeaveTheSamplesBehind) {
    const json scene = own_scene();
    const std::string id = scene["id"];
    // The preview is read before the first publication and once more after the second, so
    // republish is seen as false and then as true.
    auto preview = call("GET", "user-scenes/" + id + "/publish-preview");
    ASSERT_EQ(preview.status, 200) << preview.raw.body;
    EXPECT_EQ(preview.body["teamScene"], false);
    EXPECT_EQ(preview.body["republish"], false);
    EXPECT_EQ(preview.body["status"], "draft");
    EXPECT_EQ(preview.body["summary"]["domains"], json({"acme.example"}));
    // The stored field has no label, so the summary falls back to its name, "title".
    EXPECT_EQ(preview.body["summary"]["fields"],
              json({{{"name", "title"}, {"label", "title"}, {"hint", "h"}, {"type", "text"}}}));
    EXPECT_EQ(preview.body["summary"]["senders"], json({{{"address", "a@acme.example"}, {"name", "A"}}}));

    auto first = call("POST", "user-scenes/" + id + "/publish");
    ASSERT_EQ(first.status, 200) << first.raw.body;
    EXPECT_EQ(first.body["item"]["status"], "public");
    auto second = call("POST", "user-scenes/" + id + "/publish");
    ASSERT_EQ(second.status, 200) << second.raw.body;
    const auto versions = versions_of(id);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0]["version_no"], 1);
    EXPECT_EQ(versions[1]["version_no"], 2);
    // The scene has to point at the newest version, not at the first one it was published with.
    EXPECT_EQ(second.body["item"]["publicVersionId"], versions[1]["id"]);
    EXPECT_FALSE(versions[1]["definition_json"].contains("sampleEmailIds"));
    EXPECT_EQ(versions[1]["definition_json"]["senders"][0]["address"], "a@acme.example");
    EXPECT_EQ(call("GET", "user-scenes/" + id + "/publish-preview").body["republish"], true);

    // A stored version number that is not whole starts the count again.
    const json other = own_scene();
    standin->seed({{"rows", {{"user_scene_versions",
                              {{{"id", new_uuid_v4()}, {"scene_id", other["id"]}, {"version_no", 2.5},
                                {"name", "n"}, {"definition_json", json::object()}}}}}}});
    // The seeded row is stored first, so index 1 below is the version this call writes. It gets
    // number 1; counting on from 2.5 would have given something else.
    ASSERT_EQ(call("POST", "user-scenes/" + other["id"].get<std::string>() + "/publish").status, 200);
    const auto restarted = versions_of(other["id"]);
    ASSERT_EQ(restarted.size(), 2u);
    EXPECT_EQ(restarted[1]["version_no"], 1);
}

TEST_F(ScenePublishing, AWriteThatAnswersNoRowIsNotPublished) {
    const json scene = own_scene();
    const std::string id = scene["id"];
    // Publishing writes the version first and then the scene. This fault hits the first write with
    // a success status and an empty list, so the route has to look at the returned rows and not
    // just at the status.
    standin->fault({{"path", "*/user_scene_versions"}, {"method", "POST"}, {"status", 201}, {"body", json::array()}, {"times", 1}});
    auto refused = call("POST", "user-scenes/" + id + "/publish");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "没能发布到社区");

    // Now the second write comes back empty, at a point where the version row is already stored.
    standin->fault({{"path", "*/user_scenes"}, {"method", "PATCH"}, {"status", 200}, {"body", json::array()}, {"times", 1}});
    refused = call("POST", "user-scenes/" + id + "/publish");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "没能发布到社区");
    ASSERT_EQ(versions_of(id).size(), 1u);  // left behind by the failed scene update
    ASSERT_EQ(call("POST", "user-scenes/" + id + "/publish").status, 200);
    // The retry counts on from the version left behind: that one has number 1, so the new one gets
    // 2.
    EXPECT_EQ(versions_of(id).back()["version_no"], 2);
}

TEST_F(ScenePublishing, TheAccountWideStatusOnlyForUnsharedScenes) {
    const json draft = own_scene();
    auto answer = call("POST", "user-scenes/" + draft["id"].get<std::string>() + "/publish-tenant");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["item"]["status"], "tenant");
    // The stored row is read as well, since the answer alone would not prove that the status was
    // written.
    EXPECT_EQ(stored_scene(draft["id"])["status"], "tenant");

    const json shared = own_scene({{"status", "public"}});
    // The first half of the test has already sent a PATCH. Without clearing it, the check for no
    // PATCH below would fail.
    standin->control("DELETE", "requests");
    answer = call("POST", "user-scenes/" + shared["id"].get<std::string>() + "/publish-tenant");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["item"]["status"], "public");
    EXPECT_TRUE(requests_to("*/user_scenes", "PATCH").empty());
}

TEST_F(ScenePublishing, RefusalsOverTheRoutes) {
    use_space(sales);
    const json theirs = scene_row(
        new_uuid_v4(), {{"definition_json", publish_definition({"acme.example"}, {"订单"})}});
    const std::string id = theirs["id"];
    const std::string missing = new_uuid_v4();
    struct Row {
        std::string method, path;
        int status;
        std::string error;
    };
    const std::string managers = "只有创建者或团队管理者可以发布插件";
    // Thirty-six z's have the length of a UUID but are not hexadecimal, and substr(1) is one
    // character short; both give 404. A well-formed id without a row gives 400 from the preview
    // and publish routes but 404 from publish-tenant. The scene of another creator gives 403.
    const std::vector<Row> rows = {
        {"POST", "user-scenes/" + std::string(36, 'z') + "/preview", 404, "插件不存在"},
        {"GET", "user-scenes/" + id.substr(1) + "/publish-preview", 404, "插件不存在"},
        {"POST", "user-scenes/" + std::string(36, 'z') + "/publish", 404, "插件不存在"},
        {"POST", "user-scenes/" + std::string(36, 'z') + "/publish-tenant", 404, "插件不存在"},
        {"GET", "user-scenes/" + missing + "/publish-preview", 400, "插件不存在"},
        {"POST", "user-scenes/" + missing + "/publish", 400, "插件不存在"},
        {"POST", "user-scenes/" + missing + "/publish-tenant", 404, "插件不存在"},
        {"GET", "user-scenes/" + id + "/publish-preview", 403, managers},
        {"POST", "user-scenes/" + id + "/publish", 403, managers},
        {"POST", "user-scenes/" + id + "/publish-tenant", 403, managers},
    };
    for (const Row& row : rows) {
        standin->control("DELETE", "requests");
        // The POST body is broken JSON on purpose: the expected refusals are about the scene, so
        // the body must not decide the answer.
        auto answer = call(row.method, row.path, row.method == "POST" ? "{oops" : "");
        EXPECT_EQ(answer.status, row.status) << row.path << answer.raw.body;
        EXPECT_EQ(answer.body["error"], row.error) << row.path;
        // Picks the rows with a malformed id, which must be refused before any scene is read. The
        // missing id also gets a 404 from one route, but finding that out takes a read, so it is
        // left out here.
        if (row.status == 404 && row.path.find(missing) == std::string::npos) {
            EXPECT_TRUE(standin->requests("*/user_scenes").empty()) << row.path;
        }
    }
    // A read-only member of a team space is refused by all five.
    standin->control("POST", "memberships",
                     {{"profile_id", profile_id}, {"organization_id", org}, {"team_id", sales}, {"role", "viewer"}});
    use_space(sales);
    // The same scene was refused above with the text about managers. The read-only text now shows
    // that the role is checked before the creator. The label "x" is not seeded either, yet the
    // answer is 403 and not 404, so the role also comes before the label.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "user-scenes/" + id + "/preview"}, {"GET", "user-scenes/" + id + "/publish-preview"},
             {"POST", "user-scenes/" + id + "/publish"}, {"POST", "user-scenes/" + id + "/publish-tenant"},
             {"POST", "user-scenes/prompt-draft"}}) {
        auto answer = call(method, path, method == "POST" ? R"({"labelKey":"x"})" : "");
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_EQ(answer.body["error"], "只读权限不能创建或启用插件") << path;
    }
}

}  // namespace
}  // namespace corvane
