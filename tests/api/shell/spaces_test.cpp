#include "api/shell/spaces.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api/shell/shell.h"
#include "support/log_capture.h"
#include "support/spaces_world.h"
#include "app/tray.h"
#include "base/unicode.h"

namespace corvane {
namespace {

using test_support::LogCapture;
using test_support::SpacesWorld;
using namespace std::chrono_literals;

// Raises just the hex letters, which is enough for a UUID: "0b4e-9f" becomes "0B4E-9F", with
// digits and hyphens unchanged. Tests send this form and then expect the lower-case id to be
// stored.
std::string spaces_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Gives each test one running and one finished tidy job on top of the shared world.
class SpaceSwitch : public SpacesWorld {
protected:
    // Takes the sync wake's stored permit, when there is one.
    bool sync_woken() { return state.sync_wake->wait_for(std::chrono::nanoseconds(0)); }

    // The follow-ups ran: running tidy jobs paused with the switch note, registry emptied, sync
    // woken. Puts a fresh running job and a loaded registry back for the next check.
    bool follow_ups_ran() {
        // The wake permit is tested last because reading it consumes it; if the job or the
        // registry already fails the check, && stops before the permit is taken.
        const bool ran = tidy_job(job) == std::pair<std::string, std::string>(
                                              "paused", "切换了空间，回到原空间后点继续") &&
                         !registry_loaded() && sync_woken();
        // The checked job is now paused, so the next check needs a new id; reusing the old one
        // would let an earlier pause pass for a new one.
        job = new_uuid_v4();
        add_tidy_job(job, "running");
        // Loading comes before the drain on the next line, so a permit still stored by then, from
        // the load or from a check that stopped early, cannot satisfy the next call.
        state.mail_accounts->set_mail_accounts("key", {});
        (void)sync_woken();
        return ran;
    }

    // The base set-up runs first, since the job helper works on the world it prepares.
    void SetUp() override {
        SpacesWorld::SetUp();
        job = new_uuid_v4();
        add_tidy_job(job, "running");
        add_tidy_job(new_uuid_v4(), "done");
    }

    // Id of the job that is running now. follow_ups_ran() replaces it, so a copy taken before that
    // call names a paused job afterwards.
    std::string job;
};

TEST_F(SpaceSwitch, ContextSpaceRemembersTheSpaceAndResetsTheSpacesWork) {
    seed_spaces();
    // Fills the cache with the personal space active, so the later change to sales is visible.
    ASSERT_EQ(call("GET", "desktop/shell").status, 200);
    ASSERT_EQ(cached_active_id(), personal);

    // Inside the raw string, \n stays a JSON escape, so the decoded id has two leading spaces,
    // upper-case letters and a trailing newline.
    auto answer =
        call("POST", "context/space", R"({"spaceId": "  )" + spaces_upper(sales) + R"(\n"})");
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body, (nlohmann::json{{"success", true}}));
    EXPECT_EQ(read("space"), sales) << "trimmed and lower-cased";
    EXPECT_EQ(cached_active_id(), sales);
    EXPECT_TRUE(follow_ups_ran());
    // The newest shell request must carry the cleaned id, not the padded upper-case text from the
    // request body.
    auto last = standin->requests("*/desktop-shell").back();
    EXPECT_EQ(last["body"]["space_id"], sales);

    // Every later gateway-backed request works in the new space.
    EXPECT_EQ(call("GET", "desktop/shell?cached=1").body["activeTeamId"], sales);

    // The same space again still resets.
    ASSERT_EQ(call("POST", "context/space", R"({"spaceId":")" + sales + R"("})").status, 200);
    EXPECT_TRUE(follow_ups_ran());

