// PATCH works/{id} through the scheme handler against the stand-in: the request checks in their
// order, who may act in the personal and a team space, every row of the action table, the stored
// change, timeline and usage events, two racing requests, failures after the change, and the
// linked mails that follow a close or a reopen.
#include "api/works/actions.h"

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

class WorkActions : public test_support::WorksWorld {
protected:
    void SetUp() override {
        WorksWorld::SetUp();
        // The usage events are held outside the fixture, so without this an earlier test's events
        // would count in this one.
        clear_tracked_events();
    }

    // Enters "Sales" with this role of Ann's.
    void in_sales_as(const std::string& role) {
        // The membership is seeded before the space is entered, so that the entry already meets
        // the new role.
        standin->seed({{"memberships",
                        {{{"profile_id", profile_id}, {"organization_id", org}, {"team_id", sales},
                          {"role", role}}}}});
        use_space(sales);
    }

    // The body always goes out as valid JSON; a test of malformed bodies has to use call directly.
    Answer act(const std::string& id, const json& body) {
        return call("PATCH", "works/" + id, body.dump());
    }

    // The stored row of one table with this id.
    json row_of(const std::string& table, const std::string& id) {
        for (const json& row : standin->control("GET", "rows/" + table))
            if (row["id"] == id) return row;
        // An id that is not found gives JSON null instead of an exception.
        return nullptr;
    }

    json events_of(const std::string& work) {
        json events = json::array();
        for (const json& row : standin->control("GET", "rows/work_events"))
            if (row["work_id"] == work) events.push_back(row);
        return events;
    }

    // The requests that changed something, as "METHOD table".
    std::vector<std::string> writes() {
        // Keeps requests other than GET whose path contains /api/v1/, and shortens the path to
        // what follows its last slash, so a PATCH of the works table reads "PATCH works".
        // Everything since the last forget_requests counts, seeding included if nothing was
        // forgotten after it.
        std::vector<std::string> out;
        for (const json& request : standin->requests("*")) {
            const std::string method = request["method"];
            const std::string path = request["path"];
            if (method == "GET" || path.find("/api/v1/") == std::string::npos) continue;
            out.push_back(method + " " + path.substr(path.rfind('/') + 1));
        }
        return out;
    }

    // Whole requests in the order they were received, so that callers can check the body as well
    // as the filters in the query.
    std::vector<json> mail_patches() {
        std::vector<json> out;
        for (const json& request : standin->requests("*/email_messages"))
            if (request["method"] == "PATCH") out.push_back(request);
        return out;
    }

    // Mails of the current space linked to `work`, seeded in two calls.
    std::vector<std::string> seed_mails(const std::string& work, const std::vector<json>& fields) {
        // The returned ids keep the order of `fields`, which lets a test address its mails by
        // their position in the seed list.
        json mails = json::array(), links = json::array();
        std::vector<std::string> ids;
        for (const json& extra : fields) {
            json mail = {{"id", new_uuid_v4()},       {"organization_id", space_org},
                         {"team_id", space_id},       {"mailbox_id", new_uuid_v4()},
                         {"provider_message_id", new_uuid_v4()}, {"deleted_at", nullptr}};
            // The case's fields go over the defaults, so a case can set deleted_at. The id is read
            // only after this, which keeps the mail and its link in step even if a case brings its
            // own id.
            mail.update(extra);
            ids.push_back(mail["id"]);
            links.push_back({{"organization_id", space_org}, {"team_id", space_id},
                             {"work_id", work}, {"email_id", mail["id"]}});
            // The mail is moved last, because the link above still reads its id.
            mails.push_back(std::move(mail));
        }
        seed_rows("email_messages", mails);
        seed_rows("work_emails", links);
        return ids;
    }
};

