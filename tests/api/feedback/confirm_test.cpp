// Confirming a feedback plan (POST works/feedback-chat/confirm) against the gateway stand-in:
// the refusals made before anything is written, the publish of a handling rule with its rule
// list, draft and seed, the procedure's refusals, the disputed mail's correction, the roles, and
// a label plan reaching the label-rule apply.
#include "api/feedback/apply_rule.h"

#include <gtest/gtest.h>

#include "api/feedback/context.h"
#include "api/feedback/plan.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// Used both to script the procedure and to find its requests, so the two cannot drift apart.
constexpr const char* kPublish = "publish_personal_guidance_rule";
// The rule text of the default plan. It is stored as the new rule's note and is part of what makes
// two rules the same, as the test that publishes nothing relies on.
constexpr const char* kRule = "Bills need no action";

class FeedbackConfirm : public test_support::EmailWorld {
protected:
    // Publishing a handling rule needs a team manager. The derived fixtures below override this to
    // test the refusals.
    std::string role() const override { return "team_admin"; }

    // The description "Money owed" matters: a label plan quotes the text it was made from, and a
    // different one is refused as changed rules.
    void SetUp() override {
        EmailWorld::SetUp();
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "bill"},
                          {"name", "Bills"}, {"description", "Money owed"}, {"enabled", true}});
    }

    // Received now, so the mail falls within the last 30 days that a published rule judges again.
    // Its state was set by the AI, and the given fields replace the defaults key by key.
    std::string mail(json fields = json::object()) {
        json row = {{"sender_address", "ann@shop.example"}, {"subject", "Invoice 12345"},
                    {"handling_state", "open"}, {"action_type", "action_required"},
                    {"state_actor_type", "ai"}, {"ai_labels", {"bill"}},
                    {"received_at", format_rfc3339_millis(std::chrono::system_clock::now())}};
        row.update(fields);
        return seed_mail(row);
    }

    // The stored form of a rule, with an empty subject and the action and note under expected. The
    // default plan has an empty subject hint too, so the same domain, action and note make an
    // equal rule.
    static json rule(const std::string& domain, const std::string& action, const std::string& note) {
        return {{"sender_domain", domain}, {"subject", ""}, {"expected", {{"action_type", action}, {"note", note}}}};
    }

    // The background text is there so tests can see that a publish keeps the rest of the content
    // and changes just the examples.
    void version(const std::string& id, const std::string& status, int number, json examples, int revision = 1) {
        standin->control("POST", "rows/ai_guidance_versions",
                         {{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                          {"status", status}, {"version_no", number}, {"revision", revision},
                          {"content", {{"background", "keep me"}, {"examples", std::move(examples)}}}});
    }

    // A complete plan for the mail's domain. The empty baseVersionId says that no version was
    // active when the plan was made, so a test that seeds an active version must pass its id or
    // expect a 409.
    static json skip(json fields = json::object()) {
        json plan = {{"issue", "handling"}, {"handling", "skip"}, {"rule", kRule}, {"scope", "domain"},
                     {"subjectHint", ""}, {"conflicts", json::array()}, {"baseVersionId", ""}};
        plan.update(fields);
        return plan;
    }

    // A null looser leaves confirmLooser out of the body, which is not the same request as sending
    // false. By default it is the boolean true that a skip rule needs.
    Answer confirm(const std::string& id, json proposal, json looser = true, const std::string& lang = "zh") {
        json body = {{"emailId", id}, {"proposal", std::move(proposal)}};
        if (!looser.is_null()) body["confirmLooser"] = std::move(looser);
        return call("POST", "works/feedback-chat/confirm", body.dump(), lang);
    }

    // Holds every publish request recorded so far in the test, so a test with several
    // confirmations has to compare counts or take the last one.
    json publishes() { return standin->requests(std::string("*/rpc/") + kPublish); }

    // Returns null when no row has the id. A check on a field of the result then fails instead of
    // reading another row.
    json row_of(const std::string& table, const std::string& id) {
        for (const auto& row : standin->control("GET", "rows/" + table))
            if (row["id"] == id) return row;
        return nullptr;
    }

    json audits(const std::string& action) {
        json out = json::array();
        for (const auto& row : standin->control("GET", "rows/audit_logs"))
            if (row.value("action", "") == action) out.push_back(row);
        return out;
    }

    void script_publish(json reply, int times = 1) {
        standin->script({{"name", kPublish}, {"target", "rpc"}, {"reply", std::move(reply)}, {"times", times}});
    }
};

