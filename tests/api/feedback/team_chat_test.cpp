// One turn of the team feedback chat (POST ai-guidance/feedback-chat) through the router against
// the stand-in: the role and body checks, what the AI is sent, how its answer of any shape is
// read, the errors of the gateway and the AI, and what the caller may change.
#include <gtest/gtest.h>

#include <chrono>

#include "api/feedback/team_feedback_reply.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"
#include "gateway/http_agent.h"
#include "gateway/table_client.h"
#include "support/email_world.h"
#include "support/log_capture.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::LogCapture;
using test_support::repeat_text;

// Scripts the AI's reply and also finds its calls in the request log, so it has to match the name
// the route calls.
constexpr const char* kTeamChatWorkflow = "tessaline-feedback-chat";
constexpr const char* kPath = "ai-guidance/feedback-chat";
// The expected fallback is written out here, so a change to these texts in the reply code makes
// the tests fail. Both constants hold the Chinese wording.
const json kFallbackReplies = {"分类打错了", "不该交给这个人", "我来说明"};
constexpr const char* kFallbackReply = "我没听清。用一句话说这封哪里不对，正确应该怎么分。";

json team_chat_user(const std::string& content) { return {{"role", "user"}, {"content", content}}; }
json team_chat_assistant(const std::string& content) {
    return {{"role", "assistant"}, {"content", content}};
}

// The fixture seeds one mail labelled bill and two assignment rules for that label, one of them
// disabled. chat() sends a turn, script_data() sets the AI's next answer, and ai_inputs() shows
// what the AI was sent.
class TeamFeedbackChat : public test_support::EmailWorld {
protected:
    void SetUp() override {
        EmailWorld::SetUp();
        // Key and name differ on purpose of the checks below: the AI may name the label "Bills",
        // while a proposal in the answer has to carry the key "bill".
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "bill"}, {"name", "Bills"},
                          {"enabled", true}});
        mail = seed_mail({{"ai_labels", {"bill"}}, {"sender_address", "ann@shop.example"}});
        enabled_rule = rule("Bills", true);
        disabled_rule = rule("Old", false);
    }

    // The disabled rule gets priority 10 and the enabled one 20, so a list sorted by priority puts
    // the disabled rule first. The test of the AI's input relies on that order.
    std::string rule(const std::string& name, bool enabled) {
        const std::string id = new_uuid_v4();
        standin->control("POST", "rows/team_work_assign_rules",
                         {{"id", id}, {"organization_id", organization_id}, {"team_id", team_id}, {"name", name},
                          {"enabled", enabled}, {"priority", enabled ? 20 : 10}, {"label_keys", {"bill"}}});
        return id;
    }

    // Changes who the caller is for the calls that follow. The cache has to be cleared after the
    // new account is scripted, or the route could go on using the account it has already read.
    void as(const std::string& role, const std::string& tenant_role = "member") {
        json account = shell_account(role);
        account["activeSpace"]["tenantRole"] = tenant_role;
        script_shell(account);
        clear_shell_cache(state);
    }

    Answer chat(json body, const std::string& lang = "zh") { return call("POST", kPath, body.dump(), lang); }
    // Always talks about the member mail, so a test that assigns another id to it changes the
    // subject of all later turns.
    json turn(json messages) { return {{"emailId", mail}, {"messages", std::move(messages)}}; }

    // Wraps the data in a successful answer and serves it once. A test with several turns or rows
    // has to script each of them anew.
    void script_data(json data) {
        standin->script({{"name", kTeamChatWorkflow},
                         {"reply", {{"body", {{"success", true}, {"data", std::move(data)}}}}},
                         {"times", 1}});
    }

    std::vector<json> ai_inputs() {
        std::vector<json> inputs;
        for (const auto& request : standin->requests(std::string("*/") + kTeamChatWorkflow))
            inputs.push_back(request["body"]["input"]);
        return inputs;
    }

    std::string mail, enabled_rule, disabled_rule;
};

