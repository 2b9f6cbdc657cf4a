// Token refresh against the gateway stand-in, on clocks the test moves.
#include "gateway/token_refresh.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/log_capture.h"
#include "support/session_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(ParseTokenReply, Rules) {
    const std::string refresh(32, 'r');
    // Builds a valid reply with padded tokens, then lets extra overwrite single fields, so each
    // case differs from a good reply only in what it names.
    auto reply = [&](json expires, json extra = json::object()) {
        json body = {{"access_token", " at "},
                     {"refresh_token", " " + refresh + " "},
                     {"expires_in", expires}};
        body.update(extra);
        return body;
    };
    struct Case {
        json body;
        bool accepted;
    };
    // The lifetime must be a whole number from 1 to 3600, as a JSON integer or as text; 60.0 is
    // refused for being a float. Only the boolean false under "success" rejects a reply, not the
    // text "false". Tokens are measured after trimming: 31 letters between two blanks are 33
    // characters raw, but still too short.
    const Case cases[] = {
        {reply(3600), true},
        {reply("3600"), true},
        {reply(" +60 "), true},
        {reply(1), true},
        {reply(0), false},
        {reply(3601), false},
        {reply("-5"), false},
        {reply(60.0), false},
        {reply(""), false},
        {reply("6O"), false},
        {reply(60, {{"success", false}}), false},
        {reply(60, {{"success", true}}), true},
        {reply(60, {{"success", "false"}}), true},
        {reply(60, {{"access_token", "   "}}), false},
        {reply(60, {{"access_token", 5}}), false},
        {reply(60, {{"refresh_token", " " + std::string(31, 'r') + " "}}), false},
        {reply(60, {{"refresh_token",
                     std::string(11, 'x') + "中文中文中文中文中文中文中文中文中文中文中"}}),
         true},
        {json::array({1}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_token_reply(c.body).has_value(), c.accepted) << c.body.dump();
    // Acceptance alone does not show what is kept, so this checks that both tokens lose their
    // padding and that the text "3600" becomes a number.
    auto parsed = parse_token_reply(reply("3600"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->access_token, "at");
    EXPECT_EQ(parsed->refresh_token, refresh);
    EXPECT_EQ(parsed->expires_in, 3600);
    // The lifetime is turned into a point in time by adding it to the current one: 100 + 3600 =
    // 3700.
    EXPECT_EQ(tokens_from_reply("e@x", *parsed, 100).access_expires_at, 3700);
}

class TokenRefresh : public test_support::SessionWorld {};

TEST_F(TokenRefresh, TokenWithMoreThanTwoMinutesLeftIsHandedOut) {
    // One second above the limit. Together with the next test, which uses exactly 120, this fixes
    // the rule: a token is renewed at 120 seconds left or fewer.
    sign_in_seeded(121);
    auto got = refresh_session(*session, *gateway);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, token);
    EXPECT_EQ(refresh_calls(), 0u);
}

TEST_F(TokenRefresh, DueTokenIsRenewedAndSaved) {
    sign_in_seeded(120);
    auto got = refresh_session(*session, *gateway);
    ASSERT_TRUE(got.has_value());
    EXPECT_NE(*got, token);
    ASSERT_EQ(refresh_calls(), 1u);
    auto request = standin->requests("*/desktop-session-refresh")[0];
    EXPECT_EQ(request["body"], (json{{"refresh_token", refresh_token}}));
    // The access token is being replaced, so it is not sent: the refresh token in the body is the
    // only credential of this call.
    EXPECT_FALSE(request["headers"].contains("authorization"));
    EXPECT_FALSE(request["headers"].contains("x-mail-session"));

    // The keyring entry is filed under the workflow address. Saving matters because the old
    // refresh token has been replaced, and a stored copy of it would be out of date.
    auto saved = parse_tokens(keyring->entries().at(gateway->workflow_base));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->email, email);
    EXPECT_EQ(saved->access_token, *got);
    EXPECT_NE(saved->refresh_token, refresh_token);  // the gateway rotates it
    EXPECT_EQ(saved->access_expires_at, time.unix + 3600);

    // The new token works with the gateway's own check, and the next call makes no refresh.
    auto tables = new_table_client(gateway->table_base);
    // A query with no filters is enough, since only the acceptance of the token is in question.
    EXPECT_TRUE(gateway_select(*tables, *got, "email_labels", GatewayQuery{}));
    EXPECT_EQ(refresh_session(*session, *gateway).value_or(""), *got);
    EXPECT_EQ(refresh_calls(), 1u);
}

