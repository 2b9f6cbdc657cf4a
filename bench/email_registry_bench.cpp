// The e-mail registry and the body request, each beside the peer measured in the same run:
// - registering 2,000 new local mails with the gateway stand-in, beside bare bulk POSTs of the
//   same bodies (rows per second, requests per 100 rows, the client's share over the bare POSTs);
// - a remap of 100 pairs in a database of 100,000 mails, beside the same UPDATEs alone;
// - the body of a 1 MB newsletter with five inline images, beside the sanitiser alone (target: the
//   body within 100 ms, release), and the inline-image map of its raw source alone beside a full
//   parse of the same source (the map parses once and decodes only the images).
// target: BM_BodyOfANewsletterWithFiveImages time <= 100 ms
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/emails/source.h"
#include "app/migrations.h"
#include "base/base64.h"
#include "base/database.h"
#include "mail/mail_records.h"
#include "mail/mime_parse.h"
#include "runtime/worker_pool.h"
#include "support/email_world.h"
#include "support/newsletter_html.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class RegistryWorld : public test_support::EmailWorld {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    using EmailWorld::context;
    using EmailWorld::standin;
    using EmailWorld::state;
};

void exec_or_die(Db& db, const std::string& sql) {
    if (auto ran = db.exec(sql); !ran) throw std::runtime_error(ran.error().full_text());
}

