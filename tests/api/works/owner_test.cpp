// POST works/{id}/owner through the scheme handler against the stand-in: the refusals in their
// order, claims by members, assignments by a team admin with their event, notice, reminders and
// usage event, two racing claims, and failures after the owner changed.
#include "api/works/owner.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "analytics/track_event.h"
#include "support/log_capture.h"
#include "works_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// Upper-cases an id to check that ids match whatever their case. The cast matters because
// std::toupper is undefined for negative char values.
std::string owner_upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class WorkOwner : public test_support::WorksWorld {
protected:
    void SetUp() override {
        WorksWorld::SetUp();
        // The tracked events outlive a single request, so they are cleared for the exact counts
        // below to start from zero.
        clear_tracked_events();
        // Bob and Carol are just ids. They become team members through the rows that in_sales_as
        // seeds.
        bob = new_uuid_v4();
        carol = new_uuid_v4();
    }

    // Enters "Sales" with this role of Ann's; Ann, Bob and Carol are active members there.
    void in_sales_as(const std::string& role) {
        standin->seed({{"memberships",
                        {{{"profile_id", profile_id}, {"organization_id", org}, {"team_id", sales},
                          {"role", role}}}}});
        use_space(sales);
        json members = json::array();
        for (const auto& id : {profile_id, bob, carol})
            members.push_back({{"organization_id", org}, {"team_id", sales}, {"profile_id", id},
                               {"status", "active"}});
        // Removes the earlier member rows first, because a test may call this repeatedly.
        // Otherwise each call would add the three members again.
        standin->control("DELETE", "rows/team_members");
        seed_rows("team_members", members);
    }

    // A discarded json value stands for a body without ownerId, whereas nullptr sends an explicit
    // null. Both cases are needed in the refusal table.
    Answer assign(const std::string& work, const json& owner) {
        json body = json::object();
        if (!owner.is_discarded()) body["ownerId"] = owner;
        return call("POST", "works/" + work + "/owner", body.dump());
    }

    json work_row(const std::string& id) {
        for (const json& row : standin->control("GET", "rows/works"))
            if (row["id"] == id) return row;
        return nullptr;
    }

    std::vector<json> rows_of(const std::string& table, const std::string& work) {
        std::vector<json> rows;
        for (const json& row : standin->control("GET", "rows/" + table))
            if (row["work_id"] == work) rows.push_back(row);
        return rows;
    }

    // An assignment notice is stored among the reminders and told apart by nudge_no 0. The json()
    // default turns a missing field into null, which does not equal 0, so such a row is not taken
    // for a notice.
    std::vector<json> notices(const std::string& work) {
        std::vector<json> out;
        for (const json& row : rows_of("work_reminders", work))
            if (row.value("nudge_no", json()) == 0) out.push_back(row);
        return out;
    }

    // Counts the recorded requests other than GET, so call forget_requests after the setup and
    // before the action being measured.
    std::size_t writes() {
        std::size_t count = 0;
        for (const json& request : standin->requests("*/api/v1/*"))
            if (request["method"] != "GET") ++count;
        return count;
    }

    std::string bob, carol;
};

