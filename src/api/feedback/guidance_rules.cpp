/*
 * Reads guidance versions and the work behind a mail through gateway queries limited by
 * `scope_filter`, and builds new rule lists and content from existing ones. A missing row is an
 * empty value while a failed read is an error, so callers must test the result first and the
 * optional inside it second. The list functions return copies and leave their input untouched.
 * Rules are told apart by `guidance_rule_key`, so the keys from `rule_keys` fit
 * `rules_without_keys`.
 */
#include "api/feedback/guidance_rules.h"

#include <algorithm>
#include <span>

#include "api/feedback/pieces.h"
#include "base/json_fields.h"

namespace corvane {

namespace {

constexpr std::string_view kGuidanceRulesWorkColumns =
    "id,organization_id,team_id,app_id,matter_key,title,next_step,status,due_at,fields,"
    "field_changes,suggest_close,suggest_close_reason,email_count,last_email_at,user_touched_at,"
    "created_at,updated_at,closed_at,closed_by,close_note,owner_profile_id,level,enforcement";

}  // namespace

ApiResult<std::optional<nlohmann::json>> load_feedback_guidance_version(const RequestContext& context,
                                                                        std::string_view status) {
    GatewayQuery query = scope_filter(context);
    query.query_filter("status", "eq", status).query_param("select", "id,version_no,revision,content");
    return select_one_or_reply(context, "ai_guidance_versions", query);
}

ApiResult<std::optional<nlohmann::json>> load_work_of_mail(const RequestContext& context,
                                                           std::string_view mail_id) {
    GatewayQuery link_query = scope_filter(context);
    link_query.query_filter("email_id", "eq", mail_id).query_param("select", "work_id");
    auto link = select_one_or_reply(context, "work_emails", link_query);
    if (!link) return refuse(std::move(link.error()));
    if (!*link) return std::optional<nlohmann::json>{};
    const auto work_id = json_text(json_member(**link, "work_id"));
    if (!work_id) return std::optional<nlohmann::json>{};
    // The second read is scoped again: the id from the link alone would not hold it to the
    // context's scope.
    GatewayQuery work_query = scope_filter(context);
    work_query.query_filter("id", "eq", *work_id).query_param("select", kGuidanceRulesWorkColumns);
    return select_one_or_reply(context, "works", work_query);
}

std::optional<nlohmann::json> shared_todo_work(const std::optional<nlohmann::json>& work) {
    if (!work) return std::nullopt;
    const nlohmann::json& count = json_member(*work, "email_count");
    if (json_member(*work, "status") != "todo" || !count.is_number_integer()) return std::nullopt;
    // An integer may be stored signed or unsigned, and each is read as its own type: -1 read as
    // unsigned would become a huge number and pass as above 1. A count of 2 passes, 1 does not,
    // and 2.0 was already turned away as no integer.
    const bool above_one = count.is_number_unsigned() ? count.get<std::uint64_t>() > 1
                                                      : count.get<std::int64_t>() > 1;
    if (!above_one) return std::nullopt;
    return work;
}

nlohmann::json content_with_examples(const nlohmann::json& content,
                                     const std::vector<GuidanceRule>& rules) {
    nlohmann::json written = content.is_object() ? content : nlohmann::json::object();
    nlohmann::json examples = nlohmann::json::array();
    for (const GuidanceRule& rule : rules) examples.push_back(guidance_rule_to_json(rule));
    written["examples"] = std::move(examples);
    return written;
}

std::vector<GuidanceRule> rules_at_positions(const std::vector<GuidanceRule>& rules,
                                             const std::vector<std::uint64_t>& positions) {
    std::vector<GuidanceRule> picked;
    // Walking the rules, not the positions, gives rule order and drops repeats: positions 2, 0, 2,
    // 9 over three rules pick rules 0 and 2.
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (std::find(positions.begin(), positions.end(), i) != positions.end())
            picked.push_back(rules[i]);
    return picked;
}

std::vector<GuidanceRule> rules_without_keys(const std::vector<GuidanceRule>& rules,
                                             const std::vector<std::string>& keys) {
    std::vector<GuidanceRule> kept;
    // Only this view is handed to `next_rule_not_in_keys`, which gives the next rule to keep until
    // none is left; `rules` itself stays as it is.
    std::span<const GuidanceRule> remaining = rules;
    while (auto next = next_rule_not_in_keys(remaining, keys)) kept.push_back(std::move(*next));
    return kept;
}

std::vector<std::string> rule_keys(const std::vector<GuidanceRule>& rules,
                                   const std::optional<GuidanceRule>& extra) {
    std::vector<std::string> keys;
    keys.reserve(rules.size() + 1);
    for (const GuidanceRule& rule : rules) keys.push_back(guidance_rule_key(rule));
    if (extra) keys.push_back(guidance_rule_key(*extra));
    return keys;
}

}  // namespace corvane
