// The attachment requests of the detail pane against the gateway stand-in and a real SQLite file:
// - the list of a mail with 20 attachments whose hashes are known, beside the bare read of the
//   gateway rows it makes (what the list adds on top of the stand-in's answer);
// - the file answer of a 20 MB attachment, cut from the stored source on each request, in bytes
//   per second.
#include <benchmark/benchmark.h>

#include <fmt/format.h>


#include "api/attachments/requests.h"
#include "gateway/request_context.h"
#include "base/base64.h"
#include "base/uuid.h"
#include "mail/store_message.h"
#include "support/api_world.h"
#include "attachment_bytes.h"

namespace corvane {
namespace {

constexpr std::size_t kBigPartBytes = 20u << 20;

using bench::base64_lines;

std::string random_bytes(std::size_t size) { return bench::random_bytes(size, 48); }

// The API tests' world (stand-in, one team), driven by hand; one stored and registered mail.
class RequestsWorld : public test_support::ApiWorld {
public:
    using ApiWorld::standin;
    using ApiWorld::state;
    void TestBody() override {}

    std::string open(const std::vector<std::pair<std::string, std::string>>& files) {
        SetUp();
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        const std::string id = new_uuid_v4();
        std::string raw = "Message-ID: <bench@example.com>\r\nFrom: ann@partner.example\r\nSubject: files\r\n"
                          "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
                          "--o\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
        for (const auto& [name, bytes] : files)
            raw += "--o\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                   "filename=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(bytes);
        raw += "--o--\r\n";
        auto db = open_database(*state.db_path).value();
        (void)db.exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                      "VALUES ('mb-1', 'me@example.com', 't', 't')");
        (void)store_fetched_messages(db, "mb-1", 7, FetchedMessage{raw, 1, {}, false}, id);
        standin->control("POST", "rows/email_messages",
                         nlohmann::json{{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                                        {"mailbox_id", "mb-1"}, {"subject", "files"},
                                        {"sender_address", "ann@partner.example"}});
        return id;
    }
};

bool answered(const ApiReply& reply) { return !std::holds_alternative<ApiError>(reply.form); }

void BM_ListOf20AttachmentsWithKnownHashes(benchmark::State& state) {
    const bool bare_read = state.range(0) == 1;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 20; ++i) files.emplace_back(fmt::format("file{:02}.txt", i), fmt::format("text {}", i));
    RequestsWorld world;
    const std::string mail = world.open(files);
    // One list fills the hashes and links nothing; every later one finds them known.
    if (!answered(list_email_attachments(world.state, mail))) state.SkipWithError("the list failed");
    const auto context = gateway_request_context(world.state);
    if (!context) {
        state.SkipWithError("no request context");
        return;
    }
    for (auto _ : state) {
        if (bare_read) {
            auto rows = fetch_server_attachments(*context, mail);
            if (!rows) state.SkipWithError("the gateway read failed");
            benchmark::DoNotOptimize(rows);
        } else {
            ApiReply reply = list_email_attachments(world.state, mail);
            if (!answered(reply)) state.SkipWithError("the list failed");
            benchmark::DoNotOptimize(reply);
        }
        state.PauseTiming();
        world.standin->control("DELETE", "requests");
        state.ResumeTiming();
    }
    state.SetLabel(bare_read ? "the gateway read alone" : "the list");
}
BENCHMARK(BM_ListOf20AttachmentsWithKnownHashes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContentOf20MbAttachment(benchmark::State& state) {
    RequestsWorld world;
    const std::string mail = world.open({{"big.bin", random_bytes(kBigPartBytes)}});
    auto db = open_database(*world.state.db_path).value();
    const std::string attachment = list_local_attachments(db, mail).value().at(0).id;
    ApiRequest request;
    request.method = "GET";
    for (auto _ : state) {
        ApiReply reply = get_attachment_content(world.state, mail, attachment, request);
        if (!std::holds_alternative<FileReply>(reply.form)) state.SkipWithError("the file answer failed");
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBigPartBytes));
}
BENCHMARK(BM_ContentOf20MbAttachment)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
