// Attachment records: the content fingerprints of a stored mail with one 20 MB attachment (parse,
// base64 decode and SHA-256 of every part) beside the bare SHA-256 of the decoded part in the
// same run, and a mail's attachment texts for the AI features when every text is known, beside
// the bare gateway read the operation starts with (what it adds on top of the gateway's answer).
#include <benchmark/benchmark.h>

#include <fmt/format.h>


#include "api/attachments/attachments.h"
#include "core/app_state.h"
#include "app/migrations.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "mail/store_message.h"
#include "support/gateway_world.h"
#include "support/temp_dir.h"
#include "attachment_bytes.h"

namespace corvane {
namespace {

constexpr std::size_t kPartBytes = 20u << 20;

using bench::base64_lines;

// The fixed seed gives the fill benchmark and the bare SHA-256 benchmark identical bytes, so their
// figures can be compared.
std::string random_bytes(std::size_t size) { return bench::random_bytes(size, 7); }

// A migrated database in a temporary directory, holding one mail. The directory belongs to this
// object, so keep it alive while a connection to db_path is in use.
struct StoredMail {
    test_support::TempDir dir;
    std::filesystem::path db_path;
    std::string mail_id = new_uuid_v4();

    explicit StoredMail(const std::vector<std::pair<std::string, std::string>>& attachments) {
        db_path = run_migrations(dir.path() / "quillnest.db").value();
        std::string raw = "Message-ID: <bench@example.com>\r\nFrom: a@example.com\r\nSubject: big\r\n"
                          "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
                          "--o\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
        for (const auto& [name, bytes] : attachments) {
            // base64_lines ends each line with CRLF, so the next delimiter starts on its own line,
            // as MIME needs. The name goes in unquoted and must have no spaces or semicolons. A 20
            // MiB part takes 28,697,872 bytes here: 27,962,028 base64 characters and 367,922 line
            // ends.
            raw += "--o\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                   "filename=" + name + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(bytes);
        }
        raw += "--o--\r\n";
        // The mailbox row is inserted before the mail that is stored under its id, mb-1.
        auto db = open_database(db_path).value();
        (void)db.exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                      "VALUES ('mb-1', 'me@example.com', 't', 't')");
        (void)store_fetched_messages(db, "mb-1", 7, FetchedMessage{raw, 1, {}, false}, mail_id);
    }
};

void BM_FillContentHashesOf20MbAttachment(benchmark::State& state) {
    StoredMail mail({{"big.bin", random_bytes(kPartBytes)}});
    auto db = open_database(mail.db_path).value();
    for (auto _ : state) {
        // Clearing the hashes off the clock makes each iteration start with none stored, whatever
        // the one before it left behind.
        state.PauseTiming();
        (void)db.exec("UPDATE email_attachments SET content_hash = NULL");
        // Read after the UPDATE, so that the entries in memory have no hash either; a list read
        // before it could still carry the old ones.
        auto attachments = list_local_attachments(db, mail.mail_id).value();
        state.ResumeTiming();
        auto parts = fill_content_hashes(db, mail.mail_id, attachments, false);
        // The hash is looked for in the caller's own list, which fill_content_hashes updates in
        // place. Index 0 exists because the mail was built with one attachment.
        if (!parts || !attachments[0].content_hash) state.SkipWithError("no hash");
    }
    // Counts the decoded size, not the longer base64 text, so the rate is on the same scale as the
    // bare SHA-256.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPartBytes));
}
BENCHMARK(BM_FillContentHashesOf20MbAttachment)->Unit(benchmark::kMillisecond);

void BM_Sha256Of20MbPart(benchmark::State& state) {
    const std::string bytes = random_bytes(kPartBytes);
    for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPartBytes));
}
BENCHMARK(BM_Sha256Of20MbPart)->Unit(benchmark::kMillisecond);

// The gateway tests' world (stand-in, one team), driven by hand outside a test runner.
class TextsWorld : public test_support::GatewayWorld {
public:
    // The fixture's base class leaves TestBody pure virtual, so without this override the world
    // could not be created outside a test.
    void TestBody() override {}
    void open() { SetUp(); }
    using GatewayWorld::organization_id;
    using GatewayWorld::request_context;
    using GatewayWorld::standin;
    using GatewayWorld::team_id;
};

// Arg 0 times the whole operation and arg 1 the gateway read alone; both run on the same setup, so
// the difference is the operation's own cost.
void BM_LoadAttachmentTextsAllKnown(benchmark::State& state) {
    const bool bare_read = state.range(0) == 1;
    TextsWorld world;
    world.open();
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 10; ++i) files.emplace_back(fmt::format("f{}.txt", i), fmt::format("text {}", i));
    StoredMail mail(files);
    AppState app;
    app.db_path = std::make_shared<const std::filesystem::path>(mail.db_path);
    const RequestContext context = world.request_context();
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 10; ++i) {
        // Each row matches a local attachment by mail id, file name and the SHA-256 of the decoded
        // text. Together with the completed status this is what makes the text known; a different
        // hash would describe other content.
        rows.push_back({{"id", new_uuid_v4()}, {"organization_id", world.organization_id},
                        {"team_id", world.team_id}, {"email_message_id", mail.mail_id},
                        {"filename", files[i].first}, {"content_hash", sha256_hex(files[i].second)},
                        {"extraction_status", "completed"},
                        {"extracted_text", fmt::format("server text {}", i)}, {"analysis_summary", "s"}});
    }
    world.standin->control("POST", "rows/email_attachments", rows);
    GatewayQuery query;
    // All ten seeded rows pass both filters, so the limit of 10 cuts none of them off.
    query.query_param("select", "id,filename,content_hash,extracted_text,analysis_summary,parsed_by")
        .query_filter("email_message_id", "eq", mail.mail_id)
        .query_filter("extraction_status", "eq", "completed")
        .query_order("created_at.asc")
        .query_param_number("limit", 10);
    for (auto _ : state) {
        // The full operation runs inside the else-if condition, so it is timed there, and its size
        // is checked on each pass: fewer than ten texts would mean it measured less work than
        // intended.
        if (bare_read) {
            benchmark::DoNotOptimize(select_or_reply(context, "email_attachments", query));
        } else if (load_attachment_texts(app, context, mail.mail_id).size() != 10) {
            state.SkipWithError("rows missing");
        }
    }
}
BENCHMARK(BM_LoadAttachmentTextsAllKnown)->Arg(0)->Arg(1)->ArgName("bare_read")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
