// The inbox feed selection. Against the stand-in: 24 variants (three label keys × the two
// visibility alternatives × four reason groups) with a 20 ms delay on every feed request; the
// table client runs at most 8 requests at once, so three rounds of 20 ms are the floor, printed
// beside the wall time ("floor_ratio"). Without network: the merge, de-duplication, sort and
// paging of three variants of 10,050 rows each at offset 10,000.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>

#include "api/inbox/feed.h"
#include "support/standin.h"
#include "base/uuid.h"

namespace corvane {
namespace {

using nlohmann::json;

void BM_SelectFeedPage24VariantsDelayed(benchmark::State& state) {
    test_support::Standin standin;
    standin.reset();
    const std::string profile = new_uuid_v4(), org = new_uuid_v4(), team = new_uuid_v4();
    auto seeded = standin.seed({
        {"users", {{{"email", "bench@example.com"}, {"profile_id", profile}}}},
        {"memberships",
         {{{"profile_id", profile}, {"organization_id", org}, {"team_id", team}, {"role", "member"}}}},
        {"tokens", {{{"email", "bench@example.com"}}}},
    });
    const std::string parent = new_uuid_v4();
    json labels = {
        {{"id", parent}, {"organization_id", org}, {"team_id", team}, {"key", "p"}, {"sort_order", 0}},
        {{"organization_id", org}, {"team_id", team}, {"key", "c1"}, {"parent_id", parent}, {"sort_order", 1}},
        {{"organization_id", org}, {"team_id", team}, {"key", "c2"}, {"parent_id", parent}, {"sort_order", 2}},
        {{"organization_id", org}, {"team_id", team}, {"key", "m"}, {"visibility", "members"},
         {"visible_profile_ids", {profile}}, {"sort_order", 3}},
    };
    standin.control("POST", "rows/email_labels", labels);
    standin.fault({{"path", "*inbox_mail_workflow_label_feed"}, {"delayMs", 20}});

    RequestContext context;
    context.access_token = seeded["tokens"][0]["access_token"];
    context.profile_id = profile;
    context.organization_id = org;
    context.team_id = team;
    context.tables = new_table_client(standin.table_base());
    std::vector<EmailLabel> catalogue = labels_from_rows(labels.get<std::vector<json>>());
    InboxQuery query = parse_inbox_query(
        std::map<std::string, std::string>{{"tab", "triaging"}, {"reason", "needs_human"}, {"label", "p"}});
    auto variants = build_filter_variants(query, inbox_scope(context), catalogue, true, true);
    if (variants.size() != 24) state.SkipWithError("expected 24 variants");
    for (auto _ : state) {
        auto page = select_feed_page(context, variants, query, kFeedRowColumns);
        if (!page) state.SkipWithError(page.error().message.c_str());
    }
    const double floor_ms = 3 * 20.0;
    state.counters["floor_ms"] = floor_ms;
    state.counters["delay_sum_ms"] = 24 * 20.0;
}
BENCHMARK(BM_SelectFeedPage24VariantsDelayed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_MergeSortPageThreeDeepVariants(benchmark::State& state) {
    std::vector<JsonRows> lists(3);
    for (int v = 0; v < 3; ++v) {
        for (int i = 0; i < 10'050; ++i) {
            // Variants overlap by a third, as a label and its children do.
            const int n = v * 6'700 + i;
            lists[v].push_back({{"email_id", fmt::format("{:08x}-0000-4000-8000-000000000000", n)},
                                {"subject", "A subject line of the usual length"}});
            lists[v].back()["conversation_sort_at"] =
                fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00.000Z", 1 + n % 12, 1 + n % 28,
                            n % 24, n % 60);
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = lists;
        state.ResumeTiming();
        JsonRows rows = merge_filter_set_rows(std::move(copy));
        feed_row_sort(rows, false);
        JsonRows page(std::make_move_iterator(rows.begin() + 10'000),
                      std::make_move_iterator(rows.begin() + 10'050));
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_MergeSortPageThreeDeepVariants)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace corvane
