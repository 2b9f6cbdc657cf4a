#include "api/teams/teams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/tray.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "support/spaces_world.h"

namespace corvane {
namespace {

using test_support::LogCapture;
using test_support::SpacesWorld;
using namespace std::chrono_literals;

// Touches ASCII letters only, which is enough for the hex digits of a UUID. It yields a team id
// that is spelled differently from the stored one but means the same.
std::string upper_case(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

class Teams : public SpacesWorld {
protected:
    void SetUp() override {
        SpacesWorld::SetUp();
        // The tray's state is not part of the fixture object, so it is reset before the setup and
        // again in TearDown; otherwise an unread count could reach the next test.
        tray_testing::reset();
        ASSERT_TRUE(setup_tray(shell));
        seed_spaces();
        token = peek_access_token(*state.access.session).value_or("");
        // Later checks search log lines for the token. An empty one would be found at position 0
        // of any line, so the test stops here instead.
        ASSERT_FALSE(token.empty());
    }
    void TearDown() override {
        tray_testing::reset();
        ::unsetenv("CORVANE_INVITE_BASE_URL");
    }

    // Queues a reply that is used up after `times` calls. Replies for the same function are handed
    // out in the order they were scripted, so two calls of this helper can script a refusal
    // followed by a success.
    void reply_with(const std::string& function, int status, const nlohmann::json& body, int times = 1) {
        standin->script({{"name", function}, {"reply", {{"status", status}, {"body", body}}}, {"times", times}});
    }

    // The payloads a function received, without the keys `call_workflow` adds.
    std::vector<nlohmann::json> payloads(const std::string& function) {
        std::vector<nlohmann::json> bodies;
        for (auto request : standin->requests("*/" + function)) {
            nlohmann::json body = request["body"];
            // Checked before it is erased, so every payload comparison also proves that the
            // request carried the session's token. The space id is erased unchecked; a test that
            // cares about it reads the raw request.
            EXPECT_EQ(body["access_token"], token);
            body.erase("access_token");
            body.erase("space_id");
            bodies.push_back(body);
        }
        return bodies;
    }

    // The fake shell records its calls as text, and the last tooltip wins. "tooltip " is eight
    // characters long, hence substr(8); without any such call the result is empty.
    std::string tooltip() const {
        std::string last;
        for (const auto& call : shell.calls())
            if (call.starts_with("tooltip ")) last = call.substr(8);
        return last;
    }

    // Puts a loaded shell cache, a remembered space and an unread count in place.
    void settle_in(const std::string& space) {
        write("space", space);
        write("shell.json", "{}");
        write("shell-extras.json", "{}");
        // Any count but zero would do: it makes the tooltip differ from the one for 0 that
        // expect_follow_ups_ran() looks for.
        set_tray_unread_count(7);
    }

    // The zero timeout makes this a poll that does not block. Tests that expect no wake call it
    // once beforehand and drop the result, so that a wake left from the setup is not counted.
    bool sync_woken() { return state.sync_wake->wait_for(std::chrono::nanoseconds(0)); }

    // Needs settle_in() with the same space and add_running_job() first, or the cache files and
    // the job would be missing for another reason than the route under test.
    void expect_nothing_local_changed(const std::string& space) {
        EXPECT_EQ(read("space"), space);
        EXPECT_TRUE(read("shell.json"));
        EXPECT_TRUE(read("shell-extras.json"));
        EXPECT_EQ(tidy_job(job).first, "running");
        EXPECT_TRUE(registry_loaded());
        EXPECT_FALSE(sync_woken());
    }

    // Covers what leaving a space must do: drop both cache files, pause the tidy job, unload the
    // registry, wake the sync and clear the unread count. The remembered space is left to the
    // caller, since it may be switched, kept or forgotten.
    void expect_follow_ups_ran() {
        EXPECT_FALSE(read("shell.json"));
        EXPECT_FALSE(read("shell-extras.json"));
        EXPECT_EQ(tidy_job(job), (std::pair<std::string, std::string>("paused", "切换了空间，回到原空间后点继续")));
        EXPECT_FALSE(registry_loaded());
        EXPECT_TRUE(sync_woken());
        EXPECT_EQ(tooltip(), tray_tooltip_text("zh", 0));
    }

    // Keeps the new id in `job`, where both expect_ helpers look it up.
    void add_running_job() {
        job = new_uuid_v4();
        add_tidy_job(job, "running");
    }

    test_support::FakeShell shell;
    std::string token;
    std::string job;
};

TEST_F(Teams, EachRouteSendsItsPayload) {
    struct Case {
        const char* method;
        const char* path;
        std::string body;
        const char* lang;
        const char* function;
        nlohmann::json payload;
    };
    const nlohmann::json given = {{"invitationId", "i1"}, {"extra", {1, 2}}};
    // The table fixes how input is normalised. An unknown language falls back to "zh", and the
    // language is sent with invitations alone. A body that is no JSON object, such as [1,2], a
    // string, broken text or nothing, goes out as {}. GET on teams ignores a given body, and
    // DELETE builds its own from the query: "%20t1" is decoded to " t1" and not trimmed, and an
    // absent parameter becomes "".
    const Case cases[] = {
        {"GET", "invitations", "", "zh", kInvitationsFunction, {{"method", "GET"}, {"lang", "zh"}}},
        {"GET", "invitations", "", "en", kInvitationsFunction, {{"method", "GET"}, {"lang", "en"}}},
        {"GET", "invitations", "", "fr", kInvitationsFunction, {{"method", "GET"}, {"lang", "zh"}}},
        {"POST", "invitations/accept", given.dump(), "en", kInvitationsFunction,
         {{"method", "POST"}, {"body", given}, {"lang", "en"}}},
        {"POST", "invitations/accept", "not json", "zh", kInvitationsFunction,
         {{"method", "POST"}, {"body", nlohmann::json::object()}, {"lang", "zh"}}},
        {"GET", "teams", given.dump(), "en", kTeamsFunction, {{"method", "GET"}, {"body", nlohmann::json::object()}}},
        {"POST", "teams", given.dump(), "en", kTeamsFunction, {{"method", "POST"}, {"body", given}}},
        {"POST", "teams", "[1,2]", "zh", kTeamsFunction, {{"method", "POST"}, {"body", nlohmann::json::object()}}},
        {"POST", "teams", "", "zh", kTeamsFunction, {{"method", "POST"}, {"body", nlohmann::json::object()}}},
        {"POST", "teams", "\"text\"", "zh", kTeamsFunction, {{"method", "POST"}, {"body", nlohmann::json::object()}}},
        {"PATCH", "teams", given.dump(), "zh", kTeamsFunction, {{"method", "PATCH"}, {"body", given}}},
        {"DELETE", "teams?teamId=%20t1&profileId=p1", given.dump(), "zh", kTeamsFunction,
         {{"method", "DELETE"}, {"body", {{"teamId", " t1"}, {"profileId", "p1"}}}}},
        {"DELETE", "teams", "", "zh", kTeamsFunction,
         {{"method", "DELETE"}, {"body", {{"teamId", ""}, {"profileId", ""}}}}},
        {"POST", "team", given.dump(), "en", kTeamInviteFunction, {{"body", given}}},
        {"POST", "team", "{", "en", kTeamInviteFunction, {{"body", nlohmann::json::object()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        // Forgets the earlier rounds, so that comparing with a one-element vector also proves the
        // function was called exactly once.
        standin->control("DELETE", "requests");
        reply_with(c.function, 200, {{"success", true}});
        auto answer = call(c.method, c.path, c.body, c.lang);
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
        EXPECT_EQ(payloads(c.function), std::vector<nlohmann::json>{c.payload});
    }

    // The remembered space goes along as "space_id".
    write("space", sales);
    standin->control("DELETE", "requests");
    reply_with(kTeamsFunction, 200, {{"success", true}});
    ASSERT_EQ(call("GET", "teams").status, 200);
    EXPECT_EQ(standin->requests("*/desktop-teams")[0]["body"]["space_id"], sales);
}

TEST_F(Teams, AStaleSpaceIsRefreshedAndAskedOnceMore) {
    const nlohmann::json forbidden = {{"success", false}, {"code", "SPACE_FORBIDDEN"}, {"error", "进不去"}};

    // With a remembered space: one shell refresh, one repeat, whose answer stands.
    write("space", sales);
    reply_with(kTeamsFunction, 403, forbidden);
    // Handed out after the 403 queued above, so the first call is refused and the repeat succeeds.
    reply_with(kTeamsFunction, 200, {{"success", true}, {"teams", nlohmann::json::array()}});
    auto answer = call("GET", "teams");
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["teams"], nlohmann::json::array());
    EXPECT_EQ(shell_calls(), 1u);
    EXPECT_EQ(standin->requests("*/desktop-teams").size(), 2u);

    // A second refusal is the answer, with its own text; no third call.
    standin->control("DELETE", "requests");
    reply_with(kTeamsFunction, 403, forbidden, 2);
    answer = call("GET", "teams");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["error"], "进不去");
    // Clearing the recorded requests restarts this count as well, so 1 stands for the refresh of
    // this round alone.
    EXPECT_EQ(shell_calls(), 1u);
    EXPECT_EQ(standin->requests("*/desktop-teams").size(), 2u);

    // Without a remembered space there is nothing to refresh.
    std::filesystem::remove(file("space"));
    standin->control("DELETE", "requests");
    reply_with(kTeamsFunction, 403, forbidden);
    answer = call("GET", "teams");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(shell_calls(), 0u);
    EXPECT_EQ(standin->requests("*/desktop-teams").size(), 1u);

    // A refresh that fails is the answer, and the function is not asked again.
    write("space", sales);
    standin->control("DELETE", "requests");
    reply_with(kTeamInviteFunction, 403, forbidden);
    standin->script({{"name", "desktop-shell"},
                     {"reply", {{"status", 403}, {"body", {{"success", false}, {"code", "NO_WORKSPACE"}}}}},
                     {"times", 2}});
    answer = call("POST", "team", "{}");
    EXPECT_EQ(answer.status, 403);
    // The text comes from the failed shell refresh. The same NO_WORKSPACE code sent by a team
    // function is worded differently, as the next test shows.
    EXPECT_EQ(answer.body["error"], "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队");
    EXPECT_EQ(standin->requests("*/desktop-team-invite").size(), 1u);
}

TEST_F(Teams, SpaceCodesAndUnusableRepliesAreMapped) {
    LogCapture log;
    // A row sets either answer_body, for replies that must come through whole, or error, for those
    // whose text alone is compared.
    struct Case {
        int status;
        nlohmann::json body;
        int answered;
        nlohmann::json answer_body;  // null: only "error" is compared
        const char* error;
    };
    const nlohmann::json confirm = {{"error", "这个团队已接入邮箱"}, {"needsConfirm", true}};
    const nlohmann::json other = {{"success", false}, {"code", "TEAM_LIMIT"}, {"error", "满了"}};
    const char* unavailable = "corvane 服务暂时不可用，请稍后再试";
    // A known space code outweighs the status: NO_WORKSPACE with 500 and SPACE_FORBIDDEN with 200
    // both become 403. Its "error" is used if it is a string, even an empty one; a missing text or
    // the number 5 gives the default. AUTH_UNAVAILABLE keeps status and text when it arrives as
    // 401 but turns into 502 when it arrives as 200. A reply that is no object, or a plain 500,
    // becomes 502 with the general text. Other objects, here with 409, 422 and 201, pass
    // unchanged.
    const Case cases[] = {
        {403, {{"code", "NO_WORKSPACE"}}, 403, nullptr, "你不能进入这个空间"},
        {403, {{"code", "NO_WORKSPACE"}, {"error", ""}}, 403, nullptr, ""},
        {500, {{"code", "NO_WORKSPACE"}}, 403, nullptr, "你不能进入这个空间"},
        {200, {{"code", "SPACE_FORBIDDEN"}, {"error", 5}}, 403, nullptr, "你不能进入这个空间"},
        {200, {{"code", "AUTH_UNAVAILABLE"}, {"error", "x"}}, 502, nullptr, unavailable},
        {401, {{"code", "AUTH_UNAVAILABLE"}, {"error", "认证服务暂时不可用"}}, 401, nullptr, "认证服务暂时不可用"},
        {200, {{"code", "SESSION_INVALID"}, {"error", "x"}}, 502, nullptr, unavailable},
        {200, {1, 2}, 502, nullptr, unavailable},
        {500, {{"error", "boom"}}, 502, nullptr, unavailable},
        {409, confirm, 409, confirm, nullptr},
        {422, other, 422, other, nullptr},
        {201, {{"success", true}}, 201, {{"success", true}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.dump());
        reply_with(kTeamsFunction, c.status, c.body);
        auto answer = call("PATCH", "teams", "{}");
        EXPECT_EQ(answer.status, c.answered);
        if (c.answer_body.is_null()) {
            EXPECT_EQ(answer.body["error"], c.error);
        } else {
            EXPECT_EQ(answer.body, c.answer_body);
        }
    }
    // The function's own "boom" goes to the log while the page gets the general text. The token
    // must not show up in any of the lines.
    EXPECT_TRUE(log.contains("[STONEWICK] desktop-teams 返回 HTTP 500：boom"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(Teams, InvitationsAreEmptyWhileThePlatformIsDown) {
    LogCapture log;
    // A hanging platform is given up on by the request layer's time limit, kept short here.
    GatewayClient quick = standin->gateway();
    quick.agent = std::make_shared<HttpAgent>(HttpAgentSettings{1500ms, 2s, 3, 10});
    // Access is opened anew around the quick client, and current_space has to be carried over by
    // hand from the access it replaces.
    auto access = open_gateway_access(quick, keyring);
    access.current_space = state.access.current_space;
    state.access = access;

    // Four ways to be down: an error status, no answer at all, a dropped connection, and a 200
    // whose text is not JSON. Each must look to the page like an empty list.
    const nlohmann::json faults[] = {
        {{"status", 502}, {"body", {{"error", "bad gateway"}}}},
        {{"hang", true}},
        {{"drop", true}},
        {{"status", 200}, {"bodyText", "<html>"}},
    };
    for (const auto& given : faults) {
        SCOPED_TRACE(given.dump());
        nlohmann::json fault = given;
        fault["path"] = "*/desktop-invitations";
        fault["times"] = 1;
        standin->fault(fault);
        auto answer = call("GET", "invitations");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, (nlohmann::json{{"invitations", nlohmann::json::array()}}));
    }
    std::size_t logged = 0;
    for (const auto& line : log.lines()) {
        if (line.starts_with("[INVITATIONS] 查询待接受的邀请失败：")) ++logged;
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
    // One line per fault, so the empty list does not hide the outage from the log.
    EXPECT_EQ(logged, 4u);

    // A 403 is a real answer and not an outage, so it must reach the page and not turn into an
    // empty list.
    reply_with(kInvitationsFunction, 403, {{"error", "不让看"}});
    auto answer = call("GET", "invitations");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["error"], "不让看");
}

TEST_F(Teams, AnAcceptedInvitationSwitchesToTheTeam) {
    settle_in(elsewhere);
    add_running_job();
    // The id arrives in capitals, yet the remembered space is compared with the lower-case
    // `sales`, so the route has to normalise it before storing.
    reply_with(kInvitationsFunction, 200, {{"success", true}, {"teamId", upper_case(sales)}, {"redirect", "/inbox"}});
    auto answer = call("POST", "invitations/accept", R"({"invitationId":"i1"})");
    EXPECT_EQ(answer.status, 200);
    // teamId is used up by the switch and taken out of the answer; the other fields stay.
    EXPECT_EQ(answer.body, (nlohmann::json{{"success", true}, {"redirect", "/inbox"}}));
    EXPECT_EQ(read("space"), sales);
    expect_follow_ups_ran();

    // The own-workspace check runs in the background.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The route may answer before this request is made, so the test polls. The deadline turns a
    // check that does not come into a failed count instead of an endless wait.
    while (standin->requests("*/desktop-own-workspace").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(standin->requests("*/desktop-own-workspace").size(), 1u);
}

TEST_F(Teams, AnAcceptThatDidNotSucceedChangesNothing) {
    struct Case {
        int status;
        nlohmann::json body;
    };
    // Acceptance takes both status 200 and a "success" that is the boolean true. A 201, a false
    // and the string "true" each miss one of these, and their replies come back whole.
    const Case cases[] = {
        {201, {{"success", true}, {"teamId", "t"}}},
        {200, {{"success", false}, {"teamId", "t"}, {"error", "不行"}}},
        {200, {{"success", "true"}, {"teamId", "t"}}},
    };
    settle_in(elsewhere);
    add_running_job();
    (void)sync_woken();
    // The rounds share one setup: since nothing may change, the state is still good for the next
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        reply_with(kInvitationsFunction, c.status, c.body);
        auto answer = call("POST", "invitations/accept", "{}");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body) << "teamId is kept";
        expect_nothing_local_changed(elsewhere);
    }

    // A team id that is no UUID keeps the remembered space but still clears the cache.
    reply_with(kInvitationsFunction, 200, {{"success", true}, {"teamId", "not-a-team"}});
    auto answer = call("POST", "invitations/accept", "{}");
    // Here the teamId is removed although it could not be used, so its removal depends on the
    // success and not on the form of the id.
    EXPECT_EQ(answer.body, (nlohmann::json{{"success", true}}));
    EXPECT_EQ(read("space"), elsewhere);
    expect_follow_ups_ran();
}

TEST_F(Teams, ArchivingTheCurrentTeamForgetsIt) {
    settle_in(sales);
    add_running_job();
    (void)sync_woken();
    // The flag has to be the boolean true; absent, false or the string "true" leaves everything in
    // place.
    const nlohmann::json unchanged[] = {
        {{"success", true}},
        {{"success", true}, {"archivedCurrentTeam", false}},
        {{"success", true}, {"archivedCurrentTeam", "true"}},
    };
    for (const auto& body : unchanged) {
        SCOPED_TRACE(body.dump());
        reply_with(kTeamsFunction, 200, body);
        auto answer = call("DELETE", "teams?teamId=" + sales);
        EXPECT_EQ(answer.body, body);
        expect_nothing_local_changed(sales);
    }
    // Another method with the flag is no archive.
    reply_with(kTeamsFunction, 200, {{"success", true}, {"archivedCurrentTeam", true}});
    ASSERT_EQ(call("PATCH", "teams", "{}").status, 200);
    expect_nothing_local_changed(sales);

    const nlohmann::json archived = {{"success", true}, {"archivedCurrentTeam", true}, {"redirectTo", "/dashboard"}};
    reply_with(kTeamsFunction, 200, archived);
    auto answer = call("DELETE", "teams?teamId=" + sales);
    // Unlike an accepted invitation, an archive passes its reply on whole, with the flag and the
    // redirect.
    EXPECT_EQ(answer.body, archived);
    // The file is removed and no other space is put in its place.
    EXPECT_FALSE(read("space"));
    expect_follow_ups_ran();
}

// The stand-in's own team model behind the routes: its refusals reach the page with their status
// and text, and an accepted invitation is a space the invitee can enter at once.
TEST_F(Teams, TheTeamModelDecides) {
    // In a space of an account she does not manage, Ann may neither create, edit nor archive.
    write("space", elsewhere);
    struct Refused {
        const char* method;
        std::string path;
        std::string body;
    };
    const Refused refused[] = {
        {"POST", "teams", R"({"name":"New"})"},
        {"PATCH", "teams", R"({"teamId":")" + elsewhere + R"(","name":"X","teamType":"general"})"},
        {"DELETE", "teams?teamId=" + elsewhere, ""},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path);
        auto answer = call(r.method, r.path, r.body);
        EXPECT_EQ(answer.status, 403);
        // Comparing just the opening word leaves each action free to word the rest of its refusal.
        EXPECT_TRUE(answer.body["error"].get<std::string>().starts_with("只有")) << answer.body.dump();
    }

    // In her own account: a team with a mailbox is not archived.
    std::filesystem::remove(file("space"));
    standin->seed({{"rows",
                    {{"mailbox_connections",
                      {{{"organization_id", org}, {"team_id", sales}, {"email", "sales@example.com"}}}}}}});
    auto archive = call("DELETE", "teams?teamId=" + sales);
    EXPECT_EQ(archive.status, 409);
    EXPECT_EQ(archive.body["error"], "团队下还有邮箱，不能归档，请先删除这个团队的邮箱");

    auto invited = call("POST", "team",
                        R"({"email":"bo@example.com","chains":[{"id":")" + sales + R"(","role":"member"}]})");
    ASSERT_EQ(invited.status, 200) << invited.body.dump();
    EXPECT_FALSE(invited.body.contains("inviteUrl"));

    // Cy cannot take Bo's invitation; Bo accepts it and works in the team.
    auto sign_in_as = [&](const std::string& address) {
        auto tokens = standin->control("POST", "tokens", {{"email", address}});
        store_session(*state.access.session, Tokens{address, tokens[0]["access_token"], 4'000'000'000,
                                                    tokens[0]["refresh_token"]});
    };
    sign_in_as("bo@example.com");
    auto pending = call("GET", "invitations");
    ASSERT_EQ(pending.body["invitations"].size(), 1u) << pending.body.dump();
    const std::string id = pending.body["invitations"][0]["id"];
    EXPECT_EQ(pending.body["invitations"][0]["teams"], nlohmann::json::array({"Sales"}));

    sign_in_as("cy@example.com");
    // Knowing the invitation's id is not enough; the signed-in address has to be the invited one.
    // The refusal must also leave the invitation open, because Bo accepts it next.
    auto stolen = call("POST", "invitations/accept", nlohmann::json{{"invitationId", id}}.dump());
    EXPECT_EQ(stolen.status, 403);
    EXPECT_EQ(stolen.body["error"], "这个邀请不是发给你的");

    sign_in_as("bo@example.com");
    auto accepted = call("POST", "invitations/accept", nlohmann::json{{"invitationId", id}}.dump());
    ASSERT_EQ(accepted.status, 200) << accepted.body.dump();
    EXPECT_EQ(accepted.body, (nlohmann::json{{"success", true}, {"redirect", "/inbox"}}));
    EXPECT_EQ(read("space"), sales);
    // Asks the platform too, so that the switch is proven there and not just in the local file.
    auto shell = call("GET", "desktop/shell");
    ASSERT_EQ(shell.status, 200) << shell.body.dump();
    EXPECT_EQ(shell.body["activeTeamId"], sales);
}

TEST_F(Teams, TheInviteLinkComesFromTheInviteBase) {
    LogCapture log;
    struct Case {
        const char* base;  // null: unset
        nlohmann::json reply;
        nlohmann::json link;  // null: no "inviteUrl"
    };
    const nlohmann::json path_only = {{"success", true}, {"invitePath", "/invite/abc"}};
    const Case cases[] = {
        {nullptr, path_only, nullptr},
        {"https://app.example/", path_only, "https://app.example/invite/abc"},
        {" https://app.example/base// ", path_only, "https://app.example/base/invite/abc"},
        {"http://127.0.0.1:8080", path_only, "http://127.0.0.1:8080/invite/abc"},
        {"https://app.example", {{"success", true}, {"invitePath", "/x"}, {"inviteUrl", "https://sent.example/y"}},
         "https://sent.example/y"},
        {"https://app.example", {{"success", true}, {"invitePath", "//evil.example/x"}}, nullptr},
        {"https://app.example", {{"success", true}, {"invitePath", "invite/x"}}, nullptr},
        {"https://app.example", {{"success", true}, {"invitePath", "/a\\b"}}, nullptr},
        {"https://app.example", {{"success", true}, {"invitePath", 5}}, nullptr},
        {"https://app.example", {{"success", false}, {"invitePath", "/invite/abc"}}, nullptr},
        {"ftp://x", path_only, nullptr},
        {"http://example.org", path_only, nullptr},
        {"https://a.example/?q", path_only, nullptr},
        {"https://a.example/#top", path_only, nullptr},
        {"https://", path_only, nullptr},
    };
    for (const Case& c : cases) {
        // `base` may be null, and a std::string must not be built from a null pointer, hence the
        // substitute text.
        SCOPED_TRACE(std::string(c.base ? c.base : "(unset)") + " " + c.reply.dump());
        if (c.base)
            ::setenv("CORVANE_INVITE_BASE_URL", c.base, 1);
        else
            ::unsetenv("CORVANE_INVITE_BASE_URL");
        reply_with(kTeamInviteFunction, 200, c.reply);
        auto answer = call("POST", "team", R"({"email":"bo@example.com"})");
        EXPECT_EQ(answer.status, 200);
        // Starting from the reply itself shows that the route adds at most the link and leaves the
        // rest, invitePath included, as it came.
        nlohmann::json expected = c.reply;
        if (!c.link.is_null()) expected["inviteUrl"] = c.link;
        EXPECT_EQ(answer.body, expected);
    }
    // An unusable base does not fail the invitation, which still answers 200; the log is where it
    // shows.
    EXPECT_TRUE(log.contains("[INVITATIONS] CORVANE_INVITE_BASE_URL"));
}

}  // namespace
}  // namespace corvane
