// The team's channel rows reach other areas as the gateway sent them, sealed columns included.
#include "api/integrations/alert_channels.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/email_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// Checks that a team's channel list is limited to its fifty oldest rows, keeps sealed values as
// stored and reports a gateway refusal.
class TeamAlertChannels : public test_support::EmailWorld {};

TEST_F(TeamAlertChannels, TheTeamsFiftyOldestRowsUnchanged) {
    json rows = json::array();
    // Ids rise while times fall: c151 is at second 0 and c100 at 51. The fifty oldest therefore
    // run from c151 to c102.
    for (int i = 0; i < 52; ++i)
        rows.push_back({{"id", "c" + std::to_string(100 + i)}, {"organization_id", organization_id},
                        {"team_id", team_id}, {"provider", "generic"},
                        {"encrypted_webhook_url", "sealed"}, {"created_at", fmt::format("2026-01-01T00:00:{:02}.000Z", 51 - i)}});
    // Older than the others, so it would come first if the team filter failed.
    rows.push_back({{"id", "other"}, {"organization_id", organization_id}, {"team_id", new_uuid_v4()},
                    {"created_at", "2025-01-01T00:00:00.000Z"}});
    standin->control("POST", "rows/mail_alert_group_channels", rows);
    auto channels = list_team_alert_channels(context());
    ASSERT_TRUE(channels);
    ASSERT_EQ(channels->size(), 50u);
    EXPECT_EQ(channels->front()["id"], "c151");
    EXPECT_EQ(channels->back()["id"], "c102");
    EXPECT_EQ(channels->front()["encrypted_webhook_url"], "sealed");
    // The unseeded owner_rule_id is present and the seeded created_at is not, so a fixed set of
    // columns is selected.
    EXPECT_TRUE(channels->front().contains("owner_rule_id"));
    EXPECT_FALSE(channels->front().contains("created_at"));

    // A 401 from the gateway surfaces as 403.
    standin->fault({{"path", "*/mail_alert_group_channels"}, {"status", 401}});
    EXPECT_EQ(list_team_alert_channels(context()).error().status, 403);
}

}  // namespace
}  // namespace corvane
