// The local API against the gateway stand-in: sign-in by code, the profile, sign-out, the role
// gate on both sides, the mail check and the router's own answers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "api/emails/event_writers.h"
#include "gateway/request_context.h"
#include "app/page_cache.h"
#include "session/session_store.h"
#include "base/time_text.h"
#include "support/api_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using test_support::ApiWorld;
using test_support::LogCapture;

using LocalApi = ApiWorld;

// Repeats the whole piece, so a multi-byte character stays intact: "李" 60 times is 60 characters
// but 180 bytes in UTF-8. The length tests below rely on that difference. A count of zero or less
// gives an empty string.
std::string local_api_repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The glob selects by path only, and reads and saves of the same table share a path, so the method
// has to be filtered here to count writes alone.
std::size_t count_requests(test_support::Standin& standin, const std::string& glob,
                           const std::string& method) {
    std::size_t n = 0;
    for (const auto& request : standin.requests(glob))
        if (request["method"] == method) ++n;
    return n;
}

TEST_F(LocalApi, SignInReadAndSaveTheProfileThenSignOut) {
    seed_member("member");
    script_shell(shell_account("member"));
    // Files of a previous account, which a sign-in must not carry over.
    std::ofstream(shell_file(state, "shell.json")) << shell_account("team_admin").dump();
    // A random id as the remembered space. If it survived the sign-in, the owner header checked
    // below would end in that id instead of "personal".
    std::ofstream(shell_file(state, "space")) << new_uuid_v4();

    auto code_sent = call("POST", "email-login/request-code", R"({"email":" Ann@Example.com "})");
    ASSERT_EQ(code_sent.status, 200) << code_sent.raw.body;
    EXPECT_EQ(code_sent.body["success"], true);
    EXPECT_TRUE(code_sent.body["message"].is_string());
    const auto code = standin->control("GET", "login-codes?email=ann%40example.com")["code"];

    auto signed_in = call("POST", "email-login/verify",
                          nlohmann::json{{"email", " Ann@Example.com "}, {"code", code}}.dump());
    ASSERT_EQ(signed_in.status, 200) << signed_in.raw.body;
    // Comparing the whole body also proves there is no "redirect" key, which is what sets a plain
    // sign-in apart from a sign-up.
    EXPECT_EQ(signed_in.body, (nlohmann::json{{"success", true}}));
    EXPECT_EQ(session_email(*state.access.session), "ann@example.com");
    EXPECT_FALSE(std::filesystem::exists(shell_file(state, "shell.json")));
    EXPECT_FALSE(std::filesystem::exists(shell_file(state, "space")));
    // A wait of zero seconds only passes if the wake-up was already given by the time the sign-in
    // answered.
    EXPECT_TRUE(state.sync_wake->wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(first_header(signed_in.raw.headers, "x-corvane-owner"),
              "ann%40example.com%7Cpersonal");
    const auto verify = standin->requests("*/desktop-login-verify").back()["body"];
    // The address goes out exactly as typed, while the session above holds the trimmed, lower-case
    // form. The session's address therefore can't be a plain copy of the input.
    EXPECT_EQ(verify["email"], " Ann@Example.com ");
    EXPECT_EQ(verify["lang"], "zh");
    EXPECT_TRUE(verify["device_name"].get<std::string>().starts_with("桌面版 · Linux"));

    // Not a sign-up: the user's own workspace is made sure of in the background.
    for (int i = 0; i < 200 && standin->requests("*/desktop-own-workspace").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The loop above gives up after 200 rounds of 25 ms, about 5 seconds, so a call that never
    // comes fails here rather than hanging the test. Exactly one is expected, so a repeated call
    // fails too.
    EXPECT_EQ(standin->requests("*/desktop-own-workspace").size(), 1u);

    // Reading the profile also brings the shell data back: shell.json was gone right after the
    // sign-in and must exist again once this call has answered.
    auto profile = call("GET", "me/profile");
    ASSERT_EQ(profile.status, 200) << profile.raw.body;
    EXPECT_EQ(profile.body, (nlohmann::json{
                                {"displayName", "Ann"}, {"email", email}, {"maxLength", 60}}));
    EXPECT_TRUE(std::filesystem::exists(shell_file(state, "shell.json")));

    // In this raw string \t and \n are JSON escapes, resolved by the parser. The outer whitespace
    // is trimmed and the blank with two tabs in the middle becomes one space, giving "Ann Lee".
    auto saved = call("PUT", "me/profile", R"({"displayName":"  Ann \t\tLee \n"})");
    ASSERT_EQ(saved.status, 200) << saved.raw.body;
    // Compared as raw text, so the order of the keys is pinned as well as their values.
    EXPECT_EQ(saved.raw.body, R"({"displayName":"Ann Lee","maxLength":60,"success":true})");
    EXPECT_EQ(standin->control("GET", "rows/profiles")[0]["display_name"], "Ann Lee");
    // A save has to reach the cached shell data as well as the gateway row; otherwise whatever
    // reads the cache would go on showing the old name.
    EXPECT_EQ(space_context_from_account(*load_shell_cache(state))->display_name, "Ann Lee");
    EXPECT_EQ(call("GET", "me/profile").body["displayName"], "Ann Lee");

    // The same name again writes nothing.
    const std::size_t patches = count_requests(*standin, "*/profiles", "PATCH");
    EXPECT_EQ(call("PUT", "me/profile", R"({"displayName":"Ann Lee"})").status, 200);
    // Measured against the count taken just before, because the first save has already sent a
    // PATCH of its own.
    EXPECT_EQ(count_requests(*standin, "*/profiles", "PATCH"), patches);

    // Copied before the sign-out, since the session no longer holds the token afterwards and the
    // close request is checked against it.
    const std::string refresh = *session_refresh_token(*state.access.session);
    auto signed_out = call("POST", "orvia-sso/logout");
    ASSERT_EQ(signed_out.status, 200);
    EXPECT_EQ(signed_out.raw.body, R"({"redirect":"/login","success":true})");
    EXPECT_EQ(standin->requests("*/desktop-session-close").back()["body"]["refresh_token"], refresh);
    EXPECT_FALSE(is_signed_in(*state.access.session));
    // A finished sign-out leaves nothing behind in three places: the session in memory, the
    // keyring and the cached shell file.
    EXPECT_TRUE(keyring->entries().empty());
    EXPECT_FALSE(std::filesystem::exists(shell_file(state, "shell.json")));

    // The same read that worked before must now be refused, with the login requirement stated both
    // in the body and in a header.
    auto after = call("GET", "me/profile");
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(after.body, (nlohmann::json{{"code", "login_required"}, {"error", "请先登录"}}));
    EXPECT_EQ(first_header(after.raw.headers, "x-corvane-login"), "required");
}

TEST_F(LocalApi, ASignUpLandsOnItsPageWithoutTheWorkspaceCall) {
    // No user is seeded for this address, so verifying the planted code creates the account
    // instead of signing in to one.
    standin->control("POST", "login-codes", {{"email", "new@example.com"}, {"code", "123456"}});
    auto signed_up = call("POST", "email-login/verify",
                          R"({"email":"new@example.com","code":"123456"})", "en");
    ASSERT_EQ(signed_up.status, 200) << signed_up.raw.body;
    EXPECT_EQ(signed_up.body,
              (nlohmann::json{{"success", true}, {"redirect", "/mailboxes?welcome=1"}}));
    // An absence can't be polled for, so a background call gets 100 ms to show up before the check
    // that none did.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(standin->requests("*/desktop-own-workspace").empty());
    // The new account comes with its personal space: the page's session check keeps it signed in.
    auto renewal = call("POST", "orvia-sso/refresh");
    EXPECT_EQ(renewal.status, 200) << renewal.raw.body;
    EXPECT_TRUE(is_signed_in(*state.access.session));
}

// An account without any space (the gateway refuses it, "NO_WORKSPACE") is repaired by the call
// after its sign-in; the page's first session check, sent while that call is still on its way,
// must see the repaired account, not end the new session.
TEST_F(LocalApi, TheSessionCheckRightAfterASignInWaitsForTheOwnSpaceRepair) {
    // Seeds a bare user with a profile id and no space, instead of using seed_member, because the
    // missing space is what the repair is about.
    standin->seed({{"users", {{{"email", email}, {"profile_id", new_uuid_v4()}}}}});
    // The held request is still recorded, so the test can see it arrive while its answer is kept
    // back. The returned id is needed to release it later, and "times" 1 limits the hold to a
    // single request.
    const auto held = standin->control(
        "POST", "faults", {{"path", "*/desktop-own-workspace"}, {"hold", true}, {"times", 1}});
    standin->control("POST", "login-codes", {{"email", email}, {"code", "123456"}});
    auto signed_in =
        call("POST", "email-login/verify", R"({"email":"ann@example.com","code":"123456"})");
    ASSERT_EQ(signed_in.status, 200) << signed_in.raw.body;
    EXPECT_EQ(signed_in.body, (nlohmann::json{{"success", true}}));

    // Runs on its own thread because the call is expected to block until the repair is through.
    // The launch policy matters: a deferred future would report "deferred" from wait_for, not
    // "timeout".
    auto checked =
        std::async(std::launch::async, [&] { return call("POST", "orvia-sso/refresh"); });
    for (int i = 0; i < 200 && standin->requests("*/desktop-own-workspace").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(standin->requests("*/desktop-own-workspace").size(), 1u);
    // Not waiting, the check would ask the gateway now, be refused and end the session.
    EXPECT_EQ(checked.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
    // Tells waiting apart from a merely slow answer: during that second the check has not even
    // asked for the shell data.
    EXPECT_TRUE(standin->requests("*/desktop-shell").empty());
    // Released only after both checks above; any earlier and the session check could finish before
    // its waiting was observed.
    standin->control("POST", "faults/" + std::to_string(held["ids"][0].get<int>()) + "/release");

    const auto renewal = checked.get();
    EXPECT_EQ(renewal.status, 200) << renewal.raw.body;
    EXPECT_TRUE(is_signed_in(*state.access.session));
    auto shell = call("GET", "desktop/shell");
    ASSERT_EQ(shell.status, 200) << shell.raw.body;
    EXPECT_EQ(shell.body["activeTeamType"], "personal");
}

TEST_F(LocalApi, SignInFailuresKeepTheSessionAndAnswerByTheirKind) {
    LogCapture log;
    seed_member("member");
    // A valid code is planted so that the scripted verify rows send the right one; their failure
    // then comes from the script and not from a wrong code.
    standin->control("POST", "login-codes", {{"email", email}, {"code", "123456"}});
    struct Row {
        std::string what;
        nlohmann::json script;  // a scripted reply of the function, or null
        std::string path, body, lang;
        int status;
        std::string error;
        std::string logged;
    };
    // The HTTP status alone does not decide. The third row's reply says success but carries code
    // 50001, and the last row's says success with a refresh token that breaks the rules; both must
    // end as 503.
    const Row rows[] = {
        {"gateway text and code pass through", nullptr, "email-login/request-code",
         R"({"email":"not an address"})", "zh", 400, "", ""},
        {"wrong code", nullptr, "email-login/verify", R"({"email":"ann@example.com","code":"000000"})",
         "zh", 400, "", ""},
        {"a gateway code in a 200 answer",
         {{"name", "desktop-login-verify"}, {"reply", {{"body", {{"success", true}, {"code", 50001}}}}}},
         "email-login/verify", R"({"email":"ann@example.com","code":"123456"})", "en", 503,
         "Sign-in is temporarily unavailable. Please try again later.",
         "[LOGIN] desktop-login-verify 被网关拦下：Unavailable(50001)"},
        {"an error without a code",
         {{"name", "desktop-login-code-request"},
          {"reply", {{"status", 500}, {"body", {{"success", false}, {"error", "boom"}}}}}},
         "email-login/request-code", R"({"email":"ann@example.com"})", "zh", 503,
         "登录服务暂时不可用，请稍后再试", "[LOGIN] desktop-login-code-request 返回 HTTP 500：boom"},
        {"tokens that break the rules",
         {{"name", "desktop-login-verify"},
          {"reply", {{"body", {{"success", true}, {"access_token", "a"}, {"expires_in", 3600},
                               {"refresh_token", "short"}}}}}},
         "email-login/verify", R"({"email":"ann@example.com","code":"123456"})", "zh", 503,
         "登录服务暂时不可用，请稍后再试", "[LOGIN] desktop-login-verify 返回 HTTP 200："},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.script.is_null()) standin->script(row.script);
        auto answer = call("POST", row.path, row.body, row.lang);
        EXPECT_EQ(answer.status, row.status) << answer.raw.body;
        if (!row.error.empty()) {
            EXPECT_EQ(answer.body["error"], row.error);
        }
        // Every failure gives the page a text and no "code" field. A gateway code such as 50001 is
        // looked for in the log instead.
        EXPECT_TRUE(answer.body["error"].is_string() && !answer.body.contains("code"));
        if (!row.logged.empty()) {
            EXPECT_TRUE(log.contains(row.logged));
        }
        // Checked after each row, so a reply that carries tokens but breaks the rules can't leave
        // a session behind.
        EXPECT_FALSE(is_signed_in(*state.access.session));
    }

    // Dropped every time: a dropped reused connection is tried once more by the agent.
    standin->fault({{"path", "*/desktop-login-code-request"}, {"drop", true}});
    auto unreachable = call("POST", "email-login/request-code", R"({"email":"a@b.c"})", "en");
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_EQ(unreachable.body["error"],
              "Can't reach the sign-in service. Check your network and try again.");
    EXPECT_TRUE(log.contains("[STONEWICK] 请求 Stonewick 工作流 desktop-login-code-request 失败"));
}

TEST_F(LocalApi, WithoutAGatewaySignInIsRefusedAndSignOutStillCompletes) {
    state.access = open_gateway_access(std::nullopt, nullptr);
    auto code = call("POST", "email-login/request-code", R"({"email":"a@b.c"})");
    EXPECT_EQ(code.status, 503);
    EXPECT_EQ(code.body["error"],
              "没有配置网关：开发时在项目根目录 .env.local 写 CORVANE_GATEWAY_URL、"
              "CORVANE_GATEWAY_PROJECT，正式包打包时编进去");
    // An empty object would be a bad request, but the answer is still 503: the missing gateway is
    // reported ahead of anything wrong with the body.
    EXPECT_EQ(call("POST", "email-login/verify", "{}").status, 503);
    // Puts a file there first, so that finding it gone shows the sign-out clears local data even
    // without a gateway.
    std::ofstream(shell_file(state, "shell.json")) << "{}";
    auto out = call("POST", "orvia-sso/logout");
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.raw.body, R"({"redirect":"/login","success":true})");
    EXPECT_FALSE(std::filesystem::exists(shell_file(state, "shell.json")));
    EXPECT_TRUE(standin->requests("*/desktop-session-close").empty());
}

TEST_F(LocalApi, ASignOutTheKeyringKeptIsNotReportedDone) {
    seed_member("member");
    sign_in_seeded();
    // Removing and overwriting are both made to fail, so the stored entry can be neither deleted
    // nor replaced. They are switched on after the sign-in, so only the sign-out meets them.
    keyring->fail_removes(true);
    keyring->fail_writes(true);
    auto out = call("POST", "orvia-sso/logout");
    EXPECT_EQ(out.status, 500);
    // The two results differ on purpose: the running session has ended, yet the answer is 500
    // because the keyring still holds its entry.
    EXPECT_FALSE(is_signed_in(*state.access.session));
}

TEST_F(LocalApi, TheRoleGateRefusesBeforeTheHandlerAndTheStandinRefusesToo) {
    LogCapture log;
    seed_member("viewer");
    sign_in_seeded();
    script_shell(shell_account("viewer"));
    const std::string mail = new_uuid_v4();
    struct Row {
        std::string method, path;
        int status;
        std::string error;
    };
    // A 403 with a role text is a refusal, while the 400 for PATCH "emails" shows that the gate
    // let the viewer through, as a missing mail id is the handler's complaint. The two POST rows
    // with 200 are writes a viewer may still make.
    const Row viewer_rows[] = {
        {"POST", "inbox/anything", 403, "只读权限不能执行这个操作"},
        {"PATCH", "email-labels", 403, "只读权限不能执行这个操作"},
        {"DELETE", "emails/" + mail, 403, "只有团队管理者可以执行这个操作"},
        {"HEAD", "alerts", 403, "只有团队管理者可以执行这个操作"},
        {"POST", "inbox/read-all", 200, ""},
        {"POST", "mailboxes/sync", 200, ""},
        {"PATCH", "emails", 400, "缺少邮件 ID"},
        // A read the gate lets through reaches the handler, which refuses a viewer itself.
        {"GET", "onboarding/labels", 403, "只读成员不能执行这项 AI 分类操作"},
    };
    for (const Row& row : viewer_rows) {
        auto answer = call(row.method, row.path, row.method == "GET" || row.method == "HEAD" ? "" : "{}");
        EXPECT_EQ(answer.status, row.status) << row.method << " " << row.path;
        // An answer without an "error" key reads as the empty string, so the rows with 200 also
        // check that no error text is present.
        EXPECT_EQ(answer.body.value("error", std::string()), row.error) << row.method << " " << row.path;
    }

    // The gateway does not take the client's word for it: the viewer's insert is refused there.
    auto context = gateway_request_context(state);
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->role, "viewer");
    auto refused = insert_returning(*context, "audit_logs",
                                    audit_log_row(*context, "email_label.create", "email_label",
                                                  "x", nullptr));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 403);
    // The same refused insert through the audit writer gives the caller nothing to check; the
    // failure shows only in the log.
    write_audit_log(*context, "email_label.create", "email_label", "x", nullptr);
    EXPECT_TRUE(log.contains("[SERVER] 审计 email_label.create 没写上：数据表接口返回 HTTP 403"));
}

