// Members' chat accounts and the Orvia directory through the real router against the stand-in,
// and the per-member views (account map, member entries) as tables of rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/integrations/member_accounts.h"
#include "support/integration_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::IntegrationWorld;
using test_support::LogCapture;

TEST(ParseMemberImAccounts, KeepsOnlyAccountsOfTheCurrentAppsAndTheLaterRow) {
    // Feishu has two app rows and wecom has none. The expected map goes by F1, the first feishu
    // row, so p1's account under F2 is dropped while p2's under F1 stays.
    const std::vector<json> apps{{{"provider", "feishu"}, {"app_key", "F1"}},
                                 {{"provider", "dingtalk"}, {"app_key", "D1"}},
                                 {{"provider", "feishu"}, {"app_key", "F2"}}};
    // A numeric profile_id or a null provider cannot name a map entry, so those rows vanish. p4's
    // feishu row has no app_key to compare with F1 and is dropped here, but it counts in the last
    // check, where no apps are given. p1's dingtalk row stays although its D0 differs from D1, so
    // in this data the key decides for feishu alone.
    const std::vector<json> accounts{
        {{"profile_id", "p1"}, {"provider", "feishu"}, {"app_key", "F2"}, {"matched_by", "email"}},
        {{"profile_id", "p1"}, {"provider", "dingtalk"}, {"app_key", "D0"}, {"matched_by", "mobile"},
         {"matched_value", "+861"}, {"source", "auto"}},
        {{"profile_id", "p1"}, {"provider", "wecom"}, {"app_key", "W9"}, {"source", "AUTO"}},
        {{"profile_id", "p2"}, {"provider", "feishu"}, {"app_key", "F1"}, {"matched_value", "a@x"}},
        {{"profile_id", "p2"}, {"provider", "feishu"}, {"app_key", "F1"}, {"matched_value", "b@x"}},
        {{"profile_id", 7}, {"provider", "wecom"}},
        {{"profile_id", "p3"}, {"provider", nullptr}},
        {{"profile_id", "p4"}, {"provider", "feishu"}},
    };
    const MemberAccountMap map = parse_member_im_accounts(accounts, apps);
    // Absent match fields come out as null instead of being left out. The source is auto for that
    // exact text, so both AUTO and an absent source read as manual. p2 has two rows for one
    // provider, and b@x wins because it comes later.
    const MemberAccountMap expected{
        {"p1",
         {{"dingtalk", {{"matchedBy", "mobile"}, {"matchedValue", "+861"}, {"source", "auto"}}},
          {"wecom", {{"matchedBy", nullptr}, {"matchedValue", nullptr}, {"source", "manual"}}}}},
        {"p2", {{"feishu", {{"matchedBy", nullptr}, {"matchedValue", "b@x"}, {"source", "manual"}}}}},
    };
    EXPECT_EQ(map, expected);
    // Without any app row every account counts.
    EXPECT_EQ(parse_member_im_accounts(accounts, {}).size(), 3u);
}

