// AI workflow calls against the gateway stand-in.
#include "gateway/ai_workflow.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/session_world.h"
#include "base/uuid.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LogCapture;

// The first field is the workflow name that ends the request path, the second the prefix of
// derived request ids. The third, left out here, allows text data.
constexpr AiWorkflowSpec kDraft{"tessaline-reply-draft", "reply_draft"};

// Builds a reply with an explicit HTTP status. Scripts that give only a body are answered with
// status 200, as the log texts in the failure table show.
json scripted(int status, json body) { return json{{"status", status}, {"body", std::move(body)}}; }

class AiWorkflow : public test_support::SessionWorld {
protected:
    void SetUp() override {
        SessionWorld::SetUp();
        context.access_token = token;
        context.profile_id = profile_id;
        context.organization_id = organization_id;
        context.team_id = team_id;
        // The billing team is looked up through these tables before the workflow is called, which
        // is why a fault on the teams path can fail a run.
        context.tables = access.tables;
    }

    // The values are, in order, the team billed, the mode, the resource's type and id, and the
    // actor. They reach the request body as team_id, mode, resource.type, resource.id and
    // actor_id.
    AiCallFields fields(std::optional<std::string> actor = std::nullopt) const {
        return AiCallFields{team_id, "execute", "email", "mail-1", std::move(actor)};
    }

    tl::expected<json, ApiError> run(json input = {{"text", "hi"}},
                                     std::optional<std::string> id = std::nullopt,
                                     AiCallFields call = AiCallFields{}) {
        // An untouched AiCallFields has neither team nor mode and is replaced by the usual fields.
        // A call with an empty team but mode "execute" passes through unchanged, which the test of
        // the missing team number depends on.
        if (call.team_id.empty() && call.mode.empty()) call = fields();
        return run_ai_workflow(access, context, kDraft, std::move(call), std::move(input),
                               std::move(id));
    }

    void script(json reply) {
        standin->script({{"name", kDraft.workflow}, {"reply", std::move(reply)}});
    }

    // Returns the body of the latest request to the workflow. The check is an EXPECT because
    // ASSERT macros work only in functions returning void, so an empty list must be handled again
    // to keep back() from being called on it.
    json posted() {
        auto requests = standin->requests("*/tessaline-reply-draft");
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? json() : requests.back()["body"];
    }

    RequestContext context;
};

TEST_F(AiWorkflow, SuccessReturnsDataAndPostsTheOneRequestForm) {
    script({{"body", {{"success", true}, {"data", {{"draft", "Dear…"}}}}}});
    // The blanks around the given id are there to be trimmed: " abc " must be posted as "abc".
    auto data = run({{"text", "hi"}}, " abc ", fields("actor-1"));
    ASSERT_TRUE(data.has_value()) << data.error().message;
    EXPECT_EQ(*data, (json{{"draft", "Dear…"}}));
    EXPECT_EQ(posted(), (json{{"actor_id", "actor-1"},
                              {"input", {{"text", "hi"}}},
                              {"mode", "execute"},
                              {"request_id", "abc"},
                              {"resource", {{"id", "mail-1"}, {"type", "email"}}},
                              {"team_id", team_id},
                              {"tenant_id", organization_id}}));
    auto headers = standin->requests("*/tessaline-reply-draft").back()["headers"];
    EXPECT_EQ(headers["authorization"], "Bearer " + token);

    // The text "true" counts as success just like the boolean, while the number 1 is refused in
    // the failure table below.
    script({{"body", {{"success", "true"}, {"data", json::object()}}}});
    EXPECT_TRUE(run().has_value());
    EXPECT_TRUE(posted()["actor_id"].is_null());
}