TEST_F(TeamFeedbackChat, TheTurnsBodyIsCheckedBeforeTheMailIsRead) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    // Exactly at both limits: 8 user messages and 18 in all, which must still be accepted.
    json eight_and_ten = json::array();
    for (int i = 0; i < 10; ++i) eight_and_ten.push_back(team_chat_assistant("a"));
    for (int i = 0; i < 8; ++i) eight_and_ten.push_back(team_chat_user("u"));
    // Breaks only the limit on user messages, since 9 messages in all are well within the total.
    json nine_users = json::array();
    for (int i = 0; i < 9; ++i) nine_users.push_back(team_chat_user("u"));
    // Breaks only the limit on the total: 8 user and 11 assistant messages make 19. Without this
    // split, a refusal wouldn't show which limit had caught it.
    json nineteen = eight_and_ten;
    nineteen.push_back(team_chat_assistant("a"));
    // Well formed but given to no mail, so it passes the check of its form and ends in 404.
    const std::string id = new_uuid_v4();
    // The id of a mail that exists, in capitals. It passes as an id but finds nothing, so ids are
    // neither lowercased nor compared without regard to case.
    const std::string upper_id = [&] {
        std::string s = mail;
        // The cast to unsigned char is needed because toupper() has undefined behaviour for
        // negative values, and a plain char can be negative.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }();
    // Without its hyphens the id is 32 hex digits, a form some UUID parsers accept and this route
    // refuses.
    std::string plain_hex = mail;
    std::erase(plain_hex, '-');
    // The rows also fix what counts as blank: an ideographic space or a byte order mark with a
    // space is an empty message, wherever it stands. Role names are matched exactly, so "User" is
    // refused. Spaces and tabs around the mail id are tolerated.
    const struct {
        const char* what;
        std::string body;
        const char* lang;
        int status;
        std::string error;  // "" for a turn that reaches the AI
    } cases[] = {
        {"not JSON", "{nope", "zh", 400, "请选择要讨论的邮件"},
        {"an id in braces",
         json{{"emailId", "{" + id + "}"}, {"messages", {team_chat_user("x")}}}.dump(), "en", 400,
         "Select an email to discuss"},
        {"32 hex digits", json{{"emailId", plain_hex}, {"messages", {team_chat_user("x")}}}.dump(),
         "zh", 400, "请选择要讨论的邮件"},
        {"a URN", json{{"emailId", "urn:uuid:" + id}, {"messages", {team_chat_user("x")}}}.dump(),
         "zh", 400, "请选择要讨论的邮件"},
        {"an id that is a number", json{{"emailId", 5}, {"messages", {team_chat_user("x")}}}.dump(),
         "zh", 400, "请选择要讨论的邮件"},
        {"no messages", json{{"emailId", mail}}.dump(), "en", 400, "No conversation was provided"},
        {"messages an object", json{{"emailId", mail}, {"messages", json::object()}}.dump(), "zh",
         400, "没有收到对话"},
        {"role User", turn({team_chat_user("x"), {{"role", "User"}, {"content", "x"}}}).dump(),
         "zh", 400, "对话格式不对"},
        {"a plain string", turn({team_chat_user("x"), "x"}).dump(), "en", 400,
         "Invalid conversation format"},
        {"a blank content first", turn({team_chat_user(" \u3000"), team_chat_user("x")}).dump(),
         "zh", 400, "对话里有一句是空的"},
        {"a blank content last",
         turn({team_chat_user("x"), team_chat_assistant("\xEF\xBB\xBF ")}).dump(), "en", 400,
         "A message in the conversation is empty"},
        {"a content that is a number",
         turn({team_chat_user("x"), {{"role", "user"}, {"content", 1}}}).dump(), "zh", 400,
         "对话里有一句是空的"},
        {"only assistant messages", turn({team_chat_assistant("x")}).dump(), "zh", 400,
         "先说一下这封哪里不对"},
        {"no message at all", turn(json::array()).dump(), "en", 400,
         "Describe what AI got wrong first"},
        {"a ninth user message", turn(nine_users).dump(), "zh", 400,
         "这轮对话已经够长了，直接改方案再确认，或关掉重开"},
        {"a nineteenth message", turn(nineteen).dump(), "en", 400,
         "This conversation is long enough. Edit and confirm the proposal, or close it and start "
         "again."},
        {"8 user and 10 assistant messages", turn(eight_and_ten).dump(), "zh", 200, ""},
        {"an id with blanks",
         json{{"emailId", " \t" + mail + " "}, {"messages", {team_chat_user("x")}}}.dump(), "zh",
         200, ""},
        {"an id in capitals",
         json{{"emailId", upper_id}, {"messages", {team_chat_user("x")}}}.dump(), "zh", 404,
         "没找到这封邮件"},
        {"a mail that is not there",
         json{{"emailId", id}, {"messages", {team_chat_user("x")}}}.dump(), "en", 404,
         "Email not found"},
    };
    for (const auto& row : cases) {
        // The checks below count requests, so each row needs to start with an empty log.
        forget_requests();
        const Answer answer = call("POST", kPath, row.body, row.lang);
        EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body.dump();
        // An accepted turn must ask the AI exactly once. The continue skips the checks for
        // refusals.
        if (row.error.empty()) {
            EXPECT_EQ(ai_inputs().size(), 1u) << row.what;
            continue;
        }
        // Compares the whole body, so a refusal may carry its text and nothing else, not even a
        // code.
        EXPECT_EQ(answer.body, (json{{"error", row.error}})) << row.what;
        EXPECT_TRUE(ai_inputs().empty()) << row.what;
        // Faults in the body are found before the mail is read. A 404 is exempt, as it takes that
        // read to know that the mail isn't there.
        if (row.status == 400) {
            EXPECT_TRUE(requests_to("email_messages", "GET").empty()) << row.what;
        }
    }
}

