// Editing guidance items one at a time and publishing against the gateway stand-in and its
// publishing procedure: the refusals in their order, the draft's layout after each publishing
// action, the looser confirmation, the procedure's answer forms, putting back after a failure, and
// the fresh draft kept after a success.
#include "api/guidance/items.h"

#include <gtest/gtest.h>

#include "api/dispatch.h"
#include "api/guidance/page_state.h"
#include "api/guidance/publish.h"
#include "api/guidance/test_runs.h"
#include "guidance_test_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

class GuidanceItems : public test_support::GuidanceWorld {
protected:
    // Calls the handler directly, past the router and its role gate. Errors come back as an object
    // with "status", "error" and "code", successes as the plain reply.
    json act(const json& body) { return json_of(change_guidance_items(state, post(body), clock)); }
    // With no row of that status version() is null, and so is the result; it then counts as empty
    // and example_domains gives an empty list.
    json examples(const std::string& status) { return version(status)["content"]["examples"]; }
    std::vector<std::string> example_domains(const std::string& status) {
        std::vector<std::string> out;
        for (const auto& e : examples(status)) out.push_back(e["sender_domain"]);
        return out;
    }
    // The form a user's request takes, with note, action type and importance at the top level.
    // item() nests them under "expected", but equal values lead to the same key, which is how a
    // copy is recognised.
    static json flat(const std::string& domain, const std::string& action = "fyi", const std::string& importance = "low") {
        return {{"sender_domain", domain}, {"subject", ""}, {"note", ""}, {"action_type", action},
                {"importance", importance}};
    }
    // A draft whose item `key` was tried at its current revision, `looser` or not.
    void mark_item_tested(const std::string& key, bool looser, int revision) {
        // Written straight into the row, past the handler, so the draft's revision stays as it is.
        // seed_version stores revision 4: passing 4 makes the test current, 3 makes it outdated.
        // The whole test_summary is replaced, so one item at a time can be marked.
        const json draft = version("draft");
        standin->control("PATCH", "rows/ai_guidance_versions?id.eq=" + draft["id"].get<std::string>(),
                         {{"test_summary",
                           {{"itemTests", {{key, {{"testedRevision", revision}, {"tested", 1}, {"looser", looser}}}}}}}});
    }
    // Puts a fixed answer in place of the procedure's own for the next `times` calls.
    void script_publish(json body, int times = 1) {
        standin->script({{"name", "publish_ai_guidance_version"}, {"target", "rpc"}, {"reply", {{"body", body}}},
                         {"times", times}});
    }
    std::size_t procedure_calls() { return standin->requests("*/rpc/publish_ai_guidance_version").size(); }

    // A fixed time keeps the runs alike; the fraction makes sure that times with milliseconds are
    // handled too.
    std::function<SysTime()> clock = [] { return *parse_rfc3339("2026-03-02T08:00:00.250Z"); };
    // The two differ in domain and action type, so their keys never meet.
    const json news = item("client.example", "fyi", "low");
    const json other = item("other.example", "noise", "low");
};

