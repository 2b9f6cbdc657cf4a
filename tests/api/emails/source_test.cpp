// A mail's content against a real Dovecot and the gateway stand-in: the local fast path, a local
// copy under another id, a copy fetched again from INBOX or from another folder, a mail gone for
// good, the gateway marks, and the body the page reads.

#include "api/emails/source.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/database.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/net_hooks.h"
#include "mail/cleaned_body_cache.h"
#include "mail/imap_commands.h"
#include "mail/other_folders.h"
#include "mail/sync_pass.h"
#include "support/email_world.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using testing::DovecotFixture;

constexpr const char* kSourceUser = "source@corvane.test";
constexpr const char* kSourcePassword = "source-secret-pw";
constexpr int kSourceSeeded = 8;

std::string source_note(int n) {
    return fmt::format(
        "From: Sender {0} <sender{0}@corvane.test>\r\nTo: {1}\r\nSubject: Note {0}\r\n"
        "Date: Tue, 2 Jan 2025 03:04:05 +0000\r\nMessage-ID: <note-{0}@corvane.test>\r\n\r\n"
        "Body of note {0}.\r\n",
        n, kSourceUser);
}

class MailSource : public test_support::EmailWorld {
protected:
    void SetUp() override {
        EmailWorld::SetUp();
        state.shell = &shell;
        inbox_check_times().clear();
        recent_found_folders().clear();
        dovecot = std::make_unique<DovecotFixture>(
            std::vector<testing::DovecotUser>{{kSourceUser, kSourcePassword}});
        std::vector<std::string> mails;
        for (int n = 1; n <= kSourceSeeded; ++n) mails.push_back(source_note(n));
        dovecot->deliver_to_maildir(kSourceUser, mails, 1'735'787'045);
        ASSERT_TRUE(dovecot->create_mailbox(kSourceUser, "Archive"));

        mailbox_id = new_uuid_v4();
        local(
            "INSERT INTO mailbox_connections (id, email, created_at, updated_at, team_id) VALUES "
            "('" +
            mailbox_id + "', '" + kSourceUser + "', 't', 't', '" + team_id + "')");
        standin->seed({{"rows",
                        {{"mailbox_connections",
                          {{{"id", mailbox_id},
                            {"organization_id", organization_id},
                            {"team_id", team_id},
                            {"email", kSourceUser},
                            {"status", "connected"}}}}}}});
        account = MailAccount{mailbox_id, kSourceUser,
                              ServerSettings{"imap.corvane.test", dovecot->imaps_port(), true,
                                             "smtp.corvane.test", 465, SmtpSecurity::tls},
                              kSourcePassword};
        use_account(dovecot->imaps_port(), kSourcePassword);
        auto pass = sync_mailbox_once(mail_context(state), account, real_sync_pass_clock());
        ASSERT_FALSE(pass.error) << pass.error->full_text();
        validity = std::to_string(pass.uid_validity);
        ASSERT_EQ(local_number("SELECT COUNT(*) FROM email_messages WHERE registered = 1"),
                  kSourceSeeded);
    }

    // The registry's row for the mailbox, as the refresh would leave it.
    void use_account(std::uint16_t port, const std::string& password) {
        state.mail_accounts->set_mail_accounts("key",
                                               {MailAccountRow{mailbox_id,
                                                               kSourceUser,
                                                               "connected",
                                                               password,
                                                               {{"host", "imap.corvane.test"},
                                                                {"port", port},
                                                                {"secure", true},
                                                                {"smtpHost", "smtp.corvane.test"},
                                                                {"smtpPort", 465},
                                                                {"smtpSecurity", "tls"}}}});
    }
    // An account whose server never answers: a test that uses it proves no IMAP session is made.
    void use_dead_account() { use_account(1, kSourcePassword); }

    std::string id_of_uid(int uid) {
        return local_text("SELECT id FROM email_messages WHERE uid = " + std::to_string(uid));
    }

    ImapSession writer() {
        auto session =
            imap_connect(imap_connect_params(account.settings, kSourceUser, kSourcePassword));
        EXPECT_TRUE(session) << session.error().full_text();
        EXPECT_TRUE(session->command("SELECT INBOX"));
        return std::move(*session);
    }
    // The \Seen UIDs of INBOX, read without changing them.
    std::string seen_uids() {
        ImapSession session = writer();
        std::vector<std::uint32_t> uids;
        for (std::uint32_t uid = 1; uid <= kSourceSeeded; ++uid) uids.push_back(uid);
        auto fetched = imap_fetch_messages(session, uids);
        EXPECT_TRUE(fetched);
        std::string seen;
        for (const auto& m : *fetched)
            if (m.seen) seen += std::to_string(m.uid) + " ";
        return seen;
    }

    testing::ScopedNetHooks hooks;
    test_support::FakeShell shell;
    std::unique_ptr<DovecotFixture> dovecot;
    std::string mailbox_id, validity;
    MailAccount account;
};

TEST_F(MailSource, ALocalRowAnswersWithoutGatewaySessionOrNetwork) {
    const std::string id = id_of_uid(3);
    use_dead_account();
    forget_requests();
    EXPECT_TRUE(load_email_source(state, id));
    ASSERT_TRUE(store_session(*state.access.session, std::nullopt));
    EXPECT_TRUE(load_email_source(state, id));
    AppState no_gateway = state;
    no_gateway.access.gateway = nullptr;
    no_gateway.access.tables = nullptr;
    EXPECT_TRUE(load_email_source(no_gateway, id));
    auto body = get_email_body(no_gateway, id);
    ASSERT_TRUE(std::holds_alternative<JsonReply>(body.form));
    EXPECT_EQ(std::get<JsonReply>(body.form).value["body"], "Body of note 3.");
    EXPECT_TRUE(std::get<JsonReply>(body.form).value["html"].is_null());
    EXPECT_TRUE(standin->requests().empty());

    // A purged row answers so for good, and its content is never available again.
    local("UPDATE email_messages SET purged_at = '2026-01-01T00:00:00.000Z', raw = NULL WHERE id = '" +
          id + "'");
    auto purged = load_email_source(no_gateway, id);
    ASSERT_FALSE(purged);
    EXPECT_EQ(purged.error().status, 410);
    EXPECT_EQ(purged.error().message, "这封邮件的内容已清除");
    EXPECT_FALSE(purged.error().code);
    EXPECT_FALSE(email_content_available(state, id, false));
    EXPECT_FALSE(email_content_available(state, id, true));
    EXPECT_TRUE(email_content_available(state, id_of_uid(4), true));
    EXPECT_TRUE(email_content_available(state, new_uuid_v4(), false));
    EXPECT_FALSE(email_content_available(state, new_uuid_v4(), true));

    // An id that is not a UUID names no mail and reaches no filter.
    sign_in_seeded();
    for (const char* bad : {"not-a-mail-id", "1 or 1=1", ""}) {
        auto refused = load_email_source(state, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().status, 404);
        EXPECT_EQ(refused.error().message, "邮件不存在");
    }
    EXPECT_TRUE(standin->requests().empty());
}

TEST_F(MailSource, AMissingRowIsRenamedOrFetchedAgainFromInboxLeavingFlagsAlone) {
    const std::string seen_before = seen_uids();
    // Stored here under a local id only: it takes the gateway's id, nothing is fetched.
    const std::string renamed = id_of_uid(4);
    const std::string local_id = new_uuid_v4();
    local("UPDATE email_messages SET id = '" + local_id + "', registered = 0 WHERE uid = 4");
    use_dead_account();
    ASSERT_TRUE(load_email_source(state, renamed));
    EXPECT_EQ(local_text("SELECT id || ' ' || registered FROM email_messages WHERE uid = 4"),
              renamed + " 1");

    // Deleted here: fetched again from INBOX at its UID, and no mark is written.
    use_account(dovecot->imaps_port(), kSourcePassword);
    const std::string gone_here = id_of_uid(3);
    local("DELETE FROM email_messages WHERE uid = 3");
    forget_requests();
    auto loaded = load_email_source(state, gone_here);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_NE(local_text("SELECT body_text FROM email_messages WHERE id = '" + gone_here + "'")
                  .find("Body of note 3."),
              std::string::npos);
    EXPECT_TRUE(requests_to("email_messages", "PATCH").empty());
    EXPECT_EQ(seen_uids(), seen_before);

    // Two loads of one missing mail at once both succeed with one row.
    local("DELETE FROM email_messages WHERE uid = 3");
    auto first = std::async(std::launch::async, [&] { return load_email_source(state, gone_here); });
    auto second = load_email_source(state, gone_here);
    EXPECT_TRUE(second) << second.error().message;
    auto first_done = first.get();
    EXPECT_TRUE(first_done) << first_done.error().message;
    EXPECT_EQ(local_number("SELECT COUNT(*) FROM email_messages WHERE uid = 3"), 1);
    EXPECT_EQ(seen_uids(), seen_before);
}

TEST_F(MailSource, ProviderIdsThatDoNotReadAndGoneMarksAnswerWithoutTheMailbox) {
    use_dead_account();
    struct Row {
        const char* provider_id;
        int status;
    };
    const Row rows[] = {
        {":5", 410}, {"12:", 410}, {"12:x5", 410}, {"-12:5", 410}, {"4294967296:5", 410},
        {"12:4294967296", 410}, {"125", 410},
        // Read as 12:5 and looked for: the dead account's 502 shows the mailbox was asked.
        {"+12:+5", 502},
    };
    for (const Row& row : rows) {
        const std::string id = seed_mail({{"mailbox_id", mailbox_id}, {"provider_message_id", row.provider_id}});
        auto answer = load_email_source(state, id);
        ASSERT_FALSE(answer) << row.provider_id;
        EXPECT_EQ(answer.error().status, row.status) << row.provider_id;
        if (row.status == 410) {
            EXPECT_EQ(answer.error().message, "这封邮件没有邮箱里的编号，取不到正文");
        }
    }
    const std::string gone = seed_mail({{"mailbox_id", mailbox_id},
                                        {"provider_message_id", validity + ":99"},
                                        {"mailbox_gone_at", "2026-01-01T00:00:00.000Z"}});
    auto answer = load_email_source(state, gone);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().status, 410);
    EXPECT_EQ(answer.error().code, "mailbox_gone");
    EXPECT_EQ(load_email_source(state, new_uuid_v4()).error().message, "邮件不存在");