TEST_F(LocalApi, AMemberPassesMemberGatesButNotTheManagersOnes) {
    seed_member("member");
    sign_in_seeded();
    script_shell(shell_account("member"));
    const std::string mail = new_uuid_v4();
    struct Row {
        std::string method, path;
        int status;
    };
    // Here 400 and 404 count as passing the gate: the handler was reached and missed a field or
    // did not find the mail. Only 403 is a refusal by role.
    const Row rows[] = {
        {"POST", "email-labels", 400},           {"POST", "email-labels/merge", 400},
        {"DELETE", "email-labels", 403},         {"POST", "emails/" + mail + "/purge", 403},
        {"POST", "emails/" + mail + "/restore", 403}, {"POST", "mail-tidy", 403},
        {"POST", "ai-guidance/feedback-chat", 400},   {"POST", "emails/" + mail + "/state", 404},
    };
    for (const Row& row : rows)
        EXPECT_EQ(call(row.method, row.path, "{}").status, row.status) << row.method << " " << row.path;
}

TEST_F(LocalApi, MailPathsAreCheckedAndBatchStateAnsweredForTheSignedIn) {
    seed_member("member");
    EXPECT_EQ(call("GET", "emails/batch-state").status, 401);  // the mail check's context first
    sign_in_seeded();
    script_shell(shell_account("member"));
    // The two encoded blanks trim to an empty address, which is answered with zero counts and
    // status 200, not refused as missing.
    auto batch = call("GET", "emails/batch-state?senderAddress=%20%20");
    ASSERT_EQ(batch.status, 200);
    EXPECT_EQ(batch.raw.body, R"({"count":0,"senderAddress":"","skipped":0,"total":0})");
    EXPECT_EQ(call("GET", "emails/batch-state?senderAddress=%20a%40b.c").raw.body,
              R"({"count":0,"senderAddress":"a@b.c","skipped":0,"total":0})");

    // The error text defaults to empty because it is only compared for the rows that expect 404.
    struct Row {
        std::string path;
        int status;
        std::string error = "";
    };
    // Dropping the first character of a UUID leaves 35 characters, which looks like an id but is
    // none. "deleted" stands where an id would, yet has answers of its own.
    const Row rows[] = {
        // A mail the space does not have: the body handler's own answer.
        {"emails/" + new_uuid_v4() + "/body", 404, "邮件不存在"},
        {"emails/deleted", 200},
        {"emails/deleted/body", 404, "邮件不在「已删除」里：可能已恢复或已彻底删除"},
        // Ids that are no UUID name no gateway mail: the gate lets them through to the route,
        // whose handler answers for them.
        {"emails/not-a-mail-id/body", 404, "邮件不存在"},
        {"emails/" + new_uuid_v4().substr(1) + "/body", 404, "邮件不存在"},
        {"emails", 501},
    };
    for (const Row& row : rows) {
        auto answer = call("GET", row.path);
        EXPECT_EQ(answer.status, row.status) << row.path;
        if (row.status == 404) {
            EXPECT_EQ(answer.body["error"], row.error) << row.path;
        }
    }
}

