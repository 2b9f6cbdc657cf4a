// Reads arbitrary text as an auto-assign rule body and reads it in both modes. Beyond "no crash,
// no sanitizer report": the reader never throws, a refusal always carries a text and status 400,
// and an accepted body holds a name of 1 to 80 UTF-16 units, at most 50 distinct non-blank apps
// and labels, a priority within 0 to 100000, a lower-case assignee id and at most 10 distinct
// channel ids. A create always names a rule, its assignee and some kind of mail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/team_assign/validation.h"
#include "base/utf8_cut.h"

namespace {

using namespace corvane;

bool distinct(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return std::adjacent_find(texts.begin(), texts.end()) == texts.end();
}

void check_list(const std::optional<std::vector<std::string>>& list) {
    if (!list) return;
    if (list->size() > 50 || !distinct(*list)) std::abort();
    for (const std::string& text : *list)
        if (text.empty()) std::abort();
}

void check(const AssignRuleInput& input, AssignRuleBodyMode mode) {
    if (mode == AssignRuleBodyMode::create) {
        if (!input.name || !input.assignee_profile_id) std::abort();
        const bool apps = input.app_ids && !input.app_ids->empty();
        const bool labels = input.label_keys && !input.label_keys->empty();
        if (!apps && !labels) std::abort();
    }
    if (input.name) {
        const std::size_t units = utf16_length(*input.name);
        if (units < 1 || units > kAssignRuleNameMaxUnits) std::abort();
    }
    check_list(input.app_ids);
    check_list(input.label_keys);
    if (input.priority && (*input.priority < 0 || *input.priority > 100000)) std::abort();
    if (input.assignee_profile_id) {
        const std::string& id = *input.assignee_profile_id;
        if (id.size() != 36 || std::any_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            std::abort();
    }
    if (input.webhook_channel_ids) {
        const auto& ids = *input.webhook_channel_ids;
        if (ids.size() > 10 || !distinct(ids)) std::abort();
        for (const std::string& id : ids)
            if (id.size() != 36) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    // The handlers pass {} for a body that is not a JSON object.
    const nlohmann::json body = parsed.is_object() ? parsed : nlohmann::json::object();
    for (const AssignRuleBodyMode mode : {AssignRuleBodyMode::create, AssignRuleBodyMode::update}) {
        auto input = read_assign_rule_body(body, mode);
        if (input) check(*input, mode);
        else if (input.error().message.empty() || input.error().status != 400) std::abort();
    }
    return 0;
}
