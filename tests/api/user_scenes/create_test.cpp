// Creating scenes against the gateway stand-in: every refusal stores nothing, a created scene is
// answered at once while its refinement still waits for the AI service, and the refinement
// writes once, only over the row as creation left it.
#include "api/user_scenes/create.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "scene_writes_world.h"

namespace corvane {
namespace {

using nlohmann::json;

constexpr const char* kCreatedAt = "2026-02-03T04:05:06.789Z";

// A clock that starts at kCreatedAt in every test and moves one second per reading.
std::atomic<int> g_ticks{0};
// The post-increment makes the first reading exactly kCreatedAt and the second one second later,
// so a test can tell creation's stamp (04:05:06.789) from the refinement's (04:05:07.789). The
// counter is atomic because the refinement takes its reading on its own thread.
SysTime ticking_now() { return *parse_rfc3339(kCreatedAt) + std::chrono::seconds(g_ticks++); }

// Matches the starter that SceneHooks takes, but drops the function without running it and reports
// failure, so creation meets a refinement that cannot begin.
Result<std::thread> refuse_thread(std::string, std::function<void()>) {
    return fail("failed to spawn thread");
}

class SceneCreation : public test_support::SceneWritesWorld {
protected:
    // Takes no hooks, so tests that assert exact times or replace the thread starter use
    // create_at_fixed_time instead.
    test_support::ApiWorld::Answer create(const json& body) { return call("POST", "user-scenes", body.dump()); }

    // Creation with a fixed clock, straight through the handler.
    json create_at_fixed_time(const json& body, SceneThreadStarter starter = nullptr) {
        ApiRequest request;
        request.method = "POST";
        request.segments = {"user-scenes"};
        request.body = body.dump();
        // Only the clock is fixed here. A null starter still leads to a refinement, which is why
        // callers that pass none go on to wait for its PATCH.
        SceneHooks hooks{ticking_now};
        hooks.start_thread = starter;
        ApiReply reply = create_user_scene(state, request, hooks);
        // get_if gives null when the reply holds another form. A helper that returns a value
        // cannot use ASSERT, so it returns JSON null and each caller's is_object() assertion stops
        // the test there.
        auto* answer = std::get_if<JsonReply>(&reply.form);
        EXPECT_NE(answer, nullptr);
        if (answer == nullptr) return nullptr;
        EXPECT_EQ(answer->status, 201) << answer->value.dump();
        return json(answer->value);
    }

    // g_ticks outlives the fixture, so without this reset the exact timestamps expected below
    // would depend on which tests had run earlier in the process.
    void SetUp() override {
        SceneWritesWorld::SetUp();
        g_ticks = 0;
    }

