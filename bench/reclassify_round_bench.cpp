// One reclassification round of 300 candidates (one job label key, 320 matching mails, so the
// round stops at its 300 cap after 20 pages) with the stand-in's ORL answering after 100 ms.
// Bound: 20 pages x 4 waves of four workers x 100 ms = 8 s; target under 9 s. Reports the
// round's wall time and the gateway requests per page.
// target: BM_ReclassifyRoundOf300 wall_ms <= 9000 ms
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/label_ai/orl_reclassify.h"
#include "base/time_text.h"
#include "support/email_world.h"

namespace corvane {
namespace {

// Has to stay above 300: the check after the round accepts exactly 300 updates, so with 300 or
// fewer mails the cap would no longer be what ends the round.
constexpr int kMails = 320;
// A page is 300 / 20 = 15 mails, which four workers take as 4 + 4 + 4 + 3. That is four waves, or
// 400 ms a page at this latency.
constexpr int kLatencyMs = 100;

// Makes the test fixture usable as a plain object: the empty TestBody satisfies GoogleTest's pure
// virtual, and the using lines make the inherited members public. open() has to run before
// anything else touches the world.
class RoundWorld : public test_support::EmailWorld {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    std::string role() const override { return "team_admin"; }
    using EmailWorld::organization_id;
    using EmailWorld::seed_mail;
    using EmailWorld::standin;
    using EmailWorld::state;
    using EmailWorld::team_id;
};

void BM_ReclassifyRoundOf300(benchmark::State& bench) {
    RoundWorld world;
    world.open();
    world.standin->control("POST", "rows/email_labels",
                           {{"organization_id", world.organization_id}, {"team_id", world.team_id},
                            {"key", "k_new"}, {"name", "New"}, {"enabled", true}});
    nlohmann::json mails = nlohmann::json::array(), answers = nlohmann::json::array();
    // Ids run from m0000 to m0319. The shared "m" prefix is what the reset in the loop matches on.
    for (int i = 0; i < kMails; ++i) {
        const std::string id = fmt::format("m{:04}", i);
        mails.push_back({{"id", id}, {"organization_id", world.organization_id},
                         {"team_id", world.team_id}, {"subject", "Hello"},
                         {"processing_status", "completed"}, {"ai_labels", {"k_old"}}});
        // Every answer moves its mail from k_old to k_new, so a mail handled once no longer
        // carries the label the job looks for.
        answers.push_back({{"email_id", id}, {"latency_ms", kLatencyMs},
                           {"classification", {{"key", "k_new"}}}});
    }
    world.standin->control("POST", "rows/email_messages", mails);
    world.standin->seed({{"rows", {{"orl_classify_answers", answers}}}});
    const SysTime t0 = std::chrono::system_clock::now() - std::chrono::seconds(60);
    double wall_ms = 0, requests = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        // Puts k_old back on the mails an earlier pass relabelled; without it a second pass would
        // find only the 20 left over. %25 is the URL-encoded %, so the pattern is m%.
        world.standin->control("PATCH", "rows/email_messages?id.like=m%25", {{"ai_labels", {"k_old"}}});
        {
            // The block closes this connection before the round starts. Old jobs are deleted
            // first, so each pass begins with one fresh job.
            auto db = open_database(*world.state.db_path);
            (void)db->exec(fmt::format(
                "DELETE FROM orl_reclassify_jobs; INSERT INTO orl_reclassify_jobs (team_id, "
                "organization_id, label_keys, subjects, include_untagged, created_at, updated_at) "
                "VALUES ('{}', '{}', '[\"k_old\"]', '[]', 0, '{}', '{}')",
                world.team_id, world.organization_id, format_rfc3339_millis(t0),
                format_rfc3339_millis(t0)));
        }
        (void)gateway_request_context(world.state);
        // Cleared last, so that requests sent by the set-up above stay out of the count.
        world.standin->control("DELETE", "requests");
        bench.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const std::size_t updated = run_reclassify_round(world.state);
        const auto took = std::chrono::steady_clock::now() - start;

        bench.PauseTiming();
        if (updated != 300) bench.SkipWithError(fmt::format("updated {}", updated).c_str());
        wall_ms += std::chrono::duration<double, std::milli>(took).count();
        requests += static_cast<double>(world.standin->requests("/api/*").size());
        bench.ResumeTiming();
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["wall_ms"] = wall_ms / runs;
    // Requests made once per round are spread over the 20 pages too, so the figure can be
    // fractional.
    bench.counters["table_requests_per_page"] = requests / runs / 20;
}
BENCHMARK(BM_ReclassifyRoundOf300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
