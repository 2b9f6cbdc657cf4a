// The body request with the kept cleaned HTML of large bodies, on a real migrated SQLite file:
// what is kept and answered, what is never answered (another cleaner version, a mail or content
// that is gone), what is never kept (a small body, a cleaner that gave nothing), and the cap.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "api/emails/source.h"
#include "app/migrations.h"
#include "base/database.h"
#include "base/uuid.h"
#include "mail/cleaned_body_cache.h"
#include "mail/mail_records.h"
#include "mail/sanitize_html.h"
#include "runtime/worker_pool.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// About `bytes` of newsletter HTML, each row numbered so that no two bodies clean alike.
std::string newsletter(std::size_t bytes, const std::string& tag) {
    std::string html = "<html><body><table>";
    for (int i = 0; html.size() < bytes; ++i) {
        html += "<tr><td style=\"padding:8px\"><h2>" + tag + " " + std::to_string(i) +
                "</h2><p>Lorem ipsum dolor sit amet.</p><a href=\"https://example.net/" +
                std::to_string(i) + "\" onclick=\"t()\">Read</a></td></tr>";
    }
    return html + "</table></body></html>";
}

class CleanedBody : public ::testing::Test {
public:
    void SetUp() override {
        state.db_path = std::make_shared<const std::filesystem::path>(
            *run_migrations(dir.path() / "quillnest.db"));
        exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES "
             "('mb', 'box@corvane.test', 't', 't')");
    }

    Db db() { return std::move(*open_database(*state.db_path)); }

    void exec(const std::string& sql) {
        auto ran = db().exec(sql);
        ASSERT_TRUE(ran) << ran.error().full_text();
    }

    std::int64_t number(const std::string& sql) {
        Db connection = db();
        auto stmt = connection.prepare(sql);
        EXPECT_TRUE(stmt && stmt->step());
        return stmt->column_int64(0);
    }

    std::string add_mail(const std::string& html) {
        const std::string id = new_uuid_v4();
        Db connection = db();
        auto stmt = connection.prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
            "created_at, body_text, body_html) VALUES (?1, 'mb', 'INBOX', 1, ?2, 't', 't', "
            "'text', ?3)");
        EXPECT_TRUE(stmt->bind_all(id, ++uid, html));
        EXPECT_TRUE(stmt->run());
        return id;
    }

    // The "html" of the body reply; "<error>" for any other answer.
    nlohmann::json html_of(const std::string& id) {
        auto reply = get_email_body(state, id);
        if (!std::holds_alternative<JsonReply>(reply.form)) return "<error>";
        return std::get<JsonReply>(reply.form).value["html"];
    }

    std::int64_t kept_rows(const std::string& id) {
        return number("SELECT count(*) FROM email_clean_bodies WHERE email_message_id = '" + id + "'");
    }

    test_support::TempDir dir;
    AppState state;
    int uid = 0;
};

TEST_F(CleanedBody, ALargeBodyIsCleanedOnceAndReadBackAfterASmallOneNever) {
    const std::string large = newsletter(kCleanedBodyCacheFloor + 1000, "large");
    const std::string id = add_mail(large);
    const nlohmann::json first = html_of(id);
    ASSERT_TRUE(first.is_string());
    EXPECT_EQ(first, *sanitize_mail_html(large, {}));
    EXPECT_EQ(number("SELECT count(*) FROM email_clean_bodies WHERE cleaner_version = " +
                     std::to_string(kReceivedHtmlCleanerVersion) + " AND size_bytes = " +
                     std::to_string(first.get<std::string>().size())),
              1);
    // The second open answers the kept row, not a new cleaning.
    exec("UPDATE email_clean_bodies SET html = '<p>kept</p>'");
    EXPECT_EQ(html_of(id), "<p>kept</p>");
    // The kept row answers only while the mail still has its HTML.
    exec("UPDATE email_messages SET body_html = NULL WHERE id = '" + id + "'");
    EXPECT_TRUE(html_of(id).is_null());

    const std::string small = add_mail(newsletter(kCleanedBodyCacheFloor - 1000, "small"));
    EXPECT_TRUE(html_of(small).is_string());
    EXPECT_EQ(kept_rows(small), 0);
}

TEST_F(CleanedBody, ARowOfAnotherCleanerVersionIsNeverAnsweredAndIsReplaced) {
    const std::string large = newsletter(kCleanedBodyCacheFloor * 2, "versioned");
    const std::string id = add_mail(large);
    for (int other : {kReceivedHtmlCleanerVersion - 1, kReceivedHtmlCleanerVersion + 1}) {
        SCOPED_TRACE(other);
        exec("INSERT OR REPLACE INTO email_clean_bodies (email_message_id, cleaner_version, html, "
             "size_bytes, used_at) VALUES ('" + id + "', " + std::to_string(other) +
             ", '<p>other cleaner</p>', 19, 0)");
        EXPECT_EQ(html_of(id), *sanitize_mail_html(large, {}));
        EXPECT_EQ(number("SELECT cleaner_version FROM email_clean_bodies WHERE email_message_id = '" +
                         id + "'"),
                  kReceivedHtmlCleanerVersion);
    }
}

