// The auto-assign rule list's mapping at the sizes a team reaches (200 rules, 1,000 webhook links,
// 50 channels, 500 labels, 200 members) and the body reader on the largest body it accepts.
// Targets: under 5 ms for the mapping, under 50 µs for the body.
// target: BM_AssignRuleListMapping time <= 5 ms
// target: BM_ReadLargestAssignRuleBody time <= 50 us

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "api/team_assign/rules.h"
#include "api/team_assign/validation.h"

namespace corvane {
namespace {

// Builds a repeatable id from a number, so rules, channels and members can refer to each other by
// index. n goes in twice as hex: 10000 gives 00002710-0000-4000-8000-000000002710. That is 36
// characters, and the 37th byte holds the terminating null.
std::string uuid_for(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
    return text;
}

// Number ranges keep the ids apart: rules use 0 to 199, members 10000 to 10199, channels 20000 to
// 20049. If a base changes, the places that refer to it must change too, or the links no longer
// match.
struct ListInputs {
    std::vector<nlohmann::json> rows, channels, members;
    RuleTargets targets;
    std::vector<std::pair<std::string, std::string>> scenes;
    std::vector<EmailLabel> labels;
};

// The static is built on the first call, so repeated runs of the benchmark read the same lists.
const ListInputs& list_inputs() {
    static const ListInputs inputs = [] {
        ListInputs in;
        for (int i = 0; i < 200; ++i) {
            nlohmann::json keys = nlohmann::json::array();
            // Five consecutive keys per rule, wrapping at 500: rule 99 takes 495 to 499 and rule
            // 100 starts again at 0, so each label is used by two rules.
            for (int k = 0; k < 5; ++k) keys.push_back("label-" + std::to_string((i * 5 + k) % 500));
            in.rows.push_back({{"id", uuid_for(i)},
                               {"name", "规则 " + std::to_string(i)},
                               {"enabled", i % 7 != 0},
                               {"priority", i * 10},
                               {"app_ids", {"app-" + std::to_string(i % 20)}},
                               {"label_keys", keys},
                               {"assignee_profile_id", uuid_for(10000 + i)},
                               {"created_at", "2026-12-01T08:00:00.000Z"},
                               {"updated_at", "2026-12-02T08:00:00.000Z"}});
            // Rule 0 links channels 20000 to 20004 and rule 10 the same five again, which gives
            // each channel 20 of the 1,000 links.
            for (int l = 0; l < 5; ++l) in.targets[uuid_for(i)].push_back(uuid_for(20000 + (i * 5 + l) % 50));
        }
        for (int c = 0; c < 50; ++c)
            in.channels.push_back({{"id", uuid_for(20000 + c)},
                                   {"name", "渠道 " + std::to_string(c)},
                                   {"webhook_hint", c % 3 ? nlohmann::json("https://hooks.example/…") : nlohmann::json()},
                                   {"enabled", c % 4 != 0},
                                   {"provider", "generic"}});
        // Member m has the id that rule m names as its assignee, so each assignee is found in this
        // list.
        for (int m = 0; m < 200; ++m)
            in.members.push_back({{"id", uuid_for(10000 + m)},
                                  {"name", "成员 " + std::to_string(m)},
                                  {"email", "member" + std::to_string(m) + "@example.com"},
                                  {"role", m == 0 ? "team_admin" : "member"}});
        for (int s = 0; s < 20; ++s) in.scenes.emplace_back("app-" + std::to_string(s), "插件 " + std::to_string(s));
        for (int l = 0; l < 500; ++l) {
            EmailLabel label;
            label.key = "label-" + std::to_string(l);
            label.name = "分类 " + std::to_string(l);
            label.enabled = l % 10 != 0;
            // Labels 0 to 99 are roots and the rest hang under l % 100, for example label-250
            // under label-50. As 100 is a multiple of 10, a child is disabled exactly when its
            // root is.
            if (l >= 100) label.parent_key = "label-" + std::to_string(l % 100);
            in.labels.push_back(std::move(label));
        }
        return in;
    }();
    return inputs;
}

void BM_AssignRuleListMapping(benchmark::State& state) {
    const ListInputs& in = list_inputs();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            team_assign_rule_list_json(in.rows, in.targets, in.channels, in.members, in.scenes, in.labels, true));
}
BENCHMARK(BM_AssignRuleListMapping)->Unit(benchmark::kMillisecond);

// Every field at its largest: an 80-unit name, 50 apps and 50 labels of long keys, 10 channels.
void BM_ReadLargestAssignRuleBody(benchmark::State& state) {
    nlohmann::json body = {{"enabled", true},
                           {"priority", 100000},
                           {"assigneeProfileId", uuid_for(1)}};
    std::string name;
    // The character is one UTF-16 unit but three UTF-8 bytes, so the name is 80 units and 240
    // bytes before the padding.
    for (int i = 0; i < 80; ++i) name += "邮";
    body["name"] = "  " + name + "  ";
    nlohmann::json apps = nlohmann::json::array(), labels = nlohmann::json::array(), channels = nlohmann::json::array();
    for (int i = 0; i < 50; ++i) {
        // The index comes last, so the keys of a list are distinct but share a prefix of more than
        // 40 characters.
        apps.push_back(" app-" + std::string(40, 'a') + std::to_string(i) + " ");
        labels.push_back(" label-" + std::string(40, 'b') + std::to_string(i) + " ");
    }
    for (int i = 0; i < 10; ++i) channels.push_back(uuid_for(20000 + i));
    body["appIds"] = apps;
    body["labelKeys"] = labels;
    body["webhookChannelIds"] = channels;
    // Checked once before timing, since a refused body could return early and pass for a fast
    // read. After SkipWithError here the timed loop runs no iterations.
    if (!read_assign_rule_body(body, AssignRuleBodyMode::create)) state.SkipWithError("the body was refused");
    for (auto _ : state) benchmark::DoNotOptimize(read_assign_rule_body(body, AssignRuleBodyMode::create));
}
BENCHMARK(BM_ReadLargestAssignRuleBody)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
