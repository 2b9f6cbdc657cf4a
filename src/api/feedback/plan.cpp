/*
 * Turns the JSON a chat proposes into a typed plan and writes such a plan back as JSON.
 * read_feedback_plan picks the handling or the label branch, and that branch's reader either fills
 * a plan or gives nullopt, which becomes the empty plan. Sender domain, base version and original
 * descriptions come from the context, not from the proposal, so a caller that must know whether
 * the proposal is out of date has to look at the raw JSON.
 */
#include "api/feedback/plan.h"

#include <algorithm>

#include "api/feedback/pieces.h"
#include "api/feedback/texts.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr std::size_t kRuleChars = 300;
constexpr std::size_t kSubjectHintChars = 200;
constexpr std::size_t kDescriptionChars = 500;
constexpr std::size_t kPlanMostLabels = 5;
constexpr std::size_t kMostRewrites = 2;

constexpr std::string_view kIdeographicSpace = "\u3000";

bool plan_has_key(const nlohmann::json& object, std::string_view key) {
    return object.find(key) != object.end();
}

template <class T>
bool plan_contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<HandlingPlan> read_handling_plan(const nlohmann::json& proposal,
                                               const FeedbackContext& context) {
    const auto handling = json_text(json_member(proposal, "handling"));
    if (handling != "handle" && handling != "skip") return std::nullopt;
    HandlingPlan plan;
    plan.handling = *handling;
    plan.rule = clean_plan_text(json_member(proposal, "rule"), kRuleChars);
    if (plan.rule.empty()) return std::nullopt;
    // Without a sender domain the scope is forced to "any"; with one, everything but "any", a
    // missing or misspelt scope included, becomes "domain". When `any` is false the domain is
    // therefore set and may be dereferenced.
    const bool any = json_member(proposal, "scope") == "any" || !context.sender_domain;
    plan.scope = any ? "any" : "domain";
    plan.sender_domain = any ? "" : *context.sender_domain;
    const nlohmann::json& conflicts = json_member(proposal, "conflicts");
    if (conflicts.is_array()) {
        for (const auto& entry : conflicts) {
            const auto position = json_non_negative_integer(entry);
            if (!position || plan_contains(plan.conflicts, *position)) continue;
            // The position is matched against rule.index, not the place in context.rules, which
            // holds only the rules that apply to the mail. If the context holds rules 0 and 3, an
            // entry 3 finds the second one, and an entry 1 is dropped.
            const bool contradicts =
                std::any_of(context.rules.begin(), context.rules.end(), [&](const MatchingRule& rule) {
                    return rule.index == *position && rule.handling != plan.handling;
                });
            if (contradicts) plan.conflicts.push_back(*position);
        }
    }
    plan.subject_hint =
        mask_digit_runs(clean_plan_text(json_member(proposal, "subjectHint"), kSubjectHintChars));
    plan.base_version_id = context.guidance_version_id;
    return plan;
}

// A rewrite's new description: controls but line feeds made blanks, the reserved markers gone,
// blank runs one blank, line-feed runs at most one empty line, trimmed, 500 characters.
std::string clean_description(const std::string& given) {
    const std::string raw = is_valid_utf8(given) ? given : to_valid_utf8(given);
    std::string blanked;
    push_text_keeping_line_feeds(raw, blanked);
    // Markers go before blanks are collapsed, because taking one out of "a MARK b" leaves two
    // blanks side by side.
    const std::string stripped = strip_reserved_markers(blanked);
    std::string out;
    out.reserve(stripped.size());
    std::size_t at = 0;
    while (at < stripped.size()) {
        const bool ideographic = stripped.compare(at, kIdeographicSpace.size(), kIdeographicSpace) == 0;
        if (stripped[at] == ' ' || ideographic) {
            std::size_t end = at;
            std::size_t run = 0;
            while (end < stripped.size()) {
                if (stripped[end] == ' ') {
                    end += 1;
                } else if (stripped.compare(end, kIdeographicSpace.size(), kIdeographicSpace) == 0) {
                    end += kIdeographicSpace.size();
                } else {
                    break;
                }
                ++run;
            }
            // run counts characters, not bytes: a lone ideographic space (three bytes, run 1) is
            // kept as it is, while two or more blanks of either kind become one ASCII blank.
            out.append(run == 1 ? stripped.substr(at, end - at) : std::string(" "));
            at = end;
        } else if (stripped[at] == '\n') {
            std::size_t end = at;
            while (end < stripped.size() && stripped[end] == '\n') ++end;
            out += end - at == 1 ? "\n" : "\n\n";
            at = end;
        } else {
            out += stripped[at++];
        }
    }
    return first_chars(trim_unicode_space(out), kDescriptionChars);
}

