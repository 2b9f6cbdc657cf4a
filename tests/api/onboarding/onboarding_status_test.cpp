// The onboarding checklist through the real router against the stand-in: which variant a space
// and role get, the facts behind each step (counted by the stand-in from its own rows), what a
// refused count does, and the one completion record a complete personal checklist leaves.
#include <gtest/gtest.h>

#include "api/onboarding/onboarding.h"
#include "api/shell/shell_cache.h"
#include "support/api_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::ApiWorld;
using test_support::LogCapture;

class OnboardingStatus : public ApiWorld {
protected:
    // Ann in her personal space (`team_id`, owner) and in the team `sales` with `sales_role`.
    void seed(const std::string& sales_role) {
        // Fresh ids on each call: rows added before a second seed() belong to spaces that the
        // fixture no longer names.
        profile_id = new_uuid_v4();
        organization_id = new_uuid_v4();
        team_id = new_uuid_v4();
        sales = new_uuid_v4();
        // The two spaces differ by team_type, and Ann holds a membership in both. The single
        // active team_members row belongs to sales, which is why the "members" fact there is
        // already 1 before a test adds anybody.
        standin->seed({
            {"users", {{{"email", email}, {"profile_id", profile_id}, {"display_name", "Ann"}}}},
            {"memberships",
             {{{"profile_id", profile_id}, {"organization_id", organization_id}, {"team_id", team_id},
               {"role", "team_admin"}},
              {{"profile_id", profile_id}, {"organization_id", organization_id}, {"team_id", sales},
               {"role", sales_role}}}},
            {"rows",
             {{"teams",
               {{{"id", team_id}, {"organization_id", organization_id}, {"name", "我的"},
                 {"team_type", "personal"}},
                {{"id", sales}, {"organization_id", organization_id}, {"name", "Sales"},
                 {"team_type", "general"}}}},
              {"team_members",
               {{{"organization_id", organization_id}, {"team_id", sales}, {"profile_id", profile_id},
                 {"status", "active"}}}}}},
        });
        // Comes after the seed, which holds the user and the memberships of the one who signs in.
        sign_in_seeded();
        // The state lives on between the cases of one test, so a shell cached for an earlier case,
        // with that case's ids, has to go.
        clear_shell_cache(state);
    }

    // The team space with the shell's roles given (the tenant role decides who is a manager).
    void enter_sales(const std::string& chain_role, const std::string& tenant_role) {
        // Makes sales the active space. The two roles are scripted apart because either can make a
        // manager: chain role "member" with tenant role "admin" gets the manager checklist, while
        // "member" with "member" gets the claim step.
        script_shell({{"profileId", profile_id},
                      {"user", {{"name", "Ann"}, {"email", email}}},
                      {"activeSpace",
                       {{"id", sales},
                        {"organizationId", organization_id},
                        {"teamType", "general"},
                        {"spaceKind", "team"},
                        {"chainRole", chain_role},
                        {"tenantRole", tenant_role}}},
                      {"spaces", {{{"id", sales}, {"name", "Sales"}}}}});
        // Needed again although seed() cleared the cache: the next request has to read the shell
        // scripted just above.
        clear_shell_cache(state);
    }

    // Stamps the organization and the given space over whatever the row holds. The caller picks
    // the space, so a test can also put a row into the space that is not active and check that it
    // stays out of the counts.
    void add(const std::string& table, json row, const std::string& team) {
        row["organization_id"] = organization_id;
        row["team_id"] = team;
        standin->control("POST", "rows/" + table, json::array({row}));
    }

    // Each call is a new request that counts again. A status other than 200 is reported with the
    // raw body but does not stop the test. The answer holds "status" (steps, facts, complete) and
    // "progress" side by side.
    json status() {
        auto answer = call("GET", "onboarding/status");
        EXPECT_EQ(answer.status, 200) << answer.raw.body;
        return answer.body;
    }

    // Cuts each step down to a [key, done, optional] triple and leaves "href" to separate checks.
    // The order of the steps is kept and so compared too.
    static json steps_of(const json& body) {
        json steps = json::array();
        for (const json& s : body["status"]["steps"])
            steps.push_back({s["key"], s["done"], s["optional"]});
        return steps;
    }

