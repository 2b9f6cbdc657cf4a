// GET inbox against the stand-in: one page with conversations rolled up and works folded, the
// totals and metadata beside it, optional works, required read marks, crashed tasks, the
// mailbox list of a space and the timing line.
#include "api/inbox/list.h"

#include <gtest/gtest.h>

#include "api/inbox/read_blocks.h"
#include "app/migrations.h"
#include "base/timing.h"
#include "support/inbox_world.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::InboxWorld;
using test_support::LogCapture;

using InboxList = InboxWorld;

// Keeps the order of the list, so comparing the result checks sorting as well as membership. An id
// that isn't a string throws.
std::vector<std::string> ids_of(const json& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item["id"]);
    return ids;
}

TEST_F(InboxList, FoldsWorksRollsUpConversationsAndAnswersTheRest) {
    // This address is expected again in mailboxEmail, in meta.mailboxes and in accountEmails.
    mirror(mailbox_id, "sales@example.com", "connected", team_id);
    const std::string head = inbox_mail("2026-03-01T10:00:00.000Z", {{"subject", "Thread"}},
                                        {{"conversation_id", "c1"},
                                         {"conversation_latest_at", "2026-03-01T11:00:00.000Z"}});
    // Shares the head's conversation but is hidden from the page, so it can only appear under the
    // head, whose emailCount becomes 2.
    const std::string hidden = inbox_mail("2026-03-01T11:00:00.000Z", {},
                                          {{"conversation_id", "c1"},
                                           {"conversation_latest_at", "2026-03-01T11:00:00.000Z"},
                                           {"conversation_hidden", true}});
    const std::string first = inbox_mail("2026-03-01T09:00:00.000Z");
    const std::string second = inbox_mail("2026-03-01T08:00:00.000Z");
    // Only reachable through its work: the feed hides it from the page.
    const std::string extra = inbox_mail("2026-03-01T08:30:00.000Z", {}, {{"conversation_hidden", true}});
    // The work joins two page mails and one outside the page. The 09:00 mail comes first on the
    // page and carries the others, newest first: extra at 08:30, then second at 08:00.
    const std::string work = seed_work();
    for (const auto& mail : {first, second, extra}) link(work, mail);
    // The mark belongs to the mail that is not on the page, so the isRead check below holds only
    // if read states are also looked up for mails added through a work.
    standin->control("POST", "rows/email_read_states", {{"organization_id", organization_id},
                                                        {"email_message_id", extra},
                                                        {"profile_id", profile_id},
                                                        {"is_read", true}});

    auto answer = call("GET", "inbox?tab=all&offset=0&limit=50");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const json& items = answer.body["items"];
    EXPECT_EQ(ids_of(items), (std::vector<std::string>{head, first}));
    // The offset has to advance by feed rows, not by shown items: the page shows two items but
    // used up three rows, and continuing from 2 would repeat one.
    EXPECT_EQ(answer.body["nextOffset"], 3);  // three page rows before folding
    EXPECT_EQ(items[0]["conversation"]["emailCount"], 2);
    EXPECT_EQ(ids_of(items[0]["relatedEmails"]), std::vector<std::string>{hidden});
    EXPECT_EQ(items[1]["work"], json({{"id", work}, {"emailCount", 3}}));
    EXPECT_EQ(ids_of(items[1]["relatedEmails"]), (std::vector<std::string>{extra, second}));
    EXPECT_EQ(items[1]["relatedEmails"][0]["isRead"], true);
    EXPECT_EQ(items[1]["mailboxEmail"], "sales@example.com");

    // Counts the visible rows before folding: head, first and second, without the two hidden
    // mails.
    EXPECT_EQ(answer.body["total"], 3);
    EXPECT_EQ(answer.body["searchScope"], "tab");
    EXPECT_EQ(answer.body["sort"], "received");
    EXPECT_TRUE(answer.body["focus"].is_null());
    EXPECT_TRUE(answer.body["filter"].is_null());
    EXPECT_TRUE(parse_rfc3339(answer.body["serverNow"].get<std::string>()));
    const json& meta = answer.body["meta"];
    EXPECT_EQ(meta["tabs"].size(), 5u);
    EXPECT_EQ(meta["mailboxes"], json::array({{{"id", mailbox_id}, {"email", "sales@example.com"}}}));
    EXPECT_EQ(meta["accountEmails"], json::array({"sales@example.com"}));
    EXPECT_EQ(meta["members"].size(), 1u);
    // The caller is the only member here, so the open count in the member list has to agree with
    // the caller's own figure in stats.
    EXPECT_EQ(meta["members"][0]["openCount"], answer.body["stats"]["mine"]);
    EXPECT_EQ(meta["members"][0]["name"], "Ann");
    EXPECT_EQ(meta["canAct"], true);
    EXPECT_EQ(meta["canManageTeam"], false);
    EXPECT_EQ(meta["levelLabels"]["P2"]["name"], "3 天内");
    EXPECT_EQ(answer.body["syncHealth"]["mailboxCount"], 1);
}

