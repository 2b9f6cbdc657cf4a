// GET open/work/{id} through the scheme handler against the stand-in: which ids are looked up at
// all, when the space is switched (with the switch's own effects) and when the link stays
// unresolved. The stand-in's row access, not the client, hides works of teams the user is not in.
#include "api/works/open_work.h"

#include <gtest/gtest.h>

#include <string>

#include "works_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::QueryPairs;

const json kUnresolved = {{"workId", nullptr}, {"switched", false}};

std::string open_work_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

class OpenWork : public test_support::WorksWorld {
protected:
    void SetUp() override {
        WorksWorld::SetUp();
        ASSERT_EQ(call("GET", "desktop/shell").status, 200);
        job = new_uuid_v4();
        add_tidy_job(job, "running");
        (void)state.sync_wake->wait_for(std::chrono::nanoseconds(0));
    }

    // A work row in `team` of `organization`, seeded past the client.
    std::string work_in(const std::string& team, const std::string& organization,
                        std::string id = new_uuid_v4()) {
        seed_rows("works", {{{"id", id}, {"organization_id", organization}, {"team_id", team},
                             {"title", "Invoice"}, {"status", "todo"}}});
        return id;
    }

    json open(const std::string& id, int status = 200) {
        auto answer = call("GET", "open/work/" + id);
        EXPECT_EQ(answer.status, status) << id << answer.body.dump();
        return answer.body;
    }

    // The space is as it was: nothing remembered, the shell unchanged, no follow-up ran.
    void expect_space_kept(const std::string& active) {
        EXPECT_EQ(read("space").value_or(""), active == personal ? "" : active);
        EXPECT_EQ(cached_active_id(), active);
        EXPECT_EQ(tidy_job(job).first, "running");
        EXPECT_TRUE(registry_loaded());
    }

    std::string job;
};

TEST_F(OpenWork, IdsThatAreNoUuidAreUnresolvedWithoutAGateway) {
    const std::string id = new_uuid_v4();
    AppState bare;
    for (const std::string& text :
         {id.substr(1), id + "a", std::string(36, 'x'), id.substr(0, 8) + "x" + id.substr(9),
          std::string("0123456789abcdef0123456789abcdef"), std::string()}) {
        const ApiReply reply = open_work(bare, text);
        const auto* body = std::get_if<JsonReply>(&reply.form);
        ASSERT_NE(body, nullptr) << text;
        EXPECT_EQ(body->value, kUnresolved) << text;
    }
}

TEST_F(OpenWork, AWorkOfAnotherOfTheUsersTeamsSwitchesIntoIt) {
    // Seeded with an upper-case id: the reply gives the id exactly as the link wrote it.
    const std::string id = work_in(sales, org, open_work_upper(new_uuid_v4()));
    forget_requests();
    EXPECT_EQ(open(id), (json{{"workId", id}, {"switched", true}}));
    EXPECT_EQ(reads_of("works"),
              (std::vector<QueryPairs>{{{"select", "id,team_id"}, {"id.eq", id}, {"limit", "1"}}}))
        << "no scope condition";
    EXPECT_EQ(read("space"), sales);
    EXPECT_EQ(cached_active_id(), sales);
    EXPECT_EQ(tidy_job(job), (std::pair<std::string, std::string>("paused", "切换了空间，回到原空间后点继续")));
    EXPECT_FALSE(registry_loaded());
    EXPECT_TRUE(state.sync_wake->wait_for(std::chrono::nanoseconds(0)));
}

TEST_F(OpenWork, AWorkOfTheCurrentTeamDoesNotSwitchEvenWhenItsTeamIdDiffersInCase) {
    use_space(sales);
    job = new_uuid_v4();
    add_tidy_job(job, "running");
    state.mail_accounts->set_mail_accounts(
        "key", {{"m1", "ann@example.com", "connected", "pw", json::object()}});
    const std::size_t shells = shell_calls();

    const std::string same = work_in(sales, org);
    EXPECT_EQ(open(same), (json{{"workId", same}, {"switched", false}}));
    // The gateway's row access sees the upper-case team through a membership written that way.
    standin->seed({{"memberships",
                    {{{"profile_id", profile_id},
                      {"organization_id", org},
                      {"team_id", open_work_upper(sales)},
                      {"role", "member"}}}}});
    const std::string shouted = work_in(open_work_upper(sales), org);
    EXPECT_EQ(open(shouted), (json{{"workId", shouted}, {"switched", false}}));
    EXPECT_EQ(shell_calls(), shells);
    expect_space_kept(sales);
}

TEST_F(OpenWork, WorksTheUserMayNotReachAreUnresolved) {
    // A team the account no longer lists as a space, though its rows are still readable.
    const std::string old_team = new_uuid_v4();
    standin->seed({{"memberships", {{{"profile_id", profile_id}, {"organization_id", org},
                                     {"team_id", old_team}, {"role", "member"}}}},
                   {"rows", {{"teams", {{{"id", old_team}, {"organization_id", org}, {"name", "Old"},
                                         {"team_type", "general"}, {"status", "archived"}}}}}}});
    const std::string left = work_in(old_team, org);
    // A team of someone else: the gateway never shows its work.
    const std::string strangers = work_in(new_uuid_v4(), new_uuid_v4());
    const std::size_t shells = shell_calls();
    EXPECT_EQ(open(left), kUnresolved);
    EXPECT_EQ(shell_calls(), shells + 1) << "the row was seen and the switch refused";
    expect_space_kept(personal);
    for (const std::string& id : {strangers, new_uuid_v4()}) {
        EXPECT_EQ(open(id), kUnresolved) << id;
        expect_space_kept(personal);
    }
    EXPECT_EQ(shell_calls(), shells + 1);
}

TEST_F(OpenWork, AFailedReadIsTheReply) {
    const std::string id = work_in(sales, org);
    standin->fault({{"path", "*/works"}, {"status", 500}, {"times", 1}});
    EXPECT_EQ(open(id, 502)["error"], "corvane 服务出错了，请稍后再试");
    expect_space_kept(personal);
}

}  // namespace
}  // namespace corvane