// An entry is the profile plus fields looked up under its id in three maps. A map may lack the id
// or hold a value of the wrong type, and the entry must still come out with usable defaults.
TEST(AlertMembers, DescribeEachMembersOrviaBindingAndAccounts) {
    // b's role is a number, so it falls back to member, just as for c to f, which have no role
    // entry.
    const MemberRoleMap roles{{"a", "team_admin"}, {"b", 3}};
    // e has the expected fields with unusable values: empty texts, a number as name and the text
    // "true" as flag. It must read as if they were unset, so the departed flag needs a real
    // boolean.
    const MemberBindingMap bindings{
        {"c", {{"source", "manual"}, {"matched_email", "c@x"}, {"display_name", "Cee"}}},
        {"d", {{"source", "auto"}, {"matched_email", "d@x"}, {"orvia_user_id", "u-d"}, {"is_departed", true}}},
        {"e", {{"source", "auto"}, {"matched_email", ""}, {"orvia_user_id", ""}, {"display_name", 5},
               {"is_departed", "true"}}},
        {"f", {{"display_name", "Eff"}}},
    };
    const MemberAccountMap accounts{{"a", {{"wecom", {{"source", "auto"}}}}}};
    struct Case {
        json profile;
        json matched_by;
        bool linked;
        std::string orvia_name;
        bool departed;
        std::string role;
    };
    // matched_by follows the binding when there is one: manual for c, email for d because
    // matched_email is filled, name for e and f because it is not. Without a binding, an
    // identity_subject starting with orvia: gives identity, and b's mail:b gives null. Linked is
    // true through either route, the subject prefix (a, f) or a non-empty orvia_user_id (d), so f
    // is linked although its binding holds just a name.
    const Case kCases[] = {
        {{{"id", "a"}, {"identity_subject", "orvia:ann"}}, "identity", true, "", false, "team_admin"},
        {{{"id", "b"}, {"identity_subject", "mail:b"}}, nullptr, false, "", false, "member"},
        {{{"id", "c"}, {"identity_subject", 1}}, "manual", false, "Cee", false, "member"},
        {{{"id", "d"}}, "email", true, "", true, "member"},
        {{{"id", "e"}}, "name", false, "", false, "member"},
        {{{"id", "f"}, {"identity_subject", "orvia:f"}}, "name", true, "Eff", false, "member"},
    };
    std::vector<json> profiles;
    for (const auto& c : kCases) {
        auto member = build_alert_member(c.profile, roles, bindings, accounts);
        ASSERT_TRUE(member) << c.profile;
        EXPECT_EQ((*member)["matchedBy"], c.matched_by) << c.profile;
        EXPECT_EQ((*member)["orviaLinked"], c.linked) << c.profile;
        EXPECT_EQ((*member)["orviaName"], c.orvia_name) << c.profile;
        EXPECT_EQ((*member)["isDeparted"], c.departed) << c.profile;
        EXPECT_EQ((*member)["role"], c.role) << c.profile;
        profiles.push_back(c.profile);
        // Puts a profile with a numeric id between b and c, so that the collecting step below has
        // something to skip in the middle of the list.
        if (profiles.size() == 2) profiles.push_back({{"id", 12}, {"display_name", "numeric"}});
    }
    // The same id as the first case but without identity_subject: the role and accounts still come
    // from the maps, while the link and matchedBy are gone.
    auto first = build_alert_member({{"id", "a"}, {"display_name", "Ann"}, {"email", nullptr}}, roles,
                                    bindings, accounts);
    // Comparing the whole object also proves that the profile's own fields pass through, a null
    // email included, and that nothing else is added.
    EXPECT_EQ(*first, (json{{"id", "a"}, {"display_name", "Ann"}, {"email", nullptr},
                            {"role", "team_admin"}, {"orviaName", ""}, {"orviaLinked", false},
                            {"matchedBy", nullptr}, {"isDeparted", false},
                            {"accounts", {{"wecom", {{"source", "auto"}}}}}}));

    // Seven profiles go in and six entries come out. The numeric id leaves no gap, so c moves from
    // index 3 to 2 and the order is otherwise kept.
    const json members = collect_alert_members(profiles, roles, bindings, accounts);
    ASSERT_EQ(members.size(), 6u);
    EXPECT_EQ(members[1]["id"], "b");
    EXPECT_EQ(members[2]["id"], "c");
    // A member without accounts gets an empty object, not null, so a reader can look up a provider
    // without a check first.
    EXPECT_EQ(members[2]["accounts"], json::object());
}

// Adds a second member, Bob, to the base world and offers helpers that write and count account
// rows directly in the gateway, without passing through the routes under test.
class MemberAccounts : public IntegrationWorld {
protected:
    void SetUp() override {
        // The base set-up has to run first, since the seeding below uses the gateway handle and
        // the organization and team ids that this class inherits.
        IntegrationWorld::SetUp();
        as("team_admin", "member");
        bob = new_uuid_v4();
        // Bob needs a user, a membership and an active team_members row. The signed-in profile
        // gets an active row too, because one test binds an account to that profile. The refusal
        // test later changes the status in Bob's row.
        standin->seed({{"users", {{{"email", "bob@example.com"}, {"profile_id", bob}, {"display_name", "Bob"}}}},
                       {"memberships",
                        {{{"profile_id", bob}, {"organization_id", organization_id},
                          {"team_id", team_id}, {"role", "member"}}}},
                       {"rows",
                        {{"team_members",
                          {{{"team_id", team_id}, {"organization_id", organization_id},
                            {"profile_id", bob}, {"status", "active"}},
                           {{"team_id", team_id}, {"organization_id", organization_id},
                            {"profile_id", profile_id}, {"status", "active"}}}}}}});
    }

    // The key is the same for each seeded row, and the row names an organization but no team, so
    // team membership has to be found through other rows.
    void seed_account(const std::string& profile, const std::string& provider) {
        standin->seed({{"rows",
                        {{"mail_alert_member_accounts",
                          {{{"organization_id", organization_id}, {"profile_id", profile},
                            {"provider", provider}, {"app_key", "k"}}}}}}});
    }

