#include "mail/store_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>
#include <algorithm>

#include "base/database.h"
#include "base/sha256.h"
#include "mail/mail_id.h"
#include "app/migrations.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "base/uuid.h"

namespace corvane {
namespace {

const std::filesystem::path kStoreMessageFixtures =
    std::filesystem::path(test_support::source_dir()) / "tests" / "fixtures" / "mail";

std::string store_message_read_file(const std::string& name) {
    std::ifstream in(kStoreMessageFixtures / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

SysTime at(std::int64_t unix_seconds) { return SysTime(std::chrono::seconds(unix_seconds)); }

class StoreMessage : public ::testing::Test {
protected:
    void SetUp() override {
        auto path = run_migrations(dir_.path() / "quillnest.db");
        ASSERT_TRUE(path) << path.error().full_text();
        auto db = open_database(*path);
        ASSERT_TRUE(db) << db.error().full_text();
        db_.emplace(std::move(*db));
        ASSERT_TRUE(
            db_->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                      "VALUES ('mb-1', 'me@example.com', 't', 't'), "
                      "('mb-2', 'other@example.com', 't', 't')"));
    }

    bool store(const FetchedMessage& m, std::uint32_t uid_validity = 7,
               std::optional<std::string> known_id = {}, std::string mailbox = "mb-1") {
        auto stored = store_fetched_messages(*db_, mailbox, uid_validity, m, known_id);
        EXPECT_TRUE(stored) << stored.error().full_text();
        return stored.value_or(false);
    }

    std::int64_t count(std::string_view sql) {
        auto stmt = db_->prepare(sql);
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->step());
        return stmt->column_int64(0);
    }

    // One column of the only message row, as text (NULL as "<null>").
    std::string column(std::string_view name) {
        auto stmt = db_->prepare(fmt::format("SELECT {} FROM email_messages", name));
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        EXPECT_TRUE(step && *step == Stmt::Step::row);
        if (stmt->column_is_null(0)) return "<null>";
        return stmt->column_text(0);
    }

    test_support::TempDir dir_;
    std::optional<Db> db_;
};

TEST_F(StoreMessage, InsertsTheMessageRowWithItsAttachments) {
    FetchedMessage m{store_message_read_file("related_inline_big5.eml"), 41, at(1709625600), true};
    ASSERT_TRUE(store(m));

    EXPECT_EQ(column("mailbox_id"), "mb-1");
    EXPECT_EQ(column("folder"), "INBOX");
    EXPECT_EQ(column("uid_validity"), "7");
    EXPECT_EQ(column("uid"), "41");
    EXPECT_EQ(column("rfc_message_id"), "<rel-77@news.example.tw>");
    EXPECT_EQ(column("in_reply_to"), "<null>");
    EXPECT_EQ(column("subject"), "本週新聞");
    EXPECT_EQ(column("sender_name"), "News");
    EXPECT_EQ(column("sender_address"), "news@example.tw");
    EXPECT_EQ(column("to_recipients"), R"([{"name":"","address":"reader@example.com"}])");
    EXPECT_EQ(column("cc_recipients"), "[]");
    EXPECT_EQ(column("received_at"), "2024-03-05T08:00:00.000Z");
    EXPECT_EQ(column("body_preview"), "Hello readers");
    EXPECT_EQ(column("body_text"), "Hello readers");
    EXPECT_NE(column("body_html").find("cid:Logo.123@Example.TW"), std::string::npos);
    EXPECT_EQ(column("has_attachments"), "0");  // the only attachment is an inline image
    EXPECT_EQ(column("is_read"), "1");
    EXPECT_EQ(column("size_bytes"), std::to_string(m.raw.size()));
    EXPECT_EQ(column("raw"), m.raw);
    EXPECT_EQ(column("registered"), "0");
    EXPECT_EQ(column("mail_id"), derive_mail_id(m.raw, "2024-03-05T08:00:00Z"));
    EXPECT_EQ(column("handling_state"), "triaging");
    std::string id = column("id");
    EXPECT_TRUE(is_uuid(id)) << id;
    std::string created = column("created_at");
    EXPECT_TRUE(parse_rfc3339(created).has_value());
    EXPECT_EQ(created.size(), 24u);

    auto stmt = db_->prepare(
        "SELECT id, email_message_id, part_index, filename, content_type, content_id, is_inline, "
        "size_bytes, created_at, processed FROM email_attachments");
    ASSERT_TRUE(stmt);
    ASSERT_EQ(*stmt->step(), Stmt::Step::row);
    EXPECT_TRUE(is_uuid(stmt->column_text(0)));
    EXPECT_EQ(stmt->column_text(1), id);
    EXPECT_EQ(stmt->column_int64(2), 0);
    EXPECT_EQ(stmt->column_text(3), "logo.png");
    EXPECT_EQ(stmt->column_text(4), "image/png");
    EXPECT_EQ(stmt->column_text(5), "logo.123@example.tw");
    EXPECT_EQ(stmt->column_int64(6), 1);
    EXPECT_EQ(stmt->column_int64(7), 768);
    EXPECT_EQ(stmt->column_text(8), created);
    EXPECT_EQ(stmt->column_int64(9), 0);
    EXPECT_EQ(*stmt->step(), Stmt::Step::done);
}

TEST_F(StoreMessage, FieldsWithoutValues) {
    // No From, no INTERNALDATE, no Date, no text part, no HTML part.
    FetchedMessage m{
        "To: a@b.c\r\nSubject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--b--\r\n",
        3, std::nullopt, false};
    auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(store(m));
    EXPECT_EQ(column("sender_address"), "");
    EXPECT_EQ(column("sender_name"), "<null>");
    EXPECT_EQ(column("body_text"), "");
    EXPECT_EQ(column("body_preview"), "");
    EXPECT_EQ(column("body_html"), "<null>");
    EXPECT_EQ(column("has_attachments"), "1");
    EXPECT_EQ(column("mail_id"), derive_mail_id(m.raw, ""));
    auto received = parse_rfc3339(column("received_at"));
    ASSERT_TRUE(received);
    EXPECT_GE(*received, before);
    EXPECT_EQ(column("received_at"), column("created_at"));
}

TEST_F(StoreMessage, ReceivedTimeFallsBackToTheDateHeader) {
    FetchedMessage m{store_message_read_file("alternative_gbk.eml"), 5, std::nullopt, false};
    ASSERT_TRUE(store(m));
    EXPECT_EQ(column("received_at"), "2024-03-01T02:20:30.000Z");
    EXPECT_EQ(column("sender_name"), "张三");
    EXPECT_EQ(column("reply_to"), R"([{"name":"","address":"replies@example.cn"}])");
}

TEST_F(StoreMessage, SameUidAgainIsIgnored) {
    FetchedMessage m{store_message_read_file("rfc2231_names.eml"), 9, at(1709744400), false};
    ASSERT_TRUE(store(m));
    EXPECT_FALSE(store(m));
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_attachments"), 3);
}

TEST_F(StoreMessage, KnownIdIsRegisteredAndSkipsTheRekey) {
    FetchedMessage m{store_message_read_file("attached_message.eml"), 12, at(1709799300), false};
    ASSERT_TRUE(store(m, 7));
    // Same mail at new numbers with the gateway's id: a second row, no re-key.
    ASSERT_TRUE(store(m, 8, std::string("gateway-id-1")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 2);
    EXPECT_EQ(count("SELECT registered FROM email_messages WHERE id = 'gateway-id-1'"), 1);
    EXPECT_EQ(count("SELECT uid_validity FROM email_messages WHERE id = 'gateway-id-1'"), 8);
    // The known id exists already: nothing inserted, no second set of attachments.
    FetchedMessage again = m;
    again.uid = 13;
    EXPECT_FALSE(store(again, 8, std::string("gateway-id-1")));
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM email_attachments WHERE email_message_id = 'gateway-id-1'"), 1);
}

TEST_F(StoreMessage, RenumberedMailboxMovesTheExistingRow) {
    FetchedMessage m{store_message_read_file("alternative_gbk.eml"), 100, at(1709259630), false};
    ASSERT_TRUE(store(m, 7, std::string("gw-1")));
    ASSERT_TRUE(db_->exec("UPDATE email_messages SET handling_state = 'done', ai_summary = 's'"));

    FetchedMessage renumbered = m;
    renumbered.uid = 3;
    EXPECT_FALSE(store(renumbered, 8));
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 1);
    EXPECT_EQ(column("id"), "gw-1");
    EXPECT_EQ(column("uid_validity"), "8");
    EXPECT_EQ(column("uid"), "3");
    EXPECT_EQ(column("registered"), "0");
    EXPECT_EQ(column("handling_state"), "done");
    EXPECT_EQ(column("ai_summary"), "s");

    // Fetched again at the new numbers: the row stands there, so the insert is ignored.
    EXPECT_FALSE(store(renumbered, 8));
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 1);
}

TEST_F(StoreMessage, RekeyNeedsTheSameIdentityUnderAnotherValidity) {
    FetchedMessage m{store_message_read_file("alternative_gbk.eml"), 100, at(1709259630), false};
    ASSERT_TRUE(store(m, 7));

    // Same UIDVALIDITY, another UID: a new row.
    FetchedMessage other_uid = m;
    other_uid.uid = 101;
    EXPECT_TRUE(store(other_uid, 7));
    // Another delivery time and another Message-ID: another mail, a new row under the new
    // validity.
    FetchedMessage other_time = m;
    other_time.uid = 1;
    other_time.received_at = at(1709259631);
    const std::string old_id = "<20240301.abc@mail.example.cn>";
    other_time.raw.replace(other_time.raw.find(old_id), old_id.size(), "<other@mail.example.cn>");
    EXPECT_TRUE(store(other_time, 8));
    // Another mailbox never matches.
    EXPECT_TRUE(store(m, 8, std::nullopt, "mb-2"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 4);

    // Rows without a mail id never match the lookup.
    ASSERT_TRUE(db_->exec("UPDATE email_messages SET mail_id = NULL"));
    FetchedMessage fresh = m;
    fresh.uid = 2;
    EXPECT_TRUE(store(fresh, 9));
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 5);
}

TEST_F(StoreMessage, MailboxOnANewServerIsRecognisedByItsMessageIds) {
    // A copy of the mailbox on another server: new numbers, new delivery times (so new stable
    // ids) and a fresh Date, but the same Message-ID, subject and sender.
    FetchedMessage m{store_message_read_file("alternative_gbk.eml"), 100, at(1709259630), false};
    ASSERT_TRUE(store(m, 7, std::string("gw-1")));
    const std::string stable_id = column("mail_id");
    FetchedMessage moved = m;
    moved.uid = 1;
    moved.received_at = at(1800000000);
    const std::string old_date = "Date: Fri, 01 Mar 2024 10:20:30 +0800";
    moved.raw.replace(moved.raw.find(old_date), old_date.size(),
                      "Date: Fri, 15 Jan 2027 08:00:00 +0000");
    EXPECT_FALSE(store(moved, 8));
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 1);
    EXPECT_EQ(column("id"), "gw-1");
    EXPECT_EQ(column("uid_validity"), "8");
    EXPECT_EQ(column("uid"), "1");
    EXPECT_EQ(column("registered"), "0");
    EXPECT_EQ(column("mail_id"), stable_id);  // the name the gateway knows it by

