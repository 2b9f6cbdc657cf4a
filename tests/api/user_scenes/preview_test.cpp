// Previewing a scene against the gateway stand-in: which definition runs, which recent mails it
// catches by sender domain, the samples' titles, whose scenes may be previewed; and the template
// renderer the titles come from.
#include "api/user_scenes/preview.h"

#include "api/user_scenes/definition.h"

#include <gtest/gtest.h>

#include "scene_writes_world.h"

namespace corvane {
namespace {

using nlohmann::json;

TEST(SceneTemplate, FillsKnownTextPlaceholdersAndFoldsWhiteSpace) {
    // "n" is a number and "empty" an empty text, and both render as nothing. "brace" holds a text
    // that itself looks like a placeholder.
    const json values = {{"brace", "{title}"}, {"title", "电费"}, {"due", "2026-05-01"}, {"n", 3}, {"empty", ""}, {"emoji", "🎉 好"}};
    struct Row {
        std::string template_text, rendered;
    };
    // The nested rows fix what becomes of a placeholder that filling creates: it is blanked, not
    // filled. "{brace}" turns into "{title}" and then into nothing, not into "电费". "{{a}b} z"
    // loses the unknown {a}, leaving "{b} z", then "z". "{{title}x}" keeps its outer braces, since
    // "电费x" is no valid name.
    const Row rows[] = {
        {"{title} 在 {due} 前", "电费 在 2026-05-01 前"},
        {"{missing}{title}", "电费"},
        {"  {n}  件 {empty} 事  ", "件 事"},
        {"{emoji}{title}", "🎉 好电费"},
        {"{ title} {1x} {_a} {a-b}", "{ title} {1x} {_a} {a-b}"},
        {"a\t\n b", "a b"},
        {"{" + std::string(41, 'a') + "}", "{" + std::string(41, 'a') + "}"},
        {"", ""},
        {"{{title}x}", "{电费x}"},
        {"{{a}b} z", "z"},
        {"{brace}", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(render_scene_template(row.template_text, values), row.rendered) << row.template_text;
    // With no values at all the placeholder vanishes, and the space it leaves at the front is
    // trimmed.
    EXPECT_EQ(render_scene_template("{title} 提醒", json::object()), "提醒");
}

class ScenePreview : public test_support::SceneWritesWorld {
protected:
    // Times count back from now, because preview looks only at recent mail; fixed dates would drop
    // out of its window as time passes.
    static std::string hours_ago(int hours) {
        return format_rfc3339_millis(std::chrono::system_clock::now() - std::chrono::hours(hours));
    }

    std::string recent_mail(const std::string& subject, const std::string& sender, int hours = 1,
                            json extra = json::object()) {
        // Set after the caller's extras, so the hours argument wins over a received_at passed in
        // extra.
        extra["received_at"] = hours_ago(hours);
        return add_mail(subject, sender, "b", extra);
    }

    // An empty body sends no definition, which leaves the scene's stored one to run.
    test_support::ApiWorld::Answer preview(const std::string& id, const std::string& body = "") {
        return call("POST", "user-scenes/" + id + "/preview", body);
    }

    // A definition with a single text field, "title". The extra pair of braces around the field
    // makes "fields" a list holding one object; with one pair fewer it would be the object itself.
    static json definition(const json& domains, const std::string& title = "{title}") {
        return {{"domains", domains},
                {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}}}},
                {"matterKey", {"title"}},
                {"titleTemplate", title}};
    }
};

TEST_F(ScenePreview, MatchesRecentMailBySenderDomain) {
    // The sender's domain is in capitals and must still match acme.example.
    const std::string upper = recent_mail("Order 1", "SHOP@ACME.EXAMPLE", 1);
    // A subdomain counts as the domain, and a null subject must survive into the sample.
    const std::string deeper = recent_mail("", "a@mail.acme.example", 2, {{"subject", nullptr}});
    // Ends in the same letters as acme.example but has no dot before them, so it is another
    // domain.
    recent_mail("acme order", "a@notacme.example", 3);
    // 31 days old, one day outside the window. Of the four mails only the first two count.
    recent_mail("Order old", "a@acme.example", 24 * 31);
    const json scene = scene_row();
    const std::string id = scene["id"];

    // No body, a null definition and a body that is not JSON all fall back to the stored
    // definition rather than failing.
    for (const std::string& body : {std::string(), std::string(R"({"definition":null})"), std::string("{oops")}) {
        auto answer = preview(id, body);
        ASSERT_EQ(answer.status, 200) << body << answer.raw.body;
        EXPECT_EQ(answer.body["count"], 2) << body;
        // Newest first: the mail of one hour ago stands before that of two. The whole list is
        // compared, so a further member in a sample would fail here too.
        EXPECT_EQ(answer.body["samples"],
                  json({{{"id", upper}, {"subject", "Order 1"}, {"senderAddress", "SHOP@ACME.EXAMPLE"}, {"title", "Order 1"}},
                        {{"id", deeper}, {"subject", nullptr}, {"senderAddress", "a@mail.acme.example"}, {"title", "（无主题）"}}}))
            << body;
    }
    // The definition sent in the body takes the place of the stored one. Its {title} comes out
    // blank, not as the mail's subject, so both titles keep only the fixed words.
    auto fixed = preview(id, json{{"definition", definition({"acme.example"}, "{title} 账单 提醒")}}.dump());
    ASSERT_EQ(fixed.status, 200) << fixed.raw.body;
    EXPECT_EQ(fixed.body["samples"][0]["title"], "账单 提醒");
    EXPECT_EQ(fixed.body["samples"][1]["title"], "账单 提醒");

    // An empty domain list catches nothing; it does not mean every sender.
    auto empty = preview(id, json{{"definition", definition(json::array())}}.dump());
    EXPECT_EQ(empty.body, (json{{"count", 0}, {"samples", json::array()}}));
    // This body is valid JSON, but its definition is a list, so it is refused, unlike the
    // unreadable body above.
    auto refused = preview(id, R"({"definition":[1]})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "配置不对");

    // One read of the newest 400 mails of the last 30 days.
    standin->control("DELETE", "requests");
    // The request log was emptied just before, so the reads counted next belong to this one call.
    ASSERT_EQ(preview(id).status, 200);
    const auto reads = requests_to("*/email_messages", "GET");
    // Must stop the test when it fails, as reads[0] is used right after.
    ASSERT_EQ(reads.size(), 1u);
    const std::string search = reads[0]["search"];
    EXPECT_NE(search.find("limit=400"), std::string::npos) << search;
    EXPECT_NE(search.find("order=received_at.desc"), std::string::npos) << search;
    // Only the presence of the lower bound is checked, since its value moves with the clock.
    EXPECT_NE(search.find("received_at.gte="), std::string::npos) << search;
}

TEST_F(ScenePreview, CountsTheNewest400AndNoHiddenMail) {
    json rows = json::array();
    // Five mails more than one read takes. Their ages run from 1 to 300 hours, all within 30 days,
    // so the limit alone brings the count down to 400.
    for (int i = 0; i < 405; ++i) {
        rows.push_back({{"id", new_uuid_v4()}, {"organization_id", org}, {"team_id", personal},
                        {"subject", fmt::format("Mail {}", i)}, {"sender_address", "a@acme.example"},
                        {"received_at", hours_ago(1 + i % 300)}, {"deleted_at", nullptr}, {"ai_labels", json::array()},
                        {"mailbox_id", "m1"}, {"provider_message_id", fmt::format("p{}", i)}});
    }
    standin->seed({{"rows", {{"email_messages", rows}}}});
    const json scene = scene_row();
    auto answer = preview(scene["id"]);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["count"], 400);
    EXPECT_EQ(answer.body["samples"].size(), 8u);

    // A members-only label that leaves Ann out hides its mail from the count and the samples.
    standin->control("DELETE", "rows/email_messages");
    // The one profile allowed to see the label is a new random id, so it cannot be Ann's.
    const json label = {{"organization_id", org}, {"team_id", personal}, {"key", "secret"}, {"name", "Secret"},
                        {"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}};
    standin->seed({{"rows", {{"email_labels", {label}}}}});
    // Newer than the open mail, so it would come first in the samples if it were not filtered out.
    recent_mail("Hidden", "boss@acme.example", 1, {{"ai_labels", {"secret"}}});
    const std::string open = recent_mail("Open", "clerk@acme.example", 2);
    answer = preview(scene["id"]);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["count"], 1);
    EXPECT_EQ(answer.body["samples"][0]["id"], open);
}

TEST_F(ScenePreview, AnyOrganisationSceneButNoHiddenForeignOne) {
    recent_mail("Order", "a@acme.example");
    // A colleague's unpublished scene of the team "Sales".
    const json colleague = {{"id", new_uuid_v4()}, {"organization_id", org}, {"team_id", sales},
                            {"created_by", new_uuid_v4()}, {"name", "Theirs"}, {"status", "draft"}, {"prompt", "p"},
                            {"definition_json", definition({"acme.example"})}};
    // Matches the colleague's scene in status, prompt and definition, so the different answers
    // below come from where the scene belongs, not from what it holds.
    const json foreign = {{"id", new_uuid_v4()}, {"organization_id", other_org}, {"team_id", elsewhere},
                          {"created_by", new_uuid_v4()}, {"name", "Foreign"}, {"status", "draft"}, {"prompt", "p"},
                          {"definition_json", definition({"acme.example"})}};
    standin->control("PATCH", "settings", {{"sceneReadRule", false}});
    standin->seed({{"rows", {{"user_scenes", {colleague, foreign}}}}});
    auto answer = preview(colleague["id"]);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["count"], 1);
    // The status is the same 404 that an unknown id gets, so it does not reveal that the scene
    // exists.
    auto hidden = preview(foreign["id"]);
    EXPECT_EQ(hidden.status, 404);
    EXPECT_EQ(hidden.body["error"], "插件不存在");
    EXPECT_EQ(preview(new_uuid_v4()).status, 404);
    // As long as a UUID but not one: such an id must end in 404 too, not in a server error.
    EXPECT_EQ(preview(std::string(36, 'x')).status, 404);
}

}  // namespace
}  // namespace corvane
