// The people mail can be routed to, against the gateway stand-in: team rows and organization
// owners and admins, their names, roles, platform binding and chat-app accounts.
#include "api/mail_workflows/members.h"

#include <gtest/gtest.h>

#include <map>

#include "workflow_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// Builds people from rows in several tables and reads them back through
// load_team_members_with_accounts. `person` makes the profile and the team row, `org_role` and
// `account` add to it, and `loaded` gives the result by id.
class WorkflowMembers : public test_support::WorkflowWorld {
protected:
    void SetUp() override {
        WorkflowWorld::SetUp();
        // Drops the team rows the shared world brings, so that the counts cover only people the
        // test itself adds.
        standin->control("DELETE", "rows/team_members");
    }

    // A person the stand-in shows Ann, with a team row of `role` when given (null: a row without
    // a role; absent: no row).
    std::string person(json profile, std::optional<json> team_role = json("member")) {
        const std::string id = new_uuid_v4();
        profile["id"] = id;
        standin->control("POST", "rows/profiles", profile);
        // This record decides whether Ann may see the profile. It is separate from the
        // team_members row below, so a person can be visible without being on the team.
        standin->control("POST", "memberships", {{"profile_id", id}, {"organization_id", organization_id},
                                                  {"team_id", team_id}, {"role", "member"}});
        // A JSON null is a value of its own, so the optional is what tells "a row without a role"
        // from "no row at all".
        if (team_role) {
            json row = {{"organization_id", organization_id}, {"team_id", team_id}, {"profile_id", id}, {"status", "active"}};
            if (!team_role->is_null()) row["role"] = *team_role;
            standin->control("POST", "rows/team_members", row);
        }
        return id;
    }

    // The status is a parameter because only an active role makes someone a member; see the person
    // who has left in the first test.
    void org_role(const std::string& id, const std::string& role, const std::string& status = "active") {
        standin->control("POST", "rows/organization_members",
                         {{"organization_id", organization_id}, {"profile_id", id}, {"role", role}, {"status", status}});
    }

    void account(const std::string& id, json fields) {
        json row = {{"organization_id", organization_id}, {"profile_id", id}};
        // Fields from the test are laid over the two ids, so a test names only what matters to it.
        row.update(fields);
        standin->control("POST", "rows/mail_alert_member_accounts", row);
    }

    std::map<std::string, json> loaded(const std::vector<OrgImApp>& apps = {}) {
        auto members = load_team_members_with_accounts(context(), apps);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and this helper has to
        // return a map. The check below then keeps a failed result from being read.
        EXPECT_TRUE(members) << (members ? "" : members.error().message);
        std::map<std::string, json> by_id;
        // Keyed by id so that tests can pick a person without relying on the order of the list.
        if (members)
            for (const auto& member : *members) by_id[member["id"]] = member;
        return by_id;
    }
};

TEST_F(WorkflowMembers, RolesNamesAndBindings) {
    // Olga has no team row and gets in through her organization role alone.
    const std::string owner = person({{"display_name", "Olga"}}, std::nullopt);
    org_role(owner, "owner");
    // Adam is a plain member in the team row and an admin in the organization; the organization
    // role is the one shown.
    const std::string admin = person({{"display_name", "Adam"}});
    org_role(admin, "admin");
    // Two fallbacks at once: a row without a role counts as member, and an empty name gives way to
    // the mail address.
    const std::string plain = person({{"display_name", ""}, {"email", "x@example.com"}}, json(nullptr));
    const std::string nameless = person(json::object());
    // The prefix of identity_subject is enough to count as bound, without a row in the bindings
    // table.
    const std::string orvia = person({{"display_name", "Ola"}, {"identity_subject", "orvia:123"}});
    const std::string bound = person({{"display_name", "Ben"}});
    const std::string unbound = person({{"display_name", "Una"}});
    const std::string gone = person({{"display_name", "Gil"}}, std::nullopt);
    org_role(gone, "admin", "left");
    // A binding row counts only with a user id in it, so Una's empty one leaves her unbound.
    standin->control("POST", "rows/mail_alert_member_bindings",
                     json::array({{{"organization_id", organization_id}, {"profile_id", bound}, {"orvia_user_id", "u1"}},
                                  {{"organization_id", organization_id}, {"profile_id", unbound}, {"orvia_user_id", ""}}}));

    auto members = loaded();
    // Eight people were made. Gil has no team row and his admin role is no longer active, so seven
    // remain.
    EXPECT_EQ(members.size(), 7u);
    EXPECT_EQ(members[owner]["role"], "owner");
    EXPECT_EQ(members[admin]["role"], "admin");
    EXPECT_EQ(members[plain]["role"], "member");
    EXPECT_EQ(members[plain]["name"], "x@example.com");
    EXPECT_EQ(members[nameless]["name"], "成员");
    EXPECT_TRUE(members[nameless]["email"].is_null());
    EXPECT_EQ(members[orvia]["orviaBound"], true);
    EXPECT_EQ(members[bound]["orviaBound"], true);
    EXPECT_EQ(members[unbound]["orviaBound"], false);
    EXPECT_EQ(members[admin]["accounts"], json::object());
    EXPECT_FALSE(members.contains(gone));
}