    // The personal space is the default: the remembered space is forgotten.
    ASSERT_EQ(call("POST", "context/space", R"({"spaceId":")" + personal + R"("})").status, 200);
    // read() gives an empty optional for an absent file, so this requires the file to be gone
    // rather than to hold the personal id.
    EXPECT_FALSE(read("space"));
    EXPECT_EQ(cached_active_id(), personal);
    EXPECT_TRUE(follow_ups_ran());
}

// A shell read that asked the gateway for the old space and answers after a switch must not
// leave the old space in "shell.json" while the new one is remembered.
TEST_F(SpaceSwitch, AShellReadUnderWayFinishesBeforeTheSwitch) {
    seed_spaces();
    // Starts in sales so that the later switch to personal is a real change.
    ASSERT_EQ(call("POST", "context/space", R"({"spaceId":")" + sales + R"("})").status, 200);
    // Earlier steps already made shell calls, so the loop below waits for the count to move past
    // this value to know the read has reached the gateway.
    const std::size_t before = shell_calls();
    // One held reply is enough: it catches the read, and the switch's own shell request later
    // passes without being held.
    const nlohmann::json held = standin->control(
        "POST", "faults", {{"path", "*/desktop-shell"}, {"hold", true}, {"times", 1}});
    auto reading = std::async(std::launch::async, [&] { return call("GET", "desktop/shell"); });
    while (shell_calls() == before) std::this_thread::sleep_for(10ms);
    // Starts while the read is still held. The timed wait that follows gives the switch half a
    // second to overtake the read if nothing orders the two; its result is ignored, and the final
    // state decides.
    auto switching = std::async(std::launch::async, [&] {
        return call("POST", "context/space", R"({"spaceId":")" + personal + R"("})");
    });
    (void)switching.wait_for(500ms);
    // Must come before the get() calls below, because the held read cannot answer until its fault
    // is released.
    standin->control("POST", "faults/" + std::to_string(held["ids"][0].get<int>()) + "/release");
    EXPECT_EQ(reading.get().status, 200);
    EXPECT_EQ(switching.get().status, 200);
    EXPECT_FALSE(read("space"));
    EXPECT_EQ(cached_active_id(), personal);
    EXPECT_EQ(call("GET", "desktop/shell?cached=1").body["activeTeamId"], personal);
}

TEST_F(SpaceSwitch, ContextSpaceRefusals) {
    seed_spaces();
    ASSERT_EQ(call("GET", "desktop/shell").status, 200);
    // Keeps the exact text, so the comparison at the end notices a changed cache and not just a
    // missing one.
    const std::string shell = *read("shell.json");
    // Blank after trimming, not a string, not JSON and an empty body all get the same 400. A
    // well-formed id that Ann has no access to gets 403 instead.
    for (const std::string& body :
         {std::string(R"({"spaceId":"  "})"), std::string(R"({"spaceId":5})"),
          std::string("not json"), std::string()}) {
        auto answer = call("POST", "context/space", body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.body["error"], "请选择要进入的空间");
    }
    auto answer = call("POST", "context/space", R"({"spaceId":")" + new_uuid_v4() + R"("})");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["error"], "你不能进入这个空间");
    EXPECT_EQ(read("shell.json"), shell);
    EXPECT_FALSE(read("space"));
    // Read directly, because follow_ups_ran() tests for the opposite outcome and would replace the
    // job.
    EXPECT_EQ(tidy_job(job).first, "running");
    EXPECT_TRUE(registry_loaded());
}

TEST_F(SpaceSwitch, ASpaceMissingFromTheCacheIsLookedUpFirst) {
    seed_spaces();
    // A cached shell that knows just the personal space, so the requested space cannot be found in
    // it.
    write("shell.json",
          nlohmann::json{{"profileId", profile_id},
                         {"user", nullptr},
                         {"personalSpace",
                          {{"id", personal}, {"organizationId", org}, {"teamType", "personal"}}}}
              .dump());
    ASSERT_EQ(call("POST", "context/space", R"({"spaceId":")" + elsewhere + R"("})").status, 200);
    // One call more than the switch alone needs: the first refreshes the list of spaces, the
    // second enters the one asked for.
    EXPECT_EQ(shell_calls(), 2u);
    EXPECT_EQ(cached_active_id(), elsewhere);
}

