/*
 * Converts loosely typed rule JSON into one normal form and moves it between the HTTP routes and
 * the gateway table. Request bodies pass through field validation or the one-sender shortcut, and
 * stored rows pass through the same condition parser, so both sides hold trimmed, distinct, capped
 * lists. A handler resolves its request context before it touches the gateway, and starts its
 * reads, changes and deletes from that context's scope filter; an insert carries the organization
 * and team ids instead. A step that fails ends the handler with that step's reply, and nothing is
 * kept between calls.
 */
#include "api/rules/auto_rules.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "api/emails/event_writers.h"
#include "api/labels/catalogue.h"
#include "gateway/request_context.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::string_view kAutoRules = "mail_auto_no_action_rules";
// Shared by the listing and the shortcut's search for an existing rule, so either reads at most
// 200 rows.
constexpr std::uint64_t kAutoRulesMostRules = 200;

// A value that is no object, or lacks the key, gives an empty list instead of an error. The cap
// applies after repeats are removed: 150 entries with 60 distinct texts keep all 60.
std::vector<std::string> condition_list(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    auto list = unique_trimmed_strings(it == value.end() ? nlohmann::json() : *it);
    if (list.size() > kRuleConditionMaxEntries) list.resize(kRuleConditionMaxEntries);
    return list;
}