TEST_F(WorkActions, RequestChecksInOrder) {
    use_space(personal);
    const std::string work = seed_work();
    // The work is seeded while "Sales" is active and the personal space is entered again
    // afterwards, so the table below asks for a real work from the wrong space.
    const std::string other_team = [&] {
        use_space(sales);
        std::string id = seed_work();
        use_space(personal);
        return id;
    }();
    const std::string unknown = new_uuid_v4();
    struct Case {
        std::string id;
        std::string body;
        int status;
        std::string error;
    };
    // The rows pair faults to show which check wins. A malformed id with a malformed body gives
    // 404, so the id comes first; then the action, the note's type and the note's length. A
    // well-formed id is looked up last, and a work of another space gets the same answer as one
    // that does not exist. The padded note has 502 characters and still has 501 after trimming.
    const std::vector<Case> table = {
        {"not-a-work", "not json", 404, "工作不存在"},
        {work.substr(1), R"({"action":"done"})", 404, "工作不存在"},
        {work, "not json", 400, "不支持的操作"},
        {work, "", 400, "不支持的操作"},
        {work, R"(["done"])", 400, "不支持的操作"},
        {work, R"({"action":"DONE"})", 400, "不支持的操作"},
        {work, R"({"action":1})", 400, "不支持的操作"},
        {work, R"({"action":"done","note":5})", 400, "备注只能是文字"},
        {work, R"({"action":"reopen","note":5})", 400, "备注只能是文字"},
        {work, R"({"action":"confirm_close","note":["a"]})", 400, "备注只能是文字"},
        {work, json({{"action", "dismiss"}, {"note", std::string(501, 'x')}}).dump(), 400,
         "备注最多 500 字"},
        {work, json({{"action", "reopen"}, {"note", " " + std::string(501, 'x')}}).dump(), 400,
         "备注最多 500 字"},
        {unknown, R"({"action":"done"})", 404, "工作不存在"},
        {other_team, R"({"action":"done"})", 404, "工作不存在"},
    };
    for (const Case& c : table) {
        forget_requests();
        // Uses call rather than act, since several bodies are deliberately not JSON.
        const Answer answer = call("PATCH", "works/" + c.id, c.body);
        EXPECT_EQ(answer.status, c.status) << c.id << " " << c.body;
        EXPECT_EQ(answer.body, json({{"error", c.error}})) << c.id << " " << c.body;
        EXPECT_TRUE(writes().empty()) << c.body;
        // The path and the body are refused before the gateway is asked anything.
        if (c.status == 400 || c.id.size() != 36) {
            // An id of 36 characters that gets a 404 is left out of this check, since finding out
            // that the work is absent takes a read.
            EXPECT_TRUE(standin->requests("*/api/v1/*").empty()) << c.body;
        }
    }
    EXPECT_EQ(row_of("works", work)["status"], "todo");
    EXPECT_TRUE(tracked_events().empty());
}

TEST_F(WorkActions, NotesAreTrimmedAndCountedInCharacters) {
    use_space(personal);
    std::string longest;
    // Each of these characters takes three bytes in UTF-8, so the note is 1500 bytes long and
    // passes only if the limit counts characters.
    for (int i = 0; i < 500; ++i) longest += "字";
    // The ideographic space is trimmed like the ASCII blanks, and a note of nothing but blanks is
    // stored as null, not as an empty string. The last row has 502 characters before trimming and
    // is accepted, so trimming comes before counting.
    const std::vector<std::pair<json, json>> table = {
        {" \u3000\t ", nullptr},
        {"  Paid  ", "Paid"},
        {longest, longest},
        {"\u3000" + longest + " ", longest},
    };
    for (const auto& [note, stored] : table) {
        const std::string work = seed_work();
        const Answer answer = act(work, {{"action", "done"}, {"note", note}});
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        EXPECT_EQ(row_of("works", work)["close_note"], stored);
        EXPECT_EQ(answer.body["work"]["closeNote"], stored);
    }
    // One character more, 501 in all, is refused.
    EXPECT_EQ(act(seed_work(), {{"action", "done"}, {"note", longest + "字"}}).body,
              json({{"error", "备注最多 500 字"}}));
}

