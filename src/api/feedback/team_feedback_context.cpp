/*
 * Gathers what the chat and the applier need to know about one mail, limited to what the caller
 * may see, and gives it a JSON form for the AI. Loading reads the label catalogue first, since the
 * mail's visibility is judged against it, then the mail, and the assign rules only once the mail
 * may be shown. The loaded context is filled in steps that build on each other: names need the
 * visible labels, and the flow name needs the rules and the mail's keys.
 */
#include "api/feedback/team_feedback_context.h"

#include <algorithm>

#include "api/labels/visibility.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr std::size_t kPreviewUnits = 500;
// Upper bound on the rules read for a team; rules beyond it are missing from both the flow name
// search and the JSON.
constexpr std::uint64_t kTeamFeedbackContextMostRules = 200;

std::string team_feedback_context_text_column(const nlohmann::json& row, const char* key) {
    return json_text(json_member(row, key)).value_or("");
}

// The first enabled rule in list order that shares at least one label wins. For a mail labelled
// billing, a disabled billing rule is passed over and the next enabled one gives the name.
std::optional<std::string> routing_rule_name(const std::vector<AssignRuleSummary>& rules,
                                             const std::vector<std::string>& keys) {
    for (const AssignRuleSummary& rule : rules) {
        if (!rule.enabled) continue;
        const bool shares = std::any_of(rule.label_keys.begin(), rule.label_keys.end(), [&](const std::string& key) {
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        });
        if (shares) return rule.name;
    }
    return std::nullopt;
}

}  // namespace

// Splits at the last @, as a quoted local part may contain one too: "a@b"@Example.COM gives
// example.com. Without an @ the whole text is taken as the domain, and an address ending in @
// gives an empty one.
std::string feedback_sender_domain(std::string_view sender_address) {
    const std::size_t at = sender_address.rfind('@');
    const std::string_view domain = at == std::string_view::npos ? sender_address : sender_address.substr(at + 1);
    return unicode_lower(trim_unicode_space(domain));
}

ApiResult<std::vector<AssignRuleSummary>> load_feedback_assign_rules(const RequestContext& context) {
    GatewayQuery query;
    // created_at too: the gateway sorts by the first key only, the rest is sorted here.
    query
        .query_param("select", "id,name,enabled,priority,label_keys,assignee_profile_id,created_at")
        .query_filter("team_id", "eq", context.team_id)
        .query_order("priority.asc,created_at.asc")
        .query_param_number("limit", kTeamFeedbackContextMostRules);
    auto rows = select_or_reply(context, "team_work_assign_rules", query);
    if (!rows) return refuse(std::move(rows.error()));
    std::vector<AssignRuleSummary> rules;
    rules.reserve(rows->size());
    for (const nlohmann::json& row : *rows) rules.push_back(assign_rule_from_row(row));
    return rules;
}

