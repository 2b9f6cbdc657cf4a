// The deletion bin against the gateway stand-in on a real migrated database: delete, restore
// (with and without a move) and purge, who may do them, and the bin's list and detail.

#include "api/emails/deletion.h"

#include <gtest/gtest.h>

#include <future>

#include "api/emails/deletion_bin.h"
#include "base/database.h"
#include "mail/mail_records.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

// The odd 123 milliseconds make the exact string comparisons below prove that milliseconds
// survive, and that both databases got this very instant.
const SysTime kDeletionNow =
    SysTime(std::chrono::milliseconds(1'767'225'600'123));  // 2026-01-01T00:00:00.123Z

// Tests build a mail in up to two places under one id: seed_mail or deleted_mail puts the row on
// the gateway, add_local puts the copy on this computer. After a call, mail_row reads the gateway
// side and local_text the local side, so each test can check that the two agree. Handlers are
// called either directly, with the fixed clock, or through the router with call().
class Bin : public test_support::EmailWorld {
protected:
    // Subclasses override this again to run the same setup as a user with fewer rights.
    std::string role() const override { return "team_admin"; }

    void SetUp() override {
        EmailWorld::SetUp();
        // Every row from add_local names 'mb' as its mailbox, so this row has to be there first.
        local("INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES ('mb', "
              "'box@corvane.test', 't', 't')");
    }

    // The local copy of a gateway mail, with content and one attachment.
    void add_local(const std::string& id, int uid, const std::string& deleted_at = "NULL") {
        // deleted_at is pasted in as SQL, not as a value: the default NULL stays a keyword, and a
        // time has to bring its own quotes, as in "'2025-02-01T10:00:00.000Z'". The attachment id
        // is the mail id plus "-a", so several local mails in one test do not collide.
        local(fmt::format(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
            "created_at, raw, body_text, body_html, body_preview, deleted_at, registered) VALUES "
            "('{0}', 'mb', 'INBOX', 1, {1}, 't', 't', x'41', 'Stored text', '<p>Stored html "
            "body</p>', 'Stored preview', {2}, 1); INSERT INTO email_attachments (id, "
            "email_message_id, part_index, filename, content_type, size_bytes, created_at) VALUES "
            "('{0}-a', '{0}', 0, 'f', 't', 1, 't')",
            id, uid, deleted_at));
    }
    std::string deleted_mail(nlohmann::json fields = nlohmann::json::object()) {
        // The default deletion lies two days before kDeletionNow, well inside the 30 days.
        nlohmann::json row = {{"deleted_at", "2025-12-30T00:00:00.000Z"}, {"deleted_by", profile_id}};
        // Given fields win over the defaults, so a test can replace deleted_at or pass a null
        // deleted_by.
        row.update(fields);
        return seed_mail(row);
    }
    // Counts over the whole audit table, so within one test the number adds up across all earlier
    // calls.
    std::size_t audits(const std::string& action) {
        std::size_t n = 0;
        for (const auto& row : standin->control("GET", "rows/audit_logs")) n += row["action"] == action;
        return n;
    }
    // Turns either kind of reply into one plain JSON value: a success gives its body, an error
    // gives status and message, so a test can compare both the same way.
    static nlohmann::json json_of(const ApiReply& reply) {
        if (const auto* json = std::get_if<JsonReply>(&reply.form)) {
            // Going through text turns the ordered JSON into the plain type, where key order plays
            // no part in a comparison.
            return nlohmann::json::parse(nlohmann::ordered_json(json->value).dump());
        }
        // std::get throws for any other form of reply, which fails the test instead of comparing
        // something meaningless.
        const auto& error = std::get<ApiError>(reply.form);
        return {{"status", error.status}, {"error", error.message}};
    }
    // Goes to the handlers called directly; requests made with call() are not given it.
    std::function<SysTime()> clock = fixed_clock(kDeletionNow);
    // Incremented before use, so the first uid is 101, clear of the fixed uid 1 other tests pass.
    int next_uid = 100;
};

