/*
 * Sends list, sync and delete requests through the shared world and checks the answers against a
 * simulated gateway whose rows, faults and recorded requests the tests control. The first fixture
 * seeds gateway rows and reads them back through the list; the second also opens the local
 * database, plants mirror rows with mail under them, and checks both sides after a removal.
 * Sign-in with enter comes before seeding, because the seeds carry the ids of the current
 * organization and team. Local mail is deleted on a background pass after the answer, so a test
 * has to wait for that pass before it counts rows.
 */
#include "api/mailboxes/mailbox_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/inbox/counts.h"
#include "api/inbox/list.h"
#include "api/mailbox_access/local_mirror.h"
#include "api/shell/shell.h"
#include "base/database.h"
#include "mail/mailbox_removal.h"
#include "support/log_capture.h"
#include "support/mailbox_world.h"

namespace corvane {
namespace {

class MailboxList : public test_support::MailboxWorld {
protected:
    // Stores the address exactly as given, without trimming or lower-casing, so a test can plant a
    // key that the lookup has to miss. The images array stays empty even for html that shows an
    // image, which means the flag has to come from the html.
    void sig(const std::string& email, const std::string& html) {
        seed_rows("mailbox_signatures", {{"organization_id", organization_id},
                                         {"mailbox_email", email},
                                         {"html", html},
                                         {"images", nlohmann::json::array()}});
    }
};

TEST_F(MailboxList, ListsTheNewestKnownMailboxesWithTheirSignatureFlags) {
    enter("team_admin");
    const std::string ann = seed_mailbox(" Ann@Example.com ", "connected", "2026-01-03T00:00:00.000Z");
    const std::string img = seed_mailbox("img@example.com", "pending", "2026-01-02T00:00:00.000Z");
    const std::string empty = seed_mailbox("empty@example.com", "error", "2026-01-01T00:00:00.000Z");
    // This row and the next carry the two newest dates, so they would lead the list if the status
    // filter or the team filter were dropped.
    seed_mailbox("old@example.com", "archived", "2026-01-04T00:00:00.000Z");
    seed_mailbox("other@example.com", "connected", "2026-01-05T00:00:00.000Z", new_uuid_v4());
    sig("ann@example.com", R"(<p><a href="https://x.org">site</a></p>)");
    sig("Ann@Example.com", "");  // stored with capitals: never matched
    sig("img@example.com", R"(<p><img src="sig-image:x"></p>)");
    // A paragraph with neither text nor image counts as no signature, although a row exists for
    // the address.
    sig("empty@example.com", "<p></p>");

    auto answer = call("GET", "mailboxes?fresh=1");
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::vector<std::pair<std::string, bool>> seen;
    // The implicit conversion to bool throws on null, so an unknown flag cannot pass here as
    // false.
    for (const auto& m : answer.body["mailboxes"]) seen.emplace_back(m["id"], m["has_signature"]);
    // Order and flags are checked together: created_at runs 3, 2, 1 January, so ann comes first
    // and empty last.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{ann, true}, {img, true}, {empty, false}}));
    const auto& first = answer.body["mailboxes"][0];
    for (const char* key : {"id", "team_id", "provider", "email", "status", "last_synced_at",
                            "last_error", "created_at", "settings", "has_signature"}) {
        EXPECT_TRUE(first.contains(key)) << key;
    }
    EXPECT_EQ(first["email"], " Ann@Example.com ");
    EXPECT_EQ(answer.body["currentTeam"],
              nlohmann::json({{"id", team_id}, {"name", "Sales"}, {"team_type", "general"}, {"space_kind", "team"}}));
    EXPECT_EQ(answer.body["teams"], nlohmann::json::parse(R"([{"id":")" + team_id + R"(","name":"Sales"}])"));
    EXPECT_EQ(answer.body["canManageTeam"], true);
    EXPECT_EQ(answer.body["connectChains"].size(), 1u);
    // The parameters are an array of name and value pairs read by position, so this also pins the
    // order in which the filters are built: a new one placed ahead of the status filter moves it
    // away from index 3.
    auto query = standin->requests("*/mailbox_connections").at(0)["query"];
    EXPECT_EQ(query[3], nlohmann::json::array({"status.in", "pending,syncing,connected,error,paused"}));
}

TEST_F(MailboxList, AMemberManagesNothingAndAtMostAHundredAreListed) {
    enter("member");
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 150; ++i) {
        // The index becomes minutes and seconds, which makes each row one second newer than the
        // row before: 59 gives 00:00:59, 60 gives 00:01:00 and 149 gives 00:02:29. With no equal
        // times, the newest hundred are exactly m149 down to m50.
        rows.push_back({{"organization_id", organization_id}, {"team_id", team_id},
                        {"email", fmt::format("m{}@example.com", i)}, {"status", "connected"},
                        {"created_at", fmt::format("2026-01-01T00:{:02}:{:02}.000Z", i / 60, i % 60)}});
    }
    seed_rows("mailbox_connections", rows);
    auto answer = call("GET", "mailboxes");
    ASSERT_EQ(answer.status, 200);
    ASSERT_EQ(answer.body["mailboxes"].size(), 100u);
    EXPECT_EQ(answer.body["mailboxes"][0]["email"], "m149@example.com");
    EXPECT_EQ(answer.body["mailboxes"][99]["email"], "m50@example.com");
    EXPECT_EQ(answer.body["canManageTeam"], false);
    EXPECT_EQ(answer.body["connectChains"], nlohmann::json::array());
    // One signature read for the 100 listed addresses.
    EXPECT_EQ(methods("*/mailbox_signatures").size(), 1u);
}

TEST_F(MailboxList, FailedReadsAnswerAsTheyShould) {
    enter("team_admin");
    seed_mailbox("ann@example.com");
    // Losing the signature read must not cost the caller the list. The flag turns null, meaning
    // unknown, which differs from the false of a mailbox without a signature.
    standin->fault({{"path", "*/mailbox_signatures"}, {"times", 1}, {"status", 500}, {"body", {{"message", "x"}}}});
    auto without = call("GET", "mailboxes");
    ASSERT_EQ(without.status, 200);
    EXPECT_TRUE(without.body["mailboxes"][0]["has_signature"].is_null());

    // Without the mailbox rows there is nothing to answer with, so here the request itself fails.
    // A gateway 500 becomes 502 with the list's own text, while a 403 keeps its status and gets
    // the permission text. With times set to 1, one fault is used up before the next is planted.
    standin->fault({{"path", "*/mailbox_connections"}, {"times", 1}, {"status", 500}, {"body", {{"message", "x"}}}});
    auto failed = call("GET", "mailboxes");
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(failed.body["error"], "读取邮箱列表失败");
    standin->fault({{"path", "*/mailbox_connections"}, {"times", 1}, {"status", 403}, {"body", {{"message", "x"}}}});
    auto refused = call("GET", "mailboxes");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["error"], "没有权限访问这些数据，请重新登录后再试");
}

TEST_F(MailboxList, SyncNeedsNoGatewayAndTwoRequestsMakeOneMoreRound) {
    // Not signed in, and the round "running": nobody waits on the signal.
    for (int i = 0; i < 2; ++i) {
        auto answer = call("POST", "mailboxes/sync");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, nlohmann::json({{"success", true}}));
    }
    // The two posts leave one pending wake: the first wait takes it at once and the second runs
    // out after 50 ms. A signal that counted its calls would satisfy both. The waits stand before
    // the viewer's request so that it cannot add a wake of its own.
    EXPECT_TRUE(state.sync_wake->wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(state.sync_wake->wait_for(std::chrono::milliseconds(50)));
    enter("viewer");
    EXPECT_EQ(call("POST", "mailboxes/sync").status, 200);
}

// Removal on a real migrated database with mirror rows and mail under them.
class MailboxRemoval : public test_support::MailboxWorld {
protected:
    // The base setup goes first because the database path belongs to the state it prepares. A
    // fatal failure in here keeps the test body from running, so tests can use db without a null
    // check.
    void SetUp() override {
        MailboxWorld::SetUp();
        auto opened = open_database(*state.db_path);
        ASSERT_TRUE(opened);
        db = std::make_unique<Db>(std::move(*opened));
    }

