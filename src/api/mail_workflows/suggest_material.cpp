/*
 * Turns loosely shaped JSON into a checked workflow proposal and builds the JSON that goes out
 * around it. A raw proposal enters through parse_workflow_suggestion, which cleans each text,
 * tests it against the SuggestionContext and yields either a filled WorkflowSuggestion or nothing.
 * build_suggestion_reply then joins that result with the SuggestionMaterial, works out the
 * priority and adds the matching data. The notify lists in the context have the shape
 * member_notify_options returns, and the coverage in the material that of suggestion_coverage, so
 * both must be ready before these two calls. No state is kept between calls.
 */
#include "api/mail_workflows/suggest_material.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "api/mail_workflows/list.h"
#include "api/mail_workflows/records.h"
#include "api/user_scenes/record_views.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr std::size_t kQuickReplyLimit = 4;
// Lengths named Units count UTF-16 code units, not bytes: a Chinese character such as 中 is one
// unit but three UTF-8 bytes, and an emoji beyond U+FFFF is two units.
constexpr std::size_t kSuggestMaterialQuickReplyUnits = 30;
constexpr std::size_t kNameUnits = 80;
constexpr std::size_t kIdUnits = 100;
constexpr std::size_t kSuggestedKeysLimit = 50;
constexpr std::size_t kReasonUnits = 300;
constexpr std::size_t kAssigneeReasonUnits = 200;
// A proposal's channel must equal one of these words exactly and also appear in the assignee's own
// options. The order here has no effect, since the list is only searched.
constexpr std::array<std::string_view, 5> kChannels = {"auto", "orvia", "wecom", "feishu", "dingtalk"};

// U+FEFF is tested separately because Unicode does not class it as white space, yet it can stand
// at the start of copied text and would make a blank text look filled.
bool is_space_or_bom(char32_t cp) { return cp == 0xFEFF || is_unicode_space(cp); }

// The snake_case key, or the camelCase one when the first is missing or null.
const nlohmann::json& either_key(const nlohmann::json& value, const char* snake, const char* camel) {
    // Only null falls through to the camelCase key. A snake_case value of the wrong type, or an
    // empty text, still wins and is left to the caller to reject. The result is a reference, so
    // `value` must outlive its use.
    const nlohmann::json& first = json_member(value, snake);
    return first.is_null() ? json_member(value, camel) : first;
}

// Trimming comes before the cut so that leading blanks do not use up the allowed units.
std::string trimmed_cut(const std::string& text, std::size_t units) {
    return first_utf16_units(trim_space_and_bom(text), units);
}

// Whole numbers become JSON integers, so 20.0 is written as 20 while 12.5 stays a double. The
// magnitude test also guards the cast: infinity equals its own truncation but fails the bound, and
// NaN already fails the equality, so neither reaches the conversion to int64.
nlohmann::json as_json_number(double value) {
    if (std::trunc(value) == value && std::fabs(value) < 9e15) return static_cast<std::int64_t>(value);
    return value;
}

}  // namespace

nlohmann::json suggest_label_entries(const std::vector<const EmailLabel*>& labels, std::size_t limit) {
    nlohmann::json entries = nlohmann::json::array();
    for (std::size_t i = 0; i < labels.size() && i < limit; ++i) {
        // The pointers are followed without a test, so the caller must pass no null entry.
        const EmailLabel& label = *labels[i];
        entries.push_back({{"key", label.key},
                           {"name", label.name},
                           {"parent_key", label.parent_key ? nlohmann::json(*label.parent_key) : nlohmann::json()}});
    }
    return entries;
}

nlohmann::json suggest_sample_mails(const std::vector<const nlohmann::json*>& rows, std::size_t limit) {
    nlohmann::json entries = nlohmann::json::array();
    for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
        const nlohmann::json& row = *rows[i];
        const nlohmann::json& subject = json_member(row, "subject");
        // Both arms are json values because a row's subject may be null or of another type; such a
        // subject is sent as an empty text, while the other three fields are passed on with
        // whatever type they have.
        entries.push_back({{"subject", subject.is_string() ? subject : nlohmann::json("")},
                           {"summary", json_member(row, "ai_summary")},
                           {"action_type", json_member(row, "action_type")},
                           {"importance", json_member(row, "importance")}});
    }
    return entries;
}

std::size_t count_action_type(const std::vector<const nlohmann::json*>& rows, std::string_view action_type) {
    return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const nlohmann::json* row) {
        return json_is_text(json_member(*row, "action_type"), action_type);
    }));
}

