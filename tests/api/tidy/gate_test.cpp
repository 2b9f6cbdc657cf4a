/*
 * Checks who may run a mail tidy, what must be switched on first, and how a job is shown to the
 * page. The gate tests sign in a member, take the RequestContext that require_tidy_admin returns
 * and pass it to check_tidy_prerequisites, with purchases and labels written straight into the
 * test gateway's tables. The view tests need no gateway: they fill a TidyJob by hand and compare
 * the JSON that tidy_job_json makes of it.
 */
#include "api/tidy/gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_world.h"

namespace corvane {
namespace {

using json = nlohmann::json;
using test_support::ApiWorld;

class TidyGate : public ApiWorld {
protected:
    // Run this before require_tidy_admin. The same role goes to the seeded member and to the
    // scripted shell answer, so the two cannot disagree about who is signed in.
    void sign_in_as(const std::string& role) {
        seed_member(role);
        sign_in_seeded();
        script_shell(shell_account(role));
    }

    void purchase(bool enabled) {
        standin->control("POST", "rows/organization_app_purchases",
                         {{"organization_id", organization_id}, {"app_id", "smart-inbox"},
                          {"enabled", enabled}});
    }

    void label(const std::string& key, bool enabled) {
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key},
                          {"name", key}, {"enabled", enabled}});
    }
};

// One fresh world per role: the shell data of one sign-in is cached for the next.
class TidyGateRole : public TidyGate, public ::testing::WithParamInterface<const char*> {};

TEST_P(TidyGateRole, OnlyATeamAdministratorPasses) {
    const std::string role = GetParam();
    sign_in_as(role);
    auto context = require_tidy_admin(state);
    // The administrator's branch returns early, so the refusal checks at the end apply to member
    // and viewer.
    if (role == "team_admin") {
        ASSERT_TRUE(context) << context.error().message;
        EXPECT_EQ(context->team_id, team_id);
        // Without a session the context's own refusal comes through unchanged.
        store_session(*state.access.session, std::nullopt);
        auto signed_out = require_tidy_admin(state);
        ASSERT_FALSE(signed_out);
        EXPECT_EQ(signed_out.error().status, 401);
        return;
    }
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().status, 403);
    EXPECT_EQ(context.error().message, "只有团队管理者可以整理邮件");
    EXPECT_FALSE(context.error().code);
}

INSTANTIATE_TEST_SUITE_P(Roles, TidyGateRole, ::testing::Values("member", "viewer", "team_admin"));

