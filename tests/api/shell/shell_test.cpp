#include "api/shell/shell.h"

#include <gtest/gtest.h>

#include "api/shell/shell_extras.h"
#include "support/log_capture.h"
#include "support/spaces_world.h"

namespace corvane {
namespace {

using test_support::LogCapture;
using test_support::SpacesWorld;
using namespace std::chrono_literals;

// Adds nothing to SpacesWorld but a suite name. gtest builds a new fixture object for each test.
class DesktopShell : public SpacesWorld {};

TEST_F(DesktopShell, FreshThenCachedAnswers) {
    seed_spaces();
    // Nothing has been fetched yet, so there is no copy to answer from. This check has to come
    // before the first plain call, which writes shell.json.
    EXPECT_EQ(call("GET", "desktop/shell?cached=1").status, 404);

    auto fresh = call("GET", "desktop/shell");
    ASSERT_EQ(fresh.status, 200) << fresh.body.dump();
    const nlohmann::json& shell = fresh.body;
    EXPECT_EQ(shell["activeTeamId"], personal);
    EXPECT_EQ(shell["activeTenantId"], org);
    EXPECT_EQ(shell["activeTeamType"], "personal");
    EXPECT_EQ(shell["user"]["name"], "Ann");
    EXPECT_EQ(shell["accountEmails"], nlohmann::json::array({email}));
    EXPECT_EQ(shell["spaces"].size(), 3u);
    EXPECT_EQ(shell["aiServiceReady"], true);
    EXPECT_EQ(shell["inboxPushDelayMs"], 5000);
    // A fresh personal space without mailboxes: the first required step is next.
    EXPECT_EQ(shell["onboarding"],
              (nlohmann::json{{"done", 0}, {"total", 2}, {"next", "mailbox"}}));
    // Keys in byte order, as the page's objects are written.
    EXPECT_EQ(fresh.raw.body.substr(0, 19), R"({"accountEmails":[")");
    ASSERT_TRUE(read("shell.json"));
    EXPECT_FALSE(read("space")) << "the personal space is the gateway's default";

    // The null onboarding tells a cached answer from a fresh one, which had a next step above. It
    // shows that the padded value " 1 " still counts as 1.
    auto cached = call("GET", "desktop/shell?cached= 1 ");
    ASSERT_EQ(cached.status, 200);
    EXPECT_TRUE(cached.body["onboarding"].is_null());
    EXPECT_EQ(cached.body["activeTeamId"], personal);
    // The count so far serves as a baseline, so the checks below hold however many gateway calls
    // one plain request makes before this point.
    const auto calls = shell_calls();
    call("GET", "desktop/shell?cached=1");
    EXPECT_EQ(shell_calls(), calls) << "the cached answer never asks the gateway";
    EXPECT_EQ(call("GET", "desktop/shell?cached=true").status, 200);
    EXPECT_EQ(shell_calls(), calls + 1) << "only \"1\" means cached";
}

// No shell.json exists here, yet the cached request gets 401 and not the 404 of a missing copy:
// the sign-in check comes first. It also comes before any gateway call, as the count of zero
// shows.
TEST_F(DesktopShell, SignedOutOnBothPaths) {
    seed_spaces();
    store_session(*state.access.session, std::nullopt);
    for (const char* path : {"desktop/shell", "desktop/shell?cached=1"}) {
        auto answer = call("GET", path);
        EXPECT_EQ(answer.status, 401) << path;
        EXPECT_EQ(answer.body, (nlohmann::json{{"code", "login_required"}, {"error", "请先登录"}}));
    }
    EXPECT_EQ(shell_calls(), 0u);
}

// Each scripted gateway answer, once without a local copy and once with one.
TEST_F(DesktopShell, GatewayAnswersWithAndWithoutTheLocalCopy) {
    struct Case {
        const char* name;
        nlohmann::json reply;  // a script's reply; null: a fault of status 502
        int status_without_copy;
        const char* error;
        bool copy_served;  // with a local copy: the copy is answered (200) instead
    };
    // The rows fall into two groups. When the gateway cannot be reached or its answer cannot be
    // used, a local copy is served instead. When it clearly refuses the account or the space, the
    // refusal is passed on even if a copy exists. A "success" that is the text "true" is treated
    // like a failed connection, whereas a true success without data gets a message of its own,
    // also with 502. The last reply sets no status, and its code alone leads to 403.
    const Case cases[] = {
        {"502 from the gateway", nullptr, 502, "连不上 corvane 服务，请检查网络后重试", true},
        {"success as text",
         {{"body", {{"success", "true"}, {"data", {{"profileId", "p"}, {"user", nullptr}}}}}},
         502,
         "连不上 corvane 服务，请检查网络后重试",
         true},
        {"success without data",
         {{"body", {{"success", true}}}},
         502,
         "corvane 服务返回的数据不对，请稍后重试",
         true},
        {"NO_WORKSPACE",
         {{"status", 403}, {"body", {{"success", false}, {"code", "NO_WORKSPACE"}}}},
         403,
         "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队",
         false},
        {"SPACE_FORBIDDEN without a remembered space",
         {{"body", {{"success", false}, {"code", "SPACE_FORBIDDEN"}, {"message", "进不去"}}}},
         403,
         "进不去",
         false},
    };
    seed_spaces();
    ASSERT_EQ(call("GET", "desktop/shell").status, 200);
    // The copy comes from a real successful call, so it is in the form the route itself writes and
    // reads.
    const std::string copy = *read("shell.json");
    for (const Case& c : cases) {
        for (bool with_copy : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (with_copy ? " with a copy" : " without a copy"));
            // Each round sets the file up again, so that no case depends on what the one before it
            // left behind.
            if (with_copy)
                write("shell.json", copy);
            else
                std::filesystem::remove(file("shell.json"));
            // Scripts and faults are cleared as well, since a sticky script from the previous case
            // could otherwise answer this one.
            standin->control("DELETE", "scripts");
            standin->control("DELETE", "faults");
            if (c.reply.is_null())
                standin->fault({{"path", "*/desktop-shell"}, {"status", 502}});
            else
                standin->script({{"name", "desktop-shell"}, {"reply", c.reply}, {"sticky", true}});
            auto answer = call("GET", "desktop/shell");
            // The null onboarding again marks an answer built from the copy, this time for a plain
            // request.
            if (with_copy && c.copy_served) {
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.body["activeTeamId"], personal);
                EXPECT_TRUE(answer.body["onboarding"].is_null());
            } else {
                EXPECT_EQ(answer.status, c.status_without_copy);
                EXPECT_EQ(answer.body["error"], c.error);
            }
            // This holds for the refused cases too: the copy is not served there, but it stays on
            // disk.
            EXPECT_EQ(read("shell.json").has_value(), with_copy) << "a failed fetch writes nothing";
        }
    }
}