TEST_F(CleanedBody, TheKeptBodyGoesWithItsMailOrItsContentAndFollowsARename) {
    struct Way {
        const char* name;
        std::function<void(CleanedBody&, const std::string& id)> act;
        bool renamed;
    };
    const std::vector<Way> ways{
        {"the mail row deleted",
         [](CleanedBody& t, const std::string& id) {
             t.exec("DELETE FROM email_messages WHERE id = '" + id + "'");
         },
         false},
        {"its mailbox removed",
         [](CleanedBody& t, const std::string&) {
             t.exec("DELETE FROM mailbox_connections WHERE id = 'mb'");
         },
         false},
        {"its content purged from the bin",
         [](CleanedBody& t, const std::string& id) {
             t.exec("UPDATE email_messages SET deleted_at = '2026-01-01T00:00:00.000Z' WHERE id = '" +
                    id + "'");
             Db connection = t.db();
             auto purged = purge_local_email_content(connection, id, std::chrono::system_clock::now());
             ASSERT_TRUE(purged && *purged == 1);
         },
         false},
        {"the mail renamed by a remap",
         [](CleanedBody& t, const std::string& id) {
             Db connection = t.db();
             auto remapped = remap_local_email_id(connection, {{id, id + "-new"}});
             ASSERT_TRUE(remapped && *remapped == 1);
         },
         true},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        exec("INSERT OR IGNORE INTO mailbox_connections (id, email, created_at, updated_at) VALUES "
             "('mb', 'box@corvane.test', 't', 't')");
        const std::string id = add_mail(newsletter(kCleanedBodyCacheFloor + 10, way.name));
        ASSERT_TRUE(html_of(id).is_string());
        ASSERT_EQ(kept_rows(id), 1);
        way.act(*this, id);
        EXPECT_EQ(kept_rows(id), 0);
        EXPECT_EQ(kept_rows(id + "-new"), way.renamed ? 1 : 0);
    }
}

// With a pool, as the program runs, the copy is written behind the answer: the answer comes while
// the pool is busy, and a mail that goes before the write is not kept.
TEST_F(CleanedBody, WithAPoolTheCopyIsWrittenBehindTheAnswer) {
    const std::string kept = add_mail(newsletter(kCleanedBodyCacheFloor + 10, "kept behind"));
    const std::string gone = add_mail(newsletter(kCleanedBodyCacheFloor + 10, "gone before"));
    auto pool = std::make_shared<WorkerPool>("keep-test", 1);
    std::promise<void> release;
    pool->submit([held = release.get_future().share()] { held.wait(); });
    state.blocking_pool = pool;
    EXPECT_EQ(html_of(kept), *sanitize_mail_html(newsletter(kCleanedBodyCacheFloor + 10, "kept behind"), {}));
    ASSERT_TRUE(html_of(gone).is_string());
    EXPECT_EQ(kept_rows(kept) + kept_rows(gone), 0);  // both answered, neither written yet
    exec("DELETE FROM email_messages WHERE id = '" + gone + "'");
    release.set_value();
    state.blocking_pool.reset();
    pool.reset();  // finishes the queued writes
    EXPECT_EQ(kept_rows(kept), 1);
    EXPECT_EQ(kept_rows(gone), 0);
}

TEST_F(CleanedBody, NothingIsKeptWhenTheCleanerGivesNothing) {
    // Beyond the floor, but a script, a comment and a title are all it has: no HTML to show.
    const std::string script(kCleanedBodyCacheFloor, ';');
    const std::string id = add_mail("<html><head><title>x</title></head><body><script>" + script +
                                    "</script><!-- " + script + " --></body></html>");
    EXPECT_TRUE(html_of(id).is_null());
    EXPECT_EQ(kept_rows(id), 0);
}

// The cap drops the least recently used rows; a read marks a row used at most once an hour.
TEST_F(CleanedBody, TheCapDropsTheLeastRecentlyUsedRows) {
    const std::string a = add_mail("a"), b = add_mail("b"), c = add_mail("c"), d = add_mail("d");
    const std::string html(40, 'x');
    const SysTime t0{std::chrono::seconds(1'800'000'000)};
    Db connection = db();
    ASSERT_TRUE(keep_cleaned_body(connection, a, 1, html, t0, 100));
    ASSERT_TRUE(keep_cleaned_body(connection, b, 1, html, t0 + 1s, 100));
    // A read within the hour leaves b's mark; one an hour later moves it past c's.
    ASSERT_TRUE(read_cleaned_body(connection, b, 1, t0 + 30min));
    EXPECT_EQ(number("SELECT used_at FROM email_clean_bodies WHERE email_message_id = '" + b + "'"),
              1'800'000'001);
    ASSERT_TRUE(keep_cleaned_body(connection, c, 1, html, t0 + 2s, 100));  // 120 > 100: a goes
    EXPECT_EQ(kept_rows(a), 0);
    auto read = read_cleaned_body(connection, b, 1, t0 + 2h);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, html);
    ASSERT_TRUE(keep_cleaned_body(connection, d, 1, html, t0 + 2h + 1s, 100));  // c goes, not b
    EXPECT_EQ(kept_rows(b) + kept_rows(d), 2);
    EXPECT_EQ(kept_rows(c), 0);
    EXPECT_EQ(number("SELECT sum(size_bytes) FROM email_clean_bodies"), 80);
    // A keep for a mail that is not here writes nothing.
    ASSERT_TRUE(keep_cleaned_body(connection, "no-such-mail", 1, html, t0, 100));
    EXPECT_EQ(kept_rows("no-such-mail"), 0);
}

}  // namespace
}  // namespace corvane