// Has three results: an error when a lookup fails, an empty optional when there is no mail to
// show, and the filled context.
ApiResult<std::optional<TeamFeedbackMailContext>> load_team_feedback_context(const RequestContext& context,
                                                                             std::string_view mail_id) {
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return refuse(std::move(catalogue.error()));

    GatewayQuery query = scope_filter(context);
    // Rows with a deletion time are left out, so a deleted mail counts as not found.
    query.query_filter("id", "eq", mail_id)
        .query_filter("deleted_at", "is", "null")
        .query_param("select", "id,subject,sender_address,sender_name,ai_labels,ai_summary,ai_reason,body_preview");
    auto row = select_one_or_reply(context, "email_messages", query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return std::optional<TeamFeedbackMailContext>();
    const nlohmann::json& mail = **row;
    const nlohmann::json& ai_labels = json_member(mail, "ai_labels");
    // A mail hidden by its labels gives the same empty result as a missing one, so the caller
    // cannot learn that it exists.
    if (!labels_visible_to(*catalogue, ai_labels, context.profile_id)) return std::optional<TeamFeedbackMailContext>();

    auto rules = load_feedback_assign_rules(context);
    if (!rules) return refuse(std::move(rules.error()));

    TeamFeedbackMailContext loaded;
    // The applier resolves the page's label keys against this list, so hidden labels must stay out
    // of it.
    loaded.labels = retain_visible_labels(*catalogue, context.profile_id);
    loaded.label_keys = unique_trimmed_strings(ai_labels);
    // Looked up among visible labels only, so the labels have to be set before this line.
    loaded.label_names = label_names_for_keys(loaded.label_keys, loaded.labels);
    loaded.rules = std::move(*rules);
    // Reads loaded.rules because the local result was moved from on the line above.
    loaded.flow_name = routing_rule_name(loaded.rules, loaded.label_keys);
    loaded.has_workflow = loaded.flow_name.has_value();
    loaded.id = team_feedback_context_text_column(mail, "id");
    loaded.subject = team_feedback_context_text_column(mail, "subject");
    loaded.sender_address = team_feedback_context_text_column(mail, "sender_address");
    loaded.sender_domain = feedback_sender_domain(loaded.sender_address);
    loaded.summary = team_feedback_context_text_column(mail, "ai_summary");
    loaded.reason = team_feedback_context_text_column(mail, "ai_reason");
    loaded.preview =
        first_utf16_units(team_feedback_context_text_column(mail, "body_preview"), kPreviewUnits);
    return std::optional<TeamFeedbackMailContext>(std::move(loaded));
}

// The rules query also reads assignee_profile_id, but this form, used for both the AI and the
// page, leaves the assignee out.
nlohmann::json assign_rule_json(const AssignRuleSummary& rule) {
    return {{"id", rule.id},
            {"name", rule.name},
            {"enabled", rule.enabled},
            {"priority", rule.priority},
            {"labelKeys", rule.label_keys}};
}

nlohmann::json assign_rules_json(const std::vector<AssignRuleSummary>& rules) {
    // Starting from an explicit array makes an empty list serialize as [], where a default JSON
    // value would give null.
    nlohmann::json out = nlohmann::json::array();
    for (const AssignRuleSummary& rule : rules) out.push_back(assign_rule_json(rule));
    return out;
}

nlohmann::json labels_detail_json(const std::vector<EmailLabel>& labels) {
    nlohmann::json out = nlohmann::json::array();
    for (const EmailLabel& label : labels) out.push_back(label_detail_json(label));
    return out;
}

// flowName is null exactly when the loader found no matching rule, and hasWorkflow is then false.
nlohmann::json team_feedback_material_json(const TeamFeedbackMailContext& context) {
    return {{"emailId", context.id},
            {"subject", context.subject},
            {"senderAddress", context.sender_address},
            {"senderDomain", context.sender_domain},
            {"summary", context.summary},
            {"reason", context.reason},
            {"preview", context.preview},
            {"labelKeys", context.label_keys},
            {"labelNames", context.label_names},
            {"flowName", context.flow_name ? nlohmann::json(*context.flow_name) : nlohmann::json()},
            {"hasWorkflow", context.has_workflow},
            {"labels", labels_detail_json(context.labels)},
            {"flows", assign_rules_json(context.rules)}};
}

std::vector<EmailLabel> retain_visible_labels(const std::vector<EmailLabel>& labels, std::string_view profile_id) {
    std::vector<EmailLabel> kept;
    for (const EmailLabel& label : labels)
        if (label_visible_to(label, profile_id)) kept.push_back(label);
    return kept;
}

// Returns one name per key in the same order, so the two lists can be read side by side. A key
// without a label stands for itself: if only billing is known, as Billing, then billing and x9
// give Billing and x9.
std::vector<std::string> label_names_for_keys(const std::vector<std::string>& keys,
                                              const std::vector<EmailLabel>& labels) {
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (const std::string& key : keys) {
        const auto found = std::find_if(labels.begin(), labels.end(), [&](const EmailLabel& l) { return l.key == key; });
        names.push_back(found == labels.end() ? key : found->name);
    }
    return names;
}

}  // namespace corvane