    // The English page reads these refusals in English.
    const std::string unnumbered = seed_mail({{"mailbox_id", mailbox_id}, {"provider_message_id", "126"}});
    EXPECT_EQ(load_email_source(state, unnumbered, "en").error().message,
              "This email carries no message number from its mailbox, so its body can't be fetched.");
    EXPECT_EQ(load_email_source(state, gone, "en").error().message,
              "This email is no longer in any folder of the mailbox (it may have been deleted for "
              "good), so its body and attachments can't be shown.");
    EXPECT_EQ(load_email_source(state, new_uuid_v4(), "en").error().message, "This email doesn't exist.");
    EXPECT_EQ(load_email_source(state, "not-a-uuid", "en").error().message, "This email doesn't exist.");
}

TEST_F(MailSource, MovedRenumberedAndExpungedMailsAreFoundOrMarked) {
    test_support::LogCapture logs;
    const std::string seen_before = seen_uids();
    const std::string moved = id_of_uid(2), expunged = id_of_uid(1), renumbered = id_of_uid(5),
                      unmarked = id_of_uid(6);
    {
        ImapSession session = writer();
        ASSERT_TRUE(session.command("UID MOVE 2,6 Archive"));
        ASSERT_TRUE(session.command("UID STORE 1 +FLAGS.SILENT (\\Deleted)"));
        ASSERT_TRUE(session.command("UID EXPUNGE 1"));
    }
    local("DELETE FROM email_messages WHERE uid IN (1, 2, 5, 6)");
    // Another numbering of INBOX: the gateway row's UID validity no longer matches.
    standin->control("PATCH", "rows/email_messages?id.eq=" + renumbered,
                     {{"provider_message_id", std::to_string(std::stoull(validity) + 1000) + ":5"}});

    // Found in Archive: the mail left INBOX.
    ASSERT_TRUE(load_email_source(state, moved));
    EXPECT_TRUE(logs.contains(fmt::format("[SYNC] 邮件 {} 收件箱里没有，在文件夹 Archive 里找到了", moved)));
    EXPECT_FALSE(mail_row(moved)["mailbox_missing_at"].is_null());
    EXPECT_TRUE(mail_row(moved)["mailbox_gone_at"].is_null());

    // Found by the search in INBOX after the renumbering: it never left.
    ASSERT_TRUE(load_email_source(state, renumbered));
    EXPECT_TRUE(mail_row(renumbered)["mailbox_missing_at"].is_null());

    // Gone from every folder: both marks at one instant, then answered without the mailbox.
    auto nowhere = load_email_source(state, expunged);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().status, 410);
    EXPECT_EQ(nowhere.error().code, "mailbox_gone");
    const auto row = mail_row(expunged);
    ASSERT_TRUE(row["mailbox_gone_at"].is_string());
    EXPECT_EQ(row["mailbox_missing_at"], row["mailbox_gone_at"]);
    use_dead_account();
    EXPECT_EQ(load_email_source(state, expunged).error().code, "mailbox_gone");

    // A mark that cannot be written changes no answer.
    use_account(dovecot->imaps_port(), kSourcePassword);
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"status", 500}, {"times", 1}});
    EXPECT_TRUE(load_email_source(state, unmarked));
    EXPECT_TRUE(logs.contains(fmt::format("[SYNC] 记邮件 {} 在邮箱里的位置失败：corvane 服务出错了，请稍后再试",
                                          unmarked)));
    EXPECT_TRUE(mail_row(unmarked)["mailbox_missing_at"].is_null());
    EXPECT_EQ(seen_uids(), seen_before);
}

