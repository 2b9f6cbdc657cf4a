// POST mail-workflows/suggest against the gateway stand-in: the request checks and the gate, the
// answers that come before the AI (no label, covered, nobody active), the overlapping material
// reads, what the AI is sent, how its proposal is checked, the cache and the audit entry.
#include "api/mail_workflows/suggest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "api/http.h"
#include "base/time_text.h"
#include "base/utf8_cut.h"
#include "gateway/ai_workflow.h"
#include "support/log_capture.h"
#include "workflow_world.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kSuggestWorkflow = "tessaline-mail-workflow-suggest";
constexpr const char* kSuggestPath = "mail-workflows/suggest";

json suggest_user(const std::string& content) { return {{"role", "user"}, {"content", content}}; }
json suggest_assistant(const std::string& content) {
    return {{"role", "assistant"}, {"content", content}};
}

// Fixture with Bob and Cyra as the only active team members. Tests build rows with person(),
// rule(), label() and mail(), queue AI answers with script_ai(), ask through ask() or ask_at(),
// then read back what the AI was sent, the cache rows and the audit rows. The label "bill" is the
// default throughout: ask() asks about it, mail() carries it and proposal() suggests it, while
// rule() defaults to "trip" so that a plain rule does not cover the label being asked about.
class WorkflowSuggest : public test_support::WorkflowWorld {
protected:
    void SetUp() override {
        WorkflowWorld::SetUp();
        // The base SetUp has to run first, because person() needs the gateway, organization and
        // team it prepares. The team rows are then cleared so that member lists and counts hold
        // just the people a test adds.
        standin->control("DELETE", "rows/team_members");
        bob = person("Bob");
        cyra = person("Cyra");
    }

    // A team-mate with a profile the stand-in shows Ann and an active team row.
    std::string person(const std::string& name, const std::string& status = "active") {
        // `status` goes only into the team_members row. The profile and the membership are written
        // either way, so an "inactive" person still exists by name and belongs to the team, and
        // the status alone keeps them from being proposed.
        const std::string id = new_uuid_v4();
        standin->control("POST", "rows/profiles", {{"id", id}, {"display_name", name}, {"email", name + "@example.com"}});
        standin->control("POST", "memberships", {{"profile_id", id}, {"organization_id", organization_id},
                                                  {"team_id", team_id}, {"role", "member"}});
        standin->control("POST", "rows/team_members", {{"organization_id", organization_id}, {"team_id", team_id},
                                                        {"profile_id", id}, {"status", status}, {"role", "member"}});
        return id;
    }

    std::string rule(json fields) {
        // `fields` is merged last, so a test overrides just what it cares about. With the defaults
        // the rule is enabled, has priority 20, covers only "trip" and assigns to Bob.
        json row = {{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"name", "r-" + new_uuid_v4().substr(0, 8)}, {"enabled", true}, {"priority", 20},
                    {"label_keys", {"trip"}}, {"assignee_profile_id", bob}};
        row.update(fields);
        standin->control("POST", "rows/team_work_assign_rules", row);
        return row["id"];
    }

    // A label of the team; a "parent_key" in `fields` names the parent by key.
    void label(const std::string& key, json fields = json::object()) {
        json row = {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key}, {"name", key}};
        // "parent_key" is not a column of the row: it is resolved to the stored parent's id and
        // erased before the merge. The parent must already have been stored; when no key matches,
        // the label is quietly created without a parent.
        if (fields.contains("parent_key")) {
            for (const auto& stored : standin->control("GET", "rows/email_labels"))
                if (stored["key"] == fields["parent_key"]) row["parent_id"] = stored["id"];
            fields.erase("parent_key");
        }
        row.update(fields);
        standin->control("POST", "rows/email_labels", row);
    }

    std::string mail(json fields = json::object()) {
        // An hour old by default, which keeps the mail inside the 30 day window that the
        // statistics and the estimate use.
        json row = {{"ai_labels", {"bill"}}, {"received_at", format_rfc3339_millis(std::chrono::system_clock::now() - 1h)}};
        row.update(fields);
        return seed_mail(row);
    }

    // The AI's next answer (`times` answers, or every one when sticky).
    void script_ai(json data, int times = 1) {
        // `data` is wrapped in the success envelope. `times` of 0 or less makes the answer sticky,
        // for tests in which the number of AI calls varies.
        json script = {{"name", kSuggestWorkflow},
                       {"reply", {{"body", {{"success", true}, {"data", std::move(data)}}}}}};
        if (times > 0) script["times"] = times;
        else script["sticky"] = true;
        standin->script(script);
    }

    json proposal(const std::string& assignee, json fields = json::object()) {
        // `fields` changes the suggestion only; a test that needs another "ready" edits the result
        // itself. The reply is padded with spaces on purpose: the tests expect "好的" back, which
        // shows that it is trimmed.
        json s = {{"name", "Bills to one"}, {"label_keys", {"bill"}}, {"assignee_profile_id", assignee},
                  {"notify_via", "auto"}, {"position", "last"}, {"reason", "r"}, {"assignee_reason", "a"}};
        s.update(fields);
        return {{"ready", true}, {"suggestion", s}, {"reply", " 好的 "}, {"replies", {"再想想", "就这样"}}};
    }

    Answer ask(json body = json::object(), const std::string& lang = "zh") {
        // A key given by the test is kept, so only tests about other labels name one. Calling with
        // `{}` passes a null json, which contains() answers with false and operator[] turns into
        // an object.
        if (!body.contains("labelKey")) body["labelKey"] = "bill";
        return call("POST", kSuggestPath, body.dump(), lang);
    }

    // The handler on its own with a fixed clock.
    Answer ask_at(SysTime at, json body = json::object()) {
        // Calls the handler directly instead of going through call(), since only this way can the
        // clock be injected. Both outcomes are folded into the same Answer shape, so tests can
        // read status and body as they do after ask().
        if (!body.contains("labelKey")) body["labelKey"] = "bill";
        ApiRequest request;
        request.method = "POST";
        request.segments = {"mail-workflows", "suggest"};
        request.body = body.dump();
        ApiReply reply = handle_workflow_suggest(state, request, [at] { return at; });
        if (const auto* answer = std::get_if<JsonReply>(&reply.form))
            return Answer{answer->status, json::parse(answer->value.dump()), {}};
        // std::get throws if the reply is neither JSON nor an error, so an unexpected form fails
        // the test instead of being read as an empty answer.
        const ApiError& error = std::get<ApiError>(reply.form);
        return Answer{error.status, error_reply_json(error), {}};
    }

    std::vector<json> ai_inputs() {
        // One element per AI request since the last forget_requests(), in recorded order. The size
        // therefore tells how often the AI was asked, and back() is the latest question.
        std::vector<json> inputs;
        for (const auto& request : standin->requests(std::string("*/") + kSuggestWorkflow))
            inputs.push_back(request["body"]);
        return inputs;
    }

    json cache_rows() { return standin->control("GET", "rows/mail_workflow_suggestions"); }

    std::vector<json> audits() {
        // Filters on the action so that other audit rows cannot disturb the counts. These are
        // stored rows, not recorded requests: forget_requests() does not reset them and they add
        // up over a test.
        std::vector<json> rows;
        for (const auto& row : standin->control("GET", "rows/audit_logs"))
            if (row["action"] == "mail_workflow_suggest.generate") rows.push_back(row);
        return rows;
    }

    std::string cyra;
};

