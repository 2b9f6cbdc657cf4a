// Sending a reply at its size limits, and cleaning what the user pasted into the editor.
//
// BM_ReplyOf24MiB: a reply with ten attachments of 24 MiB in all through `handle_reply` (form
// reading, checks, the record on the gateway stand-in, the MIME build, implicit TLS to aiosmtpd,
// the record update, event and audit) beside `curl --upload-file` sending the message aiosmtpd
// captured to the same server over the same kind of connection, in the same run. Reports both
// times and their ratio.
//
// BM_SanitizeOutgoing / BM_SanitizeReceived: the outgoing and the received-mail cleaning of the
// same 300,000 characters of pasted HTML (styled spans, tables, links, images, comments).
// target: BM_ReplyOf24MiB ours_ms / curl_ms <= 1.5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "api/send/reply.h"
#include "base/database.h"
#include "fixtures/net_hooks.h"
#include "fixtures/smtp_fixture.h"
#include "fixtures/test_certs.h"
#include "mail/sanitize_html.h"
#include "support/sending_world.h"
#include "support/form_body.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// Measures sending and HTML cleaning against fixtures in the same process. SendWorld joins the
// SMTP fixture to the application state: both get the mailbox address and password below, and
// open() must run with the fixture's port before a reply is sent. Each pass of the reply benchmark
// sends through handle_reply, takes the captured message and has curl send those same bytes, so
// the two times cover an equal message. The cleaning benchmarks share one HTML string and need no
// server.
constexpr const char* kMailbox = "bench@corvane.test";
constexpr const char* kPassword = "Bench-Smtp-Secret-7";
constexpr std::size_t kFiles = 10;
constexpr std::size_t kTotalBytes = 24u << 20;

class SendWorld : public test_support::SendingWorld {
public:
    // googletest's Test leaves TestBody pure virtual; the empty body lets the benchmark create the
    // class as a plain object.
    void TestBody() override {}
    void open(std::uint16_t smtp_port) {
        // Set before SetUp, so that a call to smtp_port() during the set-up gets the real port and
        // not 0.
        port = smtp_port;
        SetUp();
        mail_id = new_uuid_v4();
        local("INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, rfc_message_id, "
              "subject, sender_name, sender_address, received_at, raw, created_at) VALUES ('" + mail_id +
              "', '" + mailbox_id + "', 'INBOX', 1, 1, '<o@corvane.test>', 'Quote', 'Bob', "
              "'bob@corvane.test', 't', 'raw', 't')");
        // Uses the id and mailbox of the local row above, so both records stand for one mail.
        seed_mail({{"id", mail_id}, {"mailbox_id", mailbox_id}});
    }
    std::string mailbox_address() const override { return kMailbox; }
    std::uint16_t smtp_port() const override { return port; }
    std::string smtp_password() const override { return kPassword; }
    using SendingWorld::mailbox_id;
    using SendingWorld::state;
    std::string mail_id;
    std::uint16_t port = 0;
};