TEST_F(TokenRefresh, TwoConcurrentDueRefreshesMakeOneCall) {
    sign_in_seeded(30);
    // The 500 ms delay keeps the first refresh in the air while the second caller arrives. A
    // second caller that comes late finds a token with 3600 seconds left, so one call is the right
    // count either way.
    standin->script({{"name", "desktop-session-refresh"},
                     {"reply",
                      {{"delayMs", 500},
                       {"body",
                        {{"success", true},
                         {"access_token", "fresh-access"},
                         {"refresh_token", std::string(40, 'n')},
                         {"expires_in", 3600}}}}}});
    // Each thread writes its own string, and both are read only after the joins, so no lock is
    // needed.
    std::string first, second;
    std::thread a([&] { first = refresh_session(*session, *gateway).value_or("failed"); });
    std::thread b([&] { second = refresh_session(*session, *gateway).value_or("failed"); });
    a.join();
    b.join();
    EXPECT_EQ(first, "fresh-access");
    EXPECT_EQ(second, "fresh-access");
    EXPECT_EQ(refresh_calls(), 1u);
}

TEST_F(TokenRefresh, RefusedRefreshSignsOut) {
    struct Case {
        const char* name;
        std::function<void(test_support::Standin&, const std::string&)> refuse;
    };
    const Case cases[] = {
        {"refresh token revoked (401 from the gateway's own check)",
         [](test_support::Standin& s, const std::string& refresh) {
             s.control("POST", "tokens/revoke", {{"refresh_token", refresh}});
         }},
        {"403",
         [](test_support::Standin& s, const std::string&) {
             s.script({{"name", "desktop-session-refresh"},
                       {"reply", {{"status", 403}, {"body", {{"success", false}}}}}});
         }},
    };
    for (const Case& c : cases) {
        // Signs in anew for each case, because the one before ended signed out.
        sign_in_seeded(60);
        sessions_ended = 0;
        c.refuse(*standin, refresh_token);
        // The callback is passed in and must run exactly once per refusal. The session in memory
        // and the keyring entry must be gone as well, or a restart could bring the refused tokens
        // back.
        auto got = refresh_session(*session, *gateway, access.session_ended);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().kind, SessionError::Kind::LoginRequired) << c.name;
        EXPECT_FALSE(is_signed_in(*session)) << c.name;
        EXPECT_EQ(keyring->entries().count(gateway->workflow_base), 0u) << c.name;
        EXPECT_EQ(sessions_ended, 1) << c.name;

        // With the session gone, the local API answers 401 with a code callers can test for,
        // unlike the failures that keep the session, which give 502 and no code.
        auto reply = valid_access_token(access);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().status, 401);
        EXPECT_EQ(reply.error().message, "请先登录");
        EXPECT_EQ(reply.error().code, "login_required");
    }
}

TEST_F(TokenRefresh, FailureBacksOffAndTheOldTokenLastsWhileItIsValid) {
    sign_in_seeded(60);
    // No "times" is given, so the connection keeps being dropped until the fault is deleted below.
    standin->fault({{"path", "*/desktop-session-refresh"}, {"drop", true}});
    // With 60 seconds left the token is due but still good, so a failed renewal is hidden from the
    // caller and the old token handed out.
    EXPECT_EQ(refresh_session(*session, *gateway).value_or(""), token);
    EXPECT_EQ(refresh_calls(), 1u);
    time.advance(10s);
    EXPECT_EQ(refresh_session(*session, *gateway).value_or(""), token);
    EXPECT_EQ(refresh_calls(), 1u);  // within 30 s of the failure: no call

    time.advance(30s);  // 40 s after the failure, 10 s of validity left
    // The fault has to go before the retry, which otherwise would fail like the first attempt.
    standin->control("DELETE", "faults");
    auto renewed = refresh_session(*session, *gateway);
    ASSERT_TRUE(renewed.has_value());
    EXPECT_NE(*renewed, token);
    EXPECT_EQ(refresh_calls(), 2u);
}

