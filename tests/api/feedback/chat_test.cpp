// The feedback chat turn (POST works/feedback-chat) through the router against the gateway
// stand-in: the body checks made before any gateway request, the opening question of each mail
// state, the AI turn's input and the reading of its answer, the errors, and that a turn writes
// nothing.
#include <gtest/gtest.h>

#include "base/uuid.h"
#include "support/email_world.h"
#include "support/log_capture.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

// Scripts, faults and request lookups all match on this name. With a wrong value, the check that
// the opening asks no AI would pass without proving anything.
constexpr const char* kWorkflow = "tessaline-personal-feedback-chat";

json user(const std::string& content) { return {{"role", "user"}, {"content", content}}; }
json assistant(const std::string& content) { return {{"role", "assistant"}, {"content", content}}; }

// Gives each test four labels in a fixed order, plus helpers to seed a mail, post a turn, script
// the AI's answer and read back what the AI was sent.
class FeedbackChat : public test_support::EmailWorld {
protected:
    // The base has to be set up first, because label() writes through its standin with its
    // organization and team ids.
    void SetUp() override {
        EmailWorld::SetUp();
        label("bill", "Bills", "Money owed");
        label("news", "News", "Papers");
        label("hr", "Hr", "");
        label("trip", "Trips", "");
    }

    // The running sort_order gives the labels 1 to 4 in the order of the calls. The opening
    // replies News, Hr, Trips depend on that order.
    void label(const std::string& key, const std::string& name, const std::string& description) {
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key},
                          {"name", name}, {"description", description}, {"enabled", true},
                          {"sort_order", ++order}});
    }

    // Seeds an open mail labelled "bill" and returns its id. The given fields replace the defaults
    // key by key, and a null is stored as null instead of removing the key.
    std::string mail(json fields = json::object()) {
        json row = {{"sender_address", "ann@shop.example"}, {"ai_labels", {"bill"}}, {"handling_state", "open"},
                    {"action_type", "action_required"}, {"subject", "Invoice 7"}};
        row.update(fields);
        return seed_mail(row);
    }

    Answer chat(json body, const std::string& lang = "zh") {
        return call("POST", "works/feedback-chat", body.dump(), lang);
    }

    // Wraps the data in the success envelope the workflow answers with. The script holds for one
    // call, so a test must set it again before each AI turn.
    void script_answer(json data) {
        standin->script({{"name", kWorkflow},
                         {"reply", {{"body", {{"success", true}, {"data", std::move(data)}}}}},
                         {"times", 1}});
    }

    // Reads the latest workflow request, so a turn that reached the AI must come first: back() on
    // an empty list is undefined.
    json sent_input() { return standin->requests(std::string("*/") + kWorkflow).back()["body"]["input"]; }

    // Starts at 0 for each test, as GoogleTest builds a new fixture object every time.
    int order = 0;
};