TEST_F(LocalApi, ProfileNamesAreCheckedBeforeAnyGatewayCall) {
    seed_member("member");
    sign_in_seeded();
    script_shell(shell_account("member"));
    struct Row {
        std::string body, lang;
        int status;
        std::string answer;  // the saved name, or the refusal
    };
    // The limit of 60 counts UTF-16 units, neither bytes nor characters. "李" takes one unit, so 60
    // pass and 61 fail; "😀" takes two, so 30 make exactly 60 and 31 make 62, which is refused.
    const Row rows[] = {
        {nlohmann::json{{"displayName", local_api_repeat("李", 60)}}.dump(), "zh", 200,
         local_api_repeat("李", 60)},
        {nlohmann::json{{"displayName", local_api_repeat("李", 61)}}.dump(), "zh", 400,
         "姓名最多 60 个字"},
        {nlohmann::json{{"displayName", local_api_repeat("😀", 30)}}.dump(), "zh", 200,
         local_api_repeat("😀", 30)},
        {nlohmann::json{{"displayName", local_api_repeat("😀", 31)}}.dump(), "en", 400,
         "Names can be up to 60 characters"},
        {"not json", "zh", 400, "请填写你的姓名"},
        {R"({"displayName":42})", "en", 400, "Enter your name"},
        {R"({"displayName":" \t\n"})", "zh", 400, "请填写你的姓名"},
        {"", "zh", 400, "请填写你的姓名"},
    };
    for (const Row& row : rows) {
        // Clears the recorded requests before each row; otherwise the calls of an earlier,
        // accepted row would spoil the check that a refused name reaches no gateway.
        standin->control("DELETE", "requests");
        auto answer = call("PUT", "me/profile", row.body, row.lang);
        EXPECT_EQ(answer.status, row.status) << row.body;
        if (row.status == 200) {
            EXPECT_EQ(answer.body["displayName"], row.answer);
        } else {
            EXPECT_EQ(answer.body["error"], row.answer);
            EXPECT_TRUE(standin->requests("*").empty()) << row.body;
        }
    }
}

