/*
 * Reads the team's alert settings, turns them into the complete configuration the page shows, and
 * passes member bindings to the platform. Loading runs in two rounds of parallel reads, because
 * the second needs the member ids found by the first, and then builds the answer with a default
 * for each setting that is missing or of the wrong type. Saving loads first, refuses a changed
 * web-only setting, sends only the bindings and loads again. The settings row itself is never
 * written here. The remaining action, automatic binding, needs no load.
 */
#include "api/integrations/alert_config.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "api/integrations/gates.h"
#include "api/integrations/im_apps.h"
#include "api/integrations/member_accounts.h"
#include "api/remote/parallel_reads.h"
#include "base/json_fields.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// The text names both possible causes because the comparison cannot tell them apart: the user
// changed a web-only setting, or the page holds values that someone else has changed since.
constexpr const char* kWebOnlyRefusal =
    "桌面版这里只能绑定 Orvia 花名，工作流设置请到网页版修改；如果别人刚改过设置，请刷新后再试";

struct SlaDefault {
    const char* level;
    std::uint64_t hours;
};
// Also the full list of levels in the answer: a level stored under another name is not passed on.
constexpr SlaDefault DEFAULT_SLA_HOURS[] = {{"P0", 4}, {"P1", 24}, {"P2", 72}, {"P3", 168}};

const nlohmann::json& alert_config_member(const nlohmann::json& row, const char* key) {
    return json_member(row, key);
}

