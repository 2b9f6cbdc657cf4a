// The preview and the guidance trial against the gateway stand-in: the answer's keys, the labels
// the decision sees, the guidance text the AI receives, nothing written on the gateway, the two
// trial runs at the same time, and the works kit's host operation in front of the preview.
#include "api/screening/preview.h"

#include <gtest/gtest.h>

#include <set>

#include "base/time_text.h"
#include "gateway/ai_workflow.h"
#include "api/works/kit_host.h"
#include "screening_world.h"

namespace corvane {
namespace {

using nlohmann::json;

class ScreeningPreview : public test_support::ScreeningWorld {
protected:
    // Reads the four tables that a screening could change into one value, so that a single
    // comparison shows whether a preview left mails, jobs, events and labels as they were.
    json gateway_dump() {
        json dump;
        for (const char* table : {"email_messages", "email_ai_jobs", "email_handling_events", "email_labels"})
            dump[table] = standin->control("GET", std::string("rows/") + table);
        return dump;
    }
    json guidance_document() const {
        return {{"background", "我们是一家外贸公司"},
                {"examples",
                 {{{"sender_domain", "client.example"},
                   {"subject", "发票"},
                   {"expected", {{"action_type", "reply_required"}, {"note", "客户来信都要回"}}}}}}};
    }
};

TEST_F(ScreeningPreview, AnswersTheAnalysisAndDecisionAndWritesNothing) {
    add_label("billing");
    add_label("travel");
    // A person has set travel on this mail, while the AI will answer billing. The two differ so
    // the test can tell which labels the preview reports.
    const std::string mail = add_mail({{"labels_edited_at", "2026-03-01T10:00:00.000Z"},
                                       {"ai_labels", {"travel"}}});
    const json answer = {{"labels", {"billing"}}, {"importance", "high"}, {"importance_score", 0.8},
                         {"summary", "要发票"}, {"reason", "客户要发票"}, {"action_type", "reply_required"}};
    script_answer(answer, 2);
    const json before = gateway_dump();
    forget_requests();

    const GuidanceContent guidance = parse_guidance_content(guidance_document());
    auto first = preview_screening(state, request, mail, guidance);
    ASSERT_TRUE(first) << first.error().message;
    const json& analysis = (*first)["analysis"];
    // The analysis reports what the AI said, even though the mail carries labels edited by a
    // person.
    EXPECT_EQ(analysis["labels"], json({"billing"}));
    EXPECT_EQ(analysis["importance"], "high");
    EXPECT_EQ(analysis["importanceScore"], 0.8);
    EXPECT_EQ(analysis["actionType"], "reply_required");
    for (const char* key : {"summary", "reason", "enforcement", "enforceDeadline", "work"})
        EXPECT_TRUE(analysis.contains(key)) << key;
    EXPECT_EQ((*first)["outcome"], (json{{"actionType", "reply_required"}, {"importance", "high"},
                                         {"labels", {"billing"}}}));
    for (const char* key : {"state", "actorType", "reason"})
        EXPECT_TRUE((*first)["decision"][key].is_string()) << key;

    // Passing no guidance must give the same prompt as an empty guidance document; the check on
    // the second call compares it with the text built from a default GuidanceContent.
    auto second = preview_screening(state, request, mail, std::nullopt);
    ASSERT_TRUE(second) << second.error().message;
    const auto calls = screening_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["mode"], "preview");
    // The resource id is the mail's id behind the prefix email-preview:, which keeps a preview's
    // request distinct from one made under the plain mail id.
    EXPECT_EQ(calls[0]["resource"]["id"], "email-preview:" + mail);
    EXPECT_EQ(calls[0]["input"]["guidanceText"],
              build_guidance_prompt(guidance, "bob@client.example", GuidancePurpose::Screening));
    const std::string sent = calls[0]["input"]["guidanceText"];
    EXPECT_NE(sent.find("客户来信都要回"), std::string::npos) << sent;
    EXPECT_EQ(calls[1]["input"]["guidanceText"],
              build_guidance_prompt(GuidanceContent{}, "bob@client.example", GuidancePurpose::Screening));
    // Comparing the tables would miss a write that stored the same values again, so the request
    // log is checked for PATCH calls as well.
    EXPECT_TRUE(requests_to("email_messages", "PATCH").empty());
    EXPECT_EQ(gateway_dump(), before);
}

TEST_F(ScreeningPreview, UnknownMailsAndAMissingGatewayAreRefused) {
    // An unknown UUID, a text that is no UUID and an empty string must all give the same 404 and
    // message.
    for (const std::string& id : {new_uuid_v4(), std::string("x) or (1=1"), std::string()}) {
        auto missing = preview_screening(state, request, id, std::nullopt);
        ASSERT_FALSE(missing) << id;
        EXPECT_EQ(missing.error().status, 404) << id;
        EXPECT_EQ(missing.error().message, "未找到该邮件") << id;
    }
    const std::string mail = add_mail();
    // Works on a copy, so dropping the gateway client here leaves the fixture's own state
    // connected.
    AppState offline = state;
    offline.access.gateway.reset();
    auto refused = preview_screening(offline, request, mail, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 503);
    EXPECT_EQ(refused.error().code, map_ai_error("AI_SERVICE_UNAVAILABLE", std::nullopt).code);
    // With no gateway the trial fails as a whole. That differs from a run failing on its own,
    // where the trial succeeds and holds one error, as the last case of the next test shows.
    auto trial = load_trial_email(offline, request, mail, std::nullopt, GuidanceContent{});
    ASSERT_FALSE(trial);
    EXPECT_EQ(trial.error().status, 503);
    EXPECT_TRUE(screening_calls().empty());
}

TEST_F(ScreeningPreview, TheTrialRunsBeforeAndAfterAtTheSameTime) {
    add_label("billing");
    const std::string mail = add_mail();
    constexpr int kDelayMs = 2500;
    script_screening({{"body", {{"success", true}, {"data", {{"labels", {"billing"}}, {"summary", "s"}}}}},
                      {"delayMs", kDelayMs}},
                     2);
    const json before = gateway_dump();
    forget_requests();
    auto trial = load_trial_email(state, request, mail, std::nullopt,
                                  parse_guidance_content(guidance_document()));
    ASSERT_TRUE(trial) << trial.error().message;
    // The trial's result holds two separate results, before and after, so success of the trial
    // does not mean that either run succeeded and both are checked.
    for (const auto* run : {&trial->first, &trial->second}) {
        ASSERT_TRUE(*run) << run->error().message;
        EXPECT_EQ((*run)->labels, std::vector<std::string>{"billing"});
        EXPECT_EQ((*run)->summary, "s");
        EXPECT_EQ((*run)->state_label, trial_state_label((*run)->state));
    }
    // Run one after the other, the second call could not arrive before the first was answered.
    const json calls = standin->requests("/workflow/*/tessaline-email-screening");
    ASSERT_EQ(calls.size(), 2u);
    const auto first_at = parse_rfc3339(calls[0]["at"].get<std::string>());
    const auto second_at = parse_rfc3339(calls[1]["at"].get<std::string>());
    ASSERT_TRUE(first_at && second_at);
    // The absolute value is used because the order of the two arrivals does not matter. A gap of
    // 40 ms passes, and one of 2500 ms or more fails.
    EXPECT_LT(std::chrono::abs(*second_at - *first_at), std::chrono::milliseconds(kDelayMs));
    // The two runs saw different guidance texts: an empty document before, the draft after.
    std::set<std::string> texts;
    for (const auto& call : calls) texts.insert(call["body"]["input"]["guidanceText"].get<std::string>());
    // A set drops duplicates, so a size of 2 means that the texts differ.
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_EQ(gateway_dump(), before);

    // A failing run leaves the other's result standing.
    script_screening({{"status", 500}, {"body", {{"success", false}}}}, 1);
    script_answer({{"labels", {"billing"}}}, 1);
    auto mixed = load_trial_email(state, request, mail, std::nullopt, GuidanceContent{});
    ASSERT_TRUE(mixed);
    // Which run gets the 500 depends on which request arrives first, so the test can only ask that
    // exactly one of them succeeded.
    EXPECT_NE(static_cast<bool>(mixed->first), static_cast<bool>(mixed->second));
}

TEST(TrialStateLabels, FollowTheExactStateText) {
    // The match is exact: "open" gives its own label, but "Open" and the empty text fall back to
    // the label for triaging.
    const std::pair<const char*, const char*> cases[] = {
        {"open", "待办"}, {"done", "已完成"}, {"snoozed", "延后"}, {"no_action", "无需处理"},
        {"triaging", "待判定"}, {"Open", "待判定"}, {"", "待判定"}};
    for (const auto& [state, label] : cases) EXPECT_EQ(trial_state_label(state), label) << state;
}

TEST_F(ScreeningPreview, TheKitHostPreviewsOnlyTheCallersTeam) {
    const std::string mail = add_mail();
    script_answer({{"labels", json::array()}, {"summary", "s"}});
    const KitHostContext host{state, request};
    // The mail exists, but the team id in the call is not the caller's. The reply is the same 404
    // as for an unknown mail, so it does not reveal that the mail is there, and the AI is not
    // called.
    const json other = json::parse(kit_host_dispatch(
        host, "previewScreening", json{{"teamId", new_uuid_v4()}, {"emailId", mail}}.dump()));
    EXPECT_EQ(other["error"]["status"], 404);
    EXPECT_EQ(other["error"]["message"], "未找到该邮件");
    EXPECT_TRUE(screening_calls().empty());

    const json ok = json::parse(kit_host_dispatch(
        host, "previewScreening",
        json{{"teamId", team_id}, {"emailId", mail}, {"guidance", nullptr}}.dump()));
    ASSERT_TRUE(ok.contains("ok")) << ok.dump();
    EXPECT_EQ(ok["ok"]["analysis"]["summary"], "s");
    // The scripted answer has no action_type. The key must still be present, holding null, so a
    // caller can read it without testing for it first.
    EXPECT_TRUE(ok["ok"]["analysis"]["actionType"].is_null());
    EXPECT_TRUE(ok["ok"]["outcome"]["actionType"].is_null());
    // Leaving out emailId ends in the 404 of an unknown mail and not in an error about the
    // arguments.
    const json missing = json::parse(
        kit_host_dispatch(host, "previewScreening", json{{"teamId", team_id}}.dump()));
    EXPECT_EQ(missing["error"]["status"], 404);
}

}  // namespace
}  // namespace corvane
