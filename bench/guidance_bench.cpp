// The guidance text for one mail from a full guidance document (2000-character background, 50
// sender notes, 500-character preferences, 20 items), and reading that stored document beside a
// plain JSON parse of its text (the floor every reader pays).

#include <benchmark/benchmark.h>

#include <string>

#include "api/guidance/guidance.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using test_support::repeat_text;

// Builds the same document on every call, so the benchmarks that dump it work on identical text.
nlohmann::json full_document() {
    nlohmann::json notes = nlohmann::json::array();
    for (int i = 0; i < 50; ++i) {
        // Ten of the fifty notes share example.com (i = 0, 5, 10 and so on); the others each have
        // a subdomain of their own.
        notes.push_back({{"domain", i % 5 == 0 ? "example.com" : "d" + std::to_string(i) + ".example.com"},
                         {"note", repeat_text("注", 280)}});
    }
    nlohmann::json examples = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) {
        // Even items name example.com and odd ones carry an empty domain, so both kinds are
        // present in equal number.
        examples.push_back({{"sender_domain", i % 2 == 0 ? "example.com" : ""},
                            {"subject", "发票 " + std::to_string(i)},
                            {"expected", {{"action_type", "reply_required"}, {"importance", "high"},
                                          {"note", repeat_text("说", 200)}}}});
    }
    // The background repeats a two-character text 1000 times, which makes its 2000 characters; in
    // UTF-8 that is 6000 bytes.
    return {{"background", repeat_text("背景", 1000)},
            {"sender_notes", notes},
            {"strict_prefs", repeat_text("严", 500)},
            {"examples", examples}};
}

// The document is parsed once before the loop, so only building the text is timed. The sender's
// domain, d5.example.com, has no note of its own, because 5 is a multiple of five and that note
// went to example.com.
void BM_BuildGuidancePrompt(benchmark::State& state) {
    const GuidanceContent content = parse_guidance_content(full_document());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            build_guidance_prompt(content, "Ann <ann@d5.example.com>", GuidancePurpose::Screening));
    }
}
BENCHMARK(BM_BuildGuidancePrompt)->Unit(benchmark::kMicrosecond);

void BM_ParseStoredGuidance(benchmark::State& state) {
    const std::string text = full_document().dump();
    for (auto _ : state) {
        // Parses the text and then reads the content from it, so the time above
        // BM_PlainJsonParseFloor is what parse_guidance_content adds.
        benchmark::DoNotOptimize(parse_guidance_content(nlohmann::json::parse(text)));
    }
}
BENCHMARK(BM_ParseStoredGuidance)->Unit(benchmark::kMicrosecond);

void BM_PlainJsonParseFloor(benchmark::State& state) {
    const std::string text = full_document().dump();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_PlainJsonParseFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