    // Two copies of one message on the new server still make two rows, the second one new; a
    // message without a Message-ID is never matched this way.
    FetchedMessage second = moved;
    second.uid = 2;
    EXPECT_TRUE(store(second, 8));
    ASSERT_TRUE(db_->exec("UPDATE email_messages SET uid_validity = 7"));
    FetchedMessage third = moved;
    third.uid = 3;
    const std::string id_line = "Message-ID: <20240301.abc@mail.example.cn>\r\n";
    ASSERT_NE(third.raw.find(id_line), std::string::npos);
    third.raw.erase(third.raw.find(id_line), id_line.size());
    EXPECT_TRUE(store(third, 9));
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 3);
}

TEST_F(StoreMessage, RekeyTakesTheNewestMatchingRow) {
    FetchedMessage m{store_message_read_file("eightbit_headers.eml"), 10, at(1709917323), false};
    ASSERT_TRUE(store(m, 5, std::string("older")));
    FetchedMessage copy = m;
    copy.uid = 11;
    ASSERT_TRUE(store(copy, 6, std::string("newer")));
    ASSERT_TRUE(db_->exec(
        "UPDATE email_messages SET received_at = '2020-01-01T00:00:00.000Z' WHERE id = 'older'"));
    FetchedMessage renumbered = m;
    renumbered.uid = 1;
    EXPECT_FALSE(store(renumbered, 9));
    EXPECT_EQ(count("SELECT uid_validity FROM email_messages WHERE id = 'newer'"), 9);
    EXPECT_EQ(count("SELECT uid_validity FROM email_messages WHERE id = 'older'"), 5);
}

