// Reading screening answers (100 answers: fenced, broken ones that need the repair or the brace
// step, and clean objects as text), and deciding a mail against a team's 200 auto no-action
// rules, none of which matches (the worst case: every rule is tried).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "api/screening/decision.h"
#include "api/screening/screening_answer.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using test_support::repeat_text;

// Times two steps of screening separately, with the input built before each timed loop. The
// catalogue made here and the answers from answer_mix go together: the answers name labels
// numbered 0 to 29, so both ranges must change in step. The deciding benchmark uses neither and
// builds its own rules and one mail that fits none of them.
std::vector<EmailLabel> bench_catalogue() {
    std::vector<EmailLabel> labels;
    for (int i = 0; i < 30; ++i) {
        EmailLabel l;
        l.key = fmt::format("k{}", i);
        l.name = fmt::format("标签{}", i);
        l.examples = fmt::format("主题 {}\n另一个主题 {}", i, i);
        // The first label of each five is the parent of the next four and is already in the list:
        // k5 has no parent, k6 to k9 get k5.
        if (i % 5 != 0) l.parent_key = fmt::format("k{}", i - i % 5);
        labels.push_back(std::move(l));
    }
    return labels;
}

std::vector<nlohmann::json> answer_mix() {
    std::vector<nlohmann::json> answers;
    for (int i = 0; i < 100; ++i) {
        // Doubled braces are fmt's escape for one literal brace. With i = 31 the score is 0.1, the
        // labels are k1 (a key) and 标签2 (a name), and the deadline is 2024-03-05.
        const std::string object = fmt::format(
            R"({{"importance":"high","importance_score":"0.{}","action_type":"reply_required",)"
            R"("labels":["k{}","标签{}"],"summary":"{}","reason":"{}","enforcement":"none",)"
            R"("enforce_deadline":"2024-03-0{}","work":{{"title":"回复客户","nextStep":"{}","dueDate":null}}}})",
            i % 10, i % 30, (i + 1) % 30, repeat_text("摘要", 100), repeat_text("理由", 60), i % 9 + 1,
            repeat_text("步骤", 20));
        switch (i % 3) {
            case 0: answers.emplace_back("```json\n" + object + "\n```"); break;
            case 1: {
                // Raw line breaks inside a string and prose around the object.
                std::string broken = object;
                // A length of zero turns replace into an insertion. JSON forbids raw control
                // characters inside strings, so the object no longer parses as it stands.
                broken.replace(broken.find("摘要"), 0, "第一行\n第二行\t");
                answers.emplace_back("好的，结果如下：\n" + broken + "\n以上。");
                break;
            }
            // A json made from a std::string holds the text as a string value; it is not parsed
            // here.
            default: answers.emplace_back(object);
        }
    }
    return answers;
}

void BM_ParseScreeningAnswers(benchmark::State& state) {
    const auto labels = bench_catalogue();
    const auto answers = answer_mix();
    const std::string source = repeat_text("正文内容 ", 400);
    for (auto _ : state) {
        for (const auto& answer : answers) {
            auto result = parse_screening_result(answer, source, labels, "mail.example.net");
            if (!result) state.SkipWithError("an answer of the mix was refused");
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(answers.size()));
}
BENCHMARK(BM_ParseScreeningAnswers)->Unit(benchmark::kMillisecond);

void BM_DecideScreeningTwoHundredRules(benchmark::State& state) {
    ScreeningContext context;
    context.no_reply_address = "notice@platform.example";
    context.platform_sender = "mailer@platform.example";
    for (int i = 0; i < 200; ++i) {
        RuleConditions conditions;
        switch (i % 4) {
            case 0: conditions.sender_addresses = {fmt::format("Sender{}@Shop.example", i)}; break;
            case 1: conditions.sender_domains = {fmt::format("d{}.example", i)}; break;
            // These rules have i = 2, 6, 10 and so on, so the mail's keys k3 and k7 equal none of
            // their labels.
            case 2: conditions.labels = {fmt::format("k{}", i)}; conditions.subject_keywords = {"促销"}; break;
            default: conditions.subject_keywords = {fmt::format("关键词{}", i), "Newsletter #"};
        }
        context.rules.push_back(ScreeningRule{fmt::format("规则{}", i), lowered_rule_conditions(conditions)});
    }
    ScreeningInput input;
    input.sender_address = "  Ann.Customer@Client.example ";
    input.subject = "Re: 关于三月份的发票和付款安排 — Invoice March";
    ScreeningResult result;
    result.action_type = "fyi";
    const std::vector<std::string> keys{"k3", "k7"};
    for (auto _ : state) benchmark::DoNotOptimize(decide_screening(context, input, result, keys));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecideScreeningTwoHundredRules)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
