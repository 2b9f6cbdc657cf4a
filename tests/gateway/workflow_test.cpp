// Workflow posts and named-function calls against the gateway stand-in.
#include "gateway/workflow.h"

#include <gtest/gtest.h>

#include <thread>

#include "gateway/token_refresh.h"
#include "support/log_capture.h"
#include "support/session_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LogCapture;
using namespace std::chrono_literals;

// The tests share the members of the base fixture: `standin` answers and records the posts,
// `access` is what `call_workflow` works on, and `session`, `token`, `keyring` and
// `sessions_ended` show what a call did to the sign-in.
class Workflow : public test_support::SessionWorld {
protected:
    json last_request(const std::string& name) {
        auto requests = standin->requests("*/workflow/*/" + name);
        // `EXPECT_`, not `ASSERT_`: a fatal assertion returns void and would not compile in a
        // function that returns json. The next line therefore has to handle the empty list itself,
        // because `back()` needs an element.
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? json() : requests.back();
    }
};

TEST_F(Workflow, PostSendsItsHeadersAndReadsRetryAfter) {
    struct Case {
        std::optional<std::string> header;
        // The parsed wait; `std::nullopt` stands both for an absent header and for one that is not
        // a usable count of seconds.
        std::optional<std::uint64_t> seconds;
    };
    // Surrounding blanks and a plus sign are accepted, so " +5 " gives 5. A date, a negative
    // number and 99999999999999999999, which exceeds the 64-bit maximum of about 1.8e19, each give
    // no value rather than an error.
    for (const Case& c :
         {Case{"30", 30}, Case{" +5 ", 5}, Case{"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
          Case{"-1", std::nullopt}, Case{"99999999999999999999", std::nullopt},
          Case{std::nullopt, std::nullopt}}) {
        json reply = {{"status", 503}, {"body", {{"success", false}, {"code", "BUSY"}}}};
        if (c.header) reply["headers"] = {{"retry-after", *c.header}};
        standin->script({{"name", "tessaline-test"}, {"reply", reply}});
        auto got = post_workflow(*gateway, "tessaline-test", {{"x", 1}}, token);
        ASSERT_TRUE(got.has_value()) << got.error().full_text();
        // An HTTP error status with a JSON body is a value, not a failure: `post_workflow` hands
        // the 503 on and leaves judging it to its caller.
        EXPECT_EQ(got->status, 503);
        EXPECT_EQ(got->retry_after, c.seconds) << c.header.value_or("(none)");
        EXPECT_EQ(got->body["code"], "BUSY");
    }
    auto headers = last_request("tessaline-test")["headers"];
    EXPECT_EQ(headers["authorization"], "Bearer " + token);
    EXPECT_EQ(headers["x-mail-session"], token);
    EXPECT_EQ(headers["x-corvane-version"], CORVANE_VERSION);
    EXPECT_EQ(headers["content-type"], "application/json");

    // Without a token the post must leave out both headers that carry it, not send them empty;
    // asking for a login code happens before there is a session.
    ASSERT_TRUE(
        post_workflow(*gateway, kLoginCodeRequest, {{"email", "x@example.com"}}, std::nullopt));
    headers = last_request(kLoginCodeRequest)["headers"];
    EXPECT_FALSE(headers.contains("authorization"));
    EXPECT_FALSE(headers.contains("x-mail-session"));
}

// A function posted while a page request is answered carries that page's language; scopes nest,
// and outside them (background rounds) no language is claimed.
TEST_F(Workflow, PostCarriesThePageLanguageOfItsScope) {
    // Posts once and reports the language that post carried. The `contains` check comes first
    // because `operator[]` on a missing key would insert null, and reading that as a string
    // throws.
    const auto sent_language = [&]() -> std::optional<std::string> {
        EXPECT_TRUE(post_workflow(*gateway, "tessaline-test", json::object(), token));
        auto headers = last_request("tessaline-test")["headers"];
        if (!headers.contains("x-ui-lang")) return std::nullopt;
        return headers["x-ui-lang"].get<std::string>();
    };
    EXPECT_EQ(sent_language(), std::nullopt);
    {
        const PageLanguageScope english("en");
        EXPECT_EQ(sent_language(), "en");
        {
            const PageLanguageScope chinese("zh");
            EXPECT_EQ(sent_language(), "zh");
        }
        // Leaving the inner block destroys the "zh" scope, which must bring back "en" rather than
        // clear the language.
        EXPECT_EQ(sent_language(), "en");
        // Starts with a value that is neither a language nor `std::nullopt`, so the check below
        // passes only if the thread really wrote its answer.
        std::optional<std::string> elsewhere = "unset";
        // The language belongs to the thread that opened the scope: another thread sees none even
        // while "en" is active here. Joining first makes `elsewhere` safe to read.
        std::thread([&] { elsewhere = current_page_language(); }).join();
        EXPECT_EQ(elsewhere, std::nullopt);
    }
    EXPECT_EQ(sent_language(), std::nullopt);
}

TEST_F(Workflow, PostFailures) {
    struct Case {
        const char* name;
        json fault;
        std::string text;  // the error with its causes, or its beginning
        // True when `text` must match completely; false when the end of the message depends on the
        // lower-level cause and only the beginning is compared.
        bool whole;
    };
    // A body that is not JSON is an error whatever the status, so 200 and 500 read alike, and an
    // empty body leaves nothing after the colon. The oversized reply is 11 * 1024 * 1024 =
    // 11534336 bytes, above the limit of 10485760.
    const Case cases[] = {
        {"not JSON",
         {{"status", 200}, {"bodyText", "OK"}},
         "Stonewick 工作流 tessaline-x 返回 HTTP 200，内容不是 JSON：OK",
         true},
        {"empty body",
         {{"status", 500}, {"bodyText", ""}},
         "Stonewick 工作流 tessaline-x 返回 HTTP 500，内容不是 JSON：",
         true},
        {"oversized",
         {{"oversizeBytes", 11 * 1024 * 1024}},
         "读取 Stonewick 响应失败: the reply body is longer than 10485760 bytes",
         true},
        {"dropped", {{"drop", true}}, "请求 Stonewick 工作流 tessaline-x 失败: ", false},
        {"redirect",
         {{"redirect", "http://127.0.0.1:1/"}},
         "请求 Stonewick 工作流 tessaline-x 失败: ",
         false},
    };
    for (const Case& c : cases) {
        // The cases are const, so the path and the count are added to a copy.
        json fault = c.fault;
        fault["path"] = "*/tessaline-x";
        fault["times"] = 1;
        standin->fault(fault);
        auto got = post_workflow(*gateway, "tessaline-x", json::object(), token);
        ASSERT_FALSE(got.has_value()) << c.name;
        if (c.whole)
            EXPECT_EQ(got.error().full_text(), c.text) << c.name;
        else
            EXPECT_TRUE(got.error().full_text().starts_with(c.text)) << got.error().full_text();
    }
    // The counterpart to the failures above: a 404 whose body is JSON arrives as a reply with its
    // status.
    standin->fault(
        {{"path", "*/tessaline-x"}, {"times", 1}, {"status", 404}, {"body", {{"error", "nope"}}}});
    auto answered = post_workflow(*gateway, "tessaline-x", json::object(), token);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->status, 404);
}