TEST_F(WorkOwner, RefusalsInOrder) {
    in_sales_as("member");
    const std::string work = seed_work();
    const std::string done = seed_work({{"status", "done"}});
    // Marks the case without ownerId; see assign.
    const json missing = json(json::value_t::discarded);
    struct Case {
        std::string space, role, work;
        json owner;
        int status;
        std::string error;
    };
    // Each row breaks one rule while passing the checks before it. The personal-space row names a
    // work of the team and still gets the personal-space text rather than 404, so that check comes
    // before the lookup. An owner of ordinary and ideographic spaces counts as none given, while
    // an id one character short counts as wrong.
    const std::vector<Case> table = {
        {sales, "member", "nope", profile_id, 404, "工作不存在"},
        {sales, "member", work, missing, 400, "请选择负责人"},
        {sales, "member", work, nullptr, 400, "请选择负责人"},
        {sales, "member", work, 5, 400, "请选择负责人"},
        {sales, "member", work, " \u3000 ", 400, "请选择负责人"},
        {sales, "member", work, profile_id.substr(1), 400, "负责人不对"},
        {sales, "member", work, std::string(36, 'x'), 400, "负责人不对"},
        {personal, "member", work, profile_id, 400, "个人空间的工作不用指派负责人"},
        {sales, "viewer", work, profile_id, 403, "只读权限不能执行这个操作"},
        {sales, "member", work, bob, 403, "只有团队管理者可以把工作指派给别人"},
        {sales, "member", new_uuid_v4(), profile_id, 404, "工作不存在"},
        {sales, "team_admin", done, bob, 409, "这项工作已经关闭，要先重新打开"},
        {sales, "member", done, profile_id, 409, "这项工作已经关闭，要先重新打开"},
    };
    for (const Case& c : table) {
        // Sets the role anew for each row and enters the team, so the switch to the personal space
        // has to come after it.
        in_sales_as(c.role);
        if (c.space == personal) use_space(personal);
        // Must follow the setup, so that only requests made by the assignment can count as writes.
        forget_requests();
        const Answer answer = assign(c.work, c.owner);
        EXPECT_EQ(answer.status, c.status) << c.error << " " << c.owner;
        EXPECT_EQ(answer.body, json({{"error", c.error}})) << c.owner;
        EXPECT_EQ(writes(), 0u) << c.error;
    }
    // Checked after the whole table: no refusal may have set an owner or tracked an event.
    EXPECT_EQ(work_row(work)["owner_profile_id"], nullptr);
    EXPECT_TRUE(tracked_events().empty());
}

TEST_F(WorkOwner, AMemberClaimsOnlyAnUnownedWorkAndNamesNoOneElse) {
    in_sales_as("member");
    // A member's claim fails even if the work is already their own, in either case of letters. An
    // admin naming the present owner gets "unchanged" instead.
    for (const std::string& owner : {bob, profile_id, owner_upper(profile_id)}) {
        const std::string work = seed_work({{"owner_profile_id", owner}});
        const Answer answer = assign(work, profile_id);
        EXPECT_EQ(answer.status, 409) << owner;
        EXPECT_EQ(answer.body, json({{"error", "这项工作已经有人认领了，请刷新后再看"}}));
    }

    const std::string work = seed_work({{"due_at", "2030-03-10T15:59:59Z"}});
    // The spaces and the upper case must not reach the database: the reply and the row carry the
    // id in its original form.
    const Answer answer = assign(work, " " + owner_upper(profile_id) + " ");
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["unchanged"], false);
    EXPECT_EQ(answer.body["work"]["ownerId"], profile_id);
    EXPECT_EQ(work_row(work)["owner_profile_id"], profile_id);
    // Someone who claims a work for themselves needs no notice about it.
    EXPECT_TRUE(notices(work).empty());
    // The reminders are now the claimer's.
    const auto reminders = rows_of("work_reminders", work);
    // Two due-date reminders are planned for this work, which has no app. A work of the "bills"
    // app gets four in the assignment test below.
    ASSERT_EQ(reminders.size(), 2u);
    for (const json& row : reminders) EXPECT_EQ(row["recipient_profile_id"], profile_id);
    ASSERT_EQ(tracked_events().size(), 1u);
    EXPECT_EQ(tracked_events()[0].name, "work_assigned");
    EXPECT_EQ(tracked_events()[0].properties,
              json({{"work_id", work}, {"app_id", nullptr}, {"self", true}, {"from_unassigned", true}}));
}

TEST_F(WorkOwner, AnAdminAssignsToActiveMembersOnly) {
    in_sales_as("team_admin");
    const std::string work = seed_work({{"owner_profile_id", bob}, {"app_id", "trips"}});
    forget_requests();
    // Naming the present owner in upper case is still no change, so nothing is written or tracked.
    Answer answer = assign(work, owner_upper(bob));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body.size(), 3u);
    EXPECT_EQ(answer.body["unchanged"], true);
    EXPECT_EQ(answer.body["work"]["ownerId"], bob);
    EXPECT_EQ(writes(), 0u);
    EXPECT_TRUE(tracked_events().empty());

    // Carol's row stays but is no longer active. She must be refused with the same text as an id
    // that was never in the team.
    standin->control("PATCH", "rows/team_members?profile_id.eq=" + carol, {{"status", "left"}});
    for (const std::string& who : {carol, new_uuid_v4()}) {
        answer = assign(work, who);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, json({{"error", "只能指派给团队里的在职成员"}}));
    }
    EXPECT_EQ(work_row(work)["owner_profile_id"], bob);
}

