// The workflow suggestion: the fingerprint at the largest material a request holds (500 labels,
// 200 rules of 50 label keys, 60 candidates) beside a plain dump and hash of the same text (target:
// within 1.5x of that pair, under 20 ms), and the whole route against the gateway stand-in with
// every data-table request delayed 50 ms, beside the sum of its requests' delays (target: under
// 0.6 of that sum: the material and handling reads run side by side).
// target: BM_SuggestionFingerprint time / BM_SuggestionFingerprintDumpAndHash <= 1.5
// target: BM_SuggestionFingerprint time <= 20 ms
// target: BM_WorkflowSuggestRoute wall_ms / delays_ms < 0.6
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/mail_workflows/suggest.h"
#include "api/mail_workflows/suggest_cache.h"
#include "api/mail_workflows/workflow_world.h"
#include "base/sha256.h"

namespace corvane {
namespace {

using nlohmann::json;

struct FingerprintMaterial {
    std::vector<EmailLabel> catalog;
    std::vector<json> workflows;
    std::vector<SuggestionCandidate> candidates;

    FingerprintMaterial() {
        for (int l = 0; l < 500; ++l) {
            EmailLabel label;
            label.key = "k" + std::to_string((l * 7919) % 500);
            label.name = "分类 " + std::to_string(l);
            label.description = "说明 " + std::to_string(l);
            if (l % 5 == 1) label.parent_key = "k0";
            catalog.push_back(std::move(label));
        }
        for (int w = 0; w < 200; ++w) {
            json keys = json::array();
            for (int k = 0; k < 50; ++k) keys.push_back("k" + std::to_string((w * 31 + k * 17) % 500));
            workflows.push_back({{"id", new_uuid_v4()}, {"name", "规则 " + std::to_string(w)}, {"labelKeys", keys},
                                 {"assigneeProfileId", new_uuid_v4()}, {"enabled", w % 3 != 0}, {"priority", w * 10}});
        }
        for (int c = 0; c < 60; ++c) candidates.emplace_back(new_uuid_v4(), std::vector<std::string>{"wecom", "auto", "feishu"});
    }
    SuggestionFingerprintInputs inputs() const {
        return {&catalog[0], std::nullopt, &catalog, &workflows, candidates, "zh"};
    }
};

void BM_SuggestionFingerprint(benchmark::State& bench) {
    const FingerprintMaterial material;
    for (auto _ : bench) benchmark::DoNotOptimize(compute_suggestion_fingerprint(material.inputs()));
}
BENCHMARK(BM_SuggestionFingerprint)->Unit(benchmark::kMillisecond);

// The floor: the same canonical text, already built, written and hashed.
void BM_SuggestionFingerprintDumpAndHash(benchmark::State& bench) {
    const FingerprintMaterial material;
    const nlohmann::ordered_json canonical = nlohmann::ordered_json::parse(suggestion_canonical_text(material.inputs()));
    for (auto _ : bench) benchmark::DoNotOptimize(sha256_hex(canonical.dump()));
}
BENCHMARK(BM_SuggestionFingerprintDumpAndHash)->Unit(benchmark::kMillisecond);

constexpr int kDelayMs = 50;

class SuggestWorld : public test_support::WorkflowWorld {
public:
    void TestBody() override {}
    std::string role() const override { return "team_admin"; }
    void open() {
        SetUp();
        json mails = json::array();
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < 400; ++i)
            mails.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                             {"subject", "账单 " + std::to_string(i)}, {"ai_labels", {i % 2 == 0 ? "bill" : "trip"}},
                             {"action_type", "action_required"},
                             {"received_at", format_rfc3339_millis(now - std::chrono::minutes(i))}});
        standin->control("POST", "rows/email_messages", mails);
        standin->control("POST", "rows/profiles", {{"id", bob}, {"display_name", "Bob"}});
        standin->control("POST", "memberships", {{"profile_id", bob}, {"organization_id", organization_id},
                                                  {"team_id", team_id}, {"role", "member"}});
        standin->script({{"name", "tessaline-mail-workflow-suggest"},
                         {"sticky", true},
                         {"reply",
                          {{"body",
                            {{"success", true},
                             {"data",
                              {{"ready", true},
                               {"suggestion", {{"assignee_profile_id", bob}, {"label_keys", {"bill"}}}},
                               {"reply", "ok"}}}}}}}});
    }
    using WorkflowWorld::standin;
    using WorkflowWorld::state;
};

void BM_WorkflowSuggestRoute(benchmark::State& bench) {
    SuggestWorld world;
    world.open();
    ApiRequest request;
    request.method = "POST";
    request.body = R"({"labelKey":"bill","refresh":true})";
    const auto now = [] { return std::chrono::system_clock::now(); };
    double wall_ms = 0, delay_ms = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        // Warm the session, the shell data and the app check, then delay every data-table request.
        (void)handle_workflow_suggest(world.state, request, now);
        world.standin->control("DELETE", "faults");
        world.standin->control("DELETE", "requests");
        world.standin->fault({{"path", "/api/*"}, {"delayMs", kDelayMs}});
        bench.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        auto reply = handle_workflow_suggest(world.state, request, now);
        const auto took = std::chrono::steady_clock::now() - start;

        bench.PauseTiming();
        const auto answer = build_response(std::move(reply));
        if (answer.status != 200) bench.SkipWithError(answer.body.c_str());
        wall_ms += std::chrono::duration<double, std::milli>(took).count();
        delay_ms += static_cast<double>(world.standin->requests("/api/*").size()) * kDelayMs;
        world.standin->control("DELETE", "faults");
        bench.ResumeTiming();
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["wall_ms"] = wall_ms / runs;
    bench.counters["delays_ms"] = delay_ms / runs;
    bench.counters["ratio"] = delay_ms > 0 ? wall_ms / delay_ms : 0;
}
BENCHMARK(BM_WorkflowSuggestRoute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace corvane
