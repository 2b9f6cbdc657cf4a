// Reading the screening workflow's answer: every wrapping the AI is known to produce, each field's
// fallback, the interception notices, and the labels a team taught by example.
#include "api/screening/screening_answer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

// Feeds hand-written answers to the parser, without any gateway, and compares the resulting
// fields. Nearly all tests share one constant catalogue, whose labels are set up to collide: the
// same example line on several of them, a parent and child, a disabled label and one that stands
// alone. Answers that must be readable go through parsed, which reports a refusal as a test
// failure; those that may be refused go through screening_answer_parse. Source text and host
// matter only to the interception test, and the smaller readers for dates, example lines and
// string lists are also called directly.
EmailLabel screening_answer_label(std::string key, std::string name, std::string examples = "",
                                  std::optional<std::string> parent = std::nullopt) {
    EmailLabel l;
    l.id = "id-" + key;
    l.key = std::move(key);
    l.name = std::move(name);
    l.examples = std::move(examples);
    l.parent_key = std::move(parent);
    return l;
}

// Built on first use and then shared, so tests get a reference to const and cannot affect one
// another. The order of the labels matters, because label lists are compared in order.
const std::vector<EmailLabel>& catalogue() {
    static const std::vector<EmailLabel> labels = [] {
        std::vector<EmailLabel> l{
            screening_answer_label("billing", "账单", "Invoice  for March\r\n月度账单"),
            screening_answer_label("billing_tax", "税票", "invoice for march", "billing"),
            screening_answer_label("travel", "Travel", "flight booked"),
            screening_answer_label("legal", "法务", "flight booked"),
            screening_answer_label("off", "停用", "invoice for march"),
            screening_answer_label("solo", "独占", "court date")};
        // The positions refer to the list above: 3 is legal, 4 is off, 5 is solo. A label inserted
        // earlier would move these settings to the wrong one. Labels with no overlap setting also
        // stand beside others, as billing and travel do; only solo excludes them.
        l[3].allow_overlap = true;
        l[4].enabled = false;
        l[5].allow_overlap = false;
        return l;
    }();
    return labels;
}

ApiResult<ScreeningResult> screening_answer_parse(const json& data, std::string_view source = "",
                                                  std::string_view host = "") {
    return parse_screening_result(data, source, catalogue(), host);
}

// Uses EXPECT, so a refusal is reported with the answer's text and the test goes on with a default
// result, whose fields may then fail as well.
ScreeningResult parsed(const json& data, std::string_view source = "", std::string_view host = "") {
    auto result = screening_answer_parse(data, source, host);
    EXPECT_TRUE(result) << data.dump() << ": " << (result ? "" : result.error().message);
    return result ? *result : ScreeningResult{};
}

