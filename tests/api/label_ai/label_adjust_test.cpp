// The catalogue adjustment chat (POST email-labels/adjust) and the route that publishes its plan
// (POST email-labels/adjust/apply), through the router against the gateway stand-in: the
// conversation checks, the AI's input (focus mail, samples the caller may see, the catalogue or
// the onboarding drafts, the draft plan), the cleaned answer and its audit entry; the apply
// route's refusals in order, the stand-in's procedure applying a plan, its result codes, an
// answer that never arrived, and one turn of the chat published end to end.
#include <gtest/gtest.h>

#include "api/label_ai/label_adjust_plan.h"
#include "api/label_ai/label_ai_world.h"
#include "gateway/request_context.h"
#include "gateway/request_context.h"
#include "gateway/table_client.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LabelAiWorld;
using test_support::repeat_text;

// The tests compare whole refusal bodies, so these texts must match the routes character for
// character. This one answers every conversation fault alike: no list, too many messages, a wrong
// role, blank content, or an assistant speaking last.
constexpr const char* kConversation = "请先输入调整要求；一轮对话最多 8 次";
constexpr const char* kMailId = "当前邮件参数无效";
constexpr const char* kMailHidden = "当前邮件不存在或你看不到";
// Covers both a plan the apply route rejects itself and a procedure reply whose ok is not true and
// that carries no error text.
constexpr const char* kPlanInvalid = "结构调整方案无效，请重新生成";
// Sent when the posted baseline differs from the live catalogue. The procedure's catalog_conflict
// code has a different text, so a test can tell which of the two stages noticed the change.
constexpr const char* kBaselineChanged = "分类目录在讨论期间发生了变化，请重新生成方案";
constexpr const char* kTargets = "当前邮件的目标分类无效";
// Belongs to a call that was answered but gave no usable result. A call whose answer was lost gets
// a different text and status 502, because there the change may stand.
constexpr const char* kNotApplied = "结构调整没有生效，目录和当前邮件均未修改，请重试";

json label_adjust_user(const std::string& content) {
    return {{"role", "user"}, {"content", content}};
}
json label_adjust_assistant(const std::string& content) {
    return {{"role", "assistant"}, {"content", content}};
}
json label_adjust_error_of(const std::string& text) { return {{"error", text}}; }

// A request body and the refusal (or 200) it meets.
struct BodyCase {
    const char* what;
    // Kept as raw text rather than json, so that a case can also send an empty or malformed body.
    std::string body;
    int status;
    // Left empty in the rows that expect 200, where it is not compared.
    std::string error;
};

class CatalogAdjust : public LabelAiWorld {
protected:
    void SetUp() override {
        LabelAiWorld::SetUp();
        // Fresh ids that match neither the caller's profile nor the caller's team, so whatever is
        // tied to them must stay out of the caller's sight.
        other_profile = new_uuid_v4();
        other_team = new_uuid_v4();
    }

    // Bills (Invoices), News, Hr, and Secret: members-only for another profile.
    void seed_catalogue() {
        // Seeded before Invoices, whose parent_id is read from label_ids. This pair makes bill a
        // parent and inv a child, which the tests of nesting and merging depend on.
        seed_label("bill", {{"name", "Bills"}, {"description", "Money"}});
        seed_label("inv", {{"name", "Invoices"}, {"parent_id", label_ids["bill"]}});
        seed_label("news", {{"name", "News"}, {"enabled", false}});
        seed_label("hr", {{"name", "Hr"}});
        seed_label("secret", {{"name", "Secret"}, {"visibility", "members"}, {"visible_profile_ids", {other_profile}}});
    }

    // Wraps data in the success envelope and answers a single turn, so a test scripts again before
    // each chat call that should reach the AI.
    void script_turn(json data) {
        standin->script({{"name", "tessaline-label-catalog-adjust"},
                         {"reply", {{"body", {{"success", true}, {"data", std::move(data)}}}}},
                         {"times", 1}});
    }
    std::vector<json> turn_inputs() {
        std::vector<json> out;
        for (const auto& sent : standin->requests("/workflow/*/tessaline-label-catalog-adjust"))
            out.push_back(sent["body"]["input"]);
        return out;
    }
    // Filtered by action, so audit rows written for other reasons do not disturb the counts.
    std::vector<json> adjust_audits() {
        std::vector<json> out;
        for (const auto& row : standin->control("GET", "rows/audit_logs"))
            if (row["action"] == "email_label_catalog_adjust.generate") out.push_back(row);
        return out;
    }

    // Takes parsed JSON. Tests that need a malformed body or a language use call() with the text
    // instead.
    Answer chat(json body) { return post("email-labels/adjust", body); }
    Answer apply(json body) { return post("email-labels/adjust/apply", body); }

    // The catalogue as the labels page holds it.
    json baseline() { return call("GET", "email-labels?manage=1").body["labels"]; }

    // Gives JSON null when no row has the key, which is how the tests prove that a merge removed
    // its source label.
    json label_row(const std::string& key) {
        for (const auto& row : standin->control("GET", "rows/email_labels"))
            if (row["key"] == key) return row;
        return nullptr;
    }
    json catalogue_rows() { return standin->control("GET", "rows/email_labels"); }
    std::size_t procedure_calls() {
        return standin->requests("*/rpc/apply_email_label_structure_adjustment").size();
    }
    // Needs at least one recorded call, since it takes the last one.
    json procedure_params() {
        return standin->requests("*/rpc/apply_email_label_structure_adjustment").back()["body"];
    }

    // The live catalogue as the apply route hands it to the procedure.
    json catalog_snapshot_json() {
        auto context = gateway_request_context(state);
        EXPECT_TRUE(context);
        auto labels = fetch_team_labels(*context);
        EXPECT_TRUE(labels);
        return json(catalog_snapshot_entries(*labels));
    }

