// The due-date reminder planner: the shared table of cases (tests/fixtures/reminders/cases.json,
// which the kit's tests read too) run against the back end's rules, then `plan_work_reminders`
// against the stand-in's work_reminders: days by app, hours, the space's zone, owners by space,
// closing, moving the due date and back, notices and sent rows left alone, user-scene days, a
// refused insert, and the kit's planner and this one leaving each other nothing to do on the
// shared cases.
#include "api/works/reminders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "gateway/request_context.h"
#include "api/works/work_records.h"
#include "base/read_file.h"
#include "api/works/kit_host.h"
#include "support/kit_paths.h"
#include "works_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// Read once and kept: the loops below walk its members, which must outlive them.
const json& shared_cases() {
    // If the file is missing or is not valid JSON, the initialiser throws and the static stays
    // unset, so the next caller tries again and each test that needs the table fails by itself.
    static const json cases = [] {
        auto text = read_whole_file(std::filesystem::path(test_support::source_dir()) / "tests" /
                                    "fixtures" / "reminders" / "cases.json");
        if (!text) throw std::runtime_error("missing tests/fixtures/reminders/cases.json");
        return json::parse(*text);
    }();
    return cases;
}

// value() throws when the text is not a time, so a malformed case ends its test instead of being
// compared as some default moment.
std::int64_t ms_of(const json& text) { return json_time_millis(text).value(); }

std::string ms_text(std::int64_t ms) {
    return format_rfc3339_millis(
        SysTime{std::chrono::duration_cast<SysTime::duration>(std::chrono::milliseconds{ms})});
}

// The whole days the kit would hand over for a user scene (its fractions dropped).
ReminderDays whole_days(const json& values) {
    ReminderDays days;
    // is_number_integer looks at how the number is stored, so 2.5 and "x" go, and 2.0 would go
    // too, unlike in reminder_hour, which takes 8.0 as 8. There is no range check here: of [45, 2,
    // -31, 2.5, "x"] the first three stay.
    for (const json& value : values)
        if (value.is_number_integer()) days.push_back(value.get<std::int64_t>());
    return days;
}

TEST(ReminderRules, TheSharedPlanCases) {
    for (const json& c : shared_cases().at("plan")) {
        const json& input = c["input"];
        json got = json::array();
        // A due date that does not parse leaves `got` an empty array, so such a case passes only
        // when it wants no plans.
        if (auto due = json_timestamp(input["dueAt"])) {
            const ReminderDays days = whole_days(input["daysBefore"]);
            for (const ReminderPlan& plan :
                 plan_reminders(input["workId"].get<std::string>(), *due,
                                input["timeZone"].get<std::string>(), days,
                                reminder_hour(input["hour"]), ms_of(input["now"])))
                got.push_back({{"dedupeKey", plan.dedupe_key},
                               {"remindAt", ms_text(plan.remind_at_ms)},
                               {"daysBefore", plan.days_before},
                               {"past", plan.past}});
        }
        json want = c["want"];
        // `got` carries no dueDate, so the field is taken out of a copy of the wanted plans;
        // otherwise no case with a plan could compare equal.
        for (json& plan : want) plan.erase("dueDate");
        EXPECT_EQ(got, want) << c["name"];
    }
}

TEST(ReminderRules, TheSharedDiffCasesWithTheBackEndsDifferences) {
    for (const json& c : shared_cases().at("diff")) {
        std::vector<ReminderPlan> plans;
        // The days are set to 0 because the comparison below looks only at row ids and dedupe
        // keys.
        for (const json& plan : c["plans"])
            plans.push_back({plan["dedupeKey"], ms_of(plan["remindAt"]), 0, plan["past"]});
        const std::vector<json> rows(c["existing"].begin(), c["existing"].end());
        const ReminderDiff diff = diff_reminders(rows, plans);
        json got = {{"insert", json::array()},
                    {"reactivate", json::array()},
                    {"reschedule", json::array()},
                    {"cancel", diff.cancel}};
        for (const auto& plan : diff.insert) got["insert"].push_back(plan.dedupe_key);
        for (const auto& [id, plan] : diff.reactivate)
            got["reactivate"].push_back({id, plan.dedupe_key});
        for (const auto& [id, plan] : diff.reschedule)
            got["reschedule"].push_back({id, plan.dedupe_key});
        // A case carries "backend" where this diff is meant to answer differently from the kit's;
        // without it both must give the same "want".
        EXPECT_EQ(got, c.contains("backend") ? c["backend"] : c["want"]) << c["name"];
    }
}