// `count` unregistered mails of `mailbox` with UIDs from 1, all in one transaction.
void add_mails(const std::filesystem::path& path, const std::string& mailbox, int count) {
    auto db = open_database(path);
    exec_or_die(*db, "INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES ('" +
                         mailbox + "', '" + mailbox + "@corvane.test', 't', 't')");
    auto transaction = begin_immediate(*db);
    auto stmt = db->prepare(
        "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, "
        "sender_address, received_at, created_at, to_recipients) VALUES (?1, ?2, 'INBOX', 7, ?3, "
        "?4, 'sender@corvane.test', ?5, 't', '[{\"name\":\"\",\"address\":\"me@corvane.test\"}]')");
    for (int n = 1; n <= count; ++n) {
        stmt->reset();
        (void)stmt->bind_all(new_uuid_v4(), mailbox, n, "Note " + std::to_string(n),
                             format_rfc3339_millis(SysTime(std::chrono::seconds(1'700'000'000 + n))));
        if (auto ran = stmt->run(); !ran) throw std::runtime_error(ran.error().full_text());
    }
    (void)transaction->commit();
}

void BM_RegisterTwoThousandNewMails(benchmark::State& bench) {
    constexpr int kRows = 2000;
    RegistryWorld world;
    world.open();
    double client_ms = 0, bare_ms = 0, requests = 0;
    int round = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        const std::string mailbox = "mb-" + std::to_string(++round);
        add_mails(*world.state.db_path, mailbox, kRows);
        (void)gateway_request_context(world.state);  // session and shell data warm
        world.standin->control("DELETE", "requests");
        bench.ResumeTiming();

        auto start = Clock::now();
        auto registered = register_pending_emails(mail_context(world.state), mailbox, "pending");
        const double took = ms_since(start);

        bench.PauseTiming();
        if (!registered || *registered != static_cast<std::size_t>(kRows)) {
            bench.SkipWithError(registered ? "not every row was registered"
                                           : registered.error().message.c_str());
            break;
        }
        requests += static_cast<double>(world.standin->requests("*/email_messages").size());
        // The same bodies as bare bulk POSTs, 100 per request, under another mailbox id.
        std::vector<nlohmann::json> bodies;
        for (const auto& r : world.standin->requests("*/email_messages"))
            if (r["method"] == "POST")
                for (auto body : r["body"]) {
                    body["mailbox_id"] = mailbox + "-bare";
                    bodies.push_back(std::move(body));
                }
        auto context = world.context();
        bench.ResumeTiming();

        start = Clock::now();
        for (std::size_t at = 0; at < bodies.size(); at += 100) {
            nlohmann::json chunk(std::vector<nlohmann::json>(
                bodies.begin() + static_cast<std::ptrdiff_t>(at),
                bodies.begin() + static_cast<std::ptrdiff_t>(std::min(bodies.size(), at + 100))));
            (void)gateway_insert(*context.tables, context.access_token, "email_messages", chunk);
        }
        const double bare = ms_since(start);
        client_ms += took;
        bare_ms += bare;
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["rows_per_s"] = kRows * runs / (client_ms / 1000.0);
    bench.counters["requests_per_100_rows"] = requests / runs / (kRows / 100.0);
    bench.counters["client_ms"] = client_ms / runs;
    bench.counters["bare_posts_ms"] = bare_ms / runs;
    bench.counters["over_bare_pct"] = (client_ms / bare_ms - 1.0) * 100.0;
}
BENCHMARK(BM_RegisterTwoThousandNewMails)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A database of 100,000 mails; each run renames 100 of them and back.
struct RemapDatabase {
    test_support::TempDir dir;
    std::filesystem::path path;
    std::vector<std::string> ids;

    RemapDatabase() {
        path = *run_migrations(dir.path() / "quillnest.db");
        add_mails(path, "mb", 100'000);
        auto db = open_database(path);
        auto stmt = db->prepare("SELECT id FROM email_messages ORDER BY uid LIMIT 100 OFFSET 50000");
        while (*stmt->step() == Stmt::Step::row) ids.push_back(stmt->column_text(0));
    }
};

RemapDatabase& remap_database() {
    static RemapDatabase database;
    return database;
}

void BM_RemapHundredPairsIn100kMails(benchmark::State& bench) {
    RemapDatabase& data = remap_database();
    auto db = open_database(data.path);
    std::vector<std::pair<std::string, std::string>> forth, back;
    for (const std::string& id : data.ids) {
        forth.emplace_back(id, id + "-s");
        back.emplace_back(id + "-s", id);
    }
    bool there = true;
    for (auto _ : bench) {
        auto count = remap_local_email_id(*db, there ? forth : back);
        if (!count || *count != 100) bench.SkipWithError("remap failed");
        there = !there;
    }
}
BENCHMARK(BM_RemapHundredPairsIn100kMails)->Unit(benchmark::kMillisecond)->Iterations(20);

// The peer: the same renames as bare UPDATEs in one transaction, no checks, foreign keys off.
void BM_SameUpdatesAlone(benchmark::State& bench) {
    RemapDatabase& data = remap_database();
    auto db = open_database(data.path);
    exec_or_die(*db, "PRAGMA foreign_keys = OFF");
    bool there = true;
    for (auto _ : bench) {
        auto transaction = begin_immediate(*db);
        for (const std::string& id : data.ids) {
            const std::string from = there ? id : id + "-s", to = there ? id + "-s" : id;
            for (const char* sql :
                 {"UPDATE email_messages SET id = ?2 WHERE id = ?1",
                  "UPDATE email_attachments SET email_message_id = ?2 WHERE email_message_id = ?1",
                  "UPDATE email_handling_events SET email_message_id = ?2 WHERE email_message_id = ?1",
                  "UPDATE sent_email_messages SET source_email_message_id = ?2 WHERE "
                  "source_email_message_id = ?1",
                  "UPDATE email_clean_bodies SET email_message_id = ?2 WHERE email_message_id = ?1",
                  "UPDATE email_messages SET registered = 1 WHERE id = ?2"}) {
                auto stmt = db->prepare(sql);
                (void)stmt->bind_all(from, to);
                (void)stmt->run();
            }
        }
        (void)transaction->commit();
        there = !there;
    }
}
BENCHMARK(BM_SameUpdatesAlone)->Unit(benchmark::kMillisecond)->Iterations(20);

// About 1 MB of newsletter HTML that shows five inline images, and its raw source.
struct Newsletter {
    std::string html, raw;
    Newsletter() {
        html = test_support::five_image_newsletter_html();
        raw = "From: news@corvane.test\r\nSubject: Weekly\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n"
              "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
              base64_encode(html) + "\r\n";
        const std::string image = base64_encode(std::string(20'000, '\x42'));
        for (int i = 0; i < 5; ++i) {
            raw += "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
                   "Content-ID: <img" + std::to_string(i) + "@corvane>\r\n\r\n" + image + "\r\n";
        }
        raw += "--b--\r\n";
    }
};

void BM_BodyOfANewsletterWithFiveImages(benchmark::State& bench) {
    static const Newsletter letter;
    test_support::TempDir dir;
    AppState state;
    state.db_path = std::make_shared<const std::filesystem::path>(*run_migrations(dir.path() / "q.db"));
    // As the program runs it: the cleaned copy is kept on the pool, behind the answer.
    state.blocking_pool = std::make_shared<WorkerPool>("bench", 2);
    const std::string id = new_uuid_v4();
    {
        auto db = open_database(*state.db_path);
        exec_or_die(*db, "INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES "
                         "('mb', 'box@corvane.test', 't', 't')");
        auto stmt = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
            "created_at, body_text, body_html, raw) VALUES (?1, 'mb', 'INBOX', 1, 1, 't', 't', "
            "'text', ?2, ?3)");
        (void)stmt->bind_all(id, letter.html);
        (void)stmt->bind(3, Blob{letter.raw});
        (void)stmt->run();
    }
    for (auto _ : bench) {
        auto reply = get_email_body(state, id);
        if (!std::holds_alternative<JsonReply>(reply.form)) bench.SkipWithError("no body");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_BodyOfANewsletterWithFiveImages)->Unit(benchmark::kMillisecond);

// The peer: the sanitiser alone on the same HTML with the same five images.
void BM_SanitiserAloneOnTheSameNewsletter(benchmark::State& bench) {
    static const Newsletter letter;
    const InlineImageMap images = inline_image_data_urls(letter.raw);
    for (auto _ : bench) benchmark::DoNotOptimize(sanitize_mail_html(letter.html, images));
}
BENCHMARK(BM_SanitiserAloneOnTheSameNewsletter)->Unit(benchmark::kMillisecond);

void BM_InlineImagesOfTheNewsletter(benchmark::State& bench) {
    static const Newsletter letter;
    for (auto _ : bench) {
        const InlineImageMap images = inline_image_data_urls(letter.raw);
        if (images.size() != 5) bench.SkipWithError("not five images");
        benchmark::DoNotOptimize(images);
    }
}
BENCHMARK(BM_InlineImagesOfTheNewsletter)->Unit(benchmark::kMillisecond);

// The peer: one full parse of the same raw source (bodies decoded, every part described).
void BM_FullParseOfTheNewsletter(benchmark::State& bench) {
    static const Newsletter letter;
    for (auto _ : bench) benchmark::DoNotOptimize(parse_message(letter.raw));
}
BENCHMARK(BM_FullParseOfTheNewsletter)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
