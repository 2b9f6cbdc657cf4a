// Scene definitions: validating a full-size definition (200 domains, 200 addresses, 12 fields,
// three templates, reminders), and the money test and the five date patterns over 1 MB of mail
// subjects and bodies beside the same patterns in PCRE2's interpreter and JIT.
// target: BM_ValidateFullDefinition time <= 200 us

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/user_scenes/patterns.h"
#include "api/user_scenes/validate.h"
#include "base/read_file.h"
#include "base/unicode.h"
#include "scene_fixture.h"
#include "support/pcre2_pattern.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using bench_support::full_definition;

// Times the validator on a full-size definition, then compares the hand-written money and date
// matchers with PCRE2 patterns, interpreted and JIT-compiled. All three matching benchmarks scan
// the lines of corpus() and report the same nominal megabyte per iteration, so their rates can be
// set side by side. The two PCRE2 runs share pcre2_run() and differ only in its jit flag.
void BM_ValidateFullDefinition(benchmark::State& state) {
    const nlohmann::json definition = full_definition();
    for (auto _ : state) benchmark::DoNotOptimize(validate_scene_definition(definition, true));
}
BENCHMARK(BM_ValidateFullDefinition)->Unit(benchmark::kMicrosecond);

// About 1 MB of lines: the fixture mails' text and generated Chinese.
const std::vector<std::string>& corpus() {
    // Built on the first call and kept for the life of the process, so later callers get the same
    // lines by reference.
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        std::size_t bytes = 0;
        // The fixtures are found relative to this source file, so the source tree has to be
        // present at run time. A folder that is absent is skipped, and generated lines then make
        // up its share.
        const fs::path root = fs::path(__FILE__).parent_path() / ".." / "tests" / "fixtures";
        for (const char* dir : {"mail-mikel", "mail"}) {
            if (!fs::exists(root / dir)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
                if (!entry.is_regular_file()) continue;
                auto text = read_whole_file(entry.path());
                if (!text) continue;
                // Repaired before it is split: cutting valid UTF-8 at newlines never divides a
                // character, so each line stays valid as well.
                const std::string valid = to_valid_utf8(*text);
                std::size_t start = 0;
                // Fixture text stops at 700,000 bytes, leaving room for generated Chinese. The
                // limit is tested before each line, so the line that crosses it is kept whole.
                // Newlines are not counted, and an empty line is stored but adds nothing.
                while (start < valid.size() && bytes < 700'000) {
                    std::size_t end = valid.find('\n', start);
                    // A last line without a newline runs to the end of the text; start then
                    // becomes size + 1 and the loop ends.
                    if (end == std::string::npos) end = valid.size();
                    out.push_back(valid.substr(start, end - start));
                    bytes += end - start;
                    start = end + 1;
                }
            }
        }
        const std::vector<std::string> words = {"本月账单", "请于", "前还款", "物业费", "通知", "截止日期",
                                                "您的订单", "已发货", "会议", "提醒", "出行", "航班"};
        for (int i = 0; bytes < 1'000'000; ++i) {
            std::string line;
            for (int w = 0; w < 12; ++w) line += words[(i * 7 + w * 3) % words.size()];
            bytes += line.size();
            out.push_back(std::move(line));
        }
        return out;
    }();
    return lines;
}

void BM_MoneyAndDatesOurs(benchmark::State& state) {
    using namespace scene_patterns;
    for (auto _ : state) {
        int hits = 0;
        for (const std::string& line : corpus()) {
            // Decoded once per line for the five date matchers, while the money test reads the
            // UTF-8 itself. The decoding is inside the timed loop and counts towards the result.
            const std::u32string points = decode(line);
            hits += contains_money(line);
            // Joined with + rather than ||, so every date matcher runs even after one has hit, as
            // in the PCRE2 loop.
            hits += date_words(points) + numeric_date(points) + month_in_chinese(points) +
                    slash_date(points) + english_month_day(points);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_MoneyAndDatesOurs)->Unit(benchmark::kMillisecond);

void pcre2_run(benchmark::State& state, bool jit) {
    const std::string codes = "CNY|RMB|USD|HKD|EUR|GBP|JPY|KRW|SGD|AUD|CAD|TWD|MOP|CHF";
    // The order matters: the first six patterns together form the money test and the other five
    // are the dates. The loops below split the list at index 6, so a new money pattern means
    // moving that bound.
    const std::vector<std::string> sources = {
        "[¥￥$€£₩₹]",
        "[0-9]\\s*(?:万|千)?\\s*(?:元|块|美元|美金|港币|港元|欧元|英镑|日元|韩元|人民币|新台币|澳元|加元|新币)",
        "(?i)(?:^|[^A-Za-z0-9_])(?:" + codes + ")\\s*[0-9]",
        "(?i)[0-9]\\s*(?:" + codes + ")(?:$|[^A-Za-z0-9_])",
        "[0-9]{1,3}(?:,[0-9]{3})+",
        "(?<![0-9.])[0-9]+\\.[0-9]{2}(?![0-9.])",
        "(?i)到期|截止|deadline|(?:^|[^a-z])due(?:[^a-z]|$)",
        "[0-9]{4}[-/.][0-9]{1,2}[-/.][0-9]{1,2}",
        "[0-9]{1,2}月",
        "[0-9]{1,2}/[0-9]{1,2}",
        "(?i)(?:^|[^A-Za-z0-9_])(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|jul(?:y)?|"
        "aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\\.?\\s+[0-9]{1,2}(?:$|[^A-Za-z0-9_])"};
    std::vector<std::unique_ptr<test_support::Pcre2Pattern>> patterns;
    // Compiled ahead of the timed loop, so the figures cover searching only.
    for (const auto& source : sources) patterns.push_back(std::make_unique<test_support::Pcre2Pattern>(source, jit));
    for (auto _ : state) {
        int hits = 0;
        for (const std::string& line : corpus()) {
            bool money = false;
            // Stops at the first money pattern that matches, so a line adds at most one hit for
            // money. "1,234.50" fails the first four, matches the thousands pattern at index 4 and
            // never tries index 5.
            for (std::size_t i = 0; i < 6 && !money; ++i) money = patterns[i]->search(line);
            hits += money;
            for (std::size_t i = 6; i < patterns.size(); ++i) hits += patterns[i]->search(line);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(state.iterations() * 1'000'000);
}

void BM_MoneyAndDatesPcre2Interpreter(benchmark::State& state) { pcre2_run(state, false); }
void BM_MoneyAndDatesPcre2Jit(benchmark::State& state) { pcre2_run(state, true); }
BENCHMARK(BM_MoneyAndDatesPcre2Interpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoneyAndDatesPcre2Jit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
