// The tidy estimate and the remote count. (1) With every count of the stand-in answering after
// 100 ms, the estimate's wall time beside the bound of two rounds (nine counts at once, then two
// edge reads at once: 2 × 100 ms); target: within 300 ms. (2) Over 100,000 stand-in mails, each of
// the nine counts stays one request (read back from the stand-in's log) and its wall time.
// (3) The remote count over six Dovecot mailboxes beside one, with the processor time of this
// process and of Dovecot's processes during each. The six are counted at once, one connection
// each. Dovecot runs here as a busy server does, with login and mail processes started ahead and
// reused (the fixture's warm pools): started per connection, its master starts them one after
// another, 24 to 32 ms of processor each (a login process, the TLS set-up, an imap process),
// and on many cores that serial start, not our count, set the six's wall (2.1 times the bound on
// 14 cores). With the pools Dovecot spends about 5 ms on a connection. Targets: the six within
// 1.5 times the longer of the one and the processor bound, all processor time of the six over
// the usable cores ("wall_over_bound"; 1.1 to 1.25 on two cores; "ratio", six over one, kept as
// a figure); our processor time for the six within six times the one's (nothing of ours grows
// beyond one count's work per mailbox).
// target: BM_TidyEstimateSlowCounts wall_ms <= 300 ms
// target: BM_TidyRemoteCountSixMailboxes wall_over_bound <= 1.5
// target: BM_TidyRemoteCountSixMailboxes six_ours_cpu_ms / one_ours_cpu_ms <= 6
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include "api/tidy/estimate.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/net_hooks.h"
#include "tidy_bench_world.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class EstimateWorld : public TidyBenchWorld {
public:

    void mails(int count) {
        for (int done = 0; done < count; done += 10'000) {
            nlohmann::json rows = nlohmann::json::array();
            for (int i = done; i < std::min(count, done + 10'000); ++i)
                rows.push_back({{"id", fmt::format("00000000-0000-4000-8000-{:012}", i)},
                                {"organization_id", organization_id}, {"team_id", team_id},
                                {"processing_status", i % 3 == 0 ? "failed" : "completed"},
                                {"ai_labels", nlohmann::json::array()}, {"labels_edited_at", nullptr},
                                {"ai_processed_at", nullptr}, {"handling_state", "open"},
                                {"state_actor_type", "ai"}, {"mailbox_id", "mb-1"},
                                {"received_at", fmt::format("2026-{:02}-01T08:00:00.000Z", 1 + i % 12)}});
            standin->seed({{"rows", {{"email_messages", rows}}}});
        }
    }
};

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Processor time used so far, in ms: this process's (every thread) and the mail server's.
struct Cpu {
    double ours = 0;
    double dovecot = 0;
    Cpu& operator+=(const Cpu& other) {
        ours += other.ours;
        dovecot += other.dovecot;
        return *this;
    }
    Cpu operator-(const Cpu& other) const { return {ours - other.ours, dovecot - other.dovecot}; }
};

Cpu cpu_now(const testing::DovecotFixture& dovecot) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {ms(usage.ru_utime) + ms(usage.ru_stime),
            std::chrono::duration<double, std::milli>(dovecot.cpu_time()).count()};
}

const std::vector<std::string> kAllSteps = {"relabel", "analyze", "group"};

