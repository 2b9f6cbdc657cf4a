/*
 * Checks that keep_generic_unowned_channels() shortens the vector in place, in its old order, to
 * rows whose provider is exactly "generic" and whose owner_rule_id is absent or null.
 */
#include "api/team_assign/webhook_targets.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using nlohmann::json;

TEST(WebhookChannelFilter, KeepsGenericChannelsNoRuleOwns) {
    std::vector<json> rows = {
        {{"id", "kept"}, {"provider", "generic"}},
        {{"id", "null owner"}, {"provider", "generic"}, {"owner_rule_id", nullptr}},
        {{"id", "owned"}, {"provider", "generic"}, {"owner_rule_id", "r"}},
        {{"id", "empty owner"}, {"provider", "generic"}, {"owner_rule_id", ""}},
        {{"id", "capital"}, {"provider", "Generic"}},
        {{"id", "feishu"}, {"provider", "feishu"}},
        {{"id", "none"}},
        json("not a row"),
        {{"id", "last"}, {"provider", "generic"}, {"enabled", false}},
    };
    // An empty-string owner still counts as an owner, the string entry is dropped instead of
    // throwing, and "enabled": false plays no part.
    keep_generic_unowned_channels(rows);
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"kept", "null owner", "last"}));
}

}  // namespace
}  // namespace corvane