TEST_F(TokenRefresh, FailuresAfterExpiryAreReportedWithTheirReason) {
    struct Case {
        const char* name;
        // Each case fills one of the two and leaves the other null; the loop picks the route by
        // testing this one.
        json fault;   // on the refresh function
        json script;  // or a scripted reply
        std::string text;
    };
    const std::string kName = "desktop-session-refresh";
    // An HTTP error with a JSON body is quoted through its "error" field, and a body that is not
    // JSON is quoted as raw text. Tokens that break the rules of parse_token_reply get a text of
    // their own, though the HTTP call itself succeeded.
    const Case cases[] = {
        {"unusable tokens",
         nullptr,
         {{"body", {{"access_token", "a"}, {"refresh_token", "short"}, {"expires_in", 60}}}},
         kName + " 回的令牌不合要求"},
        {"other status",
         nullptr,
         {{"status", 500}, {"body", {{"error", "boom"}}}},
         kName + " 返回 HTTP 500：boom"},
        {"gateway code in a 200", {{"envelope", 50001}}, nullptr, kName + " 返回 HTTP 200："},
        {"not JSON",
         {{"status", 502}, {"bodyText", "<html>"}},
         nullptr,
         "Stonewick 工作流 " + kName + " 返回 HTTP 502，内容不是 JSON：<html>"},
    };
    for (const Case& c : cases) {
        // Faults and scripts both outlast a case, so each is cleared before the next is set.
        standin->control("DELETE", "faults");
        standin->control("DELETE", "scripts");
        time.advance(60s);  // past any earlier back-off
        // Signs in after moving the clock, with no time left. The old token can no longer cover
        // for the failure, so the error reaches the caller.
        sign_in_seeded(0);
        if (!c.fault.is_null()) {
            json fault = c.fault;
            fault["path"] = "*/" + kName;
            standin->fault(fault);
        } else {
            standin->script({{"name", kName}, {"reply", c.script}});
        }
        auto got = refresh_session(*session, *gateway);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().kind, SessionError::Kind::Failed) << c.name;
        EXPECT_EQ(got.error().text, c.text) << c.name;
        EXPECT_TRUE(is_signed_in(*session)) << c.name;  // a failure never signs out
    }

    test_support::LogCapture log;
    // The clock has not moved since the last case failed, so no new call is made. The local caller
    // gets only the general message, and the actual reason goes to the log.
    auto reply = valid_access_token(access);  // within the back-off now
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().status, 502);
    EXPECT_EQ(reply.error().message, "连不上 corvane 服务，请检查网络后重试");
    EXPECT_FALSE(reply.error().code.has_value());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[SESSION] desktop-session-refresh 刚失败过，稍后再续"});
}

TEST_F(TokenRefresh, SignedOutAnswersLoginRequiredWithoutACall) {
    store_session(*session, std::nullopt);
    auto got = refresh_session(*session, *gateway);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, SessionError::Kind::LoginRequired);
    EXPECT_EQ(refresh_calls(), 0u);
}

// A refresh answered after the session changed must not bring the old session back.
TEST_F(TokenRefresh, LateAnswerNeverUndoesASignOutOrANewSignIn) {
    const json fresh_reply = {{"success", true},
                              {"access_token", "late-access"},
                              {"refresh_token", std::string(40, 'l')},
                              {"expires_in", 3600}};
    struct Case {
        const char* name;
        json reply;
        bool sign_in_again;  // else sign out while the refresh is in the air
    };
    const Case cases[] = {
        {"renewal after sign-out", fresh_reply, false},
        {"renewal after a new sign-in", fresh_reply, true},
        {"refusal after a new sign-in", {{"success", false}, {"error", "SESSION_INVALID"}}, true},
    };
    for (const Case& c : cases) {
        sign_in_seeded(30);
        json reply = {{"delayMs", 700}, {"body", c.reply}};
        // The refusal case needs a real 401 to count as a refusal; the two renewals keep the
        // default status.
        if (c.reply.contains("error")) reply["status"] = 401;
        standin->script({{"name", "desktop-session-refresh"}, {"reply", reply}});
        tl::expected<std::string, SessionError> got;
        // Resets the count before the thread starts. Calls left from an earlier case would end the
        // wait below at once, and the session would change before the refresh was under way.
        standin->control("DELETE", "requests");
        std::thread refreshing([&] { got = refresh_session(*session, *gateway); });
        // The stand-in records the call on arrival and answers 700 ms later.
        while (refresh_calls() == 0) std::this_thread::sleep_for(10ms);
        // The new session has 3600 seconds left, so it is not due and can be handed out without
        // another refresh.
        Tokens other{"bob@example.com", "bob-access", time.unix + 3600, std::string(40, 'b')};
        if (c.sign_in_again)
            store_session(*session, other);
        else
            store_session(*session, std::nullopt);
        // Only after the join has the late answer been dealt with and may the result be read.
        refreshing.join();

        if (c.sign_in_again) {
            // The late answer, whether renewal or refusal, must leave the new session alone both
            // in memory and in the keyring. The waiting caller gets the new session's token, not
            // the one it asked to renew.
            EXPECT_EQ(session_tokens(*session), other) << c.name;
            EXPECT_EQ(got.value_or(""), "bob-access") << c.name;
            EXPECT_EQ(parse_tokens(keyring->entries().at(gateway->workflow_base)), other) << c.name;
        } else {
            // After a sign-out the renewed tokens are dropped: nothing is saved, and the caller is
            // told to sign in even though the gateway granted the renewal.
            EXPECT_FALSE(is_signed_in(*session)) << c.name;
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error().kind, SessionError::Kind::LoginRequired) << c.name;
            EXPECT_EQ(keyring->entries().count(gateway->workflow_base), 0u) << c.name;
        }
    }
}

TEST_F(TokenRefresh, NoGatewayAnswersNotConfigured) {
    GatewayAccess none;
    // A session is present but no gateway is set, so the answer is 503 with the missing-gateway
    // text and not a request to sign in.
    none.session = session;
    auto reply = valid_access_token(none);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().status, 503);
    EXPECT_EQ(reply.error().message, kGatewayMissingText);
}

}  // namespace
}  // namespace corvane