TEST_F(GuidanceItems, RefusalsBeforeAnythingIsWritten) {
    // `other` is in both versions and so counts as published; `news` is in the draft alone. The
    // rows below use them for the states an item can be in, and the key "k" for an item that does
    // not exist.
    seed_version("active", json::array({other}));
    seed_version("draft", json::array({other, news}));
    struct Row {
        const char* what;
        json body;
        int status;
        const char* error;
    };
    // The refusals are checked from the outside in: first the action's name, matched with its
    // letter case, then the key, then whether the item can be read, then copies and the item's
    // state. 400 stands for a request that makes no sense, 404 for an unknown item, 409 for a
    // clash with what is stored.
    const Row rows[] = {
        {"an action in other case", {{"action", "Create"}}, 400, "不认识这个操作"},
        {"no action", json::object(), 400, "不认识这个操作"},
        {"no key", {{"action", "delete"}}, 400, "没找到这条资料"},
        {"an empty key", {{"action", "publish"}, {"key", ""}}, 400, "没找到这条资料"},
        {"an unreadable item", {{"action", "create"}, {"example", {{"sender_domain", "not a domain"}}}}, 400,
         "请写这一句，告诉 AI 这类邮件以后怎么判"},
        {"a copy of a published item", {{"action", "create"}, {"example", flat("other.example", "noise")}}, 409,
         "已经有一条一样的资料"},
        {"a copy of a draft item", {{"action", "create"}, {"example", flat("client.example")}}, 409,
         "已经有一条一样的资料"},
        {"a draft item made a copy of a published one",
         {{"action", "update"}, {"key", key_of(news)}, {"example", flat("other.example", "noise")}}, 409,
         "已经有一条一样的资料"},
        {"update of an unknown item", {{"action", "update"}, {"key", "k"}, {"example", flat("x.example")}}, 404,
         "没找到这条草稿"},
        {"delete of a published item", {{"action", "delete"}, {"key", key_of(other)}}, 409, "已发布的资料请先停用"},
        {"delete of an unknown item", {{"action", "delete"}, {"key", "k"}}, 404, "没找到这条草稿"},
        {"publish of a published item", {{"action", "publish"}, {"key", key_of(other)}}, 409, "这条不是草稿，不能发布"},
        {"disable of a draft item", {{"action", "disable"}, {"key", key_of(news)}}, 409, "这条还没发布"},
    };
    // EXPECT lets all rows run even if one fails, which works because no refusal changes the
    // seeded rows that the next one relies on.
    for (const Row& row : rows) {
        json reply = act(row.body);
        EXPECT_EQ(reply["status"], row.status) << row.what;
        EXPECT_EQ(reply["error"], row.error) << row.what;
    }
    ApiRequest garbled;
    garbled.method = "POST";
    // A body that is no JSON gets the same answer as one without an action, and not an exception.
    garbled.body = "not json";
    EXPECT_EQ(json_of(change_guidance_items(state, garbled, clock))["error"], "不认识这个操作");
    // Neither a version row was patched nor the procedure called, so each refusal came before the
    // first write.
    EXPECT_TRUE(requests_to("ai_guidance_versions", "PATCH").empty());
    EXPECT_EQ(procedure_calls(), 0u);
}

TEST_F(GuidanceItems, TheTwentiethItemFitsAndTheNextIsRefused) {
    json many = json::array();
    // 19 is one below the limit, so a single create reaches it and the next one is past it.
    for (int i = 0; i < 19; ++i) many.push_back(item("d" + std::to_string(i) + ".example", "fyi", "low"));
    seed_version("draft", many);
    EXPECT_EQ(act({{"action", "create"}, {"example", flat("new.example")}}), (json{{"ok", true}}));
    EXPECT_EQ(examples("draft").size(), 20u);
    // The parser keeps 20 examples and silently drops the rest. Without this refusal the
    // administrator would be told "ok" for an item that is gone on the next read.
    EXPECT_EQ(act({{"action", "create"}, {"example", flat("more.example")}})["error"], "资料最多 20 条，请先删掉一些");
    const auto rows = audits("ai_guidance.save_draft");
    // One row for two requests: the refused create leaves no audit entry. Its "examples" is the
    // count after the create.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["changes"], (json{{"team_id", team_id}, {"source", "item_create"}, {"examples", 20}}));
}

TEST_F(GuidanceItems, DraftOnlyItemsAreChangedAndDeletedInTheDraftAlone) {
    // There is no active version, so both items are draft-only and may be edited without
    // publishing.
    seed_version("draft", json::array({news, other}));
    EXPECT_EQ(act({{"action", "update"}, {"key", key_of(news)}, {"example", flat("client.example", "noise")}}),
              (json{{"ok", true}}));
    // The changed item stays at its index. Its key is a new one from here on, because the action
    // type is part of it.
    EXPECT_EQ(examples("draft")[0]["expected"]["action_type"], "noise");
    EXPECT_EQ(act({{"action", "delete"}, {"key", key_of(other)}}), (json{{"ok", true}}));
    EXPECT_EQ(example_domains("draft"), (std::vector<std::string>{"client.example"}));
    EXPECT_EQ(procedure_calls(), 0u);
    // Creating writes a save_draft entry, while changing or deleting a draft item does not.
    EXPECT_TRUE(audits("ai_guidance.save_draft").empty());
}

