// A team's guidance for the AI: the document (background, sender-domain notes, strict preferences
// and up to twenty items), its stored JSON form read leniently and written back whole, items typed
// by a user checked strictly, sender domains normalised and matched, and the guidance text that
// goes with every AI judgement of a mail. Also two small label predicates the label handling uses.
//
// Everything here but `load_team_guidance_prompt` is pure and shares nothing: any thread may call
// it. Characters are Unicode scalar values; white space is the Unicode White_Space property.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// The two fixed code lists of an item's expected judgement.
enum class Vocabulary { ActionType, Importance };

// Which AI call a guidance text is built for: the first-pass screening (examples give the
// expected judgement) or the attachment analysis (examples give only their note).
enum class GuidancePurpose { Screening, Attachment };

struct SenderNote {
    std::string domain;  // as `normalize_domain` gives it; never empty
    std::string note;    // cleaned, 1 to 300 characters
};

// One guidance item. Always has an action type, an importance or a non-empty note.
struct GuidanceRule {
    std::string sender_domain;  // normalised; empty means any sender
    std::string subject;        // cleaned, at most 200 characters
    std::string note;           // cleaned, at most 300 characters
    std::optional<std::string> source_suggestion_id;
    std::optional<std::string> action_type;  // a code of Vocabulary::ActionType
    std::optional<std::string> importance;   // a code of Vocabulary::Importance
};

struct GuidanceContent {
    std::string background;                // at most 2000 characters
    std::vector<SenderNote> sender_notes;  // at most 50
    std::string strict_prefs;              // at most 500 characters
    std::vector<GuidanceRule> examples;    // at most 20, in stored order
};

// Reads a stored document; never fails. Anything but an object is the empty content; entries
// that break the rules are skipped, over-long texts cut, other keys ignored.
GuidanceContent parse_guidance_content(const nlohmann::json& value);
nlohmann::json guidance_content_to_json(const GuidanceContent& content);
nlohmann::json guidance_rule_to_json(const GuidanceRule& rule);
// A copy of `content` whose items are `rules`, taken as they are (no check, no cap).
GuidanceContent guidance_with_rules(const GuidanceContent& content, std::vector<GuidanceRule> rules);

// The identity of an item: domain (trimmed, lower case), subject (trimmed), action type,
// importance and note (trimmed), joined by U+0001. The suggestion id takes no part.
std::string guidance_rule_key(const GuidanceRule& rule);

// An item as the page or an AI plan types it (flat: sender_domain, subject, action_type,
// importance, note). Refused whole (none) instead of repaired: a bad domain, a wrong type, an
// unknown code, an over-long subject or note, or nothing to say.
std::optional<GuidanceRule> guidance_rule_from_input(const nlohmann::json& value);

// A user's or the AI's text made safe for a prompt: line ends unified, control characters
// dropped (tab and LF stay), the reference markers removed, at most two LF in a row, trimmed,
// then cut to `max_chars` characters. Anything but a JSON string gives "".
std::string clean_guidance_text(const nlohmann::json& value,
                                std::optional<std::size_t> max_chars = std::nullopt);

// Removes every "【" + blanks + 参考资料/团队参考/邮件内容 … "】" marker, again and again until
// none is left, so the text around a removed marker cannot form a new one.
std::string strip_reserved_markers(std::string_view text);

// An address, "<address>", "*.domain" or a domain in the one form domains are compared in:
// lower case, no user part, at least two labels of a-z, 0-9 and "-". None when it is no domain.
std::optional<std::string> normalize_domain(std::string_view text);
// Whether a rule for `rule_domain` covers `sender_domain` (the same domain or a subdomain).
bool domain_matches(std::string_view sender_domain, std::string_view rule_domain);

// The code when `value` is a string exactly equal to one of the vocabulary's codes.
std::optional<std::string> vocabulary_code(Vocabulary vocabulary, const nlohmann::json& value);
// The Chinese label of a code, "" for a code outside the vocabulary.
std::string vocabulary_label(Vocabulary vocabulary, std::string_view code);

// Keeps only the items whose key is among `keys`, in their order.
void keep_rules_with_keys(GuidanceContent& content, const std::vector<std::string>& keys);

// The guidance text for one mail (at most 3000 characters, between the reference markers), or ""
// when nothing concerns it. `sender` is an address or a domain.
std::string build_guidance_prompt(const std::optional<GuidanceContent>& content,
                                  std::string_view sender, GuidancePurpose purpose);

struct TeamGuidancePrompt {
    std::string text;
    std::optional<std::string> version_id;  // the active version the text came from
};

// The guidance text of a team's active version, read afresh on every call (a version published
// a moment ago counts). With a non-empty `item_keys` only those items are used as examples.
// Blocking: one gateway read.
ApiResult<TeamGuidancePrompt> load_team_guidance_prompt(
    const RequestContext& context, std::string_view team_id, std::string_view sender,
    GuidancePurpose purpose, const std::optional<std::vector<std::string>>& item_keys = std::nullopt);

// True when `candidate`, with its white-space runs made single blanks, trimmed and fully
// lower-cased, is not byte for byte `target` (which callers give in that same form). Used as a
// filter: the lines that equal a text, ignoring case and spacing, are the ones it drops.
bool differs_ignoring_case_and_spacing(std::string_view target, std::string_view candidate);

// A label of a team's catalogue as far as kinship goes.
struct LabelLink {
    std::string key;
    std::optional<std::string> parent_key;
};

// False when another key of `keys` names a direct child of `target_key` in `catalogue` (the first
// label with a key counts), true otherwise. Filtering `keys` with it keeps the most specific of
// two related labels.
bool no_listed_child_of_label(const std::vector<std::string>& keys,
                              const std::vector<LabelLink>& catalogue, std::string_view target_key);

}  // namespace corvane
