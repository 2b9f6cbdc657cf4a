// GET works (a paged page of 50 and the full todo mode over 1000 open works) and GET works/summary
// over the same works, through the scheme handler against the gateway stand-in. After each run the
// gateway requests it made are replayed one after another with libcurl on one connection, so the
// counters compare the handler's time with the time its own requests take on the wire:
// "ratio" = handler / replay and "beyond_ms" = handler − replay.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>

#include "api/works/works_world.h"

namespace corvane {
namespace {

// Opens the works fixture without a test runner and makes the members the benchmark needs public.
// open() comes first, then use_space and the seeding, and only then call().
class BenchWorld : public test_support::WorksWorld {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    using WorksWorld::call;
    using WorksWorld::forget_requests;
    using WorksWorld::org;
    using WorksWorld::sales;
    using WorksWorld::seed_rows;
    using WorksWorld::standin;
    using WorksWorld::use_space;
};

// 1000 open works of "Sales": two in three dated, owners among three team-mates, each with one
// summarised mail; and 200 closed ones.
void seed_works(BenchWorld& world) {
    // The profiles and memberships are seeded before the works, which name these ids as owners.
    // Work i belongs to owner i % 3, so the three shares are equal.
    std::vector<std::string> owners;
    for (int i = 0; i < 3; ++i) {
        const std::string id = new_uuid_v4();
        world.standin->seed({{"memberships", {{{"profile_id", id}, {"organization_id", world.org},
                                               {"team_id", world.sales}, {"role", "member"}}}},
                             {"rows", {{"profiles", {{{"id", id}, {"display_name", fmt::format("Mate {}", i)}}}}}}});
        owners.push_back(id);
    }
    nlohmann::json works = nlohmann::json::array(), mails = nlohmann::json::array(),
                   links = nlohmann::json::array();
    for (int i = 0; i < 1200; ++i) {
        const std::string id = new_uuid_v4(), mail = new_uuid_v4();
        // Minute and second come from i, giving each of the 1,200 works its own updated_at within
        // the hour: i = 125 becomes 00:02:05 and the last, i = 1199, becomes 00:19:59.
        nlohmann::json work = {{"id", id}, {"organization_id", world.org}, {"team_id", world.sales},
                               {"title", fmt::format("Invoice {}", i)}, {"next_step", "Pay"},
                               {"status", i < 1000 ? "todo" : "done"},
                               {"app_id", i % 4 == 0 ? nlohmann::json("bills") : nlohmann::json(nullptr)},
                               {"owner_profile_id", owners[std::size_t(i) % owners.size()]},
                               {"fields", {{"amount", i}}},
                               {"updated_at", fmt::format("2030-01-01T00:{:02}:{:02}.000Z", i / 60 % 60, i % 60)}};
        // Month stays within 1 to 9, so the literal 0 before it is right, and day within 1 to 28,
        // so the date exists in every month. i = 10 gives 2030-02-11; i = 9 is a multiple of 3 and
        // gets no due date.
        if (i % 3 != 0) work["due_at"] = fmt::format("2030-0{}-{:02}T00:00:00.000Z", 1 + i % 9, 1 + i % 28);
        works.push_back(work);
        mails.push_back({{"id", mail}, {"organization_id", world.org}, {"team_id", world.sales},
                         {"mailbox_id", "m"}, {"provider_message_id", mail}, {"deleted_at", nullptr},
                         {"ai_summary", fmt::format("Invoice {} is due soon", i)},
                         {"received_at", "2030-01-01T00:00:00.000Z"}, {"handling_state", "open"}});
        links.push_back({{"organization_id", world.org}, {"team_id", world.sales}, {"work_id", id}, {"email_id", mail}});
    }
    world.seed_rows("works", works);
    world.seed_rows("email_messages", mails);
    world.seed_rows("work_emails", links);
}

// libcurl treats a return value smaller than the bytes offered as a write error and aborts the
// transfer, so the full size is reported although nothing is kept.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Milliseconds to send the recorded GET requests again, in order, on one connection.
double replay_ms(const std::string& base_url, const nlohmann::json& requests) {
    // One handle serves the whole loop, which lets libcurl keep the connection open between
    // requests. A handle per request would add a connect to each and inflate the replay time.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    // The star turns off proxies for every host, so proxy settings in the environment cannot
    // redirect or slow the replay.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const auto start = std::chrono::steady_clock::now();
    for (const auto& request : requests) {
        if (request["method"] != "GET") continue;
        // The recorded query may come with or without its question mark: "limit=5" and "?limit=5"
        // both end as "?limit=5", and an empty one adds nothing.
        const std::string search = request["search"];
        const std::string url = base_url + request["path"].get<std::string>() +
                                (search.empty() || search[0] == '?' ? search : "?" + search);
        // libcurl copies each header string into the list but does not copy the list itself, so
        // the list must live until the transfer returns. It is freed after that, and the next turn
        // sets a new one before performing.
        curl_slist* headers = nullptr;
        for (const char* name : {"authorization", "prefer", "accept", "x-mail-session"})
            if (request["headers"].contains(name))
                headers = curl_slist_append(
                    headers, fmt::format("{}: {}", name, request["headers"][name].get<std::string>()).c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_perform(curl);
        curl_slist_free_all(headers);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    curl_easy_cleanup(curl);
    return std::chrono::duration<double, std::milli>(took).count();
}

// Shared body of the three benchmarks, each with a freshly seeded world. An items_expected of 0
// turns the item check off, for an answer that is not a list of works.
void run(benchmark::State& bench, const std::string& path, std::size_t items_expected) {
    BenchWorld world;
    world.open();
    world.use_space(world.sales);
    seed_works(world);
    (void)world.call("GET", path);  // warms the session and the connections

    double wall = 0, replay = 0, requests = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        world.forget_requests();
        bench.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto answer = world.call("GET", path);
        const auto took = std::chrono::steady_clock::now() - start;
        bench.PauseTiming();
        if (answer.status != 200) bench.SkipWithError(answer.body.dump().c_str());
        if (items_expected != 0 && answer.body["items"].size() != items_expected)
            bench.SkipWithError("unexpected number of items");
        // Taken before the replay starts, so the replay's own requests are neither counted nor
        // sent again.
        const auto sent = world.standin->requests("/api/*");
        requests += double(sent.size());
        wall += std::chrono::duration<double, std::milli>(took).count();
        replay += replay_ms(world.standin->url(), sent);
        bench.ResumeTiming();
    }
    const double runs = double(bench.iterations());
    bench.counters["wall_ms"] = wall / runs;
    bench.counters["replay_ms"] = replay / runs;
    bench.counters["ratio"] = wall / replay;
    // Averaged per iteration, unlike the ratio, where the number of runs cancels out. Totals of
    // 300 ms and 200 ms over 10 runs give beyond_ms 10 and ratio 1.5.
    bench.counters["beyond_ms"] = (wall - replay) / runs;
    bench.counters["requests"] = requests / runs;
}

void BM_WorksListPaged50(benchmark::State& bench) { run(bench, "works?limit=50", 50); }
// Expects the 1,000 open works only; seeing any of the 200 closed ones would change the count and
// fail the run.
void BM_WorksListFullTodo1000(benchmark::State& bench) { run(bench, "works", 1000); }
void BM_WorksSummary1000(benchmark::State& bench) { run(bench, "works/summary", 0); }

BENCHMARK(BM_WorksListPaged50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_WorksListFullTodo1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_WorksSummary1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace corvane
