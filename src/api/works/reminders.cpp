/*
 * Works out when a work's reminders fall and changes the stored rows to match.
 * `plan_work_reminders` gathers days, zone and hour, `plan_reminders` turns them into instants,
 * and `diff_reminders` compares those with the stored rows by key; the last two make no gateway
 * calls. A closed work takes the same path with no plans, which makes the diff cancel its pending
 * rows. The reads are done before the first write, and a later run compares the rows afresh, so it
 * picks up what a failed run left undone.
 */
#include "api/works/reminders.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "api/works/space_time_zone.h"
#include "api/works/work_records.h"
#include "base/json_fields.h"
#include "gateway/failures.h"
#include "api/works/kit_entry.h"

namespace corvane {

namespace {

using nlohmann::json;

constexpr int kDefaultReminderHour = 9;
constexpr std::int64_t kRemindersMostDays = 30;
constexpr std::string_view kRemindersTable = "work_reminders";

// These texts are stored in `last_error` of a cancelled row; reactivating the row sets it back to
// null.
constexpr const char* kReasonDueMoved = "截止日已变";
constexpr const char* kReasonNotPlanned = "工作已关闭或没有截止时间";
constexpr const char* kReasonNoOwner = "未指派，没有收件人";

std::int64_t seconds_ms(const date::sys_seconds& t) {
    return std::int64_t(t.time_since_epoch().count()) * 1000;
}

date::sys_days day_of(const CalendarDate& d) {
    return date::sys_days{date::year{d.year} / date::month{d.month} / date::day{d.day}};
}

// How far the zone's clocks are ahead of UTC at `unix_ms` (whole seconds), or none.
std::optional<std::int64_t> zone_offset_ms(std::string_view zone, std::int64_t unix_ms) {
    auto clock = wall_clock_in_zone(zone, unix_ms);
    if (!clock) return std::nullopt;
    // The local clock is read as if it were UTC, so subtracting the true instant leaves the
    // offset: when it is 00:00 UTC and the zone shows 08:00 the same day, the result is 28800000.
    const auto wall = day_of({clock->year, clock->month, clock->day}) +
                      std::chrono::hours{clock->hour} + std::chrono::minutes{clock->minute} +
                      std::chrono::seconds{clock->second};
    // Flooring keeps times before 1970 right: -1500 ms becomes -2000, where integer division would
    // give -1000.
    const std::int64_t instant = std::int64_t(std::floor(double(unix_ms) / 1000.0)) * 1000;
    return seconds_ms(date::sys_seconds{wall}) - instant;
}

SysTime from_ms(std::int64_t ms) {
    return SysTime{std::chrono::duration_cast<SysTime::duration>(std::chrono::milliseconds{ms})};
}

std::string time_text(std::int64_t ms) { return format_rfc3339_millis(from_ms(ms)); }

// A status that is no string matches nothing, so the diff neither moves, revives nor cancels such
// a row.
bool is_status(const json& row, std::string_view status) {
    const auto& value = json_member(row, "status");
    return value.is_string() && value.get_ref<const std::string&>() == status;
}

// The days of the work's app; a user scene's asked of the kit once per cache.
ApiResult<ReminderDays> reminder_days_for(const AppState& state, const RequestContext& context,
                                          const json& app_id, ReminderDayCache& cache,
                                          std::string_view script) {
    if (auto days = built_in_reminder_days(app_id)) return *days;
    // `built_in_reminder_days` returns none only for a string starting with "us:", so `get_ref`
    // cannot throw here.
    const std::string& id = app_id.get_ref<const std::string&>();
    if (auto cached = cache.find(id); cached != cache.end()) return cached->second;
    auto days = kit_user_scene_reminder_days(state, context, id, script);
    // A failure is not cached, so the next work of the same app asks the kit again.
    if (!days) return refuse(api_error_with_status(502, "读自定义插件的提醒天数失败：" + days.error()));
    cache.emplace(id, *days);
    return *days;
}

// The owner's (personal space: the user's own) reminder hour.
ApiResult<int> owner_reminder_hour(const RequestContext& context, std::string_view owner) {
    GatewayQuery query;
    query.query_param("select", "remind_hour")
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter("profile_id", "eq", owner);
    auto row = select_one_or_reply(
        context, context.is_personal ? "work_notify_prefs" : "team_work_notify_prefs", query);
    if (!row) return refuse(std::move(row.error()));
    // A missing preference row and a value that `reminder_hour` rejects both end at 9.
    return *row ? reminder_hour(json_member(**row, "remind_hour")) : kDefaultReminderHour;
}

// The work's due-date rows of this space (assignment notices left out).
ApiResult<std::vector<json>> stored_reminders(const RequestContext& context,
                                              std::string_view work_id) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "id,dedupe_key,status,remind_at,nudge_no")
        .query_filter("work_id", "eq", work_id)
        .query_param_number("limit", 500);
    auto rows = select_or_reply(context, kRemindersTable, query);
    if (!rows) return refuse(std::move(rows.error()));
    std::vector<json> kept;
    // Notices carry `nudge_no` 0. Were they kept, their keys would match no plan and the diff
    // would cancel the pending ones.
    for (auto& row : *rows)
        if (json_member(row, "nudge_no").is_null()) kept.push_back(std::move(row));
    return kept;
}

