// The rule optimisation chat: the small tools (message cleaning, example merging, the check of
// the re-read draft) and the route through the real router against the stand-in: the window sent
// to the AI, the gates before any gateway request, the guarded save of a ready draft, the stale
// answer when the label or its evidence changed while the AI was thinking, and the audit entry.
#include "api/label_ai/label_rule_optimize.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "api/label_ai/label_rules_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LabelRulesWorld;

// The same name serves twice: script_ai queues replies under it, and ai_inputs looks for requests
// whose path ends in it. If the two differed, the tests would count no AI requests at all.
constexpr const char* kLabelRuleOptimizeWorkflow = "tessaline-label-rule-optimize";
// Besides naming the procedure in paths and in rpc_calls, this is the wrapper key in the "under
// its name" case, where the procedure's answer comes back nested under its own name.
constexpr const char* kSave = "save_email_label_rule_suggestion_generation";
// Compared letter by letter with the reply of a stale turn, so a change of wording in the route
// has to be made here too.
constexpr const char* kStale = "生成期间分类规则或纠错素材发生了变化，未保存这版草稿。请按最新内容重新生成。";
constexpr const char* kNoMessage = "请先告诉 AI 你希望怎样分析或优化这个分类";

// Holds exactly two keys. Since json equality compares whole objects, an expected message built
// here also proves that extra fields such as "hidden" were stripped.
json label_rule_optimize_user(const std::string& content) {
    return {{"role", "user"}, {"content", content}};
}
json label_rule_optimize_assistant(const std::string& content) {
    return {{"role", "assistant"}, {"content", content}};
}

// --- Tools ---

TEST(RuleChatMessage, KeepsOnlyUserAndAssistantTextsCut) {
    // 602 characters: a space, 600 x, a space. The 500 x expected below show that trimming comes
    // before cutting; cutting first would leave the leading space and 499 x, and trimming would
    // then give 499.
    const std::string long_text = " " + std::string(600, 'x') + " ";
    struct Case {
        json message;
        json kept;  // null: dropped
    };
    // The role must match exactly, so "User" is dropped like "system". The content must be a
    // string with something left after trimming, and the ideographic space U+3000 counts as blank.
    // A message that is not an object is dropped without an error.
    const Case cases[] = {
        {{{"role", "user"}, {"content", "  hi  "}, {"hidden", true}},
         label_rule_optimize_user("hi")},
        {label_rule_optimize_assistant("ok"), label_rule_optimize_assistant("ok")},
        {{{"role", "user"}, {"content", long_text}},
         label_rule_optimize_user(std::string(500, 'x'))},
        {{{"role", "system"}, {"content", "be nice"}}, nullptr},
        {{{"role", "User"}, {"content", "hi"}}, nullptr},
        {{{"role", "user"}, {"content", 5}}, nullptr},
        {{{"role", "user"}, {"content", " \n\u3000"}}, nullptr},
        {{{"role", "user"}}, nullptr},
        {"user", nullptr},
    };
    for (const Case& c : cases) {
        const auto kept = clean_chat_message(c.message);
        // A dropped message becomes a null json here, which lets one comparison cover both the
        // kept and the dropped cases.
        EXPECT_EQ(kept ? *kept : json(), c.kept) << c.message;
    }
}

// The label's own lines win: they come first, and suggested examples fill what room is left up to
// ten. Lines are trimmed, blank ones skipped and repeats dropped, whether the repeat is in the
// label's text or among the examples.
TEST(RuleExamplesMerge, PutsTheLabelsLinesFirstAndKeepsTen) {
    // Each line ends in a newline, the last one too, while merged text has none at the end. That
    // is why the expected value takes one character off.
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
    struct Case {
        std::string current;
        std::vector<std::string> examples;
        std::string merged;
    };
    // In the last row 1500 a, a newline and 600 b make 2101 characters, so the b line goes. The
    // "c" after it goes too, although 1500 + 1 + 1 would fit: the text is cut at the limit, and
    // later lines are not tried in the gap.
    const Case cases[] = {
        {"A\nB", {" B ", "C", ""}, "A\nB\nC"},
        {"A\r\n\r\n  \nB\r\n", {"A", "D"}, "A\nB\nD"},
        {ten, {"new"}, ten.substr(0, ten.size() - 1)},
        {"", {"x", "x", " y"}, "x\ny"},
        {"", {}, ""},
        // Past 2,000 characters only the whole lines within the first 2,000 stay.
        {std::string(1500, 'a'), {std::string(600, 'b'), "c"}, std::string(1500, 'a')},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_rule_examples(c.current, c.examples), c.merged) << c.current;
}

