// Reads arbitrary text as the `test_summary` a guidance draft row brings back from the gateway
// and builds the next run state from it, as a test step does. Beyond "no crash, no sanitizer
// report": nothing throws, at most 20 carried entries and 5 results are kept, and each mail is
// carried once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "api/guidance/looser.h"
#include "api/guidance/test_runs.h"
#include "base/json_record.h"

namespace {

using namespace corvane;

void check_carried(const nlohmann::json& carried) {
    if (!carried.is_array() || carried.size() > kLooserCarriedMax) std::abort();
    std::set<std::string> seen;
    for (const auto& entry : carried) {
        const auto& id = entry.at("emailId");
        if (!id.is_string() || !seen.insert(id.get<std::string>()).second) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_json_text(text);
    if (!parsed) return 0;
    const nlohmann::json& previous = parsed->value;
    try {
        for (const std::int64_t revision : {std::int64_t{0}, std::int64_t{1}, std::int64_t{7}}) {
            for (const bool new_run : {true, false}) {
                const nlohmann::json carried = collect_carried_looser(previous, revision, new_run);
                check_carried(carried);
                nlohmann::json results =
                    previous.is_object() && previous.contains("results") ? previous["results"] : nlohmann::json();
                const nlohmann::json kept = drop_current_looser(carried, results);
                check_carried(kept);
                if (kept.size() > carried.size()) std::abort();
                const auto run = summarize_test_run(results, revision, {});
                if (run.at("results").size() > kGuidanceTestMails) std::abort();
                if (run.at("tested").get<std::int64_t>() < 0) std::abort();
            }
            item_test_needs_looser_confirm(previous, revision);
            draft_looser_needs_confirm(previous, revision);
        }
        if (previous.is_object() && previous.contains("results") && previous["results"].is_array()) {
            // The stored sides are {screening, finance}; their screening objects are compared.
            for (const auto& result : previous["results"]) {
                const auto side = [&](const char* key) {
                    if (!result.is_object() || !result.contains(key) || !result[key].is_object()) return nlohmann::json();
                    const auto& member = result[key];
                    return member.contains("screening") ? member["screening"] : nlohmann::json();
                };
                if (looser_reasons(side("before"), side("after")).size() > 2) std::abort();
            }
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}
