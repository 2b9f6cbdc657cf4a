// POST inbox/read-all and GET open/mail/{reference} against the stand-in: the procedure's
// arguments and reply shapes, and references resolved in this space, entered in another, or not
// at all.
#include "api/inbox/mail_link.h"

#include <gtest/gtest.h>

#include "support/email_world.h"
#include "support/spaces_world.h"

namespace corvane {
namespace {

using nlohmann::json;

using ReadAll = test_support::EmailWorld;

TEST_F(ReadAll, TheMailboxArgumentAndTheReplyShapes) {
    struct Body {
        std::string text;
        json mailbox;
    };
    // Only a non-empty string names a mailbox. An empty body, a missing key, an empty string, a
    // number and text that isn't JSON all mean every mailbox, sent as null, and none of them is
    // answered as an error.
    const Body bodies[] = {{"", nullptr},
                           {"{}", nullptr},
                           {R"({"mailboxId":""})", nullptr},
                           {R"({"mailboxId":5})", nullptr},
                           {"not json", nullptr},
                           {R"({"mailboxId":"m1"})", "m1"}};
    for (const Body& body : bodies) {
        // Cleared on each round, so the single call counted below belongs to this body.
        forget_requests();
        auto answer = call("POST", "inbox/read-all", body.text);
        ASSERT_EQ(answer.status, 200) << body.text << answer.raw.body;
        const auto calls = standin->requests("*/rpc/mark_inbox_read");
        ASSERT_EQ(calls.size(), 1u) << body.text;
        // Compares the complete arguments, so one too many fails as well as a wrong one.
        EXPECT_EQ(calls[0]["body"], (json{{"p_organization_id", organization_id},
                                         {"p_team_id", team_id},
                                         {"p_profile_id", profile_id},
                                         {"p_mailbox_id", body.mailbox}}))
            << body.text;
    }
    seed_mail();
    seed_mail();
    EXPECT_EQ(call("POST", "inbox/read-all").raw.body, R"({"marked":2,"success":true})");

    // The count may come bare, in an array of one or under the procedure's name. A negative
    // number, a fraction, numeric text, two elements or null count as 0, and the request still
    // succeeds.
    const std::pair<json, int> replies[] = {
        {7, 7}, {json::array({7}), 7}, {{{"mark_inbox_read", 7}}, 7}, {-1, 0}, {2.5, 0},
        {"7", 0}, {json::array({7, 8}), 0}, {nullptr, 0}};
    for (const auto& [reply, marked] : replies) {
        standin->script({{"target", "rpc"}, {"name", "mark_inbox_read"}, {"reply", {{"body", reply}}}});
        auto answer = call("POST", "inbox/read-all");
        ASSERT_EQ(answer.status, 200) << reply.dump();
        EXPECT_EQ(answer.body["marked"], marked) << reply.dump();
        EXPECT_EQ(answer.body["success"], true);
    }
}

class OpenMail : public test_support::SpacesWorld {
protected:
    // Every test starts in the sales space. Entering it may already wake the sync, so the wait of
    // zero length takes up that signal; the one expected after a switch then comes from the switch
    // itself.
    void SetUp() override {
        SpacesWorld::SetUp();
        seed_spaces();
        auto entered = call("POST", "context/space", json{{"spaceId", sales}}.dump());
        ASSERT_EQ(entered.status, 200) << entered.raw.body;
        (void)state.sync_wake->wait_for(std::chrono::nanoseconds(0));
    }

    std::string mail_in(const std::string& team, const std::string& organization,
                        json fields = json::object()) {
        json row = {{"id", new_uuid_v4()}, {"organization_id", organization}, {"team_id", team}};
        row.update(fields);
        standin->control("POST", "rows/email_messages", row);
        return row["id"];
    }

    // Asks the running program through its shell endpoint, so a switch is checked by its effect
    // and not only by the reply.
    std::string active_space() {
        auto shell = call("GET", "desktop/shell?cached=1");
        return shell.body["activeTeamId"];
    }