TEST_F(WorkflowSuggest, TheBodyIsCheckedBeforeAnythingIsRead) {
    // Two assistant messages plus eight assistant and user pairs give 18 messages, 8 of them from
    // the user and a user message last: both limits are reached exactly and neither is exceeded.
    json eighteen = {suggest_assistant("a"), suggest_assistant("a")};
    for (int i = 0; i < 8; ++i) {
        eighteen.push_back(suggest_assistant("a"));
        eighteen.push_back(suggest_user("u"));
    }
    ASSERT_EQ(eighteen.size(), 18u);
    json nineteen = eighteen;
    // The extra message is from the assistant and goes in front, so there are still 8 user
    // messages and the last one is still the user's. Only the total of 19 can be the reason for
    // the refusal.
    nineteen.insert(nineteen.begin(), suggest_assistant("a"));
    // Nine messages are far below the total of 18, so this list can only fail on the number of
    // user messages.
    json nine_users = json::array();
    for (int i = 0; i < 9; ++i) nine_users.push_back(suggest_user("u"));
    const std::string category = "这个分类不存在或已停用";
    const std::string conversation = "对话内容无效，一次最多沟通 8 轮";
    // The label key is checked before the conversation: the rows without a usable key also carry
    // an invalid `messages: null`, yet expect the category text. Blank covers more than ASCII
    // spaces, as the ideographic space in a key and the byte order mark in a content show. Missing
    // and empty `messages` are both accepted, while null is not.
    const struct {
        const char* what;
        std::string body;
        const char* lang;
        int status;
        std::string error;  // "" when the turn reaches the AI
    } cases[] = {
        {"not JSON", "{nope", "zh", 400, category},
        {"no key", json{{"messages", nullptr}}.dump(), "zh", 400, category},
        {"a blank key", json{{"labelKey", " \u3000"}, {"messages", nullptr}}.dump(), "en", 400,
         "This category does not exist or is disabled"},
        {"a number key", json{{"labelKey", 5}}.dump(), "zh", 400, category},
        {"messages null", json{{"labelKey", "bill"}, {"messages", nullptr}}.dump(), "zh", 400,
         conversation},
        {"messages an object", json{{"labelKey", "bill"}, {"messages", json::object()}}.dump(),
         "en", 400, "The conversation is invalid. You can send up to 8 messages."},
        {"19 messages", json{{"labelKey", "bill"}, {"messages", nineteen}}.dump(), "zh", 400,
         conversation},
        {"9 user messages", json{{"labelKey", "bill"}, {"messages", nine_users}}.dump(), "zh", 400,
         conversation},
        {"assistant last",
         json{{"labelKey", "bill"}, {"messages", {suggest_user("u"), suggest_assistant("a")}}}
             .dump(),
         "zh", 400, conversation},
        {"role User",
         json{{"labelKey", "bill"}, {"messages", {{{"role", "User"}, {"content", "x"}}}}}.dump(),
         "zh", 400, conversation},
        {"role system",
         json{{"labelKey", "bill"}, {"messages", {{{"role", "system"}, {"content", "x"}}}}}.dump(),
         "zh", 400, conversation},
        {"a blank content",
         json{{"labelKey", "bill"}, {"messages", {suggest_user("\xEF\xBB\xBF ")}}}.dump(), "zh",
         400, conversation},
        {"a number content",
         json{{"labelKey", "bill"}, {"messages", {{{"role", "user"}, {"content", 3}}}}}.dump(),
         "zh", 400, conversation},
        {"18 with 8 users", json{{"labelKey", " bill "}, {"messages", eighteen}}.dump(), "zh", 200,
         ""},
        {"messages missing", json{{"labelKey", "bill"}}.dump(), "zh", 200, ""},
        {"messages empty", json{{"labelKey", "bill"}, {"messages", json::array()}}.dump(), "zh",
         200, ""},
    };
    for (const auto& row : cases) {
        // Clears the recorded requests for each row, so that the checks below see only the
        // requests of this one ask.
        forget_requests();
        Answer answer = call("POST", kSuggestPath, row.body, row.lang);
        EXPECT_EQ(answer.status, row.status) << row.what << " " << answer.raw.body;
        if (!row.error.empty()) {
            EXPECT_EQ(answer.body["error"], row.error) << row.what;
            // A refused body must not have caused even the first catalogue read.
            EXPECT_TRUE(standin->requests("*/email_labels").empty()) << row.what;
        } else {
            EXPECT_EQ(ai_inputs().size(), 1u) << row.what;
        }
    }
}