TEST_F(GuidanceItems, TwoAdministratorsCreatingFromOneReadKeepTheFirst) {
    const std::string draft = seed_version("draft", json::array());
    // The other administrator's create lands between this request's read and its save.
    standin->fault({{"path", "*/ai_guidance_versions"}, {"method", "PATCH"}, {"times", 1},
                    {"change", {{"table", "ai_guidance_versions"}, {"where", {{"id.eq", draft}}},
                                {"set", {{"revision", 5}, {"content", content(json::array({other}))}}}}}});
    EXPECT_EQ(act({{"action", "create"}, {"example", flat("client.example")}})["error"], "没保存成，请刷新后再试");
    EXPECT_EQ(example_domains("draft"), (std::vector<std::string>{"other.example"}));
}

TEST_F(GuidanceItems, PublishingWithoutAnActiveVersionTakesTheDraftsBackground) {
    // seed_version merges the fields at the top level, so this "content" replaces the whole
    // default one. That is why the examples have to be given again beside the background.
    seed_version("draft", json::array({news, other}), {{"content", {{"background", "我们做外贸"},
                                                                    {"examples", json::array({news, other})}}}});
    // The item was not tried on any mail, and publishing it alone is allowed all the same.
    EXPECT_EQ(act({{"action", "publish"}, {"key", key_of(news)}}), (json{{"ok", true}}));
    json active = version("active");
    EXPECT_EQ(active["content"]["background"], "我们做外贸");
    // Just the chosen item goes live; `other` must not slip into the active version with it.
    EXPECT_EQ(example_domains("active"), (std::vector<std::string>{"client.example"}));
    EXPECT_EQ(active["published_by"], profile_id);
    EXPECT_EQ(active["test_summary"]["looser"], false);
    EXPECT_EQ(active["test_summary"]["looserCount"], 0);
    // With nothing judged looser there was nothing to confirm, so no revision is noted as seen.
    EXPECT_TRUE(active["looser_seen_revision"].is_null());
    EXPECT_EQ(example_domains("draft"), (std::vector<std::string>{"client.example", "other.example"}))
        << "published items first, then the draft-only ones";
    const auto rows = audits("ai_guidance.publish");
    ASSERT_EQ(rows.size(), 1u);
    // The source tells this entry apart from other ways of publishing.
    EXPECT_EQ(rows[0]["changes"], (json{{"team_id", team_id}, {"source", "item_publish"}, {"confirm_looser", false}}));
}