std::string suggestion_reply_text(const nlohmann::json& value) {
    if (!value.is_string()) return {};
    return trimmed_cut(value.get_ref<const std::string&>(), kSuggestReplyUnits);
}

std::vector<std::string> suggestion_replies(const nlohmann::json& value) {
    std::vector<std::string> replies;
    if (!value.is_array()) return replies;
    for (const nlohmann::json& item : value) {
        // The limit counts kept texts, not items looked at, so blanks and non-texts take no slot:
        // ["  ", 5, "Yes", "No"] gives "Yes" and "No".
        if (replies.size() == kQuickReplyLimit) break;
        if (!item.is_string()) continue;
        std::string text =
            trimmed_cut(item.get_ref<const std::string&>(), kSuggestMaterialQuickReplyUnits);
        if (!text.empty()) replies.push_back(std::move(text));
    }
    return replies;
}

// With priorities 20 and 30, "first" gives 10 and any other position gives 40. With a smallest
// priority of 5, "first" would give -5 and is raised to 0. The empty case must return before
// min_element and max_element, whose end iterator may not be dereferenced.
nlohmann::json suggestion_priority(std::string_view position, const std::vector<double>& priorities) {
    if (priorities.empty()) return 10;
    if (position == "first") return as_json_number(std::max(*std::min_element(priorities.begin(), priorities.end()) - 10, 0.0));
    return as_json_number(*std::max_element(priorities.begin(), priorities.end()) + 10);
}

std::string clean_suggestion_text(const nlohmann::json& value, std::size_t max_units) {
    if (!value.is_string()) return {};
    const std::string& text = value.get_ref<const std::string&>();
    std::string out;
    out.reserve(text.size());
    bool blank_due = false;
    // The loop has no step of its own: utf8_next moves `pos` past one code point, and the bytes
    // from `start` to `pos` are then copied unchanged.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (is_space_or_bom(utf8_next(text, pos))) {
            // A blank is only noted here and written when the next visible character arrives.
            // Leading runs are dropped because `out` is still empty, and a trailing run is never
            // written: "  a \t b " becomes "a b".
            blank_due = !out.empty();
            continue;
        }
        if (blank_due) out += ' ';
        blank_due = false;
        out.append(text, start, pos - start);
    }
    // The cut comes after the runs are collapsed, so the limit applies to the cleaned text and not
    // to the blanks removed from it.
    return first_utf16_units(out, max_units);
}

// The assignee is settled first because the later channel test needs that member's options. An
// unusable assignee rejects the proposal; the other fields fall back to a default or to an empty
// text instead.
std::optional<WorkflowSuggestion> parse_workflow_suggestion(const nlohmann::json& value,
                                                            const SuggestionContext& context) {
    if (!value.is_object()) return std::nullopt;
    WorkflowSuggestion suggestion;
    suggestion.assignee_profile_id = clean_suggestion_text(either_key(value, "assignee_profile_id", "assigneeProfileId"), kIdUnits);
    // A value that is not a text was cleaned to "", so it fails this lookup as an unknown id does,
    // unless the context itself holds an empty id. The iterator is used again below for the
    // channel, so the context must stay unchanged meanwhile.
    const auto options = context.notify_options.find(suggestion.assignee_profile_id);
    if (options == context.notify_options.end()) return std::nullopt;

    const nlohmann::json& keys = either_key(value, "label_keys", "labelKeys");
    if (keys.is_array()) {
        for (const nlohmann::json& key : keys) {
            std::string cleaned = clean_suggestion_text(key, kIdUnits);
            if (!context.enabled_keys.contains(cleaned)) continue;
            // The first occurrence keeps its place. With "a" and "b" enabled, ["a", "x", "a", "b"]
            // gives ["a", "b"].
            if (std::find(suggestion.label_keys.begin(), suggestion.label_keys.end(), cleaned) != suggestion.label_keys.end())
                continue;
            suggestion.label_keys.push_back(std::move(cleaned));
        }
        // Cutting after the filter keeps unknown and repeated keys from taking any of the 50
        // places.
        if (suggestion.label_keys.size() > kSuggestedKeysLimit) suggestion.label_keys.resize(kSuggestedKeysLimit);
    }
    // This also covers a missing key list or one that is not an array, so a returned proposal has
    // at least one label key.
    if (suggestion.label_keys.empty()) suggestion.label_keys.push_back(context.focus_key);

    const nlohmann::json& channel = either_key(value, "notify_via", "notifyVia");
    // "auto" stands unless both tests below pass. The word is compared without cleaning, so
    // "Feishu" or " feishu" stays "auto".
    suggestion.notify_via = "auto";
    if (channel.is_string()) {
        const std::string& word = channel.get_ref<const std::string&>();
        const bool known = std::find(kChannels.begin(), kChannels.end(), word) != kChannels.end();
        if (known && std::find(options->second.begin(), options->second.end(), word) != options->second.end())
            suggestion.notify_via = word;
    }

    suggestion.name = clean_suggestion_text(json_member(value, "name"), kNameUnits);
    // The label's name stands in when the proposal gives none, or one made only of blanks, and is
    // cut to the same 80 units.
    if (suggestion.name.empty()) suggestion.name = first_utf16_units(context.focus_name, kNameUnits);
    suggestion.position = json_is_text(json_member(value, "position"), "first") ? "first" : "last";
    suggestion.reason = clean_suggestion_text(json_member(value, "reason"), kReasonUnits);
    suggestion.assignee_reason =
        clean_suggestion_text(either_key(value, "assignee_reason", "assigneeReason"), kAssigneeReasonUnits);
    return suggestion;
}

