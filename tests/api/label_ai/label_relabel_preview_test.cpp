// The relabel preview against the stand-in: which mails are read and sent, how the AI's answer
// items are read (positions, names, labels outside the set), example lines placed first, the
// narrowing of each list, the one retry of the workflow, hidden mail, and the baseline running
// beside the proposed preview.
#include "api/label_ai/label_relabel_preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "api/label_ai/label_ai_world.h"
#include "base/json_record.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LabelAiWorld;
using Keys = std::vector<std::string>;
using RelabelPreviewEntry = std::optional<Keys>;

// The star stands for the path segment in the middle, which the tests leave open. The same pattern
// is used to list the recorded workflow calls and, in the baseline test, to hold them.
constexpr const char* kWorkflowPath = "/workflow/*/tessaline-label-relabel";

// A position is taken from a JSON whole number or from a text of ASCII digits with at most one
// leading plus, as long as it fits 64 bits. The form counts, not the value: "0012" gives 12, while
// 2.0 and 2e0 give nothing although both equal 2. Zero is a position here; dropping it is left to
// the caller.
TEST(RelabelItemPosition, OnlyWholeNumbersAndDigitTexts) {
    struct Case {
        const char* text;  // the item's "n" as the AI wrote it
        std::optional<std::uint64_t> position;
    };
    const Case cases[] = {
        {"2", 2},
        {"0", 0},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {R"("2")", 2},
        {R"("+2")", 2},
        {R"("0012")", 12},
        {R"("18446744073709551615")", std::numeric_limits<std::uint64_t>::max()},
        {"2.0", std::nullopt},
        {"2e0", std::nullopt},
        {"-1", std::nullopt},
        {"18446744073709551616", std::nullopt},  // read as a fraction: beyond the integers
        {R"("-1")", std::nullopt},
        {R"(" 2")", std::nullopt},
        {R"("2 ")", std::nullopt},
        {R"("2.0")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("++2")", std::nullopt},
        {R"("18446744073709551616")", std::nullopt},
        {R"("٢")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[2]", std::nullopt},
    };
    for (const Case& c : cases) {
        // The value is parsed from text rather than built in C++, so that 2, 2.0 and 2e0 arrive
        // with the number types the parser gives them.
        auto parsed = parse_json_text(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(relabel_item_position(parsed->value), c.position) << c.text;
    }
    // A json made from a signed integer has another number type than the one nlohmann's parser
    // gives a plain 3. Both must be read alike, and a negative one refused rather than wrapped
    // into a huge position.
    EXPECT_EQ(relabel_item_position(json(std::int64_t{3})), 3u);
    EXPECT_EQ(relabel_item_position(json(std::int64_t{-3})), std::nullopt);
}

// Seeds four labels that differ in how a preview may use them: "bills" has a description, "travel"
// has none, "outside" is enabled but in no test's key list, and "off" is disabled, so asking for
// it has no effect. The helpers below script the AI's reply and read back what was sent to it.
class RelabelPreview : public LabelAiWorld {
protected:
    void SetUp() override {
        LabelAiWorld::SetUp();
        seed_label("bills", {{"name", "Bills"}, {"description", "Invoices and bills"}});
        seed_label("travel", {{"name", "Travel"}});
        seed_label("outside", {{"name", "Outside"}});
        seed_label("off", {{"name", "Off"}, {"enabled", false}});
    }

    // Returns the id of the seeded mail. The four fields set here replace any the caller passed;
    // others, such as deleted_at, team_id or ai_labels, go through. The preview text follows from
    // the subject: "Mail 0" gets "preview of Mail 0".
    std::string mail(const std::string& subject, json fields = json::object()) {
        fields["subject"] = subject;
        fields["sender_name"] = "Ann";
        fields["sender_address"] = "ann@partner.example";
        fields["body_preview"] = "preview of " + subject;
        return seed_mail(fields);
    }

    // In the results, "n" counts from 1 over the mails that were sent to the AI, not over the ids
    // given to the preview. The two differ as soon as an id is left out.
    void script_results(json results, int times = 1) {
        standin->script({{"name", "tessaline-label-relabel"},
                         {"reply", {{"body", {{"success", true}, {"data", {{"results", std::move(results)}}}}}}},
                         {"times", times}});
    }
    // The results written out as text, so that numbers keep the form given ("2.0" stays a
    // fraction on its way through the stand-in).
    void script_results_text(const std::string& results) {
        standin->script({{"name", "tessaline-label-relabel"},
                         {"reply", {{"bodyText", R"({"success":true,"data":{"results":)" + results + "}}"}}}});
    }
    // Scripted replies are used up in the order they were queued, so a failure followed by
    // script_results makes the first call fail and the second succeed.
    void script_failure(int status, const std::string& code) {
        standin->script({{"name", "tessaline-label-relabel"},
                         {"reply", {{"status", status},
                                    {"body", {{"success", false}, {"code", code}, {"error", "busy"}}}}}});
    }

    // The length of this list is the number of workflow calls since the record was last cleared,
    // retries included. The bodies come in call order, which the test of replaced descriptions
    // relies on.
    std::vector<json> workflow_bodies() {
        std::vector<json> out;
        for (const auto& sent : standin->requests(kWorkflowPath)) out.push_back(sent["body"]);
        return out;
    }

    // Shows which mails reached the AI and in which order; the "n" of an answer item refers to
    // this order.
    static Keys subjects_sent(const json& body) {
        Keys out;
        for (const auto& mail : body["input"]["emails"]) out.push_back(mail["subject"]);
        return out;
    }

    ApiResult<RelabelPreviewResult> preview(const Keys& ids, const Keys& keys,
                                            const std::map<std::string, std::string>& overrides = {}) {
        return preview_relabel(state, context(), ids, keys, overrides);
    }
};

// An empty id list succeeds with an empty result. The pattern "*" covers all requests, so even the
// read of the labels must not happen.
TEST_F(RelabelPreview, NoIdAsksNothing) {
    forget_requests();
    auto result = preview({}, {"bills"});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(standin->requests("*").empty());
}

// Twenty ids are given and the AI answers for twenty positions, yet the result has fifteen
// entries: ids 16 to 20 are cut off before the read, and the items for n 16 to 20 point beyond the
// mails sent and are dropped.
TEST_F(RelabelPreview, OnlyTheFirstFifteenIdsCount) {
    Keys ids;
    json results = json::array();
    for (int i = 0; i < 20; ++i) {
        ids.push_back(mail(fmt::format("Mail {}", i)));
        results.push_back({{"n", i + 1}, {"labels", {"bills"}}});
    }
    script_results(results);
    forget_requests();
    auto result = preview(ids, {"bills", "travel"});
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->size(), 15u);
    for (const RelabelPreviewEntry& entry : *result)
        EXPECT_EQ(entry, RelabelPreviewEntry(Keys{"bills"}));

    const auto reads = requests_to("email_messages", "GET");
    ASSERT_EQ(reads.size(), 1u);
    // ai_labels is read although the entry sent to the AI, compared in full below, does not
    // contain it. The preview needs it to leave out mail hidden from the caller when the gateway
    // returns such mail.
    EXPECT_EQ(query_value(reads[0], "select"),
              "id,sender_name,sender_address,subject,ai_summary,body_preview,ai_labels");
    EXPECT_EQ(query_value(reads[0], "deleted_at.is"), "null");
    EXPECT_EQ(query_value(reads[0], "team_id.eq"), team_id);
    // The cut must happen before the read: the filter holds the ids at index 0 to 14 and none of
    // those at 15 to 19.
    const std::string listed = query_value(reads[0], "id.in");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(listed.find(ids[i]) != std::string::npos, i < 15) << i;
    EXPECT_EQ(requests_to("email_labels", "GET").size(), 1u);

    const auto bodies = workflow_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const json& body = bodies[0];
    EXPECT_EQ(body["mode"], "execute");
    EXPECT_EQ(body["resource"], (json{{"type", "email_batch"}, {"id", team_id}}));
    EXPECT_EQ(body["team_id"], team_id);
    ASSERT_EQ(body["input"]["emails"].size(), 15u);
    // Comparing the whole object means that an extra field would fail the test. A missing summary
    // is sent as null, not left out.
    EXPECT_EQ(body["input"]["emails"][0],
              (json{{"id", ids[0]}, {"sender_name", "Ann"}, {"sender_address", "ann@partner.example"},
                    {"subject", "Mail 0"}, {"ai_summary", nullptr}, {"body_preview", "preview of Mail 0"}}));
    Keys sent_keys;
    for (const auto& label : body["input"]["labels"]) sent_keys.push_back(label["key"]);
    EXPECT_EQ(sent_keys, (Keys{"bills", "travel"}));
}

