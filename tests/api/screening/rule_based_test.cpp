// Screening against the local gateway's rule-based AI (the stand-in's `ruleBasedAi`): its answers
// go through the real answer reader and write-back, so a person trying the program sees mail
// sorted without a model. A bill creates the bill label and a later bill reuses it; a newsletter
// is low noise; a question needs a reply; every summary says who judged it.
#include "api/screening/one_mail.h"

#include <gtest/gtest.h>

#include "screening_world.h"

namespace corvane {
namespace {

using nlohmann::json;

constexpr const char* kRuleBasedStartedAt = "2026-03-01T10:00:00.000Z";

class RuleBasedScreening : public test_support::ScreeningWorld {
protected:
    void SetUp() override {
        ScreeningWorld::SetUp();
        standin->control("PATCH", "settings", {{"ruleBasedAi", true}});
    }

    json screened(const std::string& subject, const std::string& body) {
        const std::string id = add_mail({{"subject", subject}}, body);
        const ScreeningContext context = load_context();
        auto done = screen_one_mail(context, state, id, kRuleBasedStartedAt);
        EXPECT_TRUE(done) << subject << ": " << (done ? "" : done.error().message);
        return mail_row(id);
    }

    std::vector<json> labels_named(const std::string& name) {
        std::vector<json> found;
        for (const auto& label : standin->control("GET", "rows/email_labels"))
            if (label["name"] == name) found.push_back(label);
        return found;
    }
};

TEST_F(RuleBasedScreening, SortsMailByItsOwnWords) {
    const json bill = screened("Invoice 118", "Amount due: 40 EUR by 2026-04-30.");
    EXPECT_EQ(bill["processing_status"], "completed");
    EXPECT_EQ(bill["importance"], "high");
    EXPECT_EQ(bill["action_type"], "action_required");
    EXPECT_NE(bill["ai_summary"].get<std::string>().find("Local stand-in"), std::string::npos);
    const auto bill_labels = labels_named("账单");
    ASSERT_EQ(bill_labels.size(), 1u);
    EXPECT_EQ(bill["ai_labels"], json::array({bill_labels[0]["key"]}));

    // The second bill finds the label the first one made.
    const json second = screened("三月电费账单", "本月应缴 120 元。");
    EXPECT_EQ(second["ai_labels"], json::array({bill_labels[0]["key"]}));
    EXPECT_EQ(labels_named("账单").size(), 1u);
    EXPECT_NE(second["ai_summary"].get<std::string>().find("本地替身"), std::string::npos);

    const json newsletter =
        screened("Garden club news", "Photos of the week.\nUnsubscribe: https://club.example/u?id=1");
    EXPECT_EQ(newsletter["importance"], "low");
    EXPECT_EQ(newsletter["action_type"], "noise");
    EXPECT_EQ(labels_named("订阅").size(), 1u);

    const json question = screened("Friday", "Could you join us for lunch on Friday?");
    EXPECT_EQ(question["importance"], "high");
    EXPECT_EQ(question["action_type"], "reply_required");

    const json note = screened("Photos", "Here are the photos from the trip.");
    EXPECT_EQ(note["importance"], "medium");
    EXPECT_EQ(note["action_type"], "fyi");
}

}  // namespace
}  // namespace corvane