TEST_F(LocalApi, ProfileFailuresOfTheGateway) {
    LogCapture log;
    seed_member("member");
    sign_in_seeded();
    script_shell(shell_account("member"));
    // Limited to PATCH and to one use, so reads of the same table still work and only this save
    // fails.
    standin->fault({{"path", "*/profiles"}, {"method", "PATCH"}, {"status", 500}, {"times", 1}});
    auto failed = call("PUT", "me/profile", R"({"displayName":"Bob"})", "en");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, (nlohmann::json{{"error", "Could not save. Try again later."}}));
    // The gateway failure's own text is in the page's language, as the person would read it.
    EXPECT_TRUE(log.contains("[PROFILE] 保存姓名失败：The corvane service had a problem. Please try again later."));
    // Looks at the stored row itself: a failed save must leave the old name in place.
    EXPECT_EQ(standin->control("GET", "rows/profiles")[0]["display_name"], "Ann");

    // A failed read answers 502 with the gateway's text, whereas the failed save above answered
    // 500 with a text of its own.
    standin->fault({{"path", "*/profiles"}, {"method", "GET"}, {"status", 500}, {"times", 1}});
    auto unread = call("GET", "me/profile");
    EXPECT_EQ(unread.status, 502);
    EXPECT_EQ(unread.body["error"], "corvane 服务出错了，请稍后再试");

    // No row: the name is empty and the address comes from the shell data.
    standin->control("DELETE", "rows/profiles");
    // A missing profile row is no error: the page still gets 200, with an empty name to fill in.
    auto empty = call("GET", "me/profile");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, (nlohmann::json{{"displayName", ""}, {"email", email}, {"maxLength", 60}}));
}

