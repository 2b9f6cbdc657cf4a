// Reads arbitrary text as the AI's answer data and as the page's "draft", and reads the proposal
// in it against one fixed team. Beyond "no crash, no sanitizer report": an accepted proposal names
// a candidate, only enabled label keys (1 to 50, distinct), a channel that candidate has, and
// texts within their limits; the page reply built from it never throws.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "api/mail_workflows/suggest_material.h"
#include "base/utf8_cut.h"

namespace {

using namespace corvane;

const SuggestionContext& team() {
    static const SuggestionContext context = [] {
        SuggestionContext c;
        c.focus_key = "bill";
        c.focus_name = "账单";
        c.enabled_keys = {"bill", "trip", "bill-eu"};
        c.notify_options["p-bob"] = {"auto", "wecom"};
        c.notify_options["p-cyra"] = {"auto", "orvia"};
        return c;
    }();
    return context;
}

void check(const WorkflowSuggestion& s) {
    const SuggestionContext& c = team();
    const auto options = c.notify_options.find(s.assignee_profile_id);
    if (options == c.notify_options.end()) std::abort();
    if (std::find(options->second.begin(), options->second.end(), s.notify_via) == options->second.end()) std::abort();
    if (s.label_keys.empty() || s.label_keys.size() > 50) std::abort();
    for (const std::string& key : s.label_keys) {
        if (!c.enabled_keys.contains(key)) std::abort();
        if (std::count(s.label_keys.begin(), s.label_keys.end(), key) != 1) std::abort();
    }
    if (s.position != "first" && s.position != "last") std::abort();
    const std::size_t name = utf16_length(s.name);
    if (name < 1 || name > 80 || utf16_length(s.reason) > 300 || utf16_length(s.assignee_reason) > 200) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json value =
        nlohmann::json::parse(std::string(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (value.is_discarded()) return 0;
    // The whole value as a draft, and its "suggestion" member as the AI's proposal.
    const nlohmann::json& inner = value.is_object() && value.contains("suggestion") ? value["suggestion"] : value;
    const nlohmann::json& reply = value.is_object() && value.contains("reply") ? value["reply"] : value;
    const nlohmann::json& replies = value.is_object() && value.contains("replies") ? value["replies"] : value;
    SuggestionMaterial material;
    material.members = {{{"id", "p-bob"}, {"name", "Bob"}}};
    for (const nlohmann::json* candidate : {&value, &inner}) {
        const auto suggestion = parse_workflow_suggestion(*candidate, team());
        if (!suggestion) continue;
        check(*suggestion);
        build_suggestion_reply(material, suggestion, reply, replies, false);
    }
    return 0;
}