// Both this snake_case form and the camelCase one below can be read back by
// parse_workflow_suggestion, which accepts either spelling of each key.
nlohmann::json suggestion_input_json(const WorkflowSuggestion& suggestion) {
    return {{"name", suggestion.name},
            {"label_keys", suggestion.label_keys},
            {"assignee_profile_id", suggestion.assignee_profile_id},
            {"notify_via", suggestion.notify_via},
            {"position", suggestion.position},
            {"reason", suggestion.reason},
            {"assignee_reason", suggestion.assignee_reason}};
}

nlohmann::ordered_json suggestion_page_json(const WorkflowSuggestion& suggestion) {
    nlohmann::ordered_json page;
    page["name"] = suggestion.name;
    page["labelKeys"] = suggestion.label_keys;
    page["assigneeProfileId"] = suggestion.assignee_profile_id;
    page["notifyVia"] = suggestion.notify_via;
    page["position"] = suggestion.position;
    page["reason"] = suggestion.reason;
    page["assigneeReason"] = suggestion.assignee_reason;
    return page;
}

std::vector<std::string> member_notify_options(const nlohmann::json& member, bool orvia_enabled,
                                               const nlohmann::json& providers) {
    std::vector<std::string> options{"auto"};
    // The comparison is with the JSON boolean, so a missing field, null, 1 or the text "true" does
    // not count as bound.
    if (orvia_enabled && json_member(member, "orviaBound") == true) options.emplace_back("orvia");
    const nlohmann::json& accounts = json_member(member, "accounts");
    for (const std::string_view provider : {"feishu", "dingtalk", "wecom"}) {
        const std::string key(provider);
        // The organization's switch and the member's account are both required: an enabled
        // provider without an account entry adds nothing, and neither does an account with a
        // provider that is off.
        if (json_member(json_member(providers, key.c_str()), "enabled") != true) continue;
        if (json_member(accounts, key.c_str()).is_null()) continue;
        options.push_back(key);
    }
    return options;
}

bool mail_matches_label(const std::vector<std::string>& mail_label_keys, std::string_view focus_key,
                        const std::unordered_map<std::string, std::optional<std::string>>& parent_key_of) {
    for (const std::string& key : mail_label_keys) {
        // Empty keys are skipped before the comparison, so an empty key on a mail cannot match an
        // empty focus key.
        if (key.empty()) continue;
        if (key == focus_key) return true;
        // Only one level up is looked at. If "c" has parent "b" and "b" has parent "a", a mail
        // labelled "c" matches focus "b" but not focus "a".
        const auto found = parent_key_of.find(key);
        if (found != parent_key_of.end() && found->second && *found->second == focus_key) return true;
    }
    return false;
}

std::unordered_map<std::string, std::size_t> tally_by_field(const std::vector<nlohmann::json>& rows,
                                                            const char* column) {
    std::unordered_map<std::string, std::size_t> counts;
    for (const nlohmann::json& row : rows) {
        const nlohmann::json& value = json_member(row, column);
        // Rows with a missing, empty or non-text value are left out, so the counts may add up to
        // fewer than the number of rows.
        if (json_non_empty_text(value)) ++counts[value.get<std::string>()];
    }
    return counts;
}

