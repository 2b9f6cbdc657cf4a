/*
 * Converts between gateway rows, loosely typed JSON and the typed records of the feedback chat,
 * and holds the checks made on a proposal against the current state. Two functions read through
 * the gateway and can refuse; the others work on what they are given and mostly turn a value of
 * the wrong shape into an empty result. No mutable state is shared, but some callers' objects are
 * changed in place: the text and note builders append to the caller's output, and
 * `next_rule_not_in_keys` advances the caller's span.
 */
#include "api/feedback/pieces.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "api/feedback/label_names.h"
#include "api/feedback/matching.h"
#include "api/feedback/plan.h"
#include "api/feedback/texts.h"
#include "api/feedback/trial.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr std::size_t kLabelDescriptionChars = 500;

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The texts of an array that are not empty, in order; nothing for any other value.
std::vector<std::string> non_empty_texts(const nlohmann::json& value) {
    std::vector<std::string> texts;
    if (!value.is_array()) return texts;
    for (const auto& element : value)
        if (element.is_string() && !element.get_ref<const std::string&>().empty())
            texts.push_back(element.get<std::string>());
    return texts;
}

}  // namespace

// Keeps "could not read" apart from "nothing active": a failed read is refused, while no row, or a
// row whose id does not read as text, gives an empty optional. `guidance_base_version_current`
// relies on that id to compare versions.
ApiResult<std::optional<ActiveGuidance>> load_active_guidance_version(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", "id,content")
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("status", "eq", "active");
    auto row = select_one_or_reply(context, "ai_guidance_versions", query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return std::optional<ActiveGuidance>{};
    auto id = json_text(json_member(**row, "id"));
    if (!id) return std::optional<ActiveGuidance>{};
    return std::optional<ActiveGuidance>{
        ActiveGuidance{std::move(*id), parse_guidance_content(json_member(**row, "content"))}};
}

// Answers JSON null when the user has not edited the mail's labels, which
// `labels_removed_by_last_edit` takes as nothing removed.
ApiResult<nlohmann::json> load_last_label_edit_metadata(const RequestContext& context,
                                                        std::string_view mail_id) {
    GatewayQuery query;
    query.query_param("select", "id,metadata,created_at")
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("email_message_id", "eq", mail_id)
        .query_filter("action_key", "eq", "labels_edited")
        .query_filter("actor_type", "eq", "user")
        // Only one row comes back, so the tie-break on the id has to reach the gateway: the
        // request layer sends just the first key of an order it sorts itself.
        .query_param("order", "created_at.desc,id.desc");
    auto row = select_one_or_reply(context, "email_handling_events", query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return nlohmann::json();
    return json_member(**row, "metadata");
}

// Lists what the last edit took away, in the order of its "from" list and without repeats. With
// from [a, b, c], to [a], current [a] and known labels [a, b], the result is [b]: a is still there
// and c is no longer a known label.
std::vector<std::string> labels_removed_by_last_edit(const nlohmann::json& metadata,
                                                     const std::vector<std::string>& current_keys,
                                                     const std::vector<std::string>& label_keys) {
    std::vector<std::string> removed;
    if (!metadata.is_object()) return removed;
    const std::vector<std::string> to_list = non_empty_texts(json_member(metadata, "to"));
    const std::set<std::string> to(to_list.begin(), to_list.end());
    const std::set<std::string> current(current_keys.begin(), current_keys.end());
    // When the mail's labels are no longer those the edit left, the edit does not describe the
    // present state and nothing is reported. The comparison is by set, so order and repeats do not
    // count.
    if (to != current) return removed;
    // The loop runs over a temporary list of its own, so keys can be moved out of it without
    // touching `metadata`.
    for (std::string& key : non_empty_texts(json_member(metadata, "from"))) {
        if (!contains(label_keys, key) || current.count(key) || contains(removed, key)) continue;
        removed.push_back(std::move(key));
    }
    return removed;
}

// Gives nothing when the action type has no handling or the rule's domain does not cover the
// sender; a rule without a domain fits any sender. The rule's subject is carried along but not
// tested. `index` later becomes the rule's "id" in the JSON lists.
std::optional<MatchingRule> matching_rule_for_mail(const GuidanceRule& rule, std::uint64_t index,
                                                   std::string_view sender_domain) {
    const auto handling = handling_of_action_type(rule.action_type);
    if (!handling) return std::nullopt;
    if (!rule.sender_domain.empty() && !domain_matches(sender_domain, rule.sender_domain))
        return std::nullopt;
    return MatchingRule{rule.sender_domain, rule.subject, rule.note, std::string(*handling), index};
}

// The description is cut to 500 characters in this form only; `label_rewrites_json` and
// `label_rewrites_rpc_json` pass their texts whole.
nlohmann::json catalogue_labels_json(const std::vector<FeedbackLabel>& labels) {
    nlohmann::json list = nlohmann::json::array();
    for (const FeedbackLabel& label : labels)
        list.push_back({{"key", label.key},
                        {"name", label.name},
                        {"description", first_chars(label.description, kLabelDescriptionChars)}});
    return list;
}

nlohmann::json matching_rules_json(const std::vector<MatchingRule>& rules) {
    nlohmann::json list = nlohmann::json::array();
    for (const MatchingRule& rule : rules)
        list.push_back({{"id", rule.index},
                        {"senderDomain", rule.sender_domain},
                        {"subject", rule.subject},
                        {"handling", rule.handling},
                        {"note", rule.note}});
    return list;
}

nlohmann::json feedback_labels_json(const std::vector<FeedbackLabel>& labels) {
    nlohmann::json list = nlohmann::json::array();
    for (const FeedbackLabel& label : labels)
        list.push_back({{"key", label.key}, {"name", label.name}});
    return list;
}

// Like `matching_rules_json` but without the subject; "id" is the same index, so a rule can be
// recognised across both lists.
nlohmann::json feedback_rules_json(const std::vector<MatchingRule>& rules) {
    nlohmann::json list = nlohmann::json::array();
    for (const MatchingRule& rule : rules)
        list.push_back({{"id", rule.index},
                        {"senderDomain", rule.sender_domain},
                        {"handling", rule.handling},
                        {"note", rule.note}});
    return list;
}

// "labelKey" and "original" are also the names `label_rewrites_unchanged` looks up in a proposal,
// so renaming them here needs the same change there.
nlohmann::json label_rewrites_json(const std::vector<LabelRewrite>& rewrites) {
    nlohmann::json list = nlohmann::json::array();
    for (const LabelRewrite& rewrite : rewrites)
        list.push_back({{"labelKey", rewrite.label_key},
                        {"description", rewrite.description},
                        {"original", rewrite.original}});
    return list;
}

// Appends to the array given, replacing any other value by an empty one first. The field is "key"
// here, not "labelKey" as in `label_rewrites_json`.
nlohmann::json label_rewrites_rpc_json(const std::vector<LabelRewrite>& rewrites,
                                       nlohmann::json array) {
    if (!array.is_array()) array = nlohmann::json::array();
    for (const LabelRewrite& rewrite : rewrites)
        array.push_back({{"key", rewrite.label_key},
                         {"original", rewrite.original},
                         {"description", rewrite.description}});
    return array;
}

nlohmann::json label_refs_json(const std::vector<std::string>& keys,
                               const std::vector<FeedbackLabel>& labels) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& key : keys) list.push_back({{"key", key}, {"name", label_name_for_key(key, labels)}});
    return list;
}

