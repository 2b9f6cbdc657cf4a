/*
 * Checks how feed rows become inbox items, lists and export lines, mostly on literal JSON with no
 * server. A row and a set of local additions go into inbox_item_json, and the resulting items are
 * then sorted, folded under a shared work or rolled up into a conversation. The export tests start
 * from the raw rows instead and compare whole CSV lines. The last test fills a migrated temporary
 * database, so that the additions the other tests write by hand are loaded by the real reader.
 */
#include "api/inbox/items.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/migrations.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using nlohmann::json;

TEST(InboxItem, FallbacksAndLocalAdditions) {
    // Being in a map decides, not having a value: m2 is known with an empty address and stays
    // empty, while m9 is absent and gets the fallback text. The empty preview of "local" likewise
    // beats the gateway's text.
    InboxLocalAdditions a;
    a.mailbox_emails = {{"m1", "a@x"}, {"m2", ""}};
    // Local marks win over is_read in both directions. Mail x has no mark, so it follows the row,
    // and reads as unread when the row says nothing.
    a.read_marks = {{"r-false", false}, {"r-true", true}};
    a.body_previews = {{"local", ""}};
    struct Case {
        json row;
        const char* key;
        json expected;
    };
    // Scores may be numbers or numeric text but must be finite: "1e999" is beyond the range of a
    // double and gives null, as "NaN" and "inf" do. Labels are trimmed before duplicates, blanks
    // and non-strings drop out, so " a " and "a" leave one entry. A conversation needs
    // conversation_latest_at besides its id. A row that isn't an object reads like an empty one.
    const std::vector<Case> cases = {
        {{{"mailbox_id", "m9"}}, "mailboxEmail", "未知邮箱"},
        {{{"mailbox_id", "m2"}}, "mailboxEmail", ""},
        {{{"email_id", "r-false"}, {"is_read", true}}, "isRead", false},
        {{{"email_id", "r-true"}, {"is_read", false}}, "isRead", true},
        {{{"email_id", "x"}, {"is_read", true}}, "isRead", true},
        {{{"email_id", "x"}}, "isRead", false},
        {{{"email_id", "local"}, {"body_preview", "gateway"}}, "bodyPreview", ""},
        {{{"email_id", "x"}, {"body_preview", "gateway"}}, "bodyPreview", "gateway"},
        {{{"importance_score", 0.75}}, "importanceScore", 0.75},
        {{{"importance_score", "0.75"}}, "importanceScore", 0.75},
        {{{"importance_score", "high"}}, "importanceScore", nullptr},
        {{{"importance_score", "NaN"}}, "importanceScore", nullptr},
        {{{"importance_score", "inf"}}, "importanceScore", nullptr},
        {{{"importance_score", "1e999"}}, "importanceScore", nullptr},
        {json::object(), "importanceScore", nullptr},
        {{{"conversation_id", "c"}}, "conversation", nullptr},
        {{{"conversation_id", "c"}, {"conversation_latest_at", "t"}}, "conversation",
         {{"id", "c"}, {"runId", nullptr}, {"emailCount", 1}}},
        {{{"ai_labels", {" a ", "a", "", 3, "b"}}}, "labels", {"a", "b"}},
        {{{"has_attachments", "yes"}}, "hasAttachments", false},
        {json::array(), "id", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(inbox_item_json(c.row, a)[c.key], c.expected) << c.row.dump();
    auto item = inbox_item_json(json::object(), a);
    EXPECT_TRUE(item["work"].is_null());
    EXPECT_TRUE(item["finance"].is_null());
    // A row without fields still yields the full set of keys, so a field added to the item changes
    // this number.
    EXPECT_EQ(item.size(), 29u);
}

TEST(InboxOrder, NewestFirstAndLatestMail) {
    // Rows 0 and 2 are the same instant, since 10:00 at +08:00 is 02:00 UTC, and they must keep
    // their given order. Rows 1 and 3 have no readable time, so they go last, also in their given
    // order.
    std::vector<json> rows = {{{"receivedAt", "2025-01-02T10:00:00+08:00"}, {"n", 0}},
                              {{"receivedAt", 5}, {"n", 1}},
                              {{"receivedAt", "2025-01-02T02:00:00Z"}, {"n", 2}},
                              {{"n", 3}},
                              {{"receivedAt", "2025-01-03T00:00:00Z"}, {"n", 4}}};
    newest_received_first(rows);
    std::vector<int> order;
    for (const auto& r : rows) order.push_back(r["n"]);
    EXPECT_EQ(order, (std::vector<int>{4, 0, 2, 1, 3}));

    // The result is an index into the second argument, with -1 for the head itself. On a tie the
    // later mail wins, so two members as old as the head give 1, and so do mails that all lack a
    // time. A readable head beats members whose time can't be read.
    const json head = {{"receivedAt", "2025-01-02T10:00:00Z"}};
    const std::vector<json> same = {{{"receivedAt", "2025-01-02T10:00:00Z"}},
                                    {{"receivedAt", "2025-01-02T10:00:00Z"}}};
    EXPECT_EQ(latest_conversation_mail(head, same), 1);
    EXPECT_EQ(latest_conversation_mail(json::object(), {json::object(), json::object()}), 1);
    EXPECT_EQ(latest_conversation_mail(head, {json::object(), {{"receivedAt", "x"}}}), -1);
}

TEST(InboxFolding, MailsOfOneWorkFoldUnderTheFirst) {
    InboxLocalAdditions a;
    auto item = [&](const char* id, const char* at) {
        return inbox_item_json({{"email_id", id}, {"received_at", at}}, a);
    };
    // B is newer than A but comes later in the list: the work folds under whichever of its mails
    // is listed first, not under the newest.
    std::vector<json> items = {item("A", "2024-05-01T00:00:00Z"), item("X", "2024-05-03T00:00:00Z"),
                               item("B", "2024-05-02T00:00:00Z")};
    const std::map<std::string, std::string> works = {{"A", "w"}, {"B", "w"}, {"E", "w"}};
    // B and A are on the page already and must not be counted or listed again; only E is new to
    // the work.
    const std::map<std::string, std::vector<json>> extra = {
        {"w", {item("B", "2024-05-02T00:00:00Z"), item("E", ""), item("A", "")}}};
    auto out = attach_related_emails(items, works, extra);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["id"], "A");
    // Three distinct mails: A and B from the page, E from the extra ones. A folded mail keeps a
    // count of 1, as the next checks show for B.
    EXPECT_EQ(out[0]["work"], json({{"id", "w"}, {"emailCount", 3}}));
    ASSERT_EQ(out[0]["relatedEmails"].size(), 2u);
    EXPECT_EQ(out[0]["relatedEmails"][0]["id"], "B");
    EXPECT_EQ(out[0]["relatedEmails"][0]["work"], json({{"id", "w"}, {"emailCount", 1}}));
    EXPECT_EQ(out[0]["relatedEmails"][1]["id"], "E");
    EXPECT_TRUE(out[1]["work"].is_null());
    EXPECT_FALSE(out[1].contains("relatedEmails"));
    // A failed read of the works becomes an empty map, so nothing folds and all three items stay.
    auto unfolded = attach_related_emails(items, owning_works_or_empty(refuse(api_error_with_status(502, "x"))), {});
    EXPECT_EQ(unfolded.size(), 3u);
}

TEST(InboxConversations, HeadsAndRollUp) {
    // Only c1 qualifies: c2 has no latest time, c3 belongs to a run and the id of the fourth is
    // not a string.
    const std::vector<json> rows = {
        {{"conversation_id", "c1"}, {"conversation_latest_at", "t"}},
        {{"conversation_id", "c2"}, {"conversation_latest_at", nullptr}},
        {{"conversation_id", "c3"}, {"conversation_latest_at", "t"}, {"conversation_run_id", "r"}},
        {{"conversation_id", 4}, {"conversation_latest_at", "t"}},
    };
    EXPECT_EQ(conversation_head_ids(rows), std::vector<std::string>{"c1"});

    InboxLocalAdditions a;
    const json row = {{"email_id", "h"},
                      {"conversation_id", "c"},
                      {"conversation_latest_at", nullptr},
                      {"conversation_subject", ""},
                      {"subject", "Own"},
                      {"received_at", "2025-01-01T10:00:00Z"}};
    json head_row = row;
    head_row["conversation_latest_at"] = "2025-01-01T10:00:00Z";
    json item = inbox_item_json(head_row, a);
    // The member arrives at the same moment as the head, so the tie goes to the member and its
    // preview and summary show on the rolled-up item.
    const json member = inbox_item_json({{"email_id", "m"},
                                         {"received_at", "2025-01-01T10:00:00Z"},
                                         {"body_preview", "member text"},
                                         {"ai_summary", "member summary"}},
                                        a);
    json rolled = roll_up_conversation_item(row, item, {member});
    EXPECT_EQ(rolled["bodyPreview"], "member text");
    EXPECT_EQ(rolled["ai"]["summary"], "member summary");
    // An empty conversation_subject doesn't blank the title; the mail's own subject stays.
    EXPECT_EQ(rolled["subject"], "Own");
    EXPECT_EQ(rolled["receivedAt"], "2025-01-01T10:00:00Z");
    EXPECT_EQ(rolled["conversation"]["emailCount"], 2);
    json plain = roll_up_conversation_item(json::object(), inbox_item_json(json::object(), a), {});
    EXPECT_EQ(plain["relatedEmails"], json::array());
    // The only group belongs to another conversation, yet the head still gets an empty
    // relatedEmails array rather than none.
    auto entries = list_entries_json({head_row}, {{"other", {}}}, a);
    EXPECT_EQ(entries[0]["relatedEmails"], json::array());
}

TEST(InboxExport, CellsAndLines) {
    struct Case {
        std::string in, out;
    };
    // A leading "=", "-" or tab gets an apostrophe, since a spreadsheet could otherwise run the
    // cell as a formula; "-5" pays that price too. Commas, quotes and line breaks put the cell in
    // quotes, with inner quotes doubled, and both CRLF and a lone CR become LF.
    for (const auto& c : std::vector<Case>{{"=SUM(A1)", "'=SUM(A1)"},
                                           {"-5", "'-5"},
                                           {"a,b", "\"a,b\""},
                                           {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                           {"a\r\nb\rc", "\"a\nb\nc\""},
                                           {"plain", "plain"},
                                           {"\tx", "'\tx"}})
        EXPECT_EQ(csv_cell(c.in), c.out) << c.in;
    EXPECT_EQ(inbox_time_text("2024-05-01T02:03:04Z", "Asia/Shanghai"), "2024-05-01 10:03");
    EXPECT_EQ(inbox_time_text("no", "Asia/Shanghai"), "");
    EXPECT_EQ(inbox_time_text(5, "Asia/Shanghai"), "");

    const std::unordered_map<std::string, std::string> rules = {{"r1", "Rule one"}};
    const std::unordered_map<std::string, std::string> members = {{"p1", "Pat"}};
    // Each gap takes its own fallback: the bare address for an empty name, a deleted-workflow text
    // for a run without a name, a generic member word for the unknown p9, and state_reason for the
    // empty note.
    const json done = {{"received_at", "2024-05-01T02:03:04Z"},
                       {"sender_name", ""},
                       {"sender_address", "a@x"},
                       {"subject", "Hi, there"},
                       {"effective_display_state", "done"},
                       {"state_changed_at", "2024-05-02T00:00:00Z"},
                       {"status_note", ""},
                       {"state_reason", "why"},
                       {"mail_workflow_run_id", "run"},
                       {"mail_workflow_name", nullptr},
                       {"mail_workflow_assignee_profile_id", "p9"}};
    EXPECT_EQ(inbox_export_row(done, rules, members, "Asia/Shanghai", "zh"),
              "2024-05-01 10:03,a@x,\"Hi, there\",已完成,,已删除的工作流,成员,,,2024-05-02 08:00,why");
    // Rule "gone" is not in the map, so the deleted-rule text appears. It stays Chinese although
    // the state is written in English.
    const json todo = {{"sender_name", "Ann"},
                       {"sender_address", "a@x"},
                       {"effective_display_state", "todo"},
                       {"has_run", true},
                       {"rule_id", "gone"},
                       {"owner_profile_id", "p1"},
                       {"level", "P1"},
                       {"effective_deadline_at", "2024-05-03T00:00:00Z"}};
    EXPECT_EQ(inbox_export_row(todo, rules, members, "UTC", "en"),
              ",Ann <a@x>,,To-do,,已删除的流程,Pat,P1,2024-05-03 00:00,,");
    // Without a rule id the mail counts as other important mail, not as one whose rule was
    // deleted.
    json other = todo;
    other.erase("rule_id");
    EXPECT_NE(inbox_export_row(other, rules, members, "UTC", "en").find("其它重要邮件"), std::string::npos);
}

// SQLite hands over the prepared statement as the third argument. Only preview queries count, so
// the mailbox read on the same connection doesn't disturb the total.
int count_statements(unsigned, void* context, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql != nullptr && std::string_view(sql).find("body_preview IS NOT NULL") != std::string_view::npos)
        ++*static_cast<int*>(context);
    return 0;
}

TEST(InboxLocalAdditions, PreviewsInChunksOfFiveHundred) {
    test_support::TempDir dir;
    auto path = run_migrations(dir.path() / "quillnest.db");
    ASSERT_TRUE(path);
    auto db = open_database(*path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "INSERT INTO mailbox_connections (id, email, status, created_at, updated_at) VALUES "
        "('mb', 'box@x', 'pending', 't', 't')"));
    auto insert = db->prepare(
        "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, body_preview, "
        "received_at, created_at) VALUES (?1, 'mb', 'INBOX', 1, ?2, ?3, 't', 't')");
    ASSERT_TRUE(insert) << insert.error().full_text();
    std::vector<json> rows;
    for (int i = 0; i < 1001; ++i) {
        const std::string id = "id" + std::to_string(i);
        // SQLite refuses new bindings on a statement that has run until it is reset.
        insert->reset();
        std::optional<std::string> preview;
        if (i == 1) preview = "";
        if (i == 2) preview = "text";
        ASSERT_TRUE(insert->bind_all(id, i, preview));
        ASSERT_TRUE(insert->run()) ;
        rows.push_back({{"email_id", id}, {"body_preview", "gateway"}});
    }
    int statements = 0;
    // Tracing starts after the inserts. The 1001 ids need three queries: 500, 500 and 1.
    sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, count_statements, &statements);
    auto additions = load_inbox_local_additions(*db, {}, rows);
    ASSERT_TRUE(additions);
    EXPECT_EQ(statements, 3);
    EXPECT_EQ(additions->mailbox_emails.at("mb"), "box@x");
    // Only id1 and id2 hold a preview, the first an empty one. Row 0 therefore keeps the gateway's
    // text and row 1 shows an empty string.
    EXPECT_EQ(additions->body_previews.size(), 2u);
    EXPECT_EQ(inbox_item_json(rows[0], *additions)["bodyPreview"], "gateway");
    EXPECT_EQ(inbox_item_json(rows[1], *additions)["bodyPreview"], "");
    statements = 0;
    // Without rows no preview query runs, but the mailbox addresses are still loaded.
    auto none = load_inbox_local_additions(*db, {}, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(statements, 0);
    EXPECT_EQ(none->mailbox_emails.size(), 1u);
}

}  // namespace
}  // namespace corvane
