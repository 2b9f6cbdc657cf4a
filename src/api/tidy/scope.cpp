#include "api/tidy/scope.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "base/unicode.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::string_view kNoStep = "请至少勾选一项整理内容";
constexpr std::string_view kBadMailbox = "邮箱编号不对";
constexpr std::string_view kBadDays = "时间范围只能选最近 30 天、最近 90 天或全部";

bool scope_contains(std::span<const std::string> list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

void add_untagged(GatewayQuery& query, const TidyScope& scope) {
    if (scope.untagged_only) query.query_filter("ai_labels", "eq", "[]");
}

void add_open_not_by_user(GatewayQuery& query) {
    query.query_filter("handling_state", "eq", "open").query_filter("state_actor_type", "neq", "user");
}

// A query value trimmed, or none when it is missing or blank.
std::optional<std::string_view> scope_query_value(const std::map<std::string, std::string>& query,
                                                  const char* key) {
    auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    std::string_view value = trim_unicode_space(it->second);
    if (value.empty()) return std::nullopt;
    return value;
}

nlohmann::json comma_list(std::string_view text) {
    nlohmann::json list = nlohmann::json::array();
    while (true) {
        const auto comma = text.find(',');
        const std::string_view piece = trim_unicode_space(text.substr(0, comma));
        if (!piece.empty()) list.push_back(std::string(piece));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return list;
}

// An optional sign and decimal digits that fit a signed 64-bit integer; 0 for any other text, so
// that the days rule refuses it.
std::int64_t query_days_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    // Read as the magnitude with its sign in front, so the most negative number still fits.
    std::string signed_text = negative ? "-" : "";
    signed_text += text;
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (error != std::errc() || end != signed_text.data() + signed_text.size()) return 0;
    return value;
}

}  // namespace

TidyClock system_tidy_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

bool has_tidy_step(std::span<const std::string> steps, std::string_view name) {
    return scope_contains(steps, name);
}

ApiResult<std::vector<std::string>> parse_tidy_steps(const nlohmann::json& value) {
    std::vector<std::string> steps;
    if (value.is_array()) {
        for (std::string_view name : kTidyStepOrder) {
            const bool given = std::any_of(value.begin(), value.end(), [name](const nlohmann::json& item) {
                return item.is_string() && item.get_ref<const std::string&>() == name;
            });
            if (given) steps.emplace_back(name);
        }
    }
    if (steps.empty()) return refuse(api_error_with_status(400, kNoStep));
    return steps;
}

