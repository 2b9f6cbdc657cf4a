// The onboarding labels page's data: the team's mail counts, sample subjects and enabled labels in
// one reply, through the real router against the stand-in. Mail carrying a label hidden from the
// caller gives no sample subject, whether or not the gateway hides such mail itself.
#include <gtest/gtest.h>

#include "api/label_ai/label_ai.h"
#include "api/label_ai/label_ai_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LabelAiWorld;

// Runs of whitespace become one blank, the ends are trimmed, and a subject that is missing or not
// a string gives an empty text. The limit is 120 characters, not bytes: the test character takes 3
// bytes in UTF-8, so 200 of them are cut to 360 bytes, and a cut by bytes could split one.
TEST(OnboardingSampleSubject, CollapsedAndCutByCharacters) {
    std::string long_subject;
    for (int i = 0; i < 200; ++i) long_subject += "题";
    struct Case {
        json row;
        std::string expected;
    };
    const Case cases[] = {
        {{{"subject", "  \t "}}, ""},
        {{{"subject", nullptr}}, ""},
        {json::object(), ""},
        {{{"subject", 12}}, ""},
        {{{"subject", " Re:\tOrder\n\n 42 "}}, "Re: Order 42"},
        {{{"subject", long_subject}}, long_subject.substr(0, 120 * 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(onboarding_sample_subject(c.row), c.expected) << c.row;
}

class OnboardingLabels : public LabelAiWorld {};

// With no mail the reply still has all its members, as zeros and an empty list. Labels come as a
// flat list: the disabled one is left out, and a child appears beside its parent with no sign of
// the nesting.
TEST_F(OnboardingLabels, ATeamWithoutMail) {
    seed_label("b", {{"name", "Bills"}, {"color", "rose"}});
    seed_label("off", {{"enabled", false}});
    // The parent must be seeded first, since its id is looked up here.
    seed_label("c", {{"name", "Clients"}, {"color", "teal"}, {"parent_id", label_ids["b"]}});
    const auto answer = call("GET", "onboarding/labels");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // rfind with position 0 tests for a prefix; the raw text shows the member order, which the
    // comparison of parsed JSON below does not.
    EXPECT_EQ(answer.raw.body.rfind("{\"synced\":0,\"sample\":0,\"sampleSubjects\":[],", 0), 0u) << answer.raw.body;
    EXPECT_EQ(answer.body,
              (json{{"synced", 0}, {"sample", 0}, {"sampleSubjects", json::array()}, {"relabelTotal", 0},
                    {"untaggedTotal", 0}, {"untaggedAnalyzeTotal", 0}, {"sortingEnabled", true},
                    {"labels", {{{"key", "b"}, {"name", "Bills"}, {"color", "rose"}},
                                {{"key", "c"}, {"name", "Clients"}, {"color", "teal"}}}}}));
    // Four counts and the sample read, sent even when the team has no mail. Each must leave out
    // deleted mail itself.
    EXPECT_EQ(requests_to("email_messages", "GET").size(), 5u);
    for (const auto& sent : requests_to("email_messages", "GET"))
        EXPECT_EQ(query_value(sent, "deleted_at.is"), "null");
}

// One mailbox covers each counter. The live mail is 45 + 5 + 3 = 53, and the four deleted ones
// must not show up in any number.
TEST_F(OnboardingLabels, CountsAndSubjectsOfTheTeamsLiveMail) {
    const std::string processed = "2026-03-01T08:00:00.000Z";
    const std::string long_subject(200, 'x');
    // Oldest first; the sample lists the newest first.
    seed_many(45, [&](int i) -> json {
        switch (i) {
            case 40: return {{"subject", "   "}};
            case 41: return {{"subject", nullptr}};
            case 42: return {{"subject", "Re:\tOrder\n 42"}};
            case 43: return {{"subject", long_subject}};
            default: return {{"subject", fmt::format("Mail {}", i)}};
        }
    });
    // Untagged mail: failed without analysis (counted for analysis), ignored likewise, failed but
    // analysed once (untagged only), pending (untagged only), hand-labelled with no label (neither).
    seed_many(1, [](int) { return json{{"processing_status", "failed"}, {"ai_processed_at", nullptr}}; });
    seed_many(1, [](int) { return json{{"processing_status", "ignored"}}; });
    seed_many(1, [&](int) { return json{{"processing_status", "failed"}, {"ai_processed_at", processed}}; });
    seed_many(1, [](int) { return json{{"processing_status", "pending"}}; });
    seed_many(1, [](int) { return json{{"processing_status", "failed"}, {"labels_edited_at", "2026-03-02T00:00:00.000Z"}}; });
    // Labelled mail, and deleted mail that counts nowhere.
    seed_many(3, [](int) { return json{{"ai_labels", {"a"}}}; });
    seed_many(4, [](int) { return json{{"deleted_at", "2026-03-03T00:00:00.000Z"}, {"processing_status", "failed"}}; });

    const auto answer = call("GET", "onboarding/labels");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["synced"], 53);
    // All 53 fit under the sample's limit of 60, so sample equals synced here; the next test goes
    // past that limit.
    EXPECT_EQ(answer.body["sample"], 53);
    // 45 completed + 3 labelled completed.
    EXPECT_EQ(answer.body["relabelTotal"], 48);
    // 45 without labels + the five untagged ones, less the hand-labelled one.
    EXPECT_EQ(answer.body["untaggedTotal"], 49);
    // The failed mail never analysed and the ignored one. The failed mail with an analysis time
    // and the pending one are untagged but not counted here.
    EXPECT_EQ(answer.body["untaggedAnalyzeTotal"], 2);
    const json& subjects = answer.body["sampleSubjects"];
    EXPECT_EQ(subjects.size(), 51u);  // two of the 53 have no subject to show
    EXPECT_NE(std::find(subjects.begin(), subjects.end(), json("Re: Order 42")), subjects.end());
    // The subject of 200 characters arrives cut to 120.
    EXPECT_NE(std::find(subjects.begin(), subjects.end(), json(std::string(120, 'x'))), subjects.end());
    // The sample is read after the counts, so it is the last GET in the log.
    const auto sample_read = requests_to("email_messages", "GET").back();
    EXPECT_EQ(query_value(sample_read, "order"), "received_at.desc");
    EXPECT_EQ(query_value(sample_read, "limit"), "60");
}

// synced is the true total, while the sample stops at 60 and the relabel count at 300.
TEST_F(OnboardingLabels, AThousandAnalysedMails) {
    // The number is padded to four digits and grows with the age order, oldest first, so the
    // newest mail is 0999 and the sixtieth is 999 - 59 = 0940.
    seed_many(1000, [](int i) { return json{{"subject", fmt::format("Mail {:04}", i)}}; });
    const auto answer = call("GET", "onboarding/labels");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["synced"], 1000);
    EXPECT_EQ(answer.body["sample"], 60);
    EXPECT_EQ(answer.body["relabelTotal"], 300);
    ASSERT_EQ(answer.body["sampleSubjects"].size(), 60u);
    EXPECT_EQ(answer.body["sampleSubjects"][0], "Mail 0999");
    EXPECT_EQ(answer.body["sampleSubjects"][59], "Mail 0940");
}

// Both labels are limited to listed profiles, but only "mine" lists the caller. A mail is left out
// for a label the caller may not see, not for carrying a restricted label as such.
TEST_F(OnboardingLabels, MailWithAHiddenLabelGivesNoSubject) {
    // A fresh random id makes sure the caller is not among those who may see this label.
    seed_label("secret", {{"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}});
    seed_label("mine", {{"visibility", "members"}, {"visible_profile_ids", {profile_id}}});
    seed_many(3, [](int i) {
        const char* subjects[] = {"hidden", "shown", "plain"};
        return i == 0 ? json{{"subject", subjects[i]}, {"ai_labels", {"secret"}}}
               : i == 1 ? json{{"subject", subjects[i]}, {"ai_labels", {"mine"}}}
                        : json{{"subject", subjects[i]}};
    });
    for (bool gateway_hides : {false, true}) {
        standin->control("PATCH", "settings", {{"hideMembersOnlyMail", gateway_hides}});
        const auto answer = call("GET", "onboarding/labels");
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body["sampleSubjects"], (json{"plain", "shown"})) << gateway_hides;
    }
    // Without members-only labels every subject shows.
    standin->control("PATCH", "settings", {{"hideMembersOnlyMail", false}});
    // Opening this one label is enough: "mine" stays restricted but was already visible to the
    // caller. The hidden mail is the oldest and so comes last.
    standin->control("PATCH", "rows/email_labels?key.eq=secret", {{"visibility", "everyone"}});
    const auto answer = call("GET", "onboarding/labels");
    EXPECT_EQ(answer.body["sampleSubjects"], (json{"plain", "shown", "hidden"}));
}

// One failed read fails the whole reply; no partial counts are sent. A gateway 500 turns into 502
// with a general message, while a 403 keeps its status and gets a message of its own.
TEST_F(OnboardingLabels, RefusalsAndFailures) {
    seed_many(2, [](int) { return json::object(); });
    // The fault is used up after one request, so the second call starts with a working gateway.
    standin->control("POST", "faults", {{"path", "*/email_messages"}, {"method", "GET"}, {"times", 1}, {"status", 500}});
    auto answer = call("GET", "onboarding/labels");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, (json{{"error", "corvane 服务出错了，请稍后再试"}}));
    // The sample read is the last request.
    standin->control("POST", "faults",
                     {{"path", "*/email_messages"}, {"method", "GET"}, {"skip", 4}, {"times", 1}, {"status", 403}});
    answer = call("GET", "onboarding/labels");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, (json{{"error", "没有权限访问这些数据，请重新登录后再试"}}));
}

class OnboardingLabelsAppOff : public LabelAiWorld {
protected:
    bool app_on() const override { return false; }
};

// With the app switched off the page still gets its counts, and sortingEnabled tells it about the
// switch.
TEST_F(OnboardingLabelsAppOff, TheSwitchIsReportedNotRefused) {
    seed_many(1, [](int) { return json::object(); });
    const auto answer = call("GET", "onboarding/labels");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["sortingEnabled"], false);
    EXPECT_EQ(answer.body["synced"], 1);
}

class OnboardingLabelsMember : public LabelAiWorld {
protected:
    std::string role() const override { return "member"; }
};

// The role is checked before any mail is read, so the refusal leaves no request for mail in the
// log.
TEST_F(OnboardingLabelsMember, OnlyAdministrators) {
    const auto answer = call("GET", "onboarding/labels");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, (json{{"error", "只读成员不能执行这项 AI 分类操作"}}));
    EXPECT_TRUE(requests_to("email_messages", "GET").empty());
}

}  // namespace
}  // namespace corvane