TEST_F(FeedbackConfirm, RefusalsBeforeAnythingIsWritten) {
    const std::string id = mail();
    // A valid rewrite whose original matches the seeded description, so the noFit row is refused
    // for noFit and nothing else.
    const json label_rewrite = {{"labelKey", "bill"}, {"description", "Bills and invoices"}, {"original", "Money owed"}};
    // A null code means the answer must have none. The rows show that noFit wins over usable
    // rewrites, that a missing base version is refused even with the confirmation given, and that
    // confirmLooser must be the boolean true: "true" and 1 are refused like false.
    const struct {
        const char* what;
        std::string body;
        const char* lang;
        int status;
        const char* code;
        std::string error;
    } cases[] = {
        {"not JSON", "{not json", "zh", 400, nullptr, "缺少邮件"},
        {"an incomplete plan", json{{"emailId", id}, {"proposal", {{"issue", "handling"}, {"handling", "maybe"}}}}.dump(),
         "en", 400, nullptr, "The plan is incomplete. Please clarify it in the chat."},
        {"noFit with rewrites",
         json{{"emailId", id}, {"proposal", {{"issue", "label"}, {"labels", {"bill"}}, {"rewrites", {label_rewrite}}, {"noFit", true}}}}.dump(),
         "zh", 400, "no_fit", "现有分类都不合适，请先到智能分类页新建一个分类"},
        {"a label plan without rewrites", json{{"emailId", id}, {"proposal", {{"issue", "label"}, {"labels", {"bill"}}}}}.dump(),
         "zh", 400, nullptr, "方案不完整，请回到聊天里再说清楚"},
        {"a label description changed since",
         json{{"emailId", id},
              {"proposal", {{"issue", "label"}, {"labels", {"bill"}},
                            {"rewrites", {{{"labelKey", "bill"}, {"description", "New"}, {"original", "Money once owed"}}}}}}}.dump(),
         "en", 409, "rules_changed", "The rules just changed. Please go back to the chat and confirm again."},
        {"a base version that is gone", json{{"emailId", id}, {"proposal", skip({{"baseVersionId", "v-old"}})}, {"confirmLooser", true}}.dump(),
         "zh", 409, "rules_changed", "规则刚变过，请回到聊天重新确认"},
        {"skip confirmed by a text", json{{"emailId", id}, {"proposal", skip()}, {"confirmLooser", "true"}}.dump(), "zh", 409,
         "looser_unconfirmed", "这条规则会让以后变成工作的邮件变少，请确认后再改"},
        {"skip confirmed by 1", json{{"emailId", id}, {"proposal", skip()}, {"confirmLooser", 1}}.dump(), "en", 409,
         "looser_unconfirmed", "This rule means fewer emails will become tasks. Please confirm first."},
        {"skip not confirmed", json{{"emailId", id}, {"proposal", skip()}, {"confirmLooser", false}}.dump(), "zh", 409,
         "looser_unconfirmed", "这条规则会让以后变成工作的邮件变少，请确认后再改"},
        {"skip without confirmation", json{{"emailId", id}, {"proposal", skip()}}.dump(), "zh", 409, "looser_unconfirmed",
         "这条规则会让以后变成工作的邮件变少，请确认后再改"},
    };
    // Drops the requests recorded so far, so the check in the first row sees just its own.
    standin->control("DELETE", "requests");
    for (const auto& row : cases) {
        const Answer answer = call("POST", "works/feedback-chat/confirm", row.body, row.lang);
        EXPECT_EQ(answer.status, row.status) << row.what;
        EXPECT_EQ(answer.body["error"], row.error) << row.what;
        EXPECT_EQ(answer.body.value("code", json()), row.code ? json(row.code) : json()) << row.what;
        // Only the body that cannot be read is held to no gateway request at all. The other
        // refusals may need to read first, for example to compare a label's description.
        if (row.what == std::string("not JSON")) {
            EXPECT_TRUE(standin->requests("*/api/v1/*").empty());
        }
    }
    // Checked after the whole loop: neither procedure was called, no version or audit entry
    // exists, and the mail kept its state.
    EXPECT_TRUE(publishes().empty());
    EXPECT_TRUE(standin->requests("*/rpc/apply_personal_label_rule").empty());
    EXPECT_TRUE(standin->control("GET", "rows/ai_guidance_versions").empty());
    EXPECT_TRUE(audits("ai_guidance.publish").empty());
    EXPECT_EQ(row_of("email_messages", id)["handling_state"], "open");
}