// In a team space the owners on offer (the feedback dialog's rule owner, the batch reassign) are
// the team's active members, the caller first; an account owner without a team row is none.
TEST_F(InboxList, ATeamInboxOffersEveryActiveMemberOfTheTeam) {
    const std::string bob = new_uuid_v4();
    // Olga is an active owner of the organization with a profile but gets no team row, which is
    // what must keep her off the list.
    const std::string owner = new_uuid_v4();
    standin->control("POST", "rows/organization_members",
                     {{"organization_id", organization_id}, {"profile_id", owner}, {"role", "owner"}, {"status", "active"}});
    standin->control("POST", "rows/profiles", {{"id", owner}, {"display_name", "Olga"}});
    standin->control("POST", "rows/profiles", {{"id", bob}, {"display_name", "Bob"}});
    // Bob needs the profile, the membership and the team row below; the profile supplies the name
    // checked at the end.
    standin->control("POST", "memberships",
                     {{"profile_id", bob}, {"organization_id", organization_id}, {"team_id", team_id}, {"role", "member"}});
    // The team's member list is its own table: a membership alone makes no row there.
    standin->control("POST", "rows/team_members",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"profile_id", bob}, {"role", "member"},
                      {"status", "active"}});

    auto answer = call("GET", "inbox?tab=all");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const json& members = answer.body["meta"]["members"];
    // Stops the test before the lookups by position when the list is shorter than expected.
    ASSERT_EQ(members.size(), 2u) << members.dump();
    EXPECT_EQ(members[0]["id"], profile_id);
    EXPECT_EQ(members[0]["name"], "Ann");
    // Compares the whole entry, so an extra or missing key fails too. Bob owns no mail here, hence
    // the zero counts.
    EXPECT_EQ(members[1], json({{"id", bob}, {"name", "Bob"}, {"assignable", true}, {"openCount", 0}, {"overdueCount", 0}}));
}

// The program's own reasons read in the page's language, in the list as in the detail, the mails
// under a listed one included; a person's own words stay as written.
TEST_F(InboxList, TheEnglishPageReadsTheProgramsOwnReasonsInEnglish) {
    const std::string suggested =
        inbox_mail("2026-03-01T09:00:00.000Z", {}, {{"state_reason", "AI 建议无需处理（仅知会），请确认"}});
    // Only reachable through its work, so listed under the suggested mail.
    const std::string own = inbox_mail("2026-03-01T08:00:00.000Z", {},
                                       {{"state_reason", "我自己写的理由"}, {"conversation_hidden", true}});
    // Linked to no work, so it stays an item of its own and comes second, two hours older than the
    // suggested mail.
    const std::string confirmed =
        inbox_mail("2026-03-01T07:00:00.000Z", {}, {{"state_reason", "已确认无需处理"}});
    const std::string work = seed_work();
    link(work, suggested);
    link(work, own);
    struct Case {
        const char* lang;
        const char* suggested;
        const char* confirmed;
    };
    // Both languages read the same stored rows, so the wording is chosen when the page is
    // answered. The Chinese page returns the stored text as it is; the English one also translates
    // the category inside the brackets.
    for (const Case& c : {Case{"zh", "AI 建议无需处理（仅知会），请确认", "已确认无需处理"},
                          Case{"en", "The AI suggests no action (For your information): please confirm",
                               "Confirmed no action"}}) {
        auto answer = call("GET", "inbox?tab=all", "", c.lang);
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        const json& items = answer.body["items"];
        ASSERT_EQ(ids_of(items), (std::vector<std::string>{suggested, confirmed})) << c.lang;
        EXPECT_EQ(items[0]["stateReason"], c.suggested) << c.lang;
        ASSERT_EQ(ids_of(items[0]["relatedEmails"]), std::vector<std::string>{own}) << c.lang;
        // A reason that isn't one of the program's own passes through unchanged, even on the
        // English page and even on a folded mail.
        EXPECT_EQ(items[0]["relatedEmails"][0]["stateReason"], "我自己写的理由") << c.lang;
        EXPECT_EQ(items[1]["stateReason"], c.confirmed) << c.lang;
    }
}

