// The missing and gone marks of a mailbox's gateway rows against the stand-in, and the search of
// the other folders against a real Dovecot: what a full INBOX listing marks and clears, which
// rows are left alone, paging and chunked writes, and which mails are searched.
#include <gtest/gtest.h>

#include "base/database.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/net_hooks.h"
#include "mail/imap_commands.h"
#include "mail/mail_records.h"
#include "mail/other_folders.h"
#include "support/api_world.h"

namespace corvane {
namespace {

using testing::DovecotFixture;

constexpr const char* kMissingMailUser = "gone@corvane.test";
constexpr const char* kMissingMailPassword = "gone-pw";

class MissingMail : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("member");
        script_shell(shell_account("member"));
        sign_in_seeded();
        // This list lives outside the fixture, so folders remembered by one test would otherwise
        // steer the search of the next.
        recent_found_folders().clear();
        mailbox_id = new_uuid_v4();
    }

    nlohmann::json row(const std::string& id, const std::string& provider_id,
                       nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json r = {{"id", id},
                            {"organization_id", organization_id},
                            {"team_id", team_id},
                            {"mailbox_id", mailbox_id},
                            {"provider_message_id", provider_id}};
        // update() overwrites equal keys, so a test can replace a default field as well as add
        // one.
        r.update(fields);
        return r;
    }
    void seed_rows(const std::vector<nlohmann::json>& rows) {
        standin->control("POST", "rows/email_messages", rows);
    }
    // Returns JSON null when no row has the id. is_set() then answers false, so ids in negative
    // checks must match a seeded row.
    nlohmann::json gateway_row(const std::string& id) {
        for (const auto& r : standin->control("GET", "rows/email_messages"))
            if (r["id"] == id) return r;
        return nullptr;
    }
    // A mark counts as cleared whether its key is absent or holds JSON null.
    static bool is_set(const nlohmann::json& r, const char* key) {
        return r.contains(key) && !r[key].is_null();
    }
    std::vector<nlohmann::json> requests(const std::string& method) {
        std::vector<nlohmann::json> out;
        for (const auto& r : standin->requests("*/email_messages"))
            if (r["method"] == method) out.push_back(r);
        return out;
    }

    std::string mailbox_id;
};

// Read literally, an empty listing would make every stored mail look missing. It must therefore
// send nothing at all, not even the read, and report 0 marked and 0 cleared.
TEST_F(MissingMail, AnEmptyListingSendsNothing) {
    seed_rows({row("a", "7:1")});
    auto counts = mark_inbox_missing(mail_context(state), mailbox_id, 7, {});
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_TRUE(standin->requests("*/email_messages").empty());
}

TEST_F(MissingMail, TheListingMarksClearsAndLeavesRowsAlone) {
    const std::string first = "2026-03-01T08:00:00.000Z";
    seed_rows({
        row("listed", "7:1"),
        row("unlisted", "7:2"),
        row("still-missing", "7:3", {{"mailbox_missing_at", first}}),
        row("back", "7:4", {{"mailbox_missing_at", first}, {"mailbox_gone_at", first}}),
        row("plus", "7:+6"),
        row("newer", "7:50"),  // arrived after the listing
        row("other-validity", "8:2"),
        row("no-colon", "72"),
        row("empty-uid", "7:"),
        row("signed", "7:-2"),
        row("letters", "7:2x"),
        row("too-large", "7:4294967296"),
    });
    // UIDVALIDITY is 7 and the listed UIDs are 1, 4 and 10, so 10 is the ceiling: unlisted UIDs
    // below it are missing, those above it are left alone. "7:2" and "7:+6" (read as 6) are newly
    // marked, and "7:4" is back, hence 2 marked and 1 cleared.
    auto counts = mark_inbox_missing(mail_context(state), mailbox_id, 7, {1, 4, 10});
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(*counts, (std::pair<std::size_t, std::size_t>{2, 1}));
    EXPECT_TRUE(is_set(gateway_row("unlisted"), "mailbox_missing_at"));
    EXPECT_TRUE(is_set(gateway_row("plus"), "mailbox_missing_at"));
    // A row already marked keeps its first time and is not counted again.
    EXPECT_EQ(gateway_row("still-missing")["mailbox_missing_at"], first);
    // A mail that is listed again loses both marks, not just the missing one.
    EXPECT_FALSE(is_set(gateway_row("back"), "mailbox_missing_at"));
    EXPECT_FALSE(is_set(gateway_row("back"), "mailbox_gone_at"));
    // 4294967296 is one more than a 32-bit UID can hold; cut to 32 bits it would become 0, which
    // is below the ceiling and unlisted. Ids that are not a whole UID after the colon are skipped
    // rather than treated as missing.
    for (const char* left : {"listed", "newer", "other-validity", "no-colon", "empty-uid", "signed",
                             "letters", "too-large"})
        EXPECT_FALSE(is_set(gateway_row(left), "mailbox_missing_at")) << left;
    // The read is confined to this UIDVALIDITY, with the pattern percent-encoded on the wire.
    const auto reads = requests("GET");
    // A page short of 1000 rows is the last one, so these few rows take a single read.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads[0]["search"].get<std::string>().find("provider_message_id.like=7%3A%25"),
              std::string::npos);
}