TEST_F(Bin, DeleteMarksBothSidesAtOneInstantAndOnlyOnce) {
    const std::string mail = seed_mail();
    add_local(mail, 1);
    auto reply = json_of(delete_email(state, mail, clock));
    EXPECT_EQ(reply, (nlohmann::json{{"success", true}, {"notice", "邮件已删除，30 天内可在「已删除」中恢复"}}));
    EXPECT_EQ(mail_row(mail)["deleted_at"], "2026-01-01T00:00:00.123Z");
    EXPECT_EQ(mail_row(mail)["deleted_by"], profile_id);
    EXPECT_EQ(local_text("SELECT deleted_at FROM email_messages WHERE id = '" + mail + "'"),
              "2026-01-01T00:00:00.123Z");
    EXPECT_EQ(audits("email.delete"), 1u);
    // Here the mail is already deleted when the handler reads it, which gives another message than
    // losing the race further down.
    auto again = json_of(delete_email(state, mail, clock));
    EXPECT_EQ(again["status"], 400);
    EXPECT_EQ(again["error"], "这封邮件已经删除了");

    // A mail this computer never stored changes only on the gateway.
    const std::string remote = seed_mail();
    EXPECT_EQ(json_of(delete_email(state, remote, clock))["success"], true);
    // Deleted by someone else between the read and the write.
    const std::string raced = seed_mail();
    nlohmann::json change = {{"table", "email_messages"},
                             {"where", nlohmann::json::array({nlohmann::json::array({"id.eq", raced})})},
                             {"set", {{"deleted_at", "2026-01-01T00:00:00.000Z"}}}};
    // One time is enough, and keeps the fault from touching later writes.
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"times", 1}, {"change", change}});
    auto lost = json_of(delete_email(state, raced, clock));
    EXPECT_EQ(lost["status"], 400);
    EXPECT_EQ(lost["error"], "这封邮件刚刚已被删除");
    // The two are the first mail and the remote one; the repeated and the raced delete were
    // refused and leave no audit row.
    EXPECT_EQ(audits("email.delete"), 2u);
    EXPECT_EQ(json_of(delete_email(state, new_uuid_v4(), clock))["error"], "邮件不存在");
}

TEST_F(Bin, TwoDeletesAtOnceGiveOneSuccessAndOneAuditRow) {
    const std::string mail = seed_mail();
    // std::launch::async forces a second thread. Without it the call could be deferred until
    // get(), after the other delete had finished, and the two would never overlap.
    auto first = std::async(std::launch::async, [&] { return call("DELETE", "emails/" + mail); });
    auto second = call("DELETE", "emails/" + mail);
    auto other = first.get();
    // Either request may win, so the statuses are compared without regard to order.
    std::multiset<int> statuses{other.status, second.status};
    EXPECT_EQ(statuses, (std::multiset<int>{200, 400}));
    const auto& refused = other.status == 400 ? other : second;
    // The loser may notice at its read or at its write, depending on timing, and each has its own
    // message.
    EXPECT_TRUE(refused.body["error"] == "这封邮件刚刚已被删除" || refused.body["error"] == "这封邮件已经删除了")
        << refused.raw.body;
    EXPECT_EQ(audits("email.delete"), 1u);
}

