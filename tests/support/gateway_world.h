// A stand-in seeded with one small world: a user in one team of one organization (as team
// administrator), the table "email_labels" scoped to teams, and a live access token for the user.
// The fixture base of the gateway client's integration tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "gateway/request_context.h"
#include "support/standin.h"
#include "base/uuid.h"

namespace corvane::test_support {

class GatewayWorld : public ::testing::Test {
protected:
    void SetUp() override {
        standin = std::make_unique<Standin>();
        standin->reset();
        profile_id = new_uuid_v4();
        organization_id = new_uuid_v4();
        team_id = new_uuid_v4();
        auto seeded = standin->seed({
            {"tables",
             {{{"name", "email_labels"},
               {"scope", "team"},
               {"unique", nlohmann::json::array({nlohmann::json::array({"team_id", "key"})})}}}},
            {"users", {{{"email", email}, {"profile_id", profile_id}}}},
            {"memberships",
             {{{"profile_id", profile_id},
               {"organization_id", organization_id},
               {"team_id", team_id},
               {"role", "team_admin"}}}},
            {"rows",
             {{"organizations", {{{"id", organization_id}, {"name", "Org"}}}},
              {"teams", {{{"id", team_id}, {"organization_id", organization_id}, {"name", "T"}}}}}},
            {"tokens", {{{"email", email}}}},
        });
        token = seeded["tokens"][0]["access_token"].get<std::string>();
        refresh_token = seeded["tokens"][0]["refresh_token"].get<std::string>();
    }

    // A label row of the seeded team.
    nlohmann::json label(const std::string& key, int sort_order) const {
        return {{"organization_id", organization_id},
                {"team_id", team_id},
                {"key", key},
                {"name", key},
                {"sort_order", sort_order}};
    }

    // A request context of the seeded user in the seeded team, with its own data-table client.
    RequestContext request_context() const {
        RequestContext context;
        context.access_token = token;
        context.profile_id = profile_id;
        context.organization_id = organization_id;
        context.team_id = team_id;
        context.role = "team_admin";
        context.tables = new_table_client(standin->table_base());
        return context;
    }

    std::unique_ptr<Standin> standin;
    const std::string email = "alice@example.com";
    std::string profile_id, organization_id, team_id, token, refresh_token;
};

}  // namespace corvane::test_support
