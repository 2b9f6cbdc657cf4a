// GET inbox as the page asks it: tab "triaging" with the reason "needs_human" and a label with
// two sub-labels in a space that also has a members-only label (3 keys × 2 visibility
// alternatives × 4 reason groups = 24 variants), a page of 50, every gateway request delayed by
// 20 ms, on a local database holding 100,000 mails. Printed beside the wall time: the sum of all
// requests' delays, and the critical path: each dependent stage's requests in rounds of at most
// 8 (the table client's slots) times 20 ms. "local_ms" is the time of the stages that make no
// gateway request (local previews, building the list, the answer), read from the "[TIMING]" line.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>

#include "api/inbox/list.h"
#include "api/labels/catalogue.h"
#include "base/timing.h"
#include "support/inbox_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

constexpr int kDelayMs = 20;
constexpr int kLocalMails = 100'000;

class ListWorld : public test_support::InboxWorld {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    using InboxWorld::inbox_mail;
    using InboxWorld::mailbox_id;
    using InboxWorld::mirror;
    using InboxWorld::organization_id;
    using InboxWorld::profile_id;
    using InboxWorld::standin;
    using InboxWorld::state;
    using InboxWorld::team_id;
};

// Milliseconds of a stage in a "[TIMING]" line: "<stage> <ms>", or 0 when absent.
double stage_ms(const std::string& line, const std::string& stage) {
    auto at = line.find(stage + " ");
    if (at == std::string::npos) return 0;
    return std::atof(line.c_str() + at + stage.size() + 1);
}

void BM_InboxList24VariantsDelayed(benchmark::State& bench) {
    ListWorld world;
    world.open();
    world.mirror(world.mailbox_id, "sales@example.com", "connected", world.team_id);
    const std::string parent = new_uuid_v4();
    const std::string org = world.organization_id, team = world.team_id;
    world.standin->control(
        "POST", "rows/email_labels",
        {{{"id", parent}, {"organization_id", org}, {"team_id", team}, {"key", "p"}, {"sort_order", 0}},
         {{"organization_id", org}, {"team_id", team}, {"key", "c1"}, {"parent_id", parent}, {"sort_order", 1}},
         {{"organization_id", org}, {"team_id", team}, {"key", "c2"}, {"parent_id", parent}, {"sort_order", 2}},
         {{"organization_id", org}, {"team_id", team}, {"key", "m"}, {"visibility", "members"},
          {"visible_profile_ids", {world.profile_id}}, {"sort_order", 3}}});
    std::vector<std::string> listed;
    for (int i = 0; i < 60; ++i) {
        static const char* keys[] = {"p", "c1", "c2"};
        listed.push_back(world.inbox_mail(
            fmt::format("2026-03-01T{:02}:{:02}:00.000Z", i / 60, i % 60),
            {{"ai_labels", {keys[i % 3]}}, {"processing_status", "completed"}},
            {{"effective_display_state", "triaging"}}));
    }
    {
        auto db = open_database(*world.state.db_path);
        auto tx = begin_immediate(*db);
        auto insert = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, body_preview, "
            "received_at, created_at) VALUES (?1, ?2, 'INBOX', 1, ?3, ?4, 't', 't')");
        for (int i = 0; i < kLocalMails; ++i) {
            insert->reset();
            const std::string id = i < int(listed.size()) ? listed[std::size_t(i)]
                                                          : fmt::format("{:08x}-0000-4000-8000-000000000000", i);
            (void)insert->bind_all(id, world.mailbox_id, i, std::string("A preview of the mail body."));
            (void)insert->run();
        }
        (void)tx->commit();
    }
    ApiRequest request;
    request.method = "GET";
    request.segments = {"inbox"};
    request.query = {{"tab", "triaging"}, {"reason", "needs_human"}, {"label", "p"}, {"limit", "50"}};
    const auto now = [] { return std::chrono::system_clock::now(); };
    (void)build_response(list_inbox(world.state, request, now));  // warms the session and memos

    force_timing_for_tests(true);
    double wall = 0, delays = 0, critical = 0, local = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        world.standin->control("DELETE", "requests");
        world.standin->fault({{"path", "/api/*"}, {"delayMs", kDelayMs}});
        test_support::LogCapture log;
        bench.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        auto reply = list_inbox(world.state, request, now);
        const auto took = std::chrono::steady_clock::now() - start;

        bench.PauseTiming();
        const auto answer = build_response(reply);
        if (answer.status != 200) bench.SkipWithError(answer.body.c_str());
        const auto items = nlohmann::json::parse(answer.body)["items"];
        if (items.size() != 50) bench.SkipWithError("expected a page of 50");
        // Later stages (work links, read marks, extra rows) are one round each; the rest is the
        // parallel wave of the seven tasks.
        const auto requests = world.standin->requests("/api/*");
        std::size_t wave = 0, later_stages = 2;
        for (const auto& r : requests) {
            const std::string path = r["path"];
            wave += path.find("work_emails") == std::string::npos &&
                    path.find("email_read_states") == std::string::npos;
        }
        critical += double((wave + 7) / 8 + later_stages) * kDelayMs;
        delays += double(requests.size()) * kDelayMs;
        wall += std::chrono::duration<double, std::milli>(took).count();
        std::string line;
        for (const auto& l : log.lines())
            if (l.find("[TIMING] 收件箱列表") != std::string::npos) line = l;
        local += stage_ms(line, "本机预览 " + std::to_string(items.size()) + " 封") +
                 stage_ms(line, "拼列表") + stage_ms(line, "定位");
        world.standin->control("DELETE", "faults");
        bench.ResumeTiming();
    }
    force_timing_for_tests(std::nullopt);
    const double runs = double(bench.iterations());
    bench.counters["wall_ms"] = wall / runs;
    bench.counters["delays_ms"] = delays / runs;
    bench.counters["critical_ms"] = critical / runs;
    bench.counters["critical_ratio"] = wall / critical;
    bench.counters["local_ms"] = local / runs;
}
BENCHMARK(BM_InboxList24VariantsDelayed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace corvane
