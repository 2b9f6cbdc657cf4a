/*
 * Reads and saves a team's four alert levels, each with a name and a colour, and its daily nudge
 * window. Labels go through the same normaliser whether they come from the table or from the page,
 * so answers, the clash check, saved values and audit entries all work on four complete levels. An
 * update checks role and input before it touches the settings, reads the stored row for the
 * audit's "before", then updates by id or inserts. The audit entry follows last and cannot undo
 * the save.
 */
#include "api/alert_levels/alert_levels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "api/emails/event_writers.h"
#include "api/mail_workflows/validation.h"
#include "gateway/request_context.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

// The key is the member name in the labels JSON; name and colour are what a level falls back to.
struct LevelDefault {
    const char* key;
    const char* name;
    const char* color;
};

constexpr std::array<LevelDefault, 4> kLevels = {{{"P0", "立即", "rose"},
                                                  {"P1", "当天", "orange"},
                                                  {"P2", "3 天内", "sky"},
                                                  {"P3", "1 周内", "slate"}}};
// A colour outside this list is not refused: the level takes its default colour instead.
constexpr std::array<std::string_view, 7> kLevelColors = {"rose",    "orange", "amber", "sky",
                                                          "emerald", "violet", "slate"};
constexpr const char* kDefaultZone = "Asia/Shanghai";
// Minutes counted from midnight: 570 is 09:30 and 1140 is 19:00.
constexpr int kDefaultStart = 570;
constexpr int kDefaultEnd = 1140;
constexpr std::string_view kSettings = "mail_workflow_settings";


// Gives null both for a missing member and for a value that is not an object, so lookups can be
// chained without checks in between. The result is a copy and does not depend on `value` staying
// alive.
nlohmann::json member_or_null(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nlohmann::json() : *it;
}

// Accepts JSON integers only: 570.0, "570" and null all give the fallback. The range is not
// checked here.
nlohmann::json int_or(const nlohmann::json& row, const char* column, int fallback) {
    const nlohmann::json value = member_or_null(row, column);
    return value.is_number_integer() ? value : nlohmann::json(fallback);
}

// Filled only by read_nudge, which guarantees a known zone and 0 <= start < end <= 1440.
struct NudgeWindow {
    std::string time_zone;
    std::int64_t start_minute;
    std::int64_t end_minute;
};

nlohmann::json nudge_json(const NudgeWindow& window) {
    nlohmann::json out;
    out["timeZone"] = window.time_zone;
    out["startMinute"] = window.start_minute;
    out["endMinute"] = window.end_minute;
    return out;
}

// The isfinite test is needed for infinity, which equals its own floor and would otherwise pass.
bool whole_minute(double value) { return std::isfinite(value) && value == std::floor(value); }

ApiResult<NudgeWindow> read_nudge(const nlohmann::json& nudge, bool en) {
    const nlohmann::json zone = member_or_null(nudge, "timeZone");
    std::string time_zone =
        zone.is_string() ? std::string(trim_space_and_bom(zone.get_ref<const std::string&>())) : "";
    // A missing minute becomes NaN, which whole_minute rejects, so both minutes have to be sent.
    // The contains test keeps a const object from being indexed by an absent key.
    auto minute = [&](const char* key) {
        if (!nudge.is_object() || !nudge.contains(key)) return std::nan("");
        return json_to_number(nudge[key]);
    };
    const double start = minute("startMinute");
    const double end = minute("endMinute");
    // 0 to 1440, the whole day, is accepted. Since start must be below end, an empty window (600
    // to 600) and one across midnight (1320 to 360) are refused.
    if (time_zone.empty() || !whole_minute(start) || !whole_minute(end) || start < 0 ||
        start >= end || end > 1440)
        return refuse(api_error_with_status(400, en ? "The nudge window is not valid" : "催办时间窗口不正确"));
    if (!parse_time_zone_name(time_zone))
        return refuse(api_error_with_status(400, en ? "The nudge time zone is not known" : "催办时区不正确"));
    // The minutes are whole and within 0 to 1440 by now, so the casts lose nothing.
    return NudgeWindow{std::move(time_zone), static_cast<std::int64_t>(start),
                       static_cast<std::int64_t>(end)};
}

}  // namespace