TEST_F(WorkActions, WhoMayActInThePersonalAndATeamSpace) {
    // The same id in upper case must not pass for the owner: ids are compared exactly, letter case
    // included.
    const std::string upper_self = [&] {
        std::string id = profile_id;
        for (char& c : id) c = char(std::toupper(static_cast<unsigned char>(c)));
        return id;
    }();
    struct Case {
        std::string role;
        json owner;
        int status;
        std::string error;
    };
    const std::string someone = new_uuid_v4();
    // "self" is a marker that the loop swaps for Ann's id. A null owner gets its own message,
    // asking to claim the work first, while a value of the wrong type such as 7 counts as someone
    // else. A team_admin needs no ownership; a viewer is refused even as owner, and so is the
    // unknown role "Member", since roles are case-sensitive too.
    const std::vector<Case> table = {
        {"member", nullptr, 403, "这项工作还没有人负责，请先认领"},
        {"member", someone, 403, "只有负责人或团队管理者可以处理这项工作"},
        {"member", upper_self, 403, "只有负责人或团队管理者可以处理这项工作"},
        {"member", 7, 403, "只有负责人或团队管理者可以处理这项工作"},
        {"member", "self", 200, ""},
        {"team_admin", nullptr, 200, ""},
        {"team_admin", someone, 200, ""},
        {"viewer", "self", 403, "只读权限不能执行这个操作"},
        {"Member", "self", 403, "只读权限不能执行这个操作"},
    };
    for (const Case& c : table) {
        in_sales_as(c.role);
        const json owner = c.owner == "self" ? json(profile_id) : c.owner;
        // Each row gets a fresh work, because a success would leave it closed for the next one.
        const std::string work = seed_work({{"owner_profile_id", owner}});
        const Answer answer = act(work, {{"action", "dismiss"}});
        EXPECT_EQ(answer.status, c.status) << c.role << " " << owner;
        if (c.status != 200) {
            EXPECT_EQ(answer.body, json({{"error", c.error}})) << c.role << " " << owner;
        }
        EXPECT_EQ(row_of("works", work)["status"], c.status == 200 ? "dismissed" : "todo");
    }
    // In the personal space neither a role nor an owner is set up for the action to succeed.
    use_space(personal);
    EXPECT_EQ(act(seed_work(), {{"action", "done"}}).status, 200);
}