TEST(ReminderRules, DaysAndHours) {
    // Null means a work that belongs to no app: the day before and the due day itself.
    EXPECT_EQ(built_in_reminder_days(nullptr), (ReminderDays{1, 0}));
    EXPECT_EQ(built_in_reminder_days("bills"), (ReminderDays{3, 1, 0, -1}));
    EXPECT_EQ(built_in_reminder_days("trips"), (ReminderDays{1, 0}));
    // An empty list and nullopt differ. "finance" is answered with no reminder days, and so is
    // "Bills", since names match by exact case. A "us:" id gives nullopt because its days are not
    // built in and have to be asked from the kit.
    EXPECT_EQ(built_in_reminder_days("finance"), ReminderDays{});
    EXPECT_EQ(built_in_reminder_days("Bills"), ReminderDays{});
    EXPECT_EQ(built_in_reminder_days("us:0b7c"), std::nullopt);
    // Whole numbers from 0 to 23 are kept, 8.0 included. The values just outside (24 and -1), a
    // fraction, a numeric string and null all fall back to 9.
    const std::vector<std::pair<json, int>> hours = {
        {0, 0}, {23, 23}, {24, 9}, {-1, 9}, {8.5, 9}, {8.0, 8}, {"8", 9}, {nullptr, 9}};
    for (const auto& [value, hour] : hours) EXPECT_EQ(reminder_hour(value), hour) << value;
}

// More than nine days before kDue, so even the longest built-in lead tested here, three days for
// bills, is still ahead and gets a row.
constexpr std::int64_t kRemindersNow = 1740787200000;  // 2025-03-01T00:00:00Z
// In Shanghai (UTC+8) this is 23:59:59 on March 10, so the keys carry 2025-03-10. One second later
// the local date, and with it each key, would be March 11.
constexpr const char* kDue = "2025-03-10T15:59:59Z";

// A user scene whose kit answers these days, or fails.
std::string scene_days_script(const std::string& body) {
    // `body` is pasted in as JavaScript statements, so it has to return the days or throw by
    // itself.
    return "var kit = { async userSceneReminderDays(organizationId, appId, teamId) { " + body +
           " } };";
}

class WorkReminders : public test_support::WorksWorld {
protected:
    void enter(const std::string& space, const char* zone = "Asia/Shanghai") {
        use_space(space);
        // A null zone leaves the settings table alone, for tests that put in a row of their own.
        if (zone != nullptr)
            seed_rows("mail_workflow_settings",
                      {{{"organization_id", space_org}, {"team_id", space_id}, {"time_zone", zone}}});
    }

    // `profile`'s reminder hour in the current kind of space.
    void seed_hour(const json& hour, const std::string& profile) {
        // The hour is stored in a different table for personal and team spaces, so a test has to
        // enter its space before it calls this.
        seed_rows(space_id == personal ? "work_notify_prefs" : "team_work_notify_prefs",
                  {{{"organization_id", space_org}, {"profile_id", profile}, {"remind_hour", hour}}});
    }

    // get() blocks until the job is done, which is what lets callers capture their locals by
    // reference. An error at this level means the job itself broke and becomes an exception; an
    // ApiResult that the job returns, refused or not, is passed through for the test to check.
    template <class F>
    auto on_pool(F&& call) {
        auto answer = state.blocking_pool->submit_task(std::forward<F>(call)).get();
        if (!answer) throw std::runtime_error("the call panicked: " + answer.error().message);
        return std::move(*answer);
    }

    // An empty script picks the call without a script argument. Without a cache each call starts
    // with a fresh one, so nothing learned about a scene's days carries over from one plan to the
    // next; pass a cache to test that it is reused.
    ApiResult<> plan(const json& work, std::int64_t now = kRemindersNow, std::string script = "",
                     ReminderDayCache* cache = nullptr) {
        return on_pool([&]() -> ApiResult<> {
            auto context = gateway_request_context(state);
            if (!context) return refuse(context.error());
            ReminderDayCache fresh;
            return script.empty()
                       ? plan_work_reminders(state, *context, work, now, cache ? *cache : fresh)
                       : plan_work_reminders(state, *context, work, now, cache ? *cache : fresh,
                                             script);
        });
    }

