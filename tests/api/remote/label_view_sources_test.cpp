// The labels view's two reads side by side against the gateway stand-in: the space's routing
// rows on the calling thread, the catalogue on a thread of its own, each with its own outcome.
#include <gtest/gtest.h>

#include "api/mail_workflows/workflow_world.h"
#include "api/remote/label_view_sources.h"

namespace corvane {
namespace {

using nlohmann::json;

class LabelViewSourcesRead : public test_support::WorkflowWorld {
protected:
    // The given fields are laid over the defaults, so a test can switch a rule off or fix its id.
    // The random part of the name keeps the rules distinct.
    void add_rule(json fields) {
        json row = {{"organization_id", organization_id}, {"team_id", team_id}, {"name", "r" + new_uuid_v4()},
                    {"enabled", true}};
        row.update(fields);
        standin->control("POST", "rows/team_work_assign_rules", row);
    }
};

// Starts a real thread that can be joined but drops the work it was given, so the catalogue read
// never leaves an outcome.
Result<std::thread> never_running_thread(std::string, std::function<void()>) { return std::thread([] {}); }
// Fails at the start itself, so there is no thread to join.
Result<std::thread> no_thread(std::string, std::function<void()>) { return fail("no thread"); }

// Of the four rules only the first is left: the second is disabled, the third has an empty list,
// and the fourth has text where a list belongs.
TEST_F(LabelViewSourcesRead, ATeamSpaceCountsItsEnabledRulesWithLabels) {
    add_rule({{"id", "00000000-0000-4000-8000-000000000001"}, {"label_keys", {"bill"}}});
    add_rule({{"label_keys", {"trip"}}, {"enabled", false}});
    add_rule({{"label_keys", json::array()}});
    add_rule({{"label_keys", "bill"}});
    const RequestContext ctx = context();
    // Forgets the requests made so far, so that those found below come from the load alone.
    forget_requests();
    LabelViewSources sources = load_label_view_sources(ctx);
    ASSERT_TRUE(sources.rows) << sources.rows.error().message;
    ASSERT_EQ(sources.rows->size(), 1u);
    EXPECT_EQ((*sources.rows)[0], (json{{"id", "00000000-0000-4000-8000-000000000001"}, {"label_keys", {"bill"}}}));
    ASSERT_TRUE(sources.catalogue);
    EXPECT_EQ(sources.catalogue->size(), 2u);
    auto read = requests_to("team_work_assign_rules", "GET");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(query_value(read[0], "select"), "id,label_keys");
    EXPECT_EQ(query_value(read[0], "enabled.eq"), "true");
    EXPECT_EQ(query_value(read[0], "limit"), "200");
    EXPECT_TRUE(requests_to("mail_workflows", "GET").empty());
}

TEST_F(LabelViewSourcesRead, APersonalSpaceCountsItsWorkflows) {
    add_workflow({{"priority", 20}});
    add_workflow({{"priority", 5}});
    RequestContext ctx = context();
    // This flag alone switches the rows from the assign rules to the workflows.
    ctx.is_personal = true;
    forget_requests();
    LabelViewSources sources = load_label_view_sources(ctx);
    ASSERT_TRUE(sources.rows);
    ASSERT_EQ(sources.rows->size(), 2u);
    // Added second but returned first: the workflows come in ascending priority.
    EXPECT_EQ((*sources.rows)[0]["priority"], 5);
    auto read = requests_to("mail_workflows", "GET");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(query_value(read[0], "limit"), "200");
    EXPECT_EQ(requests_to("email_labels", "GET").size(), 1u);
}

TEST_F(LabelViewSourcesRead, EachHalfKeepsItsOwnFailure) {
    add_rule({{"label_keys", {"bill"}}});
    const RequestContext ctx = context();
    standin->fault({{"path", "*/email_labels"}, {"status", 500}});
    LabelViewSources failed = load_label_view_sources(ctx);
    EXPECT_TRUE(failed.rows);
    // The gateway's 500 reaches the caller as 502, and the rows are untouched by it.
    EXPECT_EQ(failed.catalogue.error().status, 502);
    // With the fault still in place, the cases below could not tell a thread failure from a
    // refused read.
    standin->control("DELETE", "faults");

    for (const auto& [starter, message] :
         {std::pair{&never_running_thread, "并发请求崩溃了"}, std::pair{&no_thread, "没能开始并发读取"}}) {
        auto previous = set_parallel_thread_starter(starter);
        LabelViewSources sources = load_label_view_sources(ctx);
        // Put back before the first assertion, since a failing ASSERT leaves the test at once and
        // would keep the replaced starter for later tests.
        set_parallel_thread_starter(previous);
        ASSERT_TRUE(sources.rows) << message;
        // The rows are read on the calling thread and so do not depend on the starter.
        EXPECT_EQ(sources.rows->size(), 1u);
        EXPECT_EQ(sources.catalogue.error().status, 500);
        EXPECT_EQ(sources.catalogue.error().message, message);
    }
}

}  // namespace
}  // namespace corvane
