// Re-planning a whole space's reminders against the stand-in: a new hour moves every pending
// reminder of the open dated works and nothing else, an app switched on re-plans only its works and
// only in a personal space, an empty space costs one read, and failures are logged, never thrown:
// a failed read ends the run, a failing work is skipped.
#include "api/works/reschedule.h"

#include <gtest/gtest.h>

#include <map>

#include "gateway/request_context.h"
#include "support/log_capture.h"
#include "works_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::QueryPairs;

constexpr const char* kRescheduleDue = "2030-03-10T15:59:59Z";  // 23:59:59 on the 10th in Shanghai
// The due-date reminders of a work due then, at 09:00 and at 08:00 Shanghai time, by days before.
const std::map<int, std::string> kAtNine = {{3, "2030-03-07T01:00:00.000Z"}, {1, "2030-03-09T01:00:00.000Z"},
                                            {0, "2030-03-10T01:00:00.000Z"}, {-1, "2030-03-11T01:00:00.000Z"}};
const std::map<int, std::string> kAtEight = {{3, "2030-03-07T00:00:00.000Z"}, {1, "2030-03-09T00:00:00.000Z"},
                                             {0, "2030-03-10T00:00:00.000Z"}, {-1, "2030-03-11T00:00:00.000Z"}};

// A user scene whose reminder days the kit cannot give.
constexpr const char* kFailingSceneKit =
    "var kit = { async userSceneReminderDays() { throw new Error('no scene'); } };";

class Reschedule : public test_support::WorksWorld {
protected:
    void SetUp() override {
        WorksWorld::SetUp();
        use_space(personal);
    }

    template <class F>
    void on_pool(F&& call) {
        auto done = state.blocking_pool->submit_task([&] {
            auto context = gateway_request_context(state);
            ASSERT_TRUE(context) << context.error().message;
            call(*context);
        }).get();
        ASSERT_TRUE(done) << done.error().message;
    }

    void reschedule(const std::optional<std::string>& app = std::nullopt, std::string_view script = kit_script()) {
        on_pool([&](const RequestContext& context) { reschedule_work_reminders(state, context, app, script); });
    }

    void seed_hour(int hour) {
        seed_rows(space_id == personal ? "work_notify_prefs" : "team_work_notify_prefs",
                  {{{"organization_id", space_org}, {"profile_id", profile_id}, {"remind_hour", hour}}});
    }

    // A work of the current space with one pending reminder at 09:00 for each of `days`.
    std::string dated_work(json fields, std::initializer_list<int> days) {
        fields.emplace("due_at", kRescheduleDue);
        const std::string id = seed_work(fields);
        for (int d : days)
            seed_rows("work_reminders", {{{"id", new_uuid_v4()}, {"work_id", id}, {"organization_id", space_org},
                                          {"team_id", space_id}, {"status", "pending"}, {"days_before", d},
                                          {"remind_at", kAtNine.at(d)}, {"nudge_no", nullptr},
                                          {"dedupe_key", "work:" + id + ":2030-03-10:" + std::to_string(d)}}});
        return id;
    }

    // Days before → remind_at of a work's pending rows.
    std::map<int, std::string> pending_of(const std::string& work) {
        std::map<int, std::string> at;
        for (const json& row : standin->control("GET", "rows/work_reminders"))
            if (row["work_id"] == work && row["status"] == "pending")
                at[row["days_before"].get<int>()] = row["remind_at"];
        return at;
    }

    static std::map<int, std::string> pick(const std::map<int, std::string>& all, std::initializer_list<int> days) {
        std::map<int, std::string> out;
        for (int d : days) out[d] = all.at(d);
        return out;
    }

    std::size_t gateway_requests() { return standin->requests("*/api/v1/*").size(); }
};

TEST_F(Reschedule, ANewHourMovesEveryPendingReminderOfTheOpenDatedWorksOnly) {
    seed_hour(8);
    const std::string generic = dated_work({}, {1, 0});
    const std::string bills = dated_work({{"app_id", "bills"}}, {3, 1, 0, -1});
    const std::string done = dated_work({{"status", "done"}}, {1});
    const std::string undated = dated_work({{"due_at", nullptr}}, {0});
    forget_requests();

    reschedule();
    EXPECT_EQ(pending_of(generic), pick(kAtEight, {1, 0}));
    EXPECT_EQ(pending_of(bills), kAtEight);
    EXPECT_EQ(pending_of(done), pick(kAtNine, {1}));
    EXPECT_EQ(pending_of(undated), pick(kAtNine, {0}));

    const auto reads = reads_of("works");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], (QueryPairs{{"select", "id,app_id,status,due_at,owner_profile_id"},
                                    {"organization_id.eq", org},
                                    {"team_id.eq", personal},
                                    {"status.eq", "todo"},
                                    {"limit", "5000"}}));
    // Only the two open dated works were planned: one read of their rows each.
    EXPECT_EQ(reads_of("work_reminders").size(), 2u);
}

