// The subject comparison of the feedback trials over 2,000 Latin and CJK subject pairs, one pair
// per iteration (so the time per iteration is the time per pair), beside the full lower-casing of
// the same two texts alone, which every comparison pays first.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "api/feedback/matching.h"
#include "base/unicode.h"

namespace corvane {
namespace {

const std::vector<std::pair<std::string, std::string>>& subject_pairs() {
    static const std::vector<std::pair<std::string, std::string>> pairs = [] {
        const char* latin[] = {"Invoice {} due on 2026-03-{}", "Re: Weekly report {} attached",
                               "Your order #{} has shipped", "Meeting notes for project {}"};
        const char* cjk[] = {"发票 {} 号已开具，请于 3 月 {} 日前付款", "回复：第 {} 周工作周报",
                             "您的订单 {} 已发货", "项目 {} 会议纪要"};
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < 2000; ++i) {
            const char* pattern = (i % 2 == 0 ? latin : cjk)[i % 4];
            const char* other = (i % 3 == 0 ? cjk : latin)[(i + 1) % 4];
            auto fill = [](std::string text, int a, int b) {
                for (int value : {a, b}) {
                    const auto at = text.find("{}");
                    if (at != std::string::npos) text.replace(at, 2, std::to_string(value));
                }
                return text;
            };
            out.emplace_back(fill(pattern, 1000 + i, i % 28 + 1), fill(other, 2000 + i, i % 7 + 1));
        }
        return out;
    }();
    return pairs;
}

void BM_TextSimilarityPerPair(benchmark::State& state) {
    const auto& pairs = subject_pairs();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = pairs[i++ % pairs.size()];
        benchmark::DoNotOptimize(text_similarity(a, b));
    }
}
BENCHMARK(BM_TextSimilarityPerPair)->Unit(benchmark::kNanosecond);

void BM_UnicodeLowerPerPair(benchmark::State& state) {
    const auto& pairs = subject_pairs();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = pairs[i++ % pairs.size()];
        benchmark::DoNotOptimize(unicode_lower(a));
        benchmark::DoNotOptimize(unicode_lower(b));
    }
}
BENCHMARK(BM_UnicodeLowerPerPair)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace corvane