TEST(ScreeningAnswer, FindsTheObjectInEveryWrappingOrRefusesTheAnswer) {
    struct Case {
        const char* what;
        json data;
        std::optional<std::string> summary;  // none: the answer is refused
    };
    // Line breaks and tabs inside a string are kept, while other control characters are dropped.
    // The literal with \x01 is split in two because a hex escape takes every hex digit that
    // follows, so an adjoining b would become part of it. A tag spelled Json is not accepted as a
    // fence, and the part between the braces is used instead. An array is refused even when it
    // holds a good object, and an object that is never closed is not completed.
    const Case cases[] = {
        {"object", json{{"summary", "S"}}, "S"},
        {"array", json::array({json{{"summary", "S"}}}), std::nullopt},
        {"number", 5, std::nullopt},
        {"null", nullptr, std::nullopt},
        {"plain text", R"({"summary": "S"})", "S"},
        {"fence json", "```json\n{\"summary\": \"S\"}\n```", "S"},
        {"fence JSON", "  ```JSON\n{\"summary\": \"S\"}```  ", "S"},
        {"fence without tag", "```\n{\"summary\": \"S\"}\n```", "S"},
        {"fence Json: the brace part", "```Json\n{\"summary\": \"S\"}\n```", "S"},
        {"prose before the fence", "Sure:\n```json\n{\"summary\": \"S\"}\n```\nDone.", "S"},
        {"unclosed fence", "```json\n{\"summary\": \"S\"}", "S"},
        {"raw line break", "{\"summary\": \"one\ntwo\"}", "one\ntwo"},
        {"raw tab and carriage return", "{\"summary\": \"a\tb\r\nc\"}", "a\tb\r\nc"},
        {"control character dropped", std::string("{\"summary\": \"a\x01") + "b\"}", "ab"},
        {"escaped quote kept", R"({"summary": "say \"hi\""})", "say \"hi\""},
        {"prose around", "Here is the result: {\"summary\": \"S\"} hope it helps", "S"},
        {"prose and raw line break", "Result:\n{\"summary\": \"x\ny\"}\nEnd", "x\ny"},
        {"text answer that is an array", "[1, 2]", std::nullopt},
        {"no object", "I cannot judge this mail.", std::nullopt},
        {"unclosed object", "{\"summary\": \"S\"", std::nullopt},
        {"braces the wrong way round", "} nothing {", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = screening_answer_parse(c.data);
        if (!c.summary) {
            ASSERT_FALSE(result) << c.what;
            // Whatever the reason, a refusal has the same status and message, so callers cannot
            // tell a wrong type from an unreadable text by these two.
            EXPECT_EQ(result.error().status, 502) << c.what;
            EXPECT_EQ(result.error().message, "AI 未返回有效 JSON") << c.what;
            continue;
        }
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->summary, *c.summary) << c.what;
    }
}

TEST(ScreeningAnswer, ImportanceAndScoreFallBackToTheirDefaults) {
    struct Case {
        json answer;
        std::string importance;
        double score;
    };
    // Words must match exactly, so "High" and " high" both become medium. A score counts from 0 to
    // 1, both ends included; one outside is not clamped but replaced by the default of the
    // importance, so high with 1.5 gives 0.8 and not 1. A number in a text may have blanks around
    // it but nothing else. A null under the first key lets the second one be read.
    const Case cases[] = {
        {{{"importance", "high"}}, "high", 0.8},
        {{{"importance", "High"}}, "medium", 0.5},
        {{{"importance", " high"}}, "medium", 0.5},
        {{{"importance", "urgent"}}, "urgent", 0.95},
        {{{"importance", "low"}}, "low", 0.2},
        {json::object(), "medium", 0.5},
        {{{"importance", "urgent"}, {"importance_score", 0}}, "urgent", 0.0},
        {{{"importance", "low"}, {"importance_score", 1}}, "low", 1.0},
        {{{"importance", "high"}, {"importance_score", 1.5}}, "high", 0.8},
        {{{"importance", "high"}, {"importance_score", -0.1}}, "high", 0.8},
        {{{"importance", "medium"}, {"importance_score", "0.7"}}, "medium", 0.7},
        {{{"importance", "medium"}, {"importance_score", " 0.7 "}}, "medium", 0.7},
        {{{"importance", "medium"}, {"importance_score", "0.7x"}}, "medium", 0.5},
        {{{"importance", "medium"}, {"importance_score", true}}, "medium", 0.5},
        {{{"importance", "high"}, {"importanceScore", 0.3}}, "high", 0.3},
        {{{"importance", "high"}, {"importance_score", nullptr}, {"importanceScore", 0.3}}, "high", 0.3},
        // An invalid first key is read, not passed over for the second.
        {{{"importance", "high"}, {"importance_score", "x"}, {"importanceScore", 0.3}}, "high", 0.8},
    };
    for (const Case& c : cases) {
        const ScreeningResult result = parsed(c.answer);
        EXPECT_EQ(result.importance, c.importance) << c.answer.dump();
        EXPECT_DOUBLE_EQ(result.importance_score, c.score) << c.answer.dump();
    }
}