// The lookups run only when some row of the mailbox's INBOX stands under another UIDVALIDITY,
// below or above the new one: a server may hand out a lower UIDVALIDITY after a renumbering.
TEST_F(StoreMessage, RekeyFindsRowsUnderALowerOrAHigherValidity) {
    FetchedMessage m{store_message_read_file("alternative_gbk.eml"), 100, at(1709259630), false};
    for (std::uint32_t old_validity : {3u, 20u}) {
        SCOPED_TRACE(old_validity);
        ASSERT_TRUE(db_->exec("DELETE FROM email_messages"));
        ASSERT_TRUE(store(m, old_validity, std::string("gw-1")));
        // Rows under the new validity elsewhere (another mailbox) do not change the answer.
        FetchedMessage elsewhere = m;
        elsewhere.uid = 50;
        ASSERT_TRUE(store(elsewhere, 10, std::string("gw-2"), "mb-2"));
        FetchedMessage renumbered = m;
        renumbered.uid = 4;
        EXPECT_FALSE(store(renumbered, 10));
        EXPECT_EQ(count("SELECT uid_validity FROM email_messages WHERE id = 'gw-1'"), 10);
        EXPECT_EQ(count("SELECT uid FROM email_messages WHERE id = 'gw-1'"), 4);
        EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 2);
    }
}