TEST_F(TeamFeedbackChat, AViewerIsRefusedBeforeTheBodyIsRead) {
    for (const char* lang : {"zh", "en"}) {
        as("viewer");
        forget_requests();
        // The body is broken JSON, which would give 400 for a member. Getting 403 proves that the
        // role is checked first.
        const Answer answer = call("POST", kPath, "{nope", lang);
        EXPECT_EQ(answer.status, 403);
        // lang is a char pointer, so comparing it with a std::string compares the text and not the
        // address.
        EXPECT_EQ(answer.body["error"], lang == std::string("en") ? "Read-only members cannot discuss this email with AI"
                                                                 : "只读权限不能和 AI 讨论这封邮件");
        EXPECT_FALSE(answer.body.contains("code"));
        EXPECT_TRUE(requests_to("email_messages", "GET").empty());
    }
}

TEST_F(TeamFeedbackChat, TheAiIsSentTheMailAndTheCutConversation) {
    script_data({{"reply", "好的"}});
    // Longer than the 500 characters that are kept, and sent with two blanks on either side.
    // Trimming has to come before cutting: the other way round, two of the 500 places would go to
    // blanks and only 498 characters would be left.
    const std::string long_text = repeat_text("长", 700);
    const Answer answer = chat(
        turn({team_chat_assistant("这封是『Bills』"), team_chat_user("  " + long_text + "  ")}));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    const auto inputs = ai_inputs();
    ASSERT_EQ(inputs.size(), 1u);
    const json& input = inputs[0];
    // The assistant's message passes unchanged. The user's message loses its blanks and is cut
    // from 700 to 500 characters.
    EXPECT_EQ(input["messages"], json({team_chat_assistant("这封是『Bills』"),
                                       team_chat_user(repeat_text("长", 500))}));
    EXPECT_EQ(input["instruction_contract"], (json{{"classification", "classificationInstruction"},
                                                   {"importance_action", "importanceActionInstruction"},
                                                   {"workflow", "workflowInstruction"},
                                                   {"mixed_must_split", true}}));
    EXPECT_EQ(input["chat"]["emailId"], mail);
    EXPECT_EQ(input["chat"]["senderDomain"], "shop.example");
    EXPECT_EQ(input["chat"]["flowName"], "Bills");
    // The material lists the disabled rule; the reply's flows do not.
    ASSERT_EQ(input["chat"]["flows"].size(), 2u);
    EXPECT_EQ(input["chat"]["flows"][0]["id"], disabled_rule);
    // The answer lists only rules that can be chosen, so the disabled one is missing, and the
    // column label_keys appears as labelKeys.
    EXPECT_EQ(answer.body["flows"], (json{{{"id", enabled_rule}, {"name", "Bills"}, {"enabled", true},
                                            {"priority", 20}, {"labelKeys", {"bill"}}}}));
    const json request = standin->requests(std::string("*/") + kTeamChatWorkflow).back()["body"];
    // Only the prefix is checked here; what follows it is left open.
    EXPECT_TRUE(request["request_id"].get<std::string>().starts_with("feedback_chat:"));
    EXPECT_EQ(request["mode"], "execute");
    EXPECT_EQ(request["resource"], (json{{"type", "email"}, {"id", mail}}));
    EXPECT_EQ(request["team_id"], team_id);
    EXPECT_EQ(request["actor_id"], profile_id);
}