// The gateway falls back to its default space: the active space changed all the same, so the
// previous space's work is reset, and the switch is refused.
TEST_F(SpaceSwitch, AFallbackOfTheGatewayStillResets) {
    seed_spaces();
    // Visiting elsewhere and then sales leaves a cached shell that still lists elsewhere while
    // another space is active.
    ASSERT_EQ(call("POST", "context/space", R"({"spaceId":")" + elsewhere + R"("})").status, 200);
    ASSERT_TRUE(follow_ups_ran());
    ASSERT_EQ(call("POST", "context/space", R"({"spaceId":")" + sales + R"("})").status, 200);
    ASSERT_TRUE(follow_ups_ran());
    // Ann leaves "Elsewhere"; the cached shell still lists it.
    standin->control("DELETE", "memberships?profile_id=" + profile_id);
    // The delete names only the profile, so the memberships that stay are seeded again, with the
    // one for elsewhere left out.
    standin->seed({{"memberships",
                    {{{"profile_id", profile_id},
                      {"organization_id", org},
                      {"team_id", personal},
                      {"role", "team_admin"}},
                     {{"profile_id", profile_id},
                      {"organization_id", org},
                      {"team_id", sales},
                      {"role", "member"}}}}});
    auto answer = call("POST", "context/space", R"({"spaceId":")" + elsewhere + R"("})");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["error"], "你不能进入这个空间");
    EXPECT_EQ(cached_active_id(), personal) << "the gateway's default";
    EXPECT_FALSE(read("space")) << "the refused space is forgotten";
    EXPECT_TRUE(follow_ups_ran());
}

// A shell fetch that fails after the new space was written puts the previous one back, so
// functions and table queries never address two different spaces.
TEST_F(SpaceSwitch, AFailedFetchRestoresTheRememberedSpace) {
    seed_spaces();
    ASSERT_EQ(call("POST", "context/space", R"({"spaceId":")" + sales + R"("})").status, 200);
    ASSERT_TRUE(follow_ups_ran());
    const std::string shell = *read("shell.json");
    // Set without a "times" limit, so it stays in force until the faults are deleted below.
    standin->fault({{"path", "*/desktop-shell"}, {"status", 502}});
    auto answer = call("POST", "context/space", R"({"spaceId":")" + elsewhere + R"("})");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(read("space"), sales);
    EXPECT_EQ(read("shell.json"), shell);
    EXPECT_EQ(tidy_job(job).first, "running");
    EXPECT_TRUE(registry_loaded());

    standin->control("DELETE", "faults");
    // The second failure is a rejected session rather than a broken gateway, and it must restore
    // the remembered space in the same way.
    standin->script(
        {{"name", "desktop-shell"},
         {"reply",
          {{"status", 401}, {"body", {{"success", false}, {"error", "SESSION_INVALID"}}}}}});
    answer = call("POST", "context/space", R"({"spaceId":")" + personal + R"("})");
    EXPECT_EQ(answer.status, 401);
    // A completed switch to the personal space leaves no "space" file, so this failure must still
    // end with sales remembered.
    EXPECT_EQ(read("space"), sales);
}

TEST_F(SpaceSwitch, ContextTeam) {
    seed_spaces();
    ASSERT_EQ(call("POST", "context/space", R"({"spaceId":")" + sales + R"("})").status, 200);
    ASSERT_TRUE(follow_ups_ran());
    const std::string shell = *read("shell.json");

    struct Refusal {
        std::string body;
        int status;
        const char* error;
    };
    // Anything but a non-empty string gets 400; every other text counts as an id and gets 403 when
    // it matches no allowed team, so "abc" is a 403. Unlike a space id, a team id is not trimmed:
    // the personal id with a leading space is refused here, yet accepted below without it.
    const Refusal refusals[] = {
        {R"({"teamId":5})", 400, "请选择要切换到的团队"},
        {R"({"teamId":""})", 400, "请选择要切换到的团队"},
        {"not json", 400, "请选择要切换到的团队"},
        {R"({"teamId":"abc"})", 403, "你不能进入这个团队"},
        {R"({"teamId":" )" + personal + R"("})", 403, "你不能进入这个团队"},
        // Another organization's team, though Ann may enter it through the space menu.
        {R"({"teamId":")" + elsewhere + R"("})", 403, "你不能进入这个团队"},
        {R"({"teamId":")" + new_uuid_v4() + R"("})", 403, "你不能进入这个团队"},
    };
    for (const Refusal& r : refusals) {
        auto answer = call("POST", "context/team", r.body);
        EXPECT_EQ(answer.status, r.status) << r.body;
        EXPECT_EQ(answer.body["error"], r.error) << r.body;
        EXPECT_EQ(read("space"), sales) << "the previous remembered space is restored";
        EXPECT_EQ(read("shell.json"), shell) << "a failed team switch leaves the shell cache";
    }
    // Still the job created after the first switch, so none of the seven refusals paused it.
    EXPECT_EQ(tidy_job(job).first, "running");
    EXPECT_TRUE(registry_loaded());

    // Letter case does not matter for a team id, and entering the personal team forgets the
    // remembered space just as the space route does.
    auto answer = call("POST", "context/team", R"({"teamId":")" + spaces_upper(personal) + R"("})");
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_FALSE(read("space"));
    EXPECT_EQ(cached_active_id(), personal);
    EXPECT_TRUE(follow_ups_ran());
}