    // ASSERT_TRUE returns from this helper only. After a failed plan the test itself goes on, and
    // its later checks will most likely fail as well.
    void plan_ok(const json& work, std::int64_t now = kRemindersNow) {
        auto planned = plan(work, now);
        ASSERT_TRUE(planned) << planned.error().message;
    }

    json work(const json& fields = json::object()) {
        json row = {{"id", work_id},     {"app_id", nullptr},   {"status", "todo"},
                    {"due_at", kDue},    {"owner_profile_id", nullptr}};
        // update replaces whole top-level fields, so {"due_at", nullptr} really clears the default
        // due date rather than being ignored.
        row.update(fields);
        return row;
    }

    std::string key(const std::string& date, int days) const {
        // The date is the due date in the space's zone, not the day of the reminder, and the hour
        // is not part of the key. Moving the due date therefore asks for new rows, while a new
        // hour moves the rows already there.
        return "work:" + work_id + ":" + date + ":" + std::to_string(days);
    }

    // Every work_reminders row as [key, status, remind_at, days_before, recipient, last_error],
    // by key.
    json rows() {
        json out = json::array();
        for (const json& row : standin->control("GET", "rows/work_reminders"))
            out.push_back({row["dedupe_key"], row["status"], row["remind_at"],
                           row.value("days_before", json()), row.value("recipient_profile_id", json()),
                           row.value("last_error", json())});
        // Arrays compare element by element, so the key decides, as plain text: ":-1" comes before
        // ":0", and "work-assign:" before "work:". Tests that use rows()[0] for the due-day row
        // rely on this.
        std::sort(out.begin(), out.end());
        return out;
    }

    // A stored row of this work's reminders, as another writer left it.
    void seed_reminder(const json& fields) {
        // dedupe_key and remind_at have no default and come from the caller. days_before stays 0
        // whatever the key says, so a test can see whether planning rewrote that column.
        json row = {{"id", new_uuid_v4()},   {"work_id", work_id},     {"organization_id", space_org},
                    {"team_id", space_id},   {"status", "pending"},    {"days_before", 0},
                    {"attempts", 0},         {"last_error", nullptr}};
        row.update(fields);
        seed_rows("work_reminders", json::array({row}));
    }

    std::size_t writes() {
        std::size_t count = 0;
        for (const json& request : standin->requests("*/work_reminders"))
            if (request["method"] != "GET") ++count;
        return count;
    }

    // gtest builds a new fixture object for each test, so each test has its own work id. Loops
    // within a test share it, which is why they clear the table on each pass.
    const std::string work_id = new_uuid_v4();
};

TEST_F(WorkReminders, APersonalWorkGetsItsAppsDaysAtNineInTheSpacesZone) {
    enter(personal);
    struct Row {
        json app_id;
        std::vector<std::tuple<int, const char*>> wanted;  // days before, remind_at
    };
    // Nine o'clock in Shanghai is 01:00Z on the same date. A day of -1 is a reminder after the due
    // date, here March 11.
    const std::vector<Row> table = {
        {nullptr, {{0, "2025-03-10T01:00:00.000Z"}, {1, "2025-03-09T01:00:00.000Z"}}},
        {"trips", {{0, "2025-03-10T01:00:00.000Z"}, {1, "2025-03-09T01:00:00.000Z"}}},
        {"bills",
         {{-1, "2025-03-11T01:00:00.000Z"},
          {0, "2025-03-10T01:00:00.000Z"},
          {1, "2025-03-09T01:00:00.000Z"},
          {3, "2025-03-07T01:00:00.000Z"}}},
        {"finance", {}},
    };
    for (const Row& row : table) {
        standin->control("DELETE", "rows/work_reminders");
        // A row of a day no longer wanted, whatever the app.
        seed_reminder({{"dedupe_key", key("2025-03-10", 2)}, {"remind_at", "2025-03-08T01:00:00.000Z"}});
        plan_ok(work({{"app_id", row.app_id}}));
        // The stale row is cancelled in place: its time and its days_before of 0 stay as seeded.
        // This holds for "finance" too, where no day is wanted at all.
        json want = json::array({{key("2025-03-10", 2), "cancelled", "2025-03-08T01:00:00.000Z", 0,
                                  nullptr, "截止日已变"}});
        for (const auto& [days, at] : row.wanted)
            want.push_back({key("2025-03-10", days), "pending", at, days, nullptr, nullptr});
        // The cancelled key of day 2 was added first but sorts between days 1 and 3, so the wanted
        // rows need the same order as rows().
        std::sort(want.begin(), want.end());
        EXPECT_EQ(rows(), want) << row.app_id;
    }
}