    // The team's job as (label_keys, include_untagged), or "<none>".
    std::string job() {
        // SQL joins the two columns into one text, so a job for hr that also takes in untagged
        // mail reads ["hr"] 1.
        return local_text("SELECT label_keys || ' ' || include_untagged FROM orl_reclassify_jobs");
    }

    std::string other_profile, other_team;
};

// --- The chat ---

TEST_F(CatalogAdjust, ConversationAndFocusIdChecks) {
    seed_catalogue();
    // Sits on both limits at once: 10 assistant and 8 user messages make 18. The user messages
    // come last because a conversation must end with the user.
    json eighteen = json::array();
    for (int i = 0; i < 10; ++i) eighteen.push_back(label_adjust_assistant("a"));
    for (int i = 0; i < 8; ++i) eighteen.push_back(label_adjust_user("u"));
    json nineteen = eighteen;
    // One more assistant message in front gives 19 in all but still 8 from the user, so only the
    // total is broken.
    nineteen.insert(nineteen.begin(), label_adjust_assistant("a"));
    json nine_users = eighteen;
    // Swapping the first message keeps the total at 18 and raises the user's share to 9, so only
    // the user limit is broken.
    nine_users[0] = label_adjust_user("u");
    // Each refused row breaks a rule on its own. The last row shows that a focus id of blanks
    // counts as no focus at all, while 32 hexadecimal characters without hyphens, or a UUID in
    // braces, are refused.
    const BodyCase cases[] = {
        {"not JSON", "not json", 400, kConversation},
        {"no messages", "{}", 400, kConversation},
        {"messages not an array", R"({"messages": "hi"})", 400, kConversation},
        {"empty conversation", R"({"messages": []})", 400, kConversation},
        {"19 messages", json{{"messages", nineteen}}.dump(), 400, kConversation},
        {"9 user messages", json{{"messages", nine_users}}.dump(), 400, kConversation},
        {"role in other case", json{{"messages", {{{"role", "User"}, {"content", "x"}}}}}.dump(),
         400, kConversation},
        {"another role", json{{"messages", {{{"role", "system"}, {"content", "x"}}}}}.dump(), 400,
         kConversation},
        {"blank content", json{{"messages", {label_adjust_user("  ")}}}.dump(), 400, kConversation},
        {"content not a text", json{{"messages", {{{"role", "user"}, {"content", 5}}}}}.dump(), 400,
         kConversation},
        {"last from the assistant",
         json{{"messages", {label_adjust_user("x"), label_adjust_assistant("y")}}}.dump(), 400,
         kConversation},
        {"focus id without hyphens",
         json{{"messages", {label_adjust_user("x")}}, {"focusEmailId", repeat_text("a", 32)}}
             .dump(),
         400, kMailId},
        {"focus id in braces",
         json{{"messages", {label_adjust_user("x")}}, {"focusEmailId", "{" + new_uuid_v4() + "}"}}
             .dump(),
         400, kMailId},
        {"18 messages, 8 from the user", json{{"messages", eighteen}}.dump(), 200, ""},
        {"assistant first, focus id of blanks",
         json{{"messages", {label_adjust_assistant("hi"), label_adjust_user("x")}},
              {"focusEmailId", "   "}}
             .dump(),
         200, ""},
    };
    for (const BodyCase& c : cases) {
        // Scripted only for the rows that should pass. A refused body that still reached the AI
        // would show up in the count after the loop.
        if (c.status == 200) script_turn({{"reply", "ok"}});
        const auto answer = call("POST", "email-labels/adjust", c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << " " << answer.raw.body;
        if (c.status != 200) {
            EXPECT_EQ(answer.body, label_adjust_error_of(c.error)) << c.what;
        }
    }
    // Only the two good turns reached the AI; a long message is cut to 500 characters.
    EXPECT_EQ(turn_inputs().size(), 2u);
    script_turn({{"reply", "ok"}});
    // The blanks go before the cut: cutting first would leave two blanks and 498 characters. The
    // limit counts characters, not bytes, as each of these takes three bytes in UTF-8. The extra
    // field is not passed on.
    ASSERT_EQ(chat({{"messages", {{{"role", "user"}, {"content", "  " + repeat_text("长", 2000)}, {"hidden", true}}}}}).status, 200);
    EXPECT_EQ(turn_inputs().back()["messages"],
              json::array({label_adjust_user(repeat_text("长", 500))}));
}

TEST_F(CatalogAdjust, TheAiSeesTheFocusMailFirstAndOnlyMailTheCallerMaySee) {
    seed_catalogue();
    // 45 mails of the team (the newest last); mail 44 is the focus, mail 43 carries the secret
    // label, mail 42 is deleted; a newer mail of another team.
    const auto ids = seed_many(45, [](int i) -> json {
        // Being the second newest mail, it would be among the samples if the label's visibility
        // were ignored.
        if (i == 43) return {{"subject", "hidden"}, {"ai_labels", {"secret"}}};
        if (i == 42) return {{"deleted_at", "2026-03-03T00:00:00.000Z"}};
        return {{"subject", fmt::format("Mail {}", i)}, {"ai_labels", {"bill"}}};
    });
    // Newer than all the others, so a query without the team filter would bring it in near the
    // top.
    seed_mail({{"team_id", other_team}, {"received_at", received_at(100)}});
    // With false the route itself has to drop the mail hidden from the caller; with true the
    // gateway has withheld it already. The outcome must not depend on the gateway alone.
    for (bool gateway_hides : {false, true}) {
        standin->control("PATCH", "settings", {{"hideMembersOnlyMail", gateway_hides}});
        script_turn({{"reply", "好的"}});
        // Goes through call() for its last argument, the language, which comes back in the AI's
        // input as "en".
        const auto answer = call(
            "POST", "email-labels/adjust",
            json{{"messages",
                  {label_adjust_assistant("要调整什么？"), label_adjust_user(" 把新闻并入人事 ")}},
                 {"focusEmailId", " " + ids[44] + " "},
                 {"draft", "not an object"}}
                .dump(),
            "en");
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        EXPECT_EQ(answer.body, (json{{"reply", "好的"}, {"replies", json::array()}, {"ready", false}, {"operations", json::array()}}));
        const json input = turn_inputs().back();
        EXPECT_EQ(input["contract_version"], 3);
        EXPECT_EQ(input["language"], "en");
        EXPECT_EQ(input["focus_email_id"], ids[44]);
        // With a focus mail, the last user message is also sent as the instruction, trimmed of its
        // blanks.
        EXPECT_EQ(input["focus_instruction"], "把新闻并入人事");
        // A draft that is not an object becomes null in the input; the turn is not refused for it.
        EXPECT_EQ(input["draft"], nullptr);
        const json& mails = input["sample_emails"];
        // 40 at most: the focus mail, then the newest others; the hidden one is left out here
        // whether or not the gateway left it out already.
        ASSERT_EQ(mails.size(), gateway_hides ? 40u : 39u) << gateway_hides;
        EXPECT_EQ(mails[0]["id"], ids[44]);
        // Pins the number of fields per sample, so an extra mail field handed to the AI fails
        // here.
        EXPECT_EQ(mails[0].size(), 6u);
        // Mail 41 follows the focus mail because 43 is hidden and 42 is deleted.
        EXPECT_EQ(mails[1]["id"], ids[41]);
        for (const json& mail : mails) EXPECT_NE(mail["subject"], "hidden");
        // The focus mail is also the newest of the team, so it could come in twice: once as the
        // focus and once from the list of newest mails.
        std::size_t focus_count = 0;
        for (const json& mail : mails) focus_count += mail["id"] == ids[44] ? 1 : 0;
        EXPECT_EQ(focus_count, 1u);
        // The catalogue sent is whole: the disabled label and the one hidden from the caller too.
        ASSERT_EQ(input["labels"].size(), 5u);
        EXPECT_EQ(input["labels"][1], (json{{"key", "inv"}, {"name", "Invoices"}, {"description", ""}, {"examples", ""},
                                            {"enabled", true}, {"allowOverlap", true}, {"parentKey", "bill"}}));
        const json sent = standin->requests("/workflow/*/tessaline-label-catalog-adjust").back()["body"];
        EXPECT_EQ(sent["mode"], "preview");
        EXPECT_EQ(sent["resource"], (json{{"type", "email_label_catalog"}, {"id", team_id}}));
    }
    standin->control("PATCH", "settings", {{"hideMembersOnlyMail", false}});
}

TEST_F(CatalogAdjust, AFocusMailTheCallerCannotSeeIsNotFound) {
    seed_catalogue();
    const std::string hidden = seed_mail({{"ai_labels", {"secret"}}});
    const std::string deleted = seed_mail({{"deleted_at", "2026-03-03T00:00:00.000Z"}});
    const std::string elsewhere = seed_mail({{"team_id", other_team}});
    const json suggestions = json::array({{{"key", "a"}, {"name", "A"}}});
    for (bool gateway_hides : {false, true}) {
        standin->control("PATCH", "settings", {{"hideMembersOnlyMail", gateway_hides}});
        // A mail hidden by its label, a deleted one, one of another team and one that does not
        // exist all get the same answer, so the caller cannot learn from it that a hidden mail
        // exists.
        for (const std::string& focus : {hidden, deleted, elsewhere, new_uuid_v4()}) {
            for (bool suggestions_mode : {false, true}) {
                json body = {{"messages", {label_adjust_user("x")}}, {"focusEmailId", focus}};
                // Sending drafts must not be a way around the check, so each focus id is tried in
                // both modes.
                if (suggestions_mode) body["suggestions"] = suggestions;
                const auto answer = chat(body);
                EXPECT_EQ(answer.status, 404) << focus << suggestions_mode << gateway_hides;
                EXPECT_EQ(answer.body, label_adjust_error_of(kMailHidden));
            }
        }
    }
    standin->control("PATCH", "settings", {{"hideMembersOnlyMail", false}});
    EXPECT_TRUE(turn_inputs().empty());
}

TEST_F(CatalogAdjust, SuggestionsModeWorksOnTheDrafts) {
    seed_catalogue();
    seed_mail({{"subject", "hidden"}, {"ai_labels", {"secret"}}});
    seed_mail({{"subject", "plain"}});
    // The presence of the field selects this mode, not its value: null is refused here although
    // the team has a catalogue to fall back on. The last entry is a list whose only draft has a
    // blank inside its key, so nothing usable is left.
    for (const json& empty : {json(nullptr), json::array(), json{{"key", "a"}}, json::array({{{"key", "a b"}, {"name", "x"}}})}) {
        const auto answer = chat({{"messages", {label_adjust_user("x")}}, {"suggestions", empty}});
        EXPECT_EQ(answer.status, 400) << empty;
        EXPECT_EQ(answer.body, label_adjust_error_of("分类建议为空，请先让 AI 归纳分类"));
    }
    // Four of the thirteen survive. Keys and parent keys are trimmed, and separators in a name
    // become spaces. Dropped are deep (its parent is itself a child), the second top, self, orphan
    // (unknown parent), the keys with a dot, with Chinese characters or with 61 characters, the
    // name with nothing but a comma, and the entry that is no object. On stays enabled because its
    // "false" is a text, not a boolean.
    json drafts = json::array({
        {{"key", " top "}, {"name", " 账单，发票,单据 "}, {"description", 5}, {"color", "rose"}, {"parentKey", nullptr}},
        {{"key", "kid"}, {"name", "Kid"}, {"parentKey", " top "}, {"enabled", false}},
        {{"key", "deep"}, {"name", "Deep"}, {"parentKey", "kid"}},
        {{"key", "top"}, {"name", "Again"}},
        {{"key", "self"}, {"name", "Self"}, {"parentKey", "self"}},
        {{"key", "orphan"}, {"name", "Orphan"}, {"parentKey", "nope"}},
        {{"key", "on"}, {"name", "On"}, {"enabled", "false"}},
        {{"key", "a.b"}, {"name", "Dot"}},
        {{"key", "中文"}, {"name", "Chinese"}},
        {{"key", repeat_text("k", 61)}, {"name", "Long"}},
        {{"key", repeat_text("k", 60)}, {"name", "Sixty"}},
        {{"key", "blank"}, {"name", " , "}},
        "not an object",
    });
    // Neither on nor kid exists in the team's catalogue, so this merge survives the cleaning only
    // if the plan is checked against the drafts.
    script_turn({{"ready", true},
                 {"reply", "合并"},
                 {"operations", {{{"type", "merge"}, {"sourceKey", "on"}, {"targetKey", "kid"}}}}});
    const auto answer = chat({{"messages", {label_adjust_user("x")}}, {"suggestions", drafts}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["ready"], true);
    EXPECT_EQ(answer.body["operations"].size(), 1u);
    const json input = turn_inputs().back();
    // The shape in which a label goes to the AI. It has no colour, so the "rose" of the first
    // draft must be gone.
    const auto entry = [](const std::string& key, const std::string& name, bool enabled, json parent) {
        return json{{"key", key}, {"name", name}, {"description", ""}, {"examples", ""},
                    {"enabled", enabled}, {"allowOverlap", true}, {"parentKey", parent}};
    };
    EXPECT_EQ(input["labels"], json::array({entry("top", "账单 发票 单据", true, nullptr), entry("kid", "Kid", false, "top"),
                                            entry("on", "On", true, nullptr), entry(repeat_text("k", 60), "Sixty", true, nullptr)}));
    // The team's catalogue still decides which samples the caller may see.
    ASSERT_EQ(input["sample_emails"].size(), 1u);
    EXPECT_EQ(input["sample_emails"][0]["subject"], "plain");
    // The turn gave a ready plan with one operation, yet nothing is recorded: plans made on drafts
    // leave no audit entry, unlike those for the catalogue.
    EXPECT_TRUE(adjust_audits().empty());
}

TEST_F(CatalogAdjust, AnEmptyCatalogueHasNothingToAdjust) {
    // A mail is present, so the refusal can only be about the missing labels.
    seed_mail({{"subject", "plain"}});
    const auto answer = chat({{"messages", {label_adjust_user("x")}}});
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, label_adjust_error_of("还没有分类，请先让 AI 分析邮件生成分类"));
    EXPECT_TRUE(turn_inputs().empty());
}

TEST_F(CatalogAdjust, TheAnswerIsCleanedAndAReadyPlanAudited) {
    seed_catalogue();
    json draft_operations = json::array();
    // Three more than the 30 that are passed on. The first is a bare text, to show that draft
    // entries are cut by number and not checked one by one.
    for (int i = 0; i < 33; ++i) draft_operations.push_back(i == 0 ? json("anything") : json{{"id", i}});
    // Two of the twelve entries survive: the create, and the update that moves hr under it by its
    // temporary key. Besides the faults noted beside the rows, an entry falls for a type in other
    // case, an unknown key, a temporary key outside ASCII, a parent that is itself a child, a
    // repeated temporary key, or not being an object.
    const json raw = json::array({
        {{"type", "create"}, {"tempId", " grp "}, {"name", "Group,One"}, {"color", "Teal"}, {"reason", "  tidy  "}},
        {{"type", "update"}, {"key", "hr"}, {"parentKey", "grp"}, {"extra", true}},
        {{"type", "merge"}, {"sourceKey", "bill"}, {"targetKey", "hr"}},   // bill has a child
        {{"type", "merge"}, {"sourceKey", "news"}, {"targetKey", "news"}},  // onto itself
        {{"type", "Update"}, {"key", "news"}, {"name", "N"}},
        {{"type", "update"}, {"key", "nope"}, {"name", "N"}},
        {{"type", "update"}, {"key", "news"}, {"parentKey", "inv"}},       // under a child
        {{"type", "create"}, {"tempId", "新"}, {"name", "X"}},
        {{"type", "create"}, {"tempId", "deep"}, {"name", "Deep"}, {"parentKey", "inv"}},
        {{"type", "create"}, {"tempId", "grp"}, {"name", "Again"}},
        "text",
        7,
    });
    // Blank and non-text replies are skipped before the limit of four is applied, so "四" still
    // gets in as the fourth and "五" does not. The long one is cut from 40 to 30 characters.
    script_turn({{"ready", true},
                 {"operations", raw},
                 {"reply", "  " + repeat_text("回", 600) + "  "},
                 {"replies", {"  好  ", "", "   ", 5, repeat_text("长", 40), "三", "四", "五"}}});
    const auto answer = chat(
        {{"messages", {label_adjust_user("整理")}}, {"draft", {{"operations", draft_operations}}}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // Looks at the raw text because comparing parsed objects ignores the order of their fields.
    EXPECT_EQ(answer.raw.body.rfind("{\"reply\":", 0), 0u);
    EXPECT_EQ(answer.body["reply"], repeat_text("回", 500));
    EXPECT_EQ(answer.body["replies"], json::array({"好", repeat_text("长", 30), "三", "四"}));
    EXPECT_EQ(answer.body["ready"], true);
    // The ids are formed from the type and the key. An update lists only the fields it changes,
    // while a create is filled out: the unusable colour turns into violet, and the missing
    // description and parent get their empty values.
    const json plan = json::array(
        {{{"id", "create:grp"}, {"type", "create"}, {"tempId", "grp"}, {"name", "Group One"}, {"description", ""},
          {"color", "violet"}, {"parentKey", nullptr}, {"reason", "tidy"}},
         {{"id", "update:hr"}, {"type", "update"}, {"key", "hr"}, {"parentKey", "grp"}, {"reason", ""}}});
    EXPECT_EQ(answer.body["operations"], plan);
    const json draft = turn_inputs().back()["draft"];
    ASSERT_EQ(draft["operations"].size(), 30u);
    EXPECT_EQ(draft["operations"][0], "anything");
    // The user did write a message, but without a focus mail it is not sent as an instruction.
    EXPECT_EQ(turn_inputs().back()["focus_instruction"], "");
    EXPECT_EQ(turn_inputs().back()["focus_email_id"], nullptr);

    auto audits = adjust_audits();
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["resource_type"], "email_label_catalog");
    EXPECT_EQ(audits[0]["resource_id"], team_id);
    // The count and the list are those of the cleaned plan, not of the twelve entries the AI sent.
    EXPECT_EQ(audits[0]["changes"], (json{{"operation_count", 2}, {"operations", plan}, {"focus_email_id", nullptr},
                                          {"focus_instruction", ""}, {"source", "ai_adjust"}}));

    // Not ready, ready as a text, or ready with nothing usable: no plan and no audit entry.
    for (const json& data : {json{{"ready", "true"}, {"operations", raw}}, json{{"ready", true}, {"operations", {raw[2], raw[3]}}},
                             json{{"ready", false}, {"operations", raw}}, json::object()}) {
        script_turn(data);
        const auto turn =
            chat({{"messages", {label_adjust_user("整理")}}, {"draft", {{"operations", "x"}}}});
        ASSERT_EQ(turn.status, 200) << data;
        EXPECT_EQ(turn.body, (json{{"reply", ""}, {"replies", json::array()}, {"ready", false}, {"operations", json::array()}}));
        // A draft object whose operations are no list keeps its shape with an empty list, whereas
        // a draft that is no object becomes null.
        EXPECT_EQ(turn_inputs().back()["draft"], (json{{"operations", json::array()}}));
    }
    EXPECT_EQ(adjust_audits().size(), 1u);
}

class CatalogAdjustMember : public CatalogAdjust {
protected:
    // A member passes the general write gate and is stopped by these two routes, with their own
    // text; a viewer does not get that far.
    std::string role() const override { return "member"; }
};

TEST_F(CatalogAdjustMember, OnlyTheTeamsAdministratorAdjusts) {
    seed_catalogue();
    for (const char* path : {"email-labels/adjust", "email-labels/adjust/apply"}) {
        // The body is not even JSON, and the answer is still 403, so the role is checked before
        // the body is read.
        const auto answer = call("POST", path, "not json");
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_EQ(answer.body, label_adjust_error_of("只读成员不能执行这项 AI 分类操作")) << path;
    }
    EXPECT_TRUE(turn_inputs().empty());
    EXPECT_EQ(procedure_calls(), 0u);
}

class CatalogAdjustReadOnly : public CatalogAdjust {
protected:
    std::string role() const override { return "viewer"; }
};

TEST_F(CatalogAdjustReadOnly, ReadOnlyRolesAreStoppedAtTheWriteGate) {
    for (const char* path : {"email-labels/adjust", "email-labels/adjust/apply"}) {
        // The different text shows that this refusal comes from the general gate and not from the
        // routes' administrator check.
        const auto answer = call("POST", path, "{}");
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_EQ(answer.body, label_adjust_error_of("只读权限不能执行这个操作")) << path;
    }
}

// --- The apply route ---

json rename(const std::string& key, const std::string& name) {
    return {{"id", "update:" + key}, {"type", "update"}, {"key", key}, {"name", name}, {"reason", ""}};
}
json merge_op(const std::string& source, const std::string& target) {
    return {{"id", "merge:" + source + ":" + target}, {"type", "merge"}, {"sourceKey", source},
            {"targetKey", target}, {"reason", ""}};
}
// A null parent puts the label at the top level. The temporary id names the label only within one
// plan; the real key comes back in createdKeys.
json create_op(const std::string& temp_id, const std::string& name, json parent = nullptr) {
    return {{"id", "create:" + temp_id}, {"type", "create"}, {"tempId", temp_id}, {"name", name},
            {"description", ""}, {"color", "sky"}, {"parentKey", parent}, {"reason", ""}};
}

TEST_F(CatalogAdjust, RefusalsComeInOrderAndWriteNothing) {
    seed_catalogue();
    const std::string mail = seed_mail({{"ai_labels", {"hr"}}});
    const std::string deleted = seed_mail({{"deleted_at", "2026-03-03T00:00:00.000Z"}});
    const std::string elsewhere = seed_mail({{"team_id", other_team}});
    const json base = baseline();
    const json plan = json::array({rename("hr", "People")});
    json thirty_one = json::array();
    for (int i = 0; i < 31; ++i) thirty_one.push_back(rename("hr", "P" + std::to_string(i)));
    json one_short = base;
    // Removes the first label, so the posted baseline is one entry short.
    one_short.erase(0);
    json renamed = base;
    renamed[0]["name"] = "Changed";
    // Six targets that are each valid: four labels the caller sees and two the same plan creates.
    // Only their number can be the reason for the refusal.
    const json six = json::array({"bill", "inv", "news", "hr", "new1", "new2"});
    // Starts from a valid request and lets the case replace single fields. A case that needs a
    // field absent has to build its own body.
    const auto body = [&](json fields) {
        json b = {{"operations", plan}, {"baseline", base}};
        b.update(fields);
        return b.dump();
    };
    // An empty mail id is refused here, while the chat takes a blank focus id as none. Targets are
    // checked even without a mail, but required only with one. "hr" and " hr" count as a repeat,
    // as they are equal once trimmed. An empty target list is allowed, which is why the last two
    // rows get as far as the mail lookup.
    const BodyCase cases[] = {
        {"no body", "", 400, kPlanInvalid},
        {"not JSON", "{", 400, kPlanInvalid},
        {"empty mail id", body({{"emailId", ""}}), 400, kMailId},
        {"36 characters, no UUID", body({{"emailId", repeat_text("z", 36)}}), 400, kMailId},
        {"operations not an array", body({{"operations", {{"a", 1}}}}), 400, kPlanInvalid},
        {"31 operations", body({{"operations", thirty_one}}), 400, kPlanInvalid},
        {"a non-object operation", body({{"operations", {rename("hr", "P"), 5}}}), 400, kPlanInvalid},
        {"a label moved under its own child", body({{"operations", {{{"type", "update"}, {"key", "bill"}, {"parentKey", "inv"}}}}}), 400, kPlanInvalid},
        {"baseline missing", json{{"operations", plan}}.dump(), 409, kBaselineChanged},
        {"baseline not an array", body({{"baseline", {{"key", "hr"}}}}), 409, kBaselineChanged},
        {"baseline missing a label", body({{"baseline", one_short}}), 409, kBaselineChanged},
        {"baseline with a changed name", body({{"baseline", renamed}}), 409, kBaselineChanged},
        {"unknown target without a mail", body({{"targetLabels", {"nope"}}}), 400, kTargets},
        {"targets missing with a mail", body({{"emailId", mail}}), 400, kTargets},
        {"targets not an array with a mail", body({{"emailId", mail}, {"targetLabels", "hr"}}), 400, kTargets},
        {"a repeated target", body({{"emailId", mail}, {"targetLabels", {"hr", " hr"}}}), 400, kTargets},
        {"six targets", body({{"emailId", mail}, {"operations", {rename("hr", "P"), create_op("new1", "New"), create_op("new2", "New2")}}, {"targetLabels", six}}), 400, kTargets},
        {"a target hidden from the caller", body({{"emailId", mail}, {"targetLabels", {"secret"}}}), 400, kTargets},
        {"a target that is no text", body({{"emailId", mail}, {"targetLabels", {5}}}), 400, kTargets},
        {"a deleted mail", body({{"emailId", deleted}, {"targetLabels", json::array()}}), 404, kMailHidden},
        {"another team's mail", body({{"emailId", elsewhere}, {"targetLabels", json::array()}}), 404, kMailHidden},
    };
    // Taken as whole rows, so a change in any column of any label would show.
    const json before = catalogue_rows();
    for (const BodyCase& c : cases) {
        const auto answer = call("POST", "email-labels/adjust/apply", c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << " " << answer.raw.body;
        EXPECT_EQ(answer.body, label_adjust_error_of(c.error)) << c.what;
    }
    EXPECT_EQ(procedure_calls(), 0u);
    EXPECT_EQ(catalogue_rows(), before);
    EXPECT_EQ(job(), "<none>");
}

TEST_F(CatalogAdjust, APlanIsAppliedWholeAndItsMailQueued) {
    seed_catalogue();
    seed_label("misc", {{"name", "Misc"}});
    // Carries both the source and the target of the merge, to show that the result holds misc once
    // and not twice.
    const std::string merged = seed_mail({{"ai_labels", {"news", "misc"}}});
    const std::string current = seed_mail({{"ai_labels", {"hr"}}});
    // Applied as: create grp, create kid under grp, rename hr and move it under grp, merge news
    // into misc.
    const json plan = json::array({merge_op("news", "misc"), create_op("kid", "Kid", "grp"), rename("hr", "People"),
                                   create_op("grp", "Group"),
                                   {{"id", "update:hr"}, {"type", "update"}, {"key", "hr"}, {"parentKey", "grp"}, {"reason", ""}}});
    // The mail id and the targets arrive with blanks around them, and the instruction is 100
    // characters over its limit. One target is the temporary key kid, which exists only within
    // this plan.
    const auto answer = apply({{"operations", plan},
                               {"baseline", baseline()},
                               {"emailId", " " + current + " "},
                               {"targetLabels", {" kid ", "bill"}},
                               {"instruction", repeat_text("指", 600)},
                               {"source", "feedback_chat"}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // The real keys are made during the call, so they are read from the answer instead of being
    // written out here.
    const json created = answer.body["createdKeys"];
    ASSERT_TRUE(created.contains("grp") && created.contains("kid")) << answer.raw.body;
    EXPECT_EQ(answer.body, (json{{"success", true}, {"applied", 5}, {"createdKeys", created},
                                 {"labels", {created["kid"], "bill"}}, {"emailChanged", true}, {"evidenceCount", 1}}));
    EXPECT_EQ(answer.raw.body.rfind("{\"success\":true,\"applied\":5,", 0), 0u);

    const json params = procedure_params();
    EXPECT_EQ(params["p_email_message_id"], current);
    EXPECT_EQ(params["p_actor_profile_id"], profile_id);
    // The route passes the temporary key on as it is; the created key appears in the reply's
    // labels and on the mail.
    EXPECT_EQ(params["p_target_label_keys"], json::array({"kid", "bill"}));
    EXPECT_EQ(params["p_instruction"], repeat_text("指", 500));
    EXPECT_EQ(params["p_audit_source"], "feedback_chat");
    // With false, a plan may also change labels that are restricted to other members.
    EXPECT_EQ(params["p_restrict_to_actor_visibility"], false);
    std::vector<std::string> order;
    for (const json& o : params["p_operations"]) order.push_back(o["id"]);
    // Creates come first with parents before children, then updates in the order given, then
    // merges. Otherwise kid or hr would refer to a group that does not exist yet.
    EXPECT_EQ(order, (std::vector<std::string>{"create:grp", "create:kid", "update:hr", "update:hr", "merge:news:misc"}));
    EXPECT_EQ(params["p_catalog_snapshot"][0],
              (json{{"key", "bill"}, {"name", "Bills"}, {"description", "Money"}, {"parentKey", nullptr}}));

    // The stand-in's catalogue and mail hold the change.
    EXPECT_EQ(label_row("news"), nullptr);
    EXPECT_EQ(label_row("hr")["name"], "People");
    EXPECT_EQ(label_row("hr")["parent_id"], label_row(created["grp"])["id"]);
    EXPECT_EQ(label_row(created["kid"])["parent_id"], label_row(created["grp"])["id"]);
    EXPECT_EQ(labels_of(merged), json::array({"misc"}));
    EXPECT_EQ(labels_of(current), json::array({created["kid"], "bill"}));
    // The job names the updated label and the target of the merge. The removed source and the two
    // new labels are not in it.
    EXPECT_EQ(job(), R"(["hr","misc"] 1)");
}

TEST_F(CatalogAdjust, ResultsAreUnwrappedAndCodesAnswered) {
    seed_catalogue();
    struct Case {
        const char* what;
        json reply;
        int status;
        json body;
    };
    // The values the route fills in for fields missing from the reply. Only applied comes from the
    // reply itself.
    const json defaults = {{"success", true}, {"applied", 3}, {"createdKeys", json::object()},
                           {"labels", json::array()}, {"emailChanged", false}, {"evidenceCount", 0}};
    // The reply may be bare, in an array of one, or under the procedure's name. Its values are
    // passed on whatever their type, except null, which gives way to the default. Error codes are
    // matched by exact case, so "Label_Limit" gets the general failure text.
    const Case cases[] = {
        {"one-element array", json::array({{{"ok", true}, {"applied", 3}}}), 200, defaults},
        {"wrapped in the procedure's name",
         {{"apply_email_label_structure_adjustment", {{"ok", true}, {"applied", 3}}}},
         200,
         defaults},
        {"values kept as given",
         {{"ok", true},
          {"applied", "3"},
          {"created_keys", {1}},
          {"labels", "x"},
          {"email_changed", 1},
          {"evidence_count", nullptr}},
         200,
         {{"success", true},
          {"applied", "3"},
          {"createdKeys", {1}},
          {"labels", "x"},
          {"emailChanged", 1},
          {"evidenceCount", 0}}},
        {"no ok", {{"applied", 3}}, 409, label_adjust_error_of(kNotApplied)},
        {"not an object", json("done"), 409, label_adjust_error_of(kNotApplied)},
        {"ok not true", {{"ok", "true"}}, 400, label_adjust_error_of(kPlanInvalid)},
        {"catalog_conflict",
         {{"ok", false}, {"error", "catalog_conflict"}},
         409,
         label_adjust_error_of("分类目录在发布前发生了变化，请重新生成方案")},
        {"label_limit",
         {{"ok", false}, {"error", "label_limit"}},
         400,
         label_adjust_error_of("新增后将超过分类上限，请减少新增分类")},
        {"invalid_targets",
         {{"ok", false}, {"error", "invalid_targets"}},
         400,
         label_adjust_error_of(kTargets)},
        {"permission_denied",
         {{"ok", false}, {"error", "permission_denied"}},
         403,
         label_adjust_error_of("分类或邮件的可见范围已经变化，请重新打开后再操作")},
        {"another code",
         {{"ok", false}, {"error", "Label_Limit"}},
         400,
         label_adjust_error_of("结构调整方案发布失败")},
        {"an error that is no text",
         {{"ok", false}, {"error", 5}},
         400,
         label_adjust_error_of(kPlanInvalid)},
    };
    // Two of the three operations touch hr, so the job must list hr once.
    const json plan = json::array({rename("hr", "A"), rename("news", "B"), rename("hr", "C")});
    for (const Case& c : cases) {
        standin->script({{"target", "rpc"}, {"name", "apply_email_label_structure_adjustment"}, {"reply", {{"body", c.reply}}}});
        // Clears the job of the previous case; otherwise a refused case would still find one.
        local("DELETE FROM orl_reclassify_jobs");
        // The source is matched by exact case too: "Feedback_chat" is recorded as the default,
        // ai_adjust.
        const auto answer = apply({{"operations", plan}, {"baseline", baseline()}, {"source", "Feedback_chat"}});
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.body, c.body) << c.what;
        EXPECT_EQ(procedure_params()["p_audit_source"], "ai_adjust") << c.what;
        EXPECT_EQ(job(), c.status == 200 ? R"(["hr","news"] 1)" : "<none>") << c.what;
    }
    // A refused call that got an answer changed nothing.
    standin->fault({{"path", "*/rpc/apply_email_label_structure_adjustment"}, {"status", 500}, {"times", 1}});
    local("DELETE FROM orl_reclassify_jobs");
    const auto refused = apply({{"operations", plan}, {"baseline", baseline()}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, label_adjust_error_of(kNotApplied));
    EXPECT_EQ(job(), "<none>");
}

TEST_F(CatalogAdjust, TheGatewayRefusesACatalogueChangedAfterTheCheck) {
    seed_catalogue();
    const json before = catalogue_rows();
    // Another administrator renames a label between the route's read and its write.
    standin->fault({{"path", "*/rpc/apply_email_label_structure_adjustment"}, {"times", 1},
                    {"change", {{"table", "email_labels"}, {"where", {{"key.eq", "news"}}}, {"set", {{"name", "Press"}}}}}});
    const auto answer = apply({{"operations", {merge_op("news", "hr")}}, {"baseline", baseline()}});
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, label_adjust_error_of("分类目录在发布前发生了变化，请重新生成方案"));
    json expected = before;
    for (json& row : expected)
        if (row["key"] == "news") row["name"] = "Press";
    const json after = catalogue_rows();
    ASSERT_EQ(after.size(), expected.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i]["name"], expected[i]["name"]);
    // The renamed label is still there, so the merge was not carried out on the changed catalogue.
    EXPECT_NE(label_row("news"), nullptr);
    EXPECT_EQ(job(), "<none>");
}

TEST_F(CatalogAdjust, AnAnswerThatNeverArrivedIsNotReportedAsNothingChanged) {
    seed_catalogue();
    standin->fault({{"path", "*/rpc/apply_email_label_structure_adjustment"}, {"dropAfter", true}, {"times", 1}});
    const auto answer = apply({{"operations", {merge_op("news", "hr")}}, {"baseline", baseline()}});
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, label_adjust_error_of("结构调整结果未确认，请刷新分类目录查看后再操作"));
    // The plan did stand on the gateway, sent once, and its mail is queued.
    EXPECT_EQ(procedure_calls(), 1u);
    EXPECT_EQ(label_row("news"), nullptr);
    // The job is queued even without an answer. When the procedure did answer with an error, as in
    // the status 500 case, no job is left.
    EXPECT_EQ(job(), R"(["hr"] 1)");
}

TEST_F(CatalogAdjust, LabelsRestrictedToAnotherMemberAreRestructuredToo) {
    seed_catalogue();
    seed_label("secret2", {{"name", "Secret2"}, {"visibility", "members"}, {"visible_profile_ids", {other_profile}}});
    // Both labels are visible only to the other profile, yet the caller may rename one and merge
    // the other away. Visibility limits the mail and the targets, not the plan.
    const auto answer = apply({{"operations", {rename("secret", "Vault"), merge_op("secret2", "hr")}},
                               {"baseline", baseline()}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(label_row("secret")["name"], "Vault");
    EXPECT_EQ(label_row("secret2"), nullptr);
}

TEST_F(CatalogAdjust, AHiddenCurrentMailIsNotFoundAndTheGatewayRefusesItToo) {
    seed_catalogue();
    const std::string hidden = seed_mail({{"ai_labels", {"secret"}}});
    const std::string plain = seed_mail({{"ai_labels", {"hr"}}});
    // The target hr is visible to the caller, so the refusal is due to the mail alone.
    const auto answer = apply({{"operations", {rename("hr", "People")}}, {"baseline", baseline()},
                               {"emailId", hidden}, {"targetLabels", {"hr"}}});
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, label_adjust_error_of(kMailHidden));
    EXPECT_EQ(procedure_calls(), 0u);

    // Called directly, the procedure refuses a hidden mail or target whatever the flag says.
    auto context = gateway_request_context(state);
    ASSERT_TRUE(context);
    // Uses the live catalogue, so that neither call below can fail as a catalogue conflict.
    const json snapshot = catalog_snapshot_json();
    // Each pair has exactly one hidden part: a hidden mail with a visible target, then a visible
    // mail with a hidden target.
    for (const auto& [mail, target] : {std::pair{hidden, std::string("hr")}, std::pair{plain, std::string("secret")}}) {
        auto result = gateway_rpc(*context->tables, context->access_token, "apply_email_label_structure_adjustment",
                                  {{"p_organization_id", organization_id}, {"p_team_id", team_id},
                                   {"p_email_message_id", mail}, {"p_actor_profile_id", profile_id},
                                   {"p_operations", {rename("hr", "People")}}, {"p_target_label_keys", {target}},
                                   {"p_instruction", ""}, {"p_catalog_snapshot", snapshot},
                                   {"p_restrict_to_actor_visibility", false}, {"p_audit_source", "feedback_chat"}});
        ASSERT_TRUE(result) << target;
        EXPECT_EQ(*result, (json{{"ok", false}, {"error", "permission_denied"}})) << target;
    }
    // The plan was valid in both calls, so the old name proves that a refused call applies none of
    // it.
    EXPECT_EQ(label_row("hr")["name"], "Hr");
}

TEST_F(CatalogAdjust, AChatTurnsPlanIsPublished) {
    seed_catalogue();
    const std::string mail = seed_mail({{"ai_labels", {"news"}}});
    script_turn({{"ready", true},
                 {"reply", "已合并"},
                 {"operations", {{{"type", "merge"}, {"sourceKey", "news"}, {"targetKey", "hr"}},
                                 {{"type", "create"}, {"tempId", "t1"}, {"name", "Archive"}}}}});
    const auto turn = chat({{"messages", {label_adjust_user("把新闻并入人事，再建一个归档")}}});
    ASSERT_EQ(turn.status, 200) << turn.raw.body;
    ASSERT_EQ(turn.body["ready"], true);
    // The operations go back exactly as the chat returned them, so this fails if the chat's
    // cleaned form is not one the apply route accepts. Without a mail, the empty target list is
    // fine.
    const auto published = apply({{"operations", turn.body["operations"]}, {"baseline", baseline()},
                                  {"targetLabels", json::array()}, {"source", "ai_adjust"}});
    ASSERT_EQ(published.status, 200) << published.raw.body;
    EXPECT_EQ(published.body["applied"], 2);
    EXPECT_EQ(label_row("news"), nullptr);
    EXPECT_EQ(label_row(published.body["createdKeys"]["t1"])["name"], "Archive");
    // The mail carried only the merged label, and the merge moved it to hr.
    EXPECT_EQ(labels_of(mail), json::array({"hr"}));
}

}  // namespace
}  // namespace corvane