TEST_F(FeedbackConfirm, ASkipRulePublishedIntoAnEmptySpace) {
    const std::string id = mail();
    // Differs from the first mail in its subdomain and its number. It still has to count as
    // similar, since mail.shop.example belongs to shop.example and both subjects become "Invoice
    // #".
    const std::string similar = mail({{"sender_address", "bills@mail.shop.example"}, {"subject", "Invoice 777"}});
    const Answer answer = confirm(id, skip({{"subjectHint", "Invoice 12345"}}));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();

    const json sent = publishes().back()["body"];
    // The plan's empty base id has to reach the procedure as null, which stands for a space
    // without an active version.
    EXPECT_TRUE(sent["p_base_version_id"].is_null());
    const json new_rule = {{"sender_domain", "shop.example"}, {"subject", "Invoice #"}, {"action_type", "fyi"}, {"note", kRule}};
    EXPECT_EQ(sent["p_content"]["examples"].size(), 1u);
    // The content holds the examples and no other key, as there was no earlier version to carry
    // anything over from.
    EXPECT_EQ(sent["p_content"].size(), 1u);
    EXPECT_EQ(sent["p_notes"], kRule);
    EXPECT_TRUE(sent["p_draft_id"].is_null());
    EXPECT_TRUE(sent["p_draft_content"].is_null());
    EXPECT_EQ(sent["p_seed"]["sender_domain"], "shop.example");
    EXPECT_EQ(sent["p_seed"]["subject_hint"], "Invoice #");
    // The reason is written in the request's language. The English form is checked in the test of
    // the seed's window.
    EXPECT_EQ(sent["p_seed"]["reason"], std::string("按你的规则：") + kRule);
    EXPECT_EQ(sent["p_seed"]["handling"], "skip");
    // The disputed mail is named so it can be kept out of the run over similar mails, which lists
    // just the other one below. It is corrected on its own within this request.
    EXPECT_EQ(sent["p_seed"]["current_email_id"], id);

    EXPECT_EQ(answer.body["success"], true);
    EXPECT_EQ(answer.body["proposal"]["subjectHint"], "Invoice #");
    EXPECT_EQ(answer.body["published"], true);
    EXPECT_EQ(answer.body["versionNo"], 1);
    EXPECT_TRUE(answer.body["replaced"].is_null());
    EXPECT_EQ(answer.body["conflictsRemoved"], 0);
    EXPECT_EQ(answer.body["draftSynced"], false);
    EXPECT_EQ(answer.body["email"], (json{{"outcome", "changed"}, {"state", "no_action"}, {"workChanged", false}}));
    // The whole list is compared, so the order counts too: the version first, then the run over
    // recent mails, then this mail.
    EXPECT_EQ(answer.body["notices"], json({"已生效（第 1 版），以后同类的新邮件按这条判断",
                                           "最近 30 天同类的邮件正在后台按新规则重新判断", "这一封已改为不用处理"}));
    EXPECT_EQ(row_of("email_messages", id)["handling_state"], "no_action");
    // The gateway hands the similar mail back to the screening.
    EXPECT_EQ(standin->control("GET", "rows/personal_guidance_rule_runs")[0]["email_ids"], json({similar}));

    const json audit = audits("ai_guidance.publish");
    ASSERT_EQ(audit.size(), 1u);
    const json& meta = audit[0]["changes"];
    EXPECT_EQ(audit[0]["resource_type"], "ai_guidance_version");
    // These keys must be present even where the value is null, as with a first version that
    // retires none.
    for (const char* key : {"team_id", "source", "version_no", "retired_version_id", "rule", "replaced", "removed",
                            "draft_synced", "email_message_id", "email_before_state", "email_after_state", "email_outcome"})
        EXPECT_TRUE(meta.contains(key)) << key;
    EXPECT_EQ(meta["source"], "works_feedback_chat");
    EXPECT_EQ(meta["email_before_state"], "open");
    EXPECT_EQ(meta["email_after_state"], "no_action");
    EXPECT_EQ(meta["rule"]["sender_domain"], new_rule["sender_domain"]);
}

