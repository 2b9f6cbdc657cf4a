// What the workflow suggestion chat hands the AI and the page around one proposal: the bounded AI
// forms of the catalogue and of the focus label's mails, the reading of a proposal (from the AI,
// the page's draft or the cache) against the team's real labels and members, the texts of the
// AI's answer, the priority a proposal gets from its place, and the page reply with the material
// from which the page estimates what the rule would take. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/http.h"
#include "api/labels/catalogue.h"

namespace corvane {

// A proposal after it passed `parse_workflow_suggestion`; every field is always set.
struct WorkflowSuggestion {
    std::string name;                     // 1..80 UTF-16 units
    std::vector<std::string> label_keys;  // 1..50 enabled keys, distinct, in the order given
    std::string assignee_profile_id;      // a candidate's profile id
    std::string notify_via;               // one of the assignee's notify options
    std::string position;                 // "first" or "last"
    std::string reason;                   // at most 300 units
    std::string assignee_reason;          // at most 200 units
};

// What a proposal is checked against, built once per request.
struct SuggestionContext {
    std::string focus_key;
    std::string focus_name;
    std::unordered_set<std::string> enabled_keys;
    // Candidate profile id to the channels that can reach that member ("auto" first).
    std::unordered_map<std::string, std::vector<std::string>> notify_options;
};

// The request's read-only bundle for the reply.
struct SuggestionMaterial {
    std::vector<EmailLabel> catalog;          // the whole catalogue, disabled labels included
    std::vector<double> workflow_priorities;  // the numeric priorities of `workflows`, in order
    std::vector<nlohmann::json> members;      // member rows ("id", "name" read)
    std::vector<nlohmann::json> workflows;    // routing entries in workflow form, as loaded
    std::vector<nlohmann::json> emails;       // the window's mail rows, newest first
    nlohmann::ordered_json coverage;
    std::optional<std::string> parent_name;
};

inline constexpr std::size_t kSuggestLabelLimit = 100;
inline constexpr std::size_t kSuggestSampleLimit = 30;
inline constexpr std::size_t kSuggestMemberLimit = 60;
inline constexpr std::size_t kSuggestReplyUnits = 500;
inline constexpr int kSuggestWindowDays = 30;

// {"key","name","parent_key" (null for a top-level label)} of the first `limit` labels.
nlohmann::json suggest_label_entries(const std::vector<const EmailLabel*>& labels, std::size_t limit);

// {"subject" ("" unless a text),"summary","action_type","importance" (copied, null when missing)}
// of the first `limit` rows.
nlohmann::json suggest_sample_mails(const std::vector<const nlohmann::json*>& rows, std::size_t limit);

// Rows whose "action_type" is exactly the text `action_type`.
std::size_t count_action_type(const std::vector<const nlohmann::json*>& rows, std::string_view action_type);

// The AI's answer trimmed (Unicode white space and U+FEFF) and cut to 500 UTF-16 units; "" for a
// value that is not a text.
std::string suggestion_reply_text(const nlohmann::json& value);

// The first 4 texts of an array that are not blank, trimmed and cut to 30 UTF-16 units each;
// none for any other value.
std::vector<std::string> suggestion_replies(const nlohmann::json& value);

// 10 without existing priorities; for "first" the smallest minus 10, not below 0; otherwise the
// largest plus 10. An integer JSON number when whole and below 9e15 in magnitude.
nlohmann::json suggestion_priority(std::string_view position, const std::vector<double>& priorities);

// Runs of white space (and U+FEFF) made one blank, trimmed, cut to `max_units` UTF-16 units;
// "" for a value that is not a text.
std::string clean_suggestion_text(const nlohmann::json& value, std::size_t max_units);

// A proposal in either key form read against the context; none for a value that is not an
// object or an assignee who is no candidate (the proposal is dropped whole). Unknown or disabled
// keys are left out (the focus key alone when none is left), an unknown or unreachable channel
// becomes "auto", any position but exactly "first" becomes "last".
std::optional<WorkflowSuggestion> parse_workflow_suggestion(const nlohmann::json& value,
                                                            const SuggestionContext& context);

// {"name","label_keys","assignee_profile_id","notify_via","position","reason","assignee_reason"}.
nlohmann::json suggestion_input_json(const WorkflowSuggestion& suggestion);
// {"name","labelKeys","assigneeProfileId","notifyVia","position","reason","assigneeReason"}.
nlohmann::ordered_json suggestion_page_json(const WorkflowSuggestion& suggestion);

// The channels of one member row: "auto"; "orvia" when the organization has the platform on and
// the member's "orviaBound" is true; then each of feishu, dingtalk, wecom that `providers`
// (`enabled_im_providers`) has enabled and the member's "accounts" holds as a non-null entry.
std::vector<std::string> member_notify_options(const nlohmann::json& member, bool orvia_enabled,
                                               const nlohmann::json& providers);

// Whether one of the mail's label keys is the focus key or a catalogue label whose parent is it.
bool mail_matches_label(const std::vector<std::string>& mail_label_keys, std::string_view focus_key,
                        const std::unordered_map<std::string, std::optional<std::string>>& parent_key_of);

// Each non-empty text value of the column to the number of rows holding it.
std::unordered_map<std::string, std::size_t> tally_by_field(const std::vector<nlohmann::json>& rows,
                                                            const char* column);

// {"workflows": [{"id","name","via"} of the enabled covering entries], "disabled": n}: an entry
// covers through the focus key ("self") or else the parent key ("parent").
nlohmann::ordered_json suggestion_coverage(const std::vector<nlohmann::json>& workflows, std::string_view focus_key,
                                           const std::optional<std::string>& parent_key);

// The page reply (status 200): coverage, parentName, cached, reply, replies, ready, suggestion
// (with priority, labelNames and assigneeName) or null, estimate null, and "matching" only with
// a suggestion.
ApiReply build_suggestion_reply(const SuggestionMaterial& material, const std::optional<WorkflowSuggestion>& suggestion,
                                const nlohmann::json& reply, const nlohmann::json& replies, bool cached);

}  // namespace corvane