// Makes one line of bounded length from an untyped value; anything but a string gives an empty
// text. The order matters: controls become blanks before the white space is collapsed, and
// reserved markers go before it too, so blanks that meet when a marker is removed still shrink to
// one.
std::string clean_plan_text(const nlohmann::json& value, std::size_t max_chars) {
    if (!value.is_string()) return {};
    const std::string& given = value.get_ref<const std::string&>();
    // A text built in code may hold bytes a parser would have refused; read them as U+FFFD.
    const std::string raw = is_valid_utf8(given) ? given : to_valid_utf8(given);
    std::string blanked;
    push_text_controls_as_spaces(raw, blanked);
    const std::string stripped = strip_reserved_markers(blanked);

    std::string collapsed;
    collapsed.reserve(stripped.size());
    std::size_t pos = 0;
    while (pos < stripped.size()) {
        const std::size_t start = pos;
        // `utf8_next` moves `pos` past the character, so `pos - start` is its length in bytes.
        if (!is_unicode_space(utf8_next(stripped, pos))) {
            collapsed.append(stripped, start, pos - start);
            continue;
        }
        std::size_t run_end = pos;
        std::size_t run = 1;
        while (run_end < stripped.size()) {
            // Looks ahead on a copy, so the first character that is not white space stays unread
            // for the outer loop.
            std::size_t next = run_end;
            if (!is_unicode_space(utf8_next(stripped, next))) break;
            run_end = next;
            ++run;
        }
        // A single white space character is copied as it is, even a wide one such as U+3000; two
        // or more become one plain blank, so "a\t\tb" ends as "a b".
        if (run == 1)
            collapsed.append(stripped, start, pos - start);
        else
            collapsed += ' ';
        pos = run_end;
    }
    // Trimmed before the cut, so leading blanks do not use up the character limit.
    return first_chars(trim_unicode_space(collapsed), max_chars);
}