TEST_F(WorkActions, EveryRowOfTheActionTable) {
    use_space(personal);
    struct Case {
        std::string action;
        json work;  // status, suggest_close, suggest_close_reason
        int status;
        std::string error;     // refusals
        json new_status;       // null: unchanged
        json close_note;
    };
    const json todo = {{"status", "todo"}};
    // The flag is taken as json so that the table can also pass null and the string "true", which
    // must not count as a suggestion.
    const auto suggested = [](json flag, json reason) {
        return json{{"status", "todo"}, {"suggest_close", flag}, {"suggest_close_reason", reason}};
    };
    const std::string closed = "这项工作已经关闭，要先重新打开";
    // A null new_status on a 200 row means that the request succeeds but changes nothing. The
    // current status is judged before the suggestion: confirm_close on a done work is unchanged
    // although suggest_close is false, and on a dismissed one it is refused although the flag is
    // true. A successful confirm_close stores the suggestion's reason as the close note, where an
    // empty reason stays "" and a null one stays null.
    const std::vector<Case> table = {
        {"done", todo, 200, "", "done", "n"},
        {"done", {{"status", "done"}}, 200, "", nullptr, nullptr},
        {"done", {{"status", "dismissed"}}, 409, closed, nullptr, nullptr},
        {"dismiss", todo, 200, "", "dismissed", "n"},
        {"dismiss", {{"status", "dismissed"}}, 200, "", nullptr, nullptr},
        {"dismiss", {{"status", "done"}}, 409, closed, nullptr, nullptr},
        {"confirm_close", suggested(false, "r"), 409, "这项工作没有建议关闭", nullptr, nullptr},
        {"confirm_close", suggested(nullptr, "r"), 409, "这项工作没有建议关闭", nullptr, nullptr},
        {"confirm_close", suggested("true", "r"), 409, "这项工作没有建议关闭", nullptr, nullptr},
        {"confirm_close", suggested(true, "Paid in full"), 200, "", "done", "Paid in full"},
        {"confirm_close", suggested(true, ""), 200, "", "done", ""},
        {"confirm_close", suggested(true, nullptr), 200, "", "done", nullptr},
        {"confirm_close", {{"status", "done"}, {"suggest_close", false}}, 200, "", nullptr, nullptr},
        {"confirm_close", {{"status", "dismissed"}, {"suggest_close", true}}, 409, closed, nullptr,
         nullptr},
        {"reopen", todo, 200, "", nullptr, nullptr},
        {"reopen", {{"status", "done"}, {"close_note", "x"}}, 200, "", "todo", nullptr},
        {"reopen", {{"status", "dismissed"}, {"closed_by", profile_id}}, 200, "", "todo", nullptr},
    };
    for (const Case& c : table) {
        const std::string name = c.action + " " + c.work.dump();
        json fields = c.work;
        // Timestamps in the past make a new updated_at certain to differ, and give a reopen a
        // closed_at to clear.
        fields["closed_at"] = "2025-01-01T00:00:00.000Z";
        fields["updated_at"] = "2025-01-01T00:00:00.000Z";
        const std::string work = seed_work(fields);
        json before = row_of("works", work);
        // Done after seeding, so that the checks for no writes and no usage events see only what
        // the action itself caused.
        forget_requests();
        clear_tracked_events();
        // Every action sends the note "n", which shows who uses it: done and dismiss store it,
        // while confirm_close and reopen do not.
        const Answer answer = act(work, {{"action", c.action}, {"note", "n"}});
        ASSERT_EQ(answer.status, c.status) << name << answer.body.dump();
        json after = row_of("works", work);
        if (c.status != 200) {
            EXPECT_EQ(answer.body, json({{"error", c.error}})) << name;
            // The whole row is compared, so a refusal may not touch even updated_at.
            EXPECT_EQ(after, before) << name;
            EXPECT_TRUE(writes().empty()) << name;
            continue;
        }
        // Repeating a state already reached is a success without side effects: no write, no
        // timeline event and no usage event.
        if (c.new_status.is_null()) {
            EXPECT_EQ(answer.body["unchanged"], true) << name;
            EXPECT_EQ(answer.body["emailsChanged"], 0) << name;
            EXPECT_EQ(answer.body["work"]["status"], before["status"]) << name;
            EXPECT_EQ(after, before) << name;
            EXPECT_TRUE(writes().empty()) << name;
            EXPECT_TRUE(tracked_events().empty()) << name;
            continue;
        }
        EXPECT_EQ(answer.body["unchanged"], false) << name;
        EXPECT_EQ(after["status"], c.new_status) << name;
        EXPECT_EQ(after["close_note"], c.close_note) << name;
        // One instant serves both columns, and closed_at as well when the work closes.
        EXPECT_EQ(after["updated_at"], after["user_touched_at"]) << name;
        EXPECT_NE(after["updated_at"], before["updated_at"]) << name;
        if (c.new_status == "todo") {
            EXPECT_EQ(after["closed_at"], nullptr) << name;
            EXPECT_EQ(after["closed_by"], nullptr) << name;
        } else {
            EXPECT_EQ(after["closed_at"], after["updated_at"]) << name;
            EXPECT_EQ(after["closed_by"], profile_id) << name;
        }
        const json events = events_of(work);
        // Events are picked by work id, so those of earlier rows do not count; the assert guards
        // the indexing below.
        ASSERT_EQ(events.size(), 1u) << name;
        EXPECT_EQ(events[0]["kind"], c.new_status == "todo" ? "reopened" : "closed") << name;
        // The event carries the note as stored, not as sent: null for a reopen, and "Paid in full"
        // for that confirm_close, although both requests said "n".
        EXPECT_EQ(events[0]["detail"],
                  json({{"from", before["status"]}, {"to", c.new_status}, {"note", c.close_note}}))
            << name;
    }
}