TEST_F(WorkflowMembers, AccountsCountForTheOrganizationsApps) {
    const std::string ann = person({{"display_name", "Ann"}});
    // The organization has a wecom app with another key, so this account belongs to a different
    // app and is dropped.
    account(ann, {{"provider", "wecom"}, {"app_key", "other"}, {"matched_by", "email"}, {"source", "auto"}});
    // The key differs from the organization's here too, yet the account counts: dingtalk is not
    // held to a matching key. Its source is answered as manual, being something other than auto.
    account(ann, {{"provider", "dingtalk"}, {"app_key", "any"}, {"matched_by", "mobile"}, {"matched_value", "1"},
                  {"source", "matched_email"}});
    account(ann, {{"provider", "feishu"}, {"app_key", "f"}, {"matched_by", "email"}, {"source", "manual"}});
    // A second account for the same provider: the later row replaces the earlier one, so matchedBy
    // is name and the source auto.
    account(ann, {{"provider", "feishu"}, {"app_key", "f"}, {"matched_by", "name"}, {"source", "auto"}});
    const std::vector<OrgImApp> apps = {{{"provider", "wecom"}, {"app_key", "ours"}},
                                        {{"provider", "dingtalk"}, {"app_key", "ding"}}};
    EXPECT_EQ(loaded(apps)[ann]["accounts"],
              (json{{"dingtalk", {{"matchedBy", "mobile"}, {"matchedValue", "1"}, {"source", "manual"}}},
                    {"feishu", {{"matchedBy", "name"}, {"matchedValue", nullptr}, {"source", "auto"}}}}));
    // Without a wecom app the wecom account counts too.
    EXPECT_TRUE(loaded()[ann]["accounts"].contains("wecom"));
}

// Three reads for 250 ids hold for a chunk size from 84 to 124; with 100, for instance, they carry
// 100, 100 and 50 ids. Each of the three tables is read in the same way.
TEST_F(WorkflowMembers, ManyMembersAreReadInChunks) {
    json rows = json::array();
    for (int i = 0; i < 250; ++i) {
        const std::string id = new_uuid_v4();
        rows.push_back({{"organization_id", organization_id}, {"team_id", team_id}, {"profile_id", id}, {"status", "active"}});
    }
    standin->control("POST", "rows/team_members", rows);
    forget_requests();
    auto members = load_team_members_with_accounts(context(), {});
    ASSERT_TRUE(members);
    EXPECT_TRUE(members->empty());  // none of them has a profile Ann may see
    EXPECT_EQ(requests_to("profiles", "GET").size(), 3u);
    EXPECT_EQ(requests_to("mail_alert_member_accounts", "GET").size(), 3u);
    EXPECT_EQ(requests_to("mail_alert_member_bindings", "GET").size(), 3u);
}

TEST_F(WorkflowMembers, TheFirstFailingReadInOrderAnswers) {
    // One member is needed so that the reads that go by member id have something to ask for.
    person({{"display_name", "Ann"}});
    // Each read in turn is refused (403 for the page) after a delay, while the next read of its
    // step fails at once with another error: the earlier read's error still wins.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"team_members", "organization_members"},
        {"organization_members", ""},
        {"profiles", "mail_alert_member_accounts"},
        {"mail_alert_member_accounts", "mail_alert_member_bindings"},
        {"mail_alert_member_bindings", ""}};
    for (const auto& [failing, later] : steps) {
        // These faults have no `times` limit and would go on failing, so each step starts by
        // clearing those of the one before.
        standin->control("DELETE", "faults");
        standin->fault({{"path", "*/" + failing}, {"status", 401}, {"delayMs", 150}});
        // An empty name means that no later read is set to fail, so the delayed refusal stands
        // alone.
        if (!later.empty()) standin->fault({{"path", "*/" + later}, {"status", 500}});
        auto members = load_team_members_with_accounts(context(), {});
        ASSERT_FALSE(members) << failing;
        // The gateway's 401 reaches the page as 403 with the request to sign in again, whichever
        // table refused. A 500 winning the race would show as another status.
        EXPECT_EQ(members.error().status, 403) << failing;
        EXPECT_EQ(members.error().message, "没有权限访问这些数据，请重新登录后再试") << failing;
    }
}

}  // namespace
}  // namespace corvane