TEST_F(GuidanceItems, ALooserTestNeedsTheConfirmationOnlyWhileCurrent) {
    seed_version("active", json::array());
    seed_version("draft", json::array({news}));
    // The draft is at revision 4, so this result belongs to an earlier state of it.
    mark_item_tested(key_of(news), true, 3);
    EXPECT_EQ(act({{"action", "publish"}, {"key", key_of(news)}, {"confirmLooser", true}}), (json{{"ok", true}}))
        << "a test of an older revision asks for nothing";

    // Removes the version rows for a second scene in the same test. The audit rows stay, so the
    // publication above is still in the log.
    standin->control("DELETE", "rows/ai_guidance_versions");
    seed_version("active", json::array({news}));
    seed_version("draft", json::array({news, other}));
    // Revision 4 is the seeded draft's own, which makes the looser result current.
    mark_item_tested(key_of(other), true, 4);
    // Values that a lenient reading could take for a yes, and null. The boolean true is the one
    // value that confirms.
    for (const json& weak : {json("true"), json(1), json(nullptr)}) {
        json reply = act({{"action", "publish"}, {"key", key_of(other)}, {"confirmLooser", weak}});
        EXPECT_EQ(reply, (json{{"status", 409}, {"error", "有的邮件会判得更松，请在预览里确认后再发布"},
                               {"code", "looser_unconfirmed"}}))
            << weak;
    }
    // The same key works after three refusals, so a refusal leaves the draft, its revision and its
    // test mark usable.
    EXPECT_EQ(act({{"action", "publish"}, {"key", key_of(other)}, {"confirmLooser", true}}), (json{{"ok", true}}));
    json active = version("active");
    EXPECT_EQ(example_domains("active"), (std::vector<std::string>{"client.example", "other.example"}));
    EXPECT_EQ(active["test_summary"]["looser"], true);
    // Records that the looser result was seen for exactly the revision that was tested.
    EXPECT_EQ(active["looser_seen_revision"], active["tested_revision"]);
    // back() takes the newest entry, because the first scene has left one as well.
    EXPECT_EQ(audits("ai_guidance.publish").back()["changes"]["confirm_looser"], true);
}

TEST_F(GuidanceItems, PublishedItemsAreChangedInPlaceAndDisabledBackIntoTheDraft) {
    seed_version("active", json::array({other, news}));
    seed_version("draft", json::array({other, news}));
    // Clears the record so that the counts below cover this one update.
    forget_requests();
    EXPECT_EQ(act({{"action", "update"}, {"key", key_of(news)}, {"example", flat("client.example")}}), (json{{"ok", true}}));
    EXPECT_TRUE(requests_to("ai_guidance_versions", "PATCH").empty()) << "an unchanged item writes nothing";
    EXPECT_EQ(procedure_calls(), 0u);

    // Now the action type really changes, and the published item is replaced at index 1 without
    // passing through the draft-only state.
    EXPECT_EQ(act({{"action", "update"}, {"key", key_of(news)}, {"example", flat("client.example", "noise")}}),
              (json{{"ok", true}}));
    EXPECT_EQ(examples("active")[1]["expected"]["action_type"], "noise") << "in its place";
    // The key follows the content, so the item must be addressed by its new key; the one of `news`
    // no longer fits anything published.
    const std::string changed = key_of(examples("active")[1]);

    EXPECT_EQ(act({{"action", "disable"}, {"key", key_of(other)}}), (json{{"ok", true}}));
    EXPECT_EQ(example_domains("active"), (std::vector<std::string>{"client.example"}));
    // Items still published lead the draft, so the disabled one moves from first place to second.
    EXPECT_EQ(example_domains("draft"), (std::vector<std::string>{"client.example", "other.example"}));
    EXPECT_EQ(act({{"action", "disable"}, {"key", changed}}), (json{{"ok", true}}));
    EXPECT_TRUE(examples("active").empty()) << "a version without examples";
    EXPECT_EQ(example_domains("draft"), (std::vector<std::string>{"client.example", "other.example"}))
        << "the disabled item stays at its place in the draft";
    // Changing and disabling a published item are logged neither as a publication nor as a saved
    // draft.
    EXPECT_TRUE(audits("ai_guidance.publish").empty());
    EXPECT_EQ(audits("ai_guidance.save_draft").size(), 0u);
}

