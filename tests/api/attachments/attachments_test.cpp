#include "api/attachments/attachments.h"

#include <gtest/gtest.h>

#include "app/migrations.h"
#include "base/sha256.h"
#include "mail/store_message.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using nlohmann::json;

// A mail with two attachments and an inline picture between them, so the stored part order is
// the parser's own: report.txt (0), the picture (1, inline), data.bin (2).
const std::string kMail =
    "Message-ID: <att-1@example.com>\r\nFrom: a@example.com\r\nSubject: files\r\n"
    "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
    "--o\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
    "--r\r\nContent-Type: text/html\r\n\r\n<p>see <img src=\"cid:pic@x\"></p>\r\n"
    "--r\r\nContent-Type: image/png\r\nContent-ID: <pic@x>\r\n\r\npng\r\n--r--\r\n"
    "--o\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=report.txt\r\n\r\n"
    "the report\r\n"
    "--o\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=data.bin\r\n\r\n"
    "bytes\r\n--o--\r\n";

class LocalAttachments : public ::testing::Test {
protected:
    void SetUp() override {
        auto path = run_migrations(dir_.path() / "quillnest.db");
        ASSERT_TRUE(path) << path.error().full_text();
        auto db = open_database(*path);
        ASSERT_TRUE(db);
        db_.emplace(std::move(*db));
        ASSERT_TRUE(db_->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                              "VALUES ('mb-1', 'me@example.com', 't', 't')"));
        ASSERT_TRUE(store_fetched_messages(*db_, "mb-1", 7, FetchedMessage{kMail, 1, {}, false},
                                           std::string("mail-1")));
    }

    void sql(std::string_view text) { ASSERT_TRUE(db_->exec(text)) << text; }

    std::vector<LocalAttachment> list() {
        auto rows = list_local_attachments(*db_, "mail-1");
        EXPECT_TRUE(rows);
        return rows.value_or(std::vector<LocalAttachment>{});
    }

    std::optional<std::string> stored_hash(std::string_view filename) {
        auto stmt = db_->prepare("SELECT content_hash FROM email_attachments WHERE filename = ?1");
        EXPECT_TRUE(stmt && stmt->bind_all(filename));
        EXPECT_TRUE(stmt->step());
        return stmt->column_optional_text(0);
    }

    test_support::TempDir dir_;
    std::optional<Db> db_;
};

TEST_F(LocalAttachments, ListLeavesInlinePartsOutInPartOrder) {
    auto rows = list();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].filename, "report.txt");
    EXPECT_EQ(rows[1].filename, "data.bin");
    EXPECT_LT(rows[0].part_index, rows[1].part_index);
    EXPECT_EQ(rows[0].email_message_id, "mail-1");
    EXPECT_FALSE(rows[0].content_hash);
}

TEST_F(LocalAttachments, FillContentHashes) {
    auto rows = list();
    auto contents = fill_content_hashes(*db_, "mail-1", rows, false);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->size(), 3u);
    EXPECT_EQ(rows[0].content_hash, sha256_hex("the report"));
    EXPECT_EQ(stored_hash("report.txt"), sha256_hex("the report"));
    EXPECT_EQ(stored_hash("data.bin"), sha256_hex("bytes"));

    // Every hash there: the raw source is not read unless the bytes are wanted.
    sql("UPDATE email_messages SET raw = NULL");
    auto again = list();
    EXPECT_EQ(fill_content_hashes(*db_, "mail-1", again, false).value(), std::vector<std::string>{});
    EXPECT_TRUE(fill_content_hashes(*db_, "mail-1", again, true).value().empty());  // no source now

    // Without a source the rows are still listed, and get no hash.
    sql("UPDATE email_attachments SET content_hash = NULL");
    auto no_source = list();
    EXPECT_TRUE(fill_content_hashes(*db_, "mail-1", no_source, false).value().empty());
    EXPECT_FALSE(no_source[0].content_hash);
}