// Gives the form used to compare descriptions, in which texts that differ only in spacing or line
// breaks are equal.
std::string without_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (!is_unicode_space(utf8_next(text, pos))) out.append(text.substr(start, pos - start));
    }
    return out;
}

std::optional<LabelPlan> read_label_plan(const nlohmann::json& proposal,
                                         const FeedbackContext& context) {
    LabelPlan plan;
    const nlohmann::json& labels = json_member(proposal, "labels");
    if (labels.is_array()) {
        for (const auto& entry : labels) {
            auto key = resolve_label_ref(entry, context.labels);
            if (key && !plan_contains(plan.labels, *key)) plan.labels.push_back(std::move(*key));
        }
        // The cut comes before the rewrites are read, so a label dropped here no longer counts as
        // named by the plan when a rewrite refers to it.
        if (plan.labels.size() > kPlanMostLabels) plan.labels.resize(kPlanMostLabels);
    }
    const nlohmann::json& rewrites = json_member(proposal, "rewrites");
    if (rewrites.is_array()) {
        for (const auto& entry : rewrites) {
            if (plan.rewrites.size() == kMostRewrites) break;
            const nlohmann::json& named = json_member(entry, "labelKey");
            // "label" is tried only when "labelKey" is null or absent; a "labelKey" that resolves
            // to nothing drops the entry.
            auto key = resolve_label_ref(named.is_null() ? json_member(entry, "label") : named,
                                         context.labels);
            if (!key) continue;
            if (!plan_contains(plan.labels, *key) && !plan_contains(context.label_keys, *key) &&
                !plan_contains(context.labels_before, *key))
                continue;
            // The first accepted rewrite of a label wins; an earlier entry that was skipped
            // neither blocks a later one nor uses up one of the two places.
            const bool taken = std::any_of(plan.rewrites.begin(), plan.rewrites.end(),
                                           [&](const LabelRewrite& r) { return r.label_key == *key; });
            if (taken) continue;
            auto label = std::find_if(context.labels.begin(), context.labels.end(),
                                      [&](const FeedbackLabel& l) { return l.key == *key; });
            const std::string original = label == context.labels.end() ? "" : label->description;
            const auto description = json_text(json_member(entry, "description"));
            if (!description) continue;
            std::string cleaned = clean_description(*description);
            if (cleaned.empty() || without_white_space(cleaned) == without_white_space(original))
                continue;
            plan.rewrites.push_back(LabelRewrite{std::move(*key), std::move(cleaned), original});
        }
    }
    // Only the JSON boolean counts: 1 or "true" leaves it false, and then both lists need an
    // entry.
    plan.no_fit = json_member(proposal, "noFit") == true;
    if (!plan.no_fit && (plan.labels.empty() || plan.rewrites.empty())) return std::nullopt;
    return plan;
}

}  // namespace

FeedbackPlan read_feedback_plan(const nlohmann::json& proposal, const FeedbackContext& context) {
    if (!proposal.is_object() || proposal.empty()) return {};
    const auto issue = json_text(json_member(proposal, "issue"));
    bool handling;
    // A known "issue" decides alone; a missing or unknown one leaves it to the fields, with
    // "handling" winning over "labels". There is no second try: if the chosen reader finds no
    // plan, the other isn't asked.
    if (issue == "handling") {
        handling = true;
    } else if (issue == "label") {
        handling = false;
    } else if (plan_has_key(proposal, "handling")) {
        handling = true;
    } else if (plan_has_key(proposal, "labels") || plan_has_key(proposal, "rewrites")) {
        handling = false;
    } else {
        return {};
    }
    if (handling) {
        if (auto plan = read_handling_plan(proposal, context)) return std::move(*plan);
        return {};
    }
    if (auto plan = read_label_plan(proposal, context)) return std::move(*plan);
    return {};
}

