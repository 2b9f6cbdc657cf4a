// The kit's entry points: the arguments each export receives in the personal space and in a
// team space, and what the back end takes from the result.
#include "api/works/kit_entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/read_file.h"
#include "gateway/table_client.h"
#include "runtime/worker_pool.h"
#include "support/build_paths.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// Calls the entry points with a fixture script in place of the program's own kit. Most of its
// exports answer with the arguments they were given, so comparing the result checks both their
// number and their order.
class KitEntry : public ::testing::Test {
protected:
    void SetUp() override {
        auto text = read_whole_file(std::filesystem::path(test_support::source_dir()) / "tests" /
                                    "kit" / "fixtures" / "entries.js");
        // A fatal failure in SetUp keeps the test body from running with an empty script.
        ASSERT_TRUE(text);
        script = *text;
        // "log" needs a data-table client; nothing behind it is ever asked.
        state.access.tables = new_table_client("http://127.0.0.1:9/api/v1/none");
        team.organization_id = personal.organization_id = "org-1";
        team.team_id = "team-1";
        personal.team_id = "personal-1";
        personal.is_personal = true;
    }

    // Blocks until the call ends, so the lambdas may capture locals by reference. A panic is
    // thrown as an exception, while an error reported by the kit call itself is returned inside
    // the answer for the test to compare.
    template <class F>
    auto on_pool(F&& call) {
        auto answer = pool.submit_task(std::forward<F>(call)).get();
        if (!answer) throw std::runtime_error("the kit call panicked: " + answer.error().message);
        return std::move(*answer);
    }

    std::string script;
    AppState state;
    RequestContext team, personal;
    WorkerPool pool{"kit-test", 1};
};

TEST_F(KitEntry, ArgumentsInTheExportsOrder) {
    const json works = json::array({{{"id", "w1"}, {"app_id", "us:x"}}});
    const json job = {{"id", 7}, {"job_type", "work_claim"}};
    for (const RequestContext* context : {&team, &personal}) {
        // The personal context does have a team id, "personal-1", yet the kit must receive null in
        // its place.
        const json team_id = context->is_personal ? json(nullptr) : json("team-1");
        SCOPED_TRACE(team_id.dump());
        EXPECT_EQ(on_pool([&] {
                      return kit_user_scene_summaries(state, *context, works, "en", 1'700'000'000'123,
                                                      "Asia/Shanghai", script);
                  }),
                  KitResult(json({"org-1", works, "en", 1'700'000'000'123, "Asia/Shanghai", team_id})));
        EXPECT_EQ(on_pool([&] {
                      return kit_present_user_scene_works(state, *context, works, "zh", 5, script);
                  }),
                  KitResult(json({"org-1", works, "zh", 5, team_id})));
        test_support::LogCapture log;
        // This entry point turns the result into day numbers, so the arguments cannot be read from
        // it. The fixture logs them instead, and the log line is compared below.
        EXPECT_EQ(on_pool([&] {
                      return kit_user_scene_reminder_days(state, *context, "us:scene", script);
                  }),
                  (tl::expected<std::vector<std::int64_t>, std::string>(std::vector<std::int64_t>{})));
        EXPECT_TRUE(log.contains("[工作] kit-entry " + json({"org-1", "us:scene", team_id}).dump()));
    }
    // A claimed job is passed with the worker's name alone; no organization or team argument is
    // added.
    EXPECT_EQ(on_pool([&] { return kit_run_claimed_job(state, team, job, "desk-1", script); }),
              KitResult(json({job, "desk-1"})));
    EXPECT_EQ(on_pool([&] {
                  return kit_follow_email(state, personal, json{{"emailId", "m1"}, {"action", "done"}},
                                          script);
              }),
              KitResult(json({{{"emailId", "m1"}, {"action", "done"}}})));
}

TEST_F(KitEntry, WhatTheBackEndTakesFromTheResult) {
    using Days = tl::expected<std::vector<std::int64_t>, std::string>;
    // Order is kept, zero and negative days pass, and 2^62, which is 4611686018427387904, arrives
    // without losing a digit.
    EXPECT_EQ(on_pool([&] { return kit_user_scene_reminder_days(state, team, "mixed", script); }),
              Days(std::vector<std::int64_t>{3, 1, 0, -4, std::int64_t(1) << 62}));
    // A result that is not a usable list gives no days, not an error.
    EXPECT_EQ(on_pool([&] { return kit_user_scene_reminder_days(state, team, "object", script); }),
              Days(std::vector<std::int64_t>{}));
    EXPECT_EQ(on_pool([&] {
                  return kit_work_title(state, team, json{{"title", "Pay rent"}}, "en", script);
              }),
              KitResult(json("Pay rent (en)")));
    // A null title is a successful result and must stay distinct from a failed call.
    EXPECT_EQ(on_pool([&] { return kit_work_title(state, team, json::object(), "zh", script); }),
              KitResult(json(nullptr)));
    // A kit without the export: the call's error text comes back as it is.
    const Days missing =
        on_pool([&] { return kit_user_scene_reminder_days(state, team, "x", "var kit = {};"); });
    ASSERT_FALSE(missing);
    // Only the start is compared, because what follows the colon is not part of the promise. The
    // export's name must be in it.
    EXPECT_TRUE(missing.error().starts_with("后台任务代码里没有 userSceneReminderDays：")) << missing.error();
}

}  // namespace
}  // namespace corvane