TEST_F(WorkReminders, TheHourIsTheOwnersWholeHourElseNine) {
    enter(personal);
    // The first three are not usable hours and give nine o'clock, 01:00Z. Hours 0 and 7 on March
    // 10 in Shanghai still fall on March 9 in UTC: 16:00Z and 23:00Z.
    const std::vector<std::pair<json, const char*>> table = {
        {24, "2025-03-10T01:00:00.000Z"},
        {-1, "2025-03-10T01:00:00.000Z"},
        {8.5, "2025-03-10T01:00:00.000Z"},
        {0, "2025-03-09T16:00:00.000Z"},
        {7, "2025-03-09T23:00:00.000Z"},
    };
    for (const auto& [hour, at] : table) {
        standin->control("DELETE", "rows/work_reminders");
        standin->control("DELETE", "rows/work_notify_prefs");
        seed_hour(hour, profile_id);
        // The work names no owner. In a personal space the hour then comes from the row of
        // profile_id, the one seeded above.
        plan_ok(work());
        EXPECT_EQ(rows()[0], json({key("2025-03-10", 0), "pending", at, 0, nullptr, nullptr}))
            << hour;
    }
}

TEST_F(WorkReminders, TheSpacesZoneInAnyLetterCaseAndShanghaiForAnUnknownName) {
    // Due 2025-03-31T21:59:59Z: 23:59:59 on the 31st in Berlin (summer time), 05:59 on April 1 in
    // Shanghai.
    const std::vector<std::tuple<const char*, const char*, const char*>> table = {
        {"europe/berlin", "2025-03-31", "2025-03-31T07:00:00.000Z"},
        {"Europe/Berlin", "2025-03-31", "2025-03-31T07:00:00.000Z"},
        {"Mars/Olympus", "2025-04-01", "2025-04-01T01:00:00.000Z"},
    };
    enter(personal, nullptr);
    for (const auto& [zone, date, at] : table) {
        standin->control("DELETE", "rows/work_reminders");
        standin->control("DELETE", "rows/mail_workflow_settings");
        seed_rows("mail_workflow_settings",
                  {{{"organization_id", org}, {"team_id", personal}, {"time_zone", zone}}});
        // Nine in Berlin is 07:00Z in summer time. The unknown zone changes the key as well as the
        // time, because the due date falls on April 1 in Shanghai.
        plan_ok(work({{"due_at", "2025-03-31T21:59:59Z"}}));
        EXPECT_EQ(rows()[0], json({key(date, 0), "pending", at, 0, nullptr, nullptr})) << zone;
    }
}

TEST_F(WorkReminders, ATeamWorkIsPlannedForItsOwnerAndCancelledWithoutOne) {
    enter(sales);
    const std::string owner = new_uuid_v4();
    seed_hour(8, owner);
    seed_hour(20, profile_id);  // the acting user's hour is not the owner's
    // This row already has the right key and time but no recipient. Planning must fill in the
    // owner on it rather than add a second row with the same key.
    seed_reminder({{"dedupe_key", key("2025-03-10", 0)}, {"remind_at", "2025-03-10T00:00:00.000Z"}});
    plan_ok(work({{"owner_profile_id", owner}}));
    EXPECT_EQ(rows(), json::parse(fmt::format(
                          R"([["{}","pending","2025-03-10T00:00:00.000Z",0,"{}",null],
                              ["{}","pending","2025-03-09T00:00:00.000Z",1,"{}",null]])",
                          key("2025-03-10", 0), owner, key("2025-03-10", 1), owner)));

    // Without an owner a team's work has nobody to remind: unlike in a personal space, the acting
    // user does not step in, and both pending rows are cancelled with their own reason.
    plan_ok(work());
    for (const json& row : rows()) {
        EXPECT_EQ(row[1], "cancelled");
        EXPECT_EQ(row[5], "未指派，没有收件人");
    }
}