TEST_F(WorkflowSuggest, ContentsAreTrimmedAndCutWithoutSplittingAPair) {
    // One code point but two UTF-16 units. After 499 letters it takes units 500 and 501, so a cut
    // at 500 units falls between its halves. The whole emoji has to go, which leaves 499 letters
    // and not half a character.
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string long_text = std::string(499, 'a') + emoji + "tail";
    ASSERT_EQ(ask({{"messages",
                    {suggest_user("  hi  "), suggest_assistant(" ok "), suggest_user(long_text)}}})
                  .status,
              200);
    json messages = ai_inputs().at(0)["input"]["messages"];
    // Three messages were sent and four arrive: a fixed user message asking for a suggestion is
    // put in front of the conversation.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], suggest_user("请根据这个分类的邮件情况，建议一条邮件工作流。"));
    EXPECT_EQ(messages[1], suggest_user("hi"));
    EXPECT_EQ(messages[2], suggest_assistant("ok"));
    EXPECT_EQ(messages[3]["content"], std::string(499, 'a'));
}

TEST_F(WorkflowSuggest, TheGateRefusesBeforeTheBodyIsRead) {
    script_app_answer(false);
    // The body is not valid JSON and would earn a 400 if it were looked at. Getting 403 proves
    // that the gate answers first.
    Answer off = call("POST", kSuggestPath, "{nope");
    EXPECT_EQ(off.status, 403);
    EXPECT_EQ(off.body["error"], "「邮件工作流」还没启用。请账户管理员在「应用中心」启用后再使用。");
    script_app_answer(true);
    script_shell(shell_account("member"));
    // The account was already looked up by the call above. Without clearing the cached shell, the
    // new "member" role might not be seen and the second refusal would not be tested.
    clear_shell_cache(state);
    Answer member = call("POST", kSuggestPath, "{nope", "en");
    EXPECT_EQ(member.status, 403);
    EXPECT_EQ(member.body["error"], "Only admins can modify workflows");
    EXPECT_EQ(call("POST", kSuggestPath, "{}", "zh").body["error"], "只有管理员能修改工作流");
}

TEST_F(WorkflowSuggest, AnUnknownOrDisabledLabelIsNotFound) {
    // A disabled label and a key that never existed give the same status and text, so the caller
    // cannot tell them apart.
    label("old", {{"enabled", false}});
    for (const char* key : {"old", "nope"}) {
        Answer answer = ask({{"labelKey", key}}, "en");
        EXPECT_EQ(answer.status, 404) << key;
        EXPECT_EQ(answer.body, (json{{"error", "This category does not exist or is disabled"}})) << key;
    }
    // With the whole catalogue gone, even "bill" is unknown; an empty list ends in the same not
    // found answer and not in a question to the AI.
    standin->control("DELETE", "rows/email_labels");
    EXPECT_EQ(ask().body, (json{{"error", "这个分类不存在或已停用"}}));
    EXPECT_TRUE(ai_inputs().empty());
}

TEST_F(WorkflowSuggest, ACoveredLabelAnswersAtOnceEvenWithoutActiveMembers) {
    label("bill-eu", {{"parent_key", "bill"}});
    // Only enabled rules cover a label. This one lists "bill" and is reported with its id and
    // name; the disabled rule after it merely raises the "disabled" count to 1.
    const std::string covering = rule({{"label_keys", {"bill", "trip"}}, {"name", "Bills"}});
    rule({{"label_keys", {"bill"}}, {"enabled", false}});
    // With no members left, a 200 shows that coverage is decided before the check for active
    // members, which would answer 409.
    standin->control("DELETE", "rows/team_members");
    forget_requests();
    Answer self = ask();
    ASSERT_EQ(self.status, 200) << self.raw.body;
    EXPECT_EQ(self.body, (json{{"coverage", {{"workflows", {{{"id", covering}, {"name", "Bills"}, {"via", "self"}}}},
                                             {"disabled", 1}}},
                               {"parentName", nullptr}, {"reply", ""}, {"replies", json::array()}, {"ready", false},
                               {"suggestion", nullptr}, {"estimate", nullptr}}));
    // The child has no rule of its own. The rule on its parent "bill" covers it, which the answer
    // marks with via "parent" and the parent's name.
    Answer parent = ask({{"labelKey", "bill-eu"}});
    ASSERT_EQ(parent.status, 200) << parent.raw.body;
    EXPECT_EQ(parent.body["coverage"]["workflows"][0]["via"], "parent");
    EXPECT_EQ(parent.body["parentName"], "bill");
    EXPECT_TRUE(ai_inputs().empty());
    // A covered label needs neither the cache nor the mail, so neither table may be touched, and
    // nothing is audited.
    EXPECT_TRUE(standin->requests("*/mail_workflow_suggestions").empty());
    EXPECT_TRUE(standin->requests("*/email_messages").empty());
    EXPECT_TRUE(audits().empty());

    // Nobody active and no covering rule: refused before the cache or the AI.
    label("misc");
    Answer none = ask({{"labelKey", "misc"}}, "en");
    EXPECT_EQ(none.status, 409);
    EXPECT_EQ(none.body, (json{{"error", "There are no active members to suggest as the assignee"}}));
    EXPECT_TRUE(ai_inputs().empty());
    EXPECT_TRUE(standin->requests("*/mail_workflow_suggestions").empty());
}