    // Counts a member's rows over all providers. The rows are read as const json, where operator[]
    // requires the key to exist, so each row in the table must have a profile_id.
    std::size_t accounts_of(const std::string& profile) {
        const json rows = standin->control("GET", "rows/mail_alert_member_accounts");
        return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const json& r) {
            return r["profile_id"] == profile;
        }));
    }

    // A new id for each test, set before the seeding that refers to it.
    std::string bob;
};

TEST_F(MemberAccounts, UnbindingFindsTheMemberUnderTheLowerCaseId) {
    // Two providers are seeded so that the delete can be seen to take the feishu row and leave the
    // wecom one.
    seed_account(bob, "feishu");
    seed_account(bob, "wecom");
    std::string upper = bob;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The id arrives in upper case with an encoded blank on both sides, while the stored row has
    // the lower-case form. The delete must trim and lower it, or it would match no row.
    auto answer = call("DELETE", "alerts/accounts?provider=feishu&profileId=%20" + upper + "%20");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body, (json{{"success", true}}));
    EXPECT_EQ(accounts_of(bob), 1u);
    // Nothing left on that provider is still a success.
    answer = call("DELETE", "alerts/accounts?provider=feishu&profileId=" + bob);
    EXPECT_EQ(answer.status, 200) << answer.raw.body;
}

TEST_F(MemberAccounts, UnbindingRefusesWhatIsNotAnActiveMemberOfTheTeam) {
    seed_account(bob, "feishu");
    // The filter limits the change to Bob's row. His account row stays, so a delete that skipped
    // the membership check would have something to remove.
    standin->control("PATCH", "rows/team_members?profile_id.eq=" + bob, {{"status", "left"}});
    // The first three cases answer that the member is not in the current team, whether the id is
    // of a former member, malformed or absent. The last two ask for one of the three providers.
    // Bob has left in the Feishu case as well, yet the provider message comes back, so the
    // provider is checked before the member, and in its exact lower-case spelling.
    const std::pair<std::string, std::string> kCases[] = {
        {"provider=feishu&profileId=" + bob, "成员不在当前团队"},
        {"provider=feishu&profileId=not-a-uuid", "成员不在当前团队"},
        {"provider=feishu", "成员不在当前团队"},
        {"provider=Feishu&profileId=" + bob, "请选择飞书、钉钉或企业微信"},
        {"profileId=" + bob, "请选择飞书、钉钉或企业微信"},
    };
    for (const auto& [query, error] : kCases) {
        const auto answer = call("DELETE", "alerts/accounts?" + query);
        EXPECT_EQ(answer.status, 400) << query;
        EXPECT_EQ(answer.body, (json{{"error", error}})) << query;
    }
    // The seeded account is still there after five refusals.
    EXPECT_EQ(accounts_of(bob), 1u);
}

TEST_F(MemberAccounts, AutoMatchTakesOnlyItsOwnActionName) {
    // A wrong letter case, an empty body, an array and an object without an action get the same
    // answer, so a body that is no usable object is treated as an unknown action instead of
    // failing on its own terms.
    for (const char* body : {R"({"action":"automatch","provider":"feishu"})", "", "[]", R"({"provider":"feishu"})"}) {
        const auto answer = call("POST", "alerts/accounts", body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.body, (json{{"error", "不支持的操作"}})) << body;
    }
    // The refusal has to come before the gateway function is called; no input was recorded for it.
    EXPECT_TRUE(function_inputs("desktop-alert-account").empty());
}