TEST_F(FeedbackConfirm, TheBaseVersionDecides) {
    version("v-a", "active", 1, json::array());
    const std::string id = mail({{"handling_state", "no_action"}});
    // A plan without a base against a space that has one.
    EXPECT_EQ(confirm(id, skip()).status, 409);
    // A plan made against A after B was published, even with the confirmation.
    const json handle = skip({{"handling", "handle"}, {"rule", "Bills need action"}, {"baseVersionId", "v-a"}});
    // Goes through without confirmLooser: a handle rule does not reduce the mails that become
    // work, so there is nothing to confirm.
    const Answer applied = confirm(id, handle, nullptr);
    ASSERT_EQ(applied.status, 200) << applied.body.dump();
    EXPECT_EQ(applied.body["email"]["state"], "open");
    EXPECT_EQ(applied.body["notices"].back(), "这一封已改为要处理");
    // The publish above retired v-a, so the base id that was right a moment ago is now out of
    // date. The confirmation does not help against that.
    const Answer stale = confirm(id, skip({{"baseVersionId", "v-a"}}), true);
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body["code"], "rules_changed");
    // One publish in all: both refusals came before the procedure was called.
    EXPECT_EQ(publishes().size(), 1u);
}

TEST_F(FeedbackConfirm, TheSameRuleAgainPublishesNothing) {
    // Equal to the default plan in domain, subject, action and note, so there is nothing new to
    // publish.
    version("v-a", "active", 4, {rule("shop.example", "fyi", kRule)});
    const std::string id = mail();
    const Answer answer = confirm(id, skip({{"baseVersionId", "v-a"}}));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_TRUE(publishes().empty());
    EXPECT_EQ(answer.body["published"], false);
    EXPECT_TRUE(answer.body["versionNo"].is_null());
    // The notice about judging recent mails again is missing, since nothing was published. The
    // disputed mail is still corrected.
    EXPECT_EQ(answer.body["notices"], json({"这条规则已经在用了", "这一封已改为不用处理"}));
    EXPECT_EQ(row_of("email_messages", id)["handling_state"], "no_action");
    EXPECT_TRUE(audits("ai_guidance.publish").empty());
}