void BM_TidyEstimateSlowCounts(benchmark::State& bench) {
    EstimateWorld world;
    world.open();
    world.mails(50);
    world.standin->fault({{"path", "*/email_messages"}, {"method", "GET"}, {"delayMs", 100}});
    const RequestContext context = world.context();
    double wall = 0;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        auto estimate = build_tidy_estimate(world.state, context, kAllSteps, TidyScope{});
        wall += ms_since(start);
        if (!estimate) bench.SkipWithError("the estimate failed");
    }
    bench.counters["wall_ms"] = wall / static_cast<double>(bench.iterations());
    bench.counters["bound_ms"] = 200;
}
BENCHMARK(BM_TidyEstimateSlowCounts)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TidyEstimateOverManyMails(benchmark::State& bench) {
    EstimateWorld world;
    world.open();
    world.mails(100'000);
    const RequestContext context = world.context();
    double wall = 0;
    std::size_t requests = 0;
    for (auto _ : bench) {
        world.standin->control("DELETE", "requests");
        const auto start = std::chrono::steady_clock::now();
        auto estimate = build_tidy_estimate(world.state, context, kAllSteps, TidyScope{});
        wall += ms_since(start);
        if (!estimate || (*estimate)["scope"] != 100'000) bench.SkipWithError("the estimate failed");
        requests += world.standin->requests("*/email_messages").size();
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["wall_ms"] = wall / runs;
    // Nine counts (the group ones are 0 without a request: no mailbox here) and two edge reads.
    bench.counters["requests"] = static_cast<double>(requests) / runs;
}
BENCHMARK(BM_TidyEstimateOverManyMails)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TidyRemoteCountSixMailboxes(benchmark::State& bench) {
    EstimateWorld world;
    world.open();
    testing::ScopedNetHooks hooks;
    std::vector<testing::DovecotUser> users;
    for (int i = 0; i < 6; ++i) users.push_back({fmt::format("u{}@corvane.test", i), fmt::format("pw{}", i)});
    testing::DovecotFixture dovecot(users, std::chrono::seconds(900), 8);
    std::vector<std::string> notes;
    for (int n = 0; n < 200; ++n)
        notes.push_back(fmt::format("From: s@corvane.test\r\nSubject: Old {0}\r\nMessage-ID: <b-{0}@corvane.test>\r\n\r\nB\r\n", n));
    std::vector<MailAccountRow> rows;
    for (int i = 0; i < 6; ++i) {
        dovecot.deliver_to_maildir(users[i].name, notes, 1'760'000'000);
        rows.push_back(MailAccountRow{fmt::format("mb-{}", i), users[i].name, "active", users[i].password,
                                      nlohmann::json{{"host", "imap.corvane.test"}, {"port", dovecot.imaps_port()},
                                                     {"secure", true}, {"smtpHost", "smtp.corvane.test"},
                                                     {"smtpPort", 465}, {"smtpSecurity", "tls"}}});
    }
    world.state.mail_accounts->set_mail_accounts("key", rows);
    const RequestContext context = world.context();
    TidyScope one;
    one.mailbox_ids = {"mb-0"};
    double single = 0, six = 0;
    Cpu single_cpu, six_cpu;
    // Every process of the pools has served once, as on a server that has been up a while.
    (void)count_remote_unfetched_mails(world.state, context, TidyScope{}, true, true);
    for (auto _ : bench) {
        // The processor times are read outside the timed part: reading them walks /proc.
        Cpu before = cpu_now(dovecot);
        auto start = std::chrono::steady_clock::now();
        const RemoteCount alone = count_remote_unfetched_mails(world.state, context, one, true, true);
        single += ms_since(start);
        single_cpu += cpu_now(dovecot) - before;
        before = cpu_now(dovecot);
        start = std::chrono::steady_clock::now();
        const RemoteCount all = count_remote_unfetched_mails(world.state, context, TidyScope{}, true, true);
        six += ms_since(start);
        six_cpu += cpu_now(dovecot) - before;
        if (alone.missing != 200 || all.missing != 1200) bench.SkipWithError("the count is off");
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["one_mailbox_ms"] = single / runs;
    bench.counters["six_mailboxes_ms"] = six / runs;
    bench.counters["ratio"] = six / single;
    // Processor time per count, ours (this process) and the server's (all its processes).
    bench.counters["one_ours_cpu_ms"] = single_cpu.ours / runs;
    bench.counters["six_ours_cpu_ms"] = six_cpu.ours / runs;
    bench.counters["one_dovecot_cpu_ms"] = single_cpu.dovecot / runs;
    bench.counters["six_dovecot_cpu_ms"] = six_cpu.dovecot / runs;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = ::sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
    const double bound = std::max(single, (six_cpu.ours + six_cpu.dovecot) / usable);
    bench.counters["cores"] = usable;
    bench.counters["wall_over_bound"] = six / bound;
}
BENCHMARK(BM_TidyRemoteCountSixMailboxes)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
