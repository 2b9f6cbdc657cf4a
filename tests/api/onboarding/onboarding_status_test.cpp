// The setup guide's status as far as the onboarding labels page reads it: the number of the
// space's mailboxes that got past "pending", through the real router against the stand-in.
#include <gtest/gtest.h>

#include "support/api_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::ApiWorld;

class OnboardingStatus : public ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("team_admin");
        script_shell(shell_account("team_admin"));
        sign_in_seeded();
    }

    void seed_mailboxes(const std::vector<std::string>& states, const std::string& team) {
        json rows = json::array();
        for (std::size_t i = 0; i < states.size(); ++i)
            rows.push_back({{"organization_id", organization_id},
                            {"team_id", team},
                            {"email", "box" + std::to_string(i) + "@example.com"},
                            {"status", states[i]}});
        standin->seed({{"rows", {{"mailbox_connections", rows}}}});
    }
};

TEST_F(OnboardingStatus, CountsMailboxesPastPendingInThisSpaceOnly) {
    auto answer = call("GET", "onboarding/status");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body, (json{{"status", {{"facts", {{"mailboxes", 0}}}}}}));

    seed_mailboxes({"pending", "pending"}, team_id);
    answer = call("GET", "onboarding/status");
    EXPECT_EQ(answer.body["status"]["facts"]["mailboxes"], 0) << answer.raw.body;

    // A mailbox in error was connected once and counts; another team's mailboxes do not.
    seed_mailboxes({"connected", "error"}, team_id);
    seed_mailboxes({"connected"}, new_uuid_v4());
    answer = call("GET", "onboarding/status");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["status"]["facts"]["mailboxes"], 2) << answer.raw.body;
}

TEST_F(OnboardingStatus, ARefusedCountAnswersTheGatewayError) {
    standin->fault({{"path", "*/mailbox_connections"}, {"status", 500}, {"body", {{"message", "down"}}}});
    const auto answer = call("GET", "onboarding/status");
    EXPECT_GE(answer.status, 500) << answer.raw.body;
    ASSERT_TRUE(answer.body.is_object()) << answer.raw.body;
    EXPECT_TRUE(answer.body.contains("error")) << answer.raw.body;
    EXPECT_FALSE(answer.body.contains("status")) << answer.raw.body;
}

}  // namespace
}  // namespace corvane