// A caller asks whether a re-key is possible once per transaction. A transaction that moved the
// mailbox's last row from the old numbering and was then rolled back must leave nothing behind
// that says otherwise: the row is back under the old numbering, and the next transaction moves it.
TEST_F(StoreMessage, RekeyAnswerIsAskedAnewAfterARolledBackRenumbering) {
    FetchedMessage m{store_message_read_file("alternative_gbk.eml"), 100, at(1709259630), false};
    ASSERT_TRUE(store(m, 7, std::string("gw-1")));
    FetchedMessage renumbered = m;
    renumbered.uid = 3;
    auto renumber_in_a_transaction = [&](bool commit) {
        auto tx = begin_immediate(*db_);
        ASSERT_TRUE(tx) << tx.error().full_text();
        auto possible = inbox_rekey_possible(*db_, "mb-1", 8);
        ASSERT_TRUE(possible) << possible.error().full_text();
        EXPECT_TRUE(*possible);
        auto stored = store_fetched_messages(*db_, "mb-1", 8, renumbered, std::nullopt, *possible);
        ASSERT_TRUE(stored) << stored.error().full_text();
        EXPECT_FALSE(*stored);
        EXPECT_EQ(inbox_rekey_possible(*db_, "mb-1", 8), false) << "the move took the last one";
        if (commit) {
            ASSERT_TRUE(tx->commit());
        }
    };
    renumber_in_a_transaction(false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages WHERE uid_validity = 7 AND uid = 100"), 1);
    renumber_in_a_transaction(true);
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 1);
    EXPECT_EQ(column("id"), "gw-1");
    EXPECT_EQ(column("uid_validity"), "8");
    EXPECT_EQ(column("uid"), "3");
    EXPECT_EQ(inbox_rekey_possible(*db_, "mb-1", 8), false);
    // Stored again in a later transaction with that answer: the row stands at these numbers.
    EXPECT_EQ(store_fetched_messages(*db_, "mb-1", 8, renumbered, std::nullopt, false), false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), 1);
}