    // Id of the team space. team_id is the personal space's id, so a test in sales has to pass
    // this one to add().
    std::string sales;
};

// Each case states the mailboxes and enabled labels of the personal space, then adds two rows that
// must not count, and compares the steps, the progress and the completion flag.
TEST_F(OnboardingStatus, PersonalSpaceStepsFollowTheMailboxesAndLabels) {
    seed("member");
    struct Case {
        const char* name;
        std::vector<std::string> mailbox_states;
        int labels;
        json steps;
        json progress;
    };
    // "total" is 2 throughout because "notifications" is optional. The second case shows that the
    // labels step also needs a mailbox: five enabled labels are there, but a pending mailbox does
    // not count, so both steps stay open and progress is 0 of 2. A mailbox in error does count,
    // giving 1 of 2 with "labels" next. A complete checklist has null as its progress.
    const Case cases[] = {
        {"nothing yet", {}, 0,
         {{"mailbox", false, false}, {"labels", false, false}, {"notifications", false, true}},
         {{"done", 0}, {"total", 2}, {"next", "mailbox"}}},
        {"only a pending mailbox, labels already there", {"pending"}, 5,
         {{"mailbox", false, false}, {"labels", false, false}, {"notifications", false, true}},
         {{"done", 0}, {"total", 2}, {"next", "mailbox"}}},
        {"a mailbox in error counts", {"error"}, 0,
         {{"mailbox", true, false}, {"labels", false, false}, {"notifications", false, true}},
         {{"done", 1}, {"total", 2}, {"next", "labels"}}},
        {"mailbox and labels: complete without a chat app", {"connected"}, 1,
         {{"mailbox", true, false}, {"labels", true, false}, {"notifications", false, true}},
         nullptr},
    };
    for (const Case& c : cases) {
        standin->reset();
        seed("member");
        for (const std::string& s : c.mailbox_states)
            add("mailbox_connections", {{"email", "a@example.com"}, {"status", s}}, team_id);
        // The keys k0, k1 and so on keep the labels of one case distinct.
        for (int i = 0; i < c.labels; ++i)
            add("email_labels", {{"key", "k" + std::to_string(i)}, {"enabled", true}}, team_id);
        // A disabled label. In the last case it would raise the "labels" fact from 1 to 2 if the
        // count ignored "enabled".
        add("email_labels", {{"key", "off"}, {"enabled", false}}, team_id);
        // A connected mailbox in the other space of the same organization. If the count went by
        // organization alone, the mailbox step of the first two cases would read as done.
        add("mailbox_connections", {{"email", "b@example.com"}, {"status", "connected"}}, sales);
        const json body = status();
        EXPECT_EQ(steps_of(body), c.steps) << c.name;
        EXPECT_EQ(body["progress"], c.progress) << c.name;
        // Null progress and "complete" have to agree: progress is given only while a required step
        // is open.
        EXPECT_EQ(body["status"]["complete"], c.progress.is_null()) << c.name;
    }
    // The facts of a personal space: members fixed at 1, no team-only keys.
    const json facts = status()["status"]["facts"];
    // The rows of the last case are still in place: one connected mailbox and one enabled label.
    // Whole objects are compared, so an added key such as "unassigned" or "claimed" would fail
    // here.
    EXPECT_EQ(facts, (json{{"mailboxes", 1}, {"mailboxErrors", 0}, {"synced", 0}, {"analyzed", 0},
                           {"labels", 1}, {"workflows", 0}, {"members", 1}, {"imApps", 0}}));
    // In a team space the same step leads to "/teams?tab=mailboxes" instead.
    EXPECT_EQ(status()["status"]["steps"][0]["href"], "/mailboxes");
}

