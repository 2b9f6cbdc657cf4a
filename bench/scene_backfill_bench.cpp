// The counts a scene switch-on answers with: ten full pages of recent mail (5,000 rows) matched
// against a definition of 200 domains in memory (target below 20 ms on the release preset), and
// the whole switch-on (enable row, backfill seed, counts over the same rows, reload) against the
// gateway stand-in, each round paused again first so that every switch-on is a new one.
// target: BM_SceneBackfillCount time <= 20 ms
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "api/user_scenes/backfill.h"
#include "api/user_scenes/validate.h"
#include "base/uuid.h"
#include "scene_fixture.h"
#include "support/api_world.h"

namespace corvane {
namespace {

constexpr int kRows = 5'000;

std::string sender_for(int i) {
    return i % 3 == 0   ? "bills@mail" + std::to_string(i % 200) + ".example.com"
           : i % 3 == 1 ? "a@x.mail" + std::to_string(i % 200) + ".example.com"
                        : "someone@other" + std::to_string(i) + ".example.org";
}

// A definition the validator rejects comes back as JSON null, which the counting benchmark tests
// for before it builds its rows.
nlohmann::json checked_definition() {
    auto definition = validate_scene_definition(bench_support::full_definition(), true);
    return definition ? nlohmann::json(*definition) : nlohmann::json();
}

void BM_SceneBackfillCount(benchmark::State& state) {
    const nlohmann::json definition = checked_definition();
    if (definition.is_null()) {
        state.SkipWithError("the fixture definition does not pass");
        return;
    }
    std::vector<nlohmann::json> rows;
    for (int i = 0; i < kRows; ++i)
        rows.push_back({{"id", new_uuid_v4()},
                        {"sender_address", sender_for(i)},
                        {"handling_state", i % 5 == 0 ? "done" : "triaging"},
                        {"state_actor_type", "user"}});
    for (auto _ : state) {
        SceneBackfillStats stats;
        // Ten pages of 500 cover the 5,000 rows exactly. subspan needs all 500 elements to exist,
        // so kRows has to stay a multiple of 500. The stats start afresh in each iteration but add
        // up across its pages.
        for (std::size_t page = 0; page < rows.size(); page += 500)
            count_recent_scene_mail(std::span(rows).subspan(page, 500), definition, stats);
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_SceneBackfillCount)->Unit(benchmark::kMillisecond);

// Borrows the API test fixture outside a test runner. Nothing calls SetUp and TearDown here, so
// open() and close() do.
class EnableWorld : public test_support::ApiWorld {
public:
    // The test base class leaves this pure virtual; without an empty body the class could not be
    // instantiated.
    void TestBody() override {}
    std::string open(const nlohmann::json& definition) {
        SetUp();
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        // One current timestamp serves every mail, so all rows are equally recent.
        const std::string now = format_rfc3339_millis(std::chrono::system_clock::now());
        nlohmann::json mails = nlohmann::json::array();
        for (int i = 0; i < kRows; ++i)
            mails.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                             {"sender_address", sender_for(i)}, {"received_at", now}, {"deleted_at", nullptr},
                             {"provider_message_id", new_uuid_v4()}});
        const std::string scene = new_uuid_v4();
        standin->seed({{"rows",
                        {{"email_messages", mails},
                         {"user_scenes",
                          {{{"id", scene}, {"organization_id", organization_id}, {"team_id", team_id},
                            {"created_by", profile_id}, {"name", "Bills"}, {"status", "draft"},
                            {"definition_json", definition}}}}}}});
        return scene;
    }
    void close() { TearDown(); }
    using ApiWorld::call;
};

void BM_SceneEnableAgainstStandin(benchmark::State& state) {
    const nlohmann::json definition = checked_definition();
    EnableWorld world;
    const std::string scene = world.open(definition);
    const std::string path = "user-scenes/" + scene + "/enable";
    for (auto _ : state) {
        // Switching off happens with the clock stopped, so only the switch-on is timed. In the
        // first round the scene is still the seeded draft.
        state.PauseTiming();
        world.call("PATCH", path, R"({"enabled":false})");
        state.ResumeTiming();
        auto answer = world.call("PATCH", path, R"({"enabled":true})");
        // A success without counts is also a failure, since the counts are part of the work being
        // timed. Leaving by break still reaches close().
        if (answer.status != 200 || answer.body["backfill"].is_null()) {
            state.SkipWithError("the switch-on failed");
            break;
        }
    }
    world.close();
}
BENCHMARK(BM_SceneEnableAgainstStandin)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace corvane
