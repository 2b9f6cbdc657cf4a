// The in-memory part of a scene preview: 400 recent mail rows matched by sender domain against a
// definition of 200 domains, the preview title rendered and the 8 samples built. The gateway read
// before it is left out.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/mail_views.h"
#include "api/user_scenes/validate.h"
#include "base/uuid.h"
#include "scene_fixture.h"

namespace corvane {
namespace {

void BM_PreviewMatchAndSamples(benchmark::State& state) {
    const auto definition = validate_scene_definition(bench_support::full_definition(), true);
    if (!definition) {
        state.SkipWithError("the fixture definition does not pass");
        return;
    }
    // Every third mail comes from a domain of the definition (or under one), the rest from elsewhere.
    std::vector<nlohmann::json> rows;
    for (int i = 0; i < 400; ++i) {
        const std::string sender = i % 3 == 0   ? "bills@mail" + std::to_string(i % 200) + ".example.com"
                                   : i % 3 == 1 ? "a@x.mail" + std::to_string(i % 200) + ".example.com"
                                                : "someone@other" + std::to_string(i) + ".example.org";
        rows.push_back({{"id", new_uuid_v4()},
                        {"subject", "Statement " + std::to_string(i)},
                        {"sender_address", sender},
                        {"received_at", "2026-06-01T00:00:00.000Z"}});
    }
    for (auto _ : state) {
        const auto matching = matching_preview_mails(rows, *definition);
        const std::string title = render_scene_template("{title} 账单", nlohmann::json::object());
        benchmark::DoNotOptimize(preview_sample_items(matching, 8, title));
    }
}
BENCHMARK(BM_PreviewMatchAndSamples)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