TEST_F(AiWorkflow, RequestIds) {
    // Runs one successful call and returns the request id that was posted. Each call scripts its
    // own reply, so the calls in this test can follow each other in any order.
    auto id_of = [&](json input, std::optional<std::string> given, AiCallFields call) {
        script({{"body", {{"success", true}, {"data", json::object()}}}});
        EXPECT_TRUE(run(std::move(input), std::move(given), std::move(call)));
        return posted()["request_id"].get<std::string>();
    };
    // A caller's id is cut, not refused: 250 characters go in and the first 200 are posted.
    std::string long_id(250, 'x');
    EXPECT_EQ(id_of({}, long_id, fields()), std::string(200, 'x'));
    // The three bytes are an ideographic space in UTF-8, so trimming must cover Unicode blanks as
    // well as the ASCII space and tab.
    EXPECT_EQ(id_of({}, "\xe3\x80\x80 id \t", fields()), "id");

    // An id of blanks counts as no id, so one is derived: the 12 characters of "reply_draft:" and
    // 64 more, 76 in all.
    std::string derived = id_of(json::parse(R"({"a":1,"b":[1,{"y":2,"x":1}]})"), "   ", fields());
    ASSERT_EQ(derived.size(), std::string("reply_draft:").size() + 64);
    EXPECT_TRUE(derived.starts_with("reply_draft:"));
    // The same input with its keys in another order, at both levels, must give the same id, so a
    // repeated call is recognised. A missing id is treated like the blank one above.
    EXPECT_EQ(id_of(json::parse(R"({"b":[1,{"x":1,"y":2}],"a":1})"), std::nullopt, fields()),
              derived);
    // Only the value of "a" differs, 2 instead of 1, and that is enough for another id.
    EXPECT_NE(id_of(json::parse(R"({"a":2,"b":[1,{"x":1,"y":2}]})"), std::nullopt, fields()),
              derived);
    // Another actor or another team never shares the id.
    EXPECT_NE(
        id_of(json::parse(R"({"a":1,"b":[1,{"x":1,"y":2}]})"), std::nullopt, fields("someone")),
        derived);
    // The second team needs a row in the same organization, because a team that is unknown or
    // belongs elsewhere is refused before anything is posted, and there would be no id to compare.
    std::string other_team = new_uuid_v4();
    standin->control("POST", "rows/teams",
                     {{"id", other_team}, {"organization_id", organization_id}, {"name", "U"}});
    standin->control("POST", "memberships",
                     {{"profile_id", profile_id},
                      {"organization_id", organization_id},
                      {"team_id", other_team},
                      {"role", "member"}});
    AiCallFields in_other = fields();
    in_other.team_id = other_team;
    EXPECT_NE(id_of(json::parse(R"({"a":1,"b":[1,{"x":1,"y":2}]})"), std::nullopt, in_other),
              derived);
}

// The team is checked before the request id exists and before the workflow is called. Every
// refusal here therefore carries no request_id and leaves no request on a workflow path.
TEST_F(AiWorkflow, BillingTeamMustBeAnActiveTeamOfTheOrganization) {
    std::string foreign_org = new_uuid_v4();
    std::string foreign_team = new_uuid_v4();
    std::string inactive_team = new_uuid_v4();
    standin->control(
        "POST", "rows/teams",
        json::array({{{"id", foreign_team}, {"organization_id", foreign_org}, {"name", "F"}},
                     {{"id", inactive_team},
                      {"organization_id", organization_id},
                      {"name", "I"},
                      {"status", "archived"}}}));
    // The profile is made a member of both unsuitable teams, so the refusals come from the team's
    // organization or status and not from a missing membership.
    for (const auto& [org, team] :
         {std::pair{foreign_org, foreign_team}, std::pair{organization_id, inactive_team}}) {
        standin->control("POST", "memberships",
                         {{"profile_id", profile_id},
                          {"organization_id", org},
                          {"team_id", team},
                          {"role", "member"}});
    }
    struct Case {
        std::string team;
        const char* message;
    };
    for (const Case& c :
         {Case{"", "AI 业务调用缺少团队编号"}, Case{foreign_team, "团队与付款账号不匹配"},
          Case{inactive_team, "团队与付款账号不匹配"},
          Case{new_uuid_v4(), "团队与付款账号不匹配"}}) {
        // Clears the requests recorded by the setup and the previous case, so that the checks
        // below see this case only.
        standin->control("DELETE", "requests");
        AiCallFields call = fields();
        call.team_id = c.team;
        auto got = run({}, std::nullopt, call);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().status, 400);
        EXPECT_EQ(got.error().code, "AI_REQUEST_INVALID");
        EXPECT_EQ(got.error().message, c.message);
        EXPECT_FALSE(got.error().request_id.has_value());
        EXPECT_TRUE(standin->requests("*/tessaline-*").empty());
        // An empty team is refused without any request at all; the other cases may query the
        // gateway to learn about the team.
        if (c.team.empty()) {
            EXPECT_TRUE(standin->requests("*").empty());
        }
    }
    // When the lookup itself fails, the caller is not blamed: the 500 becomes a 502 with the
    // general service message instead of the 400 for a mismatch. There is still no request id.
    standin->fault({{"path", "*/teams"}, {"times", 1}, {"status", 500}});
    auto got = run();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().status, 502);
    EXPECT_EQ(got.error().message, "corvane 服务出错了，请稍后再试");
    EXPECT_FALSE(got.error().request_id.has_value());
}