TEST_F(Bin, RestoreWithAndWithoutATarget) {
    // One request body and what the answer must say; moved is looked at only when moved_key is
    // true.
    struct Row {
        std::string body;
        bool moved_key;  // whether the answer says "moved"
        bool moved;
        // Only the start is compared, because some notices go on with further text.
        std::string notice_start;
    };
    // A missing body, an empty or null target and broken JSON all mean a plain restore. The
    // "to_mine" row shows that a failed move does not undo the restore: success is true while
    // moved is false.
    const Row rows[] = {
        {"", false, false, "邮件已恢复到收件箱"},
        {R"({"moveTo":""})", false, false, "邮件已恢复到收件箱"},
        {R"({"moveTo":null})", false, false, "邮件已恢复到收件箱"},
        {"{not json", false, false, "邮件已恢复到收件箱"},
        {R"({"moveTo":"to_mine"})", true, false, "邮件已恢复到原来的位置，但没能移过去："},
        {R"({"moveTo":"done"})", true, true, "邮件已恢复，已标为已完成"},
        {R"({"moveTo":"reopen"})", true, true, "邮件已恢复，"},
        {R"({"moveTo":"triage"})", true, true, "邮件已恢复，"},
        {R"({"moveTo":"no_action"})", true, true, "邮件已恢复，"},
    };
    for (const Row& row : rows) {
        // Each row gets its own mail, since a restored one could not be restored again.
        const std::string mail = deleted_mail({{"handling_state", "open"}});
        add_local(mail, ++next_uid);
        ApiRequest request;
        request.body = row.body;
        auto reply = json_of(restore_email(state, request, mail, clock));
        ASSERT_EQ(reply["success"], true) << row.body << reply.dump();
        EXPECT_EQ(reply.contains("moved"), row.moved_key) << row.body;
        // Asking for a missing key with [] would add it as null, so moved is read only where it is
        // expected.
        if (row.moved_key) {
            EXPECT_EQ(reply["moved"], row.moved) << row.body;
        }
        EXPECT_TRUE(reply["notice"].get<std::string>().starts_with(row.notice_start))
            << row.body << " " << reply["notice"];
        EXPECT_TRUE(mail_row(mail)["deleted_at"].is_null()) << row.body;
        EXPECT_EQ(local_text("SELECT deleted_at IS NULL FROM email_messages WHERE id = '" + mail + "'"), "1");
    }
    // One audit row for each restore, the one whose move failed included.
    EXPECT_EQ(audits("email.restore"), std::size(rows));

    // A target outside the five is refused before anything, even without a gateway.
    AppState no_gateway = state;
    // Works on a copy of the state, so the fixture keeps its gateway for the checks that follow.
    no_gateway.access.gateway = nullptr;
    no_gateway.access.tables = nullptr;
    ApiRequest snoozed;
    snoozed.body = R"({"moveTo":"snoozed"})";
    // Clears the requests recorded so far, so the empty list below speaks for this one call.
    forget_requests();
    // The id belongs to no mail, yet the answer is 400 and not 404: the target is checked before
    // the mail is looked up.
    auto refused = json_of(restore_email(no_gateway, snoozed, new_uuid_v4(), clock));
    EXPECT_EQ(refused, (nlohmann::json{{"status", 400}, {"error", "不支持的去处"}}));
    EXPECT_TRUE(standin->requests().empty());
    // Through the router the managers-only gate needs the context first.
    std::swap(state, no_gateway);
    // call() uses the fixture's state, hence the swap around it. With no gateway the answer is
    // 503, not the 400 that the handler gave for the same body.
    EXPECT_EQ(call("POST", "emails/" + new_uuid_v4() + "/restore", snoozed.body).status, 503);
    std::swap(state, no_gateway);

    ApiRequest plain;
    EXPECT_EQ(json_of(restore_email(state, plain, seed_mail(), clock))["error"], "这封邮件没有被删除");
    // Deleted just two days before the clock's time, so it is the purged_at mark, not the age,
    // that brings the 410.
    const std::string purged = deleted_mail({{"purged_at", "2025-12-30T00:01:00.000Z"}});
    auto gone = json_of(restore_email(state, plain, purged, clock));
    EXPECT_EQ(gone, (nlohmann::json{{"status", 410}, {"error", "这封邮件删除已超过 30 天，内容已清除，无法恢复"}}));

    // The procedure answered anything but true: changed meanwhile.
    for (const nlohmann::json& answer :
         {nlohmann::json(false), nlohmann::json::array({false}),
          nlohmann::json{{"restore_deleted_email", false}}, nlohmann::json("true")}) {
        // Only a real true counts as restored. False is refused bare, in an array or under the
        // procedure's name, and so is the string "true".
        const std::string mail = deleted_mail();
        // The scripted answer stands in for the procedure's work, so the gateway row stays
        // deleted, as checked at the end.
        standin->script({{"target", "rpc"}, {"name", "restore_deleted_email"}, {"reply", {{"body", answer}}}});
        auto conflict = json_of(restore_email(state, plain, mail, clock));
        EXPECT_EQ(conflict["status"], 409) << answer;
        EXPECT_EQ(conflict["error"], "这封邮件的状态刚刚变过，请刷新后再试");
        EXPECT_FALSE(mail_row(mail)["deleted_at"].is_null());
    }
}