TEST_F(WorkflowSuggest, ADisabledRuleAloneLeavesTheLabelToTheAi) {
    // A disabled rule is counted in the coverage but does not cover, so the ask goes on to the AI.
    rule({{"label_keys", {"bill"}}, {"enabled", false}});
    script_ai(proposal(bob));
    Answer answer = ask();
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["coverage"], (json{{"workflows", json::array()}, {"disabled", 1}}));
    EXPECT_EQ(answer.body["ready"], true);
    EXPECT_EQ(ai_inputs().size(), 1u);
}

TEST_F(WorkflowSuggest, TheFourMaterialReadsOverlapAndTheFirstFailureInOrderAnswers) {
    // The order matters: it is the order in which a failure is chosen for the answer, and the
    // second half of the test indexes into it.
    const char* paths[] = {"*/organization_im_apps", "*/organizations", "*/team_members", "*/email_messages"};
    // The delay makes each read last at least 150 ms. Reads made one after another would then have
    // clearly separate time spans.
    for (const char* path : paths) standin->fault({{"path", path}, {"method", "GET"}, {"delayMs", 150}, {"times", 1}});
    forget_requests();
    ASSERT_EQ(ask().status, 200);
    std::vector<std::pair<SysTime, SysTime>> spans;
    for (const char* path : paths) {
        const json requests = standin->requests(path);
        ASSERT_FALSE(requests.empty()) << path;
        const json& first = requests[0];
        const SysTime at = *parse_rfc3339(first["at"].get<std::string>());
        // A missing "servedMs" counts as 0 and gives an empty span, which fails the comparison of
        // a span with itself below.
        spans.emplace_back(at, at + std::chrono::milliseconds(first.value("servedMs", 0)));
    }
    // Each read must start before every other one ends. Checked for all pairs in both directions,
    // this means that all four were in flight together.
    for (const auto& a : spans)
        for (const auto& b : spans) EXPECT_LT(a.first, b.second) << "the reads ran one after another";

    for (std::size_t failing = 0; failing < 4; ++failing) {
        // Removes any fault an earlier round left unused, so that it cannot hit a read of this
        // round.
        standin->control("DELETE", "faults");
        standin->fault({{"path", paths[failing]}, {"method", "GET"}, {"status", 403}, {"delayMs", 100}, {"times", 1}});
        // The mail read fails at once with 500 while the read under test fails 100 ms later with
        // 403. The permission text must still win, so the position in the list decides and not
        // which failure arrives first. For the last path there is nothing later to compete with.
        if (failing < 3) standin->fault({{"path", paths[3]}, {"method", "GET"}, {"status", 500}, {"times", 1}});
        Answer answer = ask();
        // The 403 comes from the gateway, not from the caller's own gate, so it is passed on as
        // 502 with the permission text.
        EXPECT_EQ(answer.status, 502) << paths[failing];
        EXPECT_EQ(answer.body["error"], "没有权限访问这些数据，请重新登录后再试") << paths[failing];
    }
}

