// Opening a 1 MB HTML newsletter (the scale store's shape, stored through the sync's own store
// path into a migrated quillnest.db): the body request made into its HTTP answer the first time
// (cleaned; the cleaned HTML is kept on the pool behind the answer) and the second time (read
// back), beside gumbo's own parse of the same HTML bytes in the same run, the peer the first open
// is held to. Counters:
// "first_ms", "again_ms", "parse_ms" (gumbo alone), "bounded_parse_ms" (our bounded parse of the
// cleaner, for reading where the first open's time goes), "first_per_parse", and the store's
// growth per kept body: "kept_kb" beside "body_kb", the HTML the row holds.
// target: BM_OpenLargeNewsletter again_ms <= 20 ms
// target: BM_OpenLargeNewsletter first_ms / parse_ms <= 1.2
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "api/emails/source.h"
#include "api/http.h"
#include "app/migrations.h"
#include "base/database.h"
#include "mail/html_tree.h"
#include "runtime/worker_pool.h"
#include "mail_store_fixture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_OpenLargeNewsletter(benchmark::State& bench) {
    test_support::TempDir dir;
    const auto path = *run_migrations(dir.path() / "quillnest.db");
    // Mail 70 of the store's pattern is its first 1 MB newsletter.
    bench_support::fill_mail_store(path, 100);
    AppState state;
    state.db_path = std::make_shared<const std::filesystem::path>(path);
    // As the program runs it: the kept copy is written on the pool, behind the answer.
    state.blocking_pool = std::make_shared<WorkerPool>("bench", 2);
    std::string id, html;
    {
        auto db = open_database(path);
        auto big = db->prepare(
            "SELECT id, body_html FROM email_messages WHERE length(body_html) > 1000000 LIMIT 1");
        if (!big || big->step().value_or(Stmt::Step::done) != Stmt::Step::row)
            return bench.SkipWithError("no 1 MB newsletter in the store");
        id = big->column_text(0);
        html = big->column_text(1);
    }
    auto open = [&] {
        const HttpResponse answer = build_response(get_email_body(state, id));
        if (answer.status != 200 || answer.body.size() < html.size() / 2)
            bench.SkipWithError("no body");
        benchmark::DoNotOptimize(answer);
    };

    std::vector<double> first, again, parse, bounded;
    for (auto _ : bench) {
        {
            auto db = open_database(path);
            (void)db->exec("DELETE FROM email_clean_bodies");
        }
        auto start = Clock::now();
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        parse.push_back(ms_since(start));

        start = Clock::now();
        benchmark::DoNotOptimize(parse_html_document(html));
        bounded.push_back(ms_since(start));

        start = Clock::now();
        open();
        first.push_back(ms_since(start));
        // The second open is timed once the copy is kept.
        while (true) {
            auto db = open_database(path);
            auto kept = db->prepare("SELECT count(*) FROM email_clean_bodies");
            if (kept && kept->step() && kept->column_int64(0) > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        start = Clock::now();
        open();
        again.push_back(ms_since(start));
    }
    bench.counters["first_ms"] = median(first);
    bench.counters["again_ms"] = median(again);
    bench.counters["parse_ms"] = median(parse);
    bench.counters["bounded_parse_ms"] = median(bounded);
    bench.counters["first_per_parse"] = median(first) / median(parse);
    auto db = open_database(path);
    auto kept = db->prepare("SELECT sum(size_bytes) FROM email_clean_bodies");
    if (kept && kept->step()) bench.counters["kept_kb"] = double(kept->column_int64(0)) / 1024;
    bench.counters["body_kb"] = double(html.size()) / 1024;
}
BENCHMARK(BM_OpenLargeNewsletter)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

}  // namespace
}  // namespace corvane