// A 401 from the gateway is handled differently from the failures above: a copy exists but is not
// served, and the local state is cleared.
TEST_F(DesktopShell, GatewaySigningOutClearsTheShellFiles) {
    seed_spaces();
    ASSERT_EQ(call("GET", "desktop/shell").status, 200);
    // The fetch above wrote just shell.json. The other two files are put there by hand, so that
    // their absence at the end proves they were removed.
    write("shell-extras.json", R"({"organizationId":"o","enabledAppIds":[]})");
    write("space", sales);
    standin->script(
        {{"name", "desktop-shell"},
         {"reply",
          {{"status", 401}, {"body", {{"success", false}, {"error", "SESSION_INVALID"}}}}}});
    auto answer = call("GET", "desktop/shell");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body["code"], "login_required");
    EXPECT_FALSE(read("shell.json"));
    EXPECT_FALSE(read("shell-extras.json"));
    EXPECT_FALSE(read("space"));
    // The local session ends as well, so a later request would stop at the sign-in check, as in
    // SignedOutOnBothPaths.
    EXPECT_FALSE(is_signed_in(*state.access.session));
}

TEST_F(DesktopShell, ARefusedRememberedSpaceFallsBackOnce) {
    LogCapture logs;
    seed_spaces();
    // A team Ann left: the gateway refuses it, the default space is answered on the second call.
    write("space", new_uuid_v4() + "\n");
    // One request from the page leads to two gateway calls. The first names the remembered space
    // and is refused; the second leaves space_id out, so that the gateway picks the default.
    auto answer = call("GET", "desktop/shell");
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["activeTeamId"], personal);
    // The refused id is forgotten, otherwise the next request would run into the same refusal.
    // With nothing remembered a refusal is final, as the SPACE_FORBIDDEN row above shows, so the
    // retry cannot loop.
    EXPECT_FALSE(read("space"));
    auto calls = standin->requests("*/desktop-shell");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0]["body"].contains("space_id"));
    EXPECT_FALSE(calls[1]["body"].contains("space_id"));
    EXPECT_EQ(calls[0]["body"]["skip_extras"], true);
    EXPECT_TRUE(logs.contains("[SHELL] 进不了上次的空间，回到默认的空间"));

    // A team reported active while nothing is remembered becomes the remembered space.
    standin->control("DELETE", "memberships?profile_id=" + profile_id);
    standin->seed({{"memberships",
                    {{{"profile_id", profile_id},
                      {"organization_id", org},
                      {"team_id", sales},
                      {"role", "viewer"}}}}});
    ASSERT_EQ(call("GET", "desktop/shell").status, 200);
    EXPECT_EQ(read("space"), sales);
}