    // Takes several statements in one string, as local_row passes them. ASSERT_TRUE returns from
    // this helper alone: the failure is recorded, but the calling test carries on.
    void exec(const std::string& sql) {
        auto done = db->exec(sql);
        ASSERT_TRUE(done) << done.error().message << "\n" << sql;
    }

    // A local row (of no space when `team` is empty) with one mail, attachment, handling event and sent record under it.
    void local_row(const std::string& id, const std::string& email, bool linked, const std::string& team) {
        // The id is part of the other keys, so rows with different ids do not collide: keep gives
        // the mail m-keep, the attachment a-keep, the handling event h-keep and the sent record
        // s-keep. The arguments are pasted between quotes and must therefore contain no single
        // quote. Parents are inserted before the rows that refer to them.
        exec(fmt::format(
            "INSERT INTO mailbox_connections (id, email, created_at, updated_at, server_linked, team_id) "
            "VALUES ('{0}', '{1}', 'x', 'x', {2}, {3});"
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, created_at) "
            "VALUES ('m-{0}', '{0}', 'INBOX', 1, 1, 'x', 'x');"
            "INSERT INTO email_attachments (id, email_message_id, part_index, filename, content_type, "
            "size_bytes, created_at) VALUES ('a-{0}', 'm-{0}', 1, 'f', 't', 1, 'x');"
            "INSERT INTO email_handling_events (id, email_message_id, created_at) VALUES ('h-{0}', 'm-{0}', 'x');"
            "INSERT INTO sent_email_messages (id, mailbox_id, reply_mode, subject, body_text, status, "
            "created_at) VALUES ('s-{0}', '{0}', 'reply', 's', 'b', 'sent', 'x');",
            id, email, linked ? 1 : 0, team.empty() ? "NULL" : "'" + team + "'"));
    }