TEST_F(LocalApi, ContextsFollowTheSessionAndTheShellData) {
    // With nobody signed in the answer is 401, unlike the 403 below for an account that is signed
    // in but has no space to enter.
    EXPECT_EQ(gateway_request_context(state).error().status, 401);
    seed_member("member");
    sign_in_seeded();

    standin->script({{"name", "desktop-shell"},
                     {"reply", {{"body", {{"success", false}, {"code", "NO_WORKSPACE"}}}}}});
    auto none = gateway_request_context(state);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().status, 403);
    EXPECT_EQ(none.error().message, "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队");

    // The refusal just received must not be remembered: once the shell data is there, the very
    // next request for a context has to succeed.
    script_shell(shell_account("member"));
    auto context = gateway_request_context(state);
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->profile_id, profile_id);
    EXPECT_EQ(context->team_id, team_id);
    EXPECT_EQ(context->space_name, "Sales");
    EXPECT_EQ(context->role, "member");
    // Rows are narrowed by organization and team together. The parameters are compared as a list,
    // so their order counts too.
    EXPECT_EQ(scope_filter(*context).params,
              (std::vector<std::pair<std::string, std::string>>{
                  {"organization_id.eq", organization_id}, {"team_id.eq", team_id}}));
    // Cached now: the next context needs no call.
    standin->control("DELETE", "scripts");
    EXPECT_TRUE(gateway_request_context(state));

    // The writers, as a member of the space.
    ASSERT_TRUE(write_handling_event(*context, new_uuid_v4(), "labels_edited",
                                     local_api_repeat("理", 2500), {{"labels", {"a"}}}));
    const auto events = standin->control("GET", "rows/email_handling_events");
    ASSERT_EQ(events.size(), 1u);
    // The reason is cut from 2500 to 2000 characters, counted as characters and not bytes: "理"
    // takes three bytes in UTF-8, and all 2000 are whole.
    EXPECT_EQ(events[0]["reason"], local_api_repeat("理", 2000));
    EXPECT_EQ(events[0]["actor_profile_id"], profile_id);
    write_audit_log(*context, "email_label.create", "email_label", local_api_repeat("x", 200),
                    nullptr);
    const auto audits = standin->control("GET", "rows/audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    // The resource id has a shorter limit: 200 letters go in and 160 are stored, cut silently
    // instead of being refused.
    EXPECT_EQ(audits[0]["resource_id"], local_api_repeat("x", 160));

    standin->fault({{"path", "*/email_handling_events"}, {"status", 500}, {"times", 1}});
    auto refused = write_handling_event(*context, new_uuid_v4(), "email_replied", std::nullopt,
                                        nullptr);
    ASSERT_FALSE(refused);
    // The gateway's 500 becomes 502 for the caller. Unlike the audit writer, this one hands its
    // failure back.
    EXPECT_EQ(refused.error().status, 502);

    // Deleting: the rows themselves, or nothing at all.
    GatewayQuery by_team = scope_filter(*context);
    // Returns the deleted rows. There is exactly one, because the second event above failed and
    // left nothing behind.
    auto deleted = delete_or_reply(*context, "email_handling_events", by_team);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->size(), 1u);
    // Deleting again matches no row and yields an empty list, which is a success and not an error.
    EXPECT_TRUE(delete_or_reply(*context, "email_handling_events", by_team)->empty());
    EXPECT_TRUE(gateway_delete_minimal(*context, "audit_logs", by_team));
    EXPECT_TRUE(standin->control("GET", "rows/audit_logs").empty());
}