// The rights the page shows, from the active and personal spaces of the record.
TEST_F(DesktopShell, RoleFlagsOfSpacesAndRoles) {
    // An empty `active` stands for a record without an active space, where the personal space
    // takes its place.
    struct Case {
        const char* name;
        std::optional<ActiveSpace> active;
        std::optional<std::string> personal_role;
        // canActInSpace, canManageTeam, canManageTenant, canManageBilling, canCreateTeams
        std::array<bool, 5> flags;
    };
    const std::string o = "org-1";
    // The flags read different roles. With a team active, canManageTeam follows the chain role,
    // canManageTenant and canManageBilling the tenant role, and canCreateTeams the role in the
    // user's own personal space. Take the team admin who is a member of the organization:
    // team_admin allows acting and managing the team, member allows neither tenant nor billing,
    // and owner of the personal space still allows creating teams. A team viewer cannot act, and
    // neither can someone whose role is missing or spelled in another case.
    const Case cases[] = {
        {"personal space as owner", std::nullopt, "owner", {true, true, true, true, true}},
        {"personal space as admin", std::nullopt, "admin", {true, true, true, false, false}},
        {"personal space without a role",
         std::nullopt,
         std::nullopt,
         {true, true, false, false, false}},
        {"team admin, member of the organization",
         ActiveSpace{"t1", o, "sales", "team", "team_admin", "member"},
         "owner",
         {true, true, false, false, true}},
        {"team member",
         ActiveSpace{"t1", o, "sales", "team", "member", "admin"},
         std::nullopt,
         {true, false, true, false, false}},
        {"team viewer",
         ActiveSpace{"t1", o, "", "team", "viewer", "owner"},
         "owner",
         {false, false, true, true, true}},
        {"team without a role",
         ActiveSpace{"t1", o, "", "", std::nullopt, std::nullopt},
         "member",
         {false, false, false, false, false}},
        {"roles compare exactly",
         ActiveSpace{"t1", o, "", "team", "Team_Admin", "Owner"},
         "Owner",
         {false, false, false, false, false}},
        {"a viewer in a personal active space still acts",
         ActiveSpace{"p1", o, "personal", "personal", "viewer", std::nullopt},
         "owner",
         {true, false, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Account account;
        account.profile_id = "p";
        account.user = {{"name", "Ann"}};
        account.personal_space = Space{"p1", o, "personal", c.personal_role};
        // In the last case the active space is personal and has no tenant role, so the personal
        // role takes over: owner makes the tenant and billing flags true. The chain role still
        // counts for the team flag, where viewer gives false.
        account.active_space = c.active;
        auto reply = build_shell(state, account, false);
        // The reply holds one of several forms. get_if gives null for any other form, so an error
        // reply ends the test here instead of being read as a page object.
        auto* json = std::get_if<JsonReply>(&reply.form);
        ASSERT_NE(json, nullptr);
        const auto& shell = json->value;
        // get<bool> throws on a value that is not a boolean, so a null cannot pass for false.
        const std::array<bool, 5> flags = {
            shell["canActInSpace"].get<bool>(), shell["canManageTeam"].get<bool>(),
            shell["canManageTenant"].get<bool>(), shell["canManageBilling"].get<bool>(),
            shell["canCreateTeams"].get<bool>()};
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(shell["activeTeamId"], c.active ? c.active->id : "p1");
        EXPECT_EQ(shell["isPlatformAdmin"], false);
        EXPECT_EQ(shell["teamWorkflowEnabled"], false);
    }
}

// The owner of the active space's account, as the gateway names them, for members of someone
// else's account only.
TEST_F(DesktopShell, TheAccountOwnerIsNamedOnlyInSomeoneElsesAccount) {
    using nlohmann::json;
    // `named` is what the gateway put in the record and `shown` is what the page's object must
    // hold.
    struct Case {
        const char* name;
        std::optional<std::string> tenant_role;
        json named;
        json shown;
    };
    const json bob = {{"name", "Bob"}, {"email", "bob@x.org"}};
    // A missing tenant role counts as not being the owner, so Bob is still named. A name is
    // required: an empty one drops the whole entry. The address is not: one that is not a text
    // becomes null and the name stays.
    const Case cases[] = {
        {"a member of Bob's account", "member", bob, bob},
        {"no role in it", std::nullopt, bob, bob},
        {"the owner themself", "owner", bob, nullptr},
        {"no address", "admin", {{"name", "Bob"}, {"email", 5}}, {{"name", "Bob"}, {"email", nullptr}}},
        {"no name", "member", {{"name", ""}, {"email", "bob@x.org"}}, nullptr},
        {"not named", "member", nullptr, nullptr},
        {"not an object", "member", "Bob", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Account account;
        account.profile_id = "p";
        account.user = {{"name", "Ann"}};
        // Just the tenant role changes between the cases. The member role in the team plays no
        // part: the owner of the account is a member of the team too, and still sees no name.
        account.active_space = ActiveSpace{"t1", "o", "sales", "team", "member", c.tenant_role};
        account.account_owner = c.named;
        auto reply = build_shell(state, account, false);
        auto* shell = std::get_if<JsonReply>(&reply.form);
        ASSERT_NE(shell, nullptr);
        EXPECT_EQ(shell->value["accountOwner"], c.shown);
    }
}

TEST_F(DesktopShell, RecordValuesShapeTheObject) {
    Account account;
    account.profile_id = "p";
    account.user = nullptr;
    account.personal_space = Space{"p1", "o1", "personal", "owner"};
    // Delays from 1 to 60 seconds are converted to milliseconds, and anything else gives the
    // default of 5000. A value just past the range is not cut down to the limit: 61 gives 5000 and
    // not 60000. Zero is treated like no value.
    const std::pair<std::optional<std::uint64_t>, int> delays[] = {
        {std::nullopt, 5000}, {0, 5000}, {1, 1000}, {60, 60000}, {61, 5000}};
    for (const auto& [seconds, ms] : delays) {
        account.inbox_push_delay_seconds = seconds;
        auto reply = build_shell(state, account, false);
        EXPECT_EQ(std::get<JsonReply>(reply.form).value["inboxPushDelayMs"], ms);
    }
    // No space list: the personal space stands for it.
    auto reply = build_shell(state, account, false);
    // The Space record has neither a name nor a relationship, so build_shell supplies both for
    // this entry.
    EXPECT_EQ(
        std::get<JsonReply>(reply.form).value["spaces"],
        nlohmann::ordered_json::parse(
            R"([{"id":"p1","name":"我的","organizationId":"o1","relationship":"personal","teamType":"personal"}])"));
    // The record had no active space to begin with, so now there is none to show at all. The reply
    // is the same 403 text that the gateway's NO_WORKSPACE leads to, this time decided from the
    // record alone.
    account.personal_space.reset();
    reply = build_shell(state, account, false);
    auto* error = std::get_if<ApiError>(&reply.form);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->status, 403);
    EXPECT_EQ(error->message, "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队");
}

// Only mailboxes of the account's own spaces join its addresses: another account's mailboxes
// on this machine stay out.
TEST_F(DesktopShell, AccountEmailsOfTheAccountsOwnSpaces) {
    seed_spaces();
    {
        // The block ends the life of db before the route runs, so the test's own connection is not
        // open beside the route's.
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        // The rows cover teams the account belongs to, two spellings of one address, a team
        // unknown to the account and a mailbox with no team at all.
        const std::pair<std::string, std::optional<std::string>> rows[] = {
            {"work@example.com", sales},
            {"Ann@example.com", personal},
            {"ann@example.com", personal},
            {"zed@example.com", elsewhere},
            {"someone@else.example", new_uuid_v4()},
            {"legacy@example.com", std::nullopt}};
        for (const auto& [address, team] : rows) {
            auto stmt = db->prepare(
                "INSERT INTO mailbox_connections (id, email, team_id, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, 't', 't')");
            ASSERT_TRUE(stmt);
            ASSERT_TRUE(stmt->bind_all(new_uuid_v4(), address, team));
            ASSERT_TRUE(stmt->run());
        }
    }
    auto answer = call("GET", "desktop/shell");
    ASSERT_EQ(answer.status, 200);
    // Two of the six rows are missing: the unknown team's and the one without a team. Addresses
    // that differ in case count as different, so both spellings stay. The order is not plain byte
    // order, which would put the capital A first.
    EXPECT_EQ(answer.body["accountEmails"],
              (nlohmann::json{"ann@example.com", "Ann@example.com", "work@example.com",
                              "zed@example.com"}));
}

TEST_F(DesktopShell, OnboardingCompleteIsRecordedOnce) {
    seed_spaces();
    // One connected mailbox and one enabled label complete the two steps that
    // FreshThenCachedAnswers reports as open.
    standin->seed({{"rows",
                    {{"mailbox_connections",
                      {{{"organization_id", org}, {"team_id", personal}, {"status", "connected"}}}},
                     {"email_labels",
                      {{{"organization_id", org},
                        {"team_id", personal},
                        {"key", "k"},
                        {"enabled", true}}}}}}});
    // Both rounds ask the gateway and both find the steps complete. The second one is there to
    // show that the completion is not recorded again.
    for (int i = 0; i < 2; ++i) {
        auto answer = call("GET", "desktop/shell");
        ASSERT_EQ(answer.status, 200);
        // Null here means that nothing is left to do, whereas in a cached answer it appears even
        // when steps are open.
        EXPECT_TRUE(answer.body["onboarding"].is_null());
    }
    auto records = standin->control("GET", "rows/audit_logs");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["action"], "onboarding.completed");
    EXPECT_EQ(records[0]["team_id"], personal);
}

// Follows the list of enabled apps from the gateway to the file and back, then checks which source
// wins when the record, the file and the organization disagree.
TEST_F(DesktopShell, ExtrasAreReadKeptAndServedPerOrganization) {
    seed_spaces();
    // The ids are seeded out of order and come back sorted. The disabled app and the other
    // organization's app must not appear.
    standin->seed(
        {{"rows",
          {{"organization_app_purchases",
            {{{"organization_id", org}, {"app_id", "workflow"}, {"enabled", true}},
             {{"organization_id", org}, {"app_id", "smart-inbox"}, {"enabled", true}},
             {{"organization_id", org}, {"app_id", "off"}, {"enabled", false}},
             {{"organization_id", other_org}, {"app_id", "theirs"}, {"enabled", true}}}}}}});
    auto extras = call("GET", "desktop/shell/extras");
    ASSERT_EQ(extras.status, 200) << extras.body.dump();
    EXPECT_EQ(extras.body, (nlohmann::json{{"enabledAppIds", {"smart-inbox", "workflow"}}}));
    // The file names its organization next to the list, which lets a later read tell whether the
    // list applies.
    EXPECT_EQ(read("shell-extras.json"),
              R"({"organizationId":")" + org + R"(","enabledAppIds":["smart-inbox","workflow"]})");
    EXPECT_EQ(call("GET", "desktop/shell").body["enabledAppIds"],
              (nlohmann::json{"smart-inbox", "workflow"}));
    // The extras route filled the file once. The shell answer and this function now give the same
    // list without another call to that route.
    EXPECT_EQ(cached_enabled_app_ids(state), (std::vector<std::string>{"smart-inbox", "workflow"}));

    // load_shell_extras looks at the record first, then at the file if its organization matches,
    // and otherwise gives an empty list.
    Account account;
    account.profile_id = "p";
    EXPECT_TRUE(load_shell_extras(state, account, other_org).enabled_app_ids.empty())
        << "the file belongs to another organization";
    // A present but empty list is an answer of its own and hides the two ids in the file. The
    // reset further down is what lets the file count again.
    account.enabled_app_ids = std::vector<std::string>{};
    EXPECT_TRUE(load_shell_extras(state, account, org).enabled_app_ids.empty())
        << "the record's own list wins over the file";
    account.enabled_app_ids.reset();
    // Each of these texts names organization X, the one asked for, so a mismatch is not why the
    // result is empty. One has no list, one has a number where a text belongs and one repeats a
    // key.
    for (const char* broken :
         {R"({"organizationId":"X"})", R"({"organizationId":"X","enabledAppIds":[1]})",
          R"({"organizationId":"X","enabledAppIds":[],"organizationId":"X"})"}) {
        write("shell-extras.json", broken);
        EXPECT_TRUE(load_shell_extras(state, account, "X").enabled_app_ids.empty()) << broken;
    }
    // An unknown key and another key order do not spoil the file.
    write("shell-extras.json", R"({"more":1,"organizationId":"X","enabledAppIds":["a"]})");
    EXPECT_EQ(load_shell_extras(state, account, "X").enabled_app_ids,
              std::vector<std::string>{"a"});

    // The extras route does not fall back to its file as the shell route does to its copy: the
    // gateway's 500 reaches the caller as 502.
    standin->fault({{"path", "*/organization_app_purchases"}, {"status", 500}});
    EXPECT_EQ(call("GET", "desktop/shell/extras").status, 502);
    EXPECT_EQ(read("shell-extras.json"), R"({"more":1,"organizationId":"X","enabledAppIds":["a"]})")
        << "a failed read leaves the file as it was";
}

// Adds what the tests of the screening switch need: a way to set the gateway's answer and a count
// of the log lines that report it.
class ScreeningSwitch : public SpacesWorld {
protected:
    // Sets the switch that later fetches will report. Earlier scripts are removed first because
    // they are sticky and could go on answering with the old value. The reply is a small but
    // complete record: profileId, user and a personal space with its three required texts.
    void script_switch(bool on) {
        standin->control("DELETE", "scripts");
        standin->script(
            {{"name", "desktop-shell"},
             {"reply",
              {{"body",
                {{"success", true},
                 {"data",
                  {{"profileId", profile_id},
                   {"user", {{"name", "Ann"}}},
                   {"personalSpace",
                    {{"id", personal}, {"organizationId", org}, {"teamType", "personal"}}},
                   {"desktopScreening", on}}}}}}},
             {"sticky", true}});
    }
    // Matches on the text before the value, so lines for on and off both count.
    std::size_t switch_lines(const LogCapture& logs) const {
        std::size_t n = 0;
        for (const auto& line : logs.lines())
            if (line.starts_with("[AI] 服务端的桌面端初筛开关：")) ++n;
        return n;
    }
};

TEST_F(ScreeningSwitch, CachedFor299SecondsThenAskedAgain) {
    LogCapture logs;
    seed_spaces();
    script_switch(true);
    // The same fixed time goes to the function and to age_shell_json, so the age of the copy is
    // exact and the test does not have to wait.
    const SysTime now = std::chrono::system_clock::now();
    EXPECT_TRUE(desktop_screening_enabled(state, now));  // no file: asked
    EXPECT_EQ(shell_calls(), 1u);

    // The copy says on and the gateway now says off, so the result itself tells which of them was
    // used.
    script_switch(false);
    // Age is counted in whole seconds: 299.999 seconds count as 299 and are still below the limit
    // of 300.
    age_shell_json(now, 299s + 999ms);
    EXPECT_TRUE(desktop_screening_enabled(state, now)) << "299 whole seconds: the cached switch";
    EXPECT_EQ(shell_calls(), 1u);
    age_shell_json(now, 300s);
    EXPECT_FALSE(desktop_screening_enabled(state, now)) << "300 seconds: the gateway is asked";
    EXPECT_EQ(shell_calls(), 2u);
    // Copy and gateway both say off by now, so the result proves nothing here. The call count
    // going from 2 to 3 shows that a copy dated in the future is not used.
    age_shell_json(now, -5s);
    EXPECT_FALSE(desktop_screening_enabled(state, now)) << "a time in the future: asked";
    EXPECT_EQ(shell_calls(), 3u);

    std::vector<std::string> lines;
    for (const auto& line : logs.lines())
        if (line.starts_with("[AI] 服务端的桌面端初筛开关：")) lines.push_back(line);
    // One line per change of the reported value (the first evaluation of this process may have
    // been logged by an earlier test, so only the change lines are counted from there on).
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines.back(), "[AI] 服务端的桌面端初筛开关：关");
    // On and then off gives two lines, or one if an earlier test in this process had already
    // logged on as the last value.
    EXPECT_LE(lines.size(), 2u);
    const std::size_t before = switch_lines(logs);
    EXPECT_FALSE(desktop_screening_enabled(state, now));
    EXPECT_EQ(switch_lines(logs), before) << "no change, no line";
    script_switch(true);
    // An age of 400 seconds is past the limit, so the new script is asked and the change to on is
    // noticed.
    age_shell_json(now, 400s);
    EXPECT_TRUE(desktop_screening_enabled(state, now));
    EXPECT_EQ(switch_lines(logs), before + 1);
}