TEST_F(SpaceSwitch, SpaceChangeAfterAnInvitation) {
    seed_spaces();
    ASSERT_EQ(call("GET", "desktop/shell").status, 200);
    write("space", sales);
    // An id that is no UUID leaves the remembered space alone, but the cached shell is still
    // dropped and the follow-ups still run.
    apply_space_change(state, "not-a-uuid");
    EXPECT_EQ(read("space"), sales);
    EXPECT_FALSE(read("shell.json"));
    EXPECT_TRUE(follow_ups_ran());
    apply_space_change(state, spaces_upper(elsewhere));
    // The upper-case id is stored in lower case, as it is through the route.
    EXPECT_EQ(read("space"), elsewhere);
    EXPECT_TRUE(follow_ups_ran());
}

// Reuses the jobs and the registry because ending a session must also pause the one and empty the
// other.
class SessionRenewal : public SpaceSwitch {};

TEST_F(SessionRenewal, WithinAMinuteOfTheLastShellNoGatewayCall) {
    seed_spaces();
    ASSERT_EQ(call("GET", "desktop/shell").status, 200);
    // One fixed instant serves both as the base for the file's age and as the injected clock, so
    // the millisecond around the limit is exact and does not depend on test speed.
    const SysTime now = std::chrono::system_clock::now();
    const nlohmann::json extended = {{"extended", true}, {"refreshed", false}};
    age_shell_json(now, 59s + 999ms);
    const auto calls = shell_calls();
    auto reply = check_session_renewal(state, [now] { return now; });
    EXPECT_EQ(std::get<JsonReply>(reply.form).value, extended);
    EXPECT_EQ(shell_calls(), calls);

    // The limit itself counts as old: 59.999 s made no gateway call, 60 s makes one.
    age_shell_json(now, 60s);
    reply = check_session_renewal(state, [now] { return now; });
    EXPECT_EQ(std::get<JsonReply>(reply.form).value, extended);
    EXPECT_EQ(shell_calls(), calls + 1);
    EXPECT_TRUE(read("shell.json")) << "rewritten";

    age_shell_json(now, -10s);
    (void)check_session_renewal(state, [now] { return now; });
    EXPECT_EQ(shell_calls(), calls + 2) << "a time in the future counts as old";
    // A missing cache also forces a gateway call, which writes the file again.
    std::filesystem::remove(file("shell.json"));
    (void)check_session_renewal(state, [now] { return now; });
    EXPECT_EQ(shell_calls(), calls + 3);
    EXPECT_TRUE(read("shell.json"));

    // The route itself, on the real clock: the file was just written.
    auto answer = call("POST", "orvia-sso/refresh");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, extended);
    EXPECT_EQ(shell_calls(), calls + 3);
}