TEST_F(InboxList, AnEmptyPageStillAnswersEverything) {
    auto answer = call("GET", "inbox?tab=all&offset=40&q=nothing-matches");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["items"], json::array());
    // The next offset is the requested offset plus the rows found, 40 + 0, so an empty page
    // doesn't move it.
    EXPECT_EQ(answer.body["nextOffset"], 40);
    EXPECT_EQ(answer.body["offset"], 40);
    // A search text widens the scope to "all"; the same tab without one answers "tab".
    EXPECT_EQ(answer.body["searchScope"], "all");
    EXPECT_TRUE(answer.body["stats"].is_object());
    EXPECT_TRUE(answer.body["labelCounts"].is_array());
    // With no mail on the page there is nothing to look up, so the works are not asked for at all.
    EXPECT_TRUE(requests_to("work_emails", "GET").empty());
}

TEST_F(InboxList, AFailingWorksReadLeavesTheItemsUnfolded) {
    const std::string a = inbox_mail("2026-03-01T09:00:00.000Z");
    const std::string b = inbox_mail("2026-03-01T08:00:00.000Z");
    const std::string work = seed_work();
    link(work, a);
    link(work, b);
    // With the works readable these two mails would fold into one item. The failure costs only the
    // folding: the answer is still 200, with both mails in order.
    standin->fault({{"path", "*/work_emails"}, {"status", 500}});
    LogCapture log;
    auto answer = call("GET", "inbox?tab=all");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(ids_of(answer.body["items"]), (std::vector<std::string>{a, b}));
    int lines = 0;
    // The comparison binds tighter than +=, so each line adds 0 or 1. The failure must be logged
    // exactly once.
    for (const auto& line : log.lines()) lines += line.find("[INBOX] 读邮件所属工作失败：") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST_F(InboxList, RequiredReadsFailTheRequest) {
    inbox_mail("2026-03-01T09:00:00.000Z");
    // Unlike the works, the read marks are required: showing mails with a wrong read state is not
    // accepted, so the whole request fails with 502.
    standin->fault({{"path", "*/email_read_states"}, {"status", 500}});
    auto marks = call("GET", "inbox?tab=all");
    EXPECT_EQ(marks.status, 502) << marks.raw.body;
    EXPECT_EQ(marks.body["error"], "corvane 服务出错了，请稍后再试");

    // Removes the fault first, so that the crash below is the only thing left that can fail the
    // request.
    standin->control("DELETE", "faults");
    // Makes the statistics read crash. A crashed task answers 500 with its own message, apart from
    // the 502 of a failed gateway read.
    fail_inbox_read_for_tests("统计");
    auto crashed = call("GET", "inbox?tab=all");
    // The switch outlives the request, so it is turned off before the checks; otherwise later
    // tests would crash as well.
    fail_inbox_read_for_tests(std::nullopt);
    EXPECT_EQ(crashed.status, 500);
    EXPECT_EQ(crashed.raw.body, R"({"error":"并发请求崩溃了"})");
}

TEST_F(InboxList, TheRowsOfAWorksMissingMailsAreRequired) {
    const std::string mail = inbox_mail("2026-03-01T09:00:00.000Z");
    standin->fault({{"path", "*/inbox_mail_workflow_feed"}, {"status", 500}});
    // The two reads report separately: the feed fault fails the rows while the read states still
    // succeed, so the caller can tell which one is missing.
    auto [rows, states] = read_missing_work_mails(context(), {mail});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().status, 502);
    EXPECT_TRUE(states);
}

