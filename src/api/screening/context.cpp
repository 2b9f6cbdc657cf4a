/*
 * Gathers the team-wide data a screening decision needs and turns one mail's gateway row into the
 * plain struct the decision code works on. load_screening_context makes its reads one after
 * another and fills a ScreeningContext. The rules go through read_enabled_rules, which settles the
 * cut at the limit, and lowered_rule_conditions, so that matching can compare texts directly.
 * screening_input_from_row asks the gateway nothing and works on whatever row it is handed.
 */
#include "api/screening/context.h"

#include "base/unicode.h"
#include "mail/mail_records.h"

namespace corvane {

namespace {

// Keeps each entry in its place, so the result has the length and order of the input; an entry of
// nothing but white space becomes an empty text and is not dropped.
std::vector<std::string> lowered(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.push_back(unicode_lower(trim_unicode_space(text)));
    return out;
}

// None for a missing key and for a value that is not text, so null or 7 reads like an absent
// member. A row that is no JSON object has no members to find and gives none too.
std::optional<std::string> context_text_member(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only presence and null count, not the value: false, 0 and an empty text are all set.
bool context_is_set(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && !it->is_null();
}

// Both reads of read_enabled_rules start from this query, so their rows carry the same columns and
// can be merged into one list.
GatewayQuery enabled_rules_query(const RequestContext& request) {
    GatewayQuery query;
    query.query_param("select", "id,name,conditions,priority,created_at")
        .query_filter("team_id", "eq", request.team_id)
        .query_filter_bool("enabled", "eq", true)
        .query_order("priority.asc,created_at.asc");
    return query;
}

// The first 200 enabled rules in priority, then creation order. The gateway sorts by the first
// key only, so when the limit cuts through rules of one priority, the ones it kept of that
// priority are not necessarily the oldest: all rules of that priority are read again and the
// cut is made here.
ApiResult<std::vector<nlohmann::json>> read_enabled_rules(const RequestContext& request) {
    GatewayQuery first = enabled_rules_query(request);
    first.query_param_number("limit", kMostScreeningRules);
    auto rows = select_or_reply(request, "mail_auto_no_action_rules", first);
    if (!rows) return refuse(std::move(rows.error()));
    // Fewer rows than the limit means nothing was cut off. Exactly 200 may be the full set, but
    // the rows can't tell, so that case takes the second read as well.
    if (rows->size() < kMostScreeningRules) return std::move(*rows);
    auto last = rows->back().find("priority");
    if (last == rows->back().end() || !last->is_number_integer()) return std::move(*rows);
    const std::int64_t cut_priority = last->get<std::int64_t>();

    GatewayQuery ties = enabled_rules_query(request);
    ties.query_filter_int("priority", "eq", cut_priority);
    auto tied = select_or_reply(request, "mail_auto_no_action_rules", ties);
    if (!tied) return refuse(std::move(tied.error()));
    std::vector<nlohmann::json> merged;
    // Rows of the cut priority are dropped because the second read returns them again; keeping
    // both would list them twice. With 190 rules of priority 1 and 60 of priority 2, the first
    // read holds 190 and 10, the 10 are dropped here, and the loop below takes 10 of the 60.
    for (auto& row : *rows) {
        auto priority = row.find("priority");
        if (priority == row.end() || !priority->is_number_integer() ||
            priority->get<std::int64_t>() != cut_priority) {
            merged.push_back(std::move(row));
        }
    }
    for (auto& row : *tied) {
        if (merged.size() >= kMostScreeningRules) break;
        merged.push_back(std::move(row));
    }
    return merged;
}

}  // namespace

// The four lists are given by position and must follow the order in which RuleConditions declares
// them; they are all lists of texts, so a swap would still compile.
RuleConditions lowered_rule_conditions(const RuleConditions& conditions) {
    return RuleConditions{lowered(conditions.sender_addresses), lowered(conditions.sender_domains),
                          lowered(conditions.labels), lowered(conditions.subject_keywords)};
}

ApiResult<ScreeningContext> load_screening_context(const GatewayClient* gateway,
                                                   const RequestContext& request) {
    ScreeningContext context;
    context.gateway = gateway;
    context.request = &request;

    GatewayQuery kind_query;
    kind_query.query_param("select", "space_kind").query_filter("id", "eq", request.team_id);
    auto kind = select_one_or_reply(request, "teams", kind_query);
    if (!kind) return refuse(std::move(kind.error()));
    // A missing team row, or a space kind that is not text, counts as not personal; only a failed
    // read stops the load.
    context.is_personal = *kind && context_text_member(**kind, "space_kind") == "personal";

    auto labels = fetch_team_labels(request);
    if (!labels) return refuse(std::move(labels.error()));
    context.labels = std::move(*labels);

    context.platform_sender = fetch_platform_sender(request, "[AI]");
    context.no_reply_address = platform_no_reply_address();

    auto rules = read_enabled_rules(request);
    if (!rules) return refuse(std::move(rules.error()));
    context.rules.reserve(rules->size());
    // The read order is kept because decide_screening stops at the first rule that matches. A rule
    // whose conditions come out empty stays in the list and matches nothing.
    for (const auto& row : *rules) {
        const auto conditions = row.find("conditions");
        context.rules.push_back(
            ScreeningRule{context_text_member(row, "name").value_or(""),
                          lowered_rule_conditions(parse_rule_conditions(
                              conditions == row.end() ? nlohmann::json(nullptr) : *conditions))});
    }

    GatewayQuery alert_query;
    alert_query.query_param("select", "ai_auto_archive").query_filter("team_id", "eq", request.team_id);
    auto alert = gateway_select_one(*request.tables, request.access_token,
                                    "mail_alert_configurations", alert_query);
    // No row, or a value that is not a boolean, leaves the switch at its default like a failed
    // read does.
    if (alert && *alert) {
        auto value = (*alert)->find("ai_auto_archive");
        if (value != (*alert)->end() && value->is_boolean()) context.ai_auto_archive = value->get<bool>();
    }
    return context;
}

ScreeningInput screening_input_from_row(const nlohmann::json& row) {
    ScreeningInput input;
    if (!row.is_object()) return input;
    input.id = context_text_member(row, "id").value_or("");
    input.team_id = context_text_member(row, "team_id").value_or("");
    input.sender_address = context_text_member(row, "sender_address").value_or("");
    input.subject = context_text_member(row, "subject").value_or("");
    input.received_at = context_text_member(row, "received_at").value_or("");
    input.sender_name = context_text_member(row, "sender_name");
    // The edit time decides, not the labels: a mail whose labels a person cleared gets an empty
    // list, which still overrides the AI's labels later on.
    if (context_is_set(row, "labels_edited_at")) {
        auto labels = row.find("ai_labels");
        input.edited_labels =
            unique_trimmed_strings(labels == row.end() ? nlohmann::json(nullptr) : *labels);
    }
    input.mail_id = context_text_member(row, "mail_id");
    // An empty id would pair unrelated mails in the search for another copy, so it is treated as
    // no id and that search is skipped.
    if (input.mail_id && input.mail_id->empty()) input.mail_id.reset();
    input.already_processed = context_is_set(row, "ai_processed_at");
    return input;
}

}  // namespace corvane