TEST(SavedGeneration, MatchesOnlyTheDraftThisTurnSaved) {
    // The leading 1 is the revision the turn started from, not the one it expects to find: a save
    // adds one, so the row and the answer below must both say 2.
    const SavedGenerationExpectation sent{1, "ready", "Bills", "A\nB", "2026-03-01T00:10:00.000Z"};
    const json row = {{"id", "s1"}, {"revision", 2}, {"generation_status", "ready"},
                      {"proposed_description", "Bills"}, {"proposed_examples", "A\nB"},
                      {"evidence_updated_at", "2026-03-01T00:10:00.000Z"}};
    const json result = {{"ok", true}, {"suggestion_id", "s1"}, {"revision", 2}};
    EXPECT_TRUE(saved_generation_matches(result, row, sent));
    // The revision is compared as a number: 2.0 is 2.
    EXPECT_TRUE(saved_generation_matches({{"suggestion_id", "s1"}, {"revision", 2.0}}, row, sent));
    // Takes the json by value, so the shared `result` and `row` stay intact and a case differs
    // from the matching pair only where it says so.
    const auto changed = [](json value, const std::string& key, json to) {
        value[key] = std::move(to);
        return value;
    };
    struct Case {
        const char* what;
        json result, row;
    };
    // In "revision R + 2" and "revision as text" the answer and the row agree with each other and
    // are still refused. Agreement is not enough: the number must be the starting revision plus
    // one, here 1 + 1 = 2, which 3 and the text "2" are not.
    const Case cases[] = {
        {"another suggestion", changed(result, "suggestion_id", "s2"), row},
        {"no suggestion id in the answer", json{{"revision", 2}}, row},
        {"revision of the answer", changed(result, "revision", 3), row},
        {"revision R + 2", changed(result, "revision", 3), changed(row, "revision", 3)},
        {"revision as text", changed(result, "revision", "2"), changed(row, "revision", "2")},
        {"status", result, changed(row, "generation_status", "conflict")},
        {"description", result, changed(row, "proposed_description", "Bills ")},
        {"examples", result, changed(row, "proposed_examples", nullptr)},
        {"evidence time", result, changed(row, "evidence_updated_at", "2026-03-01T00:11:00.000Z")},
    };
    for (const Case& c : cases) EXPECT_FALSE(saved_generation_matches(c.result, c.row, sent)) << c.what;
    // Without a pending suggestion before, the evidence time must still be null.
    const SavedGenerationExpectation first{0, "ready", "Bills", "A\nB", nullptr};
    // Refused on two counts: revision 2 is not 0 + 1, and the row has an evidence time where null
    // was expected.
    EXPECT_FALSE(saved_generation_matches(result, row, first));
    EXPECT_TRUE(saved_generation_matches({{"suggestion_id", "s1"}, {"revision", 1}},
                                         changed(changed(row, "revision", 1), "evidence_updated_at", nullptr), first));
}

// --- The route ---

class RuleChat : public LabelRulesWorld {
protected:
    // These texts come back in later tests: "Invoices" and "A\nB" are what a save must name as the
    // label's expected content, and "travel" is the other label a misdirected draft points to.
    void SetUp() override {
        LabelRulesWorld::SetUp();
        seed_label("bills", {{"name", "Bills"}, {"description", "Invoices"}, {"examples", "A\nB"}});
        seed_label("travel", {{"name", "Travel"}});
    }

    // The key goes into the path as it stands, so a test that wants spaces in it has to pass them
    // percent-encoded, as in "%20bills%20".
    Answer turn(const std::vector<json>& messages, const std::string& key = "bills") {
        return post("email-labels/" + key + "/optimize", {{"messages", json(messages)}});
    }

    // The AI's next reply; `delay_ms` holds it back so that a test can change rows meanwhile.
    void script_ai(json data, int delay_ms = 0) {
        // The route expects the workflow's output inside a success envelope, so `data` here is
        // what the AI itself produced.
        json reply = {{"body", {{"success", true}, {"data", std::move(data)}}}};
        if (delay_ms > 0) reply["delayMs"] = delay_ms;
        standin->script({{"name", kLabelRuleOptimizeWorkflow}, {"reply", std::move(reply)}});
    }

    // The padding is deliberate: the saved description and the shown reply must come out trimmed.
    // Of the examples, "B" is already in the bills label and " C " is new, so merging with "A\nB"
    // gives "A\nB\nC".
    static json ready_draft(const std::string& key = "bills", json extra = json::object()) {
        json data = {{"reply", " Here is a draft "},
                     {"ready", true},
                     {"suggestion",
                      {{"label_key", key}, {"description", " Bills to pay "}, {"examples", {"B", " C "}},
                       {"reason", "two corrections"}}}};
        // Replaces whole top-level values and does not merge nested ones. An `extra` with its own
        // "suggestion" therefore loses the label key, description, examples and reason set above,
        // which the "no label key" case relies on.
        data.update(extra);
        return data;
    }

    // Gives the inputs in order of arrival, so back() is the latest turn. The list keeps growing
    // over a test until forget_requests clears it.
    std::vector<json> ai_inputs() {
        std::vector<json> out;
        for (const auto& sent :
             standin->requests(std::string("/workflow/*/") + kLabelRuleOptimizeWorkflow))
            out.push_back(sent["body"]["input"]);
        return out;
    }

