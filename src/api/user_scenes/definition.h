// What a user scene's definition may hold and the rules under it: text lines, sender domains and
// addresses, sample senders, whether a sender belongs to a scene, field names and template
// placeholders, the scene's header texts, the default done label and the fallback definition.
// Pure functions of their inputs; any thread may call them. Characters are code points; white
// space is the Unicode White_Space property; lower-casing is full Unicode lower-casing.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <unordered_set>
#include <vector>

#include "base/api_result.h"

namespace corvane {

inline constexpr std::size_t kSceneDomainLimit = 200;
inline constexpr std::size_t kSceneAddressLimit = 200;
inline constexpr std::size_t kSceneSenderLimit = 10;
inline constexpr std::size_t kSceneSampleLimit = 10;
inline constexpr std::size_t kSceneKeywordLimit = 30;
inline constexpr std::size_t kSceneKeywordChars = 40;
inline constexpr std::size_t kSceneFieldLimit = 12;
inline constexpr std::size_t kSceneHintChars = 80;
inline constexpr std::size_t kSceneLabelChars = 40;
inline constexpr std::size_t kSceneTemplateChars = 200;
inline constexpr std::size_t kSceneDoneLabelChars = 20;
inline constexpr std::size_t kSceneCloseTextChars = 80;
inline constexpr std::size_t kSceneReminderDays = 5;
inline constexpr std::int64_t kSceneReminderMaxDay = 30;
inline constexpr std::size_t kSceneReminderChars = 120;
inline constexpr std::size_t kSceneSenderNameChars = 80;

// The text with white space trimmed at both ends; bytes that are not UTF-8 read as U+FFFD.
std::string trimmed_text(std::string_view text);

// A JSON string with its white-space runs folded to one blank and trimmed, cut to `max`
// characters; any other value (null included) gives "".
std::string clean_line(const nlohmann::json& value, std::size_t max);

// A sender domain in the one form scenes keep: lower case, no trailing dots, at least one dot,
// labels of 1 to 63 characters of a-z, 0-9 and "-". None for anything else (an IPv4 address, "*",
// "/", "@", other letters).
std::optional<std::string> normalize_scene_domain(std::string_view text);
// The same written into `out`, whose room is reused; false for none (`out` then holds anything).
bool normalize_scene_domain_into(std::string_view text, std::string& out);
// Whether the domain is, or lies under, one of the free public mail services' domains.
bool is_public_mailbox_domain(std::string_view domain);
// The same of a domain in the normal form above, taken as it is.
bool is_public_normal_domain(std::string_view domain);
// The public mailbox domains (from data/public_mail_domains.json, embedded).
const std::vector<std::string>& public_mailbox_domains();

struct SenderDomains {
    std::vector<std::string> domains;         // acceptable, each once, in order
    std::vector<std::string> public_domains;  // public mailbox domains met, each once
};
// The domains of sender texts ("Name <a@b.com>", "a@b.com" or "b.com").
SenderDomains extract_sender_domains(const std::vector<std::string>& addresses);
// The trimmed texts a definition keeps: each once ignoring letter case, each with an acceptable
// domain, at most 200.
std::vector<std::string> keep_sender_addresses(const std::vector<std::string>& addresses);
// The same of the string items of a JSON list, read in place (other items are passed over), as
// the JSON array a definition holds.
nlohmann::ordered_json keep_sender_address_items(const nlohmann::json& list);

struct SenderCandidate {
    std::string address;
    std::optional<std::string> name;
};
// At most 10 {"address": bare lower-case address, "name": text or null}; an address repeats only
// with a name of another `sender_name_key`.
nlohmann::ordered_json sample_senders(const std::vector<SenderCandidate>& candidates);
// A display name folded and lower-cased for comparison; none gives "".
std::string sender_name_key(const std::optional<std::string>& name);

// The list cleaners of a definition. Keywords: each element folded and cut to 40 characters,
// kept when it has 2 characters and was not kept before (exact). Sample ids: the hyphenated UUIDs
// of 36 characters, each once (exact; the validator keeps the first 10). Senders: one pair per
// element that is an object with a text "address" (its "name" when text).
std::vector<std::string> clean_scene_keywords(const nlohmann::json& list);
std::vector<std::string> clean_sample_email_ids(const nlohmann::json& list);
std::vector<SenderCandidate> read_sender_entries(const nlohmann::json& senders);
// One pair per sample mail row: its sender_address text (or ""), its sender_name text (or none).
std::vector<SenderCandidate> mail_sender_pairs(const std::vector<nlohmann::json>& rows);
// What the publish preview shows of a definition's "fields" ({"name", "label", "hint", "type"})
// and "senders" ({"address", "name"}): one object per element, each value copied or null; a value
// that is not a list gives [].
nlohmann::ordered_json publish_preview_fields(const nlohmann::ordered_json& fields);
nlohmann::ordered_json publish_preview_senders(const nlohmann::ordered_json& senders);

// Whether the definition's "domains" claim the sender's host (equal, or a subdomain).
bool scene_matches_sender(std::string_view sender_address, const nlohmann::json& definition);
bool scene_matches_sender(std::string_view sender_address, const nlohmann::ordered_json& definition);

using FieldNames = std::unordered_set<std::string>;
// The names of accepted fields (objects with a string "name").
FieldNames field_name_set(const nlohmann::ordered_json& fields);
// The string items of a JSON list that are names of the set, each once, untrimmed, in order.
std::vector<std::string> pick_field_names(const FieldNames& names, const nlohmann::json& value);
// The first placeholder of the template that names no field of the set; {name} is always allowed.
std::optional<std::string> unlisted_placeholder(std::string_view template_text, const FieldNames& names);

// The template with each placeholder "{name}" replaced by the value of that name when it is
// non-empty text (else by nothing); white-space runs folded to one blank, ends trimmed.
std::string render_scene_template(std::string_view template_text, const nlohmann::json& values);

struct SceneHeader {
    std::string name;
    std::string description;
    std::string icon;
    std::string prompt;
};
// The header texts cleaned, or the message of the first bad one (the name before the prompt).
tl::expected<SceneHeader, std::string> normalize_scene_header(const nlohmann::json& name,
                                                              const nlohmann::json& description,
                                                              const nlohmann::json& icon,
                                                              const nlohmann::json& prompt);
// The icon when it is one of the nine names, else "Tags".
std::string scene_icon(const nlohmann::json& icon);
bool is_scene_icon(std::string_view icon);
// The trimmed "prompt" of a request body; 400 "说明要 2 到 200 个字" unless it has 2 to 200 characters.
ApiResult<std::string> read_scene_prompt(const nlohmann::json& body);
// "已缴费", "已还款", "已处理" or "完成", by the words of the text.
std::string default_done_label(std::string_view text);

// The definition that stands in for a stored one that no longer passes.
nlohmann::ordered_json fallback_definition();

}  // namespace corvane