// Disabled and unknown keys are removed first, so a list of nothing else behaves like an empty
// one.
TEST_F(RelabelPreview, AnEmptyKeyListSendsNothingToTheAi) {
    const Keys ids = {mail("One"), mail("Two")};
    for (const Keys& keys : {Keys{}, Keys{"off", "unknown"}}) {
        forget_requests();
        auto result = preview(ids, keys);
        ASSERT_TRUE(result) << result.error().message;
        // An entry without a value means that no answer exists for that mail. This differs from an
        // empty list, which means that the mail was answered and no label remained.
        EXPECT_EQ(*result, (RelabelPreviewResult{std::nullopt, std::nullopt}));
        EXPECT_EQ(requests_to("email_messages", "GET").size(), 1u) << "the mails are still read";
        EXPECT_TRUE(workflow_bodies().empty());
    }
}

TEST_F(RelabelPreview, MailsWithoutARowStayAbsent) {
    const std::string live = mail("Live");
    const std::string deleted = mail("Deleted", {{"deleted_at", "2026-03-01T08:00:00.000Z"}});
    const std::string other_team = mail("Other team", {{"team_id", new_uuid_v4()}});
    const std::string missing = new_uuid_v4();
    // The text has the form of filter syntax. An id that is not a UUID is left out of the id list,
    // so none of its parts may show up in the filter that is sent, as the check for "team_id"
    // below confirms.
    const std::string malformed = "x),team_id.neq.(y";
    const std::string second = mail("Second");
    // Three mails are sent and two are answered. Item 1 belongs to the first "Live" at index 0,
    // item 2 to the repeated "Live" at index 5, and "Second" at index 6 stays without an answer.
    // The same mail can therefore carry two different lists, one for each place it was asked at.
    script_results({{{"n", 1}, {"labels", {"bills"}}}, {{"n", 2}, {"labels", {"travel"}}}});
    forget_requests();
    auto result = preview({live, deleted, other_team, missing, malformed, live, second}, {"bills", "travel"});
    ASSERT_TRUE(result) << result.error().message;
    // The repeated id is paired at both positions, so the AI sees three mails.
    EXPECT_EQ(*result, (RelabelPreviewResult{Keys{"bills"}, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, Keys{"travel"}, std::nullopt}));
    const auto bodies = workflow_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(subjects_sent(bodies[0]), (Keys{"Live", "Live", "Second"}));
    const std::string listed = query_value(requests_to("email_messages", "GET").at(0), "id.in");
    EXPECT_EQ(listed.find("team_id"), std::string::npos) << listed;
    EXPECT_NE(listed.find(missing), std::string::npos);

    // No usable id at all: nothing is read or sent.
    forget_requests();
    result = preview({malformed, "", "not-a-uuid"}, {"bills"});
    ASSERT_TRUE(result) << result.error().message;
    // The parentheses make a vector of three entries without a value. The result keeps one entry
    // for each id given, usable or not, because callers match the two lists by index.
    EXPECT_EQ(*result, (RelabelPreviewResult(3)));
    EXPECT_TRUE(requests_to("email_messages", "GET").empty());
    EXPECT_TRUE(workflow_bodies().empty());
}