TEST_F(Bin, PurgeClearsTheLocalContentAndKeepsTheRow) {
    const std::string mail = deleted_mail();
    add_local(mail, 1);  // never learned of the deletion
    auto reply = json_of(purge_deleted_email_handler(state, mail, clock));
    EXPECT_EQ(reply, (nlohmann::json{{"success", true}, {"notice", "邮件已彻底删除"}}));
    // In SQL, joining with NULL gives NULL, so one missing time spoils the whole text. The four 1s
    // say that raw, body_text, body_html and body_preview are all empty. The local deleted_at is
    // the purge instant, not the gateway's earlier 2025-12-30, because the local row had none.
    EXPECT_EQ(local_text("SELECT deleted_at || ' ' || purged_at || ' ' || (raw IS NULL) || (body_text IS "
                   "NULL) || (body_html IS NULL) || (body_preview IS NULL) FROM email_messages "
                   "WHERE id = '" + mail + "'"),
              "2026-01-01T00:00:00.123Z 2026-01-01T00:00:00.123Z 1111");
    // No condition is needed: this test stored a single attachment.
    EXPECT_EQ(local_text("SELECT COUNT(*) FROM email_attachments"), "0");
    EXPECT_FALSE(mail_row(mail)["purged_at"].is_null());
    EXPECT_EQ(audits("email.purge"), 1u);
    // A second purge gets 410 and a live mail is sent back to be deleted first, so purge works on
    // mails in the bin alone.
    auto again = json_of(purge_deleted_email_handler(state, mail, clock));
    EXPECT_EQ(again, (nlohmann::json{{"status", 410}, {"error", "这封邮件已经彻底删除了"}}));
    auto live = json_of(purge_deleted_email_handler(state, seed_mail(), clock));
    EXPECT_EQ(live["error"], "只能彻底删除已删除的邮件，请先删除");
    // The body of a purged mail is gone for good.
    EXPECT_EQ(call("GET", "emails/" + mail + "/body").status, 410);
}

TEST_F(Bin, NonUuidIdsNameNoMailAndReachNoFilter) {
    forget_requests();
    ApiRequest plain;
    for (const std::string id : {"not-a-mail", "1 or 1=1", ""}) {
        // The three handlers are called directly, so no router check can be what refuses the id.
        for (const auto& reply : {delete_email(state, id, clock), restore_email(state, plain, id, clock),
                                  purge_deleted_email_handler(state, id, clock)}) {
            EXPECT_EQ(json_of(reply), (nlohmann::json{{"status", 404}, {"error", "邮件不存在"}})) << id;
        }
    }
    // Not one request went out, so the id was refused before it could become part of a gateway
    // filter.
    EXPECT_TRUE(standin->requests().empty());
    auto detail = call("GET", "emails/deleted/not-a-mail");
    EXPECT_EQ(detail.status, 404);
    EXPECT_EQ(detail.body["error"], "邮件不在「已删除」里：可能已恢复或已彻底删除");
    // Going through the router may cause other gateway requests, so this looks just for ones that
    // touch the mail table or a procedure.
    for (const auto& request : standin->requests()) {
        EXPECT_EQ(request["path"].get<std::string>().find("email_messages"), std::string::npos);
        EXPECT_EQ(request["path"].get<std::string>().find("rpc/"), std::string::npos);
    }
}

