// The local half of removing a mailbox: the mirror row's delete with its cascades, for a mailbox
// holding 100,000 mails, a third of them with an attachment and every mail with a handling event,
// beside a second mailbox of 10,000 mails that stays. Each run works on a fresh copy of a database
// built once; the copy is made outside the timed part.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>

#include "api/mailboxes/mailbox_list.h"
#include "app/migrations.h"
#include "base/database.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

constexpr int kMails = 100'000;
constexpr int kKeptMails = 10'000;

void must(const Result<>& done, const char* what) {
    if (!done) {
        std::fprintf(stderr, "%s: %s\n", what, done.error().full_text().c_str());
        std::abort();
    }
}

void fill(Db& db, const std::string& mailbox, int mails) {
    must(db.exec(fmt::format("INSERT INTO mailbox_connections (id, email, created_at, updated_at, "
                             "server_linked) VALUES ('{0}', '{0}@example.com', 't', 't', 1)",
                             mailbox)),
         "mailbox");
    auto mail = db.prepare(
        "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, "
        "sender_address, received_at, body_text, raw, created_at) "
        "VALUES (?1, ?2, 'INBOX', 1, ?3, 'Subject', 'a@example.net', '2026-01-01T00:00:00Z', "
        "'Body text of a note', zeroblob(2048), 't')");
    auto attachment = db.prepare(
        "INSERT INTO email_attachments (id, email_message_id, part_index, filename, content_type, "
        "size_bytes, created_at) VALUES (?1, ?2, 1, 'a.pdf', 'application/pdf', 100, 't')");
    auto event = db.prepare(
        "INSERT INTO email_handling_events (id, email_message_id, created_at) VALUES (?1, ?2, 't')");
    if (!mail || !attachment || !event) std::abort();
    for (int n = 0; n < mails; ++n) {
        const std::string id = fmt::format("{}-m{}", mailbox, n);
        must(mail->bind_all(id, mailbox, static_cast<std::int64_t>(n + 1)), "bind");
        must(mail->run(), "mail");
        mail->reset();
        if (n % 3 == 0) {
            must(attachment->bind_all(id + "-a", id), "bind");
            must(attachment->run(), "attachment");
            attachment->reset();
        }
        must(event->bind_all(id + "-e", id), "bind");
        must(event->run(), "event");
        event->reset();
    }
}

struct Template {
    test_support::TempDir dir;
    std::filesystem::path db;
};

void build(Template& t) {
    auto migrated = run_migrations(t.dir.path() / "quillnest.db");
    if (!migrated) std::abort();
    t.db = *migrated;
    auto db = open_database(t.db);
    if (!db) std::abort();
    must(db->exec("BEGIN"), "begin");
    fill(*db, "gone", kMails);
    fill(*db, "kept", kKeptMails);
    must(db->exec("COMMIT"), "commit");
    must(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

const Template& built() {
    // Built once per process; its folder goes when the process ends.
    static Template made;
    static const bool ready = (build(made), true);
    (void)ready;
    return made;
}

void BM_RemoveMailboxLocalRows(benchmark::State& state) {
    const Template& source = built();
    test_support::TempDir work;
    const auto copy = work.path() / "quillnest.db";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(source.db, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(copy.string() + "-wal");
        std::filesystem::remove(copy.string() + "-shm");
        state.ResumeTiming();
        must(delete_local_mailbox_rows(copy, "gone", "gone@example.com", true), "delete");
    }
    auto db = open_database(copy);
    auto left = db->prepare("SELECT count(*) FROM email_messages");
    if (!left || !left->step() || left->column_int64(0) != kKeptMails) {
        state.SkipWithError("the removal left the wrong mail behind");
    }
}
BENCHMARK(BM_RemoveMailboxLocalRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvane
