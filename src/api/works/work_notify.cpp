/*
 * Serves and changes one member's work-notification preferences. Both handlers resolve the
 * request's scope to one of two tables, and `build_work_notify_reply` then joins the stored row
 * with what the organization offers and what the member is linked to. The PATCH handler builds
 * that record first, since `notify_channel_available` judges a requested channel against it. It
 * then checks the other fields, writes a full row, possibly queues a reminder re-plan, and builds
 * the record again for the answer. A gateway failure in these reads or in the write is returned at
 * once as the reply.
 */
#include "api/works/work_notify.h"

#include <array>
#include <cmath>
#include <vector>

#include "gateway/request_context.h"
#include "api/works/reminders.h"
#include "api/works/reschedule.h"
#include "api/works/space_time_zone.h"
#include "base/json_fields.h"
#include "base/time_text.h"
#include "gateway/failures.h"

namespace corvane {
namespace {

// The values accepted in `notify_via`, both from a request body and from a stored row. A name
// added here also needs a branch in `notify_channel_available`, which refuses names it doesn't
// know.
constexpr std::array<std::string_view, 6> kWorkNotifyChannels{"auto",   "orvia",    "email",
                                                              "feishu", "dingtalk", "wecom"};
// Each name serves as the `provider` value in the rows, the key in the reply and the `notifyVia`
// value, so the three must stay spelled alike.
constexpr std::array<const char*, 3> kChatApps{"feishu", "dingtalk", "wecom"};

constexpr const char* kBadScope = "scope 只能是 personal 或 team";

// Both tables are keyed by organization and profile alone: a member's team-scope row holds their
// preferences for every team space of the organization.
GatewayQuery notify_prefs_filter(const RequestContext& context, GatewayQuery query = {}) {
    // Reads and the PATCH update share these two filters. They confine the update to the member's
    // own row; without them it would reach other members' rows.
    query.query_filter("organization_id", "eq", context.organization_id)
        .query_filter("profile_id", "eq", context.profile_id);
    return query;
}

// The member's own rows of an organization table: `select`, their organization and profile,
// at most `limit`.
tl::expected<std::vector<nlohmann::json>, ApiError> member_rows(const RequestContext& context,
                                                                const char* table, const char* select,
                                                                std::uint64_t limit) {
    GatewayQuery query;
    query.query_param("select", select);
    query = notify_prefs_filter(context, std::move(query));
    query.query_param_number("limit", limit);
    return select_or_reply(context, table, query);
}

// The table the request's scope names: "personal" or "team", else the one of the current space;
// none for any other value.
std::optional<const char*> scope_table(const ApiRequest& request, const RequestContext& context) {
    // A named scope wins over the kind of the current space, so a member working in a team space
    // can still read or change the personal row with scope=personal. The comparison is exact, and
    // any other text gives nullopt, which both handlers turn into a 400.
    const auto scope = query_param(request, "scope");
    if (!scope) return context.is_personal ? kPersonalNotifyPrefs : kTeamNotifyPrefs;
    if (*scope == "personal") return kPersonalNotifyPrefs;
    if (*scope == "team") return kTeamNotifyPrefs;
    return std::nullopt;
}

// Compares the text of the table name, since a `string_view` is on the left, and not the address
// of the constant.
bool is_team_table(std::string_view table) { return table == kTeamNotifyPrefs; }

// The type test must come first: `get_ref` throws on a value that is not a string.
bool work_notify_non_empty_text(const nlohmann::json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// One row with a non-empty id is enough; rows whose id is null or "" don't count as a link.
bool has_orvia_binding(const std::vector<nlohmann::json>& bindings) {
    for (const auto& row : bindings)
        if (work_notify_non_empty_text(json_member(row, "orvia_user_id"))) return true;
    return false;
}

// The sign-in counts when the subject begins with "orvia:", compared case-sensitively. No profile
// row means not linked.
bool is_orvia_identity(const std::optional<nlohmann::json>& profile) {
    if (!profile) return false;
    const auto& subject = json_member(*profile, "identity_subject");
    return subject.is_string() && subject.get_ref<const std::string&>().starts_with("orvia:");
}

// Whether the member has an account of chat app `provider`. DingTalk accounts count under any app
// key; a Feishu or WeCom account only under the key of the organization's app row.
bool chat_app_bound(const char* provider, const nlohmann::json* app,
                    const std::vector<nlohmann::json>& accounts) {
    // Without an app row there is no key to compare, so an account of the provider with a user id
    // counts as bound. The channel still can't be chosen then, because the reply marks it as not
    // configured.
    const bool match_key = app != nullptr && std::string_view(provider) != "dingtalk";
    for (const auto& account : accounts) {
        if (json_member(account, "provider") != provider) continue;
        if (!work_notify_non_empty_text(json_member(account, "external_user_id"))) continue;
        // For example, a Feishu account stored under key "k1" is passed over when the
        // organization's app row holds "k2", and the search goes on with the next account.
        if (match_key && json_member(account, "app_key") != json_member(*app, "app_key")) continue;
        return true;
    }
    return false;
}

// A failed zone read is swallowed here on purpose of display: the zone is only shown, so the
// default stands in and the rest of the record is still answered.
std::string time_zone_name_or_default(const RequestContext& context) {
    auto zone = load_space_time_zone(context);
    return zone ? *zone : kDefaultSpaceTimeZone;
}

// A refusal of the body, which writes nothing.
ApiReply work_notify_bad_request(const char* text) { return api_error_with_status(400, text); }

// The re-planning of the current space's reminders, shown with the scope it plans from; the
// other scope re-plans nothing here.
nlohmann::json replan_json(const RequestContext& context, bool team) {
    ReminderReplanState replan;
    // `team` and `is_personal` name opposite kinds, so they differ exactly when the scope fits the
    // space: team scope in a team space is true != false, personal scope in a personal space is
    // false != true.
    if (team != context.is_personal) replan = reminder_replan_state(context.organization_id, context.team_id);
    return {{"running", replan.running},
            {"finishedAt", replan.finished_at ? nlohmann::json(*replan.finished_at) : nlohmann::json(nullptr)}};
}

}  // namespace

bool is_work_notify_via(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    for (auto channel : kWorkNotifyChannels)
        if (text == channel) return true;
    return false;
}

// Gives nullopt for everything that is not a whole hour, null and text included, so a caller that
// lets null mean "keep" must test for null itself. An unsigned number too large for 64 signed bits
// turns negative in the conversion and fails the range test.
std::optional<int> remind_hour_of(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        const auto hour = value.get<std::int64_t>();
        if (hour >= 0 && hour <= 23) return static_cast<int>(hour);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double hour = value.get<double>();
        // The range is tested before the cast, which keeps the cast defined. 8.0 gives 8, while
        // 8.5 differs from its floor and 24.0 is out of range, so both give nullopt.
        if (hour >= 0 && hour <= 23 && std::floor(hour) == hour) return static_cast<int>(hour);
    }
    return std::nullopt;
}

WorkNotifyPrefs work_notify_prefs_of(const nlohmann::json& row) {
    WorkNotifyPrefs prefs;
    if (!row.is_object()) return prefs;
    prefs.exists = true;
    // Only a JSON false switches the notices off. A null, the number 0 or the text "false"
    // compares unequal to false and leaves them on.
    prefs.in_app = json_member(row, "in_app") != false;
    if (const auto& via = json_member(row, "notify_via"); is_work_notify_via(via))
        prefs.notify_via = via.get<std::string>();
    // The planner's own reading of the stored hour, so the page shows the hour reminders use.
    prefs.remind_hour = reminder_hour(json_member(row, "remind_hour"));
    return prefs;
}

ApiResult<WorkNotifyPrefs> load_work_notify_prefs(const RequestContext& context,
                                                  std::string_view table) {
    GatewayQuery query;
    query.query_param("select", "in_app,notify_via,remind_hour");
    auto row = select_one_or_reply(context, table, notify_prefs_filter(context, std::move(query)));
    if (!row) return refuse(std::move(row.error()));
    // No row is not an error: the defaults come back with `exists` false, and the PATCH handler
    // relies on that to insert instead of update.
    return *row ? work_notify_prefs_of(**row) : WorkNotifyPrefs{};
}

// Reads run one after another and stop at the first failure. `table` and `team` must name the same
// scope, because `table` selects the row while `team` only sets the "scope" text.
ApiResult<nlohmann::json> build_work_notify_reply(const RequestContext& context,
                                                  std::string_view table, bool team) {
    auto prefs = load_work_notify_prefs(context, table);
    if (!prefs) return refuse(std::move(prefs.error()));

    GatewayQuery org_query;
    org_query.query_param("select", "platform_orvia_enabled,platform_mail_enabled")
        .query_filter("id", "eq", context.organization_id);
    auto organization = select_one_or_reply(context, "organizations", org_query);
    if (!organization) return refuse(std::move(organization.error()));
    // A missing organization row becomes JSON null, so the two platform switches below read as off
    // instead of failing the reply.
    const nlohmann::json org_row = organization->value_or(nlohmann::json());

    GatewayQuery apps_query;
    apps_query.query_param("select", "provider,enabled,app_key")
        .query_filter("organization_id", "eq", context.organization_id)
        .query_param_number("limit", 10);
    auto apps = select_or_reply(context, "organization_im_apps", apps_query);
    if (!apps) return refuse(std::move(apps.error()));

    auto accounts = member_rows(context, "mail_alert_member_accounts", "provider,app_key,external_user_id", 100);
    if (!accounts) return refuse(std::move(accounts.error()));
    auto bindings = member_rows(context, "mail_alert_member_bindings", "orvia_user_id", 10);
    if (!bindings) return refuse(std::move(bindings.error()));

    // Without a binding row, a member who signed in through Orvia is linked by that sign-in.
    bool orvia_bound = has_orvia_binding(*bindings);
    // The profile is read only when no binding row settled the question, which saves a request for
    // members who have one.
    if (!orvia_bound) {
        GatewayQuery profile_query;
        profile_query.query_param("select", "identity_subject").query_filter("id", "eq", context.profile_id);
        auto profile = select_one_or_reply(context, "profiles", profile_query);
        if (!profile) return refuse(std::move(profile.error()));
        orvia_bound = is_orvia_identity(*profile);
    }

    nlohmann::json reply = {
        {"scope", team ? "team" : "personal"},
        {"inApp", prefs->in_app},
        {"notifyVia", prefs->notify_via},
        {"remindHour", prefs->remind_hour},
        {"timeZone", time_zone_name_or_default(context)},
        {"email", context.email ? nlohmann::json(*context.email) : nlohmann::json()},
        {"platformMail", json_member(org_row, "platform_mail_enabled") == true},
        {"orvia",
         {{"configured", json_member(org_row, "platform_orvia_enabled") == true}, {"bound", orvia_bound}}},
    };
    for (const char* provider : kChatApps) {
        const nlohmann::json* app = nullptr;
        // The first row of a provider decides; later rows of the same provider are ignored.
        for (const auto& row : *apps)
            if (json_member(row, "provider") == provider) {
                app = &row;
                break;
            }
        // All three chat apps get an entry even without an app row, so the reply has the same
        // shape for each organization. `app` is tested before it is dereferenced.
        reply[provider] = {{"configured", app != nullptr},
                           {"enabled", app != nullptr && json_member(*app, "enabled") == true},
                           {"bound", !accounts->empty() && chat_app_bound(provider, app, *accounts)}};
    }
    return reply;
}

// Judges only the record it is given, without a request, so its answer is as fresh as that record.
bool notify_channel_available(std::string_view via, const nlohmann::json& reply) {
    // Comparing with JSON true makes an absent or non-boolean flag count as off.
    const auto flag = [&](const char* channel, const char* key) {
        return json_member(json_member(reply, channel), key) == true;
    };
    if (via == "auto") return true;
    if (via == "email") return json_member(reply, "platformMail") == true && json_member(reply, "email").is_string();
    if (via == "orvia") return flag("orvia", "configured") && flag("orvia", "bound");
    for (const char* provider : kChatApps)
        if (via == provider)
            return flag(provider, "configured") && flag(provider, "enabled") && flag(provider, "bound");
    return false;
}

// Takes the context first, because the default scope depends on the kind of the current space.
ApiReply get_work_notify_prefs(const AppState& state, const ApiRequest& request) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    const auto table = scope_table(request, *context);
    if (!table) return work_notify_bad_request(kBadScope);
    auto reply = build_work_notify_reply(*context, *table, is_team_table(*table));
    if (!reply) return std::move(reply.error());
    (*reply)["replan"] = replan_json(*context, is_team_table(*table));
    return ApiReply::json(*reply);
}

