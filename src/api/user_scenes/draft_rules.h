// A scene draft by fixed rules (no AI service), and the merge of an AI answer with it: the keys
// the answer may set are taken, the rest forced, and an answer the validator refuses costs the
// whole definition, which then is the fixed-rule one. Pure; any thread may call these.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// What a draft is made from (sample mails, the user's prompt, the kept senders).
struct SceneDraftInput {
    std::vector<std::string> domains;
    std::vector<std::string> sender_addresses;
    std::vector<std::string> subjects;
    std::vector<std::string> bodies;
    std::string_view prompt;
    std::vector<std::string> dropped_public;
};

// The texts a fixed-rule draft scans for dates and money: the prompt, every subject, every body,
// each trimmed, empty ones left out.
std::vector<std::string> collect_draft_texts(std::string_view prompt, const std::vector<std::string>& subjects,
                                             const std::vector<std::string>& bodies);
// The keyword candidates: the first 8 pieces of the prompt of at least 2 characters (repeats
// count), then the first 8 subject pieces of 2 to 20 characters, each text once.
std::vector<std::string> candidate_keywords(const std::string& prompt, const std::vector<std::string>& subjects);
// The fields a work card highlights: the title field ("title", else the first "text" field) then
// every date and money field; without those, the first two fields other than the title field.
nlohmann::ordered_json default_highlight(const nlohmann::ordered_json& fields);

// {"name", "description", "icon", "definition"} by the fixed rules.
nlohmann::ordered_json build_fallback_draft(const SceneDraftInput& input);
// The AI answer's object merged over `fallback` (the fixed-rule draft of the same input). Never
// fails; its definition always passes the lenient validator.
nlohmann::ordered_json merge_ai_draft(const nlohmann::json& answer, const SceneDraftInput& input,
                                      const nlohmann::ordered_json& fallback);

}  // namespace corvane