TEST_F(WorkReminders, ClosingCancelsPendingDueDateRowsOnly) {
    enter(personal);
    seed_reminder({{"dedupe_key", key("2025-03-10", 1)}, {"remind_at", "2025-03-09T01:00:00.000Z"}});
    seed_reminder({{"dedupe_key", key("2025-03-10", 0)},
                   {"remind_at", "2025-03-10T01:00:00.000Z"},
                   {"status", "sent"}});
    // The notice belongs to the same work, but its key starts with "work-assign:", not "work:".
    // Cancelling by work id alone would wrongly take it along.
    seed_reminder({{"dedupe_key", "work-assign:" + work_id + ":x:1"},
                   {"remind_at", "2025-03-01T01:00:00.000Z"},
                   {"nudge_no", 0}});
    // A done status, no due date and a due date that does not parse are treated alike. The first
    // pass does the cancelling; the other two must leave the rows exactly as they are.
    for (const json& closed : {work({{"status", "done"}}), work({{"due_at", nullptr}}),
                               work({{"due_at", "soon"}})}) {
        plan_ok(closed);
        EXPECT_EQ(rows(), json::parse(fmt::format(
                              R"([["work-assign:{}:x:1","pending","2025-03-01T01:00:00.000Z",0,null,null],
                                  ["{}","sent","2025-03-10T01:00:00.000Z",0,null,null],
                                  ["{}","cancelled","2025-03-09T01:00:00.000Z",0,null,"工作已关闭或没有截止时间"]])",
                              work_id, key("2025-03-10", 0), key("2025-03-10", 1))))
            << closed.dump();
    }
}

TEST_F(WorkReminders, MovingTheDueDateAndBackCancelsAndReactivates) {
    enter(personal);
    plan_ok(work());
    plan_ok(work({{"due_at", "2025-03-11T15:59:59Z"}}));
    // Cancelled rows keep their old remind_at, and the new date gets rows of its own, so four rows
    // remain, in key order: March 10 first, then March 11.
    json want = json::parse(fmt::format(
        R"([["{0}","cancelled","2025-03-10T01:00:00.000Z",0,null,"截止日已变"],
            ["{1}","cancelled","2025-03-09T01:00:00.000Z",1,null,"截止日已变"],
            ["{2}","pending","2025-03-11T01:00:00.000Z",0,null,null],
            ["{3}","pending","2025-03-10T01:00:00.000Z",1,null,null]])",
        key("2025-03-10", 0), key("2025-03-10", 1), key("2025-03-11", 0), key("2025-03-11", 1)));
    EXPECT_EQ(rows(), want);

    // Gives the cancelled rows some used-up attempts, to show further down that bringing a row
    // back sets the count to 0 again.
    standin->control("PATCH", "rows/work_reminders?status.eq=cancelled", {{"attempts", 3}});
    plan_ok(work());
    // Moving back swaps the roles of the two dates: row 0 trades status and reason with row 2, and
    // row 1 with row 3. Times and days stay, since no row is deleted or inserted.
    for (int i : {0, 1}) {
        std::swap(want[i][1], want[i + 2][1]);
        std::swap(want[i][5], want[i + 2][5]);
    }
    EXPECT_EQ(rows(), want);
    for (const json& row : standin->control("GET", "rows/work_reminders")) {
        if (row["status"] != "pending") continue;
        EXPECT_EQ(row["attempts"], 0) << row.dump();
    }

    // Nothing changed: only the read.
    standin->control("DELETE", "requests");
    plan_ok(work());
    EXPECT_EQ(writes(), 0u);
}

TEST_F(WorkReminders, ANewHourMovesPendingRowsPastOnesIncluded) {
    enter(personal);
    plan_ok(work());
    // The key holds no hour, so the rows keep their keys and only remind_at changes, from 01:00Z
    // to 23:00Z of the day before.
    seed_hour(7, profile_id);
    // By now the day-before reminder's time has passed, at either hour.
    plan_ok(work(), ms_of("2025-03-09T12:00:00Z"));
    // At noon UTC on March 9 the day-before reminder is past, whether at 01:00Z that day or at
    // 23:00Z on March 8. A past plan would not insert a row, but one that is still pending is
    // moved and stays pending.
    EXPECT_EQ(rows(), json::parse(fmt::format(
                          R"([["{}","pending","2025-03-09T23:00:00.000Z",0,null,null],
                              ["{}","pending","2025-03-08T23:00:00.000Z",1,null,null]])",
                          key("2025-03-10", 0), key("2025-03-10", 1))));
}

