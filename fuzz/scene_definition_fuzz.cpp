// Reads arbitrary text as a stored scene definition and as an AI draft answer. Beyond "no crash,
// no sanitizer report": reading a stored definition never throws, a definition the validator
// accepts keeps its form from the second validation on, and a merged draft's definition always
// passes the lenient validator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/draft_rules.h"
#include "api/user_scenes/mail_views.h"
#include "api/user_scenes/senders.h"
#include "api/user_scenes/validate.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string text(reinterpret_cast<const char*>(data), size);
    normalize_stored_definition(to_valid_utf8(text));
    // The picked ids of a samples query: at most 10, each a whole UUID.
    const auto picked = picked_sample_ids(text);
    if (picked.size() > 10) std::abort();
    for (const std::string& id : picked) {
        if (!is_uuid(id)) std::abort();
    }
    contains_money(text);
    parse_plugin_domains(text);

    auto parsed = parse_json_text(text);
    if (!parsed) return 0;
    // The list cleaners and sender readers keep to their limits whatever the value holds.
    for (const std::string& id : clean_sample_email_ids(parsed->value)) {
        if (id.size() != 36) std::abort();
    }
    std::vector<nlohmann::json> rows;
    std::vector<std::string> texts;
    if (parsed->value.is_array()) {
        for (const auto& item : parsed->value) {
            rows.push_back(item);
            if (item.is_string()) texts.push_back(item.get<std::string>());
        }
    }
    if (mail_sender_pairs(rows).size() != rows.size()) std::abort();
    if (json_array_texts(parsed->value) != texts) std::abort();
    if (parse_sender_texts(texts).size() != texts.size()) std::abort();
    for (const std::string& keyword : clean_scene_keywords(parsed->value)) {
        if (keyword.size() < 2) std::abort();
    }
    if (auto first = validate_scene_definition(parsed->value, false)) {
        auto second = validate_scene_definition(nlohmann::json(*first), false);
        if (!second) std::abort();
        auto third = validate_scene_definition(nlohmann::json(*second), false);
        if (!third) std::abort();
        auto fourth = validate_scene_definition(nlohmann::json(*third), false);
        if (!fourth || *fourth != *third) std::abort();
    }
    SceneDraftInput input;
    input.prompt = "每月账单 截止 2024-01-01";
    input.subjects = {text.substr(0, 200)};
    const auto fallback = build_fallback_draft(input);
    const auto merged = merge_ai_draft(parsed->value, input, fallback);
    if (!validate_scene_definition(nlohmann::json(merged["definition"]), false)) std::abort();
    return 0;
}