    // A turn whose AI reply is held back while `meanwhile` changes rows on the stand-in, as
    // another administrator or a new label correction would.
    Answer turn_while(const std::function<void()>& meanwhile) {
        // Counted before the thread starts, so that requests from earlier turns in the same test
        // are not mistaken for this one.
        const std::size_t asked = ai_inputs().size();
        Answer answer;
        std::thread running([&] { answer = turn({label_rule_optimize_user("draft it")}); });
        // The limit turns a route that fails to reach the AI into a failed check in the calling
        // test instead of an endless wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ai_inputs().size() == asked && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Runs once the AI request has arrived, so the route has already read the rows its prompt
        // was built from. The scripted delay must be long enough for the change to land before the
        // reply does.
        meanwhile();
        // The thread writes `answer` through a reference, so it must have ended before the value
        // is read.
        running.join();
        return answer;
    }
};

// Clean messages here are 2 + 17 + 1 = 20, against a window of 18. The four unusable ones between
// them must neither reach the AI nor fail the turn.
TEST_F(RuleChat, SendsTheNewest18CleanMessagesAndTheWholeCatalogue) {
    seed_members_only_label("secret", {new_uuid_v4()});
    json messages = json::array();
    messages.push_back(label_rule_optimize_user("dropped by the window"));
    messages.push_back(label_rule_optimize_user("also dropped"));
    messages.push_back({{"role", "system"}, {"content", "ignored"}});
    messages.push_back({{"role", "User"}, {"content", "ignored"}});
    messages.push_back({{"role", "user"}, {"content", 42}});
    messages.push_back(label_rule_optimize_user("   "));
    // Even numbers are user texts and odd ones assistant texts, from u0 to u16. With the first two
    // gone, message i of the loop lands at index i of the window and the long one at index 17.
    for (int i = 0; i < 17; ++i)
        messages.push_back(i % 2 == 0 ? label_rule_optimize_user("u" + std::to_string(i))
                                      : label_rule_optimize_assistant("a" + std::to_string(i)));
    // The conversation has to end with a user message, otherwise the turn is refused with 400.
    // This one also checks that cleaning applies to what is sent: trimmed, cut to 500 and without
    // "hidden".
    messages.push_back({{"role", "user"}, {"content", " " + std::string(600, 'q')}, {"hidden", true}});
    script_ai({{"reply", "ok"}});
    const auto answer = post("email-labels/bills/optimize", {{"messages", messages}, {"extra", 1}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const auto inputs = ai_inputs();
    ASSERT_EQ(inputs.size(), 1u);
    const json& sent = inputs[0]["messages"];
    ASSERT_EQ(sent.size(), 18u);
    // 20 kept, the oldest two fall out of the window.
    EXPECT_EQ(sent[0], label_rule_optimize_user("u0"));
    EXPECT_EQ(sent[1], label_rule_optimize_assistant("a1"));
    EXPECT_EQ(sent[17], label_rule_optimize_user(std::string(500, 'q')));
    // The first call names no language and gets "zh"; the second call at the end of the test
    // passes "en".
    EXPECT_EQ(inputs[0]["language"], "zh");
    EXPECT_EQ(inputs[0]["focus_label_key"], "bills");
    // With no pending suggestion there are no corrections and no draft: the AI gets an empty array
    // for the first and null for the second, and both keys are still present.
    EXPECT_EQ(inputs[0]["evidence"], json::array());
    EXPECT_EQ(inputs[0]["current_draft"], nullptr);
    std::vector<std::string> keys;
    for (const auto& label : inputs[0]["labels"]) keys.push_back(label["key"]);
    // The catalogue includes "secret", although the same caller gets 404 when asking to optimise
    // that label. What may be focused on and what the AI is told about are separate rules.
    EXPECT_EQ(keys, (std::vector<std::string>{"secret", "bills", "travel"}));
    const auto body =
        standin->requests(std::string("/workflow/*/") + kLabelRuleOptimizeWorkflow)[0]["body"];
    // These two sit beside "input" in the request body, not inside it, and the resource id is the
    // label's key.
    EXPECT_EQ(body["mode"], "preview");
    EXPECT_EQ(body["resource"], (json{{"type", "email_label"}, {"id", "bills"}}));
    // The page's language reaches the AI.
    script_ai({{"reply", "ok"}});
    ASSERT_EQ(call("POST", "email-labels/bills/optimize",
                   json{{"messages", json::array({label_rule_optimize_user("hi")})}}.dump(), "en")
                  .status,
              200);
    EXPECT_EQ(ai_inputs().back()["language"], "en");
}

TEST_F(RuleChat, RefusesABadTurnBeforeAnyGatewayRequest) {
    // Whatever the first request costs in session lookups is spent here and then forgotten, so
    // that the empty request list at the end can be blamed on the refused turns alone.
    ASSERT_EQ(call("POST", "email-labels/bills/optimize", "").status, 400);  // the session is warm now
    forget_requests();
    // Seven ways to have nothing to answer, with one text for them all. The last two are valid
    // JSON: one ends with an assistant message, the other has no message left after cleaning.
    const std::vector<std::string> bodies = {
        "",
        "not json",
        "[]",
        R"({"messages":"hi"})",
        R"({"messages":[]})",
        json{{"messages", {label_rule_optimize_user("hi"), label_rule_optimize_assistant("then?")}}}
            .dump(),
        json{{"messages", {{{"role", "system"}, {"content", "x"}}, label_rule_optimize_user(" ")}}}
            .dump()};
    for (const std::string& body : bodies) {
        const auto answer = call("POST", "email-labels/bills/optimize", body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.body, (json{{"error", kNoMessage}})) << body;
    }
    // The message is fine here and the key is two encoded spaces, which trim to nothing, so the
    // error is about the label instead.
    const auto blank = turn({label_rule_optimize_user("hi")}, "%20%20");
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.body, (json{{"error", "缺少要优化的分类"}}));
    // Covers the whole loop and the blank key together: a refused turn costs no gateway read and
    // no AI call.
    EXPECT_EQ(standin->requests(), json::array());
}

TEST_F(RuleChat, FindsTheLabelByItsExactKeyAmongThoseTheCallerSees) {
    seed_members_only_label("secret", {new_uuid_v4()});
    // A key in the wrong case, a key that does not exist and a label the caller may not see get
    // the same status and text, so the answer does not reveal that a hidden label exists.
    for (const std::string key : {"Bills", "gone", "secret"}) {
        const auto answer = turn({label_rule_optimize_user("hi")}, key);
        EXPECT_EQ(answer.status, 404) << key;
        EXPECT_EQ(answer.body, (json{{"error", "要优化的分类不存在或你看不到"}})) << key;
    }
    EXPECT_TRUE(ai_inputs().empty());
    script_ai({{"reply", "ok"}});
    // Spaces around the key are trimmed before the lookup, and the trimmed key is what the AI
    // receives. Index 0 is right because the three refused turns sent nothing.
    const auto spaced = turn({label_rule_optimize_user("hi")}, "%20bills%20");
    ASSERT_EQ(spaced.status, 200) << spaced.raw.body;
    EXPECT_EQ(ai_inputs()[0]["focus_label_key"], "bills");
}

struct ChatRoleCase {
    std::string role;
    std::string error;
};

// Derives from the world and not from RuleChat, so none of that fixture's labels exist here and
// the test seeds its own.
class RuleChatRoles : public LabelRulesWorld, public ::testing::WithParamInterface<ChatRoleCase> {
protected:
    std::string role() const override { return GetParam().role; }
};

TEST_P(RuleChatRoles, AreRefusedWithTheirOwnTexts) {
    // The label exists, so the 403 below comes from the role and not from a failed lookup. The
    // requests made so far are then forgotten, which leaves the route's own.
    seed_label("bills");
    forget_requests();
    const auto answer = post("email-labels/bills/optimize",
                             {{"messages", json::array({label_rule_optimize_user("hi")})}});
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, (json{{"error", GetParam().error}}));
    // The role gate stands before the label read and before the AI call.
    EXPECT_TRUE(requests_to("email_labels", "GET").empty());
    EXPECT_TRUE(standin->requests("/workflow/*").empty());
}