TEST_F(WorkReminders, AUserScenesDaysComeFromTheKitOncePerCache) {
    enter(sales);
    const std::string owner = new_uuid_v4();
    const json scene_work = work({{"app_id", "us:" + new_uuid_v4()}, {"owner_profile_id", owner}});
    // Only 2 is left, giving March 8 at nine. -31 would be April 10, still ahead, so only dropping
    // the value itself keeps it out. 45 would be January 24, already past, and would get no row in
    // any case.
    ASSERT_TRUE(
        plan(scene_work, kRemindersNow, scene_days_script("return [45, 2, -31, 2.5, 'x'];")));
    EXPECT_EQ(rows(), json::parse(fmt::format(
                          R"([["{}","pending","2025-03-08T01:00:00.000Z",2,"{}",null]])",
                          key("2025-03-10", 2), owner)));

    // A kit that throws makes the whole plan fail with 502, and the kit's own message is kept
    // behind the prefix.
    const std::string failing = scene_days_script("throw new Error('no scene');");
    auto failed = plan(scene_work, kRemindersNow, failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_TRUE(failed.error().message.starts_with("读自定义插件的提醒天数失败：")) << failed.error().message;
    EXPECT_NE(failed.error().message.find("no scene"), std::string::npos);

    // The script would still throw, so success shows that the cached days are used and the kit is
    // not asked. Day 0 gets a row, and the row of day 2 from the first plan is cancelled.
    ReminderDayCache cache = {{scene_work["app_id"], {0}}};
    ASSERT_TRUE(plan(scene_work, kRemindersNow, failing, &cache));
    EXPECT_EQ(rows()[0][0], key("2025-03-10", 0));
    EXPECT_EQ(rows()[1][1], "cancelled");
}

TEST_F(WorkReminders, AnInsertAnotherWriterMadeFirstDoesNotStopPlanning) {
    enter(personal);
    // 23505 is PostgreSQL's code for a unique violation. The refusal is given once: the first
    // insert, for the day before, is turned away and stores nothing, and the second, for the due
    // day, goes through. That is why one row is expected.
    standin->fault({{"path", "*/work_reminders"}, {"method", "POST"}, {"status", 409},
                    {"body", {{"code", "23505"}, {"message", "duplicate key"}}}, {"times", 1}});
    plan_ok(work());
    EXPECT_EQ(rows(), json::parse(fmt::format(
                          R"([["{}","pending","2025-03-10T01:00:00.000Z",0,null,null]])",
                          key("2025-03-10", 0))));

    // Any old refusal is not enough to be passed over: a 500 without the duplicate code ends the
    // plan, and the caller gets 502 with the general message.
    standin->fault({{"path", "*/work_reminders"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    standin->control("DELETE", "rows/work_reminders");
    auto failed = plan(work());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_EQ(failed.error().message, "corvane 服务出错了，请稍后再试");
}

// The kit's planner (from the tests' bundle, the scene's days handed over as its own) and this one
// on one stand-in state: whichever plans first, the other finds the rows right and writes
// nothing. Personal space, where both remind the user: the kit as the space's creator.
class PlannersAgree : public WorkReminders {
protected:
    void SetUp() override {
        WorkReminders::SetUp();
        auto bundle = read_whole_file(test_support::kit_test_script());
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a script
        // that lacks the bundle.
        ASSERT_TRUE(bundle) << "missing the tests' kit bundle";
        kit_script_text = *bundle +
                          "\nkit.syncForTest = (work, days, now) => kit.reminders.syncWorkReminders("
                          "work, { now, scenes: [{ app: { id: work.app_id }, scene: { reminders: { "
                          "daysBefore: days } } }] });";
        enter(personal, nullptr);
        standin->control("PATCH", "rows/teams?id.eq=" + personal,
                         {{"space_kind", "personal"}, {"created_by", profile_id}});
    }

    // The row is taken by value because the kit's copy also needs the organization and the team,
    // which work() leaves out.
    void kit_plans(json row, const json& days, std::int64_t now) {
        row["organization_id"] = org;
        row["team_id"] = personal;
        auto answer = on_pool([&] {
            auto context = gateway_request_context(state);
            if (!context) throw std::runtime_error(context.error().message);
            return kit_call_js(KitHostContext{state, *context}, "syncForTest",
                               {row, days, json(now)}, kit_script_text);
        });
        ASSERT_TRUE(answer) << answer.error();
    }

    // JSON text is also a valid JavaScript literal, so the days reach this planner as listed,
    // fractions included, and it has to drop the same ones as the kit.
    void back_end_plans(const json& row, const json& days, std::int64_t now) {
        auto planned = plan(row, now, scene_days_script("return " + days.dump() + ";"));
        ASSERT_TRUE(planned) << planned.error().message;
    }

    // After `first` planned, `second` finds nothing to write.
    template <class First, class Second>
    void then_nothing(First first, Second second, const std::string& name) {
        // The order matters: the rows are read after the first planner is done, and the log is
        // cleared after that, so only the second planner's requests are counted.
        first();
        const json before = rows();
        forget_requests();
        second();
        EXPECT_EQ(writes(), 0u) << name;
        EXPECT_EQ(rows(), before) << name;
    }

    std::string kit_script_text;
};

TEST_F(PlannersAgree, OnTheSharedPlanCases) {
    for (const json& c : shared_cases().at("plan")) {
        const json& input = c["input"];
        // All three tables are emptied for each case, since a zone or an hour left from the case
        // before would stand beside the new one.
        standin->control("DELETE", "rows/work_reminders");
        standin->control("DELETE", "rows/mail_workflow_settings");
        standin->control("DELETE", "rows/work_notify_prefs");
        seed_rows("mail_workflow_settings",
                  {{{"organization_id", org}, {"team_id", personal}, {"time_zone", input["timeZone"]}}});
        seed_hour(input["hour"], profile_id);
        const json row = work({{"app_id", "us:" + new_uuid_v4()}, {"due_at", input["dueAt"]}});
        const json& days = input["daysBefore"];
        const std::int64_t now = ms_of(input["now"]);
        const std::string name = c["name"];
        then_nothing([&] { kit_plans(row, days, now); }, [&] { back_end_plans(row, days, now); },
                     name + " (kit first)");
        // Starts again from no rows, so the back end has to insert them itself this time and the
        // kit is the one to check them.
        standin->control("DELETE", "rows/work_reminders");
        then_nothing([&] { back_end_plans(row, days, now); }, [&] { kit_plans(row, days, now); },
                     name + " (back end first)");
        // A past plan never inserts a row; it only moves one that is already there.
        const auto future = std::count_if(c["want"].begin(), c["want"].end(),
                                          [](const json& plan) { return !plan["past"].get<bool>(); });
        EXPECT_EQ(rows().size(), std::size_t(future)) << name;
    }
}

TEST_F(PlannersAgree, WhenTheDueDateMovesAndBackAndTheWorkCloses) {
    seed_rows("mail_workflow_settings",
              {{{"organization_id", org}, {"team_id", personal}, {"time_zone", "Asia/Shanghai"}}});
    // A braced list whose first element is not a string becomes a JSON array, here [1, 0].
    const json days = {1, 0};
    const json moved = work({{"app_id", "us:" + new_uuid_v4()}, {"due_at", "2025-03-12T15:59:59Z"}});
    json back = moved;
    back["due_at"] = kDue;
    json closed = back;
    closed["status"] = "done";
    // Puts in the two rows for March 10 that the moves below start from. All three works share one
    // id and one app id, so they are states of the same work.
    back_end_plans(back, days, kRemindersNow);
    then_nothing([&] { kit_plans(moved, days, kRemindersNow); },
                 [&] { back_end_plans(moved, days, kRemindersNow); }, "moved by the kit");
    then_nothing([&] { back_end_plans(back, days, kRemindersNow); },
                 [&] { kit_plans(back, days, kRemindersNow); }, "moved back by the back end");
    then_nothing([&] { kit_plans(closed, days, kRemindersNow); },
                 [&] { back_end_plans(closed, days, kRemindersNow); }, "closed by the kit");
    // Two rows for each of the two due dates. More would mean that a planner inserted a row it
    // should have brought back.
    EXPECT_EQ(rows().size(), 4u);
}

}  // namespace
}  // namespace corvane