TEST_F(WorkflowSuggest, TheAiHearsTheLabelsMailTheRulesAndTheMembersByWeight) {
    // The disabled child still has to appear in child_names and in the catalogue for the estimate.
    label("bill-eu", {{"parent_key", "bill"}, {"name", "EU"}, {"enabled", false}});
    label("bill-us", {{"parent_key", "bill"}, {"name", "US"}});
    // Received apart, so the newest-first samples have one order: made in the same millisecond,
    // the two tied and came in either.
    const auto hours_ago = [](int hours) {
        return format_rfc3339_millis(std::chrono::system_clock::now() - std::chrono::hours(hours));
    };
    // Carries only the child label "bill-us", yet counts for "bill": the figures of a label
    // include the mail of its children.
    const std::string done = mail({{"ai_labels", {"bill-us"}}, {"action_type", "reply_required"},
                                   {"processing_status", "completed"}, {"subject", nullptr},
                                   {"received_at", hours_ago(2)}});
    // The capital R is deliberate: action types are matched exactly, so this mail adds to the
    // total and to "pending" but not to "reply_required".
    const std::string other = mail({{"action_type", "Reply_required"}, {"received_at", hours_ago(1)}});
    mail({{"ai_labels", {"trip"}}, {"action_type", "noise"}});
    // 31 days old and therefore outside the 30 day window; it may appear neither in the statistics
    // nor in the estimate.
    mail({{"action_type", "fyi"}, {"received_at", format_rfc3339_millis(std::chrono::system_clock::now() - 24h * 31)}});
    // Cyra finishes both mails and Bob one. The system event that follows names Bob too but must
    // not count, because only events by a user are handling work.
    for (const auto& [id, who] : {std::pair{done, cyra}, {other, cyra}, {done, bob}})
        seed_event(id, {{"to_state", "done"}, {"actor_type", "user"}, {"actor_profile_id", who}});
    seed_event(other, {{"to_state", "done"}, {"actor_type", "system"}, {"actor_profile_id", bob}});
    standin->control("POST", "rows/mail_workflow_runs",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"email_id", other},
                      {"assignee_profile_id", bob}, {"status", "pending"}});
    const std::string leaver = person("Leaver", "inactive");
    rule({{"name", "Trips"}, {"label_keys", {"trip"}}, {"assignee_profile_id", cyra}, {"priority", 5}});
    script_ai(proposal(bob));
    Answer answer = ask();
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    json call = ai_inputs().at(0);
    EXPECT_EQ(call["mode"], "preview");
    EXPECT_TRUE(call["request_id"].get<std::string>().starts_with("mail_workflow_suggest:")) << call["request_id"];
    EXPECT_EQ(call["resource"], (json{{"type", "email_label"}, {"id", "bill"}}));
    json input = call["input"];
    EXPECT_EQ(input["contract_version"], 1);
    EXPECT_EQ(input["language"], "zh");
    EXPECT_EQ(input["focus_label"], (json{{"key", "bill"}, {"name", "bill"}, {"description", ""}, {"examples", ""},
                                          {"parent_name", nullptr}, {"child_names", {"EU", "US"}}}));
    // The total of 2 is the "bill-us" mail plus the "bill" mail; the "trip" mail and the old one
    // are left out. One mail has the exact type reply_required, and one is pending because the
    // other is completed.
    EXPECT_EQ(input["stats"], (json{{"days", 30}, {"total", 2}, {"reply_required", 1}, {"action_required", 0},
                                    {"fyi", 0}, {"noise", 0}, {"pending", 1}}));
    ASSERT_EQ(input["sample_emails"].size(), 2u);
    // Index 1 is the older of the two samples. Its null subject is sent as an empty string, while
    // a null summary and importance stay null.
    EXPECT_EQ(input["sample_emails"][1], (json{{"subject", ""}, {"summary", nullptr}, {"action_type", "reply_required"},
                                               {"importance", nullptr}}));
    EXPECT_EQ(input["workflows"], (json{{{"name", "Trips"}, {"label_keys", {"trip"}}, {"assignee_name", "Cyra"},
                                         {"enabled", true}, {"priority", 5}}}));
    // Cyra handled two, Bob one and was assigned one: equal weights keep the member order.
    ASSERT_EQ(input["members"].size(), 2u);
    std::vector<std::string> order;
    for (const auto& member : input["members"]) order.push_back(member["id"]);
    EXPECT_TRUE(std::find(order.begin(), order.end(), leaver) == order.end());
    for (const auto& member : input["members"]) {
        if (member["id"] == cyra) {
            EXPECT_EQ(member["handled_count"], 2);
        }
        if (member["id"] == bob) {
            EXPECT_EQ(member["handled_count"], 1);
            EXPECT_EQ(member["assigned_count"], 1);
            EXPECT_EQ(member["notify_options"], json({"auto"}));
            EXPECT_EQ(member["name"], "Bob");
        }
    }
    EXPECT_TRUE(input["current_draft"].is_null());

    // The suggestion and the material for the page's estimate.
    const json& suggestion = answer.body["suggestion"];
    EXPECT_EQ(suggestion["assigneeName"], "Bob");
    EXPECT_EQ(suggestion["labelNames"], json({"bill"}));
    // The proposal asks for position "last" and the only rule has priority 5, so the new one is
    // placed 10 after it: 5 + 10 = 15.
    EXPECT_EQ(suggestion["priority"], 15);
    EXPECT_EQ(answer.body["reply"], "好的");
    EXPECT_EQ(answer.body["cached"], false);
    const json& matching = answer.body["matching"];
    EXPECT_EQ(matching["days"], 30);
    EXPECT_EQ(matching["draft"], (json{{"name", "Bills to one"}, {"labelKeys", {"bill"}}, {"priority", 15}}));
    // The two mails under "bill" and the one under "trip"; the mail from 31 days ago is outside
    // the window here as well.
    EXPECT_EQ(matching["emails"].size(), 3u);  // every mail of the window, not only the label's
    EXPECT_EQ(matching["catalog"].size(), 4u);  // disabled labels too
    EXPECT_EQ(matching["workflows"][0]["name"], "Trips");
}

TEST_F(WorkflowSuggest, AFailingHandlingReadCountsNothing) {
    const std::string id = mail();
    seed_event(id, {{"to_state", "done"}, {"actor_type", "user"}, {"actor_profile_id", bob}});
    // Unlike the four material reads, which turn a failure into an error answer, this read is
    // optional: the ask succeeds and Bob's one handled mail simply shows as 0.
    standin->fault({{"path", "*/email_handling_events"}, {"status", 500}, {"times", 1}});
    script_ai(proposal(bob));
    ASSERT_EQ(ask().status, 200);
    const json inputs = ai_inputs();  // kept: the loop walks a member of it
    for (const auto& member : inputs.at(0)["input"]["members"]) EXPECT_EQ(member["handled_count"], 0);
}

