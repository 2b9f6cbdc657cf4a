#include "api/attachment_passwords/password_exchange.h"

#include <gtest/gtest.h>

#include "api/mailbox_access/sealing.h"
#include "support/log_capture.h"
#include "support/mailbox_world.h"

namespace corvane {
namespace {

// A text distinct enough that finding it in a request, row or log line can only mean the password
// leaked there.
constexpr const char* kSecret = "Pa55-w0rd-of-the-bank";

// Enters as a plain member, so these calls are shown to work without a managing role.
class PasswordExchange : public test_support::MailboxWorld {
protected:
    void SetUp() override {
        MailboxWorld::SetUp();
        enter("member");
    }

    void script(const char* name, const nlohmann::json& reply) {
        standin->script({{"name", name}, {"reply", reply}});
    }
};

TEST_F(PasswordExchange, RememberedPasswordsComeBackAsCandidatesAndUsesAreCounted) {
    test_support::LogCapture log;
    const std::string keyword(150, 'k');
    // The keyword goes in with two blanks in front and 150 letters. It is sent trimmed and cut to
    // 100 characters.
    auto created = remember_attachment_password(state, "att-1", kSecret, false, "  " + keyword);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(*created, "created");
    // Without the blanks the keyword comes down to the same 100 letters, so this is the same
    // memory again and no second row is made.
    auto again = remember_attachment_password(state, "att-1", kSecret, false, keyword);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "skipped");
    auto sent = standin->requests("*/desktop-attachment-password-remember").at(0)["body"];
    EXPECT_EQ(sent["keyword"], std::string(100, 'k'));
    EXPECT_EQ(sent["team_wide"], false);
    EXPECT_EQ(sent["attachment_id"], "att-1");
    EXPECT_EQ(sent["client_key"].get<std::string>().size(), 43u);
    auto rows = rows_of("attachment_password_memory");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["created_by"], profile_id);

    auto candidates = fetch_attachment_password_candidates(state, "att-2");
    ASSERT_TRUE(candidates) << candidates.error().message;
    ASSERT_EQ(candidates->size(), 1u);
    EXPECT_EQ((*candidates)[0].id, rows[0]["id"]);
    EXPECT_EQ((*candidates)[0].password, kSecret);

    // The call returns nothing, so the counter in the stored row is the only sign that it worked.
    record_attachment_password_use(state, "att-2", (*candidates)[0].id);
    EXPECT_EQ(rows_of("attachment_password_memory")[0]["hit_count"], 1);

    // The password crossed the wire only sealed and was never written down.
    for (const auto& request : standin->requests("*")) {
        // The whole request is searched as text, so the password would be found in whatever field
        // it stood.
        EXPECT_EQ(request.dump().find(kSecret), std::string::npos) << request["path"];
    }
    EXPECT_FALSE(log.contains(kSecret));
    for (const auto& row : rows_of("attachment_password_memory")) EXPECT_EQ(row.dump().find(kSecret), std::string::npos);
}

// Separates replies that mean "no passwords" from those that are errors. A missing or empty
// `sealed` gives an empty list, while an error code, a refusal or a text that cannot be opened
// gives an error with a status.
TEST_F(PasswordExchange, CandidateRepliesThatAreNotAcceptedOrDoNotOpen) {
    // A second key pair whose private half the client under test does not have. What is sealed to
    // it is well formed and holds a valid document, so only opening it can fail.
    auto other = ClientKeyPair::generate();
    ASSERT_TRUE(other);
    auto foreign = standin->control("POST", "sealing/seal",
                                    {{"purpose", "attachment-candidates"},
                                     {"client_key", other->public_key_text()},
                                     {"plaintext", R"({"candidates":[{"id":"x","password":"y"}]})"}});
    struct Case {
        const char* name;
        nlohmann::json reply;
        int status;  // 0: an empty list
        const char* error;
    };
    // The code "50001" makes an error even beside `success` true. A refusal keeps its own status
    // and text; one that comes without a text gets 502 and a general message.
    const Case cases[] = {
        {"no sealed", {{"body", {{"success", true}}}}, 0, ""},
        {"an empty sealed", {{"body", {{"success", true}, {"sealed", ""}}}}, 0, ""},
        {"a five-digit code", {{"body", {{"success", true}, {"code", "50001"}}}}, 502, "连不上"},
        {"a refusal with its text", {{"status", 409}, {"body", {{"success", false}, {"error", "附件不在了"}}}}, 409,
         "附件不在了"},
        {"success false", {{"body", {{"success", false}}}}, 502, "corvane 服务暂时不可用，请稍后再试"},
        {"sealed to another key", {{"body", {{"success", true}, {"seal_key", foreign["seal_key"]}, {"sealed", foreign["sealed"]}}}},
         502, "附件密码服务暂时不可用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(kAttachmentPasswordCandidates, c.reply);
        // A new capture for each case, so a line from an earlier case cannot satisfy the check
        // below.
        test_support::LogCapture log;
        auto answer = fetch_attachment_password_candidates(state, "att-1");
        if (c.status == 0) {
            ASSERT_TRUE(answer) << answer.error().message;
            EXPECT_TRUE(answer->empty());
            continue;
        }
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().status, c.status);
        // Searched as a part, because some expected texts are only a piece of the full message.
        EXPECT_NE(answer.error().message.find(c.error), std::string::npos) << answer.error().message;
        if (std::string(c.name) == "sealed to another key") {
            EXPECT_TRUE(log.contains("[附件] desktop-attachment-password-candidates 回的密码解不开"));
        }
    }
}

// Covers refused remembering, the result text in its odd forms, and a use record that fails
// without troubling the caller.
TEST_F(PasswordExchange, FailuresOfRememberingAndOfTheUseRecord) {
    script(kAttachmentPasswordRemember, {{"status", 400}, {"body", {{"success", false}, {"error", "发件人不明"}}}});
    auto refused = remember_attachment_password(state, "att-1", kSecret, true, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 400);
    EXPECT_EQ(refused.error().message, "发件人不明");
    auto body = standin->requests("*/desktop-attachment-password-remember").at(0)["body"];
    EXPECT_EQ(body["team_wide"], true);
    // With no keyword given the field is left out of the body altogether, not sent as null.
    EXPECT_FALSE(body.contains("keyword"));

    script(kAttachmentPasswordRemember, {{"body", {{"success", true}, {"result", ""}}}});
    // An empty `result` is handed on as it is, whereas a missing one, below, reads as "created".
    // The "?" stands for a failed call, so a failure cannot be mistaken for either.
    EXPECT_EQ(remember_attachment_password(state, "att-1", kSecret, false, "  ").value_or("?"), "");
    script(kAttachmentPasswordRemember, {{"body", {{"success", true}}}});
    EXPECT_EQ(remember_attachment_password(state, "att-1", kSecret, false, std::nullopt).value_or("?"), "created");

    test_support::LogCapture log;
    script(kAttachmentPasswordUsed, {{"status", 500}, {"body", {{"error", "x"}}}});
    record_attachment_password_use(state, "att-1", "m-1");
    EXPECT_TRUE(log.contains("[附件] 记录自动使用附件密码失败：corvane 服务暂时不可用"));
    // "success" is not looked at for the use record.
    script(kAttachmentPasswordUsed, {{"body", {{"success", false}}}});
    // A second capture, because the first one already holds the failure line this check must not
    // find.
    test_support::LogCapture quiet;
    record_attachment_password_use(state, "att-1", "m-1");
    EXPECT_FALSE(quiet.contains("记录自动使用附件密码失败"));
}

}  // namespace
}  // namespace corvane