// Sends eight mails and one reply full of irregular items. An item that cannot be read is passed
// over without failing the preview or disturbing the items around it.
TEST_F(RelabelPreview, AnswerItemsAreReadByPositionAndName) {
    Keys ids;
    for (int i = 1; i <= 8; ++i) ids.push_back(mail(fmt::format("Mail {}", i)));
    // The order matters: the second item for mail 1 replaces the first, and the items with 2.0,
    // 2e0 and " 2" follow the good one for mail 2, so accepting any of them would turn its
    // "travel" into "bills". Position "0" is dropped because positions start at 1.
    json results = {
        {{"n", 1}, {"labels", {"travel"}}},
        {{"n", 1}, {"labels", {"BILLS"}}},                        // a later item replaces; name in capitals
        {{"n", "2"}, {"labels", {" travel "}}},                   // key with blanks around it
        {{"n", "+3"}, {"labels", {"Travel", 5, "outside", "Off", "TRAVEL", "travel"}}},
        {{"n", "FRACTION"}, {"labels", {"bills"}}},               // 2.0: would replace item 2
        {{"n", "EXPONENT"}, {"labels", {"bills"}}},               // 2e0 likewise
        {{"n", " 2"}, {"labels", {"bills"}}},
        {{"n", "-1"}, {"labels", {"bills"}}},
        {{"n", "0"}, {"labels", {"bills"}}},
        {{"n", 9}, {"labels", {"bills"}}},                        // beyond the mails sent
        {{"n", 4}, {"labels", "bills"}},                          // labels not a list
        {{"n", 5}, {"labels", {"outside", "nothing"}}},           // every text dropped
        {{"n", 6}, {"labels", json::array()}},
        {{"labels", {"bills"}}},                                  // no position at all
        "text item",
        {{"n", "7"}, {"labels", {"Bills", "travel"}}},
    };
    // The quoted markers are swapped for bare numbers after the dump. The length replaced includes
    // the quotes, so the text ends up with the number 2.0 and not the string "2.0".
    std::string text = results.dump();
    for (const auto& [marker, number] : {std::pair{"\"FRACTION\"", "2.0"}, std::pair{"\"EXPONENT\"", "2e0"}})
        text.replace(text.find(marker), std::string_view(marker).size(), number);
    script_results_text(text);
    auto result = preview(ids, {"bills", "travel", "off"});
    ASSERT_TRUE(result) << result.error().message;
    // For mail 3, "Travel", "TRAVEL" and "travel" fold into one key, and "Off" falls away although
    // it was asked for, because that label is disabled. Mails 5 and 6 had a list with nothing
    // usable in it and get an empty list; mail 4, whose labels were no list, and mail 8, which no
    // item names, get no value.
    EXPECT_EQ(*result, (RelabelPreviewResult{Keys{"bills"}, Keys{"travel"}, Keys{"travel"}, std::nullopt,
                                             Keys{}, Keys{}, (Keys{"bills", "travel"}), std::nullopt}));
}

