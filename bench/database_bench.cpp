// The stable mail id is computed once per stored message inside the sync pass's write
// transaction; migrating an empty file is the first thing a new installation waits for.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "mail/mail_id.h"
#include "app/migrations.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A header block of the size and shape a mailing-list or newsletter mail arrives with
// (about 3 KB: routing, authentication results, folded recipients).
std::string realistic_header() {
    std::string h;
    for (int i = 0; i < 8; ++i) {
        h += "Received: from mail-" + std::to_string(i) +
             ".example.net (mail.example.net [203.0.113.7])\r\n"
             "\tby mx.example.org (Postfix) with ESMTPS id 4Xy" +
             std::to_string(i) +
             "Zq\r\n\tfor <ann@example.org>; Tue, 2 Jan 2025 03:04:05 +0000\r\n";
    }
    h += "ARC-Seal: i=1; a=rsa-sha256; t=1735787045; cv=none; d=example.net; s=arc-2024;\r\n"
         "\tb=Qm9ndXMgc2lnbmF0dXJlIGRhdGEgZm9yIGJlbmNobWFya2luZyBvbmx5IG5vdCByZWFs\r\n";
    h += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=sel;\r\n"
         "\th=from:to:cc:subject:date:message-id; "
         "bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
         "\tb=U2lnbmF0dXJlIGJ5dGVzIHRoYXQgZG8gbm90IG1hdHRlciBmb3IgdGhlIGlk\r\n";
    h += "From: \"Example Newsletter\" <news@example.net>\r\n";
    h += "To: \"Ann Example\" <ann@example.org>, \"Bob Example\" <bob@example.org>,\r\n"
         "\t\"Carol Example\" <carol@example.org>\r\n";
    h += "Cc: team@example.org\r\n";
    h += "Subject: =?UTF-8?B?5pys5pyI566A5oql77ya5LiA5Lu95b6I6ZW/55qE5qCH6aKY?=\r\n";
    h += "Date: Tue, 2 Jan 2025 03:04:05 +0000\r\n";
    h += "Message-ID: <CAF=Xy7Zq+4example.1735787045@mail.example.net>\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "Content-Type: multipart/mixed; boundary=\"000000000000abcdef\"\r\n";
    h += "List-Unsubscribe: <mailto:unsubscribe@example.net>, <https://example.net/u/1>\r\n";
    h += "\r\n";
    return h;
}

// Arg: body size in bytes. Bytes processed count the header block only, so equal MB/s across
// body sizes shows that the body is not read.
void BM_DeriveMailId(benchmark::State& state) {
    const std::string header = realistic_header();
    std::string raw = header;
    raw.append(std::size_t(state.range(0)), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(derive_mail_id(raw, "2025-01-02T03:04:05Z"));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(header.size()));
    state.counters["raw_bytes"] = double(raw.size());
}
BENCHMARK(BM_DeriveMailId)->Arg(0)->Arg(1 << 20)->Arg(32 << 20);

// One full start-up migration of a new, empty file (all 15 versions and the profile row).
void BM_MigrateEmptyDatabase(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path dir = pattern;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path path = dir / ("quillnest-" + std::to_string(n++) + ".db");
        state.ResumeTiming();
        auto migrated = run_migrations(path);
        if (!migrated) state.SkipWithError(migrated.error().full_text().c_str());
        state.PauseTiming();
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix, ignored);
        state.ResumeTiming();
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(BM_MigrateEmptyDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
