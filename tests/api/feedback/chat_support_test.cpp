// The pieces of the chat turn: the mail id check, the mail as the AI gets it, the opening quick
// replies and category text, the AI's quick replies, and the order of similar mails.
#include "api/feedback/chat_support.h"

#include <gtest/gtest.h>

#include "api/feedback/label_names.h"
#include "base/uuid.h"

namespace corvane {
namespace {

using nlohmann::json;

// Builds the base context that the tests copy and then change. Label key "ghost" has no entry in
// labels, so name lookups have to fall back to the key itself. The work, its title and the action
// type stay unset, so a test that needs one sets it on its own copy.
FeedbackContext mail(std::string lang = "zh") {
    FeedbackContext context;
    context.subject = "Invoice 7";
    context.sender_address = "Ann <ann@example.com>";
    context.sender_domain = "example.com";
    context.ai_summary = "A bill";
    context.ai_reason = "Money";
    context.preview = "Pay";
    context.handling_state = "open";
    context.label_keys = {"bill", "ghost"};
    context.labels = {{"bill", "Bills", "Money owed"}, {"news", "News", ""}, {"hr", "Hr", ""}, {"trip", "Trips", ""}};
    context.rules = {{"example.com", "Bill", "paid", "skip", 3}};
    context.lang = std::move(lang);
    return context;
}

TEST(FeedbackChatSupport, MailIdChecks) {
    const std::string id = new_uuid_v4();
    // A row with an id expects success, the others a refusal with the given text. Blanks and tabs
    // around the id are trimmed, but 32 characters without hyphens and an id in braces are
    // refused. Language "en-US" gets the Chinese text, while "en" gets the English one.
    const struct {
        json body;
        const char* lang;
        std::optional<std::string> id;
        const char* error;
    } cases[] = {
        {{{"emailId", " " + id + "\t"}}, "zh", id, ""},
        {{{"emailId", std::string(32, 'a')}}, "zh", std::nullopt, "缺少邮件"},
        {{{"emailId", "{" + id + "}"}}, "en", std::nullopt, "Email is missing"},
        {{{"emailId", 5}}, "en-US", std::nullopt, "缺少邮件"},
        {json::object(), "zh", std::nullopt, "缺少邮件"},
        {nullptr, "en", std::nullopt, "Email is missing"},
    };
    for (const auto& row : cases) {
        auto read = read_feedback_email_id(row.body, row.lang);
        if (row.id) {
            ASSERT_TRUE(read) << row.body.dump();
            EXPECT_EQ(*read, *row.id);
            continue;
        }
        ASSERT_FALSE(read) << row.body.dump();
        EXPECT_EQ(read.error().status, 400);
        EXPECT_EQ(read.error().message, row.error);
        // The refusal has to leave its code unset, not fill it with an empty text.
        EXPECT_FALSE(read.error().code);
    }
}

TEST(FeedbackChatSupport, TheMailForTheAi) {
    FeedbackContext worked = mail();
    worked.work = json{{"id", "w"}};
    worked.work_title = "Pay it";
    worked.handling_state = "no_action";
    FeedbackContext noise = mail();
    noise.action_type = "noise";
    FeedbackContext untyped = mail();
    FeedbackContext resting = mail();
    resting.handling_state = "no_action";
    // A work wins over the no_action state. Without a work, no_action or an action type of noise
    // gives skip, and an open mail without an action type gives null.
    const struct {
        const char* what;
        FeedbackContext context;
        json handling;
    } cases[] = {
        {"a work decides", worked, "handle"},
        {"no_action without work", resting, "skip"},
        {"noise without work", noise, "skip"},
        {"no action type", untyped, nullptr},
    };
    for (const auto& row : cases) EXPECT_EQ(feedback_mail_json(row.context)["handling"], row.handling) << row.what;

    // The whole object is compared, so an added or dropped key fails here too. The unknown label
    // key shows up as its own name in labelNames.
    EXPECT_EQ(feedback_mail_json(worked), json::parse(R"({"subject":"Invoice 7","senderAddress":"Ann <ann@example.com>",
        "senderDomain":"example.com","summary":"A bill","reason":"Money","preview":"Pay","handling":"handle",
        "labelNames":["Bills","ghost"],"workTitle":"Pay it",
        "labels":[{"key":"bill","name":"Bills","description":"Money owed"},{"key":"news","name":"News","description":""},
                  {"key":"hr","name":"Hr","description":""},{"key":"trip","name":"Trips","description":""}],
        "rules":[{"id":3,"senderDomain":"example.com","subject":"Bill","handling":"skip","note":"paid"}]})"));
    // A missing sender domain is sent as an empty string, while a missing work title is sent as
    // null.
    FeedbackContext domainless = mail();
    domainless.sender_domain.reset();
    EXPECT_EQ(feedback_mail_json(domainless)["senderDomain"], "");
    EXPECT_TRUE(feedback_mail_json(domainless)["workTitle"].is_null());
}

TEST(FeedbackChatSupport, OpeningTexts) {
    EXPECT_EQ(current_category_text(mail()), "Bills、ghost");
    FeedbackContext bare = mail();
    bare.label_keys.clear();
    EXPECT_EQ(current_category_text(bare), "没有分类");
    bare.lang = "en";
    EXPECT_EQ(current_category_text(bare), "No category");

    // The second text is the reply about the sender's domain, so it is left out when the mail has
    // none.
    EXPECT_EQ(opening_quick_replies(mail(), "a", "b"), (std::vector<std::string>{"a", "b", "我来说明"}));
    FeedbackContext domainless = mail("en");
    domainless.sender_domain.reset();
    EXPECT_EQ(opening_quick_replies(domainless, "a", "b"), (std::vector<std::string>{"a", "Let me explain"}));

    // Labels already on the mail are skipped and the rest keep their list order up to the limit:
    // "bill" is on, so a limit of 1 gives News.
    EXPECT_EQ(other_label_names(mail(), 3), (std::vector<std::string>{"News", "Hr", "Trips"}));
    EXPECT_EQ(other_label_names(mail(), 1), (std::vector<std::string>{"News"}));
    FeedbackContext all_on = mail();
    all_on.label_keys = {"bill", "news", "hr", "trip"};
    EXPECT_TRUE(other_label_names(all_on, 3).empty());
    EXPECT_EQ(label_name_for_key("hr", mail().labels), "Hr");
    EXPECT_EQ(label_name_for_key("ghost", mail().labels), "ghost");
}

TEST(FeedbackChatSupport, AiQuickReplies) {
    // Blank and non-text items are skipped without using up a place, and the rest are trimmed. The
    // long item is cut to its first 16 characters, and the list stops at four replies, so "four"
    // and "five" are lost.
    const json six = {"one", "  ", "这是一个三十个字的很长很长很长很长很长很长很长很长的快捷回复啊", " two ", 7, "three", "four", "five"};
    EXPECT_EQ(ai_quick_replies(six), (std::vector<std::string>{"one", "这是一个三十个字的很长很长很长很", "two", "three"}));
    EXPECT_TRUE(ai_quick_replies("one").empty());
    EXPECT_TRUE(ai_quick_replies(nullptr).empty());
}

TEST(FeedbackChatSupport, SimilarMailOrder) {
    // The flag decides first, then the higher score, then the larger last number: with equal flags
    // and scores, 9 comes before 1.
    const struct {
        SimilarMailKey a, b;
        bool a_first, b_first;
    } cases[] = {
        {{true, 0.1, 1}, {false, 0.9, 9}, true, false},
        {{false, 0.9, 1}, {false, 0.5, 9}, true, false},
        {{false, 0.5, 9}, {false, 0.5, 1}, true, false},
        {{false, 0.5, 0}, {false, 0.5, 1}, false, true},
        {{true, 0.5, 5}, {true, 0.5, 5}, false, false},
    };
    // Both directions are checked because equal keys must answer false each way, which std::sort
    // requires of a comparator.
    for (const auto& row : cases) {
        EXPECT_EQ(similar_mail_order(row.a, row.b), row.a_first);
        EXPECT_EQ(similar_mail_order(row.b, row.a), row.b_first);
    }
}

}  // namespace
}  // namespace corvane