TEST_F(OnboardingStatus, PersonalFactsCountTheSpacesOwnRows) {
    seed("member");
    // One row that feeds two facts: a mailbox in error is in "mailboxes" and in "mailboxErrors".
    add("mailbox_connections", {{"email", "a@example.com"}, {"status", "error"}}, team_id);
    // Three mails, one of them deleted: "synced" takes the two that are not deleted, whatever
    // their processing status, and "analyzed" only the completed one of those two, so 2 and 1.
    add("email_messages", {{"id", new_uuid_v4()}, {"processing_status", "completed"}}, team_id);
    add("email_messages", {{"id", new_uuid_v4()}, {"processing_status", "pending"}}, team_id);
    add("email_messages",
        {{"id", new_uuid_v4()}, {"processing_status", "completed"}, {"deleted_at", "2026-01-01T00:00:00Z"}},
        team_id);
    // Posted directly and not through add(), because a chat app belongs to the organization and
    // its row has no team_id.
    standin->control("POST", "rows/organization_im_apps",
                     json::array({{{"organization_id", organization_id}, {"provider", "feishu"},
                                   {"enabled", true}}}));
    const json facts = status()["status"]["facts"];
    EXPECT_EQ(facts["mailboxes"], 1);
    EXPECT_EQ(facts["mailboxErrors"], 1);
    EXPECT_EQ(facts["synced"], 2);
    EXPECT_EQ(facts["analyzed"], 1);
    EXPECT_EQ(facts["imApps"], 1);
    // Step 2 is "notifications", which the enabled chat app turns to done.
    EXPECT_EQ(status()["status"]["steps"][2]["done"], true);

    // Seven counts, each asking only for the total.
    const json counts = standin->requests("*");
    // A personal space has eight facts. "members" is fixed at 1 and needs no request, which leaves
    // the seven expected below.
    std::size_t n = 0;
    // The earlier status() calls left their own requests in the log, so it is emptied to hold
    // those of one call only.
    standin->control("DELETE", "requests");
    (void)status();
    for (const json& r : standin->requests("*")) {
        const std::string path = r["path"];
        // Requests to a workflow path are not among the counts and are passed over.
        if (path.find("/workflow/") != std::string::npos) continue;
        ++n;
        // A missing header reads as an empty string and fails the comparison, so a request without
        // the total is noticed.
        EXPECT_EQ(r["headers"].value("prefer", ""), "count=exact") << path;
        bool limit_one = false;
        // The query is a list of name and value pairs, so all pairs are searched. A limit of 1
        // keeps the returned page to at most one row however many rows are counted.
        for (const json& pair : r["query"]) limit_one |= pair[0] == "limit" && pair[1] == "1";
        EXPECT_TRUE(limit_one) << path;
    }
    EXPECT_EQ(n, 7u);
    (void)counts;
}

// The role decides the steps while the facts stay the same. Managers get mailbox, labels and an
// optional members step, and the others get the single claim step.
TEST_F(OnboardingStatus, TeamSpacesGiveTheManagerOrTheMemberChecklist) {
    struct Case {
        const char* name;
        std::string chain_role;
        std::string tenant_role;
        bool claimed;
        json steps;
        bool complete;
    };
    // In the two manager cases the members step is open, as Ann is the only active member, but it
    // is optional and the checklist is complete. For members the claim step is required, so
    // "complete" follows it alone.
    const Case cases[] = {
        {"a lone team admin", "team_admin", "member", false,
         {{"mailbox", true, false}, {"labels", true, false}, {"members", false, true}}, true},
        {"an account admin who is a plain member", "member", "admin", false,
         {{"mailbox", true, false}, {"labels", true, false}, {"members", false, true}}, true},
        {"a member", "member", "member", false, {{"claim", false, false}}, false},
        {"a read-only member", "viewer", "", false, {{"claim", false, false}}, false},
        {"a member who claimed a work", "member", "member", true, {{"claim", true, false}}, true},
    };
    for (const Case& c : cases) {
        standin->reset();
        // Has to come before enter_sales(), which scripts the shell with the ids drawn here.
        seed(c.chain_role);
        enter_sales(c.chain_role, c.tenant_role);
        add("mailbox_connections", {{"email", "a@example.com"}, {"status", "connected"}}, sales);
        add("email_labels", {{"key", "k"}, {"enabled", true}}, sales);
        add("works", {{"id", new_uuid_v4()}, {"status", "todo"}, {"owner_profile_id", nullptr}}, sales);
        // The claim step looks at assignment events whose actor is the signed-in person.
        if (c.claimed)
            add("work_events", {{"kind", "assigned"}, {"actor_id", profile_id}}, sales);
        // An assignment by somebody else. It must not complete the claim step of a member who
        // claimed nothing, nor raise "claimed" to 2 in the last case.
        add("work_events", {{"kind", "assigned"}, {"actor_id", new_uuid_v4()}}, sales);
        const json body = status();
        EXPECT_EQ(steps_of(body), c.steps) << c.name;
        EXPECT_EQ(body["status"]["complete"], c.complete) << c.name;
        // A team space has "unassigned" and "claimed" on top of the eight personal facts, and
        // members see the same numbers as managers.
        EXPECT_EQ(body["status"]["facts"],
                  (json{{"mailboxes", 1}, {"mailboxErrors", 0}, {"synced", 0}, {"analyzed", 0},
                        {"labels", 1}, {"workflows", 0}, {"members", 1}, {"imApps", 0},
                        {"unassigned", 1}, {"claimed", c.claimed ? 1 : 0}}))
            << c.name;
    }
}