// Plain and read-only members: refused by the router, and by the gateway past it.
class MemberBin : public Bin {
protected:
    std::string role() const override { return "member"; }

    // Tries each action through the router and then directly on the handler, so each of the two
    // barriers is proved without the other. The rows are read back at the end, since a 403 alone
    // would not show that nothing was written.
    void expect_managers_only() {
        const std::string live = seed_mail(), binned = deleted_mail();
        EXPECT_EQ(call("DELETE", "emails/" + live).status, 403);
        EXPECT_EQ(call("POST", "emails/" + binned + "/restore", "{}").status, 403);
        EXPECT_EQ(call("POST", "emails/" + binned + "/purge", "{}").status, 403);
        ApiRequest plain;
        EXPECT_EQ(json_of(delete_email(state, live, clock))["status"], 403);
        EXPECT_EQ(json_of(restore_email(state, plain, binned, clock))["status"], 403);
        EXPECT_EQ(json_of(purge_deleted_email_handler(state, binned, clock))["status"], 403);
        EXPECT_TRUE(mail_row(live)["deleted_at"].is_null());
        EXPECT_FALSE(mail_row(binned)["deleted_at"].is_null());
        EXPECT_TRUE(mail_row(binned)["purged_at"].is_null());
    }
};

// Inherits the checks from MemberBin and changes the role alone.
class ViewerBin : public MemberBin {
protected:
    std::string role() const override { return "viewer"; }
};

TEST_F(MemberBin, OnlyManagersDeleteRestoreOrPurge) { expect_managers_only(); }
TEST_F(ViewerBin, OnlyManagersDeleteRestoreOrPurge) { expect_managers_only(); }