// The role doubles as the test's name suffix, so a new role here must consist of characters
// GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(Roles, RuleChatRoles,
                         ::testing::Values(ChatRoleCase{"member", "只读成员不能优化分类规则"},
                                           ChatRoleCase{"viewer", "只读权限不能执行这个操作"}),
                         [](const auto& info) { return info.param.role; });

TEST_F(RuleChat, AFirstDraftIsConfirmedAtRevisionOneAndAudited) {
    // Replies are cut to the first four by position, whatever their type: the 2 and the object
    // stay, and "Five" and "Six" fall out.
    script_ai(ready_draft("bills", {{"replies", {"Yes", 2, "No", json::object(), "Five", "Six"}},
                                    {"structure_issue", false}, {"structure_note", "  fine "}}));
    const auto answer = turn({label_rule_optimize_user("draft it")});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const auto calls = rpc_calls(kSave);
    ASSERT_EQ(calls.size(), 1u);
    // The expected values are the guard: the procedure can refuse the save if the label's text or
    // the pending suggestion has moved since it was read. A null id, revision 0 and a null
    // evidence time stand for "no suggestion yet".
    EXPECT_EQ(calls[0], (json{{"p_organization_id", organization_id}, {"p_team_id", team_id},
                              {"p_label_key", "bills"}, {"p_actor_profile_id", profile_id},
                              {"p_expected_suggestion_id", nullptr}, {"p_expected_revision", 0},
                              {"p_expected_evidence_updated_at", nullptr},
                              {"p_expected_description", "Invoices"}, {"p_expected_examples", "A\nB"},
                              {"p_proposed_description", "Bills to pay"}, {"p_proposed_examples", "A\nB\nC"},
                              {"p_reason", "two corrections"}, {"p_generation_status", "ready"}}));
    const json& item = answer.body["suggestion"];
    ASSERT_TRUE(item.is_object()) << answer.raw.body;
    // Revision 0 was expected, so the first saved draft is 1.
    EXPECT_EQ(item["revision"], 1);
    EXPECT_EQ(item["labelKey"], "bills");
    EXPECT_EQ(item["generationStatus"], "ready");
    EXPECT_EQ(item["proposedExamples"], "A\nB\nC");
    EXPECT_EQ(item["evidenceCount"], 0);
    EXPECT_EQ(answer.body["reply"], "Here is a draft");
    EXPECT_EQ(answer.body["replies"], (json{"Yes", 2, "No", json::object()}));
    EXPECT_EQ(answer.body["ready"], true);
    EXPECT_EQ(answer.body["structureIssue"], false);
    EXPECT_EQ(answer.body["structureNote"], "fine");
    EXPECT_EQ(answer.body["stale"], false);

    const auto audit = audit_of("email_label_rule_suggestion.create");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0]["resource_type"], "email_label_rule_suggestion");
    // The audit entry points at the suggestion the caller was shown, and keeps the label's text
    // before and after, so the change can be followed without the suggestion row.
    EXPECT_EQ(audit[0]["resource_id"], item["id"]);
    EXPECT_EQ(audit[0]["changes"], (json{{"label_key", "bills"}, {"revision", 1}, {"evidence_count", 0},
                                         {"current", {{"description", "Invoices"}, {"examples", "A\nB"}}},
                                         {"proposed", {{"description", "Bills to pay"}, {"examples", "A\nB\nC"}}},
                                         {"reason", "two corrections"}, {"source", "ai_rule_optimize"}}));
}

