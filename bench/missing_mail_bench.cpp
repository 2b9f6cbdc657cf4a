// `mark_inbox_missing` over 100,000 gateway rows of one mailbox in the stand-in (100 pages of
// 1000), every UID listed so nothing is written: the client's own time per page (its thread's
// CPU time, JSON reading and the UID checks included) beside the wall time, which adds the
// stand-in's answer time.
#include <benchmark/benchmark.h>

#include <ctime>

#include "mail/mail_records.h"
#include "support/api_world.h"

namespace corvane {
namespace {

constexpr int kRows = 100'000;
constexpr int kPage = 1000;

class MissingWorld : public test_support::ApiWorld {
public:
    void TestBody() override {}
    void open() {
        SetUp();
        seed_member("member");
        script_shell(shell_account("member"));
        sign_in_seeded();
    }
    using ApiWorld::organization_id;
    using ApiWorld::standin;
    using ApiWorld::state;
    using ApiWorld::team_id;
};

double thread_cpu_ms() {
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return at.tv_sec * 1e3 + at.tv_nsec / 1e6;
}

void BM_MarkInboxMissingOverAHundredThousandRows(benchmark::State& bench) {
    MissingWorld world;
    world.open();
    const std::string mailbox = "bench-mailbox";
    std::vector<std::uint32_t> uids;
    for (int start = 1; start <= kRows; start += 10'000) {
        nlohmann::json rows = nlohmann::json::array();
        for (int uid = start; uid < start + 10'000; ++uid) {
            rows.push_back({{"id", fmt::format("row-{:06}", uid)},
                            {"organization_id", world.organization_id},
                            {"team_id", world.team_id},
                            {"mailbox_id", mailbox},
                            {"provider_message_id", fmt::format("7:{}", uid)}});
            uids.push_back(static_cast<std::uint32_t>(uid));
        }
        world.standin->control("POST", "rows/email_messages", rows);
    }
    double cpu_ms = 0;
    for (auto _ : bench) {
        const double before = thread_cpu_ms();
        auto counts = mark_inbox_missing(mail_context(world.state), mailbox, 7, uids);
        cpu_ms += thread_cpu_ms() - before;
        if (!counts || counts->first != 0) {
            bench.SkipWithError(counts ? "rows were marked" : counts.error().message.c_str());
            return;
        }
    }
    bench.counters["client_cpu_ms_per_page"] =
        cpu_ms / static_cast<double>(bench.iterations()) / (kRows / kPage);
}
BENCHMARK(BM_MarkInboxMissingOverAHundredThousandRows)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace corvane