ApiReply update_work_notify_prefs(const AppState& state, const ApiRequest& request) {
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object, so it gets the same 400 as an array or a bare number, before any gateway request.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return work_notify_bad_request("请求无效");
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    const auto table = scope_table(request, *context);
    if (!table) return work_notify_bad_request(kBadScope);
    const bool team = is_team_table(*table);

    // Read ahead of the field checks because the channel check needs it. A gateway failure here is
    // therefore answered even when a field is also invalid.
    auto current = build_work_notify_reply(*context, *table, team);
    if (!current) return std::move(current.error());

    const auto& via = json_member(body, "notifyVia");
    if (!via.is_null()) {
        // This check also proves that `via` is a string, which the `get_ref` on the next line
        // depends on.
        if (!is_work_notify_via(via)) return work_notify_bad_request("通知方式无效");
        if (!notify_channel_available(via.get_ref<const std::string&>(), *current))
            return work_notify_bad_request("这个渠道现在还不能选");
    }
    const auto& hour_value = json_member(body, "remindHour");
    const auto hour = remind_hour_of(hour_value);
    // `hour` is empty both for an absent value and for an invalid one; the null test tells them
    // apart.
    if (!hour_value.is_null() && !hour) return work_notify_bad_request("提醒时刻无效");
    const auto& in_app = json_member(body, "inApp");
    if (!in_app.is_null() && !in_app.is_boolean()) return work_notify_bad_request("站内通知无效");

    // Supplies the values the body left out and tells whether a row exists. No write has happened
    // up to here, so a refusal or failure leaves the preferences as they were.
    auto stored = load_work_notify_prefs(*context, *table);
    if (!stored) return std::move(stored.error());
    // The row is always complete. With 9, "auto" and true stored, a body of {"remindHour":8}
    // writes 8 and repeats "auto" and true.
    const nlohmann::json row = {
        {"organization_id", context->organization_id},
        {"profile_id", context->profile_id},
        {"in_app", in_app.is_boolean() ? in_app.get<bool>() : stored->in_app},
        {"notify_via", via.is_string() ? via.get<std::string>() : stored->notify_via},
        {"remind_hour", hour.value_or(stored->remind_hour)},
        {"updated_at", now_rfc3339_millis()},
    };
    if (stored->exists) {
        auto changed = update_or_reply(*context, *table, notify_prefs_filter(*context), row);
        if (!changed) return std::move(changed.error());
    } else {
        // The first save creates the row, with defaults for what was not sent. Sending 9 on this
        // path stores it but queues no re-plan, since the default was already 9.
        auto created = insert_returning(*context, *table, row);
        if (!created) return map_gateway_error(std::move(created.error()));
    }

    // The planner reads the hour of the current space's kind, so only a change in that scope moves
    // this space's reminders; the other scope's spaces take the new hour at their next planning.
    const bool scope_of_space = team != context->is_personal;
    if (hour && *hour != stored->remind_hour && scope_of_space) queue_reminder_replan(state, *context);

    // Built again so that the answer shows what was stored. The re-plan state is read after the
    // queueing above.
    auto reply = build_work_notify_reply(*context, *table, team);
    if (!reply) return std::move(reply.error());
    (*reply)["replan"] = replan_json(*context, team);
    return ApiReply::json(*reply);
}

}  // namespace corvane