// Parsing runs with exceptions off, so malformed text yields a discarded value that is no object.
// Broken JSON, an array and "{}" therefore all look alike to the handlers, which then refuse them
// for the fields they lack.
nlohmann::json auto_rules_body_object(const std::string& body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

// A JSON integer of the signed 64-bit range, or a text of an optional sign and digits that fits.
std::optional<std::int64_t> rule_priority(const nlohmann::json& value) {
    // Tested before the signed case because the library also reports unsigned values as integers.
    // Without the range check 9223372036854775808 would wrap to a negative priority.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // A fraction such as 1.5 is neither an integer nor a text and is refused here.
    if (!value.is_string()) return std::nullopt;
    std::string_view text = trim_unicode_space(value.get_ref<const std::string&>());
    // from_chars accepts a leading minus but no plus, so the plus has to go first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // A second view used only for the digit check; `text` keeps its minus for the conversion. For
    // " -12 " the text is "-12" and the digits are "12".
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t out = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Nineteen or more digits can pass the check above and still not fit; from_chars reports that
    // as an error instead of wrapping.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

// Reads rows leniently: one that is no object is dropped, a missing id stays empty, and a missing
// or non-boolean "enabled" leaves the default true. The shortcut relies on that default, since it
// selects only id and conditions and lets its query filter on enabled.
std::vector<AutoNoActionRule> rules_of_rows(const std::vector<nlohmann::json>& rows) {
    std::vector<AutoNoActionRule> rules;
    rules.reserve(rows.size());
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        AutoNoActionRule rule;
        if (auto id = row.find("id"); id != row.end() && id->is_string()) rule.id = *id;
        rule.conditions = parse_rule_conditions(row.value("conditions", nlohmann::json()));
        if (auto enabled = row.find("enabled"); enabled != row.end() && enabled->is_boolean())
            rule.enabled = *enabled;
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::string lower_trimmed(std::string_view text) { return unicode_lower(trim_unicode_space(text)); }

}  // namespace

// Never refuses: null or a value of the wrong type gives four empty lists, so a caller that needs
// a condition must test empty() itself. The "@" is stripped after trimming, when it is sure to be
// in front.
RuleConditions parse_rule_conditions(const nlohmann::json& value) {
    RuleConditions conditions;
    conditions.sender_addresses = condition_list(value, "senderAddresses");
    conditions.sender_domains = strip_leading_at(condition_list(value, "senderDomains"));
    conditions.labels = condition_list(value, "labels");
    conditions.subject_keywords = condition_list(value, "subjectKeywords");
    return conditions;
}

nlohmann::json rule_conditions_json(const RuleConditions& conditions) {
    return {{"senderAddresses", conditions.sender_addresses},
            {"senderDomains", conditions.sender_domains},
            {"labels", conditions.labels},
            {"subjectKeywords", conditions.subject_keywords}};
}

// Checks in the order name, enabled, priority, conditions and stops at the first failure. The
// result is built key by key from these four, so other keys in the body, such as "team_id", never
// reach a write.
ApiResult<nlohmann::json> validate_rule_fields(const nlohmann::json& body, bool partial) {
    // Static because `fields` is a reference that may bind to it; both branches are lvalues, so no
    // body is copied.
    static const nlohmann::json kEmpty = nlohmann::json::object();
    const nlohmann::json& fields = body.is_object() ? body : kEmpty;
    nlohmann::json out = nlohmann::json::object();
    auto name = fields.find("name");
    // Partial mode skips only an absent name. One that is present but null, not a text or blank is
    // refused in both modes.
    if (name != fields.end() || !partial) {
        std::string cut;
        if (name != fields.end() && name->is_string())
            cut = first_chars(trim_unicode_space(name->get_ref<const std::string&>()), kRuleNameMaxChars);
        if (cut.empty()) return refuse(api_error_with_status(400, "规则名称不能为空"));
        out["name"] = std::move(cut);
    }
    if (auto enabled = fields.find("enabled"); enabled != fields.end()) {
        if (!enabled->is_boolean()) return refuse(api_error_with_status(400, "启用状态只能是开或关"));
        out["enabled"] = *enabled;
    }
    if (auto priority = fields.find("priority"); priority != fields.end()) {
        auto value = rule_priority(*priority);
        if (!value) return refuse(api_error_with_status(400, "顺序要填整数"));
        out["priority"] = *value;
    }
    auto conditions = fields.find("conditions");
    if (conditions != fields.end() || !partial) {
        const RuleConditions normal =
            parse_rule_conditions(conditions == fields.end() ? nlohmann::json() : *conditions);
        // Tests the normal form, so an object holding only unknown keys is refused as well.
        // Conditions are replaced as a whole, even in partial mode: {"labels":["a"]} writes the
        // other three kinds as empty arrays.
        if (normal.empty())
            return refuse(api_error_with_status(
                400, "至少填一项条件：没有条件的规则会把所有邮件都判成无需处理"));
        out["conditions"] = rule_conditions_json(normal);
    }
    return out;
}

// "a@b" passes, since no dot is required, while "@b", "a@" and "a@b@c" fail.
bool is_rule_sender_address(std::string_view address) {
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
    if (address.find('@', at + 1) != std::string_view::npos) return false;
    std::size_t pos = 0;
    // Decodes whole characters because a Unicode space can take several bytes; utf8_next advances
    // `pos`, which ends the loop.
    while (pos < address.size())
        if (is_unicode_space(utf8_next(address, pos))) return false;
    return true;
}

// The pointer leads into `rules` and lasts only as long as that vector is unchanged; null means no
// match. Rules with another kind of condition are passed over because kinds combine with AND, so
// they cover only part of the sender's mail. A rule listing several addresses still counts.
const AutoNoActionRule* find_sender_only_rule(const std::vector<AutoNoActionRule>& rules,
                                              std::string_view address) {
    const std::string wanted = lower_trimmed(address);
    for (const auto& rule : rules) {
        const RuleConditions& c = rule.conditions;
        if (!rule.enabled || !c.sender_domains.empty() || !c.labels.empty() ||
            !c.subject_keywords.empty())
            continue;
        if (std::any_of(c.sender_addresses.begin(), c.sender_addresses.end(),
                        [&](const std::string& a) { return lower_trimmed(a) == wanted; }))
            return &rule;
    }
    return nullptr;
}

ApiReply list_auto_rules(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    GatewayQuery query = scope_filter(*context);
    query.query_param("select", "id,name,enabled,priority,conditions,created_at,updated_at")
        .query_order("priority.asc,created_at.asc")
        .query_param_number("limit", kAutoRulesMostRules);
    auto rows = select_or_reply(*context, kAutoRules, query);
    if (!rows) return std::move(rows.error());
    nlohmann::json rules = nlohmann::json::array();
    // Stored conditions are normalised on the way out, so an object row shows all four kinds as
    // arrays even where the column is null. Other rows pass through unchanged.
    for (auto& row : *rows) {
        if (row.is_object())
            row["conditions"] =
                rule_conditions_json(parse_rule_conditions(row.value("conditions", nlohmann::json())));
        rules.push_back(std::move(row));
    }
    return ApiReply::json({{"rules", std::move(rules)}, {"canManageTeam", context->role == "team_admin"}});
}

ApiReply create_auto_rule(const AppState& state, const ApiRequest& request) {
    const nlohmann::json body = auto_rules_body_object(request.body);
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());

    // "senderAddress" selects the shortcut even beside conditions, while "emailId" does so only
    // without them. With emailId and conditions the full path runs, the mail is never loaded, and
    // no handling event follows.
    const bool sender_path =
        body.contains("senderAddress") || (body.contains("emailId") && !body.contains("conditions"));
    nlohmann::json fields;
    std::optional<nlohmann::json> mail;
    if (!sender_path) {
        auto valid = validate_rule_fields(body, false);
        if (!valid) return std::move(valid.error());
        fields = std::move(*valid);
    } else {
        const nlohmann::json email_id = body.value("emailId", nlohmann::json());
        // An empty or non-text id counts as absent, leaving the address to "senderAddress".
        if (email_id.is_string() && !email_id.get_ref<const std::string&>().empty()) {
            const std::string& id = email_id.get_ref<const std::string&>();
            // Only a UUID can name a gateway mail; nothing else goes into a filter.
            if (!is_uuid(id)) return api_error_with_status(404, "邮件不存在");
            // Scope and deletion are part of the filter, so a mail outside the scope gets the same
            // 404 as one that does not exist.
            GatewayQuery query = scope_filter(*context);
            query.query_param("select", "id,sender_address")
                .query_filter("id", "eq", id)
                .query_filter("deleted_at", "is", "null");
            auto row = select_one_or_reply(*context, "email_messages", query);
            if (!row) return std::move(row.error());
            if (!*row) return api_error_with_status(404, "邮件不存在");
            mail = std::move(**row);
        }
        // A text in "senderAddress" wins over the mail's own sender; the mail then serves only the
        // event below. With neither, the address stays empty and is refused with 400.
        std::string address;
        if (auto given = body.find("senderAddress"); given != body.end() && given->is_string())
            address = *given;
        else if (mail && mail->value("sender_address", nlohmann::json()).is_string())
            address = (*mail)["sender_address"];
        address = lower_trimmed(address);
        if (!is_rule_sender_address(address)) return api_error_with_status(400, "发件地址不对");

        // Lets the shortcut be repeated: a second request for the same sender gets the first
        // rule's id with "existed" true, and writes neither a rule nor an event.
        GatewayQuery existing = scope_filter(*context);
        existing.query_param("select", "id,conditions")
            .query_filter_bool("enabled", "eq", true)
            .query_param_number("limit", kAutoRulesMostRules);
        auto rows = select_or_reply(*context, kAutoRules, existing);
        if (!rows) return std::move(rows.error());
        const auto rules = rules_of_rows(*rows);
        if (const AutoNoActionRule* found = find_sender_only_rule(rules, address))
            return ApiReply::json({{"success", true}, {"id", found->id}, {"existed", true}});
        RuleConditions conditions;
        conditions.sender_addresses = {address};
        fields = {{"name", first_chars(fmt::format("发件人 {} 的邮件自动无需处理", address),
                                       kRuleNameMaxChars)},
                  {"conditions", rule_conditions_json(conditions)}};
    }

    // These are defaults that update() overwrites with `fields`. A full request with priority 5
    // stores 5, while the shortcut supplies neither enabled nor priority and keeps true and 100.
    // The ids cannot be overwritten, as `fields` never holds those keys.
    nlohmann::json row = {{"organization_id", context->organization_id},
                          {"team_id", context->team_id},
                          {"enabled", true},
                          {"priority", 100},
                          {"created_by", context->profile_id}};
    row.update(fields);
    auto written = insert_returning(*context, kAutoRules, row);
    if (!written) return map_gateway_error(std::move(written.error()));
    // Stays null when the returned row has no text id. The reply still reports success, but the
    // event is skipped because it has to name the rule.
    nlohmann::json id;
    if (!written->empty() && written->front().is_object()) {
        auto it = written->front().find("id");
        if (it != written->front().end() && it->is_string()) id = *it;
    }
    if (!id.is_null() && mail) {
        const nlohmann::json sender = mail->value("sender_address", nlohmann::json());
        // A sender that is no text is shown as its JSON, since get<std::string>() would throw on
        // it.
        const std::string shown = sender.is_string() ? sender.get<std::string>() : sender.dump();
        auto event = write_handling_event(
            *context, (*mail)["id"].get<std::string>(), "auto_rule_created",
            fmt::format("以后 {} 发来的邮件都自动无需处理", shown),
            {{"rule_id", id}, {"title", "建了自动无需处理规则"}});
        // The rule is already stored by now, so a failed event is only logged; an error reply
        // would wrongly say that nothing was created.
        if (!event) log_line(fmt::format("[RULES] 规则已建好，处理记录没写上：{}", event.error().message));
    }
    return ApiReply::json({{"success", true}, {"id", id}, {"existed", false}});
}

ApiReply update_auto_rule(const AppState& state, const ApiRequest& request,
                          const std::function<SysTime()>& now) {
    const nlohmann::json body = auto_rules_body_object(request.body);
    auto id = body.find("id");
    if (id == body.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
        return api_error_with_status(400, "缺少规则 ID");
    // Validated before the context is resolved, so a bad body costs no gateway work. A body with
    // only an id passes and just moves "updated_at".
    auto fields = validate_rule_fields(body, true);
    if (!fields) return std::move(fields.error());
    (*fields)["updated_at"] = format_rfc3339_millis(now());
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    GatewayQuery query = scope_filter(*context);
    query.query_filter("id", "eq", id->get<std::string>());
    auto changed = update_or_reply(*context, kAutoRules, query, *fields);
    if (!changed) return std::move(changed.error());
    // An empty result means no row in scope had this id.
    if (changed->empty()) return api_error_with_status(404, "规则不存在");
    return ApiReply::json({{"success", true}});
}

ApiReply delete_auto_rule(const AppState& state, const ApiRequest& request) {
    auto id = query_param(request, "id");
    if (!id) return api_error_with_status(400, "缺少规则 ID");
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    GatewayQuery query = scope_filter(*context);
    query.query_filter("id", "eq", *id);
    // The result is checked for failure only, not for how many rows were removed.
    auto removed = delete_or_reply(*context, kAutoRules, query);
    if (!removed) return std::move(removed.error());
    return ApiReply::json({{"success", true}});
}

}  // namespace corvane