TEST_F(OnboardingStatus, TwoActiveMembersCompleteTheMembersStep) {
    seed("team_admin");
    enter_sales("team_admin", "member");
    // One active and one invited member join the seeded Ann. Only active rows count, so "members"
    // is 2 and not 3.
    standin->control("POST", "rows/team_members",
                     json::array({{{"organization_id", organization_id}, {"team_id", sales},
                                   {"profile_id", new_uuid_v4()}, {"status", "active"}},
                                  {{"organization_id", organization_id}, {"team_id", sales},
                                   {"profile_id", new_uuid_v4()}, {"status", "invited"}}}));
    const json body = status();
    EXPECT_EQ(body["status"]["facts"]["members"], 2);
    // The whole step is compared, its link included. It is done from two active members on and
    // stays optional.
    EXPECT_EQ(body["status"]["steps"][2], (json{{"key", "members"}, {"href", "/teams?tab=members"},
                                                {"done", true}, {"optional", true}}));
    EXPECT_EQ(body["status"]["steps"][0]["href"], "/teams?tab=mailboxes");
    // The finished members step adds nothing to "done" or "total", because progress looks at
    // required steps only.
    EXPECT_EQ(body["progress"], (json{{"done", 0}, {"total", 2}, {"next", "mailbox"}}));
}

// A count that fails is read as 0 and the request still answers 200, so one broken table does not
// take the checklist away.
TEST_F(OnboardingStatus, OneRefusedCountReadsZeroWithTwoLogLines) {
    seed("member");
    add("mailbox_connections", {{"email", "a@example.com"}, {"status", "connected"}}, team_id);
    add("email_labels", {{"key", "k"}, {"enabled", true}}, team_id);
    LogCapture log;
    // Just the label count is refused. The other counts still reach their rows, which the mailbox
    // fact of 1 confirms.
    standin->fault({{"path", "*/email_labels"}, {"status", 500}, {"body", {{"message", "down"}}}});
    const json body = status();
    EXPECT_EQ(body["status"]["facts"]["labels"], 0);
    EXPECT_EQ(body["status"]["facts"]["mailboxes"], 1);
    // The enabled label exists but could not be counted, so the labels step shows as open: 1 of 2.
    EXPECT_EQ(body["progress"], (json{{"done", 1}, {"total", 2}, {"next", "labels"}}));
    // Exactly one line of each kind is expected: a general server line, and an onboarding line
    // saying that counting email_labels failed.
    std::size_t server = 0, onboarding = 0;
    for (const std::string& line : log.lines()) {
        if (line.starts_with("[SERVER] ")) ++server;
        if (line.starts_with("[ONBOARDING] 数 email_labels 失败：")) ++onboarding;
    }
    EXPECT_EQ(server, 1u);
    EXPECT_EQ(onboarding, 1u);
}

