// Fetching 2,000 messages from a local Dovecot over implicit TLS: our session in batches of 20
// (what a sync pass asks for at a time) and in one command, beside curl's IMAP (one process,
// one connection, one FETCH per message) and mbsync (pulls the folder into a Maildir) in the
// same run. The ratios against the peers are printed when the run ends.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/dovecot_fixture.h"
#include "fixtures/test_certs.h"
#include "mail/imap_commands.h"
#include "mail/imap_session.h"
#include "mail/net.h"

namespace corvane {
namespace {

// Measures how fast one mailbox can be read by three clients that share a single mail server. The
// first benchmark to call peer() starts the server, fills the mailbox and installs the network
// hooks; later ones reuse all of it, so every client reads the same bytes. Each benchmark times
// its own runs and hands the mean seconds to report(), which sets the counters and stores the rate
// in the global rates. The ratios are printed from that object's destructor at process exit, once
// all the benchmarks have run.
constexpr int kMessages = 2000;
const char* const kUser = "bench@corvane.test";
const char* const kPassword = "bench-pw";

// A deterministic mix of plain notes and messages with a base64 attachment, 2 KB to about 60 KB.
std::string bench_message(int n) {
    std::string m = fmt::format(
        "From: Sender {0} <sender{0}@example.net>\r\nTo: {1}\r\nSubject: Benchmark note {0}\r\n"
        "Date: Tue, 2 Jan 2025 03:04:05 +0000\r\nMessage-ID: <bench-{0}@example.net>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n",
        n, kUser);
    // Between 25 and 424 lines, depending on n alone: message 1 gets 25 + 37 = 62, and message 11
    // gets 25 + 407 % 400 = 32.
    const int lines = 25 + (n * 37) % 400;
    for (int i = 0; i < lines; ++i) {
        m += fmt::format("Line {} of note {}: the quick brown fox jumps over the lazy dog.\r\n", i, n);
    }
    // One message in five grows by 300 further lines, appended directly to the text body.
    if (n % 5 == 0) {
        for (int i = 0; i < 300; ++i) {
            m += "QmVuY2htYXJrIGF0dGFjaG1lbnQgYnl0ZXMgdGhhdCBkbyBub3QgbWVhbiBhbnl0aGluZy4=\r\n";
        }
    }
    return m;
}

struct Peer {
    std::unique_ptr<testing::DovecotFixture> dovecot;
    std::uint64_t total_bytes = 0;
    std::filesystem::path scratch;
};

Peer& peer() {
    // Built once, on the first call. Callers fetch it before their timed loop, so neither the
    // delivery nor the first indexing counts towards a measurement.
    static Peer p = [] {
        Peer made;
        made.dovecot = std::make_unique<testing::DovecotFixture>(
            std::vector<testing::DovecotUser>{{kUser, kPassword}});
        std::vector<std::string> messages;
        for (int i = 0; i < kMessages; ++i) {
            messages.push_back(bench_message(i));
            // Counted from the generated text, so that a fetch can be checked byte for byte in
            // total; a generator that varied between calls would break that check.
            made.total_bytes += messages.back().size();
        }
        made.dovecot->deliver_to_maildir(kUser, messages);
        made.scratch = made.dovecot->folder() / "bench";
        std::filesystem::create_directories(made.scratch);
        net::set_trust_hook(testing::test_certs().ca_file);
        // Whatever the host name, the answer is loopback with the requested port. Our session can
        // thus connect to imap.corvane.test, a name that has no public address. The peers are
        // separate processes which this hook does not reach, so they are given the address in
        // their own settings.
        net::set_resolver_hook([](const std::string&, std::uint16_t port)
                                   -> Result<std::vector<net::SocketAddress>> {
            return std::vector<net::SocketAddress>{*net::SocketAddress::from_ip("127.0.0.1", port)};
        });
        // The first access indexes the new Maildir; keep that out of every measurement.
        auto session = imap_connect(ImapConnectParams{"imap.corvane.test", kUser, kPassword,
                                                      made.dovecot->imaps_port(), true});
        if (!session || !imap_select_folder(*session, "INBOX") ||
            imap_list_all_uids(*session)->size() != kMessages) {
            std::fprintf(stderr, "benchmark mailbox not ready\n");
            std::abort();
        }
        (void)imap_fetch_messages(*session, *imap_list_all_uids(*session));
        return made;
    }();
    return p;
}

// Best messages per second of each contender, for the closing ratios.
struct Rates {
    std::map<std::string, double> best;
    void record(const std::string& name, double rate) {
        // The first lookup of a name inserts 0, so its first positive rate is stored. With
        // repetitions, the highest of their means stays.
        if (rate > best[name]) best[name] = rate;
    }
    ~Rates() {
        if (best.empty()) return;
        std::printf("\nIMAP fetch of %d messages, messages/s (best run):\n", kMessages);
        for (const auto& [name, rate] : best) std::printf("  %-22s %10.0f\n", name.c_str(), rate);
        for (const char* ours : {"corvane batches of 20", "corvane one FETCH"}) {
            for (const char* theirs : {"curl", "mbsync"}) {
                // The names must match those passed to report() exactly. A contender that was
                // filtered out or failed has no entry, and its ratios are left out instead of
                // dividing by zero. A ratio above 1 means ours was faster: 30,000 against 10,000
                // messages/s prints 3.00.
                if (best.count(ours) && best.count(theirs) && best[theirs] > 0) {
                    std::printf("  %s / %s = %.2f\n", ours, theirs, best[ours] / best[theirs]);
                }
            }
        }
    }
};
Rates rates;

// Takes the mean wall time of one whole run, not the total over the iterations. At 0.5 s per run,
// 2,000 messages give 4,000 msgs_per_s. Call it only after a successful run, since the rate also
// enters the closing ratios.
void report(benchmark::State& state, const std::string& name, double seconds_per_run) {
    const Peer& p = peer();
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(p.total_bytes));
    state.counters["msgs_per_s"] = kMessages / seconds_per_run;
    state.counters["MB_per_s"] = p.total_bytes / 1e6 / seconds_per_run;
    rates.record(name, kMessages / seconds_per_run);
}

void BM_CorvaneFetch(benchmark::State& state) {
    Peer& p = peer();
    const std::size_t batch = static_cast<std::size_t>(state.range(0));
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Connecting, logging in and listing the UIDs are part of the timed run, because the peers
        // also start from nothing in each of theirs.
        auto session = imap_connect(ImapConnectParams{"imap.corvane.test", kUser, kPassword,
                                                      p.dovecot->imaps_port(), true});
        if (!session) return state.SkipWithError(session.error().full_text().c_str());
        (void)imap_select_folder(*session, "INBOX");
        auto uids = imap_list_all_uids(*session);
        std::size_t bytes = 0, count = 0;
        // A batch of 20 makes 100 fetch commands for 2,000 messages, and a batch of 2,000 makes
        // one. The upper bound is clipped to the list's end, so a count that is not a multiple of
        // the batch stays in range.
        for (std::size_t i = 0; i < uids->size(); i += batch) {
            std::vector<std::uint32_t> part(uids->begin() + static_cast<long>(i),
                                            uids->begin() + static_cast<long>(std::min(uids->size(), i + batch)));
            auto fetched = imap_fetch_messages(*session, part);
            if (!fetched) return state.SkipWithError(fetched.error().full_text().c_str());
            for (const auto& m : *fetched) bytes += m.raw.size();
            count += fetched->size();
        }
        (void)session->command("LOGOUT");
        // A short or altered fetch would look fast, so it fails the benchmark. Returning here also
        // skips report() and keeps the rate out of the ratios.
        if (count != kMessages || bytes != p.total_bytes) {
            return state.SkipWithError("fetched messages differ from those delivered");
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, batch == 20 ? "corvane batches of 20" : "corvane one FETCH",
           total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CorvaneFetch)->Arg(20)->Arg(kMessages)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a shell command `runs` times; the wall time per run, or a negative value on failure.
double time_command(benchmark::State& state, const std::string& command) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("peer command failed: " + command).c_str());
            // Negative, so that callers testing for seconds > 0 report nothing after a failure.
            return -1;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total / static_cast<double>(state.iterations());
}

