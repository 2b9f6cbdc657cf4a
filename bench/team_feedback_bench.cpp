// The team feedback chat's pure work per turn: the issue-type guess over the most a conversation
// may hold (8 user and 10 assistant messages of 500 UTF-16 units each, none of the words the guess
// looks for, so every table is walked over every byte), and the reading of the largest AI answer
// the limits let through (a long reply, many quick replies, a proposal naming many labels against
// a catalogue of 500 and a rule text of many sentences to split). Target: under 1 ms each.
// target: BM_GuessIssueTypeOfTheLongestConversation time <= 1 ms
// target: BM_BuildReplyOfTheLargestAnswer time <= 1 ms

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "api/feedback/team_feedback_reply.h"

namespace corvane {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

void BM_GuessIssueTypeOfTheLongestConversation(benchmark::State& state) {
    nlohmann::json messages = nlohmann::json::array();
    for (int i = 0; i < 18; ++i) {
        // Mixed CJK and Latin text without a pattern word: 500 units.
        const std::string content = repeated("这封邮件的内容abc", 50);
        messages.push_back({{"role", i < 8 ? "user" : "assistant"}, {"content", content}});
    }
    for (auto _ : state) benchmark::DoNotOptimize(guess_feedback_issue_type(messages));
}
BENCHMARK(BM_GuessIssueTypeOfTheLongestConversation)->Unit(benchmark::kMicrosecond);

void BM_BuildReplyOfTheLargestAnswer(benchmark::State& state) {
    TeamFeedbackMailContext context;
    for (int i = 0; i < 500; ++i) {
        EmailLabel label;
        label.key = "k" + std::to_string(i);
        label.name = "分类名称" + std::to_string(i);
        context.labels.push_back(std::move(label));
    }
    for (int i = 0; i < 200; ++i) {
        AssignRuleSummary rule;
        rule.id = "r" + std::to_string(i);
        rule.label_keys = {"k" + std::to_string(i)};
        context.rules.push_back(std::move(rule));
    }
    nlohmann::json names = nlohmann::json::array();
    // Names in another case that resolve late, so the catalogue is searched through.
    for (int i = 499; i >= 480; --i) names.push_back("分类名称" + std::to_string(i));
    nlohmann::json replies = nlohmann::json::array();
    for (int i = 0; i < 50; ++i) replies.push_back(repeated("快", 30));
    const nlohmann::json data = {
        {"reply", repeated("回", 2000)},
        {"replies", replies},
        {"proposal",
         {{"issueType", "mixed"},
          {"labels", names},
          {"rule", repeated("这类是发票标签；无需回复，", 30)},
          {"newLabel", {{"name", repeated("名", 30)}, {"description", repeated("说", 800)}}},
          {"workflow", {{"mode", "add"}, {"ruleId", "r199"}}},
          {"subjectHint", repeated("订单 12345678 ", 40)}}}};
    for (auto _ : state) benchmark::DoNotOptimize(build_team_feedback_reply(data, context, "mixed"));
}
BENCHMARK(BM_BuildReplyOfTheLargestAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