// The local gateway's rules, turn by turn as the dialog sends them: what a person says, in the
// dialog's language, reaches within three turns a fix that the route hands the dialog whole.
TEST_F(TeamFeedbackChat, TheLocalGatewaysRulesReachAFixInThreeTurns) {
    standin->control("PATCH", "settings", {{"ruleBasedAi", true}});
    standin->control("POST", "rows/email_labels",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "news"}, {"name", "订阅"},
                      {"enabled", true}});
    // Replaces the fixture's mail, so turn() talks about this one from here on. The number in the
    // subject is there to be generalised in the hint checked below.
    mail = seed_mail({{"ai_labels", {"bill"}}, {"sender_address", "news@shop.example"}, {"subject", "Invoice 7788 for March"}});
    const std::string zh = "这封现在打成了『Bills』，还没有命中规则。你觉得主要哪里判断错了？";
    const std::string en = "This email is labeled “Bills” and hasn't matched a rule. What did AI mainly get wrong?";
    // said holds what the person writes, one entry per turn. fix lists only the fields of the
    // final proposal that the row wants compared.
    struct Row {
        std::vector<std::string> said;
        bool english;
        json fix;
    };
    // The conversations take one to three turns. A clear statement such as "不用回复" yields the fix
    // at once, while choosing a topic first needs another turn with the detail. The last row mixes
    // languages: the label's name is Chinese in an English dialog.
    const std::vector<Row> rows = {
        {{"重要性或处理判断不对", "这封其实不用回复", "生成修改方案"}, false,
         {{"issueType", "importance_action"}, {"labels", json::array()}, {"importanceActionInstruction", "这类邮件不用回复（这封其实不用回复）"}}},
        {{"Wrong importance or handling", "This one needs no reply", "Draft the change"}, true,
         {{"issueType", "importance_action"}, {"importanceActionInstruction", "Mail like this needs no reply (This one needs no reply)"}}},
        {{"不用回复"}, false, {{"issueType", "importance_action"}, {"importanceActionInstruction", "这类邮件不用回复"}}},
        {{"all mail from this sender is for information only", "Draft the change"}, true,
         {{"issueType", "importance_action"}, {"importanceActionInstruction", "Mail like this needs no action (all mail from this sender is for information only)"}}},
        {{"应该是 订阅", "生成修改方案"}, false,
         {{"issueType", "classification"}, {"labels", {"news"}}, {"classificationInstruction", "这类邮件应归入「订阅」（应该是 订阅）"}}},
        {{"this is a newsletter", "Draft the change"}, true, {{"issueType", "classification"}, {"labels", {"news"}}}},
        {{"分类打错了", "订阅"}, false, {{"issueType", "classification"}, {"labels", {"news"}}, {"classificationInstruction", "这类邮件应归入「订阅」"}}},
        {{"Wrong categories", "订阅"}, true, {{"issueType", "classification"}, {"labels", {"news"}}}},
    };
    for (const Row& row : rows) {
        const std::string what = row.said.front() + (row.english ? " (en)" : " (zh)");
        json messages = {team_chat_assistant(row.english ? en : zh)};
        Answer answer;
        // Each request carries the whole conversation so far, as the dialog would send it. For a
        // row of three entries the turns send 2, 4 and 6 messages, the opening line included.
        for (std::size_t turn_no = 0; turn_no < row.said.size(); ++turn_no) {
            messages.push_back(team_chat_user(row.said[turn_no]));
            answer = chat(turn(messages), row.english ? "en" : "zh");
            ASSERT_EQ(answer.status, 200) << what << ": " << answer.body.dump();
            // A proposal must arrive with the last entry and not before, so each row also fixes
            // how many turns its fix takes.
            if (turn_no + 1 < row.said.size()) {
                EXPECT_TRUE(answer.body["proposal"].is_null()) << what << ": " << answer.body.dump();
            }
            // The AI's own reply goes back in as an assistant message, which the next turn needs
            // to know what the person is answering.
            messages.push_back(team_chat_assistant(answer.body["reply"]));
        }
        const json& fix = answer.body["proposal"];
        ASSERT_TRUE(fix.is_object()) << what << ": " << answer.body.dump();
        // Compares the listed keys alone; rows that leave out the instruction accept any wording
        // of it.
        for (const auto& [key, value] : row.fix.items()) EXPECT_EQ(fix[key], value) << what << ": " << key;
        // The number 7788 becomes #, so that the hint also fits invoices with other numbers.
        EXPECT_EQ(fix["subjectHint"], "Invoice # for March") << what;
        EXPECT_EQ(fix["workflow"], (json{{"mode", "keep"}})) << what;
        // Once there is a proposal, no quick replies are offered beside it.
        EXPECT_EQ(answer.body["replies"], json::array()) << what;
        // The mark is looked up in the dialog's language, which also shows that the reply was
        // written in that language.
        const std::string mark = row.english ? "Local stand-in" : "本地替身";
        EXPECT_NE(answer.body["reply"].get<std::string>().find(mark), std::string::npos) << what;
    }
}