TEST_F(LocalApi, PageCacheOwnerFollowsTheSessionAndTheRememberedSpace) {
    // Without a session there is no owner at all, as opposed to an owner with an empty key.
    EXPECT_EQ(page_cache_owner_key(state), std::nullopt);
    seed_member("member");
    sign_in_seeded();
    EXPECT_EQ(page_cache_owner_key(state), email + "|personal");
    // Written with a trailing newline, which must not end up in the key; the file is written again
    // below without one and has to name the same owner.
    std::ofstream(shell_file(state, "space")) << team_id << "\n";
    EXPECT_EQ(page_cache_owner_key(state), email + "|" + team_id);

    const Entry entry{"/api/inbox", "inbox", 200, "application/json", "{}", unix_millis_now()};
    ASSERT_TRUE(page_cache_put(&state, entry));
    // Removing the file turns the owner back into "personal", so the entry just stored belongs to
    // someone else from here on.
    std::filesystem::remove(shell_file(state, "space"));
    EXPECT_FALSE(*page_cache_get(&state, "/api/inbox"));  // another owner now
    std::ofstream(shell_file(state, "space")) << team_id;
    // Changing the owner hides an entry but does not delete it: with the same space remembered
    // again, the stored body is found unchanged.
    EXPECT_EQ((*page_cache_get(&state, "/api/inbox"))->body, "{}");
}

}  // namespace
}  // namespace corvane
