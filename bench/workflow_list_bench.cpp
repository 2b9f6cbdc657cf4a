// GET mail-workflows (the full view) for a large team against the gateway stand-in: 200
// workflows, 1,000 webhook links, 50 channels, 500 labels, 1,000 members and 2,000 mails, every
// data-table request delayed by the same 20 ms. Reports the route's wall time beside the sum of
// its requests' delays (what the same requests cost made one after another, before any work of
// the stand-in or the program). Target: at most 0.6 of that sum.
// target: BM_WorkflowListFullView wall_ms / delays_ms <= 0.6
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/mail_workflows/list.h"
#include "api/mail_workflows/workflow_world.h"

namespace corvane {
namespace {

constexpr int kDelayMs = 20;

class ListWorld : public test_support::WorkflowWorld {
public:
    // The empty body makes the fixture a concrete class, so a benchmark can create it as a plain
    // object. No test runner then calls SetUp(), which is why open() does.
    void TestBody() override {}
    std::string role() const override { return "team_admin"; }
    // Call once, before state or standin is used. Rows are collected in memory and posted as one
    // request per table, so later blocks can refer to ids made by earlier ones.
    void open() {
        SetUp();
        using nlohmann::json;
        json workflows = json::array(), links = json::array(), channels = json::array(), labels = json::array();
        json members = json::array(), profiles = json::array(), mails = json::array();
        std::vector<std::string> channel_ids, workflow_ids;
        for (int c = 0; c < 50; ++c) {
            channel_ids.push_back(new_uuid_v4());
            channels.push_back({{"id", channel_ids.back()}, {"organization_id", organization_id}, {"team_id", team_id},
                                {"provider", "generic"}, {"name", "Hook " + std::to_string(c)}, {"enabled", true}});
        }
        for (int l = 0; l < 500; ++l)
            labels.push_back({{"organization_id", organization_id}, {"team_id", team_id},
                              {"key", "k" + std::to_string(l)}, {"name", "分类 " + std::to_string(l)}});
        // Workflow w carries keys k(w) and k(w + 200), so k0 to k399 are each used by one workflow
        // and k400 to k499 by none.
        for (int w = 0; w < 200; ++w) {
            workflow_ids.push_back(new_uuid_v4());
            workflows.push_back({{"id", workflow_ids.back()}, {"organization_id", organization_id}, {"team_id", team_id},
                                 {"name", "wf " + std::to_string(w)}, {"enabled", true}, {"priority", w},
                                 {"label_keys", {"k" + std::to_string(w), "k" + std::to_string(w + 200)}},
                                 {"assignee_profile_id", bob}});
            // Five consecutive channels, wrapping at 50, so no workflow links a channel twice: w =
            // 48 gets 48, 49, 0, 1 and 2. Each channel ends up with 200 * 5 / 50 = 20 links.
            for (int i = 0; i < 5; ++i)
                links.push_back({{"organization_id", organization_id}, {"team_id", team_id},
                                 {"workflow_id", workflow_ids.back()}, {"channel_id", channel_ids[(w + i) % 50]}});
        }
        for (int m = 0; m < 1000; ++m) {
            const std::string id = new_uuid_v4();
            members.push_back({{"organization_id", organization_id}, {"team_id", team_id}, {"profile_id", id},
                               {"status", "active"}});
            profiles.push_back({{"id", id}, {"display_name", "成员 " + std::to_string(m)}});
        }
        // Read once so that the mails lie exactly one minute apart, newest first. 2,000 of them
        // reach back about 33 hours, and each of the 500 keys labels four.
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < 2000; ++i)
            mails.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                             {"subject", "邮件 " + std::to_string(i)}, {"ai_labels", {"k" + std::to_string(i % 500)}},
                             {"action_type", "action_required"}, {"processing_status", "completed"},
                             {"received_at", format_rfc3339_millis(now - std::chrono::minutes(i))}});
        // The first entry spells out std::pair because the element type is deduced from it; the
        // bare braces after it could not supply one.
        for (const auto& [table, rows] :
             {std::pair{"mail_alert_group_channels", channels}, {"email_labels", labels}, {"mail_workflows", workflows},
              {"mail_workflow_webhook_targets", links}, {"team_members", members}, {"profiles", profiles},
              {"email_messages", mails}})
            standin->control("POST", std::string("rows/") + table, rows);
    }
    using WorkflowWorld::standin;
    using WorkflowWorld::state;
};

void BM_WorkflowListFullView(benchmark::State& bench) {
    ListWorld world;
    world.open();
    double wall_ms = 0, delay_ms = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        ApiRequest request;
        // Warm the session, the shell data and the app check, then delay every data-table request.
        (void)list_mail_workflows(world.state, request, [] { return std::chrono::system_clock::now(); });
        world.standin->control("DELETE", "faults");
        // Drops the warm-up's requests, so the count taken after the timed call holds that call's
        // requests alone.
        world.standin->control("DELETE", "requests");
        world.standin->fault({{"path", "/api/*"}, {"delayMs", kDelayMs}});
        bench.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        auto reply = list_mail_workflows(world.state, request, [] { return std::chrono::system_clock::now(); });
        // The clock stops before build_response, so turning the reply into a response is not part
        // of wall_ms.
        const auto took = std::chrono::steady_clock::now() - start;

        bench.PauseTiming();
        const auto answer = build_response(reply);
        if (answer.status != 200) bench.SkipWithError(answer.body.c_str());
        wall_ms += std::chrono::duration<double, std::milli>(took).count();
        delay_ms += static_cast<double>(world.standin->requests("/api/*").size()) * kDelayMs;
        bench.ResumeTiming();
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["wall_ms"] = wall_ms / runs;
    bench.counters["delays_ms"] = delay_ms / runs;
    // Both totals cover the same iterations, so their quotient equals wall_ms / delays_ms. With no
    // request recorded it reports 0 instead of dividing by zero.
    bench.counters["ratio"] = delay_ms > 0 ? wall_ms / delay_ms : 0;
}
// Real time is needed because the route mostly waits for delayed replies, which CPU time would
// hardly show.
BENCHMARK(BM_WorkflowListFullView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace corvane