TEST_F(GuidanceItems, TheProceduresAnswersAndPuttingBack) {
    seed_version("active", json::array());
    // The active version has an empty background and the draft "old", so the two can be told apart
    // when the put-back is checked.
    seed_version("draft", json::array({news}), {{"content", {{"background", "old"}, {"examples", json::array({news})}}}});
    struct Row {
        const char* what;
        json answer;
        json error;
    };
    // The answer counts as a success when "ok" is the boolean true, either at the top or inside an
    // object under the procedure's own name. A refusal without a code is reported as not_found.
    // The success stands last, since it ends the state the other rows need.
    const Row rows[] = {
        {"no code", {{"ok", false}}, "not_found"},
        {"ok as a text", {{"ok", "true"}}, "not_found"},
        {"looser refused", {{"ok", false}, {"code", "looser_unconfirmed"}}, "looser_unconfirmed"},
        {"wrapped", {{"publish_ai_guidance_version", {{"ok", true}}}}, nullptr},
    };
    for (const Row& row : rows) {
        script_publish(row.answer);
        // The key is read from the draft anew each time, which already fails if an earlier round
        // did not put the item back.
        json reply = act({{"action", "publish"}, {"key", key_of(examples("draft")[0])}});
        if (row.error.is_null()) {
            EXPECT_EQ(reply, (json{{"ok", true}})) << row.what;
            continue;
        }
        EXPECT_EQ(reply["code"], row.error) << row.what;
        EXPECT_EQ(reply["error"], guidance_block_error(row.error.get<std::string>()).message) << row.what;
        // Before calling the procedure the request stores the content to be published in the draft
        // row. After a refusal the administrator's own draft has to be restored, or "old" would be
        // lost.
        EXPECT_EQ(version("draft")["content"]["background"], "old") << "put back: " << row.what;
        EXPECT_EQ(version("draft")["content"]["examples"].size(), 1u);
    }
    EXPECT_TRUE(read_publish_result(json::array({{{"ok", true}}})));
    // A list with one answer is unwrapped, but two answers are refused even though both say ok.
    EXPECT_FALSE(read_publish_result(json::array({{{"ok", true}}, {{"ok", true}}})));
}

TEST_F(GuidanceItems, ASaveByAnotherAdministratorDuringTheTriedMarkStays) {
    const std::string draft = seed_version("draft", json::array({news}));
    // Their save lands after this request stored the content and before its tried mark.
    standin->fault({{"path", "*/ai_guidance_versions"}, {"method", "PATCH"}, {"skip", 1}, {"times", 1},
                    {"change", {{"table", "ai_guidance_versions"}, {"where", {{"id.eq", draft}}},
                                {"set", {{"revision", 9}, {"content", content(json::array({news, other}))}}}}}});
    json reply = act({{"action", "publish"}, {"key", key_of(news)}});
    // What would go live is no longer what this request prepared, so it stops before the procedure
    // is called.
    EXPECT_EQ(reply["code"], "changed_after_test");
    // The put-back after a failure must notice the foreign save as well; restoring the earlier
    // draft blindly would erase it.
    EXPECT_EQ(example_domains("draft"), (std::vector<std::string>{"client.example", "other.example"}))
        << "their content is not overwritten";
    EXPECT_EQ(procedure_calls(), 0u);
}

TEST_F(GuidanceItems, APublicationStandsWhenTheFreshDraftFails) {
    seed_version("active", json::array());
    seed_version("draft", json::array({news, other}));
    // The common steps ensure the draft once; the fault spares that call.
    standin->fault({{"path", "*/rpc/ensure_ai_guidance_draft"}, {"skip", 1}, {"times", 1}, {"status", 500}});
    // The draft call after the publication fails once and is then repeated.
    EXPECT_EQ(act({{"action", "publish"}, {"key", key_of(news)}}), (json{{"ok", true}}));
    EXPECT_EQ(example_domains("draft"), (std::vector<std::string>{"client.example", "other.example"}))
        << "kept on the second try";

    test_support::LogCapture log;
    // Both tries fail this time. The publication is already done and cannot be taken back, so the
    // reply stays ok and the loss is reported in the log alone.
    standin->fault({{"path", "*/rpc/ensure_ai_guidance_draft"}, {"skip", 1}, {"times", 2}, {"status", 500}});
    EXPECT_EQ(act({{"action", "publish"}, {"key", key_of(other)}}), (json{{"ok", true}}));
    EXPECT_EQ(example_domains("active"), (std::vector<std::string>{"client.example", "other.example"}));
    EXPECT_TRUE(log.contains("[AI-GUIDANCE] 发布成了，草稿里其余的资料没能留下："));
}