TEST_F(WorkflowSuggest, TheInputIsBoundedAndOrdered) {
    // 150 enabled labels: the first 100 by sort order, then name.
    json labels = json::array();
    // Sort orders run 0, 1, 2 in turn, and the names fall from n1000 to n851 as i grows, so
    // neither insertion order nor numeric order gives the expected result by accident.
    for (int i = 0; i < 150; ++i)
        labels.push_back({{"organization_id", organization_id}, {"team_id", team_id}, {"key", "k" + std::to_string(i)},
                          {"name", "n" + std::to_string(1000 - i)}, {"sort_order", i % 3}});
    standin->control("POST", "rows/email_labels", labels);
    json mails = json::array();
    // Mail i is i + 1 minutes old, so "s0" is the newest and must lead the samples.
    for (int i = 0; i < 40; ++i)
        mails.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                         {"subject", "s" + std::to_string(i)}, {"ai_labels", {"bill"}},
                         {"received_at", format_rfc3339_millis(std::chrono::system_clock::now() - std::chrono::minutes(i + 1))}});
    standin->control("POST", "rows/email_messages", mails);
    json rules = json::array();
    // All 60 rules cover only "trip", so "bill" stays uncovered and the ask reaches the AI. Their
    // priorities run from 100 to 159.
    for (int i = 0; i < 60; ++i)
        rules.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                         {"name", "r" + std::to_string(i)}, {"enabled", true}, {"priority", 100 + i},
                         {"label_keys", {"trip"}}, {"assignee_profile_id", bob}});
    standin->control("POST", "rows/team_work_assign_rules", rules);
    json users = json::array(), memberships = json::array(), team_rows = json::array();
    // With Bob and Cyra this makes 64 active members, four more than the 60 that are sent.
    for (int i = 0; i < 62; ++i) {
        const std::string id = new_uuid_v4();
        users.push_back({{"email", "m" + std::to_string(i) + "@example.com"}, {"profile_id", id},
                         {"display_name", "M" + std::to_string(i)}});
        memberships.push_back({{"profile_id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                               {"role", "member"}});
        team_rows.push_back({{"organization_id", organization_id}, {"team_id", team_id}, {"profile_id", id},
                             {"status", "active"}});
    }
    standin->seed({{"users", users}, {"memberships", memberships}, {"rows", {{"team_members", team_rows}}}});
    script_ai(proposal(bob, {{"position", "first"}}));
    Answer answer = ask();
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    json input = ai_inputs().at(0)["input"];
    ASSERT_EQ(input["labels"].size(), 100u);
    EXPECT_EQ(input["labels"][0]["parent_key"], nullptr);
    // Rebuilds the expected order independently. "bill", "trip" and 50 of the new labels have sort
    // order 0, which makes 52; the other 48 places go to sort order 1, and none with 2 gets in.
    // Names compare as text, so "n1000" comes before "n851".
    std::vector<std::pair<int, std::string>> enabled = {{0, "bill"}, {0, "trip"}};
    for (int i = 0; i < 150; ++i) enabled.emplace_back(i % 3, "n" + std::to_string(1000 - i));
    std::sort(enabled.begin(), enabled.end());
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(input["labels"][i]["name"], enabled[i].second) << i;
    EXPECT_EQ(input["sample_emails"].size(), 30u);
    EXPECT_EQ(input["sample_emails"][0]["subject"], "s0");
    EXPECT_EQ(input["workflows"].size(), 50u);
    EXPECT_EQ(input["members"].size(), 60u);
    // The statistics count all 40 mails, although only 30 of them are sent as samples.
    EXPECT_EQ(input["stats"]["total"], 40);
    // Position "first" goes 10 before the smallest priority: 100 - 10 = 90.
    EXPECT_EQ(answer.body["suggestion"]["priority"], 90);  // the smallest is 100
}

TEST_F(WorkflowSuggest, ProposalsAreCheckedAgainstTheTeam) {
    const std::string leaver = person("Leaver", "inactive");
    // The AI may name anyone, so its assignee is checked against the active members. A proposal
    // for someone inactive is dropped and the answer becomes not ready, but the reply text is kept
    // so that the conversation can go on.
    script_ai(proposal(leaver));
    Answer dropped = ask();
    ASSERT_EQ(dropped.status, 200) << dropped.raw.body;
    EXPECT_EQ(dropped.body["ready"], false);
    EXPECT_EQ(dropped.body["suggestion"], nullptr);
    EXPECT_FALSE(dropped.body.contains("matching"));
    EXPECT_EQ(dropped.body["reply"], "好的");
    // Only accepted proposals are cached and audited.
    EXPECT_EQ(cache_rows().size(), 0u);
    EXPECT_TRUE(audits().empty());

    // "ready" is judged by truthiness: 0, an empty string and null count as false just as false
    // itself does, even though the suggestion beside them is a good one.
    for (const json& ready : {json(false), json(0), json(""), json(nullptr)}) {
        json data = proposal(bob);
        data["ready"] = ready;
        script_ai(data);
        EXPECT_EQ(ask({{"refresh", true}}).body["ready"], false) << ready.dump();
    }

    // A draft for somebody who left reaches the AI as none; a good one in its input form.
    script_ai(proposal(bob));
    // Each of these asks carries a user message, so the cache is not read and both reach the AI,
    // even though the first one's proposal is accepted.
    ask({{"messages", {suggest_user("换人")}}, {"draft", {{"assigneeProfileId", leaver}}}});
    script_ai(proposal(bob));
    ask({{"messages", {suggest_user("换人")}},
         {"draft",
          {{"assigneeProfileId", cyra}, {"labelKeys", {"trip", "nope"}}, {"position", "first"}}}});
    const auto inputs = ai_inputs();
    // Guards the index below: with fewer than two inputs, the unsigned size() - 2 would wrap
    // around.
    ASSERT_GE(inputs.size(), 2u);
    EXPECT_TRUE(inputs[inputs.size() - 2]["input"]["current_draft"].is_null());
    // The draft arrives in camel case and leaves in snake case. The unknown key "nope" is dropped,
    // the missing name falls back to the label's name, notify_via becomes "auto", and the missing
    // reasons become empty strings.
    EXPECT_EQ(inputs.back()["input"]["current_draft"],
              (json{{"name", "bill"}, {"label_keys", {"trip"}}, {"assignee_profile_id", cyra}, {"notify_via", "auto"},
                    {"position", "first"}, {"reason", ""}, {"assignee_reason", ""}}));
}

TEST_F(WorkflowSuggest, AnAcceptedProposalIsAuditedAndCached) {
    // Covers "trip", so it does not answer for "bill", and its priority gives the audited value:
    // "first" before 30 is 20.
    rule({{"priority", 30}});
    script_ai(proposal(bob, {{"position", "first"}}));
    Answer first = ask();
    ASSERT_EQ(first.status, 200) << first.raw.body;
    const auto logged = audits();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["resource_type"], "email_label");
    EXPECT_EQ(logged[0]["resource_id"], "bill");
    EXPECT_EQ(logged[0]["changes"]["priority"], 20);
    // An ask without messages is turn 0; later the audit counts the user's messages.
    EXPECT_EQ(logged[0]["changes"]["turns"], 0);
    EXPECT_EQ(logged[0]["changes"]["assignee_profile_id"], bob);
    const json rows = cache_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["label_key"], "bill");
    EXPECT_EQ(rows[0]["reply"], "好的");
    EXPECT_EQ(rows[0]["replies"], json({"再想想", "就这样"}));
    EXPECT_EQ(rows[0]["suggestion"]["assigneeProfileId"], bob);
    EXPECT_EQ(rows[0]["fingerprint"].get<std::string>().size(), 64u);
    EXPECT_EQ(rows[0]["created_by"], profile_id);

    // The same first ask is served from the cache.
    forget_requests();
    Answer again = ask();
    EXPECT_EQ(again.body["cached"], true);
    EXPECT_EQ(again.body["suggestion"], first.body["suggestion"]);
    EXPECT_EQ(again.body["reply"], "好的");
    // No further AI answer was queued. Being served from the cache means no AI request and no
    // second audit row.
    EXPECT_TRUE(ai_inputs().empty());
    EXPECT_EQ(audits().size(), 1u);

    // A later turn reads no cache and rewrites the row without reply texts.
    script_ai(proposal(cyra));
    forget_requests();
    Answer turn = ask(
        {{"messages", {suggest_user("交给 Cyra"), suggest_assistant("好"), suggest_user("确定")}}});
    EXPECT_EQ(turn.body["cached"], false);
    // The follow-up must skip reading the cache, or the stored suggestion for Bob would come back
    // in place of an answer to what the user just wrote.
    EXPECT_TRUE(requests_to("mail_workflow_suggestions", "GET").empty());
    const json rewritten = cache_rows();
    ASSERT_EQ(rewritten.size(), 1u);
    EXPECT_EQ(rewritten[0]["suggestion"]["assigneeProfileId"], cyra);
    EXPECT_EQ(rewritten[0]["reply"], "");
    EXPECT_EQ(rewritten[0]["replies"], json::array());
    // Three messages were sent but two are the user's, and only those count as turns.
    EXPECT_EQ(audits().back()["changes"]["turns"], 2);

    // "refresh" asks the AI again and rewrites the row.
    script_ai(proposal(bob));
    Answer fresh = ask({{"refresh", true}});
    EXPECT_EQ(fresh.body["cached"], false);
    EXPECT_EQ(cache_rows()[0]["suggestion"]["assigneeProfileId"], bob);
}