TEST_F(MissingMail, FullPagesAreFollowedAndWritesGoAHundredAtATime) {
    std::vector<nlohmann::json> rows;
    // Exactly 1000 rows, so the first page is full and only a further read can show that nothing
    // follows.
    for (int uid = 1; uid <= 1000; ++uid)
        rows.push_back(row(fmt::format("r{:04}", uid), fmt::format("7:{}", uid)));
    seed_rows(rows);
    // UIDs 1..750 stay listed (and 1000 as the highest); 751..999 are missing: three writes.
    std::vector<std::uint32_t> listed;
    for (std::uint32_t uid = 1; uid <= 750; ++uid) listed.push_back(uid);
    listed.push_back(1000);
    // Lets the first PATCH through and fails the second with 500. The 249 missing rows would go
    // out as 100, 100 and 49.
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"skip", 1}, {"status", 500}});
    auto counts = mark_inbox_missing(mail_context(state), mailbox_id, 7, listed);
    ASSERT_FALSE(counts);
    // A failure of the gateway is reported to the caller as 502, not passed on as 500.
    EXPECT_EQ(counts.error().status, 502);
    EXPECT_EQ(requests("GET").size(), 2u);  // a page of exactly 1000, then an empty one
    const auto writes = requests("PATCH");
    ASSERT_EQ(writes.size(), 2u);  // the third is never sent
    std::size_t marked = 0;
    for (const auto& r : standin->control("GET", "rows/email_messages"))
        marked += is_set(r, "mailbox_missing_at");
    // The first hundred stay marked after the failure: finished chunks are not rolled back.
    EXPECT_EQ(marked, 100u);
}

// Adds a running Dovecot with one user, and an account whose mailbox id is the one the gateway
// rows carry.
class MissingMailInFolders : public MissingMail {
protected:
    void SetUp() override {
        // The base goes first because it creates the mailbox_id used in the account and the INSERT
        // below.
        MissingMail::SetUp();
        dovecot = std::make_unique<DovecotFixture>(
            std::vector<testing::DovecotUser>{{kMissingMailUser, kMissingMailPassword}});
        account = MailAccount{mailbox_id, kMissingMailUser,
                              ServerSettings{"imap.corvane.test", dovecot->imaps_port(), true,
                                             "smtp.corvane.test", 465, SmtpSecurity::tls},
                              kMissingMailPassword};
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(
            db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                     "VALUES ('" +
                     mailbox_id + "', '" + kMissingMailUser + "', 't', 't')"));
    }

    // A missing row whose mail has Message-ID <m-N@corvane.test>, received N minutes after 8:00.
    nlohmann::json missing_row(int n) {
        return row(fmt::format("gw-{:02}", n), fmt::format("7:{}", n),
                   {{"rfc_message_id", fmt::format("<m-{}@corvane.test>", n)},
                    {"subject", fmt::format("Moved {}", n)},
                    {"sender_address", "from@corvane.test"},
                    {"received_at", fmt::format("2026-03-01T08:{:02}:00.000Z", n)},
                    {"mailbox_missing_at", "2026-03-01T09:00:00.000Z"}});
    }

    // Declared before dovecot, so it is in place before SetUp starts the server and is destroyed
    // after it.
    testing::ScopedNetHooks hooks;
    std::unique_ptr<DovecotFixture> dovecot;
    MailAccount account;
};

