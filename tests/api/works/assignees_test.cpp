// GET works/assignees through the scheme handler against the recording stand-in: who is listed,
// which name each member shows, the byte order of names and the reads it sends.
#include "api/works/assignees.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "works_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::QueryPairs;

// Each test picks a space with use_space before it calls member(), because member() writes the
// current space_org and space_id into its rows. Tests that check the recorded reads call
// forget_requests() after seeding, so reads_of() then holds what members() caused.
class WorkAssignees : public test_support::WorksWorld {
protected:
    // A member of the current space with this profile row (none when `profile` is null) and
    // `team_members` status.
    std::string member(const json& profile, const std::string& status = "active",
                       const json& role = "member") {
        const std::string id = new_uuid_v4();
        standin->seed({{"memberships",
                        {{{"profile_id", id}, {"organization_id", space_org}, {"team_id", space_id},
                          {"role", "member"}}}}});
        // A null profile still leaves the membership and the team_members row, so the person is
        // active but has no profiles row. Such a member is listed with an empty name.
        if (!profile.is_null()) {
            json row = profile;
            row["id"] = id;
            seed_rows("profiles", json::array({row}));
        }
        // `role` and `status` go into this row alone, while the membership above stays "member". A
        // null role passed in therefore shows as null in the listing.
        seed_rows("team_members", {{{"organization_id", space_org}, {"team_id", space_id},
                                    {"profile_id", id}, {"role", role}, {"status", status}}});
        return id;
    }

    json members() {
        auto answer = call("GET", "works/assignees");
        // A wrong status is reported without ending the test, since gtest's fatal ASSERT_ macros
        // cannot be used in a function that returns a value.
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
        return answer.body["members"];
    }

    static std::vector<std::string> names_of(const json& listed) {
        std::vector<std::string> names;
        // The conversion to std::string throws on a null name, so this also requires a text for
        // each member.
        for (const auto& m : listed) names.push_back(m["name"]);
        return names;
    }
};

TEST_F(WorkAssignees, ThePersonalSpaceHasNoneAndReadsNothing) {
    use_space(personal);
    forget_requests();
    EXPECT_EQ(members(), json::array());
    EXPECT_TRUE(reads_of("team_members").empty());
    EXPECT_TRUE(reads_of("profiles").empty());
}

TEST_F(WorkAssignees, ActiveMembersWithTheirNamesRolesAndMe) {
    use_space(sales);
    // The caller's own row is written by hand because member() makes up a new id, and `me` is true
    // just for the row with profile_id.
    seed_rows("team_members", {{{"organization_id", org}, {"team_id", sales},
                                {"profile_id", profile_id}, {"role", "team_admin"}, {"status", "active"}}});
    const std::string bob = member({{"display_name", "  "}, {"email", " bob@example.com "}});
    member({{"display_name", "Gone"}}, "removed");
    member({{"display_name", "Ivy"}}, "invited");
    const std::string unread = member(nullptr, "active", nullptr);
    forget_requests();

    const json listed = members();
    EXPECT_EQ(listed, (json{{{"id", unread}, {"name", ""}, {"role", nullptr}, {"me", false}},
                            {{"id", profile_id}, {"name", "Ann"}, {"role", "team_admin"}, {"me", true}},
                            {{"id", bob}, {"name", "bob@example.com"}, {"role", "member"}, {"me", false}}}));

    const auto member_reads = reads_of("team_members");
    ASSERT_EQ(member_reads.size(), 1u);
    // The status condition is part of the query, so inactive rows are left out by the gateway and
    // do not use up the limit of 1000.
    EXPECT_EQ(member_reads[0], (QueryPairs{{"select", "profile_id,role"},
                                           {"team_id.eq", sales},
                                           {"status.eq", "active"},
                                           {"limit", "1000"}}));
    const auto profile_reads = reads_of("profiles");
    ASSERT_EQ(profile_reads.size(), 1u);
    ASSERT_EQ(profile_reads[0].size(), 3u);
    EXPECT_EQ(profile_reads[0][0], (std::pair<std::string, std::string>{"select", "id,display_name,email"}));
    EXPECT_EQ(profile_reads[0][1], (std::pair<std::string, std::string>{"limit", "1000"}));
    // The value is a list of generated ids, so just the key is compared. The size check above
    // makes the three indexes valid.
    EXPECT_EQ(profile_reads[0][2].first, "id.in");
}

TEST_F(WorkAssignees, NamesSortByTheirBytesAndEqualNamesKeepTheGatewayOrder) {
    use_space(sales);
    // Seeded out of order; "" first, capitals before lower case, Latin before Chinese.
    const std::string first_zoe = member({{"display_name", "zoe"}});
    member({{"display_name", "王五"}});
    member({{"display_name", "Zoe"}});
    member({{"display_name", "Émile"}});
    const std::string second_zoe = member({{"display_name", "zoe"}});
    member({{"display_name", ""}, {"email", nullptr}});
    member({{"display_name", "Adam"}});

    const json listed = members();
    // UTF-8 bytes decide: 'z' is 0x7A, "É" starts with 0xC3 and "王" with 0xE7, so "Émile" follows
    // "zoe" where a dictionary order would put it near "E".
    EXPECT_EQ(names_of(listed),
              (std::vector<std::string>{"", "Adam", "Zoe", "zoe", "zoe", "Émile", "王五"}));
    // The two "zoe" entries take places 3 and 4 in the order they were seeded, which an unstable
    // sort would not guarantee.
    EXPECT_EQ(listed[3]["id"], first_zoe);
    EXPECT_EQ(listed[4]["id"], second_zoe);
}

TEST_F(WorkAssignees, OnlyTheFirst1000ActiveMembersAreRead) {
    use_space(sales);
    json memberships = json::array(), rows = json::array(), profiles = json::array();
    for (int i = 0; i < 1005; ++i) {
        const std::string id = new_uuid_v4();
        memberships.push_back({{"profile_id", id}, {"organization_id", org}, {"team_id", sales}, {"role", "member"}});
        rows.push_back({{"organization_id", org}, {"team_id", sales}, {"profile_id", id}, {"role", "member"},
                        {"status", "active"}});
        // Four digits give M0000 to M1004, so each seeded profile has a name that is not empty.
        profiles.push_back({{"id", id}, {"display_name", fmt::format("M{:04}", i)}});
    }
    standin->seed({{"memberships", memberships}, {"rows", {{"team_members", rows}, {"profiles", profiles}}}});
    forget_requests();

    const json listed = members();
    EXPECT_EQ(listed.size(), 1000u);
    // The 1000 ids are spread over ten profile reads instead of being put into a single query.
    EXPECT_EQ(reads_of("profiles").size(), 10u);
    // A batch whose result was lost would leave its members with empty names, so this checks that
    // the results of all ten reads are merged.
    for (const auto& m : listed) EXPECT_FALSE(m["name"].get<std::string>().empty()) << m.dump();
}

TEST_F(WorkAssignees, AFailedReadAnswersTheGatewayError) {
    use_space(sales);
    member({{"display_name", "Bob"}});
    for (const char* table : {"team_members", "profiles"}) {
        // The fault is spent after one hit. In the second pass the team_members read works again,
        // and Bob gives the handler an id to look up, so the profiles read is the one that fails.
        standin->fault({{"path", fmt::format("*/{}", table)}, {"status", 500}, {"times", 1}});
        auto answer = call("GET", "works/assignees");
        EXPECT_EQ(answer.status, 502) << table << answer.body.dump();
        EXPECT_EQ(answer.body["error"], "corvane 服务出错了，请稍后再试") << table;
    }
}

}  // namespace
}  // namespace corvane