// Rewrites carry their "original" along, so when the page sends the plan back
// label_rewrites_unchanged can compare it with the catalogue. A missing base version is written as
// null, not left out.
nlohmann::json feedback_plan_to_json(const FeedbackPlan& plan) {
    if (const auto* handling = std::get_if<HandlingPlan>(&plan)) {
        return {{"issue", "handling"},
                {"handling", handling->handling},
                {"rule", handling->rule},
                {"scope", handling->scope},
                {"senderDomain", handling->sender_domain},
                {"subjectHint", handling->subject_hint},
                {"conflicts", handling->conflicts},
                {"baseVersionId", handling->base_version_id ? nlohmann::json(*handling->base_version_id)
                                                            : nlohmann::json()}};
    }
    if (const auto* label = std::get_if<LabelPlan>(&plan)) {
        return {{"issue", "label"},
                {"labels", label->labels},
                {"rewrites", label_rewrites_json(label->rewrites)},
                {"noFit", label->no_fit}};
    }
    return nullptr;
}

std::optional<std::string> resolve_label_ref(const nlohmann::json& value,
                                             const std::vector<FeedbackLabel>& labels) {
    if (!value.is_string()) return std::nullopt;
    const std::string& given = value.get_ref<const std::string&>();
    const std::string valid = is_valid_utf8(given) ? given : to_valid_utf8(given);
    const std::string_view text = trim_unicode_space(valid);
    if (text.empty()) return std::nullopt;
    std::optional<std::string> lowered;
    // One pass tests key and name together, so order matters: with a label of key "a" and name
    // "Work" before one of key "work", the text "work" gives "a". Keys are compared with case,
    // names without.
    for (const FeedbackLabel& label : labels) {
        if (label.key == text) return label.key;
        if (!lowered) lowered = unicode_lower(text);
        if (unicode_lower(label.name) == *lowered) return label.key;
    }
    return std::nullopt;
}

std::string mask_digit_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at) {
            out += text[at++];
            continue;
        }
        // The length is known only once the whole run is read: "12-345-6789" becomes "12-#-#".
        if (end - at >= 3)
            out += '#';
        else
            out.append(text, at, end - at);
        at = end;
    }
    return out;
}

ApiError rules_changed_error(std::string_view language) {
    ApiError error = api_error_with_status(
        409, pick_localized_text(language, {"规则刚变过，请回到聊天重新确认",
                                            "The rules just changed. Please go back to the chat "
                                            "and confirm again."}));
    error.code = "rules_changed";
    return error;
}

// Conflicts count over the whole "examples" list, as MatchingRule::index does, so the unfiltered
// list must be passed. Three rules with conflicts {1, 9} give rules 0 and 2; the 9 matches
// nothing.
std::vector<GuidanceRule> rules_without_conflicts(const std::vector<GuidanceRule>& examples,
                                                  const std::vector<std::uint64_t>& conflicts) {
    std::vector<GuidanceRule> kept;
    for (std::size_t i = 0; i < examples.size(); ++i)
        if (!plan_contains(conflicts, static_cast<std::uint64_t>(i))) kept.push_back(examples[i]);
    return kept;
}

// The pointers lead into `proposal`, which must outlive them unchanged. An empty array gives an
// empty list, not none, and skipped entries shift the places, so an index here isn't an index into
// the array.
std::optional<std::vector<const nlohmann::json*>> rewrite_objects(const nlohmann::json& proposal) {
    const nlohmann::json& rewrites = json_member(proposal, "rewrites");
    if (!rewrites.is_array()) return std::nullopt;
    std::vector<const nlohmann::json*> objects;
    for (const auto& entry : rewrites)
        if (entry.is_object()) objects.push_back(&entry);
    return objects;
}

}  // namespace corvane