TEST_F(Workflow, TimeLimitEndsAHangingPost) {
    // Works on a copy, so the short time limit applies to this client and the fixture's `gateway`
    // keeps its own agent.
    GatewayClient quick = *gateway;
    quick.agent = std::make_shared<HttpAgent>(
        HttpAgentSettings{std::chrono::milliseconds(400), std::chrono::seconds(15), 3, 10});
    standin->fault({{"path", "*/tessaline-x"}, {"times", 1}, {"hang", true}});
    auto got = post_workflow(quick, "tessaline-x", json::object(), token);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().full_text().find("timed out"), std::string::npos)
        << got.error().full_text();
}

TEST_F(Workflow, CallAddsTheTokenAndTheRememberedSpace) {
    std::optional<std::string> remembered = "11111111-2222-4333-8444-555555555555";
    // Captures by reference, so the `reset()` further down changes what later calls see without
    // installing a new function.
    access.current_space = [&] { return remembered; };

    // The caller passes its own `access_token` on purpose: the session's token must replace it in
    // the body, as the check on `body["access_token"]` shows.
    auto got = call_workflow(access, kOwnWorkspace, {{"access_token", "caller's"}});
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body["success"], true);
    EXPECT_EQ(got->body["created"], true);
    auto body = last_request(kOwnWorkspace)["body"];
    EXPECT_EQ(body["access_token"], token);
    EXPECT_EQ(body["space_id"], *remembered);
    EXPECT_EQ(last_request(kOwnWorkspace)["headers"]["authorization"], "Bearer " + token);

    // A `space_id` given by the caller wins, even when it is null: the remembered space is still
    // set here and must not take its place.
    ASSERT_TRUE(call_workflow(access, "desktop-shell", {{"space_id", nullptr}}));
    EXPECT_TRUE(last_request("desktop-shell")["body"]["space_id"].is_null());
    // With neither a caller's value nor a remembered one, the key is left out of the body
    // altogether.
    remembered.reset();
    ASSERT_TRUE(call_workflow(access, "desktop-shell", {}));
    EXPECT_FALSE(last_request("desktop-shell")["body"].contains("space_id"));
}