nlohmann::json normalize_alert_levels(const nlohmann::json& value) {
    nlohmann::json levels;
    // Walks the fixed keys rather than the input, so the result has exactly P0 to P3: other
    // members are dropped and missing levels filled in.
    for (const LevelDefault& level : kLevels) {
        const nlohmann::json member = member_or_null(value, level.key);
        const nlohmann::json name = member_or_null(member, "name");
        std::string shown;
        // Trimming comes before the cut, so leading blanks use up none of the allowed units. A
        // name of blanks alone ends up empty and takes the default.
        if (name.is_string())
            shown = first_utf16_units(trim_space_and_bom(name.get_ref<const std::string&>()),
                                      kAlertLevelNameMaxUnits);
        if (shown.empty()) shown = level.name;
        const nlohmann::json color = member_or_null(member, "color");
        const bool known = color.is_string() &&
                           std::find(kLevelColors.begin(), kLevelColors.end(),
                                     color.get_ref<const std::string&>()) != kLevelColors.end();
        nlohmann::json entry;
        entry["name"] = std::move(shown);
        entry["color"] = known ? color.get<std::string>() : std::string(level.color);
        levels[level.key] = std::move(entry);
    }
    return levels;
}

ApiReply get_alert_levels(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    GatewayQuery settings;
    settings.query_param("select", "alert_level_labels,time_zone,nudge_start_minute,nudge_end_minute")
        .query_filter("team_id", "eq", context->team_id);
    auto row = select_one_or_reply(*context, kSettings, settings);
    if (!row) return std::move(row.error());
    GatewayQuery targets;
    targets.query_param("select", "id")
        .query_filter("team_id", "eq", context->team_id)
        .query_filter("event", "eq", "overdue")
        .query_filter_bool("enabled", "eq", true);
    // Only whether a row exists matters for this query and the next, so they select just the id;
    // the answer reports has_value().
    auto target = select_one_or_reply(*context, "mail_workflow_group_targets", targets);
    if (!target) return std::move(target.error());
    GatewayQuery channels;
    channels.query_param("select", "id")
        .query_filter("team_id", "eq", context->team_id)
        .query_filter_bool("enabled", "eq", true);
    auto channel = select_one_or_reply(*context, "mail_alert_group_channels", channels);
    if (!channel) return std::move(channel.error());

    // A team without a settings row yields null here, and the lookups below then fall back to the
    // default zone, window and labels.
    const nlohmann::json stored = row->value_or(nlohmann::json());
    const nlohmann::json zone = member_or_null(stored, "time_zone");
    nlohmann::json nudge;
    nudge["timeZone"] = zone.is_string() ? zone.get<std::string>() : std::string(kDefaultZone);
    nudge["startMinute"] = int_or(stored, "nudge_start_minute", kDefaultStart);
    nudge["endMinute"] = int_or(stored, "nudge_end_minute", kDefaultEnd);
    nlohmann::json answer;
    // The same role that update_alert_levels demands, so the page can offer editing only where a
    // save would be allowed.
    answer["canEdit"] = context->role == "team_admin";
    answer["groupChannelConfigured"] = channel->has_value();
    answer["groupEscalationConfigured"] = target->has_value();
    answer["labels"] = normalize_alert_levels(member_or_null(stored, "alert_level_labels"));
    answer["nudge"] = std::move(nudge);
    return ApiReply::json(std::move(answer));
}

