// The role gates of every integration route, the function input made from a page body, and the
// one convention by which a platform function's answer becomes the local reply.
#include <gtest/gtest.h>

#include "api/integrations/gates.h"
#include "api/integrations/member_accounts.h"
#include "support/integration_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::IntegrationWorld;
using test_support::LogCapture;

class IntegrationGates : public IntegrationWorld {};

struct GatedRoute {
    const char* method;
    const char* path;
    bool account_admin;  // else team admin
    // The exact text of the 403 body. Routes may share one, as the saving and matching of accounts
    // do.
    const char* refusal;
};

// GET alerts/config has no row because a plain member may call it and gets a read-only mark
// instead of a refusal.
const GatedRoute kGatedRoutes[] = {
    {"GET", "tenant/im-apps", true, kImAppsRefusal},
    {"PUT", "tenant/im-apps", true, kImAppsRefusal},
    {"POST", "tenant/im-apps", true, kImAppsRefusal},
    {"DELETE", "tenant/im-apps?provider=feishu", true, kImAppsRefusal},
    // The router lets these through to the handler, whose own reason the member reads.
    {"PUT", "alerts/accounts", false, kBindAccountsRefusal},
    {"POST", "alerts/accounts", false, kBindAccountsRefusal},
    {"DELETE", "alerts/accounts?provider=feishu", false, kUnbindAccountsRefusal},
    {"POST", "alerts/channels", false, kChannelWriteRefusal},
    {"PUT", "alerts/config", false, kConfigSaveRefusal},
    {"POST", "alerts/config", false, kConfigActionRefusal},
    {"GET", "alerts/directory?type=member&q=a", false, kDirectoryRefusal},
};

TEST_F(IntegrationGates, EachRouteLetsThroughOnlyItsRoleAndNamesItsRefusal) {
    struct Roles {
        const char* team;
        const char* tenant;
        bool team_admin;
        bool account_admin;
    };
    // The two roles are independent: a team admin is no account admin, and an organization owner
    // or admin is no team admin. Role names are compared exactly, so "Owner" with a capital grants
    // nothing.
    const Roles kRoles[] = {
        {"team_admin", "member", true, false},  {"member", "member", false, false},
        {"viewer", "member", false, false},     {"member", "owner", false, true},
        {"member", "admin", false, true},       {"team_admin", "Owner", true, false},
    };
    for (const auto& roles : kRoles) {
        as(roles.team, roles.tenant);
        for (const auto& route : kGatedRoutes) {
            const bool allowed = route.account_admin ? roles.account_admin : roles.team_admin;
            // Clears the record before each call, so the zero checked below belongs to this route
            // and role pair alone.
            forget_requests();
            const auto answer = call(route.method, route.path, "{}");
            const std::string label = std::string(route.method) + " " + route.path + " as " +
                                      roles.team + "/" + roles.tenant;
            if (allowed) {
                // The body "{}" may well be turned down for another reason, such as a missing
                // provider, so an allowed role is checked by the absence of the role refusal and
                // not by a 200.
                EXPECT_NE(answer.body.value("error", ""), route.refusal) << label;
            } else {
                EXPECT_EQ(answer.status, 403) << label;
                EXPECT_EQ(answer.body, (json{{"error", route.refusal}})) << label;
                // The gate has to act before the platform is asked, not merely hide its answer.
                EXPECT_EQ(integration_calls(), 0u) << label;
            }
        }
    }
}

TEST_F(IntegrationGates, TheAccountHandlersNameTheirOwnRefusalBehindTheRouter) {
    as("member", "owner");
    struct Case {
        // The handlers are called by pointer, without the router, so a gate placed in front of
        // them cannot be what refuses.
        ApiReply (*handler)(const AppState&, const ApiRequest&);
        const char* method;
        const char* refusal;
    };
    const Case kCases[] = {
        {bind_member_im_account, "PUT", kBindAccountsRefusal},
        {member_im_account_action, "POST", kBindAccountsRefusal},
        {unbind_member_im_account, "DELETE", kUnbindAccountsRefusal},
    };
    for (const auto& c : kCases) {
        ApiRequest request;
        request.method = c.method;
        // The body is a usable request, which leaves the caller's role as the reason for the
        // refusal.
        request.body = R"({"action":"autoMatch","provider":"feishu"})";
        const ApiReply reply = c.handler(state, request);
        const auto* error = std::get_if<ApiError>(&reply.form);
        // Stops here when the reply has another form, since `error` is dereferenced next.
        ASSERT_NE(error, nullptr) << c.method;
        EXPECT_EQ(error->status, 403) << c.method;
        EXPECT_EQ(error->message, c.refusal) << c.method;
    }
    EXPECT_EQ(integration_calls(), 0u);
}