TEST_F(InboxList, TheTimingLineNamesEveryStage) {
    inbox_mail("2026-03-01T09:00:00.000Z");
    force_timing_for_tests(true);
    LogCapture log;
    auto answer = call("GET", "inbox?tab=all");
    // Restored before the first assertion, because a failed ASSERT leaves the test at once and
    // would keep timing forced on for the tests after it.
    force_timing_for_tests(std::nullopt);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    std::string line;
    for (const auto& l : log.lines())
        if (l.find("[TIMING] 收件箱列表") != std::string::npos) line = l;
    ASSERT_FALSE(line.empty());
    // The numbers follow from the single seeded mail: one filter and one local preview, but no
    // conversation groups, no linked mails and none to fetch for a work.
    for (const char* stage : {"连接", "时区和分类目录", "并发 1 个筛选", "会话子邮件 0 组和所属工作",
                              "关联工作 0 封和已读状态", "补工作里的 0 封", "本机预览 1 封", "拼列表",
                              "定位", "列表 ", "邮件总数 ", "规则 "})
        EXPECT_NE(line.find(stage), std::string::npos) << stage << " in " << line;
}

TEST(InboxListRules, RolesThatMayAct) {
    // Role names match exactly: "Member" with a capital and an empty role may not act.
    for (auto [role, can] : {std::pair{"member", true}, {"team_admin", true}, {"viewer", false},
                             {"Member", false}, {"", false}}) {
        RequestContext context;
        context.role = role;
        EXPECT_EQ(role_can_act(context), can) << role;
    }
    EXPECT_EQ(inbox_results_incomplete().message, "收件箱查询结果不全");
    // Takes every mail that has a work and drops those already on the page. Here b is on the page,
    // so a and c remain, in order of their ids, whichever work they belong to.
    EXPECT_EQ(missing_work_mail_ids({{"a", "w"}, {"b", "w"}, {"c", "v"}}, {"b"}),
              (std::vector<std::string>{"a", "c"}));
}

TEST(InboxListRules, MailboxesOfTheSpace) {
    test_support::TempDir dir;
    auto path = run_migrations(dir.path() / "quillnest.db");
    ASSERT_TRUE(path);
    auto db = open_database(*path);
    ASSERT_TRUE(db);
    // The rows are inserted out of address order and with different states and teams, so sorting
    // and filtering both show in the results.
    ASSERT_TRUE(db->exec(
        "INSERT INTO mailbox_connections (id, email, status, team_id, created_at, updated_at) VALUES "
        "('m3', 'zed@x.com', 'connected', 'team', 'now', 'now'),"
        "('m1', 'amy@x.com', 'error', NULL, 'now', 'now'),"
        "('m2', 'bob@x.com', 'pending', 'team', 'now', 'now'),"
        "('m4', 'cat@x.com', 'paused', 'other', 'now', 'now'),"
        "('m5', 'dan@x.com', 'syncing', 'team', 'now', 'now')"));
    RequestContext context;
    context.team_id = "team";
    auto team = mailbox_entries(*db, context);
    ASSERT_TRUE(team);
    // Sorted by address, so dan precedes zed. Bob is in this team too but still pending, which
    // keeps that mailbox off the list; amy has no team and cat belongs to another.
    EXPECT_EQ(json(*team), json::parse(R"([{"email":"dan@x.com","id":"m5"},{"email":"zed@x.com","id":"m3"}])"));
    // The team id stays set, yet amy's mailbox without a team now comes first: a personal space
    // isn't limited to one team. A mailbox in the error state is still listed.
    context.is_personal = true;
    auto personal = mailbox_entries(*db, context);
    ASSERT_TRUE(personal);
    ASSERT_EQ(personal->size(), 3u);
    EXPECT_EQ((*personal)[0]["email"], "amy@x.com");
}

}  // namespace
}  // namespace corvane