// `now` is called only when an existing row is updated, to stamp updated_at; an insert leaves that
// column out.
ApiReply update_alert_levels(const AppState& state, const ApiRequest& request,
                             const std::function<SysTime()>& now) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // The refusals are read in the dialog the person saved from, in the page's language.
    const bool en = request.lang == "en";
    if (context->role != "team_admin")
        return api_error_with_status(403, en ? "Only team admins can change this" : "只有团队管理者可以修改");
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // is replaced by null so that the lookups below can handle it.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const nlohmann::json parsed = body.is_discarded() ? nlohmann::json() : body;

    const nlohmann::json levels = normalize_alert_levels(member_or_null(parsed, "labels"));
    // Compares the six pairs after normalising, so default names take part: naming P0 "当天" while
    // P1 is left blank clashes with P1's default and is refused.
    for (auto a = levels.begin(); a != levels.end(); ++a)
        for (auto b = std::next(a); b != levels.end(); ++b)
            if ((*a)["name"] == (*b)["name"])
                return api_error_with_status(400, en ? "The four levels need different names" : "四个档位的名称不能重复");
    // Without a "nudge" member the window stays unset and an update leaves the stored columns
    // alone. A member that is present must be valid; null is refused too.
    std::optional<NudgeWindow> window;
    if (parsed.is_object() && parsed.contains("nudge")) {
        auto read = read_nudge(parsed["nudge"], en);
        if (!read) return std::move(read.error());
        window = std::move(*read);
    }

    GatewayQuery current;
    current.query_param("select", "id,alert_level_labels").query_filter("team_id", "eq", context->team_id);
    auto row = select_one_or_reply(*context, kSettings, current);
    if (!row) return std::move(row.error());
    const nlohmann::json stored = row->value_or(nlohmann::json());
    // Normalised like the new labels, so the audit compares like with like; a team without a row
    // shows the defaults as "before".
    const nlohmann::json before = normalize_alert_levels(member_or_null(stored, "alert_level_labels"));

    nlohmann::json changes = {{"alert_level_labels", levels}};
    if (window) {
        changes["time_zone"] = window->time_zone;
        changes["nudge_start_minute"] = window->start_minute;
        changes["nudge_end_minute"] = window->end_minute;
    }
    bool saved = false;
    const nlohmann::json id = member_or_null(stored, "id");
    // Without a row the id is null, the update is skipped and the insert below runs.
    if (id.is_string()) {
        nlohmann::json patch = changes;
        patch["updated_at"] = format_rfc3339_millis(now());
        GatewayQuery target;
        target.query_filter("id", "eq", id.get<std::string>())
            .query_filter("organization_id", "eq", context->organization_id);
        auto changed = update_or_reply(*context, kSettings, target, patch);
        if (!changed) return std::move(changed.error());
        // No row changed: it went away after the read (or is another organization's), so the
        // settings are inserted below rather than reported saved when they were not.
        saved = !changed->empty();
    }
    // Runs when there was no row to update or the update matched none. Only here are the
    // organization and team written, as a new row needs its owners.
    if (!saved) {
        nlohmann::json insert = changes;
        insert["organization_id"] = context->organization_id;
        insert["team_id"] = context->team_id;
        auto inserted = insert_returning(*context, kSettings, insert);
        // insert_returning hands back the raw gateway error, so it is mapped here; the "_or_reply"
        // calls already return a reply.
        if (!inserted) return map_gateway_error(std::move(inserted.error()));
    }

    // The labels are recorded before and after, the window only with its new values and only when
    // it was sent.
    nlohmann::json audit_changes = {{"before", before}, {"after", levels}};
    if (window) audit_changes["nudge"] = nudge_json(*window);
    auto audit = insert_returning(*context, "audit_logs",
                                  audit_log_row(*context, "mail_workflow.level_labels_update",
                                                "team", context->team_id, audit_changes));
    // The settings are already saved at this point, so a failed audit entry is logged and the page
    // is still told of success.
    if (!audit)
        log_line(fmt::format("[ALERT_LEVELS] 写审计失败：{}", format_table_api_error(audit.error())));

    nlohmann::json answer;
    answer["success"] = true;
    // The labels as saved, not as sent: the page gets back trimmed or shortened names and replaced
    // colours.
    answer["labels"] = levels;
    if (window) answer["nudge"] = nudge_json(*window);
    return ApiReply::json(std::move(answer));
}

}  // namespace corvane