    // Counts PATCH requests as sent, whether or not their filter matched a row. A test that cares
    // about the effect must also read stored_scene.
    std::vector<json> scene_patches() { return requests_to("*/user_scenes", "PATCH"); }
    std::size_t scene_inserts() { return requests_to("*/user_scenes", "POST").size(); }
};

TEST_F(SceneCreation, RefusalsStoreNothing) {
    // The sender is a public mailbox, so choosing this mail as a sample gives no usable domain.
    // Its row below adds a qq.com address, so both sources of senders come up empty together.
    const std::string free_mail = add_mail("Hi", "friend@gmail.com");
    struct Row {
        const char* what;
        std::string body;
        int status;
        std::string error;
    };
    // Prompt length is counted in characters after trimming: " 一 " is one character though it
    // takes three bytes in UTF-8, and 201 is one past the upper bound. Bodies that are no JSON
    // object get the same message as a bad prompt.
    const Row rows[] = {
        {"not JSON", "{oops", 400, "说明要 2 到 200 个字"},
        {"a JSON array", "[1]", 400, "说明要 2 到 200 个字"},
        {"a prompt of one character", json{{"prompt", " 一 "}}.dump(), 400, "说明要 2 到 200 个字"},
        {"a prompt of 201 characters", json{{"prompt", std::string(201, 'p')}}.dump(), 400, "说明要 2 到 200 个字"},
        {"only public senders",
         json{{"prompt", "订单"}, {"emailIds", {free_mail}}, {"senderAddresses", {"x@qq.com"}}}.dump(), 400,
         "要勾选样例邮件或填写发件地址（公共邮箱不算），插件靠发件域名认邮件"},
        {"no senders at all", json{{"prompt", "订单"}}.dump(), 400,
         "要勾选样例邮件或填写发件地址（公共邮箱不算），插件靠发件域名认邮件"},
    };
    for (const Row& row : rows) {
        auto answer = call("POST", "user-scenes", row.body);
        EXPECT_EQ(answer.status, row.status) << row.what;
        EXPECT_EQ(answer.body["error"], row.error) << row.what;
    }
    EXPECT_EQ(scene_inserts(), 0u);
}

TEST_F(SceneCreation, TwentyScenesFillASpace) {
    // The personal space is full when the second round starts, yet the team space still takes its
    // twentieth scene, so each space has its own count.
    for (const std::string& space : {personal, sales}) {
        use_space(space);
        // Nineteen rows are seeded, so the first create fills the twentieth place and the second
        // one is refused.
        for (int i = 0; i < 19; ++i) scene_row();
        auto answer = create({{"prompt", "订单通知"}, {"senderAddresses", {"shop@shop.example"}}});
        ASSERT_EQ(answer.status, 201) << answer.raw.body;
        // Clears the recorded requests. The accepted creation has already sent its insert, which
        // would otherwise be counted in the zero expected after the refusal.
        standin->control("DELETE", "requests");
        answer = create({{"prompt", "订单通知"}, {"senderAddresses", {"shop@shop.example"}}});
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body["error"],
                  space == personal ? "每个账户最多 20 个自定义插件" : "每个团队最多 20 个自定义插件");
        EXPECT_EQ(scene_inserts(), 0u);
    }
}

TEST_F(SceneCreation, TheStoredSceneAndItsReply) {
    const std::string mail = add_mail("Order 12 shipped", "shop@shop.example");
    // With the AI answer held back, the refinement cannot finish, so the count of one and the
    // empty patch list further down do not depend on thread timing.
    hold_draft();
    auto answer = create({{"prompt", "  发货通知  "},
                          {"name", " A "},
                          {"description", std::string(250, 'd')},
                          {"icon", "NoSuchIcon"},
                          {"emailIds", {mail}},
                          {"senderAddresses", {"\"Shop Team\" <team@shop.example>", "x@gmail.com"}}});
    ASSERT_EQ(answer.status, 201) << answer.raw.body;
    const json& item = answer.body["item"];
    // A public address among usable ones does not refuse the scene: it is left out of the senders
    // and its domain is reported back.
    EXPECT_EQ(answer.body["droppedPublic"], json({"gmail.com"}));
    EXPECT_EQ(answer.body["aiPending"], true);
    EXPECT_EQ(item["enabled"], false);
    EXPECT_EQ(item["status"], "draft");
    EXPECT_EQ(item["canEdit"], true);
    EXPECT_EQ(item["mine"], true);
    EXPECT_EQ(item["name"], "发货通知");  // " A " is no name: the draft's stands
    EXPECT_EQ(item["description"], std::string(200, 'd'));
    EXPECT_EQ(item["icon"], "Tags");
    EXPECT_EQ(item["prompt"], "发货通知");
    // The sample's sender and the typed address share a domain, which is listed once although both
    // addresses stay in senders.
    EXPECT_EQ(item["definition"]["domains"], json({"shop.example"}));
    EXPECT_EQ(item["definition"]["sampleEmailIds"], json({mail}));
    // Senders of sample mails come before typed ones. The quotes around a display name are
    // removed, and a sender without a name gets null.
    EXPECT_EQ(item["definition"]["senders"],
              json({{{"address", "shop@shop.example"}, {"name", nullptr}},
                    {{"address", "team@shop.example"}, {"name", "Shop Team"}}}));

    const json stored = stored_scene(item["id"]);
    EXPECT_EQ(stored["team_id"], nullptr);
    EXPECT_EQ(stored["created_by"], profile_id);
    // The two stamps must be equal, because the refinement finds an untouched row by comparing
    // updated_at with the creation time.
    EXPECT_EQ(stored["created_at"], stored["updated_at"]);
    // The reply came while the refinement still waits for the AI service.
    EXPECT_EQ(running_scene_refinements(), 1u);
    EXPECT_TRUE(scene_patches().empty());

    // A 50-character name is cut to 40.
    auto named = create({{"prompt", "发货通知"}, {"name", std::string(50, 'n')}, {"senderAddresses", {"a@shop.example"}}});
    ASSERT_EQ(named.status, 201) << named.raw.body;
    EXPECT_EQ(named.body["item"]["name"], std::string(40, 'n'));
}

TEST_F(SceneCreation, TheRefinementWritesOnlyWhatTheUserDidNotSupply) {
    const std::string mail = add_mail("Flight AB12 changed", "trips@air.example");
    const int held = hold_draft();
    // The name is supplied while the description and icon are not, so the one write has to skip
    // the first and fill in the other two.
    const json created = create_at_fixed_time(
        {{"prompt", "航班变更"}, {"name", "My flights"}, {"emailIds", {mail}}});
    ASSERT_TRUE(created.is_object());
    const std::string id = created["item"]["id"];
    // Once the call has arrived, draft_calls()[0] exists for the next line, and the refinement is
    // known to be waiting on the held answer.
    wait_for_draft_calls(1);
    EXPECT_EQ(draft_calls()[0]["body"]["resource"]["id"], id);
    script_draft({{"body",
                   {{"success", true},
                    {"data", {{"name", "AI name"}, {"description", "AI description"}, {"icon", "Plane"}}}}}});
    release(held);
    // The write happens on another thread, so the patches can be counted only after that thread is
    // done.
    wait_refinements();

    const auto patches = scene_patches();
    ASSERT_EQ(patches.size(), 1u);
    const std::string search = patches[0]["search"];
    // This filter makes the write conditional: a row whose updated_at has moved on matches
    // nothing. The colons of the time appear as %3A in the query.
    EXPECT_NE(search.find("updated_at.eq=2026-02-03T04%3A05%3A06.789Z"), std::string::npos) << search;
    EXPECT_EQ(patches[0]["body"]["updated_at"], "2026-02-03T04:05:07.789Z");
    const json& write = patches[0]["body"];
    // The supplied name is missing from the body altogether, not sent again with its old value.
    EXPECT_FALSE(write.contains("name"));
    EXPECT_EQ(write["description"], "AI description");
    EXPECT_EQ(write["icon"], "Plane");
    const json stored = stored_scene(id);
    EXPECT_EQ(stored["name"], "My flights");
    EXPECT_EQ(stored["description"], "AI description");
    EXPECT_EQ(stored["definition_json"]["sampleEmailIds"], json({mail}));
    EXPECT_EQ(stored["definition_json"]["senders"][0]["address"], "trips@air.example");
}

TEST_F(SceneCreation, AnEditMadeMeanwhileWins) {
    const int held = hold_draft();
    const json created = create_at_fixed_time({{"prompt", "航班变更"}, {"senderAddresses", {"a@air.example"}}});
    ASSERT_TRUE(created.is_object());
    const std::string id = created["item"]["id"];
    wait_for_draft_calls(1);
    // Made while the AI answer is held, so the edit surely falls between creation and the
    // refinement's write. It moves updated_at away from kCreatedAt, which is the value the
    // refinement filters on.
    auto edited = call("PATCH", "user-scenes/" + id, json{{"name", "Edited name"}}.dump());
    ASSERT_EQ(edited.status, 200) << edited.raw.body;
    release(held);
    wait_refinements();
    EXPECT_EQ(scene_patches().size(), 2u);  // the edit's and the refinement's, which matched nothing
    EXPECT_EQ(stored_scene(id)["name"], "Edited name");
    EXPECT_EQ(stored_scene(id)["updated_at"], edited.body["item"]["updatedAt"]);
}

TEST_F(SceneCreation, AFailedAiCallStillWritesTheRulesOnlyDefinitionOnce) {
    test_support::LogCapture log;
    const std::string mail = add_mail("Order 7", "shop@shop.example");
    // Scripted before creation because nothing is held here: the refinement may call the AI
    // service as soon as it starts.
    script_draft({{"body", {{"success", false}, {"code", "AI_FORBIDDEN"}}}});
    const json created = create_at_fixed_time({{"prompt", "发货通知"}, {"emailIds", {mail}}});
    ASSERT_TRUE(created.is_object());
    wait_refinements();
    const auto patches = scene_patches();
    ASSERT_EQ(patches.size(), 1u);
    const json& write = patches[0]["body"];
    EXPECT_EQ(write["definition_json"]["domains"], json({"shop.example"}));
    EXPECT_EQ(write["definition_json"]["sampleEmailIds"], json({mail}));
    EXPECT_EQ(write["definition_json"]["senders"], json({{{"address", "shop@shop.example"}, {"name", nullptr}}}));
    EXPECT_NE(write["updated_at"], kCreatedAt);
    // No name was supplied, so the write carries the draft's own, taken from the prompt.
    EXPECT_EQ(write["name"], "发货通知");
    EXPECT_EQ(lines_with(log, "[USER_SCENES] 起草没用上模型："), 1u);
}

TEST_F(SceneCreation, ARefusedDraftLeavesTheSavedDefinition) {
    // The AI answers nothing usable, so the draft is the rules-only one, built from more sender
    // domains than a scene may hold: the check of a saved definition refuses it.
    test_support::LogCapture log;
    script_draft({{"body", {{"success", false}, {"code", "AI_FORBIDDEN"}}}});
    const json before = scene_row();
    const std::string id = before["id"];
    // The job is built by hand and run on the test's own thread, so there is no creation to set up
    // and no refinement to wait for.
    SceneRefineJob job;
    job.id = id;
    job.organization_id = before["organization_id"];
    // Taking the row's current stamp makes it count as untouched since creation, so only the
    // refused definition can be the reason that nothing is written.
    job.created_at = before["updated_at"];
    job.prompt = "发货通知";
    // Gives shop0 to shop200, which is 201 different domains and one more than the limit.
    for (int i = 0; i < 201; ++i) job.sender_texts.push_back(fmt::format("a@shop{}.example", i));
    refine_scene_in_background(state, job);
    EXPECT_EQ(draft_calls().size(), 1u);
    EXPECT_TRUE(scene_patches().empty());
    EXPECT_EQ(stored_scene(id)["definition_json"], before["definition_json"]);
    EXPECT_EQ(stored_scene(id)["updated_at"], before["updated_at"]);
    EXPECT_EQ(lines_with(log, "[USER_SCENES] 后台完善插件配置失败 " + id + "：发件域名最多 200 个"), 1u);
}

TEST_F(SceneCreation, NoRefinementOutsideTheCreatorsPersonalSpace) {
    // A scene of a team space keeps its rules-only definition.
    use_space(sales);
    ASSERT_TRUE(create_at_fixed_time({{"prompt", "发货通知"}, {"senderAddresses", {"a@shop.example"}}}).is_object());
    // Without this wait a refinement started by mistake could send its requests after the two
    // checks for emptiness.
    wait_refinements();
    EXPECT_TRUE(scene_patches().empty());
    EXPECT_TRUE(draft_calls().empty());

    // A job of another organisation than the one the creator is in now.
    use_space(personal);
    SceneRefineJob job;
    job.id = new_uuid_v4();
    // The mismatch has to end the job before the AI service is asked, which the empty
    // draft_calls() shows.
    job.organization_id = other_org;
    job.created_at = kCreatedAt;
    job.prompt = "发货通知";
    job.sender_texts = {"a@shop.example"};
    refine_scene_in_background(state, job);
    EXPECT_TRUE(scene_patches().empty());
    EXPECT_TRUE(draft_calls().empty());
}

TEST_F(SceneCreation, ARefinementThatCannotStartLeavesTheSceneAndOneLine) {
    test_support::LogCapture log;
    const json created =
        create_at_fixed_time({{"prompt", "发货通知"}, {"senderAddresses", {"a@shop.example"}}}, refuse_thread);
    ASSERT_TRUE(created.is_object());
    // A refinement that never started must not stay in the running count.
    EXPECT_EQ(running_scene_refinements(), 0u);
    EXPECT_TRUE(stored_scene(created["item"]["id"]).is_object());
    EXPECT_EQ(lines_with(log, "[USER_SCENES] 后台完善插件配置没有启动："), 1u);
}

}  // namespace
}  // namespace corvane