TEST_F(FeedbackConfirm, AFullListMakesRoomAndConflictsGo) {
    // Two full lists of 20. They differ in one place: in the second, index 5 belongs to the mail's
    // own domain.
    json twenty = json::array(), twenty_with_domain = json::array();
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(rule("d" + std::to_string(i) + ".example", "fyi", "note " + std::to_string(i)));
        twenty_with_domain.push_back(rule(i == 5 ? "shop.example" : "d" + std::to_string(i) + ".example", "fyi",
                                          "note " + std::to_string(i)));
    }
    // Rules 1 and 3 are for the mail's domain and ask for action or a reply, the opposite of the
    // skip plan. Their notes r0 to r4 match their positions.
    const json five = {rule("a.example", "fyi", "r0"), rule("shop.example", "action_required", "r1"),
                       rule("b.example", "fyi", "r2"), rule("shop.example", "reply_required", "r3"),
                       rule("c.example", "fyi", "r4")};
    // A full list gives up the first rule of the same domain, here "note 5", or its first rule if
    // there is none, "note 0". Removed conflicts are counted apart from a replaced rule and
    // already make room. Index 9 points past the five rules and is ignored, so one rule is
    // removed.
    const struct {
        const char* what;
        json examples;
        json conflicts;
        const char* lang;
        json replaced;  // the replaced rule's note, or null
        int removed;
        const char* notice;  // the second notice
    } cases[] = {
        {"full, one of the domain", twenty_with_domain, json::array(), "zh", "note 5", 0, "规则满了，替换掉了「note 5」"},
        {"full, none of the domain", twenty, json::array(), "en", "note 0", 0, "The rule list was full, so \"note 0\" was replaced"},
        {"conflicts 1 and 3", five, {1, 3}, "en", nullptr, 2, "Removed 2 old rules that said the opposite"},
        {"a conflict past the end", five, {1, 9}, "zh", nullptr, 1, "去掉了 1 条意思相反的旧规则"},
    };
    for (const auto& row : cases) {
        // The row before left its own version active, and v-a would no longer be the base. Each
        // row therefore starts with v-a alone.
        standin->control("DELETE", "rows/ai_guidance_versions");
        version("v-a", "active", 1, row.examples);
        const std::string id = mail();
        const Answer answer = confirm(id, skip({{"baseVersionId", "v-a"}, {"conflicts", row.conflicts}}), true, row.lang);
        ASSERT_EQ(answer.status, 200) << row.what << answer.body.dump();
        EXPECT_EQ(answer.body["replaced"].is_null() ? json() : answer.body["replaced"]["expected"]["note"], row.replaced) << row.what;
        EXPECT_EQ(answer.body["conflictsRemoved"], row.removed) << row.what;
        EXPECT_EQ(answer.body["notices"][1], row.notice) << row.what;
        const json examples = publishes().back()["body"]["p_content"]["examples"];
        EXPECT_EQ(examples.back()["expected"]["note"], kRule) << row.what;
        // The new rule goes last and a full list stays at 20. With five rules, removing two gives
        // 5 - 2 + 1 = 4 and removing one gives 5.
        EXPECT_EQ(examples.size(), row.examples.size() == 20 ? 20u : 5u - row.removed + 1) << row.what;
        EXPECT_EQ(publishes().back()["body"]["p_content"]["background"], "keep me") << row.what;
        EXPECT_EQ(audits("ai_guidance.publish").back()["changes"]["removed"].size(), static_cast<std::size_t>(row.removed))
            << row.what;
    }
}

TEST_F(FeedbackConfirm, TheDraftFollowsTheActiveList) {
    const json current = {rule("a.example", "fyi", "r0"), rule("shop.example", "action_required", "r1")};
    version("v-a", "active", 1, current);
    // The draft holds the active rules and one of its own, and has revision 7 so the test can tell
    // that number from a default.
    version("v-d", "draft", 2, {rule("a.example", "fyi", "r0"), rule("shop.example", "action_required", "r1"),
                                rule("x.example", "fyi", "draft only")},
            7);
    const Answer answer = confirm(mail(), skip({{"baseVersionId", "v-a"}, {"conflicts", {1}}}));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    const json sent = publishes().back()["body"];
    EXPECT_EQ(sent["p_draft_id"], "v-d");
    // The revision goes along with the draft's id. The procedure can answer draft_changed, which
    // the next test covers.
    EXPECT_EQ(sent["p_draft_revision"], 7);
    json notes = json::array();
    const json draft = row_of("ai_guidance_versions", "v-d");
    for (const auto& item : draft["content"]["examples"]) notes.push_back(item["expected"]["note"]);
    // The conflicting r1 is gone from the draft as well, the rule found just in the draft is kept,
    // and the new rule comes last.
    EXPECT_EQ(notes, json({"r0", "draft only", kRule}));
    EXPECT_EQ(answer.body["draftSynced"], true);
    EXPECT_EQ(answer.body["notices"][2], "草稿里也加上了，草稿要重新试一试才能发布");
}