TEST_F(Workflow, CallHandsBackFailedRepliesUnjudged) {
    standin->script({{"name", "desktop-teams"},
                     {"reply", {{"status", 500}, {"body", {{"success", false}, {"error", "x"}}}}}});
    // Status 500 still comes back as a value; `workflow_succeeded` is the separate step that tells
    // the caller it failed.
    auto got = call_workflow(access, "desktop-teams", {});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, 500);
    EXPECT_FALSE(workflow_succeeded(*got));

    standin->script(
        {{"name", "desktop-teams"}, {"reply", {{"body", {{"success", false}, {"code", 429}}}}}});
    got = call_workflow(access, "desktop-teams", {});
    ASSERT_TRUE(got.has_value());  // three digits: no gateway code
    EXPECT_TRUE(is_signed_in(*session));
}

TEST_F(Workflow, CallTurnsSessionSignalsIntoSignOut) {
    struct Case {
        const char* name;
        json reply;
        bool signs_out;
        const char* log;  // the one line logged, or empty
    };
    // A textual `error` takes precedence over `code`: beside "other", the code SESSION_INVALID is
    // ignored and the session stays. When `error` is an object such as {"m": 1}, `code` is
    // consulted instead. The gateway codes 40110 and 40111 sign out too, and the log prints the
    // code as JSON, so the text form keeps its quotes.
    const Case cases[] = {
        {"error SESSION_INVALID with 200", {{"body", {{"error", "SESSION_INVALID"}}}}, true, ""},
        {"code SESSION_INVALID when error is no text",
         {{"status", 401}, {"body", {{"error", {{"m", 1}}}, {"code", "SESSION_INVALID"}}}},
         true,
         ""},
        {"code SESSION_INVALID beside an error text",
         {{"status", 400}, {"body", {{"error", "other"}, {"code", "SESSION_INVALID"}}}},
         false,
         ""},
        {"gateway code as text",
         {{"body", {{"code", "40111"}}}},
         true,
         "[GATEWAY] desktop-shell 不认访问令牌（\"40111\"），清本机登录"},
        {"gateway code as number",
         {{"body", {{"code", 40110}}}},
         true,
         "[GATEWAY] desktop-shell 不认访问令牌（40110），清本机登录"},
    };
    for (const Case& c : cases) {
        // A case that signs out leaves no session for the next one, so each round signs in afresh
        // and resets the counter.
        sign_in_seeded(3600);
        sessions_ended = 0;
        standin->script({{"name", "desktop-shell"}, {"reply", c.reply}});
        LogCapture log;
        auto got = call_workflow(access, "desktop-shell", {});
        EXPECT_EQ(is_signed_in(*session), !c.signs_out) << c.name;
        if (c.signs_out) {
            ASSERT_FALSE(got.has_value()) << c.name;
            // The caller sees 401 and `login_required` whatever status the reply had; the first
            // case arrives with HTTP 200.
            EXPECT_EQ(got.error().status, 401);
            EXPECT_EQ(got.error().message, "请先登录");
            EXPECT_EQ(got.error().code, "login_required");
            EXPECT_EQ(sessions_ended, 1) << c.name;
            // Signing out must also remove the stored entry, which is keyed by the workflow base,
            // or a restart would find the old session again.
            EXPECT_EQ(keyring->entries().count(gateway->workflow_base), 0u);
        } else {
            EXPECT_TRUE(got.has_value()) << c.name;
        }
        // Comparing the complete list also proves that cases with an empty `log` wrote nothing.
        std::vector<std::string> expected;
        if (*c.log) expected.push_back(c.log);
        EXPECT_EQ(log.lines(), expected) << c.name;
    }
}