// A filter that matches no row counts as success: the row has left the expected status since it
// was read, and its new state is left alone.
ApiResult<> patch_reminders(const RequestContext& context, GatewayQuery query, const json& body) {
    auto changed = update_or_reply(context, kRemindersTable, query, body);
    if (!changed) return refuse(std::move(changed.error()));
    return {};
}

}  // namespace

// None and an empty list mean different things: none sends `reminder_days_for` to the kit, while
// an empty list yields no plans, so the work's pending rows are cancelled.
std::optional<ReminderDays> built_in_reminder_days(const json& app_id) {
    if (app_id.is_null()) return ReminderDays{1, 0};
    if (!app_id.is_string()) return ReminderDays{};
    const std::string& id = app_id.get_ref<const std::string&>();
    if (id == "bills") return ReminderDays{3, 1, 0, -1};
    if (id == "trips") return ReminderDays{1, 0};
    if (id.starts_with("us:")) return std::nullopt;
    return ReminderDays{};
}

int reminder_hour(const json& value) {
    if (value.is_number_integer()) {
        const auto hour = value.get<std::int64_t>();
        // `is_number_integer` is also true for unsigned values, so each kind is compared in its
        // own type before it is narrowed to int.
        if (value.is_number_unsigned() ? value.get<std::uint64_t>() < 24 : hour >= 0 && hour < 24)
            return int(hour);
    } else if (value.is_number_float()) {
        // A whole float is accepted: 8.0 gives 8, while 8.5 and 24.0 fall through to the default.
        const double hour = value.get<double>();
        if (hour >= 0 && hour < 24 && std::floor(hour) == hour) return int(hour);
    }
    return kDefaultReminderHour;
}

std::vector<ReminderPlan> plan_reminders(std::string_view work_id, SysTime due_at,
                                         std::string_view zone, std::span<const std::int64_t> days,
                                         int hour, std::int64_t now_ms) {
    std::vector<ReminderPlan> plans;
    // Days are counted from the local due date. A work due at 17:00 UTC on the 10th is due on the
    // 11th in a zone 8 hours ahead, so its one-day reminder falls on the 10th there.
    const auto due_date = local_date_in_zone(zone, due_at);
    if (!due_date) return plans;
    std::vector<std::int64_t> wanted;
    for (const std::int64_t d : days)
        if (d >= -kRemindersMostDays && d <= kRemindersMostDays) wanted.push_back(d);
    std::sort(wanted.begin(), wanted.end(), std::greater<>());
    // `unique` drops only neighbouring repeats and therefore relies on the sort above.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // The key holds the due date but not the hour or the zone. A new due date gives new keys, so
    // old rows are cancelled and others inserted; a new hour keeps the keys and only moves the
    // pending rows.
    const std::string key_prefix = fmt::format("work:{}:{:04}-{:02}-{:02}:", work_id,
                                               due_date->year, due_date->month, due_date->day);
    for (const std::int64_t d : wanted) {
        // Subtracting a negative count moves forward: -1 lands on the day after the due date.
        const auto wall = date::sys_seconds{day_of(*due_date) - date::days{d}} +
                          std::chrono::hours{hour};
        const std::int64_t wall_ms = seconds_ms(wall);
        // Two passes: the offset at the wall time read as UTC gives a first guess, and the offset
        // in force at that guess is the one the clocks show then (right across a DST change).
        const auto first = zone_offset_ms(zone, wall_ms);
        if (!first) continue;
        // Take hour 3 on a day when the zone goes from -5 h to -4 h at 07:00 UTC. The first offset
        // is -5 h and the guess 08:00 UTC; the offset there is -4 h, so the reminder is set for
        // 07:00 UTC, which is 03:00 local time. The first offset alone would be an hour late.
        const auto second = zone_offset_ms(zone, wall_ms - *first);
        if (!second) continue;
        const std::int64_t remind_at = wall_ms - *second;
        // Past plans stay in the list so that their keys still count as wanted; without them the
        // diff would cancel a pending row that has just come due.
        plans.push_back({key_prefix + std::to_string(d), remind_at, d, remind_at <= now_ms});
    }
    return plans;
}

