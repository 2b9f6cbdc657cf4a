// The screening request against the gateway stand-in: what the workflow receives (the body as
// chosen and cut, the header fields, the catalogue, the guidance text, the work key), how text
// answers are read, and labels taught by example put first.
#include "api/screening/request.h"

#include <gtest/gtest.h>

#include "base/utf8_cut.h"
#include "screening_world.h"

namespace corvane {
namespace {

using nlohmann::json;

class ScreeningRequest : public test_support::ScreeningWorld {
protected:
    ScreeningInput input_of(const std::string& id) {
        return screening_input_from_row(mail_row(id));
    }

    // The id serves twice, to find the mail row and to form the resource id "email:" + id, so a
    // test can predict the resource from the id alone. The row is looked up again on each call.
    ApiResult<ScreeningResult> ask(const ScreeningContext& context, const std::string& id,
                                   const std::string& guidance = "") {
        return request_ai_screening(context, state, input_of(id), guidance, "execute",
                                    "email:" + id);
    }
};

TEST_F(ScreeningRequest, SendsTheChosenBodyAndTheHeaderFields) {
    std::string chinese;
    // One character over the limit. Each one takes three bytes in UTF-8, so the text has 90,003
    // bytes, and a cut counted in bytes would keep only 10,000 characters.
    for (int i = 0; i < 30'001; ++i) chinese += "信";
    struct Case {
        const char* what;
        bool local;
        std::optional<std::string> body_text, body_preview;
        json sent_body, sent_preview;
    };
    // A body is sent untrimmed, line break included; one made only of blanks counts as missing and
    // gives way to the preview. With neither, body_text goes as an empty text while body_preview
    // goes as null, so the two expected values differ in kind.
    const Case cases[] = {
        {"a body", true, "Hello\n", "Hel", "Hello\n", "Hel"},
        {"a blank body sends the preview", true, " \n\t\r\n", "Preview", "Preview", "Preview"},
        {"blank and no preview", true, "  \n", std::nullopt, "", nullptr},
        {"no body columns", true, std::nullopt, std::nullopt, "", nullptr},
        {"not on this computer", false, std::nullopt, std::nullopt, "", nullptr},
        {"cut to 30,000 characters", true, chinese, std::nullopt, first_chars(chinese, 30'000),
         nullptr},
    };
    const ScreeningContext context = load_context();
    for (const Case& c : cases) {
        const std::string id = add_mail({}, std::nullopt, false);
        if (c.local) add_local_mail(id, c.body_text, c.body_preview);
        // Keeps index 0 below pointing at this case's call instead of the first case's.
        forget_requests();
        ASSERT_TRUE(ask(context, id)) << c.what;
        const json sent = screening_calls().at(0);
        EXPECT_EQ(sent["input"]["email"]["body_text"], c.sent_body) << c.what;
        EXPECT_EQ(sent["input"]["email"]["body_preview"], c.sent_preview) << c.what;
        EXPECT_EQ(sent["mode"], "execute") << c.what;
        // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the commas inside would split the macro's arguments.
        EXPECT_EQ(sent["resource"], (json{{"type", "email"}, {"id", "email:" + id}})) << c.what;
        EXPECT_EQ(sent["team_id"], team_id) << c.what;
        EXPECT_TRUE(sent["actor_id"].is_null()) << c.what;
    }
    // Checks the expected value itself. The last case compares with the output of first_chars, so
    // a wrong count there could otherwise agree with an equally wrong request.
    EXPECT_EQ(char_count(first_chars(chinese, 30'000)), 30'000u);

    // The header fields as the row holds them; a missing name goes as null, and the source text
    // has nothing between "发件人：" and the blank before the address.
    const std::string id = add_mail({{"sender_name", nullptr}, {"subject", "Invoice 7"}});
    forget_requests();
    ASSERT_TRUE(ask(context, id));
    EXPECT_EQ(screening_calls().at(0)["input"]["email"],
              (json{{"sender_name", nullptr},
                    {"sender_address", "bob@client.example"},
                    {"subject", "Invoice 7"},
                    {"received_at", "2026-03-01T09:00:00.000Z"},
                    {"body_text", "Please send the invoice."},
                    {"body_preview", nullptr}}));
    // The body is passed separately, which is why "Body" appears here and not the text stored with
    // the mail.
    EXPECT_EQ(screening_source_text(input_of(id), "Body"),
              "发件人： <bob@client.example>\n主题：Invoice 7\n正文：\nBody");
}

TEST_F(ScreeningRequest, CarriesCatalogueGuidanceAndTheWorkKeyOnlyInPersonalSpaces) {
    add_label("billing", {{"description", "Bills"}, {"examples", "Invoice 7\nPay now"}});
    add_label("travel", {{"enabled", false}});
    const std::string id = add_mail();
    // The blanks at both ends are deliberate: the guidance has to arrive character for character,
    // with no trimming.
    const std::string guidance = "  关于这个团队：\n  客户邮件要快回  ";

    const ScreeningContext team = load_context();
    ASSERT_TRUE(ask(team, id, guidance));
    json input = screening_calls().at(0)["input"];
    // In a team space the key is absent altogether, which is not the same as being sent as false.
    EXPECT_FALSE(input.contains("work"));
    EXPECT_EQ(input["guidanceText"], guidance);
    EXPECT_EQ(input["attachments"], json::array());
    ASSERT_EQ(input["labels"].size(), 2u);
    EXPECT_EQ(input["labels"][0]["key"], "billing");
    EXPECT_EQ(input["labels"][0]["examples"], "Invoice 7\nPay now");
    // A disabled label is still sent, with its flag, so the catalogue in the request has two
    // entries and not one.
    EXPECT_EQ(input["labels"][1]["enabled"], false);

    standin->control("PATCH", "rows/teams?id.eq=" + team_id, {{"space_kind", "personal"}});
    // is_personal belongs to the loaded context, so the changed space kind needs a second load;
    // the context named team still describes the space as it was.
    const ScreeningContext personal = load_context();
    ASSERT_TRUE(personal.is_personal);
    forget_requests();
    ASSERT_TRUE(ask(personal, id));
    EXPECT_EQ(screening_calls().at(0)["input"]["work"], true);
}

TEST_F(ScreeningRequest, ReadsTextAnswersAndRefusesOtherData) {
    add_label("billing");
    const std::string id = add_mail();
    const ScreeningContext context = load_context();
    struct Case {
        const char* what;
        json data;
        std::optional<std::string> importance;  // none: the call fails
        const char* code;
    };
    // An object is used as it is and a text is searched for one. An array or a number is neither,
    // so the call fails with a code, even though the gateway itself answered normally.
    const Case cases[] = {
        {"an object", {{"importance", "high"}, {"labels", {"billing"}}}, "high", ""},
        {"fenced", "```json\n{\"importance\": \"urgent\", \"labels\": [\"billing\"]}\n```", "urgent",
         ""},
        {"broken: raw line breaks and prose around it",
         "Here it is: {\"importance\": \"low\", \"summary\": \"line one\nline two\"} done", "low",
         ""},
        {"an array", json::array({1, 2}), std::nullopt, "AI_RESULT_INVALID"},
        {"a number", 3, std::nullopt, "AI_RESULT_INVALID"},
    };
    for (const Case& c : cases) {
        script_answer(c.data);
        auto result = ask(context, id);
        if (c.importance) {
            // The streamed operands are evaluated only when the assertion fails, so error() is not
            // called on a successful result.
            ASSERT_TRUE(result) << c.what << ": " << result.error().message;
            EXPECT_EQ(result->importance, *c.importance) << c.what;
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error().code, c.code) << c.what;
        }
    }
    // A text with no braces at all passes the check on the kind of data and fails later, in the
    // reading of the text, hence the different checks on message and status.
    script_answer("no object in here");
    auto unreadable = ask(context, id);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message, "AI 未返回有效 JSON");
    EXPECT_EQ(unreadable.error().status, 502);

    // The C++ escape puts a real line break inside the JSON string, which strict JSON forbids. The
    // repair has to keep it in the summary, not drop it.
    script_answer("{\"summary\": \"a\nb\"}");
    auto repaired = ask(context, id);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->summary, "a\nb");
}

TEST_F(ScreeningRequest, LabelsTaughtByExampleComeFirst) {
    // The example has two blanks and a capital letter, the subject below has outer blanks and a
    // small one; they match because case and blanks do not count.
    add_label("billing", {{"examples", "Invoice  7"}});
    add_label("travel");
    add_label("sales");
    add_label("hr");
    const ScreeningContext context = load_context();
    const std::string id = add_mail({{"subject", " invoice 7 "}});

    // The AI names three labels and the example adds billing in front, which makes four. The
    // result holds three, so hr, the last one, falls out.
    script_answer({{"labels", {"travel", "sales", "hr"}}});
    auto result = ask(context, id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->labels, (std::vector<std::string>{"billing", "travel", "sales"}));

    // A proposal of the AI goes when the examples named a label.
    script_answer({{"labels", json::array()}, {"new_label", {{"name", "Receipts"}}}});
    // billing comes from the example alone here, as the AI's own list is empty. The mail counts as
    // labelled, and the proposed label is therefore dropped.
    result = ask(context, id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->labels, (std::vector<std::string>{"billing"}));
    EXPECT_FALSE(result->new_label);

    // Without an example match the answer stands as read.
    const std::string other = add_mail({{"subject", "Lunch"}});
    script_answer({{"labels", json::array()}, {"new_label", {{"name", "Receipts"}}}});
    result = ask(context, other);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->labels.empty());
    ASSERT_TRUE(result->new_label);
    EXPECT_EQ(result->new_label->name, "Receipts");
}

TEST_F(ScreeningRequest, AnOrganizationWithoutEntitlementIsRefused) {
    const std::string id = add_mail();
    const ScreeningContext context = load_context();
    standin->control("PATCH", "settings", {{"aiScreeningRefusedOrganizations", {organization_id}}});
    // A usable answer is waiting, so the failure below can only come from the organization's
    // refusal and not from a missing answer.
    script_answer({{"importance", "high"}});
    auto refused = ask(context, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "AI_FORBIDDEN");
    EXPECT_EQ(refused.error().status, 403);
}

}  // namespace
}  // namespace corvane