void BM_ReplyOf24MiB(benchmark::State& bench) {
    // Declared first and so destroyed last, after the world and the SMTP fixture.
    testing::ScopedNetHooks hooks;
    testing::SmtpFixture smtp(kMailbox, kPassword, std::chrono::seconds(600), 1000);
    SendWorld world;
    world.open(smtp.tls_port());

    std::vector<test_support::FormPart> parts{test_support::text_part("content", "Attached, as promised."),
                                              test_support::text_part("signature", "off")};
    for (std::size_t i = 0; i < kFiles; ++i) {
        // The division rounds down: 25,165,824 / 10 gives 2,516,582 bytes a file, four bytes short
        // of the total.
        std::string bytes(kTotalBytes / kFiles, '\0');
        // Adding i makes the files differ: file 0 starts 0, 131, 11 and file 1 starts 1, 132, 12.
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 131 + i) % 251);
        parts.push_back(test_support::file_part("part-" + std::to_string(i) + ".bin", std::move(bytes)));
    }
    ApiRequest request;
    request.method = "POST";
    request.content_type = test_support::form_content_type();
    // The form is encoded once, outside the timing, and every pass sends this same request as a
    // reply to the same mail.
    request.body = test_support::form_body(parts);

    test_support::TempDir scratch;
    const auto netrc = scratch.path() / "netrc";
    // The temporary stream closes at the end of the statement, so the file is complete before curl
    // reads it.
    std::ofstream(netrc) << "machine 127.0.0.1 login " << kMailbox << " password " << kPassword << "\n";

    double ours_ms = 0, curl_ms = 0;
    for (auto _ : bench) {
        // Counted anew in each pass, because curl delivers to the same server and its messages
        // must not be taken for the next reply.
        const std::size_t before = smtp.messages().size();
        const auto start = std::chrono::steady_clock::now();
        const HttpResponse answer = build_response(handle_reply(world.state, request, world.mail_id));
        ours_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (answer.status != 200) {
            bench.SkipWithError(answer.body.c_str());
            return;
        }
        // This wait comes after ours_ms is taken but before PauseTiming, so it counts in the
        // benchmark's own time and not in ours_ms.
        auto captured = smtp.wait_for(before + 1);
        if (!captured) {
            bench.SkipWithError("aiosmtpd captured nothing");
            return;
        }

        bench.PauseTiming();
        const auto message = scratch.path() / "message.eml";
        std::ofstream(message, std::ios::binary) << captured->raw;
        const std::string command =
            "curl --silent --show-error --url smtps://127.0.0.1:" + std::to_string(smtp.tls_port()) +
            " --cacert " + testing::test_certs().ca_file.string() + " --netrc-file " + netrc.string() +
            " --mail-from " + kMailbox + " --mail-rcpt bob@corvane.test --upload-file " + message.string();
        // Starts after the message is on disk. The figure still includes starting the shell and
        // curl, and the connection curl opens for each message.
        const auto curl_start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        curl_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - curl_start).count();
        if (status != 0) {
            bench.SkipWithError("curl failed");
            return;
        }
        bench.ResumeTiming();
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["ours_ms"] = ours_ms / runs;
    bench.counters["curl_ms"] = curl_ms / runs;
    // A ratio of the sums equals the ratio of the averages, as both would be divided by the same
    // number of runs.
    bench.counters["ratio"] = ours_ms / curl_ms;
}
// Real time is used because CPU time would leave out the waiting for the server.
BENCHMARK(BM_ReplyOf24MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// About 300,000 characters of HTML as a word processor or a web page puts it on the clipboard.
const std::string& pasted_html() {
    // Built once, on the first call, and shared by both cleaning benchmarks.
    static const std::string html = [] {
        std::string out = "<html><head><style>p{margin:0}</style></head><body><!--StartFragment-->";
        // The size is checked in bytes before each block is added, so the last block and the
        // closing tags take the text a little past 300,000.
        for (int i = 0; out.size() < 300'000; ++i) {
            out += "<p class=\"MsoNormal\" style=\"margin:0cm;font-family:Calibri\"><span lang=\"EN-US\" "
                   "style=\"font-size:11pt\">Line " + std::to_string(i) +
                   " of the pasted quote, with <b>bold</b>, <i>italic</i> and a "
                   "<a href=\"https://example.com/p/" + std::to_string(i) +
                   "\" onclick=\"t()\">link</a>.</span></p><table><tr><td style=\"border:1px\">"
                   "单元格 " + std::to_string(i) + "</td><td><img src=\"https://example.com/i.png\">"
                   "</td></tr></table><ul><li>item</li></ul><!-- note -->";
        }
        return out + "<!--EndFragment--></body></html>";
    }();
    return html;
}

void BM_SanitizeOutgoing(benchmark::State& bench) {
    // Fetched before the loop, so building the text is not timed.
    const std::string& html = pasted_html();
    for (auto _ : bench) benchmark::DoNotOptimize(sanitize_outgoing_html(html));
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * html.size()));
}
BENCHMARK(BM_SanitizeOutgoing)->Unit(benchmark::kMillisecond);

void BM_SanitizeReceived(benchmark::State& bench) {
    const std::string& html = pasted_html();
    for (auto _ : bench) benchmark::DoNotOptimize(sanitize_mail_html(html, {}));
    // Counts input bytes, not what is left after cleaning, so the throughput compares directly
    // with the outgoing one.
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * html.size()));
}
BENCHMARK(BM_SanitizeReceived)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