TEST_F(RuleChat, TheNextDraftBuildsOnThePendingOneAndItsNewest100Corrections) {
    // The suggestion is dated at minute 10 and its corrections from minute 20 on. The gap matters
    // for the evidence time checked at the end.
    const std::string pending = seed_suggestion("bills", 10, {{"revision", 3}, {"current_description", "Invoices"},
                                                               {"current_examples", "A\nB"}});
    const std::string seen = seed_mail({{"subject", "Invoice 7"}, {"sender_name", "Bob"},
                                        {"ai_summary", "a bill"}, {"ai_labels", {"bills"}}});
    seed_members_only_label("secret", {new_uuid_v4()});
    const std::string hidden = seed_mail({{"subject", "Secret deal"}, {"ai_labels", {"secret"}}});
    // Corrections run from n0 to n101. The two newest have no mail to show: n100 belongs to a mail
    // under the members-only label, and n101 to an id with no mail behind it.
    for (int i = 0; i < 102; ++i) {
        const std::string mail = i == 100 ? hidden : i == 101 ? new_uuid_v4() : seen;
        seed_evidence(pending, mail, 20 + i, {{"instruction", "n" + std::to_string(i)}});
    }
    // The hidden mail must come out as null in both passes, whether the gateway already leaves it
    // out or hands it over and the route has to drop it.
    for (const bool gateway_hides : {false, true}) {
        hide_members_only_mail(gateway_hides);
        forget_requests();
        script_ai({{"reply", "What about refunds?"}});
        const auto answer = turn({label_rule_optimize_user("look")});
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        const json input = ai_inputs().back();
        EXPECT_EQ(input["current_draft"], (json{{"description", "Bills and invoices"}, {"examples", "Invoice 42"},
                                                {"reason", "corrections"}, {"revision", 3}}));
        const json& evidence = input["evidence"];
        ASSERT_EQ(evidence.size(), 100u);
        // The rows are read newest first with a limit of 100, which picks n2 to n101, and are then
        // turned round to oldest first. Index k holds n(k + 2), so 98 is n100 and 99 is n101.
        EXPECT_EQ(evidence[0]["instruction"], "n2");  // the two oldest fell out
        EXPECT_EQ(evidence[0]["effect"], "include");
        // Exact equality: fields the mail lacks are sent as null, and ai_labels, though read from
        // the gateway, is not passed on to the AI.
        EXPECT_EQ(evidence[0]["email"],
                  (json{{"id", seen}, {"sender_name", "Bob"}, {"sender_address", nullptr}, {"subject", "Invoice 7"},
                        {"ai_summary", "a bill"}, {"body_preview", nullptr}}));
        EXPECT_EQ(evidence[98]["instruction"], "n100");
        EXPECT_EQ(evidence[98]["email"], nullptr) << "hidden mail, gateway hides: " << gateway_hides;
        EXPECT_EQ(evidence[99]["email"], nullptr);  // deleted mail
        const auto read = requests_to("email_label_rule_suggestion_evidence", "GET");
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(query_value(read[0], "suggestion_id.eq"), pending);
        EXPECT_EQ(query_value(read[0], "order"), "created_at.desc");
        EXPECT_EQ(query_value(read[0], "limit"), "100");
        EXPECT_EQ(query_value(requests_to("email_messages", "GET")[0], "select"),
                  "id,sender_name,sender_address,subject,ai_summary,body_preview,ai_labels");
        // Not ready: nothing saved, the pending suggestion shown with its corrections.
        EXPECT_TRUE(standin->requests("*/rpc/*").empty());
        const json& item = answer.body["suggestion"];
        EXPECT_EQ(item["id"], pending);
        EXPECT_EQ(item["evidenceCount"], 100);
        EXPECT_EQ(item["evidence"][0]["instruction"], "n2");
        EXPECT_EQ(item["evidence"][98]["email"], nullptr);
        // A suggestion is shown, yet the turn is not ready, because this AI reply did not say so.
        EXPECT_EQ(answer.body["ready"], false);
    }

    script_ai(ready_draft());
    const auto saved = turn({label_rule_optimize_user("draft it")});
    ASSERT_EQ(saved.status, 200) << saved.raw.body;
    const json call = rpc_calls(kSave).back();
    EXPECT_EQ(call["p_expected_suggestion_id"], pending);
    EXPECT_EQ(call["p_expected_revision"], 3);
    // This is the suggestion's own evidence time, not that of its newest correction, which is
    // dated much later. The guard compares the stored column as it was read.
    EXPECT_EQ(call["p_expected_evidence_updated_at"], received_at(10));
    // The pending row is updated in place: same id, revision 3 + 1 = 4.
    EXPECT_EQ(saved.body["suggestion"]["id"], pending);
    EXPECT_EQ(saved.body["suggestion"]["revision"], 4);
    EXPECT_EQ(saved.body["suggestion"]["evidenceCount"], 100);
    EXPECT_EQ(saved.body["ready"], true);
    EXPECT_EQ(audit_of("email_label_rule_suggestion.create").at(0)["changes"]["evidence_count"], 100);
}