TEST_F(WorkflowSuggest, TheCacheAnswersForSevenDaysWhileItsMaterialAndAssigneeHold) {
    const SysTime written = std::chrono::system_clock::now() - 1h;
    // Sticky, because the number of stale asks that reach the AI depends on the cases below.
    script_ai(proposal(bob), 0);
    ASSERT_EQ(ask_at(written).status, 200);
    const std::string stored = cache_rows()[0]["updated_at"];
    // The limits are measured from the time stored in the row, so that the cases hit the boundary
    // to the second.
    const SysTime at = *parse_rfc3339(stored);
    const struct {
        const char* what;
        SysTime now;
        bool cached;
    } cases[] = {{"just written", at, true},
                 {"seven days", at + 604800s, true},
                 {"a second more", at + 604801s, false},
                 {"the future", at - 3600s, true}};
    for (const auto& row : cases) {
        // Each stale ask rewrites the row: put the stored time back first.
        standin->control("PATCH", "rows/mail_workflow_suggestions?label_key.eq=bill", {{"updated_at", stored}});
        forget_requests();
        Answer answer = ask_at(row.now);
        ASSERT_EQ(answer.status, 200) << row.what;
        EXPECT_EQ(answer.body["cached"], row.cached) << row.what;
        // Ties the flag to what happened: a cached answer must come with no AI request, and an
        // uncached one with at least one.
        EXPECT_EQ(ai_inputs().empty(), row.cached) << row.what;
    }

    // A changed catalogue changes the fingerprint.
    standin->control("PATCH", "rows/mail_workflow_suggestions?label_key.eq=bill", {{"updated_at", stored}});
    label("new");
    EXPECT_EQ(ask_at(at).body["cached"], false);
    // A cached assignee who left is asked again.
    EXPECT_EQ(ask_at(at).body["cached"], true);
    standin->control("PATCH", "rows/team_members?profile_id.eq=" + bob, {{"status", "left"}});
    // Takes the place of the sticky answer for Bob, which would now be dropped because he is no
    // longer active and would leave nothing to cache.
    script_ai(proposal(cyra), 0);
    Answer left = ask_at(at);
    EXPECT_EQ(left.body["cached"], false);
    EXPECT_EQ(cache_rows()[0]["suggestion"]["assigneeProfileId"], cyra);
}