TEST_F(OnboardingStatus, ACompletePersonalChecklistIsRecordedOnceByTheFreshShell) {
    seed("member");
    // Reads the audit rows anew at each call, so it can be asked after every build. It also checks
    // who is recorded and that the resource is the personal space.
    auto records = [&] {
        std::size_t n = 0;
        for (const json& row : standin->control("GET", "rows/audit_logs"))
            if (row["action"] == "onboarding.completed") {
                ++n;
                EXPECT_EQ(row["actor_profile_id"], profile_id);
                EXPECT_EQ(row["resource_id"], team_id);
            }
        return n;
    };
    // With nothing set up, the shell carries the same progress object as the status route.
    auto shell = call("GET", "desktop/shell");
    ASSERT_EQ(shell.status, 200) << shell.raw.body;
    EXPECT_EQ(shell.body["onboarding"], (json{{"done", 0}, {"total", 2}, {"next", "mailbox"}}));

    add("mailbox_connections", {{"email", "a@example.com"}, {"status", "connected"}}, team_id);
    add("email_labels", {{"key", "k"}, {"enabled", true}}, team_id);
    // The first build after completion leaves the record. The two that follow find the checklist
    // just as complete and must not add another, so the number stays 1.
    for (int build = 0; build < 3; ++build) {
        shell = call("GET", "desktop/shell");
        ASSERT_EQ(shell.status, 200) << shell.raw.body;
        EXPECT_TRUE(shell.body["onboarding"].is_null());
        EXPECT_EQ(records(), 1u) << "build " << build;
    }
    // The cached shell asks nothing.
    auto cached = call("GET", "desktop/shell?cached=1");
    ASSERT_EQ(cached.status, 200) << cached.raw.body;
    EXPECT_TRUE(cached.body["onboarding"].is_null());
}

// The mailbox and the label complete the required steps here too, so it is the kind of space alone
// that keeps the record from being written.
TEST_F(OnboardingStatus, ACompleteTeamChecklistIsNeverRecorded) {
    seed("team_admin");
    enter_sales("team_admin", "member");
    add("mailbox_connections", {{"email", "a@example.com"}, {"status", "connected"}}, sales);
    add("email_labels", {{"key", "k"}, {"enabled", true}}, sales);
    // Null only says that the checklist is complete. Whether something was recorded shows in the
    // audit rows read next.
    EXPECT_TRUE(check_onboarding_completed(state).is_null());
    for (const json& row : standin->control("GET", "rows/audit_logs"))
        EXPECT_NE(row["action"], "onboarding.completed");
}

TEST(OnboardingSummary, CountsOnlyRequiredStepsAndFindsTheNextOne) {
    // "done" and "optional" are taken as JSON, not as bool, so that a case can pass text in their
    // place.
    auto step = [](const char* key, json done, json optional) {
        return json{{"key", key}, {"done", done}, {"optional", optional}};
    };
    struct Case {
        json steps;
        json progress;
    };
    // An empty list has no open required step and so counts as complete. In the third case the
    // optional step "a" is open but skipped, so "next" is "b" and the total is 2.
    const Case cases[] = {
        {json::array(), nullptr},
        {{step("a", true, false), step("b", false, true)}, nullptr},
        {{step("a", false, true), step("b", false, false), step("c", false, false)},
         {{"done", 0}, {"total", 2}, {"next", "b"}}},
        // Only JSON booleans count: a step with a text "optional" is neither required nor skipped
        // as optional, and a text "done" is not done.
        {{step("a", "true", false), step("b", true, "false")}, {{"done", 0}, {"total", 1}, {"next", "a"}}},
    };
    for (const Case& c : cases) {
        // The two functions work in a chain: the first derives "complete", "requiredDone" and
        // "requiredTotal" from the steps, and the second turns these into progress.
        const json status = summarize_onboarding(c.steps, json::object());
        EXPECT_EQ(onboarding_progress(status), c.progress) << c.steps.dump();
    }
    // A status that says incomplete but has no open required step gives "next" null.
    EXPECT_EQ(onboarding_progress({{"complete", false}, {"requiredDone", 1}, {"requiredTotal", 2},
                                   {"steps", json::array()}}),
              (json{{"done", 1}, {"total", 2}, {"next", nullptr}}));
}

}  // namespace
}  // namespace corvane