TEST_F(Workflow, TheGatewaysOwnSessionCheckSignsOut) {
    for (const char* setting : {"session_invalid", "envelope"}) {
        sign_in_seeded(3600);
        standin->control("PATCH", "settings", {{"workflowAuthRefusal", setting}});
        standin->control("POST", "tokens/revoke", {{"access_token", token}});
        auto got = call_workflow(access, "desktop-shell", {});
        ASSERT_FALSE(got.has_value()) << setting;
        EXPECT_EQ(got.error().code, "login_required") << setting;
        EXPECT_FALSE(is_signed_in(*session)) << setting;
    }
}

TEST_F(Workflow, CallFailuresAnswerTheirReplies) {
    {
        // 50001 counts as a gateway code, unlike the three-digit 429 above, but it does not
        // concern the token: the call answers 502 and the sign-in stays.
        standin->script({{"name", "desktop-shell"}, {"reply", {{"body", {{"code", 50001}}}}}});
        LogCapture log;
        auto got = call_workflow(access, "desktop-shell", {});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().status, 502);
        EXPECT_EQ(got.error().message, "连不上 corvane 服务，请检查网络后重试");
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"[GATEWAY] desktop-shell 被网关拦下：50001"});
        EXPECT_TRUE(is_signed_in(*session));
    }
    {
        // Twice: libcurl sends a request once more when a reused connection closes unanswered.
        standin->fault({{"path", "*/desktop-shell"}, {"times", 2}, {"drop", true}});
        LogCapture log;
        auto got = call_workflow(access, "desktop-shell", {});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().status, 502);
        // Fatal, because the lines below index the first entry.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(
            log.lines()[0].starts_with("[STONEWICK] 请求 Stonewick 工作流 desktop-shell 失败: "));
        // The request body carried the token; no log line may.
        EXPECT_EQ(log.lines()[0].find(token), std::string::npos);
    }
    // Storing `std::nullopt` signs out, so the next call is refused with 401 for want of a token.
    store_session(*session, std::nullopt);
    auto signed_out = call_workflow(access, "desktop-shell", {});
    ASSERT_FALSE(signed_out.has_value());
    EXPECT_EQ(signed_out.error().status, 401);
    EXPECT_EQ(signed_out.error().code, "login_required");

    // Only the session is set, and it is signed out by now. Getting 503 instead of 401 shows that
    // the missing gateway is reported ahead of the missing sign-in.
    GatewayAccess unconfigured;
    unconfigured.session = session;
    auto missing = call_workflow(unconfigured, "desktop-shell", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().status, 503);
    EXPECT_EQ(missing.error().message, kGatewayMissingText);
}

TEST_F(Workflow, LateSessionInvalidAnswerKeepsANewSignIn) {
    // The 700 ms delay leaves time to store another sign-in while the answer is still on its way.
    standin->script({{"name", "desktop-shell"},
                     {"reply", {{"delayMs", 700}, {"body", {{"error", "SESSION_INVALID"}}}}}});
    // Clears the recorded requests, so the waiting loop below ends on this call's request and not
    // on an earlier one.
    standin->control("DELETE", "requests");
    tl::expected<WorkflowReply, ApiError> got;
    std::thread calling([&] { got = call_workflow(access, "desktop-shell", {}); });
    while (standin->requests("*/desktop-shell").empty()) std::this_thread::sleep_for(10ms);
    Tokens other{"bob@example.com", "bob-access", time.unix + 3600, std::string(40, 'b')};
    // Runs after the request has been recorded, so the call went out with the old token and its
    // SESSION_INVALID speaks of that token, not of bob's.
    store_session(*session, other);
    calling.join();
    // The call itself still fails, but the newer session must survive and no session end may be
    // reported.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(session_tokens(*session), other);
    EXPECT_EQ(sessions_ended, 0);
}