// Only a JSON boolean counts; the text "true", the number 1 and null all give the fallback.
bool flag(const nlohmann::json& row, const char* key, bool fallback) {
    const auto& value = alert_config_member(row, key);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

// For settings where absence must mean no: a missing key, null, 1 or "true" does not equal JSON
// true.
bool exactly_true(const nlohmann::json& row, const char* key) {
    return alert_config_member(row, key) == true;
}

std::string text_or(const nlohmann::json& row, const char* key, std::string_view fallback) {
    const auto& value = alert_config_member(row, key);
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// Unlike text_or, leaves an unset value visible to the page as null.
nlohmann::json alert_config_text_or_null(const nlohmann::json& row, const char* key) {
    const auto& value = alert_config_member(row, key);
    return value.is_string() ? value : nlohmann::json();
}

// A JSON integer within i64 (negative ones included), else the default.
nlohmann::json integer_or(const nlohmann::json& row, const char* key, std::int64_t fallback) {
    // The unsigned case is tested first because nlohmann also counts unsigned values as integers,
    // so one above the i64 maximum would otherwise pass. A fraction such as 570.5 gives the
    // fallback.
    const auto& value = alert_config_member(row, key);
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? value
                   : nlohmann::json(fallback);
    if (value.is_number_integer()) return value;
    return fallback;
}

// Each level falls back on its own: {"P0": "6", "P2": 0} gives P0 6, P1 24, P2 72 and P3 168.
nlohmann::json sla_hours(const nlohmann::json& row) {
    const nlohmann::json& stored = alert_config_member(row, "sla_hours");
    nlohmann::json hours = nlohmann::json::object();
    for (const auto& level : DEFAULT_SLA_HOURS)
        hours[level.level] = read_sla_hours(json_member(stored, level.level), level.hours);
    return hours;
}

// Accepts whole numbers from 1 to 90, both ends included. 0, 91, 7.5 and the text "30" all give
// 14.
nlohmann::json update_window_days(const nlohmann::json& row) {
    const auto& value = alert_config_member(row, "update_window_days");
    if (value.is_number_unsigned() && value.get<std::uint64_t>() >= 1 && value.get<std::uint64_t>() <= 90)
        return value;
    // The parser holds non-negative integers as unsigned; this second test applies the same range
    // to a value held as signed.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= 90)
        return value;
    return 14;
}

ApiResult<JsonRows> alert_config_select_rows(const RequestContext& context, const char* table,
                                             GatewayQuery query) {
    return select_or_reply(context, table, query);
}

// Passes a failure on, so a failed member read ends the whole load instead of showing members
// without their bindings.
ApiResult<JsonRows> rows_by_profile(const RequestContext& context, const char* table,
                                    const char* column, const std::vector<std::string>& ids,
                                    GatewayQuery base) {
    auto rows = gateway_get_by_ids(context, table, column, ids, base);
    if (!rows) return refuse(std::move(rows.error()));
    return std::move(*rows);
}

// None for a row without a text profile id; the callers skip such rows.
std::optional<std::string> profile_of(const nlohmann::json& row) {
    return json_text(alert_config_member(row, "profile_id"));
}

}  // namespace

// Takes a number or a numeric text and returns whole hours from 1 to 8760, or the fallback, which
// is returned as given and not checked. The text " +24 " is trimmed, loses its sign and gives 24.
std::uint64_t read_sla_hours(const nlohmann::json& stored, std::uint64_t fallback) {
    double value = 0;
    if (stored.is_number()) {
        value = stored.get<double>();
    } else if (stored.is_string()) {
        std::string_view text = trim_unicode_space(stored.get_ref<const std::string&>());
        // from_chars takes no leading "+"; a sign is part of the accepted form.
        bool plus = !text.empty() && text.front() == '+';
        if (plus) text.remove_prefix(1);
        // Without the second test "+-3" would lose its plus and be parsed as -3. A lone "+" is
        // empty by now and also gives the fallback.
        if (text.empty() || (plus && text.front() == '-')) return fallback;
        // The general format reads "1e2" as 100. It also accepts "inf" and "nan", which is why a
        // finite check follows.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::general);
        // The whole text has to be consumed, so "24h" gives the fallback and not 24.
        if (error != std::errc() || end != text.data() + text.size()) return fallback;
    } else {
        return fallback;
    }
    // Rounded first (halves away from zero), so 8760.4 is still a year's hours and 8760.6 is not.
    if (!std::isfinite(value)) return fallback;
    // Rounding before the range test also matters at the low end: 0.5 becomes 1 and is accepted,
    // 0.4 becomes 0 and is not.
    const double hours = std::round(value);
    // The range must be checked before the cast, since converting a negative or too large double
    // to an unsigned integer is undefined.
    if (hours < 1 || hours > 8760) return fallback;
    return static_cast<std::uint64_t>(hours);
}

// Makes no requests and cannot refuse: odd or missing stored values become defaults.
// save_alert_config compares the page's web-only values with this result, so a value must come out
// the same way on each load, or an untouched page would be refused.
AlertConfiguration build_alert_config(const std::optional<nlohmann::json>& settings,
                                      std::string_view team_type,
                                      const std::vector<nlohmann::json>& im_apps,
                                      const nlohmann::json& organization) {
    // Without a settings row this is null, and each setting below takes its default.
    const nlohmann::json row = settings ? *settings : nlohmann::json();
    const bool im_configured = exactly_true(organization, "platform_orvia_enabled");
    const bool finance = team_type == "finance";
    // The default depends on the team type, and the page gets it separately as well, so it can
    // show the recommendation beside a differing stored choice.
    const char* type_default = finance ? "low" : "high";

    // Stays null for every team type but finance.
    nlohmann::json recommended;
    if (finance) {
        // Applied means stored, not merely in effect: a finance team without a settings row
        // already shows "low" and overdue notices by default, yet this is false.
        const bool applied = settings.has_value() &&
                             alert_config_member(row, "min_importance") == "low" &&
                             alert_config_member(row, "dm_min_level") == "P2" &&
                             exactly_true(row, "lead_overdue_notify");
        recommended = {
            {"minImportance", "low"},
            {"dmMinLevel", "P2"},
            {"leadOverdueNotify", true},
            {"minImportanceName", "所有需要处理的邮件"},
            {"applied", applied},
            {"dismissed", settings.has_value() &&
                              !alert_config_member(row, "recommended_dismissed_at").is_null()}};
    }
    // Sent in two forms: the stored boolean, or null when nobody chose, and the value in effect.
    // An unset row gives null and true.
    const auto& auto_archive = alert_config_member(row, "ai_auto_archive");
    return {
        {"enabled", flag(row, "enabled", false)},
        {"effectiveFrom", alert_config_text_or_null(row, "effective_from")},
        {"minImportance", text_or(row, "min_importance", type_default)},
        {"recommendedMinImportance", type_default},
        {"dmMinLevel", text_or(row, "dm_min_level", "P3")},
        {"leadOverdueNotify", flag(row, "lead_overdue_notify", true)},
        {"aiAutoArchive", auto_archive.is_boolean() ? auto_archive : nlohmann::json()},
        {"aiAutoArchiveEffective", flag(row, "ai_auto_archive", true)},
        {"aiAutoArchiveDefault", true},
        {"recommended", recommended},
        {"slaHours", sla_hours(row)},
        {"mergeAcrossMailboxes", flag(row, "merge_across_mailboxes", false)},
        {"updateWindowDays", update_window_days(row)},
        {"notifyOwnerOnUpdate", flag(row, "notify_owner_on_update", true)},
        {"defaultOwnerProfileId", text_or(row, "default_owner_profile_id", "")},
        {"nudgeStartMinute", integer_or(row, "nudge_start_minute", 570)},
        {"nudgeEndMinute", integer_or(row, "nudge_end_minute", 1140)},
        {"imEnabled", flag(row, "im_enabled", false)},
        {"imSenderName", text_or(row, "im_sender_name", "")},
        {"feishuDmEnabled", flag(row, "feishu_dm_enabled", false)},
        {"dingtalkDmEnabled", flag(row, "dingtalk_dm_enabled", false)},
        {"wecomDmEnabled", flag(row, "wecom_dm_enabled", false)},
        {"emailFallbackEnabled", flag(row, "email_fallback_enabled", true)},
        {"taskEnabled", flag(row, "task_enabled", false)},
        {"taskGoalLinkId", text_or(row, "task_goal_link_id", "")},
        {"taskGoalName", text_or(row, "task_goal_name", "")},
        {"taskCreatorName", text_or(row, "task_creator_name", "")},
        {"platform",
         {{"imConfigured", im_configured},
          {"taskConfigured", false},
          {"directoryConfigured", im_configured},
          {"orviaAvailable", im_configured},
          {"mailAvailable", exactly_true(organization, "platform_mail_enabled")},
          {"imApps", enabled_im_providers(im_apps)}}},
        {"imReady", im_configured && exactly_true(row, "im_enabled")},
        {"taskReady", false},
        {"publicOriginConfigured", true},
    };
}

// Needs a context whose role the caller has checked, as it tests none itself. Any failed round
// fails the whole load, so the answer is never partly filled.
ApiResult<nlohmann::json> load_alert_config(const RequestContext& context) {
    GatewayQuery settings;
    settings.query_param("select", kAlertConfigColumns)
        .query_filter("team_id", "eq", context.team_id)
        .query_param_number("limit", 1);
    GatewayQuery members;
    members.query_param("select", "profile_id,role")
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("status", "eq", "active")
        .query_param_number("limit", 500);
    GatewayQuery organization;
    organization.query_param("select", "platform_orvia_enabled,platform_mail_enabled")
        .query_filter("id", "eq", context.organization_id)
        .query_param_number("limit", 1);

    // The order of the jobs fixes the indexes 0 to 3 used after the join. The queries are borrowed
    // by reference and so are declared before the jobs.
    std::vector<ParallelJob<JsonRows>> phase1;
    phase1.push_back(
        [&] { return alert_config_select_rows(context, "mail_alert_configurations", settings); });
    phase1.push_back([&] { return alert_config_select_rows(context, "team_members", members); });
    phase1.push_back([&]() -> ApiResult<JsonRows> { return list_org_im_apps(context); });
    phase1.push_back(
        [&] { return alert_config_select_rows(context, "organizations", organization); });
    auto first = join_all_boxed(std::move(phase1));
    if (!first) return refuse(std::move(first.error()));
    // Guards the four index accesses below.
    if (first->size() != 4) return refuse(api_error_with_status(500, "读取配置出错"));
    const JsonRows& settings_rows = (*first)[0];
    const JsonRows& member_rows = (*first)[1];
    const JsonRows& app_rows = (*first)[2];
    const JsonRows& organization_rows = (*first)[3];

    std::vector<std::string> ids;
    MemberRoleMap roles;
    // Rows without a text profile id are dropped here and so take no part in the second round.
    for (const auto& row : member_rows) {
        auto id = profile_of(row);
        if (!id) continue;
        ids.push_back(*id);
        // emplace keeps the first role when a profile appears twice.
        roles.emplace(*id, alert_config_member(row, "role"));
    }

    JsonRows profiles, bindings, accounts;
    // Without members there is nothing to look up; the three lists stay empty and the answer is
    // still built.
    if (!ids.empty()) {
        GatewayQuery profile_query;
        profile_query.query_param("select", "id,display_name,email,identity_subject");
        GatewayQuery binding_query;
        binding_query
            .query_param("select", "profile_id,source,display_name,matched_email,is_departed,orvia_user_id")
            .query_filter("organization_id", "eq", context.organization_id);
        GatewayQuery account_query;
        account_query
            .query_param("select", "profile_id,provider,app_key,matched_by,matched_value,source")
            .query_filter("organization_id", "eq", context.organization_id);
        // Runs only after the first round, whose member ids are the keys of all three reads. Their
        // order again fixes the indexes below.
        std::vector<ParallelJob<JsonRows>> phase2;
        phase2.push_back([&] { return rows_by_profile(context, "profiles", "id", ids, profile_query); });
        phase2.push_back([&] {
            return rows_by_profile(context, "mail_alert_member_bindings", "profile_id", ids, binding_query);
        });
        phase2.push_back([&] {
            return rows_by_profile(context, "mail_alert_member_accounts", "profile_id", ids, account_query);
        });
        auto second = join_all_boxed(std::move(phase2));
        if (!second) return refuse(std::move(second.error()));
        if (second->size() != 3) return refuse(api_error_with_status(500, "读取成员出错"));
        profiles = std::move((*second)[0]);
        bindings = std::move((*second)[1]);
        accounts = std::move((*second)[2]);
    }

    // One binding per profile: the first row read wins and later ones are ignored.
    MemberBindingMap binding_map;
    for (const auto& row : bindings)
        if (auto id = profile_of(row)) binding_map.emplace(*id, row);
    // The accounts are read together with the organization's apps from the first round, so this
    // has to wait for both rounds.
    const MemberAccountMap account_map = parse_member_im_accounts(accounts, app_rows);

    // Left without a value when there is no row, rather than set to null, because
    // build_alert_config asks whether settings exist when it fills "recommended".
    std::optional<nlohmann::json> settings_row;
    if (!settings_rows.empty()) settings_row = settings_rows.front();
    // Without an organization row both platform switches count as off.
    const nlohmann::json organization_row =
        organization_rows.empty() ? nlohmann::json() : organization_rows.front();
    return nlohmann::json{
        {"readOnly", false},
        {"teamType", context.team_type},
        {"configuration", build_alert_config(settings_row, context.team_type, app_rows, organization_row)},
        {"members", collect_alert_members(profiles, roles, binding_map, account_map)},
        {"health", nullptr}};
}

// A member who is not a team admin gets an answer, not a refusal: "readOnly" and the team type
// alone, before any setting is read.
ApiReply get_alert_config(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin")
        return ApiReply::json({{"readOnly", true}, {"teamType", context->team_type}});
    auto loaded = load_alert_config(*context);
    if (!loaded) return std::move(loaded.error());
    return ApiReply::json(*loaded);
}

// The order protects the bindings: every web-only key is compared before the platform is called,
// so a refused save has changed nothing.
ApiReply save_alert_config(const AppState& state, const ApiRequest& request) {
    auto context = require_team_admin(state, kConfigSaveRefusal);
    if (!context) return std::move(context.error());
    const nlohmann::json body =
        request.body.empty() ? nlohmann::json() : nlohmann::json::parse(request.body, nullptr, false);
    // Loaded afresh for each save, so the comparison runs against the current settings and not
    // against what the page was once given.
    auto loaded = load_alert_config(*context);
    if (!loaded) return std::move(loaded.error());
    const nlohmann::json& configuration = (*loaded)["configuration"];
    if (body.is_object()) {
        for (const char* key : WEB_ONLY_KEYS) {
            auto sent = body.find(key);
            // A key that was not sent counts as unchanged, so the page may send the bindings
            // alone.
            if (sent == body.end()) continue;
            if (!json_equal_strict(*sent, json_member(configuration, key)))
                return api_error_with_status(400, kWebOnlyRefusal);
        }
    }
    const nlohmann::json& bindings = json_member(body, "bindings");
    // Without a bindings array the platform is not called, and the answer carries the
    // configuration just loaded. An empty array is still an array and is sent.
    if (!bindings.is_array())
        return ApiReply::json({{"success", true},
                               {"bindingErrors", nlohmann::json::array()},
                               {"configuration", configuration}});

    // Only the bindings are forwarded; the other keys of the body have served their purpose in the
    // comparison.
    auto saved = call_gateway_action(state, kOrviaFunction,
                                     {{"action", "bind"}, {"bindings", bindings}});
    if (!saved) return std::move(saved.error());
    // The call has two ways to fail: no answer at all, handled above, and an answer with a status
    // of 400 or more, whose error is built here with a fallback text.
    if (saved->status >= 400) return refused_answer_error(*saved, "保存失败，请稍后重试");
    auto errors = saved->answer.find("bindingErrors");
    // An answer without "bindingErrors" gives null here, while a save with nothing to bind gives
    // an empty array.
    nlohmann::json binding_errors = errors == saved->answer.end() ? nlohmann::json() : errors->second;
    auto reloaded = load_alert_config(*context);
    // The platform has taken the bindings already: a failed re-read is logged (where it was
    // mapped) and the configuration read before the save is answered, so the page does not report
    // a saved binding as failed.
    const nlohmann::json& latest = reloaded ? (*reloaded)["configuration"] : configuration;
    return ApiReply::json(
        {{"success", true}, {"bindingErrors", std::move(binding_errors)}, {"configuration", latest}});
}

ApiReply alert_config_action(const AppState& state, const ApiRequest& request) {
    auto context = require_team_admin(state, kConfigActionRefusal);
    if (!context) return std::move(context.error());
    const nlohmann::json body =
        request.body.empty() ? nlohmann::json() : nlohmann::json::parse(request.body, nullptr, false);
    // Checked before the call, so any other action ends with a 400 and does not reach the
    // platform.
    if (json_member(body, "action") != "autoBind")
        return api_error_with_status(400, "桌面版暂不支持这个操作，请到网页版的工作流设置里操作");
    // Nothing from the request body is passed on; the action name is the whole input.
    auto done = call_gateway_action(state, kOrviaFunction, {{"action", "autoBind"}});
    if (!done) return std::move(done.error());
    if (done->status >= 400) return refused_answer_error(*done, "自动匹配失败，请稍后重试");
    nlohmann::json answer(done->answer);
    // Set after copying the platform's answer, so it replaces a "success" the answer may already
    // hold.
    answer["success"] = true;
    // A status below 100 is no HTTP status and is answered as 200; one from 100 to 399 is kept, so
    // 207 stays 207. Higher ones have returned above.
    return ApiReply::json(answer, done->status < 100 ? 200 : done->status);
}

}  // namespace corvane