TEST_F(TeamFeedbackChat, TheAiAnswerOfAnyShapeNeverFailsTheTurn) {
    // One emoji takes two UTF-16 units, the measure behind the length limits below: 201 of them
    // are 402 units and get cut to 200, which is 400. A quick reply of 9 emoji is 18 units and is
    // cut to 8, which is 16.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // Names the label by "Bills"; the answer has to turn it into the key "bill".
    const json proposal = {{"issueType", "classification"}, {"labels", {"Bills"}}, {"classificationInstruction", "账单"}};
    // Also expected when the reply is blank but the proposal is sound: without a usable reply, the
    // proposal is dropped as well.
    const json fallback = {{"reply", kFallbackReply}, {"replies", kFallbackReplies}, {"proposal", nullptr}};
    // For quick replies the order of steps matters: values that aren't text and empty ones go
    // first, then the first four of the rest are kept. Of the seven entries sent, five are usable,
    // and "six" falls off the end.
    const struct {
        const char* what;
        json data;
        json expected;  // reply, replies, proposal
    } cases[] = {
        {"no reply", {{"replies", {"x"}}}, fallback},
        {"a blank reply", {{"reply", " \xEF\xBB\xBF "}, {"proposal", proposal}}, fallback},
        {"a reply that is a number", {{"reply", 3}}, fallback},
        {"a text answer", "just words", fallback},
        {"a proposal with quick replies", {{"reply", " 好 "}, {"replies", {"a", "b"}}, {"proposal", proposal}},
         {{"reply", "好"}, {"replies", json::array()},
          {"proposal", {{"issueType", "classification"}, {"labels", {"bill"}}, {"newLabel", nullptr},
                        {"workflow", {{"mode", "keep"}}}, {"classificationInstruction", "账单"},
                        {"importanceActionInstruction", ""}, {"workflowInstruction", ""}, {"subjectHint", ""}}}}},
        {"six quick replies, a number and an empty one",
         {{"reply", "好"}, {"replies", {" one ", 2, "", repeat_text("十", 20), repeat_text(emoji, 9), "five", "six"}}},
         {{"reply", "好"}, {"replies", {"one", repeat_text("十", 16), repeat_text(emoji, 8), "five"}}, {"proposal", nullptr}}},
        {"a proposal of wrong types",
         {{"reply", "好"}, {"proposal", {{"labels", "Bills"}, {"newLabel", 5}, {"workflow", "add"}, {"issueType", 7}}}},
         {{"reply", "好"}, {"replies", json::array()}, {"proposal", nullptr}}},
        {"a reply cut to 400 units", {{"reply", repeat_text(emoji, 201)}},
         {{"reply", repeat_text(emoji, 200)}, {"replies", json::array()}, {"proposal", nullptr}}},
    };
    for (const auto& row : cases) {
        script_data(row.data);
        const Answer answer = chat(turn({team_chat_user("分类错了")}));
        ASSERT_EQ(answer.status, 200) << row.what << ": " << answer.body.dump();
        json body = answer.body;
        EXPECT_TRUE(body.contains("flows")) << row.what;
        // The fixture's caller is an ordinary member, so neither right is given.
        EXPECT_EQ(body["canManageTeam"], false) << row.what;
        EXPECT_EQ(body["canManageTenant"], false) << row.what;
        // With these three keys removed, the comparison below is exact: no key beyond reply,
        // replies and proposal may be in the answer.
        for (const char* key : {"flows", "canManageTeam", "canManageTenant"}) body.erase(key);
        EXPECT_EQ(body, row.expected) << row.what;
    }
}