    static constexpr const char* kNotFound = R"({"emailId":null,"switched":false})";
};

TEST_F(OpenMail, MalformedReferencesAskNothing) {
    // Setting up the spaces has already sent requests; they are dropped so that the final check
    // sees only those of this test.
    standin->control("DELETE", "requests");
    const std::string good = new_uuid_v4();
    // One character short, one too many, the right shape without hex digits, and free text. Each
    // gets the ordinary not-found answer.
    for (const std::string& reference :
         {good.substr(1), good + "a", std::string("zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz"),
          std::string("not-a-reference")}) {
        auto answer = call("GET", "open/mail/" + reference);
        EXPECT_EQ(answer.status, 200) << reference;
        EXPECT_EQ(answer.raw.body, kNotFound) << reference;
    }
    EXPECT_TRUE(standin->requests("*").empty());
}

TEST_F(OpenMail, ThisSpaceAnotherSpaceAndNone) {
    const std::string here = mail_in(sales, org);
    auto same = call("GET", "open/mail/" + here);
    EXPECT_EQ(same.body, (json{{"emailId", here}, {"switched", false}}));

    // A run of this space names its mail; a mail id that is also a run id resolves through the run.
    const std::string other = mail_in(sales, org);
    standin->control("POST", "rows/mail_workflow_runs",
                     {{"id", here}, {"organization_id", org}, {"team_id", sales}, {"email_id", other}});
    EXPECT_EQ(call("GET", "open/mail/" + here).body["emailId"], other);

    // The stored team id in other letter case is still this space.
    const std::string upper_team = mail_in(sales, org);
    std::string upper = sales;
    // The cast matters: toupper is undefined for negative values, and char may be signed.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    standin->control("POST", "rows/mail_workflow_runs",
                     {{"id", new_uuid_v4()}, {"organization_id", org}, {"team_id", upper}, {"email_id", upper_team}});
    auto runs = standin->control("GET", "rows/mail_workflow_runs");
    // Picks the run by position: entry 0 is the run added earlier in this test, entry 1 the one
    // with the upper-case team id.
    EXPECT_EQ(call("GET", "open/mail/" + runs[1]["id"].get<std::string>()).body["switched"], false);

    // A deleted mail in another space must not cause a switch; the active space is checked after
    // both misses.
    const std::string binned = mail_in(elsewhere, other_org, {{"deleted_at", "2026-03-01T00:00:00.000Z"}});
    EXPECT_EQ(call("GET", "open/mail/" + binned).raw.body, kNotFound);
    EXPECT_EQ(call("GET", "open/mail/" + new_uuid_v4()).raw.body, kNotFound);
    EXPECT_EQ(active_space(), sales);

    const std::string there = mail_in(elsewhere, other_org);
    const std::string job = new_uuid_v4();
    // Started before the switch, because leaving the space has to pause a running job.
    add_tidy_job(job, "running");
    auto switched = call("GET", "open/mail/" + there);
    ASSERT_EQ(switched.status, 200) << switched.raw.body;
    EXPECT_EQ(switched.body, (json{{"emailId", there}, {"switched", true}}));
    EXPECT_EQ(active_space(), elsewhere);
    EXPECT_EQ(tidy_job(job).first, "paused");
    // The switch must also have woken the sync; a wait of zero length succeeds only if the signal
    // is already there.
    EXPECT_TRUE(state.sync_wake->wait_for(std::chrono::nanoseconds(0)));
}

TEST_F(OpenMail, ASpaceOfOthersLooksLikeNothing) {
    // A mail of a team Ann does not belong to: the gateway hides it, so it matches nothing.
    const std::string foreign = mail_in(new_uuid_v4(), org);
    EXPECT_EQ(call("GET", "open/mail/" + foreign).raw.body, kNotFound);
    EXPECT_EQ(active_space(), sales);
}

TEST(MailLinkRows, AMailRowReadsLikeARunRow) {
    // The mail's id moves to email_id and id becomes null, so code written for run rows finds the
    // mail under the same key.
    EXPECT_EQ(rename_id_to_email_id({{"id", "m"}, {"team_id", "t"}}),
              (json{{"email_id", "m"}, {"id", nullptr}, {"team_id", "t"}}));
}

}  // namespace
}  // namespace corvane