// Of 26 missing rows, 30 is skipped because it is stored locally, and the newest 20 of the
// remaining 25 are 6 to 25. Only 25 is in Archive, which gives 1 found and 19 gone. Rows 1 to 5
// were not searched and so must not be marked gone.
TEST_F(MissingMailInFolders, TheNewestTwentyAreSearchedFoundOnesStoredTheRestMarkedGone) {
    ASSERT_TRUE(dovecot->create_mailbox(kMissingMailUser, "Archive"));
    ASSERT_TRUE(
        dovecot->deliver(kMissingMailUser,
                         "From: from@corvane.test\r\nTo: gone@corvane.test\r\nSubject: Moved 25\r\n"
                         "Message-ID: <m-25@corvane.test>\r\n\r\nThe archived body.\r\n",
                         "Archive"));
    std::vector<nlohmann::json> rows;
    for (int n = 1; n <= 25; ++n) rows.push_back(missing_row(n));
    rows.push_back(missing_row(30));  // stored on this computer: never searched
    seed_rows(rows);
    {
        auto db = open_database(*state.db_path);
        // Row 30 is the newest of all; if it took one of the twenty places, row 6 would drop out
        // of the search and the count of 19 would change.
        ASSERT_TRUE(db->exec("INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, "
                             "uid, received_at, created_at) VALUES ('gw-30', '" + mailbox_id +
                             "', 'INBOX', 7, 30, 't', 't')"));
    }
    auto counts = resolve_missing_emails(mail_context(state), account);
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(*counts, (std::pair<std::size_t, std::size_t>{1, 19}));
    for (int n = 1; n <= 5; ++n)
        EXPECT_FALSE(is_set(gateway_row(fmt::format("gw-{:02}", n)), "mailbox_gone_at")) << n;
    for (int n = 6; n <= 24; ++n)
        EXPECT_TRUE(is_set(gateway_row(fmt::format("gw-{:02}", n)), "mailbox_gone_at")) << n;
    EXPECT_FALSE(is_set(gateway_row("gw-25"), "mailbox_gone_at"));
    EXPECT_FALSE(is_set(gateway_row("gw-30"), "mailbox_gone_at"));
    auto db = open_database(*state.db_path);
    auto stmt = db->prepare("SELECT body_text, uid FROM email_messages WHERE id = 'gw-25'");
    ASSERT_TRUE(stmt);
    ASSERT_EQ(*stmt->step(), Stmt::Step::row);
    EXPECT_NE(stmt->column_text(0).find("The archived body."), std::string::npos);
    // The stored uid is the 25 of the row's id "7:25", not the UID the mail has as the first one
    // in Archive.
    EXPECT_EQ(stmt->column_int64(1), 25);
}

TEST_F(MissingMailInFolders, AFailedSearchWritesNothingAndNoCandidatesNeedNoConnection) {
    seed_rows({missing_row(1)});
    // A copy that differs only in its password, so the failure comes from signing in.
    MailAccount wrong = account;
    wrong.password = "not-the-password";
    auto failed = resolve_missing_emails(mail_context(state), wrong);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_TRUE(failed.error().message.starts_with("在邮箱里找邮件失败："));
    // The message goes to the user, so the password must not appear in it.
    EXPECT_EQ(failed.error().message.find("not-the-password"), std::string::npos);
    // A search that could not run proves nothing about the mail, so the row must not be marked
    // gone.
    EXPECT_TRUE(requests("PATCH").empty());

    // With its gone mark set, the only row stops being a candidate.
    standin->control("PATCH", "rows/email_messages?id.eq=gw-01",
                     {{"mailbox_gone_at", "2026-03-01T09:30:00.000Z"}});
    MailAccount nowhere = account;
    // A connection attempt to this port would make the call fail, so success shows that none was
    // made.
    nowhere.settings.port = 1;  // nothing listens there
    auto none = resolve_missing_emails(mail_context(state), nowhere);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(*none, (std::pair<std::size_t, std::size_t>{0, 0}));
}

}  // namespace
}  // namespace corvane