// Accepts whole numbers in any JSON form and strings made only of ASCII digits: 3, 3.0 and "007"
// pass, while -1, 3.5, "+1" and "" give nothing. Too large a float is held at the largest 64-bit
// value, but too large a digit string gives nothing.
std::optional<std::uint64_t> json_non_negative_integer(const nlohmann::json& value) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0) return std::nullopt;
        return static_cast<std::uint64_t>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || number < 0 || std::trunc(number) != number) return std::nullopt;
        // 2^64 is the first double past the largest 64-bit value.
        if (number >= 18446744073709551616.0) return kMost;
        return static_cast<std::uint64_t>(number);
    }
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. After
        // 1844674407370955161 a digit 5 still fits, giving exactly the maximum; a digit 6 lowers
        // the limit to 1844674407370955160 and is rejected.
        if (number > (kMost - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

// Differs from `push_text_controls_as_spaces` in keeping line feeds, so paragraphs survive; a CR
// LF pair becomes a blank and a line feed.
void push_text_keeping_line_feeds(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += (byte < 32 && byte != '\n') || byte == 127 ? ' ' : c;
    }
}

// A missing and an empty "baseVersionId" both mean the proposal was made with no active guidance,
// which holds only while there still is none. Otherwise the ids must be equal, so a proposal based
// on "v1" fails once "v2" is active.
bool guidance_base_version_current(const nlohmann::json& proposal, const FeedbackContext& context) {
    std::optional<std::string> base = json_text(json_member(proposal, "baseVersionId"));
    if (base && base->empty()) base.reset();
    if (!context.guidance_version_id) return !base;
    return base && *base == *context.guidance_version_id;
}

// Each rewrite needs an entry in the proposal that resolves to the same label and whose "original"
// equals the rewrite's. A proposal without usable entries therefore passes only when there are no
// rewrites. `entries` points into `proposal`, which must outlive it.
bool label_rewrites_unchanged(const nlohmann::json& proposal,
                              const std::vector<LabelRewrite>& rewrites,
                              const std::vector<FeedbackLabel>& labels) {
    const auto entries = rewrite_objects(proposal).value_or(std::vector<const nlohmann::json*>{});
    for (const LabelRewrite& rewrite : rewrites) {
        auto found = std::find_if(entries.begin(), entries.end(), [&](const nlohmann::json* entry) {
            const nlohmann::json& key = json_member(*entry, "labelKey");
            // "label" is consulted only when "labelKey" is null.
            return resolve_label_ref(key.is_null() ? json_member(*entry, "label") : key, labels) ==
                   rewrite.label_key;
        });
        if (found == entries.end()) return false;
        // A missing "original" is an empty optional and never equals a text, not even an empty
        // one.
        if (json_text(json_member(**found, "original")) != rewrite.original) return false;
    }
    return true;
}

// The merge is shallow: a field of `value` replaces the whole field of the same name, nested
// objects and nulls included. {"a": {"x": 1}} merged with {"a": {"y": 2}} gives {"a": {"y": 2}}.
nlohmann::json merge_object_fields(nlohmann::json map, const nlohmann::json& value) {
    if (!map.is_object()) map = nlohmann::json::object();
    if (!value.is_object()) return map;
    for (auto it = value.begin(); it != value.end(); ++it) map[it.key()] = it.value();
    return map;
}

// Gives one candidate per row in the rows' order. A row whose id is not in `work_links` stays
// without a work, which `next_rule_candidate` reads as a mail that has none.
std::vector<TrialMail> build_trial_candidates(const std::vector<nlohmann::json>& rows,
                                              const std::map<std::string, WorkLink>& work_links) {
    std::vector<TrialMail> candidates;
    candidates.reserve(rows.size());
    for (const auto& row : rows) {
        std::optional<WorkLink> link;
        if (!work_links.empty()) {
            auto found = work_links.find(json_text(json_member(row, "id")).value_or(""));
            if (found != work_links.end()) link = found->second;
        }
        candidates.push_back(parse_trial_mail(row, std::move(link)));
    }
    return candidates;
}

// `remaining` is the caller's own span: it ends up just behind the returned rule, or empty when
// nothing is left, so repeated calls walk the list once. The rule is returned as a copy.
std::optional<GuidanceRule> next_rule_not_in_keys(std::span<const GuidanceRule>& remaining,
                                                  const std::vector<std::string>& keys) {
    while (!remaining.empty()) {
        const GuidanceRule& rule = remaining.front();
        remaining = remaining.subspan(1);
        if (!contains(keys, guidance_rule_key(rule))) return rule;
    }
    return std::nullopt;
}

// Appends one note per row and keeps what `notes` already holds. A row without a readable name
// still gets its note, with nothing between the quotes.
void label_rule_update_notes(const std::vector<nlohmann::json>& rows, std::string_view language,
                             std::vector<std::string>& notes) {
    static const LocalizedText kUpdated{
        "已更新『{}』的判断规则，以后的新邮件按新规则分类",
        "Updated the rule for \"{}\". New emails will be categorized with it"};
    // Chosen at run time, hence `fmt::runtime` below: the compiler does not check the
    // placeholders, so both texts must keep exactly one.
    const std::string pattern = pick_localized_text(language, kUpdated);
    for (const auto& row : rows)
        notes.push_back(fmt::format(fmt::runtime(pattern),
                                    json_text(json_member(row, "name")).value_or("")));
}

}  // namespace corvane