TEST_F(RelabelPreview, ExampleLinesComeFirstAndListsAreNarrowed) {
    // The examples text is split into lines, and a subject has to match a whole line. "Weekly
    // digest" matches the second line here, "Weekly digest, again" matches none.
    seed_label("news", {{"name", "News"}, {"examples", "Other line\nWeekly digest"}});
    seed_label("work", {{"name", "Work"}});
    seed_label("work-a", {{"name", "Work A"}, {"parent_id", label_ids["work"]}});
    seed_label("solo", {{"name", "Solo"}, {"allow_overlap", false}});
    const Keys ids = {
        mail("  weekly   DIGEST "),  // example line of "news", ignoring case and spacing
        mail("Weekly digest"),       // the same, and the AI says nothing of it
        mail("Parent and child"),
        mail("Overlap"),
        mail("Many"),
        mail("Weekly digest, again"),
    };
    script_results({
        {{"n", 1}, {"labels", {"travel", "news"}}},
        {{"n", 3}, {"labels", {"work", "work-a"}}},
        {{"n", 4}, {"labels", {"travel", "solo", "bills"}}},
        {{"n", 5}, {"labels", {"bills", "travel", "work", "news"}}},
    });
    const Keys keys = {"bills", "travel", "news", "work", "work-a", "solo"};
    auto result = preview(ids, keys);
    ASSERT_TRUE(result) << result.error().message;
    // Mail 1 has its example label "news" put before the AI's "travel", and "news" appears once
    // although the AI named it too. In mail 3 the parent "work" gives way to its child. In mail 4
    // "solo" allows no overlap and stands alone, though it came second of three. Mail 5 keeps the
    // first three of its four labels.
    EXPECT_EQ(*result, (RelabelPreviewResult{(Keys{"news", "travel"}), Keys{"news"}, Keys{"work-a"},
                                             Keys{"solo"}, (Keys{"bills", "travel", "work"}), std::nullopt}));

    // The example match counts only for labels of the preview set.
    script_results({{{"n", 1}, {"labels", {"news"}}}});
    // With "news" outside the set, neither the matching subject nor the AI's item may bring it in.
    // The item did hold a list, so the outcome is an empty list rather than no value.
    result = preview({ids[1]}, {"bills"});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (RelabelPreviewResult{Keys{}}));
}