TEST_F(SessionRenewal, ARefusedAccountEndsTheSessionHere) {
    seed_spaces();
    ASSERT_EQ(call("POST", "context/space", R"({"spaceId":")" + sales + R"("})").status, 200);
    ASSERT_TRUE(follow_ups_ran());
    write("shell-extras.json", "{}");
    set_tray_unread_count(7);
    // Without a cached shell the renewal cannot take its shortcut and must ask the gateway.
    std::filesystem::remove(file("shell.json"));
    standin->script(
        {{"name", "desktop-shell"},
         {"reply", {{"status", 403}, {"body", {{"success", false}, {"code", "NO_WORKSPACE"}}}}}});
    auto answer = call("POST", "orvia-sso/refresh");
    // The gateway's 403 reaches the caller as 401, because the local session has ended as well.
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, (nlohmann::json{{"error", "账号已停用或没有可用的账户"}}));
    EXPECT_FALSE(is_signed_in(*state.access.session));
    EXPECT_FALSE(read("shell.json"));
    EXPECT_FALSE(read("shell-extras.json"));
    EXPECT_FALSE(read("space"));
    // The note differs from the one for a space switch, so follow_ups_ran() would not match here.
    EXPECT_EQ(tidy_job(job),
              (std::pair<std::string, std::string>("paused", "登录已失效，登录后点继续")));
    EXPECT_FALSE(registry_loaded());

    // The session is gone by now, so the second attempt gets the plain signed-out answer instead
    // of the account message.
    answer = call("POST", "orvia-sso/refresh");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body["error"], "未登录");
}

TEST_F(SessionRenewal, AnUnreachableGatewayKeepsEverything) {
    LogCapture logs;
    seed_spaces();
    ASSERT_EQ(call("GET", "desktop/shell").status, 200);
    const std::string shell = *read("shell.json");
    standin->fault({{"path", "*/desktop-shell"}, {"drop", true}});
    const SysTime now = std::chrono::system_clock::now();
    // Two minutes is past the one-minute limit, so the renewal really tries the dropped
    // connection.
    age_shell_json(now, 120s);
    auto reply = check_session_renewal(state, [now] { return now; });
    // A failed renewal comes back as the error alternative of the reply, not as JSON, so get_if is
    // checked for null before use.
    auto* error = std::get_if<ApiError>(&reply.form);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->status, 503);
    EXPECT_EQ(error->message, "暂时无法续期");
    EXPECT_TRUE(is_signed_in(*state.access.session));
    EXPECT_EQ(read("shell.json"), shell);
    EXPECT_EQ(tidy_job(job).first, "running");
    std::size_t session_lines = 0;
    // Counts by prefix, since the text after it depends on the failure; exactly one line is
    // expected for one attempt.
    for (const auto& line : logs.lines())
        if (line.starts_with("[SESSION] 续期时校验成员状态失败：")) ++session_lines;
    EXPECT_EQ(session_lines, 1u);
}

// The renewal waits for a running fresh shell read, then finds the file new.
TEST_F(SessionRenewal, WaitsForARunningShellRead) {
    seed_spaces();
    // The 600 ms delay keeps the read running while the renewal starts. The loop below first waits
    // until the gateway has seen the read, so the renewal cannot get ahead of it.
    standin->fault({{"path", "*/desktop-shell"}, {"delayMs", 600}, {"times", 1}});
    auto reading = std::async(std::launch::async, [&] { return call("GET", "desktop/shell"); });
    while (shell_calls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto renewal = call("POST", "orvia-sso/refresh");
    EXPECT_EQ(renewal.status, 200);
    EXPECT_EQ(reading.get().status, 200);
    EXPECT_EQ(shell_calls(), 1u) << "the renewal used the shell the read had just saved";
}

TEST_F(SessionRenewal, SignedOutTouchesNothing) {
    seed_spaces();
    store_session(*state.access.session, std::nullopt);
    // This text is not JSON, so finding it unchanged shows that the signed-out path neither
    // rewrites nor removes the cache.
    write("shell.json", "kept");
    auto answer = call("POST", "orvia-sso/refresh");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, (nlohmann::json{{"error", "未登录"}}));
    EXPECT_EQ(read("shell.json"), "kept");
    EXPECT_EQ(shell_calls(), 0u);
}

}  // namespace
}  // namespace corvane