TEST_F(LocalAttachments, IndexesBeyondOrBelowThePartsGetNoHash) {
    sql("UPDATE email_attachments SET part_index = 9 WHERE filename = 'report.txt'");
    sql("UPDATE email_attachments SET part_index = -1 WHERE filename = 'data.bin'");
    auto rows = list();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].part_index);  // -1 comes first and names no part
    auto contents = fill_content_hashes(*db_, "mail-1", rows, true);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->size(), 3u);  // the bytes were wanted
    EXPECT_FALSE(rows[0].content_hash);
    EXPECT_FALSE(rows[1].content_hash);
    EXPECT_EQ(stored_hash("data.bin"), std::nullopt);
    EXPECT_EQ(stored_hash("report.txt"), std::nullopt);
}

TEST_F(LocalAttachments, StatementsOnOneRow) {
    auto rows = list();
    EXPECT_EQ(set_extracted_text(*db_, rows[0].id, "text").value(), 1);
    EXPECT_EQ(set_extracted_text(*db_, "no-such-id", "text").value(), 0);
    sql("UPDATE email_attachments SET attempts = 3, processed = 1, retry_at = 'x'");
    EXPECT_EQ(reset_attachment_attempts(*db_, rows[0].id).value(), 1);
    EXPECT_EQ(mark_attachment_processed(*db_, rows[1].id).value(), 1);
    auto after = list();
    EXPECT_EQ(after[0].extracted_text, "text");
    EXPECT_EQ(after[0].attempts, 0);
    EXPECT_EQ(after[1].attempts, 3);

    LocalAttachment& a = after[0];
    ASSERT_TRUE(link_server_attachment(*db_, a, json{{"id", 5}}));  // not a string: nothing
    EXPECT_FALSE(a.server_id);
    ASSERT_TRUE(link_server_attachment(*db_, a, json{{"id", "srv-1"}}));
    EXPECT_EQ(a.server_id, "srv-1");
    EXPECT_EQ(list()[0].server_id, "srv-1");
}

TEST(MatchServerAttachment, ByIdThenHashAndName) {
    LocalAttachment a;
    a.id = "local";
    a.filename = "r.pdf";
    a.content_hash = "h1";
    const std::vector<json> rows = {
        json{{"id", "s1"}, {"content_hash", "h1"}, {"filename", "other.pdf"}},
        json{{"id", "s2"}, {"content_hash", "h1"}, {"filename", "r.pdf"}},
        json{{"id", "s3"}, {"content_hash", "h2"}, {"filename", "r.pdf"}},
        json{{"id", 7}, {"content_hash", "h9"}},
    };
    struct Row {
        const char* what;
        std::optional<std::string> server_id;
        std::optional<std::string> hash;
        std::string filename;
        std::optional<std::string> matched;
    };
    const Row cases[] = {
        {"stored server id", "s3", "h1", "r.pdf", "s3"},
        {"hash with the same name", std::nullopt, "h1", "r.pdf", "s2"},
        {"hash alone: the first", std::nullopt, "h1", "x.pdf", "s1"},
        {"a stale server id falls back to the hash", "gone", "h1", "r.pdf", "s2"},
        {"no hash, no id", std::nullopt, std::nullopt, "r.pdf", std::nullopt},
        {"an unknown hash", std::nullopt, "h7", "r.pdf", std::nullopt},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.what);
        a.server_id = row.server_id;
        a.content_hash = row.hash;
        a.filename = row.filename;
        const json* match = match_server_attachment(a, rows);
        std::optional<std::string> id;
        if (match) id = (*match)["id"].get<std::string>();
        EXPECT_EQ(id, row.matched);
    }
}

TEST(FindLocalAttachment, ByLocalIdServerIdOrMatchedRowInPartOrder) {
    LocalAttachment first;
    first.id = "a1";
    first.filename = "one.txt";
    first.content_hash = "h1";
    LocalAttachment second;
    second.id = "a2";
    second.server_id = "a1";  // the gateway id of the second equals the local id of the first
    second.filename = "two.txt";
    const std::vector<json> rows = {json{{"id", "s1"}, {"content_hash", "h1"}, {"filename", "one.txt"}}};
    const std::vector<LocalAttachment> both = {first, second};
    EXPECT_EQ(find_local_attachment(both, "a1", rows)->id, "a1");  // the first in part order
    EXPECT_EQ(find_local_attachment(both, "a2", rows)->id, "a2");
    EXPECT_EQ(find_local_attachment(both, "s1", rows)->id, "a1");  // through its matched row
    EXPECT_FALSE(find_local_attachment(both, "nope", rows));
}

}  // namespace
}  // namespace corvane