TEST_F(WorkActions, TheReplyTheEventAndTheUsageEventsExactly) {
    // As team_admin Ann may act whoever owns the work, so ownership plays no part here.
    in_sales_as("team_admin");
    const std::string work = seed_work({{"status", "dismissed"},
                                        {"app_id", "bills"},
                                        {"close_note", "later"},
                                        {"closed_by", profile_id},
                                        {"closed_at", "2025-01-01T00:00:00.000Z"}});
    const Answer answer = act(work, {{"action", "reopen"}, {"note", "ignored"}});
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    // The sizes of the reply and of the item are fixed too, so a field added to either has to be
    // counted here.
    EXPECT_EQ(answer.body.size(), 4u);
    EXPECT_EQ(answer.body["success"], true);
    EXPECT_EQ(answer.body["unchanged"], false);
    EXPECT_EQ(answer.body["emailsChanged"], 0);
    const json& item = answer.body["work"];
    EXPECT_EQ(item["id"], work);
    EXPECT_EQ(item["status"], "todo");
    EXPECT_EQ(item["closedAt"], nullptr);
    EXPECT_EQ(item["closeNote"], nullptr);
    EXPECT_EQ(item.size(), 26u);

    // The id and the creation time differ on each run, so they are removed before the exact
    // comparison.
    json event = events_of(work).at(0);
    for (const char* generated : {"id", "created_at"}) event.erase(generated);
    EXPECT_EQ(event, json({{"work_id", work},
                           {"organization_id", org},
                           {"team_id", sales},
                           {"kind", "reopened"},
                           {"detail", {{"from", "dismissed"}, {"to", "todo"}, {"note", nullptr}}},
                           {"actor_type", "user"},
                           {"actor_id", profile_id}}));

    // Each action's usage event, after the reopen's.
    for (const char* action : {"done", "reopen", "dismiss", "reopen"}) {
        json body = {{"action", action}};
        ASSERT_EQ(act(work, body).status, 200) << action;
    }
    // The flag is set directly in the stored row, since confirm_close is refused without it.
    standin->control("PATCH", "rows/works?id.eq=" + work, {{"suggest_close", true}});
    ASSERT_EQ(act(work, {{"action", "confirm_close"}}).status, 200);
    std::vector<json> got;
    for (const TrackedEvent& e : tracked_events()) got.push_back({e.name, e.properties});
    const auto props = [&](json action, const char* from) {
        return json{{"action", action}, {"app_id", "bills"}, {"from_status", from}, {"work_id", work}};
    };
    // Six events: one from the first reopen, four from the loop and one from confirm_close. done
    // and confirm_close share the name work_completed and are told apart by the action property,
    // which is null for the others.
    EXPECT_EQ(got, (std::vector<json>{
                       {"work_reopened", props(nullptr, "dismissed")},
                       {"work_completed", props("done", "todo")},
                       {"work_reopened", props(nullptr, "done")},
                       {"work_dismissed", props(nullptr, "todo")},
                       {"work_reopened", props(nullptr, "dismissed")},
                       {"work_completed", props("confirm_close", "todo")},
                   }));
}