TEST_F(WorkflowSuggest, TheCacheWriteUpdatesInsertsAndUpdatesOnceMoreAfterADuplicate) {
    script_ai(proposal(bob), 0);
    forget_requests();
    ASSERT_EQ(ask().status, 200);
    // Lists only the writes, in order. The cache lookup is a GET on the same table and would blur
    // the sequence.
    auto methods = [&] {
        std::vector<std::string> seen;
        for (const auto& request : standin->requests("*/mail_workflow_suggestions"))
            if (request["method"] != "GET") seen.push_back(request["method"]);
        return seen;
    };
    // The update comes first and matches no row, which is what leads to the insert.
    EXPECT_EQ(methods(), (std::vector<std::string>{"PATCH", "POST"}));

    // Another writer's row appears between the update and the insert.
    standin->fault({{"path", "*/mail_workflow_suggestions"}, {"method", "PATCH"}, {"status", 200},
                    {"body", json::array()}, {"times", 1}});
    test_support::LogCapture log;
    forget_requests();
    // "refresh" is needed here because the row just stored would otherwise answer and nothing
    // would be written.
    ASSERT_EQ(ask({{"refresh", true}}).status, 200);
    EXPECT_EQ(methods(), (std::vector<std::string>{"PATCH", "POST", "PATCH"}));
    EXPECT_EQ(cache_rows().size(), 1u);
    // Losing the race is a normal outcome, so it must not be logged as a failed write.
    for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("[SUGGEST_CACHE]")) << line;

    // A failing gateway costs only a log line.
    standin->fault({{"path", "*/mail_workflow_suggestions"}, {"method", "PATCH"}, {"status", 500},
                    {"body", {{"message", std::string(500, 'x')}}}, {"times", 1}});
    // The user still gets the full suggestion: the cache write may fail without changing the
    // answer.
    Answer answer = ask({{"refresh", true}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["ready"], true);
    std::size_t lines = 0;
    const std::string prefix = "[SUGGEST_CACHE] 写入失败：";
    for (const auto& line : log.lines()) {
        if (!line.starts_with(prefix)) continue;
        ++lines;
        // The gateway's message has 500 characters, and at most 200 may reach the log. The prefix
        // is taken off first because it does not count towards the limit.
        EXPECT_LE(char_count(line.substr(prefix.size())), 200u) << line;
    }
    EXPECT_EQ(lines, 1u);
}

TEST_F(WorkflowSuggest, AiErrorsAnswerTheirOwnText) {
    standin->script(
        {{"name", kSuggestWorkflow},
         {"reply", {{"status", 429}, {"body", {{"success", false}, {"code", "AI_RATE_LIMITED"}}}}},
         {"times", 1}});
    Answer limited = ask({}, "en");
    // Built with the same mapping the other AI features' errors go through, so the test checks
    // that code, status and text arrive unchanged and does not repeat the wording.
    const ApiError expected = ai_error_message_pair("en", map_ai_error("AI_RATE_LIMITED", std::nullopt));
    EXPECT_EQ(limited.status, expected.status);
    EXPECT_EQ(limited.body["code"], "AI_RATE_LIMITED");
    EXPECT_EQ(limited.body["error"], expected.message);

    // Created after the rate limited ask, so the count at the end covers only the three direct
    // calls below.
    test_support::LogCapture log;
    // An overlong message of 250 characters is replaced by a general text in the caller's
    // language, whereas the short one below is shown as it is. Both are answered with 502,
    // whatever status came in.
    const ApiError long_one = workflow_suggest_error("zh", api_error_with_status(500, std::string(250, 'x')));
    EXPECT_EQ(long_one.status, 502);
    EXPECT_EQ(long_one.message, "AI 暂时没能生成工作流建议，请稍后再试");
    EXPECT_EQ(workflow_suggest_error("en", api_error_with_status(500, std::string(250, 'x'))).message,
              "AI could not suggest a workflow right now. Try again later.");
    const ApiError short_one = workflow_suggest_error("zh", api_error_with_status(503, std::string(20, 'y')));
    EXPECT_EQ(short_one.status, 502);
    EXPECT_EQ(short_one.message, std::string(20, 'y'));
    EXPECT_FALSE(short_one.code);
    std::size_t logged = 0;
    for (const auto& line : log.lines())
        if (line.starts_with("[MAIL_WORKFLOW_SUGGEST] 生成工作流建议失败：")) ++logged;
    // One line for each of the three calls: the long message in Chinese, the same in English, and
    // the short one.
    EXPECT_EQ(logged, 3u);
}

TEST_F(WorkflowSuggest, AMailOfAHiddenLabelReachesNeitherTheAiNorTheEstimate) {
    // The label is visible to Bob only, and it is not Bob who asks.
    seed_members_only_label("secret", {bob});
    // Also carries "bill", which the caller may see. One hidden label is enough to withhold the
    // whole mail, from the samples and the total as well as from the estimate sent to the page.
    const std::string hidden = mail({{"ai_labels", {"bill", "secret"}}, {"subject", "Hidden"}});
    const std::string shown = mail({{"subject", "Shown"}});
    script_ai(proposal(bob));
    Answer answer = ask();
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    json input = ai_inputs().at(0)["input"];
    ASSERT_EQ(input["sample_emails"].size(), 1u);
    EXPECT_EQ(input["sample_emails"][0]["subject"], "Shown");
    EXPECT_EQ(input["stats"]["total"], 1);
    // The estimate covers every mail of the window and not just the label's, so it needs the same
    // filter; a leak here would go straight to the browser.
    ASSERT_EQ(answer.body["matching"]["emails"].size(), 1u);
    EXPECT_EQ(answer.body["matching"]["emails"][0]["id"], shown);
}

}  // namespace
}  // namespace corvane