TEST_F(FeedbackConfirm, RefusalsOfThePublish) {
    const json ok = {{"ok", true}, {"version_id", "v-9"}, {"version_no", 9}, {"draft_synced", false}};
    // draft_changed is tried once more, and a second one is refused as changed rules. base_changed
    // is refused at once, because the user must look at the plan again. An ok that is the text
    // "true" is not a success. PGRST202 is PostgREST's code for a function it cannot find, so that
    // row answers 503 and not 502.
    const struct {
        const char* what;
        std::vector<json> replies;
        int status;
        const char* code;
        std::size_t calls;
        const char* log;
    } cases[] = {
        {"draft changed, then published", {{{"body", {{"ok", false}, {"code", "draft_changed"}}}}, {{"body", ok}}}, 200, nullptr, 2, nullptr},
        {"draft changed twice", {{{"body", {{"ok", false}, {"code", "draft_changed"}}}}, {{"body", {{"ok", false}, {"code", "draft_changed"}}}}},
         409, "rules_changed", 2, nullptr},
        {"base changed", {{{"body", {{"ok", false}, {"code", "base_changed"}}}}}, 409, "rules_changed", 1, nullptr},
        {"another code", {{{"body", {{"ok", false}, {"code", "quota"}}}}}, 502, nullptr, 1, "[FEEDBACK] 发布规则失败：quota"},
        {"no code", {{{"body", {{"ok", "true"}}}}}, 502, nullptr, 1, "[FEEDBACK] 发布规则失败：unknown"},
        {"no such procedure", {{{"status", 404}, {"body", {{"code", "PGRST202"}}}}}, 503, "schema_missing", 1,
         "[FEEDBACK] publish_personal_guidance_rule 不可用："},
        {"the gateway fails", {{{"status", 500}, {"body", {{"message", "secret detail"}}}}}, 502, nullptr, 1, "[FEEDBACK] 没有改成，请稍后重试："},
    };
    for (const auto& row : cases) {
        const std::string id = mail();
        // All of the row's replies are added before the request, and a retry within it picks up
        // the second one.
        for (const auto& reply : row.replies) script_publish(reply);
        // Requests from earlier rows are still recorded, so the calls are counted as a difference.
        const std::size_t before = publishes().size();
        test_support::LogCapture log;
        const Answer answer = confirm(id, skip());
        EXPECT_EQ(answer.status, row.status) << row.what << answer.body.dump();
        EXPECT_EQ(publishes().size() - before, row.calls) << row.what;
        EXPECT_EQ(answer.body.value("code", json()), row.code ? json(row.code) : json()) << row.what;
        if (row.log) {
            EXPECT_TRUE(log.contains(row.log)) << row.what;
        }
        if (row.status == 200) {
            EXPECT_EQ(answer.body["versionNo"], 9) << row.what;
            continue;
        }
        // The gateway's own message, "secret detail" in the last row, must not reach the caller.
        EXPECT_EQ(answer.body["error"].get<std::string>().find("secret"), std::string::npos) << row.what;
        // A failed publish leaves the disputed mail alone: it is corrected after the rule is in
        // effect.
        EXPECT_EQ(row_of("email_messages", id)["handling_state"], "open") << row.what;
    }
    // Just the one row that ended in a publish left an audit entry.
    EXPECT_EQ(audits("ai_guidance.publish").size(), 1u);
}

