// Redrafting a scene, listing candidate sample mails and taking a shared scene down, against the
// gateway stand-in: what a redraft keeps of the stored definition, which mails may be listed or
// drafted from, who may change a scene in which space, and what a failed write leaves behind.
#include "api/user_scenes/redraft.h"

#include <gtest/gtest.h>

#include "api/user_scenes/mail_views.h"
#include "api/user_scenes/samples.h"
#include "scene_writes_world.h"

namespace corvane {
namespace {

using nlohmann::json;

class SceneRedraft : public test_support::SceneWritesWorld {
protected:
    // The body goes out as raw text, not as a JSON value, so that a test can also send something
    // that does not parse.
    test_support::ApiWorld::Answer redraft(const std::string& id, const std::string& body) {
        return call("POST", "user-scenes/" + id + "/redraft", body);
    }
    test_support::ApiWorld::Answer take_down(const std::string& id) {
        return call("POST", "user-scenes/" + id + "/take-down");
    }
    // The query carries its own question mark and must already be percent-encoded; an empty string
    // asks for the plain list.
    test_support::ApiWorld::Answer samples(const std::string& query) {
        return call("GET", "user-scenes/samples" + query);
    }
    // With the draft service answering 500 a redraft is still expected to succeed, so the saved
    // definition follows from the seeded mails and the request alone and can be compared exactly.
    void fail_draft() { script_draft({{"status", 500}, {"body", {{"message", "down"}}}}); }
    // Seeds one label the caller cannot see and one open to everyone. The visible profile of
    // "secret" is a fresh random id, so it cannot be the caller's. Both rows take the team that is
    // active at the time of the call, so a later change of space leaves them behind.
    void seed_hidden_label() {
        standin->seed({{"rows",
                        {{"email_labels",
                          {{{"organization_id", org}, {"team_id", active_team()}, {"key", "secret"}, {"name", "Secret"},
                            {"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}},
                           {{"organization_id", org}, {"team_id", active_team()}, {"key", "bills"}, {"name", "Bills"},
                            {"visibility", "everyone"}}}}}}});
    }
    // Keeps the order of the items, so comparing the result checks the sorting as well as which
    // mails are present.
    static std::vector<std::string> ids_of(const json& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item["id"]);
        return out;
    }
};

TEST_F(SceneRedraft, ARedraftTakesTheNewSamplesAndKeepsWhatTheyDoNotGive) {
    // The stored domain acme.example differs from the samples' shop.example, which lets the checks
    // below tell a replaced list from a kept one.
    const json row = scene_row("", {{"definition_json",
                                     {{"domains", {"acme.example"}},
                                      {"senderAddresses", {"billing@acme.example"}},
                                      {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}}}},
                                      {"matterKey", {"title"}}}}});
    const std::string id = row["id"];
    std::vector<std::string> mails;
    for (int i = 0; i < 12; ++i) mails.push_back(add_mail("Invoice " + std::to_string(i), "bills@shop.example"));
    const std::string deleted = add_mail("Gone", "x@shop.example", "b", {{"deleted_at", "2026-01-01T00:00:00Z"}});
    // The space is switched only to place one mail in another team. Without the switch back, the
    // redraft would run in the sales team too.
    use_space(sales);
    const std::string other_team = add_mail("Sales", "y@shop.example");
    use_space(personal);