TEST_F(Bin, TheListRecognisesItsShapesAndFiltersHiddenMail) {
    // The same empty list in three wrappings: bare, as the one element of an array, and under the
    // procedure's name.
    for (const nlohmann::json& answer :
         {nlohmann::json{{"emails", nlohmann::json::array()}},
          nlohmann::json::array({{{"emails", nlohmann::json::array()}}}),
          nlohmann::json{{"list_deleted_emails", {{"emails", nlohmann::json::array()}}}}}) {
        standin->script({{"target", "rpc"}, {"name", "list_deleted_emails"}, {"reply", {{"body", answer}}}});
        auto list = call("GET", "emails/deleted");
        EXPECT_EQ(list.status, 200) << answer;
        // Compares the raw text, so the key order and the exact set of keys count too.
        EXPECT_EQ(list.raw.body, R"({"emails":[],"retentionDays":30})") << answer;
    }
    test_support::LogCapture logs;
    // An empty array, an array of two rows, an "emails" that is no array and a bare number are
    // errors, not an empty bin. The user gets a general message; the cause goes to the log.
    for (const nlohmann::json& answer :
         {nlohmann::json::array(), nlohmann::json::array({{{"id", "x"}}, {{"id", "y"}}}),
          nlohmann::json{{"emails", "no"}}, nlohmann::json(3)}) {
        standin->script({{"target", "rpc"}, {"name", "list_deleted_emails"}, {"reply", {{"body", answer}}}});
        auto list = call("GET", "emails/deleted");
        EXPECT_EQ(list.status, 502) << answer;
        EXPECT_EQ(list.body["error"], "corvane 服务出错了，请稍后再试");
    }
    EXPECT_TRUE(logs.contains("[SERVER] list_deleted_emails 返回了无法识别的结果"));

    // The label is open to one random member, so the test user is not among them and must not see
    // mail carrying it.
    seed_members_only_label("board", {new_uuid_v4()});
    // 10:00 at +08:00 is 02:00 UTC on 1 March; 30 days later is 31 March, 02:00 UTC, the purgeAt
    // expected below. There is no local copy, so the preview comes from ai_summary, and a label
    // nobody restricted does not hide the mail.
    const std::string mine = deleted_mail({{"subject", "Mine"},
                                           {"deleted_at", "2025-03-01T10:00:00+08:00"},
                                           {"ai_summary", "AI says"},
                                           {"has_attachments", true},
                                           {"ai_labels", {"unknown-label"}}});
    // The deleter is an id that matches no known user, so a general word takes the place of a
    // name.
    const std::string others = deleted_mail({{"subject", "Others"},
                                             {"deleted_at", "2025-02-01T10:00:00.000Z"},
                                             {"deleted_by", new_uuid_v4()},
                                             {"ai_summary", ""}});
    // A time that cannot be parsed is passed on as it stands, but no purge time can be worked out
    // from it.
    const std::string nobody = deleted_mail({{"subject", "Nobody"},
                                             {"deleted_at", "not a time"},
                                             {"deleted_by", nullptr}});
    const std::string hidden = deleted_mail({{"subject", "Hidden"}, {"ai_labels", {"board"}}});
    add_local(others, 1, "'2025-02-01T10:00:00.000Z'");
    local("UPDATE email_messages SET body_preview = '' WHERE id = '" + others + "'");
    // The hidden mail must be absent whether or not the gateway leaves it out, so the result may
    // not lean on the gateway's own filter.
    for (bool gateway_hides : {false, true}) {
        standin->control("PATCH", "settings", {{"hideMembersOnlyMail", gateway_hides}});
        auto list = call("GET", "emails/deleted");
        ASSERT_EQ(list.status, 200) << list.raw.body;
        std::map<std::string, nlohmann::json> by_subject;
        // Keyed by subject, because the order of the list is not under test here.
        for (const auto& item : list.body["emails"]) by_subject[item["subject"]] = item;
        EXPECT_EQ(by_subject.size(), 3u) << gateway_hides;
        EXPECT_FALSE(by_subject.contains("Hidden"));
        EXPECT_EQ(by_subject["Mine"]["deletedBy"], "Ann");
        EXPECT_EQ(by_subject["Mine"]["purgeAt"], "2025-03-31T02:00:00.000Z");
        EXPECT_EQ(by_subject["Mine"]["preview"], "AI says");
        EXPECT_EQ(by_subject["Mine"]["hasAttachments"], true);
        EXPECT_EQ(by_subject["Others"]["deletedBy"], "成员");
        EXPECT_EQ(by_subject["Others"]["preview"], "");  // the local preview, empty as it is
        EXPECT_EQ(by_subject["Others"]["hasAttachments"], false);
        EXPECT_TRUE(by_subject["Nobody"]["deletedBy"].is_null());
        EXPECT_TRUE(by_subject["Nobody"]["purgeAt"].is_null());
        EXPECT_EQ(by_subject["Nobody"]["deletedAt"], "not a time");
        EXPECT_TRUE(by_subject["Nobody"]["preview"].is_null());
    }
    standin->control("PATCH", "settings", {{"hideMembersOnlyMail", false}});
    // The English page reads another deleter in English, in the list and in the detail; the
    // user's own name stays as it is.
    auto english = call("GET", "emails/deleted", "", "en");
    ASSERT_EQ(english.status, 200) << english.raw.body;
    for (const auto& item : english.body["emails"]) {
        if (item["subject"] == "Others") {
            EXPECT_EQ(item["deletedBy"], "A member");
        } else if (item["subject"] == "Mine") {
            EXPECT_EQ(item["deletedBy"], "Ann");
        }
    }
    EXPECT_EQ(call("GET", "emails/deleted/" + others, "", "en").body["email"]["deletedBy"], "A member");
    EXPECT_EQ(call("GET", "emails/deleted/" + others).body["email"]["deletedBy"], "成员");
    // A row the gateway table does not hold is still listed, without attachments.
    standin->script({{"target", "rpc"},
                     {"name", "list_deleted_emails"},
                     {"reply", {{"body", {{"emails", {{{"id", new_uuid_v4()}, {"subject", "Ghost"}}}}}}}}});
    auto ghost = call("GET", "emails/deleted");
    // Stops the test on an empty list, before element 0 is read.
    ASSERT_EQ(ghost.body["emails"].size(), 1u);
    EXPECT_EQ(ghost.body["emails"][0]["hasAttachments"], false);
    EXPECT_TRUE(ghost.body["emails"][0]["preview"].is_null());
    (void)mine;
    (void)nobody;
    (void)hidden;
}