TEST_F(ScreeningSwitch, FailuresFallBackToTheCopyOrOff) {
    LogCapture logs;
    seed_spaces();
    script_switch(true);
    const SysTime now = std::chrono::system_clock::now();
    ASSERT_TRUE(desktop_screening_enabled(state, now));
    // The connection is dropped instead of answered with a status, so there is no reply to
    // interpret.
    standin->fault({{"path", "*/desktop-shell"}, {"drop", true}});
    // At 301 seconds the gateway is asked, fails, and the old copy is used after all. The age
    // limit decides when to ask, not whether the copy may serve as a fallback.
    age_shell_json(now, 301s);
    EXPECT_TRUE(desktop_screening_enabled(state, now)) << "the cached switch";
    std::filesystem::remove(file("shell.json"));
    EXPECT_FALSE(desktop_screening_enabled(state, now)) << "no copy: off";
    std::size_t failures = 0;
    for (const auto& line : logs.lines())
        if (line.starts_with("[SHELL] 取初筛开关失败，用上次的：")) ++failures;
    // Each of the two failed attempts leaves a line, including the one that had no copy to fall
    // back on.
    EXPECT_EQ(failures, 2u);

    store_session(*state.access.session, std::nullopt);
    // The baselines are taken after the session is removed, so they cover just the call below.
    const auto calls = shell_calls();
    const auto lines = logs.lines().size();
    EXPECT_FALSE(desktop_screening_enabled(state, now));
    EXPECT_EQ(shell_calls(), calls);
    EXPECT_EQ(logs.lines().size(), lines) << "signed out: nothing asked, nothing logged";
}

