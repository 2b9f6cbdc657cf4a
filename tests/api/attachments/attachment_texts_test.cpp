// A mail's attachment texts for the AI features, against the gateway stand-in and a real SQLite
// file whose mail was stored as sync stores it: which rows, which text wins, the reading on the
// spot and what it leaves behind, and the failures that only leave texts out.
#include <gtest/gtest.h>

#include <string>

#include "api/attachments/attachments.h"
#include "core/app_state.h"
#include "app/migrations.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "mail/store_message.h"
#include "support/build_paths.h"
#include "support/extraction_print.h"
#include "support/gateway_world.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;

std::string attachment_part(const std::string& name, const std::string& type, const std::string& bytes) {
    return "--o\r\nContent-Type: " + type + "\r\nContent-Disposition: attachment; filename=" + name +
           "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_encode(bytes) + "\r\n";
}

class AttachmentTexts : public test_support::GatewayWorld {
protected:
    void SetUp() override {
        GatewayWorld::SetUp();
        request = request_context();
        auto path = run_migrations(dir.path() / "quillnest.db");
        ASSERT_TRUE(path) << path.error().full_text();
        state.db_path = std::make_shared<const std::filesystem::path>(*path);
        limits.program = test_support::extract_program();
        mail_id = new_uuid_v4();
        long_text = test_support::repeat_text("长", 40'050);
        parts = {{"notes.txt", "text/plain", "  the notes  "},
                 {"long.txt", "text/plain", long_text},
                 {"locked.pdf", "application/pdf", docs::fixture("encrypted.pdf")}};
        std::string raw = "Message-ID: <texts@example.com>\r\nFrom: a@example.com\r\nSubject: files\r\n"
                          "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
                          "--o\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
        for (const auto& p : parts) raw += attachment_part(p.name, p.type, p.bytes);
        raw += "--o--\r\n";
        auto db = open_database(*path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                             "VALUES ('mb-1', 'me@example.com', 't', 't')"));
        ASSERT_TRUE(store_fetched_messages(*db, "mb-1", 7, FetchedMessage{raw, 1, {}, false}, mail_id));
    }

    struct Part {
        std::string name, type, bytes;
    };

    // A gateway row of the mail, created in order one second apart.
    json server_row(const std::string& filename, const json& text, const std::string& hash,
                    const std::string& status = "completed") {
        ++created;
        return {{"id", new_uuid_v4()},
                {"organization_id", organization_id},
                {"team_id", team_id},
                {"email_message_id", mail_id},
                {"filename", filename},
                {"content_hash", hash},
                {"extraction_status", status},
                {"extracted_text", text},
                {"analysis_summary", "summary of " + filename},
                {"parsed_by", "local"},
                {"created_at", fmt::format("2024-01-01T00:00:{:02}.000Z", created)}};
    }

    std::vector<json> load() { return load_attachment_texts(state, request, mail_id, limits); }

    // Local rows by file name: (server id, extracted text).
    std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> local_rows() {
        auto db = open_database(*state.db_path);
        auto rows = list_local_attachments(*db, mail_id);
        std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> out;
        for (const auto& a : rows.value()) out[a.filename] = {a.server_id, a.extracted_text};
        return out;
    }

    void sql(const std::string& text) {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db->exec(text)) << text;
    }

    test_support::TempDir dir;
    AppState state;
    RequestContext request;
    docs::ExtractLimits limits;
    std::string mail_id, long_text;
    std::vector<Part> parts;
    int created = 0;
};

TEST_F(AttachmentTexts, TheTenOldestCompletedRowsInOrder) {
    std::vector<json> rows;
    for (int i = 0; i < 12; ++i) rows.push_back(server_row(fmt::format("f{:02}.txt", i), "text", "h"));
    rows.push_back(server_row("failed.txt", "text", "h2", "failed"));
    // Inserted newest first: the order comes from created_at.
    std::reverse(rows.begin(), rows.end());
    standin->control("POST", "rows/email_attachments", rows);
    const auto texts = load();
    ASSERT_EQ(texts.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(texts[i], (json{{"filename", fmt::format("f{:02}.txt", i)},
                                  {"extracted_text", "text"},
                                  {"analysis_summary", fmt::format("summary of f{:02}.txt", i)},
                                  {"parsed_by", "local"}}));
    }
}

TEST_F(AttachmentTexts, LocalTextsWinAndMissingOnesAreReadOnTheSpotOnce) {
    const json notes = server_row("notes.txt", "   ", sha256_hex(parts[0].bytes));
    const json long_row = server_row("long.txt", nullptr, sha256_hex(parts[1].bytes));
    const json locked = server_row("locked.pdf", "", sha256_hex(parts[2].bytes));
    const json known = server_row("elsewhere.txt", "server text", "other-hash");
    standin->control("POST", "rows/email_attachments", json{notes, long_row, locked, known});

    auto texts = load();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0]["extracted_text"], "the notes");
    EXPECT_EQ(texts[1]["extracted_text"], test_support::repeat_text("长", 40'000));
    EXPECT_EQ(texts[2]["extracted_text"], "");  // needs a password: the server's value
    EXPECT_EQ(texts[3]["extracted_text"], "server text");
    auto local = local_rows();
    EXPECT_EQ(local["notes.txt"], std::make_pair(std::optional<std::string>(notes["id"]),
                                                 std::optional<std::string>("the notes")));
    EXPECT_EQ(local["long.txt"].second, test_support::repeat_text("长", 40'000));
    EXPECT_FALSE(local["locked.pdf"].second);

    // The next call finds the stored texts without reading again: the stored text is changed
    // behind its back, an empty one included, and still wins over the server's.
    sql("UPDATE email_attachments SET extracted_text = '' WHERE filename = 'notes.txt'");
    sql("UPDATE email_attachments SET extracted_text = 'local', server_id = '" +
        known["id"].get<std::string>() + "' WHERE filename = 'locked.pdf'");
    texts = load();
    EXPECT_EQ(texts[0]["extracted_text"], "");
    EXPECT_EQ(texts[3]["extracted_text"], "local");
    EXPECT_EQ(texts[2]["extracted_text"], "");
}

TEST_F(AttachmentTexts, FailuresOnlyLeaveTextsOut) {
    standin->control("POST", "rows/email_attachments",
                     json{server_row("notes.txt", nullptr, sha256_hex(parts[0].bytes))});
    {
        test_support::LogCapture log;
        standin->fault({{"path", "*/email_attachments"}, {"status", 500}, {"times", 1}});
        EXPECT_TRUE(load().empty());
        EXPECT_TRUE(log.contains("[附件] 初筛读附件文字失败：corvane 服务出错了，请稍后再试"));
    }
    {
        // The stored mail is gone: the row keeps the server's value.
        test_support::LogCapture log;
        sql("DROP TABLE email_attachments");
        const auto texts = load();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts[0]["extracted_text"].is_null());
        EXPECT_TRUE(log.contains("[附件] 初筛现读附件文字失败："));
        EXPECT_TRUE(log.contains("[API] "));
    }
}

}  // namespace
}  // namespace corvane