// Only a workflow that declares it may answer with a text holding its object; an array, a
// number or null is refused all the same, and every other workflow keeps refusing texts.
TEST_F(AiWorkflow, TextDataPassesOnlyWhereTheWorkflowAllowsIt) {
    // The third field is what permits text data; everything else equals kDraft, so a difference in
    // outcome comes from that flag alone.
    constexpr AiWorkflowSpec kTextual{"tessaline-reply-draft", "reply_draft", true};
    struct Case {
        json data;
        bool textual;
        bool passes;
    };
    // A permitted text is handed on exactly as received, code fence included, and even when it
    // holds no JSON. Reading an object out of it is left to the caller.
    const Case cases[] = {
        {"```json\n{\"a\": 1}\n```", true, true},
        {"not even json", true, true},
        {"{\"a\": 1}", false, false},
        {json::array({1}), true, false},
        {42, true, false},
        {nullptr, true, false},
        {json::object(), true, true},
    };
    for (const Case& c : cases) {
        script({{"body", {{"success", true}, {"data", c.data}}}});
        // Calls run_ai_workflow directly because run() is bound to kDraft.
        auto data = run_ai_workflow(access, context, c.textual ? kTextual : kDraft, fields(),
                                    json{{"text", "hi"}}, "rid-text");
        if (c.passes) {
            ASSERT_TRUE(data.has_value()) << c.data.dump();
            EXPECT_EQ(*data, c.data);
        } else {
            ASSERT_FALSE(data.has_value()) << c.data.dump();
            EXPECT_EQ(data.error().code, "AI_RESULT_INVALID") << c.data.dump();
            EXPECT_EQ(data.error().status, 502);
        }
    }
}