ApiResult<TidyScope> parse_tidy_scope(const nlohmann::json& input, const TidyClock& now) {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    const nlohmann::json& object = input.is_object() ? input : kEmpty;
    const auto member = [&object](const char* key) -> const nlohmann::json* {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    TidyScope scope;

    if (const nlohmann::json* ids = member("mailboxIds"); ids && ids->is_array()) {
        for (const nlohmann::json& item : *ids) {
            if (!item.is_string()) continue;
            const std::string_view id = trim_unicode_space(item.get_ref<const std::string&>());
            if (!is_uuid(id)) return refuse(api_error_with_status(400, kBadMailbox));
            if (!scope_contains(scope.mailbox_ids, id)) scope.mailbox_ids.emplace_back(id);
        }
    }

    const nlohmann::json* days = member("days");
    const bool all_time = !days || days->is_null() || (days->is_string() && *days == "all");
    if (!all_time) {
        const bool known = days->is_number_integer() && (*days == 30 || *days == 90);
        if (!known) return refuse(api_error_with_status(400, kBadDays));
        const std::int64_t count = days->get<std::int64_t>();
        scope.since = format_rfc3339_millis(now() - std::chrono::seconds(count * 86'400));
    }

    const nlohmann::json* untagged = member("untaggedOnly");
    scope.untagged_only = untagged && untagged->is_boolean() && untagged->get<bool>();
    return scope;
}

nlohmann::json tidy_query_object(const std::map<std::string, std::string>& query) {
    nlohmann::json object = nlohmann::json::object();
    const auto days = scope_query_value(query, "days");
    if (!days || *days == "all")
        object["days"] = "all";
    else
        object["days"] = query_days_number(*days);
    if (auto ids = scope_query_value(query, "mailboxIds")) object["mailboxIds"] = comma_list(*ids);
    if (auto steps = scope_query_value(query, "steps")) object["steps"] = comma_list(*steps);
    const auto untagged = scope_query_value(query, "untaggedOnly");
    object["untaggedOnly"] = untagged && (*untagged == "true" || *untagged == "1");
    return object;
}

nlohmann::json tidy_scope_to_json(const TidyScope& scope) {
    return {{"mailboxIds", scope.mailbox_ids},
            {"since", scope.since ? nlohmann::json(*scope.since) : nlohmann::json()},
            {"untaggedOnly", scope.untagged_only}};
}

TidyScope tidy_scope_from_json(const nlohmann::json& value) {
    TidyScope scope;
    if (!value.is_object()) return scope;
    if (auto since = value.find("since");
        since != value.end() && since->is_string() && !since->get_ref<const std::string&>().empty())
        scope.since = since->get<std::string>();
    if (auto ids = value.find("mailboxIds"); ids != value.end() && ids->is_array()) {
        for (const nlohmann::json& id : *ids)
            if (id.is_string()) scope.mailbox_ids.push_back(id.get<std::string>());
    }
    if (auto untagged = value.find("untaggedOnly"); untagged != value.end())
        scope.untagged_only = untagged->is_boolean() && untagged->get<bool>();
    return scope;
}

GatewayQuery tidy_untagged_scope_filter(const RequestContext& context, const TidyScope& scope) {
    GatewayQuery query = build_mail_scope_filter(context, scope);
    add_untagged(query, scope);
    return query;
}

GatewayQuery build_tidy_relabel_filter(const RequestContext& context, const TidyScope& scope) {
    GatewayQuery query = build_mail_scope_filter(context, scope);
    query.query_filter("processing_status", "eq", "completed")
        .query_filter("labels_edited_at", "is", "null");
    add_untagged(query, scope);
    return query;
}

GatewayQuery build_tidy_analysis_filter(const RequestContext& context, const TidyScope& scope) {
    GatewayQuery query = build_mail_scope_filter(context, scope);
    query.query_filter("ai_processed_at", "is", "null")
        .query_in("processing_status", {"failed", "ignored", "pending"});
    if (scope.untagged_only)
        query.query_filter("ai_labels", "eq", "[]").query_filter("labels_edited_at", "is", "null");
    return query;
}

GatewayQuery build_tidy_group_filter(const RequestContext& context, const TidyScope& scope) {
    GatewayQuery query = build_mail_scope_filter(context, scope);
    add_open_not_by_user(query);
    return query;
}

GatewayQuery tidy_waiting_filter(const RequestContext& context, const TidyScope& scope) {
    GatewayQuery query = build_mail_scope_filter(context, scope);
    query.query_filter("processing_status", "eq", "pending")
        .query_filter("labels_edited_at", "is", "null");
    add_untagged(query, scope);
    return query;
}

GatewayQuery tidy_local_group_filter(const RequestContext& context, const TidyScope& scope,
                                     std::span<const std::string> local_mailbox_ids) {
    GatewayQuery query = build_tidy_group_filter(context, scope);
    query.query_in_strings("mailbox_id", local_mailbox_ids);
    return query;
}

GatewayQuery tidy_analysis_group_filter(const RequestContext& context, const TidyScope& scope,
                                        std::span<const std::string> local_mailbox_ids) {
    GatewayQuery query = build_tidy_analysis_filter(context, scope);
    add_open_not_by_user(query);
    query.query_in_strings("mailbox_id", local_mailbox_ids);
    return query;
}

ApiResult<nlohmann::json> read_scope_edge_time(const RequestContext& context,
                                               const GatewayQuery& filter, std::string_view order) {
    GatewayQuery query = filter;
    query.query_param("select", "received_at").query_order(order).query_param_number("limit", 1);
    auto rows = select_or_reply(context, "email_messages", query);
    if (!rows) return refuse(std::move(rows.error()));
    if (rows->empty() || !rows->front().is_object()) return nlohmann::json();
    auto it = rows->front().find("received_at");
    return it == rows->front().end() ? nlohmann::json() : *it;
}

std::vector<MailAccount> select_tidy_mail_accounts(const AppState& state, const TidyScope& scope) {
    std::vector<MailAccount> accounts;
    if (!state.mail_accounts) return accounts;
    for (const MailAccountRow& row : state.mail_accounts->snapshot_mail_account_index()) {
        if (row.status == "paused") continue;
        if (!scope.mailbox_ids.empty() && !scope_contains(scope.mailbox_ids, row.id)) continue;
        auto account = mail_account_from_server_row(row);
        if (account) accounts.push_back(std::move(*account));
    }
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const MailAccount& a, const MailAccount& b) { return a.id < b.id; });
    return accounts;
}

}  // namespace corvane