TEST_F(MailSource, AFailedFetchWritesNoMarkAndShowsNoPassword) {
    test_support::LogCapture logs;
    const std::string id = id_of_uid(7);
    local("DELETE FROM email_messages WHERE uid = 7");
    use_account(dovecot->imaps_port(), "wrong-secret-pw");
    forget_requests();
    auto failed = load_email_source(state, id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_EQ(failed.error().message, "连不上邮箱服务器，暂时取不到这封邮件的正文");
    EXPECT_TRUE(logs.contains(fmt::format("[SYNC] 补拉邮件 {}（{}:7）失败：", id, validity)));
    EXPECT_TRUE(requests_to("email_messages", "PATCH").empty());
    EXPECT_EQ(local_number("SELECT COUNT(*) FROM email_messages WHERE uid = 7"), 0);
    for (const std::string& line : logs.lines()) {
        EXPECT_EQ(line.find("wrong-secret-pw"), std::string::npos) << line;
        EXPECT_EQ(line.find(kSourcePassword), std::string::npos) << line;
    }
    // No usable account for the mailbox.
    state.mail_accounts->set_mail_accounts("key", {});
    EXPECT_EQ(load_email_source(state, id).error().status, 409);
}

// A 1×1 PNG.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAfbLI3wAAAABJRU5ErkJggg==";

TEST_F(MailSource, BodiesWithInlineImagesRemotePicturesAndMissingParts) {
    const std::string raw = fmt::format(
        "From: a@corvane.test\r\nSubject: pic\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n<p>x</p>\r\n--b\r\n"
        "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-ID: <Logo@Corvane>\r\nContent-Disposition: inline\r\n\r\n{}\r\n--b--\r\n",
        kPng);
    auto db = open_database(*state.db_path);
    auto stmt = db->prepare(
        "UPDATE email_messages SET body_html = ?2, raw = ?3, body_text = NULL WHERE uid = ?1");
    const std::string html =
        "<p>Hello there, reader</p><img src=\"CID:logo@corvane\"><img src=\"http://img.test/a.png\">";
    ASSERT_TRUE(stmt->bind_all(3, html) && stmt->bind(3, Blob{raw}) && stmt->run());
    auto read = [&](int uid) {
        auto reply = get_email_body(state, id_of_uid(uid));
        EXPECT_TRUE(std::holds_alternative<JsonReply>(reply.form));
        return std::get<JsonReply>(reply.form).value;
    };
    auto body = read(3);
    EXPECT_EQ(body["body"], "");
    const std::string cleaned = body["html"];
    EXPECT_NE(cleaned.find(std::string("src=\"data:image/png;base64,") + kPng + "\""), std::string::npos)
        << cleaned;
    // A remote picture is shown through the program's image scheme.
    EXPECT_NE(cleaned.find("src=\"corvane-img://localhost/?u=http%3A%2F%2Fimg.test%2Fa.png\""), std::string::npos)
        << cleaned;

    // No HTML body: null, and the raw source is not read (it is not even a message here).
    local("UPDATE email_messages SET body_html = NULL, raw = x'00' WHERE uid = 4");
    EXPECT_TRUE(read(4)["html"].is_null());
    EXPECT_EQ(read(4)["body"], "Body of note 4.");
    // A raw source that does not parse gives no inline images, and the body still answers.
    local("UPDATE email_messages SET body_html = '<p>Some words here</p><img src=\"cid:logo@corvane\">', "
          "raw = x'' WHERE uid = 5");
    EXPECT_EQ(read(5)["html"].get<std::string>().find("data:"), std::string::npos);
    EXPECT_TRUE(inline_image_data_urls("").empty());
    EXPECT_EQ(inline_image_data_urls(raw).size(), 1u);
}

// The pictures of a large body are read, and its long text body cleaned up, while its HTML is
// parsed: the answer is byte for byte what the cleaner and the text clean-up give with the raw
// source's pictures, in the same order of fields.
TEST_F(MailSource, ALargeBodysPicturesAndTextAreItsOwn) {
    std::string raw = "From: a@corvane.test\r\nSubject: pics\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n"
                      "Content-Type: text/html; charset=utf-8\r\n\r\n<p>x</p>\r\n";
    for (int i = 0; i < 3; ++i) {
        raw += fmt::format("--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
                           "Content-ID: <p{}@corvane>\r\n\r\n{}\r\n",
                           i, kPng);
    }
    raw += "--b--\r\n";
    std::string html = "<table>";
    for (int row = 0; html.size() <= kCleanedBodyCacheFloor; ++row) {
        html += fmt::format("<tr><td style=\"padding:4px\">Row {0} of the digest<img src=\"cid:p{1}@corvane\">"
                            "</td></tr>",
                            row, row % 4);
    }
    html += "</table>";
    std::string text;
    for (int line = 0; text.size() <= 80 * 1024; ++line)
        text += fmt::format("  Line {0} &amp; more\u00a0text\r\n\r\n\r\n\u200bnext\t\tpart &lt;{0}&gt;\n", line);
    auto db = open_database(*state.db_path);
    auto stmt = db->prepare(
        "UPDATE email_messages SET body_html = ?2, raw = ?3, body_text = ?4 WHERE uid = ?1");
    ASSERT_TRUE(stmt->bind_all(3, html) && stmt->bind(3, Blob{raw}) && stmt->bind(4, text) && stmt->run());
    // Another mail's row holds other pictures under the same names.
    auto other = db->prepare("UPDATE email_messages SET raw = ?2 WHERE uid = ?1");
    std::string other_raw = raw;
    for (std::size_t at = other_raw.find(kPng); at != std::string::npos; at = other_raw.find(kPng, at + 1))
        other_raw.replace(at, 4, "AAAA");
    ASSERT_TRUE(other->bind_all(4, other_raw) && other->bind(2, Blob{other_raw}) && other->run());

    const auto expected = sanitize_mail_html(html, inline_image_data_urls(raw));
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(inline_image_data_urls(raw).size(), 3u);
    auto reply = get_email_body(state, id_of_uid(3));
    ASSERT_TRUE(std::holds_alternative<JsonReply>(reply.form));
    EXPECT_EQ(std::get<JsonReply>(reply.form).value["html"], *expected);
    EXPECT_EQ(std::get<JsonReply>(reply.form).value["body"], normalize_plain_text(text));
    EXPECT_TRUE(build_response(std::move(reply)).body.starts_with(R"({"body":"Line 0 & more text)"));
    // Opened again: the kept copy, the same bytes, and the text cleaned up beside its read.
    auto again = get_email_body(state, id_of_uid(3));
    ASSERT_TRUE(std::holds_alternative<JsonReply>(again.form));
    EXPECT_EQ(std::get<JsonReply>(again.form).value["html"], *expected);
    EXPECT_EQ(std::get<JsonReply>(again.form).value["body"], normalize_plain_text(text));
    EXPECT_TRUE(build_response(std::move(again)).body.starts_with(R"({"body":"Line 0 & more text)"));
    // The mail's HTML gone: its kept copy is not shown, the text still is.
    local("UPDATE email_messages SET body_html = NULL WHERE uid = 3");
    auto without = get_email_body(state, id_of_uid(3));
    ASSERT_TRUE(std::holds_alternative<JsonReply>(without.form));
    EXPECT_TRUE(std::get<JsonReply>(without.form).value["html"].is_null());
    EXPECT_EQ(std::get<JsonReply>(without.form).value["body"], normalize_plain_text(text));
}

// A read-only member cannot register mail, so its mail is seeded: a gateway row and the local
// copy under the same id.
class ReadOnlyMailSource : public test_support::EmailWorld {
protected:
    std::string role() const override { return "viewer"; }
};

TEST_F(ReadOnlyMailSource, AReadOnlyMemberReadsBodiesButStillCannotWrite) {
    const std::string id = seed_mail({{"provider_message_id", "1:1"}});
    auto db = open_database(*state.db_path);
    ASSERT_TRUE(db->exec(
        "INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES ('mb', "
        "'box@corvane.test', 't', 't'); INSERT INTO email_messages (id, mailbox_id, folder, "
        "uid_validity, uid, received_at, created_at, body_text, registered) VALUES ('" +
        id + "', 'mb', 'INBOX', 1, 1, 't', 't', 'Hello.', 1)"));
    EXPECT_EQ(call("GET", "emails/" + id + "/body").status, 200);
    auto posted = call("POST", "emails/" + id + "/body", R"({"ignored":true})");
    EXPECT_EQ(posted.status, 200) << posted.raw.body;
    EXPECT_EQ(posted.raw.body, R"({"body":"Hello.","html":null})");
    EXPECT_EQ(call("POST", "emails/" + id + "/state", R"({"action":"done"})").status, 403);
}

TEST_F(MailSource, AHiddenMailsBodyAnswersTheMailChecksRefusal) {
    seed_members_only_label("board", {new_uuid_v4()});
    const std::string id = id_of_uid(3);
    standin->control("PATCH", "rows/email_messages?id.eq=" + id, {{"ai_labels", {"board"}}});
    for (const char* method : {"GET", "POST"}) {
        auto answer = call(method, "emails/" + id + "/body");
        EXPECT_EQ(answer.status, 404) << method;
        EXPECT_EQ(answer.body["error"], "未找到该邮件") << method;
    }
    // The gateway hiding it itself: a mail without a local copy is then unknown to this space.
    standin->control("PATCH", "settings", {{"hideMembersOnlyMail", true}});
    local("DELETE FROM email_messages WHERE id = '" + id + "'");
    auto hidden = call("GET", "emails/" + id + "/body");
    EXPECT_EQ(hidden.status, 404);
    EXPECT_EQ(hidden.body["error"], "邮件不存在");
}

}  // namespace
}  // namespace corvane
