// The rule optimisation chat: a team administrator refines one label's rule (description and
// positive examples) by talking to the AI. The page sends the whole conversation every turn; the
// route hands the AI the recent messages, the catalogue, the label's pending suggestion and the
// corrections behind it, and when the AI declares a draft ready it saves it as the next
// generation of that suggestion through one guarded procedure. A turn that lost a race with
// another edit is told so (the stale answer) instead of overwriting.
//
// The small tools are pure and safe from any thread; the route blocks on gateway requests: call
// it on the blocking pool.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

inline constexpr std::size_t kRuleChatWindow = 18;
inline constexpr std::size_t kRuleChatTextChars = 500;
inline constexpr std::size_t kRuleChatReplies = 4;

// {"role","content"} when `role` is exactly "user" or "assistant" and `content` is a text that,
// trimmed and cut to 500 characters, is not empty (the content is that cut text); else none.
std::optional<nlohmann::json> clean_chat_message(const nlohmann::json& message);

// {"effect","instruction","email"}: the row's two values unchanged (null when missing), and the
// mail prompt form of the mail the row names, or null when that mail is not among `mails`.
nlohmann::json rule_evidence_prompt_json(const nlohmann::json& row,
                                         const std::map<std::string, nlohmann::json>& mails);

// {"description","examples","reason","revision"} of the pending suggestion's draft when
// `revision` is an integer of at least 1; null otherwise (no draft to build on yet).
nlohmann::json current_draft_json(const nlohmann::json& pending, const nlohmann::json& revision);

// The AI's suggestion when it is an object whose `label_key` is a text equal to `label_key`;
// none otherwise (a draft for another label is never saved under this one).
std::optional<nlohmann::json> suggestion_for_label(const nlohmann::json& suggestion,
                                                   std::string_view label_key);

// The label's own example lines first, then the AI's texts: each trimmed, empty ones and exact
// repeats left out, the first 10 joined by line feeds, through `clip_label_examples`, at most
// 2,000 characters. A label that already has 10 lines keeps exactly those.
std::string merge_rule_examples(std::string_view current, const std::vector<std::string>& examples);

// What a save was sent with, for checking the row read back after it.
struct SavedGenerationExpectation {
    nlohmann::json revision;  // R: the pending suggestion's integer revision read before, 0 for none
    std::string generation_status;
    std::string description;
    std::string examples;
    nlohmann::json evidence_updated_at;  // as sent, null for none
};

// Whether the re-read pending row is the draft this turn saved: the procedure's `suggestion_id`
// and `revision` equal the row's, the row's revision is the integer R + 1 and its generation
// status, proposed texts and evidence time equal what was sent (JSON equality, a missing key
// counting as null).
bool saved_generation_matches(const nlohmann::json& result, const nlohmann::json& row,
                              const SavedGenerationExpectation& expected);

// True when the item's `generationStatus` is "ready" or "conflict" and its `revision` an integer
// other than 0: a draft the review card can show.
bool suggestion_item_ready(const nlohmann::ordered_json& item);

// POST email-labels/{key}/optimize: {"messages": [{"role","content"}...]} ending with the user's
// message; {"reply","replies","ready","structureIssue","structureNote","suggestion","stale"}.
// Team administrators only; a label the caller may not see answers 404.
ApiReply optimize_label_rule_chat(const AppState& state, std::string_view key, const ApiRequest& request);

}  // namespace corvane