// A revision counts only as a positive whole number. Zero, the text "3", 2.5 and null are all read
// as 0, and the text is not converted.
TEST_F(RuleChat, AnUnusableRevisionGivesNoDraftAndExpectsZero) {
    for (const json& revision : {json(0), json("3"), json(2.5), json(nullptr)}) {
        // Clears the row left by the previous pass, so that the one seeded next is the pending
        // suggestion the route finds.
        standin->control("DELETE", "rows/email_label_rule_suggestions");
        seed_suggestion("bills", 10, {{"revision", revision}, {"generation_status", "generating"}});
        script_ai(ready_draft());
        const auto answer = turn({label_rule_optimize_user("draft it")});
        ASSERT_EQ(answer.status, 200) << revision << answer.raw.body;
        EXPECT_EQ(ai_inputs().back()["current_draft"], nullptr) << revision;
        EXPECT_EQ(rpc_calls(kSave).back()["p_expected_revision"], 0) << revision;
        // The draft saved over it is revision 1, as after no suggestion at all.
        EXPECT_EQ(answer.body["stale"], false) << revision;
        EXPECT_EQ(answer.body["suggestion"]["revision"], 1) << revision;
    }
}

TEST_F(RuleChat, OnlyAReadyDraftForThisLabelIsSaved) {
    const std::string pending = seed_suggestion("bills", 10, {{"revision", 2}});
    const std::string drafting = "generating";
    struct Case {
        const char* what;
        json data;
        json generation_status;  // of the pending suggestion
        bool ready;
    };
    // `ready` needs two things: the AI said true as a boolean, and the pending suggestion is
    // itself "ready" or "conflict". So a draft for "travel" is thrown away but the turn is still
    // ready for the older draft, while "generating" makes the same reply not ready.
    const Case cases[] = {
        {"ready as text", ready_draft("bills", {{"ready", "true"}}), "ready", false},
        {"another label", ready_draft("travel"), "ready", true},
        {"no label key", ready_draft("bills", {{"suggestion", {{"description", "x"}}}}), "ready", true},
        {"suggestion not an object", ready_draft("bills", {{"suggestion", "bills"}}), "conflict", true},
        {"pending draft not usable", ready_draft("travel"), drafting, false},
    };
    for (const Case& c : cases) {
        standin->control("PATCH", "rows/email_label_rule_suggestions?id.eq=" + pending,
                         {{"generation_status", c.generation_status}});
        script_ai(c.data);
        const auto answer = turn({label_rule_optimize_user("draft it")});
        ASSERT_EQ(answer.status, 200) << c.what << answer.raw.body;
        EXPECT_EQ(answer.body["suggestion"]["id"], pending) << c.what;
        // Still the seeded revision, so the answer shows the old draft and not the discarded one.
        EXPECT_EQ(answer.body["suggestion"]["revision"], 2) << c.what;
        EXPECT_EQ(answer.body["ready"], c.ready) << c.what;
        EXPECT_EQ(answer.body["stale"], false) << c.what;
    }
    EXPECT_TRUE(rpc_calls(kSave).empty());
    // Without a pending suggestion there is nothing to show, ready or not.
    standin->control("DELETE", "rows/email_label_rule_suggestions");
    script_ai(ready_draft("travel"));
    const auto none = turn({label_rule_optimize_user("draft it")});
    EXPECT_EQ(none.body["suggestion"], nullptr);
    EXPECT_EQ(none.body["ready"], false);
}