TEST_F(FeedbackChat, BodyChecksComeBeforeAnyGatewayRequest) {
    // No mail is seeded under this id. A check that slipped behind the loading of the mail would
    // therefore no longer answer with the 400 expected below.
    const std::string id = new_uuid_v4();
    json nine_users = json::array();
    for (int i = 0; i < 9; ++i) nine_users.push_back(user("u"));
    // These are all assistant messages, so it is the total count that refuses them and not the
    // count of user messages, which the nine above test.
    json nineteen = json::array();
    for (int i = 0; i < 19; ++i) nineteen.push_back(assistant("a"));
    // The issue is matched exactly: "Label" and "label " are both refused, with no trimming or
    // change of case. An explicit null for messages is refused too, although leaving the key out
    // is accepted elsewhere in these tests.
    const struct {
        const char* what;
        std::string body;
        const char* lang;
        std::string error;
    } cases[] = {
        {"not JSON", "{not json", "zh", "缺少邮件"},
        {"no mail id", "{}", "en", "Email is missing"},
        {"an issue in another case", json{{"emailId", id}, {"issue", "Label"}}.dump(), "zh",
         "问题类型只能是「要不要处理」或「分类不对」"},
        {"an issue with a blank", json{{"emailId", id}, {"issue", "label "}}.dump(), "en",
         "The issue can only be about action or category"},
        {"an issue that is a number", json{{"emailId", id}, {"issue", 1}}.dump(), "zh",
         "问题类型只能是「要不要处理」或「分类不对」"},
        {"messages null", json{{"emailId", id}, {"messages", nullptr}}.dump(), "zh", "对话内容不对，请重新打开聊天"},
        {"a blank message", json{{"emailId", id}, {"messages", {user("  ")}}}.dump(), "en",
         "The conversation looks wrong. Please reopen the chat."},
        {"another role", json{{"emailId", id}, {"messages", {{{"role", "system"}, {"content", "x"}}}}}.dump(), "zh",
         "对话内容不对，请重新打开聊天"},
        {"nine user messages", json{{"emailId", id}, {"messages", nine_users}}.dump(), "zh",
         "这轮对话已经够长了，请确认方案或重新开始"},
        {"nineteen messages", json{{"emailId", id}, {"messages", nineteen}}.dump(), "en",
         "This conversation is long enough. Confirm the plan or start over."},
    };
    // Empties the request record, so the two checks after the loop see nothing but what these
    // bodies caused.
    standin->control("DELETE", "requests");
    for (const auto& row : cases) {
        const Answer answer = call("POST", "works/feedback-chat", row.body, row.lang);
        EXPECT_EQ(answer.status, 400) << row.what;
        EXPECT_EQ(answer.body["error"], row.error) << row.what;
        EXPECT_FALSE(answer.body.contains("code")) << row.what;
    }
    // One pattern covers the data requests and the other the AI workflows. Both must stay empty
    // after all the rows.
    EXPECT_TRUE(standin->requests("*/api/v1/*").empty());
    EXPECT_TRUE(standin->requests("/workflow/*").empty());
}

TEST_F(FeedbackChat, OpeningQuestions) {
    const std::string worked = mail();
    const std::string work_id = new_uuid_v4();
    // The mail is tied to its work through a row in work_emails. Both rows are needed for the
    // opening to name "Pay the invoice".
    standin->control("POST", "rows/works", {{"id", work_id}, {"organization_id", organization_id}, {"team_id", team_id},
                                            {"title", "Pay the invoice"}, {"status", "todo"}});
    standin->control("POST", "rows/work_emails", {{"work_id", work_id}, {"email_id", worked},
                                                  {"organization_id", organization_id}, {"team_id", team_id}});
    const std::string resting = mail({{"handling_state", "no_action"}});
    // An address without an @ yields no sender domain, so the reply limited to one domain has to
    // disappear from the choices.
    const std::string domainless = mail({{"handling_state", "no_action"}, {"sender_address", "nobody"}});
    const std::string done = mail({{"handling_state", "done"}});
    // With no action type and no labels, the general question must still be complete: it says "No
    // category" and that the mail needs action.
    const std::string triaging = mail({{"handling_state", "triaging"}, {"action_type", nullptr}, {"ai_labels", json::array()}});
    // With every label already on the mail there is no other category to offer, which leaves the
    // reply for explaining alone.
    const std::string everything = mail({{"ai_labels", {"bill", "news", "hr", "trip"}}});
    // The issue picks the question first: "label" asks for the right category. Otherwise a work or
    // the no_action state leads to a question about future mails, and other states get the general
    // question of what looks wrong. A "handling" issue on a mail with a work reads the same as no
    // issue.
    const struct {
        const char* what;
        std::string id;
        // Null leaves the issue out of the body, while "" is sent as it is and has to count as no
        // issue chosen.
        json issue;
        const char* lang;
        std::string reply;
        std::vector<std::string> replies;
    } cases[] = {
        {"label issue", mail(), "label", "zh", "这封现在分在『Bills』。应该分到哪一类？", {"News", "Hr", "Trips", "我来说明"}},
        {"label issue in English", mail(), "label", "en",
         "This email is filed under \"Bills\". Which category should it be in?", {"News", "Hr", "Trips", "Let me explain"}},
        {"label issue, every label on the mail", everything, "label", "zh",
         "这封现在分在『Bills、News、Hr、Trips』。应该分到哪一类？", {"我来说明"}},
        {"a work", worked, nullptr, "zh", "这封判成了需要处理，所以建了一项工作『Pay the invoice』。以后这类邮件怎么处理？",
         {"这类都不用处理", "只有 shop.example 发来的不用", "我来说明"}},
        {"a work, issue handling, English", worked, "handling", "en",
         "This email was marked as needing action, so it became the task \"Pay the invoice\". How should emails like "
         "this be handled from now on?",
         {"None of these need action", "Only ones from shop.example don't", "Let me explain"}},
        {"no action", resting, "", "zh", "这封判成了不用处理。以后这类邮件都要处理吗？",
         {"这类都要处理", "只有 shop.example 发来的要处理", "我来说明"}},
        {"no action without a sender domain", domainless, nullptr, "en",
         "This email was marked as no action needed. Should emails like this need action from now on?",
         {"All of these need action", "Let me explain"}},
        {"done", done, nullptr, "zh", "这封现在分在『Bills』，不用处理。你觉得哪里不对？",
         {"要不要处理判错了", "分类不对", "我来说明"}},
        {"triaging without action type or labels", triaging, nullptr, "en",
         "This email is filed under \"No category\" and needs action. What looks wrong?",
         {"Wrong about action", "Wrong category", "Let me explain"}},
        {"en-US reads Chinese", done, nullptr, "en-US", "这封现在分在『Bills』，不用处理。你觉得哪里不对？",
         {"要不要处理判错了", "分类不对", "我来说明"}},
    };
    for (const auto& row : cases) {
        // A conversation that holds nothing but an assistant message still gets the opening
        // question. It takes a user message to start an AI turn.
        json body = {{"emailId", row.id}, {"messages", {assistant("hello")}}};
        if (!row.issue.is_null()) body["issue"] = row.issue;
        const Answer answer = chat(body, row.lang);
        ASSERT_EQ(answer.status, 200) << row.what << ": " << answer.body.dump();
        EXPECT_EQ(answer.body["reply"], row.reply) << row.what;
        EXPECT_EQ(answer.body["replies"], json(row.replies)) << row.what;
        EXPECT_TRUE(answer.body["proposal"].is_null()) << row.what;
    }
    // Checked once after the loop, so it covers all the rows together.
    EXPECT_TRUE(standin->requests(std::string("*/") + kWorkflow).empty()) << "the opening asks no AI";
}