    // Expects a query that yields a row, which count(*) does even on an empty table. The checks
    // are EXPECT because ASSERT needs a function that returns void.
    std::int64_t count(const std::string& sql) {
        auto stmt = db->prepare(sql);
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        EXPECT_TRUE(step && *step == Stmt::Step::row);
        return stmt->column_int64(0);
    }

    // Filters by id and nothing else, so a row that is merely marked for removal still gives 1
    // until the background pass deletes it.
    std::int64_t local(const std::string& id) {
        return count("SELECT count(*) FROM mailbox_connections WHERE id = '" + id + "'");
    }

    // A parent label with two children, the children listed first.
    void seed_labels() {
        // The id is made up front because a child inserted before the parent already refers to it.
        // The parent sits between its children, so a clear that followed the stored order would
        // delete it while bills-power still hung under it.
        const std::string parent = new_uuid_v4();
        seed_rows("email_labels",
                  {{{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"key", "bills-water"}, {"name", "Water"}, {"parent_id", parent}, {"sort_order", 1}},
                   {{"id", parent}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"key", "bills"}, {"name", "Bills"}, {"sort_order", 0}},
                   {{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"key", "bills-power"}, {"name", "Power"}, {"parent_id", parent}, {"sort_order", 2}}});
    }

    // Keeps the order in which the calls were recorded, so a test can check that children go
    // before their parent.
    std::vector<std::string> deleted_label_keys() {
        std::vector<std::string> keys;
        for (const auto& r : standin->requests("*/rpc/delete_email_label")) keys.push_back(r["body"]["p_key"]);
        return keys;
    }

    // Encoding the id lets characters such as braces survive the query string. After a 200 it
    // waits for both background parts, so the caller can count local rows straight away. The wait
    // also uses up the sync wake, which lets a test call this again and wait for the wake of the
    // new removal.
    Answer remove(const std::string& id) {
        auto answer = call("DELETE", "mailboxes?mailboxId=" + form_urlencode(id));
        if (answer.status == 200) {
            // The refresh thread wakes the sync last; after that it touches nothing of the test's.
            EXPECT_TRUE(state.sync_wake->wait_for(std::chrono::seconds(30)));
            // The local mail goes behind the answer.
            EXPECT_TRUE(wait_for_mailbox_removals(std::chrono::seconds(60)));
        }
        return answer;
    }

    // The test's own connection to the program's database file, used to plant rows and to count
    // what is left. As a member of the derived fixture it is destroyed before the members of the
    // base world.
    std::unique_ptr<Db> db;
};