TEST_F(FeedbackConfirm, TheDisputedMailsCorrection) {
    const std::string work_id = new_uuid_v4();
    // Only one mail is linked to this work below. The notice about other mails in it therefore
    // rests on the count of 3 stored here.
    standin->control("POST", "rows/works", {{"id", work_id}, {"organization_id", organization_id}, {"team_id", team_id},
                                            {"title", "Pay the shop"}, {"status", "todo"}, {"email_count", 3}});
    const std::string in_work = mail();
    standin->control("POST", "rows/work_emails", {{"work_id", work_id}, {"email_id", in_work},
                                                  {"organization_id", organization_id}, {"team_id", team_id}});
    // The mail is changed after the publish, so a failure there still answers 200 with outcome
    // failed and the state read earlier, "open". If the state moved, the user is told to refresh;
    // after a plain write error, to change it by hand. A done mail needs nothing for skip and adds
    // no notice.
    const struct {
        const char* what;
        std::string id;
        json proposal;
        json fault;  // on the mail's state write
        json email;  // outcome and state
        json last_notice;
    } cases[] = {
        {"handle on no_action reopens", mail({{"handling_state", "no_action"}}),
         skip({{"handling", "handle"}, {"rule", "Bills need action"}}), nullptr,
         {{"outcome", "changed"}, {"state", "open"}}, "这一封已改为要处理"},
        {"skip on done does nothing", mail({{"handling_state", "done"}}), skip({{"rule", "Rule two"}}), nullptr,
         {{"outcome", "unchanged"}, {"state", "done"}}, "最近 30 天同类的邮件正在后台按新规则重新判断"},
        {"skip on an open mail of a three-mail work", in_work, skip({{"rule", "Rule three"}}), nullptr,
         {{"outcome", "changed"}, {"state", "no_action"}}, "「Pay the shop」里还有别的往来，要不要结束请在工作上决定"},
        {"the state moved meanwhile", mail(), skip({{"rule", "Rule four"}}),
         {{"change", {{"table", "email_messages"}, {"set", {{"handling_state", "done"}}}}}},
         {{"outcome", "failed"}, {"state", "open"}, {"error", "这封邮件的状态刚刚变过，请刷新后再操作"}},
         "这一封没改：这封邮件的状态刚刚变过，请刷新后再操作"},
        {"the state write fails", mail(), skip({{"rule", "Rule five"}}), {{"status", 500}},
         {{"outcome", "failed"}, {"state", "open"}, {"error", "请稍后在收件箱里手动改"}}, "这一封没改：请稍后在收件箱里手动改"},
    };
    for (const auto& row : cases) {
        // Every row publishes a version, while the plans have an empty base. Without this, the
        // second row would be refused with a 409.
        standin->control("DELETE", "rows/ai_guidance_versions");
        if (!row.fault.is_null()) {
            json fault = row.fault;
            fault["path"] = "*/email_messages";
            // Limited to PATCH, so reading the same table still works and just the state write is
            // hit.
            fault["method"] = "PATCH";
            fault["times"] = 1;
            // Moves this one mail to done as the write arrives, as if someone else had acted in
            // between.
            if (fault.contains("change")) fault["change"]["where"] = {{"id.eq", row.id}};
            standin->fault(fault);
        }
        const Answer answer = confirm(row.id, row.proposal);
        ASSERT_EQ(answer.status, 200) << row.what << answer.body.dump();
        // Compares just the keys the row lists. A missing key reads as null and so does not match.
        for (const auto& [key, value] : row.email.items())
            EXPECT_EQ(answer.body["email"].value(key, json()), value) << row.what << " " << key << answer.body.dump();
        EXPECT_EQ(answer.body["notices"].back(), row.last_notice) << row.what;
        // The rule stays published whatever became of the mail.
        EXPECT_EQ(answer.body["published"], true) << row.what;
        // Clears a fault that was not used up, so it cannot hit the next row.
        standin->control("DELETE", "faults");
    }
}

TEST_F(FeedbackConfirm, TheSeedsWindowAndReason) {
    const std::string id = mail();
    // This test calls the functions directly instead of going through the router, because it has
    // to pass in its own clock.
    auto loaded = load_feedback_context(state, context(), id, "en", {"x", "x"});
    ASSERT_TRUE(loaded);
    // The plan is one of several kinds. std::get below throws if it was not read as a handling
    // plan.
    const FeedbackPlan plan = read_feedback_plan(skip(), *loaded);
    const SysTime now = SysTime(std::chrono::milliseconds(1'774'945'800'250));  // 2026-03-31T08:30:00.250Z
    auto applied = apply_guidance_rule_plan(state, context(), *loaded, std::get<HandlingPlan>(plan), [&] { return now; });
    ASSERT_TRUE(applied) << applied.error().message;
    const json seed = publishes().back()["body"]["p_seed"];
    // Exactly 30 days before the given time, down to the milliseconds: 31 March back to 1 March.
    EXPECT_EQ(seed["since"], "2026-03-01T08:30:00.250Z");
    EXPECT_EQ(seed["reason"], std::string("By your rule: ") + kRule);
    // With an empty hint in the plan, the seed takes the mail's own subject, with its digits left
    // as they are.
    EXPECT_EQ(seed["subject_hint"], "Invoice 12345");
    EXPECT_EQ((*applied)["notices"][0], "In effect (version 1). New emails like this will follow this rule");
}