TEST_F(Workflow, MapWorkflowError) {
    struct Case {
        std::uint16_t status;
        json body;
        std::uint16_t reply_status;
        const char* message;
        const char* log;
    };
    const char* kDown = "corvane 服务暂时不可用，请稍后再试";
    // A non-empty `error` with 400 or 404 reaches the user unchanged and logs nothing. The 500
    // hides the same text behind the general message and logs it. An empty `error` does not fall
    // back to `code`, so "C" is absent from the log; with no `error` at all, "NOPE" is logged.
    const Case cases[] = {
        {404, {{"error", "not found"}}, 404, "not found", nullptr},
        {400, {{"error", "bad"}, {"code", "X"}}, 400, "bad", nullptr},
        {500,
         {{"error", "not found"}},
         502,
         kDown,
         "[STONEWICK] desktop-x 返回 HTTP 500：not found"},
        {404, {{"error", ""}, {"code", "C"}}, 502, kDown, "[STONEWICK] desktop-x 返回 HTTP 404："},
        {200, {{"code", "NOPE"}}, 502, kDown, "[STONEWICK] desktop-x 返回 HTTP 200：NOPE"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ApiError error =
            map_workflow_error("desktop-x", WorkflowReply{c.status, std::nullopt, c.body});
        EXPECT_EQ(error.status, c.reply_status) << c.body.dump();
        EXPECT_EQ(error.message, c.message);
        // The reply's own code, such as "X" in the second case, is not passed on to the page.
        EXPECT_FALSE(error.code.has_value());
        std::vector<std::string> expected;
        if (c.log) expected.push_back(c.log);
        EXPECT_EQ(log.lines(), expected);
    }
}

// Sign in through the e-mail code flow, then start the process side over: a new store on the same
// keyring finds the session, and the gateway accepts it.
TEST_F(Workflow, SignedInSessionSurvivesARestart) {
    // Held apart from the session store, so that it outlives `first` and is the one thing the
    // restarted side inherits.
    auto store_keyring = std::make_shared<MemoryCredentialStore>();
    auto first = load_session(gateway->workflow_base, store_keyring, time.clock());
    const std::string typed = "  Carol@Example.COM ";
    ASSERT_TRUE(post_workflow(*gateway, kLoginCodeRequest, {{"email", typed}, {"lang", "zh"}},
                              std::nullopt));
    // Has to follow the code request, which creates the code; %40 is the encoded @ of the address.
    std::string code = standin->control("GET", "login-codes?email=carol%40example.com")["code"];
    auto verified = post_workflow(
        *gateway, kLoginVerify,
        {{"email", typed}, {"code", code}, {"lang", "zh"}, {"device_name", "桌面版 · Linux"}},
        std::nullopt);
    ASSERT_TRUE(verified.has_value()) << verified.error().full_text();
    EXPECT_EQ(verified->status, 200);
    EXPECT_FALSE(error_code_of(verified->body).has_value());
    auto tokens = parse_token_reply(verified->body);
    ASSERT_TRUE(tokens.has_value()) << verified->body.dump();
    ASSERT_TRUE(store_session(*first, tokens_from_reply("carol@example.com", *tokens, time.unix)));
    // Drops the first store before loading again, so the second can know the session only through
    // the keyring.
    first.reset();

    auto restarted = load_session(gateway->workflow_base, store_keyring, time.clock());
    ASSERT_TRUE(is_signed_in(*restarted));
    EXPECT_EQ(session_email(*restarted), "carol@example.com");
    EXPECT_EQ(session_tokens(*restarted)->access_token, tokens->access_token);

    // A copy with the session swapped: the gateway stays the same, and the call below succeeds
    // only if it accepts the restored token.
    GatewayAccess after = access;
    after.session = restarted;
    auto workspace = call_workflow(after, kOwnWorkspace, {});
    ASSERT_TRUE(workspace.has_value()) << workspace.error().message;
    EXPECT_TRUE(workflow_succeeded(*workspace));

    // Another gateway (another workflow base) finds no session in the same keyring.
    EXPECT_FALSE(is_signed_in(*load_session(gateway->workflow_base + "-other", store_keyring)));
}

}  // namespace
}  // namespace corvane