TEST_F(TeamFeedbackChat, ReplyBuildingReadsAnArrayAsNoAnswer) {
    // The AI call itself refuses a data array; the reader gives the fallback for one all the same.
    const TeamFeedbackMailContext context;
    for (const json& data : {json::array({{{"reply", "x"}}}), json("x"), json(nullptr), json(5)}) {
        // Calls the reader directly with an empty mail context, because an array would not get
        // this far through the route.
        const json reply = build_team_feedback_reply(data, context, "classification");
        EXPECT_EQ(reply["reply"], kFallbackReply) << data.dump();
        EXPECT_EQ(reply["replies"], kFallbackReplies) << data.dump();
        EXPECT_TRUE(reply["proposal"].is_null()) << data.dump();
    }
}

TEST_F(TeamFeedbackChat, AiErrorsAnswerTheirOwnText) {
    const struct {
        int status;
        const char* code;
        const char* lang;
    } cases[] = {{429, "AI_RATE_LIMITED", "zh"}, {429, "AI_RATE_LIMITED", "en"}, {503, "AI_SERVICE_UNAVAILABLE", "en"},
                 {504, "AI_TIMEOUT", "zh"}};
    for (const auto& row : cases) {
        // The gateway answers with an error status and a code, once, so the next row starts fresh.
        standin->script(
            {{"name", kTeamChatWorkflow},
             {"reply",
              {{"status", row.status}, {"body", {{"success", false}, {"code", row.code}}}}},
             {"times", 1}});
        const Answer answer = chat(turn({team_chat_user("分类错了")}), row.lang);
        // The expected text and status come from the same mapping the AI errors have elsewhere.
        // The test therefore checks that the route uses the mapping and the caller's language, not
        // the wording itself.
        const ApiError expected = ai_error_message_pair(row.lang, map_ai_error(row.code, std::nullopt));
        EXPECT_EQ(answer.status, expected.status) << row.code;
        EXPECT_EQ(answer.body["code"], row.code);
        EXPECT_EQ(answer.body["error"], expected.message) << row.code << " " << row.lang;
    }
}