TEST_F(MemberAccounts, BindAndAutoMatchRunOnThePlatformWithoutLoggingTheValues) {
    // Capturing starts before the first request so that the lines of the binds are included.
    LogCapture log;
    // The app row makes feishu available to the organization. In the directory, Bob can be found
    // by email and the other person by mobile number, so the two ways of matching do not overlap.
    standin->seed({{"rows",
                    {{"organization_im_apps",
                      {{{"organization_id", organization_id}, {"provider", "feishu"}, {"app_key", "F1"}}}},
                     {"standin_im_directory",
                      {{{"provider", "feishu"}, {"email", "bob@example.com"}, {"external_user_id", "ou_b"}},
                       {{"provider", "feishu"}, {"mobile", "+8613800000000"}, {"external_user_id", "ou_a"}}}}}}});
    // The number is typed with a blank and dashes but stored without them, so it has to be
    // normalized before the lookup for this bind to succeed.
    auto answer = call("PUT", "alerts/accounts",
                       json{{"provider", "feishu"}, {"profileId", profile_id}, {"by", "mobile"},
                            {"value", "+86 138-0000-0000"}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // This number is not in the directory. The answer is 404 with a message saying that the Feishu
    // directory has no such mobile number.
    answer = call("PUT", "alerts/accounts",
                  json{{"provider", "feishu"}, {"profileId", bob}, {"by", "mobile"}, {"value", "+8613999999999"}}.dump());
    EXPECT_EQ(answer.status, 404) << answer.raw.body;
    EXPECT_EQ(answer.body["error"], "飞书通讯录里查不到这个手机号");

    // Depends on the binds above: the signed-in profile is skipped as manual because the first PUT
    // bound it, and Bob is bound by email because his PUT failed.
    answer = call("POST", "alerts/accounts", R"({"action":"autoMatch","provider":"feishu"})");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["bound"], 1);
    EXPECT_EQ(answer.body["skipped"], (json{{{"profileId", profile_id}, {"reason", "manual"}}}))
        << answer.raw.body;
    // One row means that the failed bind left nothing behind and the automatic match added a
    // single account.
    EXPECT_EQ(accounts_of(bob), 1u);
    // The search leaves out the country code, so a line is caught with or without it. One number
    // comes from a successful bind and the other from a failed one, which covers both paths.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("13800000000"), std::string::npos) << line;
        EXPECT_EQ(line.find("13999999999"), std::string::npos) << line;
    }
}

TEST_F(MemberAccounts, DirectoryQueriesAreSentTrimmedAndBlankAsEmpty) {
    // An absent parameter, one of blanks and an empty one must all reach the function as empty
    // text, so the first two calls have to record the same input.
    call("GET", "alerts/directory");
    call("GET", "alerts/directory?type=%20%20&q=");
    call("GET", "alerts/directory?type=%20member%20&q=%20Bo%20");
    const json inputs = function_inputs("desktop-orvia");
    ASSERT_EQ(inputs.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(inputs[i]["type"], "") << i;
        EXPECT_EQ(inputs[i]["q"], "") << i;
    }
    EXPECT_EQ(inputs[2]["type"], "member");
    // Trimming keeps the letter case; the search below finds Bob with a lower-case q, so case is
    // ignored in the matching, not in the sending.
    EXPECT_EQ(inputs[2]["q"], "Bo");
    const auto answer = call("GET", "alerts/directory?type=member&q=bo");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["members"], (json{{{"name", "Bob"}, {"email", "bob@example.com"}, {"nameEn", ""}}}));
}

TEST_F(MemberAccounts, TheStandinRefusesDeletesOfAnotherTeamsMembers) {
    // Carl belongs to the same organization but to another team, so an organization check alone
    // would let the delete through.
    const std::string carl = new_uuid_v4();
    const std::string other_team = new_uuid_v4();
    standin->seed({{"users", {{{"email", "carl@example.com"}, {"profile_id", carl}}}},
                   {"memberships",
                    {{{"profile_id", carl}, {"organization_id", organization_id},
                      {"team_id", other_team}, {"role", "member"}}}},
                   {"rows", {{"teams", {{{"id", other_team}, {"organization_id", organization_id}, {"name", "Ops"}}}}}}});
    seed_account(carl, "wecom");
    seed_account(bob, "wecom");
    // The session's own token is used, so the request carries the same identity as the routes do.
    const std::string token = *peek_access_token(*state.access.session);
    HttpAgent agent(HttpAgentSettings{std::chrono::seconds(10), std::chrono::seconds(5), 1, 1}, ProxySettings{});
    // The query names just the profile, not a team, so a refusal must come from the gateway's own
    // look at the team. A request without a reply yields 0.
    auto remove = [&](const std::string& profile) {
        HttpRequest request{"DELETE",
                            standin->table_base() + "/mail_alert_member_accounts?profile_id.eq=" + profile,
                            {{"Authorization", "Bearer " + token}, {"X-Mail-Session", token}},
                            std::nullopt};
        auto reply = agent.send(request, 1 << 20);
        return reply ? reply->status : 0;
    };
    EXPECT_EQ(remove(carl), 403);
    EXPECT_EQ(accounts_of(carl), 1u);
    // A status of 0 would pass this comparison too, so the row count after it is what proves the
    // deletion.
    EXPECT_LT(remove(bob), 300);
    EXPECT_EQ(accounts_of(bob), 0u);
}

}  // namespace
}  // namespace corvane