TEST_F(WorkActions, OfTwoRacingRequestsTheSecondChangesNothing) {
    use_space(personal);
    const std::string work = seed_work();
    seed_mails(work, {{{"handling_state", "open"}}});
    const json held = standin->control(
        "POST", "faults", {{"path", "*/works"}, {"method", "PATCH"}, {"hold", true}, {"times", 2}});
    forget_requests();
    auto first = std::async(std::launch::async, [&] { return act(work, {{"action", "done"}}); });
    auto second = std::async(std::launch::async, [&] { return act(work, {{"action", "dismiss"}}); });
    bool both_held = false;
    for (int i = 0; i < 1500 && !both_held; ++i) {
        // The wait gives up after 1500 rounds of 20 ms, about 30 seconds.
        both_held = standin->requests("*/works").size() >= 4;  // two reads, two held writes
        if (!both_held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The release comes before the assert: a future from std::async waits for its thread when it
    // is destroyed, so leaving the test with the calls still held would block it.
    standin->control("POST", "faults/" + std::to_string(held["ids"][0].get<int>()) + "/release");
    ASSERT_TRUE(both_held);
    const Answer a = first.get(), b = second.get();
    // Which request wins is not fixed, so the statuses are compared as an unordered pair.
    std::multiset<int> statuses = {a.status, b.status};
    EXPECT_EQ(statuses, (std::multiset<int>{200, 409}));
    const Answer& lost = a.status == 409 ? a : b;
    EXPECT_EQ(lost.body, json({{"error", "这项工作刚刚被改过，请刷新后再试"}}));
    // The loser leaves nothing behind: the one event, the one usage event and the one mail PATCH
    // belong to the winner.
    EXPECT_EQ(events_of(work).size(), 1u);
    EXPECT_EQ(tracked_events().size(), 1u);
    EXPECT_EQ(mail_patches().size(), 1u);
}

TEST_F(WorkActions, FailuresAfterTheChangeKeepTheChange) {
    use_space(personal);
    test_support::LogCapture log;

    // The timeline event fails: that is the reply, and nothing follows.
    std::string work = seed_work();
    seed_mails(work, {{{"handling_state", "open"}}});
    standin->fault({{"path", "*/work_events"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    forget_requests();
    Answer answer = act(work, {{"action", "done"}});
    EXPECT_EQ(answer.status, 502);
    // The work stays done although the reply is an error; the change is not rolled back.
    EXPECT_EQ(row_of("works", work)["status"], "done");
    EXPECT_TRUE(tracked_events().empty());
    EXPECT_TRUE(mail_patches().empty());

    // The second mail PATCH fails: the first chunk stays moved, the usage event was queued.
    work = seed_work();
    // 150 mails make two chunks, of 100 and 50. The fault skips one PATCH, so the first chunk goes
    // through and the second fails.
    std::vector<json> open(150, json{{"handling_state", "open"}});
    seed_mails(work, open);
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"skip", 1},
                    {"status", 500}, {"times", 1}});
    answer = act(work, {{"action", "done"}});
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, json({{"error", "corvane 服务出错了，请稍后再试"}}));
    EXPECT_EQ(row_of("works", work)["status"], "done");
    EXPECT_EQ(events_of(work).size(), 1u);
    EXPECT_EQ(tracked_events().size(), 1u);
    std::size_t moved = 0;
    // Read with a default, because a seeded mail that was never moved may lack the column. The
    // count runs over the mails of both works; the first work's mail never moved, so 100 is
    // exactly one full chunk.
    for (const json& mail : standin->control("GET", "rows/email_messages"))
        if (mail.value("state_reason", json()) == "随工作关闭：已完成") ++moved;
    EXPECT_EQ(moved, 100u);

    // The reminders cannot be planned: only the log says so.
    work = seed_work({{"due_at", "2030-03-10T15:59:59Z"}});
    // Unlike the two failures above, this one does not reach the reply, which stays 200.
    standin->fault({{"path", "*/work_reminders"}, {"method", "GET"}, {"status", 500}, {"times", 1}});
    answer = act(work, {{"action", "dismiss"}});
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_TRUE(log.contains("[WORKS] 工作 " + work + " 改状态后重排提醒失败：corvane 服务出错了，请稍后再试"));
}

TEST_F(WorkActions, ClosingMovesTheLinkedMailsStillWaiting) {
    use_space(personal);
    struct Case {
        std::string action;
        json state, done_source, reason;
    };
    for (const Case& c : {Case{"done", "done", "manual", "随工作关闭：已完成"},
                          Case{"dismiss", "no_action", nullptr, "随工作关闭：不处理"}}) {
        const std::string work = seed_work();
        // The first three mails are still waiting and must move. The next two are already finished
        // and keep their own reason, and the last is deleted, so it stays open.
        const auto mails = seed_mails(
            work, {{{"handling_state", "triaging"}},
                   {{"handling_state", "open"}},
                   {{"handling_state", "snoozed"}, {"snooze_until", "2030-01-01T00:00:00.000Z"}},
                   {{"handling_state", "done"}, {"state_reason", "mine"}},
                   {{"handling_state", "no_action"}, {"state_reason", "mine"}},
                   {{"handling_state", "open"}, {"deleted_at", "2025-01-01T00:00:00.000Z"}}});
        forget_requests();
        const Answer answer = act(work, {{"action", c.action}});
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        EXPECT_EQ(answer.body["emailsChanged"], 3) << c.action;
        for (int i = 0; i < 3; ++i) {
            json mail = row_of("email_messages", mails[i]);
            EXPECT_EQ(mail["handling_state"], c.state) << c.action << i;
            // Only done records a source; a dismissed work's mails get null here.
            EXPECT_EQ(mail["done_source"], c.done_source) << c.action << i;
            EXPECT_EQ(mail["snooze_until"], nullptr) << c.action << i;
            EXPECT_EQ(mail["state_actor_type"], "user") << c.action << i;
            EXPECT_EQ(mail["state_changed_by"], profile_id) << c.action << i;
            EXPECT_EQ(mail["state_reason"], c.reason) << c.action << i;
        }
        EXPECT_EQ(row_of("email_messages", mails[3])["state_reason"], "mine");
        EXPECT_EQ(row_of("email_messages", mails[4])["state_reason"], "mine");
        EXPECT_EQ(row_of("email_messages", mails[5])["handling_state"], "open");
        // The three starting states differ but the new values are the same, so one PATCH covers
        // them all.
        ASSERT_EQ(mail_patches().size(), 1u);
        EXPECT_EQ(mail_patches()[0]["body"],
                  json({{"handling_state", c.state},
                        {"done_source", c.done_source},
                        {"snooze_until", nullptr},
                        {"state_actor_type", "user"},
                        {"state_changed_by", profile_id},
                        {"state_reason", c.reason}}));
    }
}

TEST_F(WorkActions, ReopeningBringsBackOnlyTheMailsClosedWithAWork) {
    use_space(personal);
    const std::string work = seed_work({{"status", "done"}});
    // Only the first two qualify: a finished state together with a reason written by a close. The
    // second carries the dismiss reason although this work was done, so both reasons count
    // whatever the work's own status was. The others fail on a reason of their own, on a state
    // that is not finished, and on being deleted.
    const auto mails = seed_mails(
        work, {{{"handling_state", "done"}, {"state_reason", "随工作关闭：已完成"}, {"done_source", "manual"}},
               {{"handling_state", "no_action"}, {"state_reason", "随工作关闭：不处理"}},
               {{"handling_state", "done"}, {"state_reason", "paid by hand"}},
               {{"handling_state", "snoozed"}, {"state_reason", "随工作关闭：已完成"}},
               {{"handling_state", "done"},
                {"state_reason", "随工作关闭：已完成"},
                {"deleted_at", "2025-01-01T00:00:00.000Z"}}});
    const Answer answer = act(work, {{"action", "reopen"}});
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["emailsChanged"], 2);
    const std::vector<std::pair<json, json>> want = {
        {"open", "随工作重新打开"},
        {"open", "随工作重新打开"},
        {"done", "paid by hand"},
        {"snoozed", "随工作关闭：已完成"},
        {"done", "随工作关闭：已完成"},
    };
    for (std::size_t i = 0; i < mails.size(); ++i) {
        json mail = row_of("email_messages", mails[i]);
        EXPECT_EQ(std::make_pair(mail["handling_state"], mail["state_reason"]), want[i]) << i;
        // The first mail began with the source "manual", so this shows that reopening clears it.
        if (i < 2) {
            EXPECT_EQ(mail["done_source"], nullptr) << i;
        }
    }
}