TEST_F(TeamFeedbackChat, GatewayFailuresWhileLoadingTheMail) {
    LogCapture log;
    // A hanging read is given up on by the table client's time limit, kept short here.
    state.access.tables = new_table_client(standin->table_base(), HttpAgentSettings{1500ms, 2s, 3, 10});

    standin->fault({{"path", "*/email_messages"}, {"hang", true}, {"times", 1}});
    Answer answer = chat(turn({team_chat_user("分类错了")}));
    EXPECT_EQ(answer.status, 502);
    // A read that timed out gets a general text with no code and no detail of the cause.
    EXPECT_EQ(answer.body, (json{{"error", "这次没接上，请再发一次"}}));
    std::size_t logged = 0;
    for (const auto& line : log.lines())
        if (line.starts_with("[AI-GUIDANCE] 判错对话：")) ++logged;
    EXPECT_EQ(logged, 1u);

    // The gateway's own message, "no", must not show in the answer; a 403 has a text of its own
    // and keeps its status.
    standin->fault({{"path", "*/email_messages"}, {"status", 403}, {"body", {{"message", "no"}}}, {"times", 1}});
    answer = chat(turn({team_chat_user("分类错了")}), "en");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["error"], "You may not see this data. Sign in again and retry.");
    // The capture still holds the line from the first failure. Counting every line with the tag
    // and again finding 1 means that the refused read added none.
    logged = 0;
    for (const auto& line : log.lines())
        if (line.starts_with("[AI-GUIDANCE]")) ++logged;
    EXPECT_EQ(logged, 1u);
    EXPECT_TRUE(ai_inputs().empty());
}

TEST_F(TeamFeedbackChat, AMailHiddenByAMembersOnlyLabelIsNotFound) {
    seed_members_only_label("secret", {"someone-else"});
    // Carries a visible label as well as the hidden one: a single label the caller may not see is
    // enough to hide the mail.
    const std::string hidden = seed_mail({{"ai_labels", {"bill", "secret"}}});
    for (const char* lang : {"zh", "en"}) {
        const Answer answer =
            chat({{"emailId", hidden}, {"messages", {team_chat_user("分类错了")}}}, lang);
        EXPECT_EQ(answer.status, 404);
        // The same answer as for an id that doesn't exist, so the caller can't tell that the mail
        // is there.
        EXPECT_EQ(answer.body, (json{{"error", lang == std::string("en") ? "Email not found" : "没找到这封邮件"}}));
    }
    EXPECT_TRUE(ai_inputs().empty());
}

TEST_F(TeamFeedbackChat, WhatTheCallerMayChange) {
    // The two rights are independent: the team right comes from the role, the tenant right from
    // the tenant role being "owner" or "admin". The match is exact, so "Owner" gives nothing.
    const struct {
        const char* role;
        const char* tenant_role;
        bool team, tenant;
    } cases[] = {
        {"team_admin", "member", true, false},
        {"member", "owner", false, true},
        {"member", "admin", false, true},
        {"member", "Owner", false, false},
        {"member", "", false, false},
    };
    for (const auto& row : cases) {
        as(row.role, row.tenant_role);
        // An answer is scripted for each row, since each one is served only once.
        script_data({{"reply", "好"}});
        const Answer answer = chat(turn({team_chat_user("分类错了")}));
        ASSERT_EQ(answer.status, 200) << row.role << " " << row.tenant_role;
        EXPECT_EQ(answer.body["canManageTeam"], row.team) << row.role << " " << row.tenant_role;
        EXPECT_EQ(answer.body["canManageTenant"], row.tenant) << row.role << " " << row.tenant_role;
    }
}

TEST_F(TeamFeedbackChat, NothingIsWritten) {
    // The answer includes a proposal, so the test covers the turn in which there would be
    // something to save.
    script_data({{"reply", "好"}, {"proposal", {{"labels", {"bill"}}, {"classificationInstruction", "账单"}}}});
    // Drops what the set-up has logged, leaving only the requests of this one turn for the check
    // below.
    forget_requests();
    ASSERT_EQ(chat(turn({team_chat_user("分类错了")})).status, 200);
    // Looks at the table requests only. The call to the AI is not a GET, but it runs under another
    // path and doesn't match this pattern.
    for (const auto& request : standin->requests("*/api/v1/*")) EXPECT_EQ(request["method"], "GET") << request.dump();
}

}  // namespace
}  // namespace corvane