TEST_F(Reschedule, AnAppSwitchedOnReplansOnlyItsWorksAndOnlyInAPersonalSpace) {
    seed_hour(8);
    const std::string bills = dated_work({{"app_id", "bills"}}, {3, 1, 0, -1});
    const std::string generic = dated_work({}, {1, 0});
    forget_requests();

    on_pool([&](const RequestContext& context) { reschedule_after_app_enabled(state, context, "bills"); });
    EXPECT_EQ(pending_of(bills), kAtEight);
    EXPECT_EQ(pending_of(generic), pick(kAtNine, {1, 0}));
    ASSERT_EQ(reads_of("works").size(), 1u);
    EXPECT_EQ(reads_of("works")[0].back(), (std::pair<std::string, std::string>{"app_id.eq", "bills"}));

    // An app without reminders of its own, and any app in a team space, read nothing.
    forget_requests();
    on_pool([&](const RequestContext& context) { reschedule_after_app_enabled(state, context, "finance"); });
    use_space(sales);
    seed_hour(8);
    const std::string team_bills =
        dated_work({{"app_id", "bills"}, {"owner_profile_id", profile_id}}, {3, 1, 0, -1});
    forget_requests();
    on_pool([&](const RequestContext& context) { reschedule_after_app_enabled(state, context, "bills"); });
    EXPECT_EQ(reads_of("works").size(), 0u);
    EXPECT_EQ(pending_of(team_bills), kAtNine);
}

TEST_F(Reschedule, ASpaceWithoutOpenDatedWorksCostsOneRead) {
    seed_work({{"status", "done"}, {"due_at", kRescheduleDue}});
    forget_requests();
    reschedule();
    EXPECT_EQ(gateway_requests(), 1u);
    EXPECT_EQ(reads_of("works").size(), 1u);
}

TEST_F(Reschedule, AFailedReadOfTheWorksLogsOneLineAndTouchesNothing) {
    const std::string generic = dated_work({}, {1, 0});
    seed_hour(8);
    standin->fault({{"path", "*/works"}, {"method", "GET"}, {"status", 500}, {"times", 1}});
    forget_requests();
    test_support::LogCapture log;
    reschedule();

    std::vector<std::string> works_lines;
    for (const auto& line : log.lines())
        if (line.starts_with("[WORKS]")) works_lines.push_back(line);
    EXPECT_EQ(works_lines, std::vector<std::string>{"[WORKS] 重排提醒前读工作失败：corvane 服务出错了，请稍后再试"});
    EXPECT_EQ(gateway_requests(), 1u);
    EXPECT_EQ(pending_of(generic), pick(kAtNine, {1, 0}));
}

TEST_F(Reschedule, AWorkWhosePlanningFailsIsLoggedAndTheOthersAreStillPlanned) {
    seed_hour(8);
    const std::string first = dated_work({}, {1, 0});
    const std::string scene = dated_work({{"app_id", "us:" + new_uuid_v4()}}, {1});
    const std::string last = dated_work({{"app_id", "trips"}}, {1, 0});
    test_support::LogCapture log;
    reschedule(std::nullopt, kFailingSceneKit);

    EXPECT_EQ(pending_of(first), pick(kAtEight, {1, 0}));
    EXPECT_EQ(pending_of(scene), pick(kAtNine, {1}));
    EXPECT_EQ(pending_of(last), pick(kAtEight, {1, 0}));
    std::vector<std::string> works_lines;
    for (const auto& line : log.lines())
        if (line.starts_with("[WORKS]")) works_lines.push_back(line);
    ASSERT_EQ(works_lines.size(), 1u);
    EXPECT_TRUE(works_lines[0].starts_with("[WORKS] 重排 \"" + scene + "\" 的提醒失败：读自定义插件的提醒天数失败："))
        << works_lines[0];
}

}  // namespace
}  // namespace corvane
