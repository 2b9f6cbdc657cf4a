// Who may act on a mail: a mail hidden by its labels is refused alone and in a batch, whether the
// gateway hides it too or leaves that to the client; a read-only member is refused by the router
// and, when the router is bypassed, by the gateway.
#include <gtest/gtest.h>

#include "api/emails/handling.h"
#include "support/email_world.h"

namespace corvane {
namespace {

using test_support::EmailWorld;

using EmailGates = EmailWorld;

TEST_F(EmailGates, AHiddenMailIsRefusedAloneAndInABatchAndNothingIsWritten) {
    seed_members_only_label("board", {new_uuid_v4()});
    const std::string hidden = seed_mail({{"handling_state", "open"}, {"ai_labels", {" board "}}});
    struct Row {
        bool gateway_hides;
        const char* message;
    };
    // The gateway's own hiding leaves no row to read; without it the client's checks refuse.
    for (const Row& row : {Row{false, "未找到该邮件"}, Row{true, "邮件不存在"}}) {
        standin->control("PATCH", "settings", {{"hideMembersOnlyMail", row.gateway_hides}});
        auto alone = call("POST", "emails/" + hidden + "/state", R"({"action":"done"})");
        EXPECT_EQ(alone.status, 404) << row.gateway_hides;
        EXPECT_EQ(alone.body["error"], row.message) << row.gateway_hides;
        auto batch = call("POST", "emails/batch-state",
                          nlohmann::json{{"action", "done"}, {"ids", {hidden}}}.dump());
        ASSERT_EQ(batch.status, 200) << batch.raw.body;
        EXPECT_EQ(batch.body["results"][0]["error"], row.message) << row.gateway_hides;
        EXPECT_EQ(batch.body["results"][0]["status"], 404);
    }
    EXPECT_TRUE(requests_to("email_messages", "PATCH").empty());
    EXPECT_EQ(state_of(hidden), "open");

    // A members-only label that lists the member hides nothing.
    standin->control("PATCH", "settings", {{"hideMembersOnlyMail", false}});
    seed_members_only_label("mine", {profile_id});
    const std::string mine = seed_mail({{"handling_state", "open"}, {"ai_labels", {"mine"}}});
    EXPECT_EQ(call("POST", "emails/" + mine + "/state", R"({"action":"done"})").status, 200);
}

class ReadOnlyGates : public EmailWorld {
protected:
    std::string role() const override { return "viewer"; }
};

TEST_F(ReadOnlyGates, TheRouterAndTheGatewayBothRefuseAReadOnlyMember) {
    const std::string mail = seed_mail({{"handling_state", "open"}});
    auto alone = call("POST", "emails/" + mail + "/state", R"({"action":"done"})");
    EXPECT_EQ(alone.status, 403);
    EXPECT_EQ(alone.body["error"], "只读权限不能执行这个操作");
    auto batch = call("POST", "emails/batch-state",
                      nlohmann::json{{"action", "done"}, {"ids", {mail}}}.dump());
    EXPECT_EQ(batch.status, 403);
    EXPECT_TRUE(requests_to("email_messages", "PATCH").empty());

    auto bypassed = apply_handling_transition(state, context(), mail, "done", "",
                                              HandlingScope::email, false,
                                              [] { return std::chrono::system_clock::now(); });
    ASSERT_FALSE(bypassed);
    EXPECT_EQ(bypassed.error().status, 403);
    EXPECT_EQ(requests_to("email_messages", "PATCH").size(), 1u);
    EXPECT_EQ(state_of(mail), "open");
}

}  // namespace
}  // namespace corvane