// Say the days are 1 and 0 and the due date moves from the 5th to the 6th: the two pending rows
// keyed to the 5th are cancelled and two for the 6th inserted. Moving it back finds the rows of
// the 5th cancelled and reactivates those still ahead.
ReminderDiff diff_reminders(std::span<const json> rows, std::span<const ReminderPlan> plans) {
    std::map<std::string, const json*> by_key;
    for (const json& row : rows)
        if (auto key = json_text(json_member(row, "dedupe_key"))) by_key[*key] = &row;

    ReminderDiff diff;
    for (const ReminderPlan& plan : plans) {
        const auto found = by_key.find(plan.dedupe_key);
        const json* row = found == by_key.end() ? nullptr : found->second;
        if (row == nullptr) {
            // A reminder whose time has gone by is not created late: with hour 9, a work made at
            // noon and due today gets no row for today.
            if (!plan.past) diff.insert.push_back(plan);
            continue;
        }
        const auto id = json_text(json_member(*row, "id"));
        // Without an id the row cannot be addressed, but its key is taken, so nothing is inserted
        // either.
        if (!id) continue;
        if (is_status(*row, "pending")) {
            const auto at = json_time_millis(json_member(*row, "remind_at"));
            if (at && *at != plan.remind_at_ms) diff.reschedule.push_back({*id, plan});
        } else if (!plan.past && is_status(*row, "cancelled")) {
            // A row that is neither pending nor cancelled is left alone, and because its key
            // exists the reminder is not inserted a second time.
            diff.reactivate.push_back({*id, plan});
        }
    }
    // The views point into the plans' keys, so `plans` must stay alive and unchanged while the set
    // is used.
    std::set<std::string_view> wanted;
    for (const ReminderPlan& plan : plans) wanted.insert(plan.dedupe_key);
    for (const json& row : rows) {
        const auto id = json_text(json_member(row, "id"));
        if (!id || !is_status(row, "pending")) continue;
        const auto key = json_text(json_member(row, "dedupe_key"));
        // A pending row without a readable key can match no plan and is cancelled too.
        if (!key || !wanted.contains(*key)) diff.cancel.push_back(*id);
    }
    return diff;
}