// An override replaces the description for one call and leaves the stored label as it was: the
// second call sends the seeded text again. An override for a key outside the list adds no label,
// hence the size of 2.
TEST_F(RelabelPreview, ReplacedDescriptionsAreSent) {
    const std::string id = mail("One");
    script_results({{{"n", 1}, {"labels", {"bills"}}}}, 2);
    ASSERT_TRUE(preview({id}, {"bills", "travel"}, {{"bills", "Only paper bills"}, {"outside", "unused"}}));
    ASSERT_TRUE(preview({id}, {"bills", "travel"}));
    const auto bodies = workflow_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["input"]["labels"][0]["description"], "Only paper bills");
    EXPECT_EQ(bodies[0]["input"]["labels"].size(), 2u);
    EXPECT_EQ(bodies[1]["input"]["labels"][0]["description"], "Invoices and bills");
}

// A reply marked as successful but lacking a list of results becomes an error with status 502.
// Passing it on as a preview without answers would hide that the AI had failed.
TEST_F(RelabelPreview, AnAnswerWithoutResults) {
    const std::string id = mail("One");
    for (const json& data : {json::object(), json{{"results", "none"}}, json{{"results", {{"n", 1}}}}}) {
        standin->script({{"name", "tessaline-label-relabel"},
                         {"reply", {{"body", {{"success", true}, {"data", data}}}}}});
        auto result = preview({id}, {"bills"});
        if (data.contains("results") && data["results"].is_array()) {
            ASSERT_TRUE(result) << data;
            EXPECT_EQ(*result, (RelabelPreviewResult{std::nullopt})) << data;
            continue;
        }
        ASSERT_FALSE(result) << data;
        EXPECT_EQ(result.error().status, 502);
        EXPECT_EQ(result.error().message, "AI 没有返回分类结果，请重试");
    }
}