TEST_F(GuidanceItems, AnItemFromCreateToDisableThroughTheRouter) {
    seed_version("active", json::array());
    // Sends the request through the router, as a client's would go. A null body becomes an empty
    // text and not the word "null".
    const auto call = [&](const char* method, std::vector<std::string> segments, const json& body) {
        ApiRequest request;
        request.method = method;
        request.segments = std::move(segments);
        request.body = body.is_null() ? "" : body.dump();
        return json_of(dispatch_task_body(state, request).reply);
    };
    EXPECT_EQ(call("POST", {"ai-guidance", "items"}, {{"action", "create"}, {"example", flat("client.example")}}),
              (json{{"ok", true}}));
    json page = call("GET", {"ai-guidance"}, nullptr);
    ASSERT_EQ(page["draft"]["content"]["examples"].size(), 1u);
    // The block concerns the draft as a whole; a single item can be published untested, as an
    // earlier test shows.
    EXPECT_EQ(page["draft"]["publishBlock"], "not_tested");
    const std::string key = key_of(page["draft"]["content"]["examples"][0]);

    // Both mails ask a question and were judged reply_required and high. The item says fyi and low
    // for its own domain, so the first mail is judged looser and the second stays as it was.
    const std::string looser = question_mail("client.example");
    const std::string same = question_mail("elsewhere.example");
    json first = call("POST", {"ai-guidance", "test"}, {{"emailId", looser}, {"itemKey", key}});
    // Passing the first reply's runId adds this mail to the same run. The summary then covers both
    // mails and counts one looser result.
    json second = call("POST", {"ai-guidance", "test"}, {{"emailId", same}, {"itemKey", key}, {"runId", first["runId"]}});
    EXPECT_EQ(second["summary"]["looserCount"], 1) << second;

    // The looser result from the test run, and not a hand-written mark, is what calls for the
    // confirmation here.
    EXPECT_EQ(call("POST", {"ai-guidance", "items"}, {{"action", "publish"}, {"key", key}})["code"],
              "looser_unconfirmed");
    EXPECT_EQ(call("POST", {"ai-guidance", "items"}, {{"action", "publish"}, {"key", key}, {"confirmLooser", true}}),
              (json{{"ok", true}}));
    page = call("GET", {"ai-guidance"}, nullptr);
    EXPECT_EQ(page["active"]["content"]["examples"].size(), 1u);
    // The key taken from the draft still fits, since publishing does not change the item's
    // content.
    EXPECT_EQ(call("POST", {"ai-guidance", "items"}, {{"action", "disable"}, {"key", key}}), (json{{"ok", true}}));
    page = call("GET", {"ai-guidance"}, nullptr);
    EXPECT_TRUE(page["active"]["content"]["examples"].empty());
    // Disabling takes the item out of use but keeps it as a draft.
    EXPECT_EQ(page["draft"]["content"]["examples"].size(), 1u);
}

// Runs the same world as a user without the administrator's role.
class GuidanceItemsAsMember : public GuidanceItems {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(GuidanceItemsAsMember, TheRouterGatesAndTheHandlerKeepsItsOrder) {
    // Both bodies get the same refusal, so the router decides by role before it looks at the body.
    for (const char* body : {"{\"action\":\"create\"}", "nonsense"}) {
        ApiRequest request;
        request.method = "POST";
        request.segments = {"ai-guidance", "items"};
        request.body = body;
        EXPECT_EQ(json_of(dispatch_task_body(state, request).reply)["error"], "只有团队管理者可以执行这个操作");
    }
    // Called directly, the handler checks the action's name before the role, and the role before
    // the item: an unknown action gives 400 even to a member, while a create without an item is
    // refused for the role and not for the missing item.
    EXPECT_EQ(act({{"action", "Create"}})["status"], 400);
    EXPECT_EQ(act({{"action", "create"}})["error"], "只有管理员可以修改 AI 智能优化");
}

}  // namespace
}  // namespace corvane