TEST_F(IntegrationGates, WithoutAGatewayTheContextErrorComesFirst) {
    // Opens the access without a gateway. No role is set in this test: the 503 has to come before
    // the role gate, or the page would show a refusal instead of the missing connection.
    state.access = open_gateway_access(std::nullopt, keyring);
    for (const auto& route : kGatedRoutes) {
        const auto answer = call(route.method, route.path, "{}");
        EXPECT_EQ(answer.status, 503) << route.path;
        EXPECT_EQ(answer.body.value("error", ""), kGatewayMissingText) << route.path;
    }
}

TEST(BuildActionInput, KeepsThePageKeysAndSetsOnlyTheAction) {
    struct Case {
        const char* label;
        // Keeps a request without a body apart from one with an empty body; both must give the
        // same input.
        std::optional<std::string_view> body;
        json expected;
    };
    // In the first case the page's "x" is replaced by "save", its token and space are dropped, and
    // `provider` and `n` stay with their types. A body that is no JSON object, or no JSON at all,
    // adds nothing and leaves the action alone, without an error.
    const Case kCases[] = {
        {"own action, token and space",
         R"({"action":"x","access_token":"t","space_id":"s","provider":"feishu","n":1.5})",
         {{"action", "save"}, {"provider", "feishu"}, {"n", 1.5}}},
        {"an array", "[1,2]", {{"action", "save"}}},
        {"no body", std::nullopt, {{"action", "save"}}},
        {"an empty body", "", {{"action", "save"}}},
        {"not JSON", "provider=feishu", {{"action", "save"}}},
        {"a text", R"("feishu")", {{"action", "save"}}},
        {"a number", "7", {{"action", "save"}}},
        {"null", "null", {{"action", "save"}}},
    };
    for (const auto& c : kCases) EXPECT_EQ(json(build_action_input(c.body, "save")), c.expected) << c.label;
}

TEST(ActionAnswer, IsJudgedAndRepliedByTheOneConvention) {
    // Must exist before the loop, because the line checked at the end is logged while the cases
    // run.
    LogCapture log;
    struct Case {
        const char* label;
        int status;
        json body;
        int reply_status;
        json reply;
    };
    // `success` must be a boolean and is removed from the reply; without it the answer becomes a
    // 502, except for the 404 that carries an error text. Statuses out of range are replaced: 42
    // with success gives 200, and 1200 gives 500. A missing or empty error on a failure gets the
    // general text. A non-null `code` is dropped: with 409 the function's text remains, with 500
    // the page gets a 502 and the general text. A null code counts as none and stays in the reply.
    const Case kCases[] = {
        {"204 with success true", 204, {{"success", true}}, 204, json::object()},
        {"success false, 200, no code", 200, {{"success", false}, {"n", 1}}, 200, {{"n", 1}}},
        {"below 100", 42, {{"success", true}}, 200, json::object()},
        {"success false with an error", 400, {{"success", false}, {"error", "坏了"}}, 400,
         {{"error", "坏了"}}},
        {"success false without an error", 400, {{"success", false}}, 400,
         {{"error", "操作失败，请稍后重试"}}},
        {"an empty error", 422, {{"success", false}, {"error", ""}}, 422,
         {{"error", "操作失败，请稍后重试"}}},
        {"1200", 1200, {{"success", true}, {"error", "x"}}, 500, {{"error", "x"}}},
        {"a code with 409", 409, {{"success", false}, {"code", "DUP"}, {"error", "重复了"}}, 409,
         {{"error", "重复了"}}},
        {"a code with 500", 500, {{"success", false}, {"code", "DUP"}, {"error", "重复了"}}, 502,
         {{"error", "corvane 服务暂时不可用，请稍后再试"}}},
        {"a null code", 200, {{"success", true}, {"code", nullptr}}, 200, {{"code", nullptr}}},
        {"no success", 200, {{"ok", true}}, 502, {{"error", "corvane 服务暂时不可用，请稍后再试"}}},
        {"success as a text", 200, {{"success", "true"}}, 502,
         {{"error", "corvane 服务暂时不可用，请稍后再试"}}},
        {"not an object", 200, json::array({1}), 502,
         {{"error", "corvane 服务暂时不可用，请稍后再试"}}},
        {"no success, 404 with an error", 404, {{"error", "没有这个"}}, 404,
         {{"error", "没有这个"}}},
    };
    for (const auto& c : kCases) {
        auto judged = judge_action_answer("desktop-im-app", c.status, c.body);
        // An answer that could not be judged is turned into a reply as well, so both outcomes are
        // checked as the page would receive them.
        HttpResponse response = build_response(judged ? action_reply(*judged) : ApiReply(judged.error()));
        EXPECT_EQ(response.status, c.reply_status) << c.label;
        // Parsing without exceptions turns a body that is not JSON into a discarded value, which
        // fails the comparison under its label instead of ending the test.
        EXPECT_EQ(json::parse(response.body, nullptr, false), c.reply) << c.label;
    }
    // The page got just the general text for the 500, so the log is where the function's own words
    // must survive.
    EXPECT_TRUE(log.contains("[STONEWICK] desktop-im-app 返回 HTTP 500：重复了"));
}