TEST_F(Bin, TheDetailAnswersOnlyMailInTheBin) {
    const std::string binned = deleted_mail({{"deleted_at", "2025-03-01T10:00:00+08:00"},
                                             {"subject", "Kept"},
                                             {"to_recipients", {{{"name", "Bo"}, {"address", "bo@x"}}}},
                                             {"ai_summary", "AI"}});
    add_local(binned, 1);  // live here: it learns the gateway's time, once
    auto detail = call("GET", "emails/deleted/" + binned);
    ASSERT_EQ(detail.status, 200) << detail.raw.body;
    const auto& email = detail.body["email"];
    EXPECT_EQ(email["id"], binned);
    EXPECT_EQ(email["subject"], "Kept");
    EXPECT_EQ(email["purgeAt"], "2025-03-31T02:00:00.000Z");
    EXPECT_EQ(email["toRecipients"], nlohmann::json::parse(R"([{"name":"Bo","address":"bo@x"}])"));
    // No cc was seeded: the answer is an empty array, not null.
    EXPECT_EQ(email["ccRecipients"], nlohmann::json::array());
    // Both bodies are the texts add_local stored, so they come from the local copy.
    EXPECT_EQ(email["bodyText"], "Stored text");
    EXPECT_EQ(email["bodyHtml"], "<p>Stored html body</p>");
    EXPECT_EQ(email["deletedBy"], "Ann");
    // The local row takes over the same instant, rewritten from +08:00 to UTC with milliseconds.
    EXPECT_EQ(local_text("SELECT deleted_at FROM email_messages WHERE id = '" + binned + "'"),
              "2025-03-01T02:00:00.000Z");
    // The gateway's time moves to April, yet the local row keeps March after another read: the
    // time fills an empty field and does not replace one already set.
    standin->control("PATCH", "rows/email_messages?id.eq=" + binned, {{"deleted_at", "2025-04-01T00:00:00.000Z"}});
    ASSERT_EQ(call("GET", "emails/deleted/" + binned).status, 200);
    EXPECT_EQ(local_text("SELECT deleted_at FROM email_messages WHERE id = '" + binned + "'"),
              "2025-03-01T02:00:00.000Z");

    // Live, purged, unknown and hidden mails are all not in the bin.
    seed_members_only_label("board", {new_uuid_v4()});
    // All four get the same answer, so a reader cannot tell a hidden mail from one that does not
    // exist.
    for (const std::string& id :
         {seed_mail(), deleted_mail({{"purged_at", "2025-12-31T00:00:00.000Z"}}), new_uuid_v4(),
          deleted_mail({{"ai_labels", {"board"}}})}) {
        auto refused = call("GET", "emails/deleted/" + id);
        EXPECT_EQ(refused.status, 404) << id;
        EXPECT_EQ(refused.body["error"], "邮件不在「已删除」里：可能已恢复或已彻底删除");
    }

    // No local copy and no way to fetch one: logged, answered without a body.
    test_support::LogCapture logs;
    const std::string remote = deleted_mail({{"mailbox_id", "mb"}, {"provider_message_id", "1:99"}});
    auto bare = call("GET", "emails/deleted/" + remote);
    ASSERT_EQ(bare.status, 200) << bare.raw.body;
    // Without a body the text is an empty string while the HTML is null.
    EXPECT_EQ(bare.body["email"]["bodyText"], "");
    EXPECT_TRUE(bare.body["email"]["bodyHtml"].is_null());
    // The log line goes on with a reason, so the check ends at the colon.
    EXPECT_TRUE(logs.contains("[EMAILS] 已删除邮件 " + remote + " 补拉正文失败："));
}

}  // namespace
}  // namespace corvane