TEST_F(MailboxRemoval, TheLastMailboxOfAPersonalSpaceTakesItsMailAndLabels) {
    enter("team_admin", true);
    const std::string id = seed_mailbox("ann@example.com");
    local_row(id, "ann@example.com", true, team_id);
    // An unlinked row with the same address but filed under another team: removal in a personal
    // space takes it as well. The next row has a different address and must keep its mail.
    local_row("legacy", "ann@example.com", false, "elsewhere");
    local_row("keep", "bob@example.com", true, "elsewhere");
    // The account has to be in the store beforehand, or the failed lookup at the end would prove
    // nothing.
    state.mail_accounts->set_mail_accounts("key", {{id, "ann@example.com", "connected", "pw", {}}});
    seed_labels();

    auto answer = remove(id);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, nlohmann::json({{"labelsRemoved", 3}, {"success", true}}));
    EXPECT_EQ(local(id), 0);
    EXPECT_EQ(local("legacy"), 0);
    EXPECT_EQ(local("keep"), 1);
    // Three local rows were planted with one record each in these tables. The records of keep are
    // what remains, so each table falls from 3 to 1.
    for (const char* table : {"email_messages", "email_attachments", "email_handling_events", "sent_email_messages"}) {
        EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {}", table)), 1) << table;
    }
    EXPECT_FALSE(state.mail_accounts->find_mail_account(id));
    EXPECT_TRUE(rows_of("mailbox_connections").empty());
    EXPECT_TRUE(rows_of("email_labels").empty());
    // The parent goes last although its sort_order of 0 is the lowest. Deleting by plain
    // sort_order would have sent bills first.
    EXPECT_EQ(deleted_label_keys(), (std::vector<std::string>{"bills-water", "bills-power", "bills"}));
    // One entry covers the whole clear, with the number of labels in it, rather than one entry per
    // label.
    auto audits = rows_of("audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["action"], "email_label.clear");
    EXPECT_EQ(audits[0]["resource_type"], "team");
    EXPECT_EQ(audits[0]["resource_id"], team_id);
    EXPECT_EQ(audits[0]["changes"], nlohmann::json({{"removed", 3}}));
    EXPECT_FALSE(standin->requests("*/desktop-mailbox-credentials").empty());
}

TEST_F(MailboxRemoval, LabelsGoOnlyWhenNoNonPendingMailboxIsLeftInAPersonalSpace) {
    struct Case {
        const char* name;
        bool personal;
        const char* target_status;
        // Statuses of the mailboxes that stay behind in the same space.
        std::vector<std::string> others;
        // Expected labelsRemoved, which is either 3 for the whole seeded set or 0. The row count
        // check below relies on there being no value in between.
        int removed;
    };
    // What stays behind decides, not the status of the mailbox that goes. With one pending mailbox
    // left the 3 labels are cleared; with one in error left they stay, because error is not
    // pending. In a team space they stay even when no mailbox is left.
    const Case cases[] = {
        {"a pending mailbox remains", true, "connected", {"pending"}, 3},
        {"a pending mailbox goes, none other counts", true, "pending", {"pending"}, 3},
        {"a connected mailbox remains", true, "connected", {"error"}, 0},
        {"a team space keeps its labels", false, "connected", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one gateway, and rows or recorded calls from the previous case would
        // distort the label count and the last check. Sign-in and seeding therefore start over
        // after the reset.
        standin->reset();
        enter("team_admin", c.personal);
        seed_labels();
        const std::string id = seed_mailbox("ann@example.com", c.target_status);
        for (std::size_t i = 0; i < c.others.size(); ++i) {
            seed_mailbox(fmt::format("o{}@example.com", i), c.others[i]);
        }
        auto answer = remove(id);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body["labelsRemoved"], c.removed);
        EXPECT_EQ(rows_of("email_labels").size(), c.removed == 3 ? 0u : 3u);
        EXPECT_EQ(standin->requests("*/rpc/delete_email_label").empty(), c.removed == 0);
    }
}