TEST_F(RuleChat, AStructureIssueSavesTheDraftAsAConflict) {
    struct Case {
        json issue;
        bool reported;
    };
    // True or a text reports an issue; false, the number 1 and null do not. The draft is saved
    // either way, and the issue decides the status it is stored with.
    const Case cases[] = {{true, true}, {"", true}, {"parent label missing", true}, {false, false},
                          {1, false}, {nullptr, false}};
    // Each case saves over the draft of the one before, so the revision climbs from 1 to 6. A case
    // that failed to save would also show up in those after it.
    int revision = 0;
    for (const Case& c : cases) {
        script_ai(ready_draft("bills", {{"structure_issue", c.issue}, {"structure_note", " split it "}}));
        const auto answer = turn({label_rule_optimize_user("draft it")});
        ASSERT_EQ(answer.status, 200) << c.issue << answer.raw.body;
        const std::string status = c.reported ? "conflict" : "ready";
        EXPECT_EQ(rpc_calls(kSave).back()["p_generation_status"], status) << c.issue;
        EXPECT_EQ(answer.body["structureIssue"], c.reported) << c.issue;
        // The note is trimmed and returned even when no issue is reported.
        EXPECT_EQ(answer.body["structureNote"], "split it");
        EXPECT_EQ(answer.body["suggestion"]["generationStatus"], status) << c.issue;
        EXPECT_EQ(answer.body["suggestion"]["revision"], ++revision) << c.issue;
        // A conflict draft is still one the review card shows (without Accept).
        EXPECT_EQ(answer.body["ready"], true) << c.issue;
    }
}

TEST_F(RuleChat, ALabelWithTenExamplesKeepsExactlyThem) {
    std::string ten;
    // Joined without a newline at the end, the form the merge produces, so the label's text and
    // the merged text can be compared directly. The draft's "C" would be the eleventh line and is
    // dropped.
    for (int i = 1; i <= 10; ++i) ten += (i > 1 ? "\n" : "") + std::string("example ") + std::to_string(i);
    standin->control("PATCH", "rows/email_labels?key.eq=bills", {{"examples", ten}});
    script_ai(ready_draft());
    ASSERT_EQ(turn({label_rule_optimize_user("draft it")}).status, 200);
    EXPECT_EQ(rpc_calls(kSave).back()["p_proposed_examples"], ten);
    EXPECT_EQ(rpc_calls(kSave).back()["p_expected_examples"], ten);
}

TEST_F(RuleChat, ASaveThatCannotBeConfirmedIsStaleAndUnaudited) {
    const std::string pending = seed_suggestion("bills", 10, {{"revision", 2}});
    // What the row must hold to be accepted after a turn from revision 2: number 3 and the
    // trimmed, merged texts of ready_draft.
    const json saved_row = {{"revision", 3}, {"generation_status", "ready"}, {"proposed_description", "Bills to pay"},
                            {"proposed_examples", "A\nB\nC"}};
    struct Case {
        const char* what;
        json result;  // the procedure's answer
        json row;     // what the procedure leaves in the pending row (null: unchanged)
        bool confirmed;
    };
    const json ok = {{"ok", true}, {"suggestion_id", pending}, {"revision", 3}};
    json r_plus_2 = saved_row;
    r_plus_2["revision"] = 4;
    // The answer may be plain, in a one-element array or under the procedure's name; a "data"
    // wrapper is not opened. "ok" must be a boolean. In "reported but not stored" the answer is
    // perfect, but the row read back is still at revision 2, so the row has the last word.
    const Case cases[] = {
        {"plain", ok, saved_row, true},
        {"one-element array", json::array({ok}), saved_row, true},
        {"under its name", {{kSave, ok}}, saved_row, true},
        {"under data", {{"data", ok}}, saved_row, false},
        {"ok false", {{"ok", false}, {"error", "stale"}}, nullptr, false},
        {"ok as text", {{"ok", "true"}, {"suggestion_id", pending}, {"revision", 3}}, saved_row, false},
        {"R + 2", {{"ok", true}, {"suggestion_id", pending}, {"revision", 4}}, r_plus_2, false},
        {"reported but not stored", ok, nullptr, false},
    };
    for (const Case& c : cases) {
        // Puts back just the revision and the description. Examples and status may linger from an
        // earlier case, but these two are enough to keep an untouched row from matching the new
        // draft.
        standin->control("PATCH", "rows/email_label_rule_suggestions?id.eq=" + pending,
                         {{"revision", 2}, {"proposed_description", "Bills and invoices"}});
        // Emptied per case, so that a confirmed save can be checked for exactly one entry.
        standin->control("DELETE", "rows/audit_logs");
        script_rpc(kSave, c.result);
        if (!c.row.is_null()) {
            // What the gateway stores while answering as scripted.
            standin->fault({{"path", std::string("*/rpc/") + kSave}, {"times", 1},
                            {"change", {{"table", "email_label_rule_suggestions"},
                                        {"where", {{"id.eq", pending}}},
                                        {"set", c.row}}}});
        }
        script_ai(ready_draft());
        const auto answer = turn({label_rule_optimize_user("draft it")});
        ASSERT_EQ(answer.status, 200) << c.what << answer.raw.body;
        if (c.confirmed) {
            EXPECT_EQ(answer.body["stale"], false) << c.what;
            EXPECT_EQ(answer.body["suggestion"]["revision"], 3) << c.what;
            EXPECT_EQ(audit_of("email_label_rule_suggestion.create").size(), 1u) << c.what;
        } else {
            // The whole body is compared: a stale turn gives away nothing of the AI's reply,
            // neither its text nor its quick replies, and shows no suggestion.
            EXPECT_EQ(answer.body, (json{{"reply", kStale}, {"replies", json::array()}, {"ready", false},
                                         {"structureIssue", false}, {"structureNote", ""},
                                         {"suggestion", nullptr}, {"stale", true}}))
                << c.what;
            EXPECT_TRUE(audit_of("email_label_rule_suggestion.create").empty()) << c.what;
        }
    }
}