    // 12 text ids (and a number) use the first 10 texts; a deleted mail and one of another team are not found.
    json ids = json::array({deleted, other_team, 5});
    // The usable mails come after the deleted mail, the other team's mail and the number, so the
    // unusable texts take up places within the limit of ten.
    for (const auto& mail : mails) ids.push_back(mail);
    fail_draft();
    auto answer = redraft(id, json{{"emailIds", ids}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    json stored = stored_scene(id);
    // The request held no prompt, so the stored one has to survive.
    EXPECT_EQ(stored["prompt"], "old prompt");
    EXPECT_EQ(stored["definition_json"]["domains"], json({"shop.example"}));
    // The first ten texts are the deleted mail, the other team's mail and mails 0 to 7. The first
    // two are not found, which leaves eight ids, in the order they were sent.
    EXPECT_EQ(stored["definition_json"]["sampleEmailIds"],
              json(std::vector<std::string>(mails.begin(), mails.begin() + 8)));
    EXPECT_EQ(answer.body["item"]["definition"]["domains"], json({"shop.example"}));
    EXPECT_EQ(answer.body["droppedPublic"], json::array());

    // Only public senders: the stored domains stay and the public ones are reported.
    const std::string gmail = add_mail("Hi", "someone@gmail.com");
    // A reply that reports success but carries plain text as its data must not fail the redraft
    // either.
    script_draft({{"body", {{"success", true}, {"data", "garbage"}}}});
    answer = redraft(id, json{{"emailIds", {gmail}}, {"prompt", "  账单 提醒  "}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    stored = stored_scene(id);
    // The outer blanks are trimmed and the one between the words stays.
    EXPECT_EQ(stored["prompt"], "账单 提醒");
    // The kept domain is the one saved by the redraft above, not the acme.example the scene began
    // with.
    EXPECT_EQ(stored["definition_json"]["domains"], json({"shop.example"}));
    EXPECT_EQ(answer.body["droppedPublic"], json({"gmail.com"}));

    // A body that is not JSON redrafts from the stored prompt and domains; blanks as the prompt
    // give the empty prompt, which the save refuses without writing.
    EXPECT_EQ(redraft(id, "{not json").status, 200);
    EXPECT_EQ(stored_scene(id)["definition_json"]["domains"], json({"shop.example"}));
    // The whole row is kept for comparison, so a refused save that touched any column, even a
    // timestamp, would show.
    const json before = stored_scene(id);
    answer = redraft(id, json{{"prompt", "   "}}.dump());
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(stored_scene(id), before);

    // Bad ids answer before any scene read.
    for (const std::string& bad : {std::string(36, 'a'), std::string(32, 'a')}) {
        // Clearing the log makes the check after the loop speak for these two requests only. The
        // ids are 36 letters without hyphens, which has the right length but the wrong shape, and
        // 32 hex digits without hyphens.
        standin->control("DELETE", "requests");
        for (const auto& reply : {redraft(bad, "{}"), take_down(bad)}) {
            EXPECT_EQ(reply.status, 404) << bad;
            EXPECT_EQ(reply.body["error"], "插件不存在");
        }
        EXPECT_TRUE(standin->requests("*/user_scenes").empty()) << bad;
    }
}

TEST_F(SceneRedraft, AHiddenSampleIsNeitherDraftedFromNorASender) {
    // The label has to be seeded in the same team as the mail that carries its key, or nothing
    // would mark that mail as hidden.
    seed_hidden_label();
    const std::string hidden = add_mail("Hidden", "boss@hidden.example", "b", {{"ai_labels", {"secret"}}});
    const std::string open = add_mail("Open", "clerk@open.example");
    const json row = scene_row();
    const std::string id = row["id"];
    fail_draft();
    // The hidden mail is sent first, so if it were let through its domain would lead the list. The
    // typed sender has a display name around its address, which must be split into the two parts.
    auto answer = redraft(id, json{{"emailIds", {hidden, open}}, {"senderAddresses", {"Desk <desk@typed.example>"}}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const json definition = stored_scene(id)["definition_json"];
    // Domains of the sample mails come before those of typed addresses.
    EXPECT_EQ(definition["domains"], json({"open.example", "typed.example"}));
    EXPECT_EQ(definition["sampleEmailIds"], json({open}));
    // This stops the test on a wrong size, because the next line reads the second element.
    ASSERT_EQ(definition["senders"].size(), 2u);
    EXPECT_EQ(definition["senders"][1], json({{"address", "desk@typed.example"}, {"name", "Desk"}}));
    // It was read: the client hides it, not the gateway.
    bool read = false;
    // The id is looked for anywhere in the raw query text, so the check does not depend on how the
    // filter is written.
    for (const auto& request : requests_to("*/email_messages", "GET"))
        read = read || request["search"].get<std::string>().find(hidden) != std::string::npos;
    EXPECT_TRUE(read);
}

TEST_F(SceneRedraft, ASceneThatRunsHasItsSamplesClaimedAgain) {
    // The mail already has a processing time, so the claim expected below shows that earlier
    // processing does not keep a sample from being queued again.
    const std::string mail = add_mail("Invoice", "bills@shop.example", "b", {{"ai_processed_at", "2026-01-01T00:00:00Z"}});
    const json row = scene_row();
    const std::string id = row["id"];
    // The enable row names the scene by id, so it can be seeded only once the scene exists.
    standin->seed({{"rows", {{"organization_user_scene_enables",
                              {{{"organization_id", org}, {"scene_id", id}, {"enabled", true}}}}}}});
    fail_draft();
    auto answer = redraft(id, json{{"emailIds", {mail}}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const auto claims = requests_to("*/rpc/enqueue_worker_job", "POST");
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0]["body"]["p_email_message_id"], mail);

    // The queueing call fails once, after the definition is saved. The redraft must still answer
    // 200, and the failure shows only in the log.
    standin->fault({{"path", "*/rpc/enqueue_worker_job"}, {"status", 500}, {"times", 1}});
    // The capture starts after the first redraft, so the single line counted below comes from the
    // second one.
    test_support::LogCapture log;
    fail_draft();
    answer = redraft(id, json{{"emailIds", {mail}}}.dump());
    EXPECT_EQ(answer.status, 200) << answer.raw.body;
    // The line has to name the scene; the error text after the colon is left open.
    EXPECT_EQ(lines_with(log, "[USER_SCENE] 保存插件后排样例认领失败 " + id + "："), 1u);
}

TEST_F(SceneRedraft, TakingDownWritesTheStatusAgainEachTime) {
    const json row = scene_row();
    const std::string id = row["id"];
    auto answer = take_down(id);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["item"]["status"], "taken_down");
    const json first = stored_scene(id);
    EXPECT_EQ(first["status"], "taken_down");
    ASSERT_EQ(take_down(id).status, 200);
    // A changed time proves that the second call wrote the row again instead of stopping at a
    // status that was already set.
    EXPECT_NE(stored_scene(id)["updated_at"], first["updated_at"]);

    // A PATCH that answers no row shows the scene as read before; a failed one changes nothing.
    const json other = scene_row("", {{"status", "public"}});
    // The fault answers in place of the write, so the row stays public. With an empty array there
    // is no updated row to show, and the reply falls back on the one read earlier.
    standin->fault({{"path", "*/user_scenes"}, {"method", "PATCH"}, {"status", 200}, {"body", json::array()}, {"times", 1}});
    answer = take_down(other["id"]);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["item"]["status"], "public");
    standin->fault({{"path", "*/user_scenes"}, {"method", "PATCH"}, {"status", 500}, {"times", 1}});
    EXPECT_EQ(take_down(other["id"]).status, 502);
    // This covers both faulted writes, since neither may have reached the row.
    EXPECT_EQ(stored_scene(other["id"])["status"], "public");
}

TEST_F(SceneRedraft, SamplesListTheNewestTheSearchedOrALabelsMail) {
    seed_hidden_label();
    // The clock is read once, so at(29) gives the same text when the mail is seeded and when the
    // reply is compared.
    const auto now = std::chrono::system_clock::now();
    // The ages of 29 and 31 days lie on either side of the 30-day limit.
    const auto at = [&](int days) { return format_rfc3339_millis(now - std::chrono::hours(24 * days)); };
    const std::string fresh = add_mail("Invoice MARCH", "bills@shop.example", "b",
                                       {{"received_at", at(29)}, {"sender_name", "Shop"}, {"ai_labels", {"bills"}}});
    const std::string stale = add_mail("Old invoice", "bills@shop.example", "b", {{"received_at", at(31)}});
    const std::string unreadable = add_mail("Odd", "x@odd.example", "b", {{"received_at", "yesterday"}});
    // At one day old this mail is the newest with a readable date, so only its label can explain
    // why it is missing from the list.
    const std::string hidden = add_mail("Invoice secret", "boss@shop.example", "b",
                                        {{"received_at", at(1)}, {"ai_labels", {"secret"}}});

    auto answer = samples("");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["days"], 30);
    const json& items = answer.body["items"];
    // An unreadable time sorts as text, after every date.
    ASSERT_EQ(ids_of(items), std::vector<std::string>({unreadable, fresh, stale}));
    // Comparing the whole item also catches a field too many, and receivedAt must come back as the
    // very text that was stored.
    EXPECT_EQ(items[1], json({{"id", fresh}, {"subject", "Invoice MARCH"}, {"senderName", "Shop"},
                              {"senderAddress", "bills@shop.example"}, {"receivedAt", at(29)}, {"old", false}}));
    // A time that cannot be read counts as old.
    EXPECT_EQ(items[0]["old"], true);
    // Age only marks a mail: at 31 days it is flagged but still listed.
    EXPECT_EQ(items[2]["old"], true);
    EXPECT_EQ(answer.body["picked"], json::array());

    struct Row {
        const char* what;
        std::string query;
        std::vector<std::string> items;
    };
    // The text is 7 + 93 = 100 characters long, and the search is expected to keep the first 80,
    // "invoice" and 73 of the x.
    const std::string long_search = "invoice" + std::string(93, 'x');
    // " INVOICE " is trimmed and matched without regard to case, and the hidden "Invoice secret"
    // stays out. The second query decodes to a percent sign, an underscore and a backslash; once
    // these are removed nothing is left to search for, so the full list returns. In the last row
    // "odd" would match another mail, but the label alone picks the result.
    const Row rows[] = {
        {"search in capitals", "?q=%20INVOICE%20", {fresh, stale}},
        {"pattern characters only", "?q=%25_%5C", {unreadable, fresh, stale}},
        {"a sender address", "?q=bills%40shop", {fresh, stale}},
        {"the label decides over q", "?labelKey=bills&q=odd", {fresh}},
    };
    for (const Row& row : rows) {
        answer = samples(row.query);
        ASSERT_EQ(answer.status, 200) << row.what << answer.raw.body;
        EXPECT_EQ(ids_of(answer.body["items"]), row.items) << row.what;
    }
    // The earlier table also queried the feed, so the log is emptied before counting one request.
    standin->control("DELETE", "requests");
    EXPECT_EQ(samples("?q=" + long_search).status, 200);
    const auto searched = standin->requests("*/inbox_feed");
    ASSERT_EQ(searched.size(), 1u);
    bool cut = false;
    // The filter is searched for among the name and value pairs, since its position in the query
    // does not matter.
    for (const auto& pair : searched[0]["query"])
        cut = cut || (pair[0] == "search_text.like" && pair[1] == "%" + long_search.substr(0, 80) + "%");
    EXPECT_TRUE(cut) << searched[0]["query"].dump();

    // The label exists, yet the reply is a 404 whose message covers both an absent label and one
    // the caller may not see.
    answer = samples("?labelKey=secret");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body["error"], "这个分类不存在或你看不到");

    // Picked: at most 10 valid ids; a hidden mail is not among them.
    std::string picked = hidden + "," + fresh + ",{" + stale + "}," + " " + stale + "," + "0123456789abcdef0123456789abcdef";
    // The braced, blank-led and hyphenless ids are not valid and use up no place. The ten that
    // count are the hidden mail, the fresh one and eight of these random ids.
    for (int i = 0; i < 11; ++i) picked += "," + new_uuid_v4();
    // This mail is visible and its id valid, but it comes fourteenth among the valid ids, so its
    // absence proves the limit.
    picked += "," + unreadable;
    answer = samples("?ids=" + picked);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(ids_of(answer.body["picked"]), std::vector<std::string>({fresh}));
}

TEST(ScenePickedIds, OnlyWholeUuidsUpToTen) {
    const std::string a = "11111111-1111-4111-8111-111111111111";
    struct Row {
        std::string text;
        std::vector<std::string> ids;
    };
    // Duplicates stay and empty pieces are skipped, while a blank or a brace next to an id spoils
    // it because nothing is trimmed.
    const Row rows[] = {
        {"", {}},
        {a, {a}},
        {a + "," + a, {a, a}},
        {" " + a, {}},
        {a + " ", {}},
        {"{" + a + "}", {}},
        {"11111111111141118111111111111111", {}},
        {",," + a + ",", {a}},
    };
    for (const Row& row : rows) EXPECT_EQ(picked_sample_ids(row.text), row.ids) << row.text;
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += (i ? "," : "") + a;
    EXPECT_EQ(picked_sample_ids(twelve).size(), 10u);
    // Only the type decides: the number and the null are dropped, the empty text is kept.
    EXPECT_EQ(json_array_texts(json({"a", 1, "", nullptr, "b"})), std::vector<std::string>({"a", "", "b"}));
    EXPECT_TRUE(json_array_texts(json("a")).empty());
}

// Who may redraft and take down, in each space.
class SceneRedraftRights : public SceneRedraft {};

TEST_F(SceneRedraftRights, CreatorsAndManagersOnlyInATeam) {
    const std::string someone = new_uuid_v4();
    struct Row {
        const char* what;
        bool personal_space;
        std::string creator;  // empty: Ann
        std::string tenant_role;
        bool allowed;
    };
    // In the personal space the creator does not matter. In a team a plain member needs to be the
    // creator, while an admin or owner does not.
    const Row rows[] = {
        {"personal space, someone else's scene", true, someone, "member", true},
        {"team, Ann's own scene", false, "", "member", true},
        {"team, someone else's scene", false, someone, "member", false},
        {"team, account admin", false, someone, "admin", true},
        {"team, account owner", false, someone, "owner", true},
    };
    for (const Row& row : rows) {
        standin->control("PATCH", "rows/organization_members?profile_id.eq=" + profile_id, {{"role", row.tenant_role}});
        // The space is chosen before the scene is seeded, so that the scene and both requests
        // share it.
        use_space(row.personal_space ? personal : sales);
        const json scene = scene_row(row.creator.empty() ? profile_id : row.creator);
        const std::string id = scene["id"];
        fail_draft();
        auto redrafted = redraft(id, "{}");
        auto taken = take_down(id);
        if (row.allowed) {
            EXPECT_EQ(redrafted.status, 200) << row.what << redrafted.raw.body;
            EXPECT_EQ(taken.status, 200) << row.what << taken.raw.body;
        } else {
            EXPECT_EQ(redrafted.status, 403) << row.what;
            EXPECT_EQ(redrafted.body["error"], "只有创建者或团队管理者可以修改插件") << row.what;
            EXPECT_EQ(taken.status, 403) << row.what;
            EXPECT_EQ(taken.body["error"], "只有创建者或团队管理者可以下架插件") << row.what;
            // The refused take-down must leave the status the scene was seeded with.
            EXPECT_EQ(stored_scene(id)["status"], "draft") << row.what;
        }
    }
}

class SceneRedraftReadOnly : public SceneRedraft {
protected:
    std::string sales_role() const override { return "viewer"; }
};

TEST_F(SceneRedraftReadOnly, AReadOnlyMemberChangesNothing) {
    // The viewer role applies to the sales team, so the requests have to be made there.
    use_space(sales);
    const json scene = scene_row();
    // Listing samples only reads, yet it is refused with the same message as the two writes.
    for (const auto& answer : {redraft(scene["id"], "{}"), take_down(scene["id"]), samples("")}) {
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.body["error"], "只读权限不能创建或启用插件");
    }
}

}  // namespace
}  // namespace corvane