// Every row of the failure table after the request id exists.
TEST_F(AiWorkflow, FailuresMapToAiErrors) {
    // Each row sets either script or fault and leaves the other null; the loop below picks by
    // whether fault is null.
    struct Case {
        const char* name;
        json script;  // a scripted reply
        json fault;   // or a fault on the workflow
        std::uint16_t status;
        const char* code;
        std::string message;
        std::string log;  // the start of the one log line, or empty
    };
    // Log lines about a call begin with the workflow name and request id, so the id "rid-1" passed
    // to run() below must match this text.
    const std::string p = "[AI] tessaline-reply-draft rid-1";
    // Longer than the 300 characters an error message may have, so the row that uses it expects a
    // cut text.
    const std::string long_message(400, 'm');
    // The resulting status follows the AI code, not the HTTP status: HTTP 500 with AI_TIMEOUT
    // gives 504, and HTTP 400 with the unknown WHATEVER gives 503. Gateway code 40300 fails the
    // call even though success is true. The message is trimmed for the caller, "  busy  " to
    // "busy", but logged as it came. Unusable data gives 502 and logs nothing.
    const Case cases[] = {
        {"unreachable",
         nullptr,
         {{"drop", true}},
         503,
         "AI_SERVICE_UNAVAILABLE",
         "AI 服务暂时不可用，请稍后再试",
         p + "：请求 Stonewick 工作流 tessaline-reply-draft 失败: "},
        {"not JSON",
         nullptr,
         {{"status", 200}, {"bodyText", "<html>"}},
         503,
         "AI_SERVICE_UNAVAILABLE",
         "AI 服务暂时不可用，请稍后再试",
         p + "：Stonewick 工作流 tessaline-reply-draft 返回 HTTP 200，内容不是 JSON：<html>"},
        {"oversized",
         nullptr,
         {{"oversizeBytes", 11 * 1024 * 1024}},
         503,
         "AI_SERVICE_UNAVAILABLE",
         "AI 服务暂时不可用，请稍后再试",
         p + "：读取 Stonewick 响应失败: "},
        {"gateway code",
         {{"body", {{"success", true}, {"code", 40300}, {"data", json::object()}}}},
         nullptr,
         503,
         "AI_SERVICE_UNAVAILABLE",
         "AI 服务暂时不可用，请稍后再试",
         p + " 被网关拦下：Unavailable(40300)"},
        {"data not an object",
         {{"body", {{"success", true}, {"data", json::array()}}}},
         nullptr,
         502,
         "AI_RESULT_INVALID",
         "AI 服务没有返回有效业务结果",
         ""},
        {"data missing",
         {{"body", {{"success", true}}}},
         nullptr,
         502,
         "AI_RESULT_INVALID",
         "AI 服务没有返回有效业务结果",
         ""},
        {"success 1",
         {{"body", {{"success", 1}, {"data", json::object()}}}},
         nullptr,
         503,
         "AI_SERVICE_UNAVAILABLE",
         "AI 服务暂时不可用，请稍后再试",
         p + " 返回 HTTP 200：AI_SERVICE_UNAVAILABLE null"},
        {"success with status 500",
         scripted(500, {{"success", true}, {"code", "AI_TIMEOUT"}, {"message", "slow"}}), nullptr,
         504, "AI_TIMEOUT", "slow", p + " 返回 HTTP 500：AI_TIMEOUT \"slow\""},
        {"rate limited with blanks",
         scripted(429, {{"success", false}, {"code", "AI_RATE_LIMITED"}, {"message", "  busy  "}}),
         nullptr, 429, "AI_RATE_LIMITED", "busy",
         p + " 返回 HTTP 429：AI_RATE_LIMITED \"  busy  \""},
        {"rate limited without message",
         scripted(429, {{"success", false}, {"code", "AI_RATE_LIMITED"}}), nullptr, 429,
         "AI_RATE_LIMITED", "AI 服务繁忙，请稍后再试", p + " 返回 HTTP 429：AI_RATE_LIMITED null"},
        {"code outside the table",
         scripted(400, {{"success", false}, {"code", "WHATEVER"}, {"message", long_message}}),
         nullptr, 503, "AI_SERVICE_UNAVAILABLE", std::string(300, 'm'),
         p + " 返回 HTTP 400：WHATEVER \""},
        {"forbidden", scripted(403, {{"success", false}, {"code", "AI_FORBIDDEN"}}), nullptr, 403,
         "AI_FORBIDDEN", "你不能使用这个账户的 AI 功能", p + " 返回 HTTP 403：AI_FORBIDDEN null"},
    };
    for (const Case& c : cases) {
        if (!c.fault.is_null()) {
            json fault = c.fault;
            // The fault is limited to the workflow's path, so the team lookup before it still
            // succeeds, and to one use, so it cannot spill into the next row.
            fault["path"] = "*/tessaline-reply-draft";
            fault["times"] = 1;
            standin->fault(fault);
        } else {
            script(c.script);
        }
        // A new capture for each row keeps the count of log lines to that row alone.
        LogCapture log;
        auto got = run({}, "rid-1");
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().status, c.status) << c.name;
        EXPECT_EQ(got.error().code, c.code) << c.name;
        EXPECT_EQ(got.error().message, c.message) << c.name;
        EXPECT_EQ(got.error().request_id, "rid-1") << c.name;
        auto lines = log.lines();
        if (c.log.empty()) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            // Only the beginning is compared, because some lines end in details that vary, such as
            // the transport's own error text.
            EXPECT_TRUE(lines[0].starts_with(c.log)) << c.name << ": " << lines[0];
            // The access token is sent with each call and must not show up in the log.
            EXPECT_EQ(lines[0].find(token), std::string::npos);
        }
    }
}