TEST_F(DesktopShell, OwnerAndCachedSpaceReads) {
    seed_spaces();
    // The result has two layers: the outer one says whether a record could be had, the inner one
    // holds the organization id if the user is its owner.
    auto owner = require_account_owner(state);  // nothing cached: fetched
    ASSERT_TRUE(owner);
    EXPECT_EQ(*owner, org);
    EXPECT_EQ(cached_active_space_id(state), personal);
    // This copy replaces the fetched one and is answered from without a look at the seeded spaces.
    // An admin is not the owner, so the inner value is empty, which is not an error.
    write("shell.json",
          nlohmann::json{
              {"profileId", "p"},
              {"user", nullptr},
              {"personalSpace",
               {{"id", "x"}, {"organizationId", "o"}, {"teamType", "personal"}, {"role", "admin"}}}}
              .dump());
    EXPECT_EQ(*require_account_owner(state), std::nullopt);
    EXPECT_EQ(cached_active_space_id(state), "x");
    // With neither a copy nor a working gateway, the owner check passes the failure on as 502,
    // while the cached read just reports that it has no space.
    std::filesystem::remove(file("shell.json"));
    standin->fault({{"path", "*/desktop-shell"}, {"status", 502}});
    EXPECT_EQ(require_account_owner(state).error().status, 502);
    EXPECT_EQ(cached_active_space_id(state), std::nullopt);
}