TEST_F(TidyGate, PrerequisitesAskForSmartInboxAndForAnEnabledLabelWhenRelabelling) {
    sign_in_as("team_admin");
    const RequestContext context = *require_tidy_admin(state);
    using Steps = std::vector<std::string>;

    // No purchase row has been written yet, and neither step needs a label, so the refusal can
    // come from the app switch alone.
    auto off = check_tidy_prerequisites(context, Steps{"analyze", "group"});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().status, 403);
    EXPECT_EQ(off.error().message, "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。");

    purchase(true);
    // The switch is remembered for a minute, so this context asks it afresh.
    RequestContext fresh = context;
    fresh.tables = new_table_client(standin->table_base());
    // A disabled label is a row in the catalogue but does not count, which is why the relabel
    // cases below end in 409.
    label("bills", false);
    struct Case {
        Steps steps;
        int status;  // 0: passes
    };
    // The label check hangs on relabel being among the steps: analyze and group pass without an
    // enabled label, while relabel, alone or with them, does not.
    const Case cases[] = {
        {{"analyze", "group"}, 0},
        {{"analyze"}, 0},
        {{"group"}, 0},
        {{"relabel"}, 409},
        {{"relabel", "analyze", "group"}, 409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps.size());
        auto checked = check_tidy_prerequisites(fresh, c.steps);
        if (c.status == 0) {
            EXPECT_TRUE(checked) << checked.error().message;
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().status, c.status);
            EXPECT_EQ(checked.error().message, "还没有启用的分类，请先在智能分类里建分类");
        }
    }
    // One enabled label is enough, even beside the disabled one. The same client sees the new row,
    // so the earlier empty answer was not kept.
    label("trips", true);
    EXPECT_TRUE(check_tidy_prerequisites(fresh, Steps{"relabel"}));

    // A failing catalogue read is answered as the gateway's error.
    standin->fault({{"path", "*/email_labels"}, {"status", 500}, {"times", 1}});
    auto failed = check_tidy_prerequisites(fresh, Steps{"relabel"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
}

// The 700 changed ids exceed the 500 that the view lists, and fetchedIds and groupOnlyIds are
// working lists that the view must leave out.
TidyJob job_in(const std::string& job_state) {
    TidyJob job;
    job.id = "job-1";
    job.profile_id = "ann";
    job.steps = {"relabel", "group"};
    job.scope = {{"mb-1"}, "2026-11-19T05:00:00.000Z", false};
    job.state = job_state;
    job.phase = "group";
    job.total = 900;
    job.processed = 700;
    job.counters = default_tidy_counters();
    json changed = json::array();
    for (int i = 0; i < 700; ++i) changed.push_back("c" + std::to_string(i));
    job.counters["changedIds"] = changed;
    job.counters["fetchedIds"] = {"f1"};
    job.counters["groupOnlyIds"] = {"g1"};
    job.failed_ids = {"x1", "x2", "x3"};
    job.created_at = "2026-12-19T05:00:00.000Z";
    return job;
}

TEST(TidyJobView, IdListsShowOnlyOnceTheJobIsFinal) {
    const TidyJob running = job_in("running");
    const json view = tidy_job_json(running);
    EXPECT_EQ(view["failedIds"], json::array());
    EXPECT_EQ(view["changedIds"], json::array());
    EXPECT_EQ(view["failedCount"], 3);
    EXPECT_TRUE(view["note"].is_null());
    EXPECT_TRUE(view["finishedAt"].is_null());
    EXPECT_TRUE(view["groupProgress"].is_null());
    EXPECT_EQ(view["range"], tidy_scope_to_json(running.scope));
    // The counters keep the whole list of 700 even while the top-level changedIds is empty; the
    // cut and the hiding apply to the top level.
    EXPECT_EQ(view["counters"]["changedIds"].size(), 700u);
    EXPECT_FALSE(view["counters"].contains("fetchedIds"));
    EXPECT_FALSE(view["counters"].contains("groupOnlyIds"));
    EXPECT_EQ(view["counters"].size(), 14u);

    for (const char* final_state : {"done", "cancelled", "failed"}) {
        TidyJob done = job_in(final_state);
        done.note = "已取消";
        done.finished_at = "2026-12-19T06:00:00.000Z";
        const json progress = {{"settled", true}};
        const json shown = tidy_job_json(done, progress);
        EXPECT_EQ(shown["failedIds"], json::array({"x1", "x2", "x3"})) << final_state;
        // Of c0 to c699 the first 500 are kept, so the last one shown is c499. The three failed
        // ids come through whole.
        ASSERT_EQ(shown["changedIds"].size(), 500u) << final_state;
        EXPECT_EQ(shown["changedIds"][499], "c499");
        EXPECT_EQ(shown["note"], "已取消");
        EXPECT_EQ(shown["finishedAt"], "2026-12-19T06:00:00.000Z");
        EXPECT_EQ(shown["groupProgress"], progress);
    }
    TidyJob odd = job_in("done");
    odd.counters["changedIds"] = "not a list";
    EXPECT_EQ(tidy_job_json(odd)["changedIds"], json::array());

    // Keys in ascending byte order, as the page receives them.
    std::vector<std::string> keys;
    // view belongs to the running job, so this also shows that the page gets all fifteen keys
    // before the job ends, with null or an empty list for what is held back.
    for (const auto& [key, value] : view.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"changedIds", "counters", "createdAt", "failedCount",
                                              "failedIds", "finishedAt", "groupProgress", "id",
                                              "note", "phase", "processed", "range", "state",
                                              "steps", "total"}));
}

}  // namespace
}  // namespace corvane