nlohmann::ordered_json suggestion_coverage(const std::vector<nlohmann::json>& workflows, std::string_view focus_key,
                                           const std::optional<std::string>& parent_key) {
    nlohmann::ordered_json covering = nlohmann::ordered_json::array();
    std::size_t disabled = 0;
    for (const nlohmann::json& workflow : workflows) {
        const std::vector<std::string> keys = collect_json_strings(json_member(workflow, "labelKeys"));
        const char* via = nullptr;
        // The focus key is tested first, so an entry listing both it and the parent key is
        // reported once, as "self".
        if (std::find(keys.begin(), keys.end(), focus_key) != keys.end()) via = "self";
        else if (parent_key && std::find(keys.begin(), keys.end(), *parent_key) != keys.end()) via = "parent";
        if (via == nullptr) continue;
        // This test follows the coverage test, so `disabled` counts only entries that would cover
        // the label. An entry with no "enabled" field counts as disabled.
        if (json_member(workflow, "enabled") != true) {
            ++disabled;
            continue;
        }
        nlohmann::ordered_json entry;
        entry["id"] = json_member(workflow, "id");
        entry["name"] = json_member(workflow, "name");
        entry["via"] = via;
        covering.push_back(std::move(entry));
    }
    nlohmann::ordered_json coverage;
    coverage["workflows"] = std::move(covering);
    coverage["disabled"] = disabled;
    return coverage;
}

ApiReply build_suggestion_reply(const SuggestionMaterial& material, const std::optional<WorkflowSuggestion>& suggestion,
                                const nlohmann::json& reply, const nlohmann::json& replies, bool cached) {
    nlohmann::ordered_json answer;
    answer["coverage"] = material.coverage;
    answer["parentName"] = material.parent_name ? nlohmann::ordered_json(*material.parent_name) : nlohmann::ordered_json();
    answer["cached"] = cached;
    // The reply and the quick replies are trimmed and limited here whatever their source, so a
    // cached answer and a new one meet the same bounds.
    answer["reply"] = suggestion_reply_text(reply);
    answer["replies"] = suggestion_replies(replies);
    answer["ready"] = suggestion.has_value();
    // Without a proposal the reply ends here: coverage and the texts are still sent, but
    // "matching" is absent rather than null.
    if (!suggestion) {
        answer["suggestion"] = nullptr;
        answer["estimate"] = nullptr;
        return ApiReply::json_record(std::move(answer));
    }
    // Computed once and written both to the shown suggestion and to the draft, so the page's
    // matching uses the same priority it displays.
    const nlohmann::json priority = suggestion_priority(suggestion->position, material.workflow_priorities);
    // The profile id stands in as the name when no member row has this id or when the row's name
    // is not a text. The search ends at the first row with the id in either case.
    std::string assignee_name = suggestion->assignee_profile_id;
    for (const nlohmann::json& member : material.members) {
        if (!json_is_text(json_member(member, "id"), suggestion->assignee_profile_id)) continue;
        const nlohmann::json& name = json_member(member, "name");
        if (name.is_string()) assignee_name = name.get<std::string>();
        break;
    }
    nlohmann::ordered_json page = suggestion_page_json(*suggestion);
    page["priority"] = priority;
    page["labelNames"] = resolve_label_names(suggestion->label_keys, material.catalog);
    page["assigneeName"] = assignee_name;
    answer["suggestion"] = std::move(page);
    answer["estimate"] = nullptr;

    nlohmann::ordered_json matching;
    matching["days"] = kSuggestWindowDays;
    nlohmann::ordered_json draft;
    draft["name"] = suggestion->name;
    draft["labelKeys"] = suggestion->label_keys;
    draft["priority"] = priority;
    matching["draft"] = std::move(draft);
    // The workflows are copied whole because the material is const; the mails and labels below go
    // through their item functions first.
    matching["workflows"] = material.workflows;
    nlohmann::ordered_json emails = nlohmann::ordered_json::array();
    for (const nlohmann::json& row : material.emails) emails.push_back(nlohmann::ordered_json(matching_email_item(row)));
    matching["emails"] = std::move(emails);
    nlohmann::ordered_json catalog = nlohmann::ordered_json::array();
    for (const EmailLabel& label : material.catalog) catalog.push_back(nlohmann::ordered_json(catalog_entry_item(label)));
    matching["catalog"] = std::move(catalog);
    answer["matching"] = std::move(matching);
    return ApiReply::json_record(std::move(answer));
}

}  // namespace corvane