TEST_F(MailboxRemoval, ATeamSpaceKeepsUnlinkedRowsOfTheSameAddress) {
    enter("team_admin");
    const std::string id = seed_mailbox("ann@example.com");
    local_row(id, "ann@example.com", true, team_id);
    // Unlinked and in no space. A team space removes just the row with the given id, so this one
    // survives although its address is the same.
    local_row("legacy", "ann@example.com", false, "");
    ASSERT_EQ(remove(id).status, 200);
    EXPECT_EQ(local(id), 0);
    EXPECT_EQ(local("legacy"), 1);
}

TEST_F(MailboxRemoval, AMarkedMailboxLeavesEveryLocalListBeforeItsMailGoes) {
    enter("team_admin", true);
    auto context = gateway_request_context(state);
    ASSERT_TRUE(context);
    local_row("gone", "ann@example.com", true, team_id);
    local_row("legacy", "ann@example.com", false, "");
    local_row("kept", "bob@example.com", true, team_id);
    // Marking directly, without the endpoint, gives the test a stable moment between the mark and
    // the deletion. The call marks gone by its id and legacy by its address, while kept has
    // another address.
    ASSERT_TRUE(mark_local_mailbox_rows(*state.db_path, "gone", "ann@example.com", true));

    auto ids = [](const std::vector<nlohmann::json>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e["id"]);
        return out;
    };
    // Five readers follow: the entries, the health count, the address list, the mirror list and
    // the lookup by address. They must agree that the marked rows no longer exist, or a mailbox
    // would vanish from one view and linger in another.
    auto entries = mailbox_entries(*db, *context);
    ASSERT_TRUE(entries);
    EXPECT_EQ(ids(*entries), std::vector<std::string>{"kept"});
    auto health = mailbox_health(*db, *context, std::chrono::system_clock::now());
    ASSERT_TRUE(health);
    EXPECT_EQ((*health)["mailboxCount"], 1);
    auto emails = list_local_mailbox_emails(*db, {team_id});
    ASSERT_TRUE(emails);
    EXPECT_EQ(*emails, std::vector<std::string>{"bob@example.com"});
    auto mirror = list_local_mailboxes(*db);
    ASSERT_TRUE(mirror);
    ASSERT_EQ(mirror->size(), 1u);
    EXPECT_EQ((*mirror)[0].id, "kept");
    auto match = query_local_mailbox_for_team_or_unassigned(*db, "ann@example.com", team_id);
    ASSERT_TRUE(match);
    // The query itself succeeded and matched nothing. Without the mark, legacy would qualify here
    // as unassigned, since it belongs to no space.
    EXPECT_FALSE(*match);
    // The rows are all still there, waiting for the background pass.
    EXPECT_EQ(count("SELECT count(*) FROM email_messages"), 3);

    // Connecting the address again in the space finds no row to relink or replace: a new row
    // beside the marked ones, whose mail the pass leaves alone.
    const std::string again = new_uuid_v4();
    ASSERT_TRUE(upsert_local_mailbox(state, again, "ann@example.com", ServerSettings{}, *context));
    // This mail hangs under a row with the same address as the marked ones, so it survives only if
    // the pass goes by the mark and not by the address.
    exec("INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
         "created_at) VALUES ('m-new', '" + again + "', 'INBOX', 1, 1, 'x', 'x')");
    start_mailbox_removals(*state.db_path);
    ASSERT_TRUE(wait_for_mailbox_removals(std::chrono::seconds(60)));
    EXPECT_EQ(local("gone"), 0);
    EXPECT_EQ(local("legacy"), 0);
    EXPECT_EQ(local("kept"), 1);
    // There were 3 mails, and m-new makes 4. The pass takes m-gone and m-legacy, which leaves
    // m-kept and m-new. Getting 2 from both counts shows that no mail is left under another
    // mailbox.
    EXPECT_EQ(count("SELECT count(*) FROM email_messages WHERE mailbox_id IN ('kept', '" + again + "')"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM email_messages"), 2);
}

TEST_F(MailboxRemoval, ABracedUpperCaseIdRemovesTheGatewayAndLocalRowsAlike) {
    enter("team_admin");
    const std::string id = seed_mailbox("ann@example.com");
    local_row(id, "ann@example.com", true, team_id);
    state.mail_accounts->set_mail_accounts("key", {{id, "ann@example.com", "connected", "pw", {}}});
    std::string braced = "{" + id + "}";
    // Digits, hyphens and braces pass through unchanged, so just the hex letters change case. The
    // parameter is unsigned char because toupper is undefined for negative values other than EOF.
    std::transform(braced.begin(), braced.end(), braced.begin(), [](unsigned char c) { return std::toupper(c); });
    ASSERT_EQ(remove(braced).status, 200);
    EXPECT_TRUE(rows_of("mailbox_connections").empty());
    EXPECT_EQ(local(id), 0);
    EXPECT_FALSE(state.mail_accounts->find_mail_account(id));
}

TEST_F(MailboxRemoval, AFailingClearIsLoggedAndTheRemovalStillSucceeds) {
    enter("team_admin", true);
    seed_labels();
    const std::string id = seed_mailbox("ann@example.com");
    // One failed call ends the clear. Had it gone on to the other labels, the answer would report
    // some removed instead of 0, and no audit entry is written for a clear that did not finish.
    standin->fault({{"path", "*/rpc/delete_email_label"}, {"times", 1}, {"status", 500}, {"body", {{"message", "x"}}}});
    // Has to be in place before the request whose log line it is meant to catch.
    test_support::LogCapture log;
    auto answer = remove(id);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["labelsRemoved"], 0);
    EXPECT_TRUE(log.contains("[MAILBOX] 最后一个邮箱删除后清空分类失败：corvane 服务出错了"));
    EXPECT_TRUE(rows_of("audit_logs").empty());

}