ApiResult<> plan_work_reminders(const AppState& state, const RequestContext& context,
                                const json& work, std::int64_t now_ms,
                                ReminderDayCache& day_cache, std::string_view script) {
    const std::string work_id = json_text(json_member(work, "id")).value_or("");
    // A personal space ignores any stored owner, so rows written there name no recipient and the
    // hour comes from the user's own profile.
    const std::optional<std::string> owner =
        context.is_personal ? std::nullopt : json_text(json_member(work, "owner_profile_id"));
    const auto due_at = json_timestamp(json_member(work, "due_at"));
    const bool open = due_at && is_status(work, "todo") && (context.is_personal || owner);

    std::vector<ReminderPlan> plans;
    if (open) {
        auto days = reminder_days_for(state, context, json_member(work, "app_id"), day_cache, script);
        if (!days) return refuse(std::move(days.error()));
        auto zone = load_space_time_zone(context);
        if (!zone) return refuse(std::move(zone.error()));
        auto hour = owner_reminder_hour(context, owner.value_or(context.profile_id));
        if (!hour) return refuse(std::move(hour.error()));
        plans = plan_reminders(work_id, *due_at, *zone, *days, *hour, now_ms);
    }

    auto rows = stored_reminders(context, work_id);
    if (!rows) return refuse(std::move(rows.error()));
    const ReminderDiff diff = diff_reminders(*rows, plans);

    if (!diff.cancel.empty()) {
        // For a team work the missing owner decides the text when the work is not open, even if it
        // is also closed or has no due time.
        const char* reason = open                             ? kReasonDueMoved
                             : context.is_personal || owner ? kReasonNotPlanned
                                                            : kReasonNoOwner;
        GatewayQuery query = scope_filter(context);
        query.query_in_strings("id", diff.cancel).query_filter("status", "eq", "pending");
        auto cancelled = patch_reminders(
            context, query,
            {{"status", "cancelled"}, {"last_error", reason}, {"updated_at", now_rfc3339_millis()}});
        if (!cancelled) return cancelled;
    }

    // The key does not name the owner, so after a change of owner the kept rows look unchanged to
    // the diff. This step hands them to the new owner, including those whose time stays the same.
    if (owner) {
        const std::set<std::string_view> cancelling(diff.cancel.begin(), diff.cancel.end());
        std::vector<std::string> kept;
        for (const json& row : *rows) {
            const auto id = json_text(json_member(row, "id"));
            if (id && is_status(row, "pending") && !cancelling.contains(*id)) kept.push_back(*id);
        }
        if (!kept.empty()) {
            GatewayQuery query = scope_filter(context);
            query.query_in_strings("id", kept).query_filter("status", "eq", "pending");
            auto given = patch_reminders(
                context, query,
                {{"recipient_profile_id", *owner}, {"updated_at", now_rfc3339_millis()}});
            if (!given) return given;
        }
    }

    // A revived row starts over with no attempts and no error. It also gets the present owner,
    // since the step above reaches only pending rows and the owner may have changed while this one
    // was cancelled.
    for (const auto& [id, plan] : diff.reactivate) {
        GatewayQuery query = scope_filter(context);
        query.query_filter("id", "eq", id).query_filter("status", "eq", "cancelled");
        json body = {{"status", "pending"},
                     {"remind_at", time_text(plan.remind_at_ms)},
                     {"attempts", 0},
                     {"last_error", nullptr},
                     {"updated_at", now_rfc3339_millis()}};
        if (owner) body["recipient_profile_id"] = *owner;
        auto revived = patch_reminders(context, query, body);
        if (!revived) return revived;
    }

    for (const auto& [id, plan] : diff.reschedule) {
        GatewayQuery query = scope_filter(context);
        query.query_filter("id", "eq", id).query_filter("status", "eq", "pending");
        auto moved = patch_reminders(
            context, query,
            {{"remind_at", time_text(plan.remind_at_ms)}, {"updated_at", now_rfc3339_millis()}});
        if (!moved) return moved;
    }

    // `nudge_no` is left out on purpose of the split in `stored_reminders`: a row that carried one
    // would be taken for a notice and not be found by the next run.
    for (const ReminderPlan& plan : diff.insert) {
        json row = {{"work_id", work_id},
                    {"organization_id", context.organization_id},
                    {"team_id", context.team_id},
                    {"remind_at", time_text(plan.remind_at_ms)},
                    {"days_before", plan.days_before},
                    {"dedupe_key", plan.dedupe_key}};
        if (owner) row["recipient_profile_id"] = *owner;
        auto inserted = insert_returning(context, kRemindersTable, row);
        // A refused duplicate key: another planner inserted this reminder first.
        if (!inserted && !is_duplicate_key_error(inserted.error()))
            return refuse(map_gateway_error(std::move(inserted.error())));
    }
    return {};
}

}  // namespace corvane