TEST_F(IntegrationGates, FunctionAnswersReachThePageThroughTheStandin) {
    as("team_admin", "member");
    struct Case {
        const char* label;
        json reply;
        int status;
        json body;
    };
    // A function's 201 is kept and not flattened to 200. The last case has status 200 and no
    // `success`, but its five-digit `code` makes it a connection error with a text of its own, not
    // the general 502 text seen in the table above.
    const Case kCases[] = {
        {"accepted", {{"status", 201}, {"body", {{"success", true}, {"members", json::array()}}}}, 201,
         {{"members", json::array()}}},
        {"a refusal with a code", {{"status", 409}, {"body", {{"success", false}, {"code", "X"}, {"error", "占用了"}}}},
         409, {{"error", "占用了"}}},
        {"another five-digit code", {{"status", 200}, {"body", {{"code", 50321}, {"message", "x"}}}}, 502,
         {{"error", "连不上 corvane 服务，请检查网络后重试"}}},
    };
    for (const auto& c : kCases) {
        // The directory search serves as the carrier because its answer comes from
        // `desktop-orvia`.
        standin->script({{"name", "desktop-orvia"}, {"reply", c.reply}});
        const auto answer = call("GET", "alerts/directory?type=member&q=x");
        EXPECT_EQ(answer.status, c.status) << c.label << " " << answer.raw.body;
        if (!c.body.is_null()) {
            EXPECT_EQ(answer.body, c.body) << c.label;
        }
    }
}

TEST_F(IntegrationGates, ASignInCodeOfTheFunctionSignsOut) {
    as("team_admin", "member");
    // The sign-in failure comes in two shapes, as a text in `error` or as a number in `code`; both
    // must end the session.
    for (const json& body : {json{{"success", false}, {"error", "SESSION_INVALID"}},
                             json{{"success", false}, {"code", 40110}}}) {
        // The first round removes the token, so each round has to sign in again or the second
        // would prove nothing.
        sign_in_seeded();
        standin->script({{"name", "desktop-orvia"}, {"reply", {{"status", 401}, {"body", body}}}});
        const auto answer = call("GET", "alerts/directory?type=member&q=x");
        EXPECT_EQ(answer.status, 401) << body;
        EXPECT_EQ(answer.body.value("code", ""), "login_required") << body;
        // The reply alone is not enough: the stored token must be gone too.
        EXPECT_FALSE(peek_access_token(*state.access.session)) << body;
    }
}

TEST_F(IntegrationGates, TheInputCarriesTheUsersTokenAndSpaceInPlaceOfThePages) {
    as("team_admin", "member");
    // Chooses the seeded team as the current space, so there is a real one to put in place of the
    // page's "other".
    save_current_space(state, team_id);
    call("PUT", "alerts/accounts",
         R"({"action":"autoMatch","access_token":"page","space_id":"other","provider":"feishu"})");
    auto inputs = function_inputs("desktop-alert-account");
    ASSERT_EQ(inputs.size(), 1u);
    // The method decides the action: a PUT sends "bind" although the page asked for "autoMatch".
    EXPECT_EQ(inputs[0]["action"], "bind");
    EXPECT_EQ(inputs[0]["provider"], "feishu");
    EXPECT_NE(inputs[0]["access_token"], "page");
    EXPECT_NE(inputs[0]["space_id"], "other");
}

}  // namespace
}  // namespace corvane