TEST_F(MailboxRemoval, RefusalsComeBeforeAnyGatewayChange) {
    enter("team_admin");
    const std::string other_team = seed_mailbox("x@example.com", "connected", "2026-01-01T00:00:00.000Z", new_uuid_v4());
    struct Case {
        std::string query;
        int status;
        const char* error;
        std::size_t gateway_reads;
    };
    // A missing id and an empty one are both 400. A malformed id gets the same 404 and text as
    // another team's mailbox, but is turned down without asking the gateway.
    const Case cases[] = {
        {"mailboxes", 400, "缺少邮箱 ID", 0},
        {"mailboxes?mailboxId=", 400, "缺少邮箱 ID", 0},
        {"mailboxes?mailboxId=not-a-uuid", 404, "邮箱不存在或无权操作", 0},
        {"mailboxes?mailboxId=" + other_team, 404, "邮箱不存在或无权操作", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Clears the recorded requests and leaves the rows, unlike reset, because the last case
        // and the final count still need the seeded mailbox.
        standin->control("DELETE", "requests");
        auto answer = call("DELETE", c.query);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body["error"], c.error);
        // The vector holds gateway_reads copies of GET: 0 demands that the table was not touched,
        // 1 demands a single read and no DELETE after it.
        EXPECT_EQ(methods("*/mailbox_connections"), std::vector<std::string>(c.gateway_reads, "GET"));
    }
    EXPECT_EQ(rows_of("mailbox_connections").size(), 1u);
}

TEST_F(MailboxRemoval, OnlyTeamAdminsRemoveMailboxes) {
    enter("member");
    const std::string id = seed_mailbox("ann@example.com");
    auto member = call("DELETE", "mailboxes?mailboxId=" + id);
    EXPECT_EQ(member.status, 403);
    EXPECT_EQ(member.body["error"], "你不能删除这个团队的邮箱");
    // The gateway enforces it too, for members and read-only users alike.
    auto [bob, bob_token] = other_user("bob@example.com", "member");
    auto [eve, eve_token] = other_user("eve@example.com", "viewer");
    for (const std::string& token : {bob_token, eve_token}) {
        EXPECT_EQ(gateway_status("DELETE", "mailbox_connections?id.eq=" + id, token), 403);
    }
    EXPECT_EQ(rows_of("mailbox_connections").size(), 1u);

    standin->reset();
    enter("viewer");
    // No mailbox has this id, yet the answer is 403 and not 404, so the role is judged before the
    // lookup. A viewer gets the read-only text, where a member gets the one about the team.
    auto viewer = call("DELETE", "mailboxes?mailboxId=" + new_uuid_v4());
    EXPECT_EQ(viewer.status, 403);
    EXPECT_EQ(viewer.body["error"], "只读权限不能执行这个操作");
}

}  // namespace
}  // namespace corvane