TEST(ScreeningAnswer, WordsOutsideTheVocabulariesAreDropped) {
    struct Case {
        json answer;
        std::optional<std::string> action_type;
        std::optional<std::string> enforcement;
    };
    // The spelling must be exact, capitals included. The word "none" is a value of its own and is
    // kept, which differs from no value at all. A null in action_type passes the question on to
    // actionType.
    const Case cases[] = {
        {{{"action_type", "fyi"}, {"enforcement", "removal"}}, "fyi", "removal"},
        {{{"actionType", "reply_required"}, {"enforcement", "none"}}, "reply_required", "none"},
        {{{"action_type", nullptr}, {"actionType", "noise"}}, "noise", std::nullopt},
        {{{"action_type", "FYI"}, {"enforcement", "None"}}, std::nullopt, std::nullopt},
        {{{"action_type", "reply required"}, {"enforcement", "ban"}}, std::nullopt, std::nullopt},
        {{{"action_type", 3}, {"enforcement", json::array()}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const ScreeningResult result = parsed(c.answer);
        EXPECT_EQ(result.action_type, c.action_type) << c.answer.dump();
        EXPECT_EQ(result.enforcement, c.enforcement) << c.answer.dump();
    }
}

TEST(ScreeningAnswer, DatesMustBeRealDaysInTheFullForm) {
    struct Case {
        json value;
        bool valid;
    };
    // The form is checked as well as the calendar: 2024 is a leap year and has a 29 February, 2023
    // has not. One-digit months, other separators, full-width digits and a plain number are all
    // refused.
    const Case cases[] = {
        {"2024-02-29", true},  {"2024-12-31", true},  {"2024-02-30", false},
        {"2023-02-29", false}, {"2024-2-03", false},  {"2024-02-3 ", false},
        {"2024/02/03", false}, {"20240203", false},   {"２０２４-02-03", false},
        {"2024-13-01", false}, {20240203, false},     {nullptr, false},
    };
    for (const Case& c : cases) {
        auto date = parse_ai_date(&c.value);
        EXPECT_EQ(date.has_value(), c.valid) << c.value.dump();
        if (date) {
            // An accepted date is handed back as written, with no change of form.
            EXPECT_EQ(*date, c.value.get<std::string>());
        }
        EXPECT_EQ(parsed(json{{"enforceDeadline", c.value}}).enforce_deadline, date) << c.value.dump();
    }
    // A null pointer stands for a key that is not there, which is a different input from the JSON
    // null in the list above; both give no date.
    EXPECT_FALSE(parse_ai_date(nullptr));
}

TEST(ScreeningAnswer, WorkTakesItsThreeFieldsOrNothing) {
    struct Case {
        const char* what;
        json work;
        std::optional<json> expected;
    };
    // One usable field is enough, and the object then carries all three keys with null for the
    // others. If none is usable there is no work at all: an impossible date, blanks or a number
    // count as missing. The camel-case key is read first, and the other spelling steps in when it
    // is null or absent.
    const Case cases[] = {
        {"next_step only", {{"next_step", "Call back"}},
         json{{"title", nullptr}, {"nextStep", "Call back"}, {"dueDate", nullptr}}},
        {"all three, spaces collapsed",
         {{"title", "  Pay \n the   bill "}, {"nextStep", "Wire it"}, {"dueDate", "2024-03-01"}},
         json{{"title", "Pay the bill"}, {"nextStep", "Wire it"}, {"dueDate", "2024-03-01"}}},
        {"nextStep null reads next_step", {{"nextStep", nullptr}, {"next_step", "x"}},
         json{{"title", nullptr}, {"nextStep", "x"}, {"dueDate", nullptr}}},
        {"due_date when dueDate is missing", {{"title", "T"}, {"due_date", "2024-01-02"}},
         json{{"title", "T"}, {"nextStep", nullptr}, {"dueDate", "2024-01-02"}}},
        {"invalid date alone", {{"dueDate", "2024-02-30"}}, std::nullopt},
        {"only blanks", {{"title", "   "}, {"nextStep", 5}}, std::nullopt},
        {"not an object", "Pay the bill", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(json{{"work", c.work}}).work, c.expected) << c.what;
    }
    // The limits are 200 characters for the title and 500 for the next step. The letters take
    // three and two bytes in UTF-8, so a cut by bytes would come out much shorter.
    const ScreeningResult cut =
        parsed(json{{"work", {{"title", repeat_text("报", 250)}, {"nextStep", repeat_text("é", 600)}}}});
    ASSERT_TRUE(cut.work);
    EXPECT_EQ((*cut.work)["title"], repeat_text("报", 200));
    EXPECT_EQ((*cut.work)["nextStep"], repeat_text("é", 500));
}

TEST(ScreeningAnswer, TextsAreTrimmedAndCutByCharacters) {
    // Trimming comes before the cut: with the two leading blanks counted in, only 1,998 of the
    // 2,000 characters would be text. The wide blank U+3000 is trimmed like an ordinary one.
    const ScreeningResult result = parsed(
        json{{"summary", "  " + repeat_text("报", 2500) + " "}, {"reason", "\u3000 why \n"}});
    EXPECT_EQ(result.summary, repeat_text("报", 2000));
    EXPECT_EQ(result.reason, "why");
    // A summary that is not a text becomes an empty one and does not cause the answer to be
    // refused.
    EXPECT_EQ(parsed(json{{"summary", 5}, {"reason", nullptr}}).summary, "");
}

TEST(ScreeningAnswer, ProposedLabelOnlyWithoutLabels) {
    struct Case {
        const char* what;
        json answer;
        std::optional<std::string> name;
        std::string description;
    };
    // Both kinds of comma turn into blanks, and runs of blanks shrink to one. The cut at 20 comes
    // before a last trim: nineteen letters, a blank and b make 21 characters, the cut leaves the
    // blank at the end, and the trim brings the name to 19. Whether a label was chosen is judged
    // after the list is checked against the catalogue, so a label unknown there does not suppress
    // the proposal.
    const Case cases[] = {
        {"both commas", {{"new_label", {{"name", "合同，发票, 报销"}, {"description", " d "}}}},
         "合同 发票 报销", "d"},
        {"only commas and blanks", {{"new_label", {{"name", " ，, ,， "}}}}, std::nullopt, ""},
        {"cut to 20", {{"newLabel", {{"name", repeat_text("名", 30)}}}}, repeat_text("名", 20), ""},
        {"cut then trimmed", {{"newLabel", {{"name", repeat_text("a", 19) + " b"}}}},
         repeat_text("a", 19), ""},
        {"name not a text", {{"new_label", {{"name", 7}}}}, std::nullopt, ""},
        {"with a label chosen", {{"labels", {"billing"}}, {"new_label", {{"name", "X"}}}},
         std::nullopt, ""},
        {"label that names nothing", {{"labels", {"nothing"}}, {"new_label", {{"name", "X"}}}},
         "X", ""},
    };
    for (const Case& c : cases) {
        const ScreeningResult result = parsed(c.answer);
        // Stops the test on a mismatch, because the lines below dereference the proposal.
        ASSERT_EQ(result.new_label.has_value(), c.name.has_value()) << c.what;
        if (!c.name) continue;
        EXPECT_EQ(result.new_label->name, *c.name) << c.what;
        EXPECT_EQ(result.new_label->description, c.description) << c.what;
    }
    const ScreeningResult long_description =
        parsed(json{{"new_label", {{"name", "N"}, {"description", repeat_text("述", 600)}}}});
    EXPECT_EQ(long_description.new_label->description, repeat_text("述", 500));
}

TEST(ScreeningAnswer, LabelsAreNormalisedAgainstTheCatalogue) {
    struct Case {
        json labels;
        std::vector<std::string> keys;
    };
    // An entry may be a label's name or its key, with blanks around it. "账单" and "billing" are the
    // same label and appear once. A parent goes when its child is present, a disabled label is
    // dropped, and solo drives out the others even from second place. A bare text in place of a
    // list gives no labels.
    const Case cases[] = {
        {{"账单", " travel ", "nothing", "billing"}, {"billing", "travel"}},
        {{"billing", "billing_tax"}, {"billing_tax"}},
        {{"off"}, {}},
        {{"travel", "solo", "billing"}, {"solo"}},
        {"billing", {}},
        {{"travel", "legal", "billing", "billing_tax"}, {"travel", "legal", "billing_tax"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(json{{"labels", c.labels}}).labels, c.keys) << c.labels.dump();
    }
}

TEST(ScreeningAnswer, InterceptionNoticesAreForcedToTheLowestImportance) {
    // Every field has a value unlike the forced one, so the checks can tell what is overwritten
    // from what is left as the AI gave it.
    const json answer{{"importance", "urgent"},
                      {"importance_score", 0.9},
                      {"action_type", "reply_required"},
                      {"labels", {"travel"}},
                      {"summary", "S"},
                      {"reason", "R"},
                      {"enforcement", "fine"},
                      {"work", {{"title", "T"}}},
                      {"new_label", {{"name", "N"}}}};
    struct Case {
        std::string source;
        std::string host;
        bool intercepted;
    };
    // The host is found whatever its letter case, but only when one is given: the same notice
    // passes as ordinary mail without it. The last text speaks of interception too, yet lacks the
    // full wording, so it does not count.
    const Case cases[] = {
        {"前文 系统邮件拦截通知 后文", "", true},
        {"以下为系统拦截邮件：", "", true},
        {"您的邮件已被系统拦截", "", true},
        {"Notice sent by MAIL.Example.NET", "mail.example.net", true},
        {"Notice sent by MAIL.Example.NET", "", false},
        {"邮件被拦截", "mail.example.net", false},
    };
    for (const Case& c : cases) {
        const ScreeningResult result = parsed(answer, c.source, c.host);
        EXPECT_EQ(is_interception_notice(c.source, c.host), c.intercepted) << c.source;
        if (!c.intercepted) {
            EXPECT_EQ(result.importance, "urgent") << c.source;
            continue;
        }
        EXPECT_EQ(result.importance, "low") << c.source;
        // The forced score lies below the 0.2 that low gets by default, and it also replaces the
        // valid 0.9 in the answer.
        EXPECT_DOUBLE_EQ(result.importance_score, 0.15) << c.source;
        EXPECT_EQ(result.action_type, "noise") << c.source;
        EXPECT_FALSE(result.work) << c.source;
        EXPECT_FALSE(result.new_label) << c.source;
        // From here on the AI's own values must survive: the notice changes how pressing the mail
        // is, not what was said about it.
        EXPECT_EQ(result.labels, std::vector<std::string>{"travel"}) << c.source;
        EXPECT_EQ(result.summary, "S") << c.source;
        EXPECT_EQ(result.reason, "R") << c.source;
        EXPECT_EQ(result.enforcement, "fine") << c.source;
    }
}

TEST(ScreeningAnswer, LabelsFoundByExampleLine) {
    struct Case {
        std::string text;
        std::vector<std::string> keys;
    };
    // Examples are compared line by line, and the whole line must match, so "invoice" alone finds
    // nothing. The first text fits billing, billing_tax and off: the disabled one is left out and
    // the parent gives way, which leaves billing_tax. The second text is the other line of
    // billing's examples, after a CR LF break. Two labels sharing a line are both returned, in
    // catalogue order.
    const Case cases[] = {
        // Letter case and blanks do not matter; the child wins over its parent; the disabled
        // label with the same line never matches.
        {"  INVOICE for\tmarch ", {"billing_tax"}},
        {"月度账单", {"billing"}},
        {"flight   booked", {"travel", "legal"}},
        {"court date", {"solo"}},
        {"invoice", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_labels_by_example(c.text, catalogue()), c.keys) << c.text;
    }
}

TEST(ScreeningAnswer, StringItemsSkipBlanksAndNonTexts) {
    // " a " and " a" trim to the same text and both stay, so the reader does not remove
    // duplicates; callers that need unique entries must do that themselves.
    const json value{" a ", "", 3, nullptr, "b", " a"};
    EXPECT_EQ(json_string_items(&value), (std::vector<std::string>{"a", "b", "a"}));
    // A single text is not treated as a list of one, and a null pointer, for a missing key, reads
    // as an empty list.
    const json not_array = "a";
    EXPECT_TRUE(json_string_items(&not_array).empty());
    EXPECT_TRUE(json_string_items(nullptr).empty());
}

}  // namespace
}  // namespace corvane