TEST_F(FeedbackChat, AnAiTurn) {
    // The second example has no sender domain and says fyi, so it must come back with an empty
    // domain and handling skip. Rule ids are the positions in this list, here 0 and 1, and the
    // plan's conflicts refer to them.
    standin->control("POST", "rows/ai_guidance_versions",
                     {{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                      {"status", "active"}, {"version_no", 1}, {"revision", 1},
                      {"content", json::parse(R"({"examples":[
                          {"sender_domain":"shop.example","subject":"Invoice","expected":{"action_type":"action_required","note":"pay"}},
                          {"expected":{"action_type":"fyi","note":"all fyi"}}]})")}});
    const std::string id = mail({{"ai_labels", {"bill"}}});
    // Taken after the seeding and before the turn. Comparing the dumped rows at the end catches a
    // change in any column, not just in those the test knows about.
    const std::string rows_before = standin->control("GET", "rows/email_messages").dump() +
                                    standin->control("GET", "rows/ai_guidance_versions").dump();
    // The answer is untidy on purpose: blanks around the reply, a quick reply next to a plan,
    // digits in the subject hint, and conflicts of which one points past the two rules.
    script_answer({{"reply", "  Got it.  "},
                   {"replies", {"x"}},
                   {"proposal",
                    {{"handling", "skip"}, {"rule", "Invoices need nothing"}, {"subjectHint", "Invoice 20240001"},
                     {"conflicts", {0, 1, 9}}}}});
    // The text is 600 characters with blanks around it, to test both trimming and cutting.
    const json conversation = {assistant("hello"), user("  " + repeat_text("长", 600) + " ")};
    const Answer answer = chat({{"emailId", id}, {"issue", "handling"}, {"messages", conversation}}, "en");
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["reply"], "Got it.");
    // The scripted quick reply "x" is dropped, because a plan is there to be confirmed instead.
    EXPECT_EQ(answer.body["replies"], json::array());
    // Of 0, 1 and 9 only 0 is left. Rule 0 says handle for the mail's domain, against the plan's
    // skip. Rule 1 already says skip and has no domain, and there is no rule 9.
    EXPECT_EQ(answer.body["proposal"]["conflicts"], json({0}));
    // The run of digits becomes one "#", so "Invoice 20240001" also stands for invoices with other
    // numbers.
    EXPECT_EQ(answer.body["proposal"]["subjectHint"], "Invoice #");
    // The scripted plan names no scope, so "domain" is filled in while the answer is read.
    EXPECT_EQ(answer.body["proposal"]["scope"], "domain");
    EXPECT_EQ(answer.body["senderDomain"], "shop.example");
    // The caller gets a label's key and name. Its description goes to the AI alone, as checked on
    // the input below.
    EXPECT_EQ(answer.body["labels"][0], json({{"key", "bill"}, {"name", "Bills"}}));
    EXPECT_EQ(answer.body["labelKeys"], json({"bill"}));
    EXPECT_EQ(answer.body["labelsBefore"], json::array());
    // The rules sent to the caller carry no subject, though the AI does receive it. The stored
    // action types are translated: action_required to handle, fyi to skip.
    EXPECT_EQ(answer.body["rules"], json::parse(R"([
        {"id":0,"senderDomain":"shop.example","handling":"handle","note":"pay"},
        {"id":1,"senderDomain":"","handling":"skip","note":"all fyi"}])"));

    const json input = sent_input();
    EXPECT_EQ(input["issue"], "handling");
    EXPECT_EQ(input["lang"], "en");
    // Trimming has to come before the cut at 500 characters. The other way round, the two leading
    // blanks would use up places and leave 498.
    EXPECT_EQ(input["messages"][1]["content"], repeat_text("长", 500));
    EXPECT_EQ(input["chat"]["handling"], "handle");
    EXPECT_EQ(input["chat"]["labelNames"], json({"Bills"}));
    EXPECT_EQ(input["chat"]["rules"][0]["subject"], "Invoice");
    EXPECT_EQ(input["chat"]["labels"][0]["description"], "Money owed");
    const json sent = standin->requests(std::string("*/") + kWorkflow).back()["body"];
    // The request names the mail as its resource, so the call is tied to this mail and not just to
    // the text in the input.
    EXPECT_EQ(sent["resource"], json({{"type", "email"}, {"id", id}}));
    EXPECT_EQ(sent["mode"], "execute");

    // The turn wrote nothing.
    EXPECT_EQ(standin->control("GET", "rows/email_messages").dump() +
                  standin->control("GET", "rows/ai_guidance_versions").dump(),
              rows_before);
}

TEST_F(FeedbackChat, ReadingTheAiAnswer) {
    const std::string id = mail();
    const json conversation = {user("It is wrong")};
    // A reply that is blank or no text gets a fixed request to say it again, and the AI's quick
    // replies are replaced along with it: "a" is not shown. A plan that cannot be used counts as
    // no plan, so its quick replies stay, without the blank one. A reply of 450 characters is cut
    // to 400.
    const struct {
        const char* what;
        json data;
        json reply;
        json replies;
        bool proposal;
    } cases[] = {
        {"a blank reply", {{"reply", "   "}, {"replies", {"a"}}}, "我没听清。用一句话说说这封哪里不对。", {"我来说明"}, false},
        {"a reply that is no text", {{"reply", 5}}, "我没听清。用一句话说说这封哪里不对。", {"我来说明"}, false},
        {"a plan takes the quick replies away",
         {{"reply", "ok"}, {"replies", {"a", "b"}}, {"proposal", {{"handling", "handle"}, {"rule", "Needs a reply"}}}},
         "ok", json::array(), true},
        {"a label plan without rewrites is no plan",
         {{"reply", "which?"}, {"replies", {"News", "  ", "Hr"}}, {"proposal", {{"issue", "label"}, {"labels", {"news"}}}}},
         "which?", {"News", "Hr"}, false},
        {"a long reply", {{"reply", repeat_text("答", 450)}}, repeat_text("答", 400), json::array(), false},
    };
    // Each script serves exactly one turn, so the rows cannot pick up each other's answers.
    for (const auto& row : cases) {
        script_answer(row.data);
        const Answer answer = chat({{"emailId", id}, {"messages", conversation}});
        ASSERT_EQ(answer.status, 200) << row.what << ": " << answer.body.dump();
        EXPECT_EQ(answer.body["reply"], row.reply) << row.what;
        EXPECT_EQ(answer.body["replies"], row.replies) << row.what;
        // Only the presence of a plan is checked here. Its fields are covered by the AI turn test
        // above.
        EXPECT_EQ(answer.body["proposal"].is_object(), row.proposal) << row.what;
    }
}

TEST_F(FeedbackChat, TheLocalGatewaysRulesProposeARule) {
    standin->control("PATCH", "settings", {{"ruleBasedAi", true}});
    const std::string id = mail();
    const Answer opening = chat({{"emailId", id}});
    ASSERT_EQ(opening.status, 200) << opening.body.dump();
    // The opening's reply goes back in as the first message, as a client would send it, followed
    // by the user's choice. The server is given the conversation anew with each request.
    const json conversation = {assistant(opening.body["reply"]), user("这类都不用处理")};
    const Answer answer = chat({{"emailId", id}, {"messages", conversation}});
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    const json& proposal = answer.body["proposal"];
    ASSERT_TRUE(proposal.is_object()) << answer.body.dump();
    EXPECT_EQ(proposal["issue"], "handling");
    EXPECT_EQ(proposal["handling"], "skip");
    // "这类" is the mail's kind: the rule covers its sender's domain, not every mail.
    EXPECT_EQ(proposal["scope"], "domain");
    EXPECT_EQ(proposal["senderDomain"], "shop.example");
    EXPECT_EQ(proposal["rule"], "来自 shop.example 的邮件不用处理") << proposal.dump();
    EXPECT_NE(answer.body["reply"].get<std::string>().find("本地替身"), std::string::npos);
    EXPECT_EQ(answer.body["replies"], json::array());
}

TEST_F(FeedbackChat, Errors) {
    const std::string id = mail();
    const json conversation = {user("It is wrong")};

    // A 502 from the workflow is turned into a 503 with a code of its own. The fault holds for one
    // request and is used up before the next case.
    standin->fault({{"path", std::string("*/") + kWorkflow}, {"status", 502}, {"times", 1}});
    Answer unavailable = chat({{"emailId", id}, {"messages", conversation}});
    EXPECT_EQ(unavailable.status, 503);
    EXPECT_EQ(unavailable.body["code"], "AI_SERVICE_UNAVAILABLE");

    // Here the status and the code pass through, but the message does not: the user reads a text
    // in the request's language instead of "slow".
    standin->script({{"name", kWorkflow},
                     {"reply", {{"status", 429}, {"body", {{"success", false}, {"code", "AI_RATE_LIMITED"}, {"message", "slow"}}}}},
                     {"times", 1}});
    Answer limited = chat({{"emailId", id}, {"messages", conversation}}, "en");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body["code"], "AI_RATE_LIMITED");
    EXPECT_EQ(limited.body["error"], "The model is busy right now. Try again in a moment");

    {
        // The capture lives just for this block, so lines logged by the two failures above are not
        // counted.
        test_support::LogCapture log;
        // The AI call answers every failure with a code of its own; a gateway failure without one
        // comes from the reads, here the mail's.
        standin->fault({{"path", "*/email_messages"}, {"status", 502}, {"times", 1}});
        Answer failed = chat({{"emailId", id}, {"messages", conversation}}, "en");
        EXPECT_EQ(failed.status, 502);
        EXPECT_EQ(failed.body["error"], "The chat didn't go through. Please try again later.");
        EXPECT_FALSE(failed.body.contains("code"));
        // Each matching line adds 1. Exactly one is expected: none would hide the failure from the
        // log, and two would report it twice.
        std::size_t lines = 0;
        for (const auto& line : log.lines()) lines += line.starts_with("[FEEDBACK] ");
        EXPECT_EQ(lines, 1u);
    }

    // The label is visible to a single random profile id, which the caller does not have. A mail
    // carrying it must then answer just like one that does not exist, in both languages.
    standin->control("POST", "rows/email_labels",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "secret"}, {"name", "Secret"},
                      {"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}});
    const std::string hidden = mail({{"ai_labels", {"secret"}}});
    for (const auto& [lang, text] : {std::pair{"zh", "未找到该邮件"}, std::pair{"en", "Email not found"}}) {
        Answer missing = chat({{"emailId", hidden}}, lang);
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(missing.body["error"], text);
    }
}

}  // namespace
}  // namespace corvane