TEST_F(WorkOwner, AnAssignmentWritesTheEventANoticeAndTheUsageEvent) {
    in_sales_as("team_admin");
    const std::string work = seed_work({{"app_id", "bills"}, {"due_at", "2030-03-10T15:59:59Z"}});
    // Lower bound for the time stamped into the notice's key.
    const std::int64_t before = unix_millis_now();
    Answer answer = assign(work, bob);
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(work_row(work)["owner_profile_id"], bob);
    // One timestamp goes into both fields, so they must match to the millisecond.
    EXPECT_EQ(work_row(work)["updated_at"], work_row(work)["user_touched_at"]);

    auto events = rows_of("work_events", work);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kind"], "assigned");
    // "from" is null because nobody owned the work before.
    EXPECT_EQ(events[0]["detail"], json({{"from", nullptr}, {"to", bob}, {"by", profile_id}}));
    EXPECT_EQ(events[0]["actor_type"], "user");
    EXPECT_EQ(events[0]["actor_id"], profile_id);

    auto sent = notices(work);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["days_before"], 0);
    EXPECT_EQ(sent[0]["recipient_profile_id"], bob);
    EXPECT_EQ(sent[0]["organization_id"], org);
    EXPECT_EQ(sent[0]["team_id"], sales);
    EXPECT_EQ(sent[0]["status"], "pending");
    // The key joins the work, the new owner and the time in milliseconds. The time lets the same
    // person be notified again after a later assignment.
    const std::string key = sent[0]["dedupe_key"];
    const std::string prefix = "work-assign:" + work + ":" + bob + ":";
    ASSERT_TRUE(key.starts_with(prefix)) << key;
    // What follows the prefix is the number alone. It must be no earlier than the request and the
    // same instant as remind_at.
    const std::int64_t stamp = std::stoll(key.substr(prefix.size()));
    EXPECT_GE(stamp, before);
    EXPECT_EQ(sent[0]["remind_at"],
              format_rfc3339_millis(SysTime{std::chrono::milliseconds{stamp}}));
    // The due-date reminders, planned for Bob, are four for a bill.
    EXPECT_EQ(rows_of("work_reminders", work).size(), 5u);

    ASSERT_EQ(tracked_events().size(), 1u);
    EXPECT_EQ(tracked_events()[0].properties,
              json({{"work_id", work}, {"app_id", "bills"}, {"self", false}, {"from_unassigned", true}}));

    // Carol, then Bob again: each assignment notifies anew; taking it oneself leaves no notice.
    ASSERT_EQ(assign(work, carol).status, 200);
    // Keys differ by milliseconds only, so the pause makes sure that Bob's second notice cannot
    // get the key of his first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(assign(work, bob).status, 200);
    ASSERT_EQ(assign(work, profile_id).status, 200);
    events = rows_of("work_events", work);
    // Four assignments leave four events but only three notices, since the last one goes to the
    // admin who made it.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1]["detail"], json({{"from", bob}, {"to", carol}, {"by", profile_id}}));
    sent = notices(work);
    ASSERT_EQ(sent.size(), 3u);
    std::set<std::string> keys;
    for (const json& row : sent) keys.insert(row["dedupe_key"].get<std::string>());
    // A set drops duplicates, so a size of three proves that no two notices share a key.
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(tracked_events().back().properties["self"], true);
    // The work came from Bob, so it was not unassigned.
    EXPECT_EQ(tracked_events().back().properties["from_unassigned"], false);
}