void BM_CurlFetch(benchmark::State& state) {
    Peer& p = peer();
    const std::string port = std::to_string(p.dovecot->imaps_port());
    // curl expands the [1-2000] range itself, one transfer for each UID, which relies on the fresh
    // mailbox numbering its messages from 1. The single quotes keep the shell from interpreting
    // the brackets and the semicolon.
    const std::string command = fmt::format(
        "curl -s --fail --cacert '{}' --resolve imap.corvane.test:{}:127.0.0.1 "
        "--user '{}:{}' 'imaps://imap.corvane.test:{}/INBOX/;UID=[1-{}]' >/dev/null",
        testing::test_certs().ca_file.string(), port, kUser, kPassword, port, kMessages);
    const double seconds = time_command(state, command);
    if (seconds > 0) report(state, "curl", seconds);
}
BENCHMARK(BM_CurlFetch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MbsyncFetch(benchmark::State& state) {
    Peer& p = peer();
    const auto home = p.scratch / "mbsync";
    const auto conf = p.scratch / "mbsyncrc";
    // The temporary stream is closed at the end of this statement, so the configuration is
    // complete on disk before mbsync reads it.
    std::ofstream(conf) << fmt::format(
        "FSync no\n\nIMAPAccount bench\nHost localhost\nPort {}\nUser {}\nPass {}\nSSLType IMAPS\n"
        "CertificateFile {}\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\n"
        "Path {}/\nInbox {}/inbox\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns INBOX\n"
        "Create Near\nSync Pull\nSyncState *\n",
        p.dovecot->imaps_port(), kUser, kPassword, testing::test_certs().ca_file.string(),
        home.string(), home.string());
    // Each run starts from an empty local store, so every message crosses the wire; without
    // fsync, so that the disk does not dominate what is measured.
    const std::string command = fmt::format("rm -rf '{0}' && mkdir -p '{0}' && mbsync -q -c '{1}' bench",
                                            home.string(), conf.string());
    const double seconds = time_command(state, command);
    if (seconds > 0) report(state, "mbsync", seconds);
}
BENCHMARK(BM_MbsyncFetch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