TEST_F(WorkActions, LinkedMailsGoAHundredAPatchAndOnlyAThousandAreRead) {
    use_space(personal);
    const std::string work = seed_work();
    seed_mails(work, std::vector<json>(250, json{{"handling_state", "open"}}));
    // The ids travel as one comma-separated filter value, and a UUID holds no comma, so the commas
    // plus one give the number of mails in a PATCH.
    const auto chunk_sizes = [&] {
        std::vector<std::size_t> sizes;
        for (const json& patch : mail_patches()) {
            for (const auto& pair : patch["query"]) {
                if (pair[0] != "id.in") continue;
                const std::string ids = pair[1];
                sizes.push_back(std::count(ids.begin(), ids.end(), ',') + 1);
            }
        }
        return sizes;
    };
    forget_requests();
    ASSERT_EQ(act(work, {{"action", "done"}}).body["emailsChanged"], 250);
    EXPECT_EQ(chunk_sizes(), (std::vector<std::size_t>{100, 100, 50}));
    forget_requests();
    ASSERT_EQ(act(work, {{"action", "reopen"}}).body["emailsChanged"], 250);
    // Reopening sends each chunk twice, once for each closing reason, so 250 mails take six
    // PATCHes instead of three. All of them carry the done reason, so the second PATCH of each
    // pair matches nothing and the total stays 250.
    EXPECT_EQ(chunk_sizes(), (std::vector<std::size_t>{100, 100, 100, 100, 50, 50}));
    std::vector<std::string> reasons;
    for (const json& patch : mail_patches())
        for (const auto& pair : patch["query"])
            if (pair[0] == "state_reason.eq") reasons.push_back(pair[1]);
    EXPECT_EQ(reasons[0], "随工作关闭：已完成");
    EXPECT_EQ(reasons[1], "随工作关闭：不处理");

    const std::string big = seed_work();
    // One mail over the reading limit: 1000 are moved and the last one is left out.
    seed_mails(big, std::vector<json>(1001, json{{"handling_state", "open"}}));
    const Answer answer = act(big, {{"action", "dismiss"}});
    EXPECT_EQ(answer.body["emailsChanged"], 1000);
    // Nothing was forgotten since the reopen, so its six PATCHes are still counted beside the ten
    // that 1000 mails need.
    EXPECT_EQ(mail_patches().size(), 6u + 10u);
}

}  // namespace
}  // namespace corvane