TEST_F(WorkOwner, OfTwoRacingClaimsOneWins) {
    in_sales_as("member");
    const std::string work = seed_work();
    // Holds both claims at their write, after each has read the work as unowned. Without this one
    // claim could finish before the other reads, and the race would not be tested.
    const json held = standin->control(
        "POST", "faults", {{"path", "*/works"}, {"method", "PATCH"}, {"hold", true}, {"times", 2}});
    forget_requests();
    auto first = std::async(std::launch::async, [&] { return assign(work, profile_id); });
    auto second = std::async(std::launch::async, [&] { return assign(work, profile_id); });
    bool both_held = false;
    // Waits until a read and a write from each claim have arrived, four requests in all, for at
    // most 1500 rounds of 20 ms, or about 30 seconds.
    for (int i = 0; i < 1500 && !both_held; ++i) {
        both_held = standin->requests("*/works").size() >= 4;
        if (!both_held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The release must come before the assertion. A future from std::async waits for its task when
    // destroyed, so leaving the test with the writes still held could block it.
    standin->control("POST", "faults/" + std::to_string(held["ids"][0].get<int>()) + "/release");
    ASSERT_TRUE(both_held);
    const Answer a = first.get(), b = second.get();
    // Either claim may win, so the two statuses are compared without regard to order.
    EXPECT_EQ((std::multiset<int>{a.status, b.status}), (std::multiset<int>{200, 409}));
    EXPECT_EQ((a.status == 409 ? a : b).body, json({{"error", "已经被别人认领了"}}));
    // The losing claim must leave neither an event nor a usage event.
    EXPECT_EQ(rows_of("work_events", work).size(), 1u);
    EXPECT_EQ(tracked_events().size(), 1u);
}

TEST_F(WorkOwner, AReassignmentLosesToAnOwnerChangeMadeSinceTheRead) {
    in_sales_as("team_admin");
    const std::string work = seed_work({{"owner_profile_id", bob}});
    standin->fault({{"path", "*/works"},
                    {"method", "PATCH"},
                    {"times", 1},
                    {"change", {{"table", "works"}, {"where", {{"id.eq", work}}}, {"set", {{"owner_profile_id", profile_id}}}}}});
    const Answer answer = assign(work, carol);
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, json({{"error", "这项工作刚刚被改过，请刷新后再试"}}));
    // The owner set in between stays, and the lost assignment leaves no event or notice.
    EXPECT_EQ(work_row(work)["owner_profile_id"], profile_id);
    EXPECT_TRUE(rows_of("work_events", work).empty());
    EXPECT_TRUE(notices(work).empty());
}

TEST_F(WorkOwner, FailuresAfterTheOwnerChanged) {
    in_sales_as("team_admin");
    test_support::LogCapture log;

    // The event fails: that is the reply; no notice, no usage event.
    std::string work = seed_work();
    // Fails only the event's insert, which comes after the owner was written. The owner change is
    // not rolled back, so the caller sees an error although Bob is now the owner.
    standin->fault({{"path", "*/work_events"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    Answer answer = assign(work, bob);
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(work_row(work)["owner_profile_id"], bob);
    EXPECT_TRUE(notices(work).empty());
    EXPECT_TRUE(tracked_events().empty());

    // The reminders and the notice fail: only the log says so.
    work = seed_work({{"due_at", "2030-03-10T15:59:59Z"}});
    // Two separate faults: replanning the reminders already fails at its read, which leaves the
    // failing POST for the notice. Each failure gets its own log line, and the reply is still 200.
    standin->fault({{"path", "*/work_reminders"}, {"method", "GET"}, {"status", 500}, {"times", 1}});
    standin->fault({{"path", "*/work_reminders"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    answer = assign(work, carol);
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["work"]["ownerId"], carol);
    EXPECT_TRUE(log.contains("[WORKS] 工作 " + work + " 换负责人后重排提醒失败：corvane 服务出错了，请稍后再试"));
    EXPECT_TRUE(log.contains("[WORKS] 给新负责人发指派通知失败：数据表接口返回 HTTP 500"));
    EXPECT_TRUE(notices(work).empty());
    // Only the second assignment is counted, as the first stopped at its failed event.
    EXPECT_EQ(tracked_events().size(), 1u);
}

}  // namespace
}  // namespace corvane