TEST(FeedbackRuleList, RulesWithNewRuleAndConcat) {
    auto make = [](std::string domain, std::string note) {
        GuidanceRule rule;
        rule.sender_domain = std::move(domain);
        rule.note = std::move(note);
        rule.action_type = "fyi";
        return rule;
    };
    // One list is just under the limit of 20 once the new rule is added, the other is over it. In
    // the longer one, index 3 alone shares the new rule's empty domain.
    std::vector<GuidanceRule> nineteen, twenty_two;
    for (int i = 0; i < 19; ++i) nineteen.push_back(make("", "n" + std::to_string(i)));
    for (int i = 0; i < 22; ++i) twenty_two.push_back(make(i == 3 ? "" : "x.example", "n" + std::to_string(i)));
    const GuidanceRule fresh = make("", "new");
    // 19 + 1 makes exactly 20, so nothing has to go.
    auto kept = rules_with_new_rule(nineteen, fresh, {});
    EXPECT_EQ(kept.rules.size(), 20u);
    EXPECT_FALSE(kept.replaced);
    // Two empty domains are equal; the list is then cut to 19 before the new rule.
    auto over = rules_with_new_rule(twenty_two, fresh, {});
    ASSERT_TRUE(over.replaced);
    EXPECT_EQ(over.replaced->note, "n3");
    EXPECT_EQ(over.rules.size(), 20u);
    EXPECT_EQ(over.rules.back().note, "new");
    // n3 goes first, which leaves 21, and the cut to 19 takes n20 and n21 off the end. Index 18 is
    // then n19.
    EXPECT_EQ(over.rules[18].note, "n19");
    // Removing 0 and 1 leaves 20 rules, still too many for one more, so n3 is replaced as well.
    // Index 50 does not exist and is ignored.
    auto dropped = rules_with_new_rule(twenty_two, fresh, {0, 1, 50});
    EXPECT_EQ(dropped.replaced->note, "n3");
    EXPECT_EQ(dropped.rules.front().note, "n2");
    EXPECT_EQ(concat_texts("a", "b"), "ab");
    HandlingPlan bad;
    bad.handling = "skip";
    bad.rule = "r";
    // A domain that cannot be valid yields no rule at all, instead of one with an empty domain,
    // which would not be limited to a sender.
    bad.sender_domain = "not a domain";
    EXPECT_FALSE(guidance_rule_from_plan(bad));
}

// Runs with the same seeds and helpers as the admin fixture. Only the role differs.
class FeedbackConfirmAsMember : public FeedbackConfirm {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(FeedbackConfirmAsMember, AHandlingPlanIsRefusedWhileALabelPlanIsApplied) {
    const std::string id = mail();
    const Answer handling = confirm(id, skip());
    EXPECT_EQ(handling.status, 403);
    EXPECT_EQ(handling.body["error"], "只有团队管理者可以执行这个操作");
    EXPECT_TRUE(publishes().empty());
    // The original matches the seeded description, so the plan is not refused as out of date.
    const json label = {{"issue", "label"}, {"labels", {"bill"}},
                        {"rewrites", {{{"labelKey", "bill"}, {"description", "Bills and invoices"}, {"original", "Money owed"}}}}};
    // A label plan needs no confirmLooser, so the key is left out.
    const Answer applied = confirm(id, label, nullptr, "en");
    ASSERT_EQ(applied.status, 200) << applied.body.dump();
    EXPECT_EQ(applied.body["success"], true);
    EXPECT_EQ(applied.body["proposal"]["issue"], "label");
    // The mail already carries "bill", the one label of the plan, so there is nothing to change on
    // it.
    EXPECT_EQ(applied.body["email"]["outcome"], "unchanged");
    EXPECT_FALSE(applied.body["runId"].is_null());
    EXPECT_EQ(applied.body["notices"][0], "Updated the rule for \"Bills\". New emails will be categorized with it");
}

class FeedbackConfirmAsViewer : public FeedbackConfirm {
protected:
    std::string role() const override { return "viewer"; }
};

TEST_F(FeedbackConfirmAsViewer, EveryPlanIsRefused) {
    const std::string id = mail();
    const Answer answer = confirm(id, skip());
    EXPECT_EQ(answer.status, 403);
    // A viewer gets the text about read-only access, not the one about team managers that a member
    // gets.
    EXPECT_EQ(answer.body["error"], "只读权限不能执行这个操作");
    EXPECT_TRUE(publishes().empty());
}

}  // namespace
}  // namespace corvane
