// Cutting a forward's attachments out of a large stored mail.
//
// BM_ForwardAttachmentsOf20MiB: `collect_forwarded_attachments` on a 20 MiB message with eight
// base64 attachments (rows in a real local database, none excluded) beside Debian's `ripmime`
// unpacking the same file into a scratch folder, in the same run. Reports both times and their
// ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "api/send/forward_attachments.h"
#include "app/migrations.h"
#include "base/base64.h"
#include "base/database.h"
#include "mail/store_message.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

constexpr std::size_t kAttachments = 8;
// A target rather than an exact size, which large_message() overshoots slightly because part
// headers are not counted in its sum.
constexpr std::size_t kMessageBytes = 20u << 20;

// Encodes in one go, then cuts the result into lines of 76 characters. Every line ends in CRLF,
// the last one too, so a boundary can follow directly. Empty input gives an empty string.
std::string wrapped_base64(const std::string& bytes) {
    const std::string flat = base64_encode(bytes);
    std::string out;
    // Two bytes of CRLF per 76 characters is 1/38 of the length, and the extra 2 covers a short
    // last line: 77 characters need 4 more bytes, and 77 / 38 + 2 is 4.
    out.reserve(flat.size() + flat.size() / 38 + 2);
    for (std::size_t i = 0; i < flat.size(); i += 76) {
        // append stops at the end of flat, so the last, shorter line needs no case of its own.
        out.append(flat, i, 76);
        out += "\r\n";
    }
    return out;
}

// A mail of about 20 MiB: a short text and eight attachments of mixed bytes.
std::string large_message() {
    // Base64 grows the bytes by 4/3 plus the line breaks (78 for every 57).
    const std::size_t per_file = kMessageBytes / kAttachments * 57 / 78;
    std::string raw =
        "Message-ID: <big-1@corvane.test>\r\nDate: Mon, 02 Mar 2026 01:30:00 +0000\r\n"
        "From: Bob <bob@corvane.test>\r\nTo: ann@corvane.test\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b-1\"\r\n\r\n--b-1\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nThe files.\r\n";
    for (std::size_t i = 0; i < kAttachments; ++i) {
        // per_file comes to 1,915,667 bytes, which wrap to 2,621,442, so eight parts reach just
        // over 20 MiB.
        std::string bytes(per_file, '\0');
        // Values stay within 0 to 250 and repeat every 251 bytes; file 0 starts 0, 131, 11. The i
        // * 7 shifts the start, so no two attachments hold the same bytes.
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 131 + i * 7) % 251);
        raw += "--b-1\r\nContent-Type: application/octet-stream; name=\"part-" + std::to_string(i) +
               ".bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"part-" +
               std::to_string(i) + ".bin\"\r\n\r\n" + wrapped_base64(bytes);
    }
    return raw + "--b-1--\r\n";
}

void BM_ForwardAttachmentsOf20MiB(benchmark::State& bench) {
    test_support::TempDir scratch;
    auto migrated = run_migrations(scratch.path() / "quillnest.db");
    if (!migrated) {
        bench.SkipWithError(migrated.error().full_text().c_str());
        return;
    }
    auto db = open_database(*migrated);
    const std::string mailbox = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
    const std::string mail = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    (void)db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES ('" + mailbox +
                   "', 'ann@corvane.test', 't', 't')");
    const std::string raw = large_message();
    // The id passed last is the one collect_forwarded_attachments looks up below, so both calls
    // must use the same value.
    auto stored = store_fetched_messages(*db, mailbox, 1, FetchedMessage{raw, 1, std::nullopt, false}, mail);
    // Two checks: the call itself may fail, or it may succeed with a result that tests false.
    if (!stored || !*stored) {
        bench.SkipWithError("the message was not stored");
        return;
    }
    const auto file = scratch.path() / "message.eml";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before ripmime opens it.
    std::ofstream(file, std::ios::binary) << raw;
    const auto unpacked = scratch.path() / "ripmime";

    double ours_ms = 0, ripmime_ms = 0;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        auto attachments = collect_forwarded_attachments(*db, mail, raw, {});
        ours_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Checked after the clock is read, so the check costs nothing in ours_ms, and a run that
        // misses an attachment ends in an error instead of a flattering time.
        if (!attachments || attachments->size() != kAttachments) {
            bench.SkipWithError("the attachments were not all found");
            return;
        }
        benchmark::DoNotOptimize(attachments);

        // Keeps the peer's work out of the time the library reports for this benchmark; ripmime is
        // measured by its own clock below.
        bench.PauseTiming();
        // Each run unpacks into an empty folder, so files left by the run before cannot change
        // ripmime's work. This happens before peer_start and is not counted.
        std::filesystem::remove_all(unpacked);
        std::filesystem::create_directories(unpacked);
        const std::string command = "ripmime -i " + file.string() + " -d " + unpacked.string() + " --no-nameless";
        const auto peer_start = std::chrono::steady_clock::now();
        // The measured time includes starting a shell and the ripmime process, as well as writing
        // the files.
        const int status = std::system(command.c_str());
        ripmime_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - peer_start).count();
        if (status != 0) {
            bench.SkipWithError("ripmime failed");
            return;
        }
        bench.ResumeTiming();
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["ours_ms"] = ours_ms / runs;
    bench.counters["ripmime_ms"] = ripmime_ms / runs;
    // Both totals cover the same runs, so this equals the ratio of the averages. Below 1 means the
    // in-process way is faster: 50 ms against 200 ms gives 0.25.
    bench.counters["ratio"] = ours_ms / ripmime_ms;
    bench.counters["message_mib"] = static_cast<double>(raw.size()) / 1048576.0;
}
BENCHMARK(BM_ForwardAttachmentsOf20MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace corvane