TEST_F(AiWorkflow, TimeOutAnswersUncertain) {
    // Works on a copy of the client with its own agent, so the short limit of 400 ms does not
    // change the fixture's gateway. Only access is pointed at the copy.
    auto quick = std::make_shared<GatewayClient>(*gateway);
    quick->agent = std::make_shared<HttpAgent>(
        HttpAgentSettings{std::chrono::milliseconds(400), std::chrono::seconds(15), 3, 10});
    access.gateway = quick;
    standin->fault({{"path", "*/tessaline-reply-draft"}, {"times", 1}, {"hang", true}});
    auto got = run({}, "rid-2");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().status, 504);
    // A request that got no answer may still have been carried out, so this code differs from the
    // AI_TIMEOUT a workflow reports itself, though both have status 504. The request id stays in
    // the error so that the result can be asked for later.
    EXPECT_EQ(got.error().code, "AI_TIMEOUT_UNCERTAIN");
    EXPECT_EQ(got.error().message, "AI 服务响应超时，请稍后查询处理结果");
    EXPECT_EQ(got.error().request_id, "rid-2");
}

TEST_F(AiWorkflow, SessionRefusalEndsTheSession) {
    // A refusal is recognised in three forms: a numeric code even beside success true, the code as
    // text, and the error name SESSION_INVALID without a code.
    for (json body : {json{{"code", 40110}, {"success", true}}, json{{"code", "40111"}},
                      json{{"success", false}, {"error", "SESSION_INVALID"}}}) {
        // The previous round ended the session, so each round signs in again and resets the
        // counter; otherwise the check for exactly one ending would mean nothing.
        sign_in_seeded(3600);
        sessions_ended = 0;
        script({{"body", body}});
        auto got = run({}, "rid-3");
        ASSERT_FALSE(got.has_value()) << body.dump();
        EXPECT_EQ(got.error().status, 401);
        EXPECT_EQ(got.error().code, "login_required");
        EXPECT_EQ(got.error().message, "请先登录");
        EXPECT_EQ(got.error().request_id, "rid-3");
        EXPECT_FALSE(is_signed_in(*session)) << body.dump();
        EXPECT_EQ(sessions_ended, 1);
    }
    // The gateway code 1234 and the text "4011a" are no gateway codes.
    for (json code : {json(1234), json("4011a"), json(100000)}) {
        script({{"body", {{"success", true}, {"code", code}, {"data", json::object()}}}});
        EXPECT_TRUE(run().has_value()) << code.dump();
    }
}

TEST(AiErrors, MapAndPageTexts) {
    ApiError limited = map_ai_error("AI_RATE_LIMITED", std::nullopt);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.message, "AI 服务繁忙，请稍后再试");
    // A blank message counts as none and gives way to the code's own text.
    EXPECT_EQ(map_ai_error("AI_REQUEST_CONFLICT", "   ").message, "AI 请求状态冲突，请刷新后重试");
    // Codes are compared with their case, so the lower-case name is unknown and falls to the
    // general code.
    EXPECT_EQ(map_ai_error("ai_timeout", std::nullopt).code, "AI_SERVICE_UNAVAILABLE");

    ApiError timeout = map_ai_error("AI_TIMEOUT", std::nullopt);
    EXPECT_EQ(ai_error_message_pair("en", timeout).message,
              "This plan is too large. Shorten the request and try again");
    // Only the exact text "en" selects English; "EN" and an empty language get the Chinese text.
    for (const char* language : {"EN", "zh", ""})
        EXPECT_EQ(ai_error_message_pair(language, timeout).message, "方案较复杂，请精简要求后重试");
    // Choosing the language may replace the message only: status, code and request id must come
    // through unchanged.
    ApiError with_id = with_request_id(map_ai_error("AI_FORBIDDEN", std::nullopt), "r");
    ApiError paired = ai_error_message_pair("en", with_id);
    EXPECT_EQ(paired.status, 403);
    EXPECT_EQ(paired.request_id, "r");
    EXPECT_EQ(paired.code, "AI_FORBIDDEN");
    // An error without an AI code has no pair of texts, so its own message stays.
    ApiError plain = api_error_with_status(500, "x");
    EXPECT_EQ(ai_error_message_pair("en", plain).message, "x");
}

}  // namespace
}  // namespace corvane