// These two failures lead to exactly one further call with the same batch. The failure is queued
// before the good reply, so the preview can succeed only by calling again.
TEST_F(RelabelPreview, ATimeOutOrAnUnavailableServiceIsTriedOnceMore) {
    const std::string id = mail("One");
    for (const auto& [status, code] : {std::pair{504, "AI_TIMEOUT"}, std::pair{503, "AI_SERVICE_UNAVAILABLE"}}) {
        standin->control("DELETE", "requests");
        test_support::LogCapture log;
        script_failure(status, code);
        script_results({{{"n", 1}, {"labels", {"bills"}}}});
        auto result = preview({id}, {"bills"});
        ASSERT_TRUE(result) << code << ": " << result.error().message;
        EXPECT_EQ(*result, (RelabelPreviewResult{Keys{"bills"}}));
        EXPECT_EQ(workflow_bodies().size(), 2u);
        const std::string line = fmt::format("[AI] tessaline-label-relabel 这批失败（{}），再试一次", code);
        // Counting the retry phrase over all lines catches a second notice with other wording
        // around it, which the check for the full line would miss.
        std::size_t retries = 0;
        for (const auto& written : log.lines()) retries += written.find("再试一次") != std::string::npos;
        EXPECT_EQ(retries, 1u) << code;
        EXPECT_TRUE(log.contains(line)) << code;
    }

    // The second failure is the answer; no third call.
    standin->control("DELETE", "requests");
    script_failure(504, "AI_TIMEOUT");
    script_failure(503, "AI_SERVICE_UNAVAILABLE");
    auto failed = preview({id}, {"bills"});
    ASSERT_FALSE(failed);
    // The caller sees the code of the last attempt: the first call ended in AI_TIMEOUT, the second
    // in AI_SERVICE_UNAVAILABLE.
    EXPECT_EQ(failed.error().code, "AI_SERVICE_UNAVAILABLE");
    EXPECT_EQ(workflow_bodies().size(), 2u);
}