TEST_F(RuleChat, ALabelEditedOrNewEvidenceMidTurnLeavesTheOtherWriteStanding) {
    const std::string pending = seed_suggestion("bills", 10, {{"revision", 1}});
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
    };
    // One change for each guard: the label's text, the evidence time and the revision. The changes
    // pile up on the same rows, but a turn reads them afresh at its start, so what an earlier case
    // left behind does not make a later one stale.
    const Case cases[] = {
        {"label edited",
         [&] { standin->control("PATCH", "rows/email_labels?key.eq=bills", {{"description", "Only invoices"}}); }},
        {"evidence added",
         [&] {
             // A new correction, and the suggestion's evidence time it moves.
             seed_evidence(pending, seed_mail(), 30);
             standin->control("PATCH", "rows/email_label_rule_suggestions?id.eq=" + pending,
                              {{"evidence_updated_at", received_at(30)}});
         }},
        {"another draft saved",
         [&] {
             standin->control("PATCH", "rows/email_label_rule_suggestions?id.eq=" + pending,
                              {{"revision", 2}, {"proposed_description", "Theirs"}});
         }},
    };
    for (const Case& c : cases) {
        // The 1500 ms leave ample time for the change, since turn_while looks for the request
        // every 20 ms.
        script_ai(ready_draft(), 1500);
        const auto answer = turn_while(c.meanwhile);
        ASSERT_EQ(answer.status, 200) << c.what << answer.raw.body;
        EXPECT_EQ(answer.body["stale"], true) << c.what;
        EXPECT_EQ(answer.body["reply"], kStale) << c.what;
        EXPECT_EQ(answer.body["suggestion"], nullptr) << c.what;
        // The other writer's state survives: the draft of this turn must not have reached the row.
        EXPECT_NE(suggestion_row(pending)["proposed_description"], "Bills to pay") << c.what;
    }
    // Three saves were sent for three turns, so the route does attempt the write and it is the
    // guard values in the call that stop it.
    EXPECT_EQ(rpc_calls(kSave).size(), 3u);
    EXPECT_TRUE(audit_of("email_label_rule_suggestion.create").empty());
}

TEST_F(RuleChat, GatewayAndAiFailuresAreMapped) {
    // The fault fires once, so it hits the first read of suggestions and the turns after it run
    // normally. A gateway 500 reaches the caller as 502.
    standin->fault({{"path", "*/email_label_rule_suggestions"}, {"status", 500}, {"times", 1}});
    EXPECT_EQ(turn({label_rule_optimize_user("hi")}).status, 502);
    standin->script(
        {{"name", kLabelRuleOptimizeWorkflow},
         {"reply",
          {{"status", 503}, {"body", {{"success", false}, {"code", "AI_SERVICE_UNAVAILABLE"}}}}}});
    const auto ai = turn({label_rule_optimize_user("hi")});
    // The AI's own 503 is passed on as it is, not turned into a 502 like a gateway failure.
    EXPECT_EQ(ai.status, 503) << ai.raw.body;
    script_ai(ready_draft());
    // A save that fails outright is an error, 502, unlike a save answered with "ok" false, which
    // ends as a stale turn with status 200. Neither leaves an audit entry.
    standin->fault({{"path", std::string("*/rpc/") + kSave}, {"status", 500}, {"times", 1}});
    EXPECT_EQ(turn({label_rule_optimize_user("hi")}).status, 502);
    EXPECT_TRUE(audit_of("email_label_rule_suggestion.create").empty());
}

}  // namespace
}  // namespace corvane