TEST_F(StoreMessage, UnparseableMessageIsKeptAsARawRow) {
    // Bytes without any header field are read as a message that is all body, so the parser
    // rejects only what holds no message at all.
    FetchedMessage m{std::string(), 77, at(1700000000), true};
    ASSERT_TRUE(store(m));
    EXPECT_EQ(column("raw"), m.raw);
    EXPECT_EQ(column("size_bytes"), "0");
    EXPECT_EQ(column("received_at"), "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(column("subject"), "");
    EXPECT_EQ(column("sender_address"), "");
    EXPECT_EQ(column("to_recipients"), "[]");
    EXPECT_EQ(column("body_text"), "<null>");
    EXPECT_EQ(column("body_preview"), "<null>");
    EXPECT_EQ(column("body_html"), "<null>");
    EXPECT_EQ(column("rfc_message_id"), "<null>");
    EXPECT_EQ(column("is_read"), "1");
    EXPECT_EQ(column("mail_id"), derive_mail_id(m.raw, "2023-11-14T22:13:20Z"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_attachments"), 0);
    // Fetched again: ignored like any other row.
    EXPECT_FALSE(store(m));
}

TEST_F(StoreMessage, EveryOutsideMessageIsKept) {
    const auto corpus = kStoreMessageFixtures / ".." / "mail-mikel";
    std::uint32_t uid = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".eml") continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_TRUE(store(FetchedMessage{ss.str(), ++uid, at(1700000000 + uid), false}));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_messages"), uid);
}

TEST_F(StoreMessage, DatabaseErrorsAreReturned) {
    FetchedMessage m{store_message_read_file("alternative_gbk.eml"), 1, at(1709259630), false};
    // The mailbox row is missing: the foreign key refuses the insert.
    auto stored = store_fetched_messages(*db_, "no-such-mailbox", 7, m, std::nullopt);
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().full_text().find("FOREIGN KEY"), std::string::npos)
        << stored.error().full_text();
}

// Every stored field of the whole fixture corpus, as SQLite holds it (value and type), one digest
// per table: a faster store must leave each byte and each type where it was. The row ids and the
// store times differ per run and stay out; an attachment names its message by the message's UID.
TEST_F(StoreMessage, StoredFieldsOfTheCorpusStayAsTheyWere) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path fixtures =
        std::filesystem::path(test_support::source_dir()) / "tests" / "fixtures";
    for (const char* dir : {"mail-mikel", "mail"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures / dir)) {
            if (entry.path().extension() == ".eml") files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 50u);
    std::uint32_t uid = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        ++uid;
        // Every other mail without a delivery time, so the Date header (or the store time) decides.
        const std::optional<SysTime> received =
            uid % 2 == 0 ? std::optional<SysTime>(at(1700000000 + uid)) : std::nullopt;
        ASSERT_TRUE(store(FetchedMessage{ss.str(), uid, received, uid % 3 == 0}));
    }
    auto digest = [&](std::string_view table, std::string_view order,
                      const std::set<std::string>& left_out) {
        std::string columns;
        auto info = db_->prepare(fmt::format("SELECT name FROM pragma_table_info('{}')", table));
        EXPECT_TRUE(info);
        while (true) {
            auto step = info->step();
            if (!step || *step != Stmt::Step::row) break;
            std::string name = info->column_text(0);
            if (left_out.count(name) != 0) continue;
            columns += (columns.empty() ? "" : " || '|' || ") + fmt::format("quote({})", name);
        }
        auto rows = db_->prepare(fmt::format("SELECT {} FROM {} ORDER BY {}", columns, table, order));
        EXPECT_TRUE(rows);
        std::string all;
        while (true) {
            auto step = rows->step();
            if (!step || *step != Stmt::Step::row) break;
            all += rows->column_text(0) + "\n";
        }
        return sha256_hex(all);
    };
    // Mails stored without a delivery time or a Date take the store time; that one field stays out
    // for them only.
    ASSERT_TRUE(db_->exec("UPDATE email_messages SET received_at = 'store time' "
                          "WHERE received_at = created_at"));
    ASSERT_TRUE(db_->exec("ALTER TABLE email_attachments ADD COLUMN message_uid INTEGER"));
    ASSERT_TRUE(db_->exec("UPDATE email_attachments SET message_uid = (SELECT uid FROM "
                          "email_messages WHERE email_messages.id = email_message_id)"));
    EXPECT_EQ(digest("email_messages", "uid", {"id", "created_at"}), "76bdb1af8ef8988d919b3348d5bd73f4e760d619a41c60b315368855bf7e91ae");
    EXPECT_EQ(digest("email_attachments", "message_uid, part_index",
                     {"id", "email_message_id", "created_at"}),
              "73ee57027a0791baa912131a139c277a09221f5fd6b3585c4a62d5b299e44d4d");
}

}  // namespace
}  // namespace corvane