// A good reply is waiting behind the rate limit error. If the preview called again, it would fetch
// that reply and succeed, so the expected failure itself shows that there was no retry.
TEST_F(RelabelPreview, OtherFailuresAreNotRetried) {
    const std::string id = mail("One");
    test_support::LogCapture log;
    script_failure(429, "AI_RATE_LIMITED");
    script_results({{{"n", 1}, {"labels", {"bills"}}}});
    forget_requests();
    auto result = preview({id}, {"bills"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "AI_RATE_LIMITED");
    EXPECT_EQ(workflow_bodies().size(), 1u);
    EXPECT_FALSE(log.contains("再试一次"));
}

// A server error on the labels becomes 502, while a 403 on the mails keeps its status and gets a
// message about permission. The first fault covers one read, so the second preview gets past the
// labels and fails at the mails. Neither failure may be turned into a partial preview.
TEST_F(RelabelPreview, FailedReadsEndThePreview) {
    const std::string id = mail("One");
    standin->fault({{"path", "*/email_labels"}, {"method", "GET"}, {"times", 1}, {"status", 500}});
    auto result = preview({id}, {"bills"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 502);
    standin->fault({{"path", "*/email_messages"}, {"method", "GET"}, {"times", 1}, {"status", 403}});
    forget_requests();
    result = preview({id}, {"bills"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 403);
    EXPECT_EQ(result.error().message, "没有权限访问这些数据，请重新登录后再试");
    EXPECT_TRUE(workflow_bodies().empty());
}

TEST_F(RelabelPreview, WithoutAGatewayClientTheServiceIsUnavailable) {
    const std::string id = mail("One");
    // The context is made while the gateway client is still in place, so the preview alone meets
    // its absence.
    const RequestContext ctx = context();
    auto gateway = std::move(state.access.gateway);
    auto result = preview_relabel(state, ctx, {id}, {"bills"}, {});
    // The client goes back before the checks, because a failing ASSERT returns from the test at
    // once and would leave the state without it.
    state.access.gateway = std::move(gateway);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 503);
    EXPECT_EQ(result.error().code, "AI_SERVICE_UNAVAILABLE");
}

// The label "secret" is visible to one random profile, "mine" to the caller. The hidden mail gets
// an entry without a value, just like a mail that does not exist.
TEST_F(RelabelPreview, MailHiddenFromTheCallerIsNeitherSentNorAnswered) {
    seed_label("secret", {{"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}});
    seed_label("mine", {{"visibility", "members"}, {"visible_profile_ids", {profile_id}}});
    const Keys ids = {mail("Hidden", {{"ai_labels", {"secret"}}}), mail("Mine", {{"ai_labels", {"mine"}}}),
                      mail("Plain")};
    // The gateway may return the hidden mail or filter it out itself; the outcome has to be the
    // same. As "Hidden" is not sent, n 1 is "Mine" and n 2 is "Plain", which land at index 1 and 2
    // of the result.
    for (bool gateway_hides : {false, true}) {
        standin->control("PATCH", "settings", {{"hideMembersOnlyMail", gateway_hides}});
        forget_requests();
        script_results({{{"n", 1}, {"labels", {"bills"}}}, {{"n", 2}, {"labels", {"travel"}}}});
        auto result = preview(ids, {"bills", "travel"});
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, (RelabelPreviewResult{std::nullopt, Keys{"bills"}, Keys{"travel"}})) << gateway_hides;
        const auto bodies = workflow_bodies();
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(subjects_sent(bodies[0]), (Keys{"Mine", "Plain"})) << gateway_hides;
    }
}

// The baseline is constructed before the proposed preview and joined after it, as a caller would
// do. A sticky reply serves both workflow calls, since their order is not fixed.
TEST_F(RelabelPreview, TheBaselineRunsBesideTheProposedPreview) {
    const Keys ids = {mail("One"), mail("Two")};
    standin->script({{"name", "tessaline-label-relabel"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"results", {{{"n", 2}, {"labels", {"travel"}}}}}}}}}}},
                     {"sticky", true}});
    // Both workflow calls are held until both have arrived: one preview after the other would
    // never get there.
    const json held = standin->control(
        "POST", "faults", json{{"path", kWorkflowPath}, {"method", "POST"}, {"hold", true}, {"times", 2}});
    // The id is needed to release the hold later; without the release both calls would stay
    // blocked.
    const std::string fault_id = std::to_string(held["ids"][0].get<int>());
    forget_requests();
    const RequestContext ctx = context();
    // The previews run on a thread of their own because they block while their calls are held, and
    // this thread has to stay free to watch for both and let them go.
    auto feedback = std::async(std::launch::async, [&] {
        BaselineRelabelPreview baseline(state, ctx, ids, {"bills", "travel"});
        auto proposed = preview_relabel(state, ctx, ids, {"bills", "travel"}, {{"travel", "Trips abroad"}});
        return std::pair{std::move(proposed), baseline.join()};
    });
    bool both_held = false;
    // Waits at most 3000 times 20 ms, about a minute, and stops as soon as two calls have been
    // recorded.
    for (int i = 0; i < 3000 && !both_held; ++i) {
        both_held = standin->requests(kWorkflowPath).size() >= 2;
        if (!both_held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The release comes before the assertion. The destructor of a future from std::async waits for
    // its thread, so leaving the test with the calls still held would block there.
    standin->control("POST", "faults/" + fault_id + "/release");
    ASSERT_TRUE(both_held);
    auto [proposed, baseline] = feedback.get();
    ASSERT_TRUE(proposed) << proposed.error().message;
    ASSERT_TRUE(baseline) << baseline.error().message;
    EXPECT_EQ(*proposed, (RelabelPreviewResult{std::nullopt, Keys{"travel"}}));
    EXPECT_EQ(*baseline, (RelabelPreviewResult{std::nullopt, Keys{"travel"}}));

    // Each preview read the labels and the mails itself.
    EXPECT_EQ(requests_to("email_labels", "GET").size(), 2u);
    EXPECT_EQ(requests_to("email_messages", "GET").size(), 2u);
    // A multiset, because either call may arrive first. Index 1 is "travel": the baseline sends
    // its stored description, which is empty, and the proposed preview sends the override.
    std::multiset<std::string> descriptions;
    for (const json& body : workflow_bodies()) descriptions.insert(body["input"]["labels"][1]["description"]);
    EXPECT_EQ(descriptions, (std::multiset<std::string>{"", "Trips abroad"}));
}

}  // namespace
}  // namespace corvane