// The billing gate asks about the space the user works in: the owner of a personal account who
// works as a member of another account's team is not that team's owner, and an admin is not the
// owner either.
TEST_F(DesktopShell, TheOwnerGateReadsTheActiveSpacesTenantRole) {
    // The personal space and the team belong to different organizations, so the id that comes back
    // shows whose account was judged.
    const nlohmann::json personal_owner = {
        {"id", "mine"}, {"organizationId", "own-org"}, {"teamType", "personal"}, {"role", "owner"}};
    // Takes JSON and not a string, so that a null tenant role can be passed.
    const auto team = [](const nlohmann::json& tenant_role) {
        return nlohmann::json{{"id", "t1"},          {"organizationId", "team-org"},
                              {"teamType", "general"}, {"spaceKind", "team"},
                              {"chainRole", "member"}, {"tenantRole", tenant_role}};
    };
    struct Case {
        const char* name;
        nlohmann::json active;
        std::optional<std::string> owner;
    };
    // Being owner of the personal account does not help while a team is active: the tenant role
    // there has to be exactly "owner". In the last case the active space is personal and has no
    // tenant role, so the personal role decides and gives own-org.
    const Case cases[] = {
        {"team member, owner of the personal account", team(nullptr), std::nullopt},
        {"team admin of the tenant", team("admin"), std::nullopt},
        {"Owner in capitals", team("Owner"), std::nullopt},
        {"owner of the active team", team("owner"), "team-org"},
        {"personal space, no active record", nullptr, "own-org"},
        {"personal space taking the personal role",
         {{"id", "mine"}, {"organizationId", "own-org"}, {"spaceKind", "personal"}},
         "own-org"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the copy, and the owner check reads it from there. No spaces are
        // seeded in this test.
        write("shell.json", nlohmann::json{{"profileId", "p"},
                                           {"user", nullptr},
                                           {"personalSpace", personal_owner},
                                           {"activeSpace", c.active}}
                                .dump());
        auto owner = require_account_owner(state);
        // The outer check must pass in every case: not being the owner is a regular answer with an
        // empty inner value, compared on its own below.
        ASSERT_TRUE(owner) << c.name;
        EXPECT_EQ(*owner, c.owner) << c.name;
    }
}

}  // namespace
}  // namespace corvane
