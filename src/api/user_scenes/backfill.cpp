#include "api/user_scenes/backfill.h"

#include <chrono>
#include <unordered_set>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "base/logging.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::string_view kMailTable = "email_messages";
constexpr std::string_view kSampleColumns =
    "id,team_id,mailbox_id,sender_address,received_at,ai_processed_at,handling_state,state_actor_type";
constexpr std::string_view kRecentColumns = "id,sender_address,handling_state,state_actor_type";
constexpr std::uint64_t kRecentPageSize = 500;
constexpr std::uint64_t kRecentPages = 10;

std::string_view sender_of(const nlohmann::json& row) {
    const std::string* sender = row_text(row, "sender_address");
    return sender != nullptr ? std::string_view(*sender) : std::string_view();
}

bool non_empty_text(const nlohmann::json& row, std::string_view column) {
    const std::string* text = row_text(row, column);
    return text != nullptr && !text->empty();
}

// Done by anyone, or set aside by the user or one of their rules (not by the system's own guess).
bool is_handled(const nlohmann::json& row) {
    if (row_text_is(row, "handling_state", "done")) return true;
    return row_text_is(row, "handling_state", "no_action") &&
           (row_text_is(row, "state_actor_type", "user") || row_text_is(row, "state_actor_type", "rule"));
}

std::vector<std::string> sample_id_texts(const nlohmann::json& definition) {
    std::vector<std::string> ids;
    const nlohmann::json& list = row_member(definition, "sampleEmailIds");
    if (!list.is_array()) return ids;
    for (const auto& id : list) {
        if (id.is_string()) ids.push_back(id.get<std::string>());
    }
    return ids;
}

nlohmann::json claim_job(const RequestContext& context, const nlohmann::json& mail,
                         const std::string& run_id, const std::string& available_at) {
    const std::string& id = *row_text(mail, "id");
    return {{"p_job_type", "work_claim"},
            {"p_dedupe_key", "work-scene:" + run_id + ":" + id},
            {"p_organization_id", context.organization_id},
            {"p_team_id", row_member(mail, "team_id")},
            {"p_mailbox_id", row_member(mail, "mailbox_id")},
            {"p_email_message_id", id},
            {"p_related_id", nullptr},
            {"p_priority", 5},
            {"p_available_at", available_at},
            {"p_max_attempts", 5},
            {"p_payload", {{"reason", "scene_enabled"}}}};
}

}  // namespace

nlohmann::ordered_json scene_backfill_stats_json(const SceneBackfillStats& stats) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["days"] = stats.days;
    out["matched"] = stats.matched;
    out["older"] = stats.older;
    out["decided"] = stats.decided;
    return out;
}

std::vector<nlohmann::json> keep_rows_from_scene_senders(std::vector<nlohmann::json> rows,
                                                         const nlohmann::json& definition) {
    std::erase_if(rows, [&](const nlohmann::json& row) { return !scene_matches_sender(sender_of(row), definition); });
    return rows;
}

std::vector<nlohmann::json> keep_rows_received_before(std::vector<nlohmann::json> rows, SysTime cutoff) {
    std::erase_if(rows, [&](const nlohmann::json& row) {
        const std::string* received = row_text(row, "received_at");
        if (received == nullptr) return false;
        const auto instant = parse_rfc3339(*received);
        return instant && *instant >= cutoff;
    });
    return rows;
}

ApiResult<std::vector<nlohmann::json>> load_definition_sample_mails(
    const RequestContext& context, const nlohmann::json& definition,
    const std::optional<std::string>& team_id) {
    const std::vector<std::string> ids = sample_id_texts(definition);
    if (ids.empty()) return std::vector<nlohmann::json>();
    GatewayQuery query;
    query.query_param("select", kSampleColumns)
        .query_filter("organization_id", "eq", context.organization_id);
    if (team_id) query.query_filter("team_id", "eq", *team_id);
    query.query_filter("deleted_at", "is", "null").query_param_number("limit", ids.size());
    auto rows = gateway_get_by_ids(context, kMailTable, "id", ids, query);
    if (!rows) return refuse(std::move(rows.error()));
    return keep_rows_from_scene_senders(std::move(*rows), definition);
}

ApiResult<void> enqueue_scene_backfill_jobs(const RequestContext& context, std::string_view app_id,
                                            const SceneRunPairs& pairs, SysTime now) {
    if (app_id.size() != kUserScenePrefix.size() + 36 || !app_id.starts_with(kUserScenePrefix)) return {};
    const std::string_view scene_id = app_id.substr(kUserScenePrefix.size());
    if (!is_uuid(scene_id)) return {};

    auto scene = load_user_scene(context, scene_id);
    if (!scene) return refuse(std::move(scene.error()));
    if (!*scene || !row_in_current_space(context, **scene)) return {};

    const std::string fallback_run = new_uuid_v4();
    auto samples = load_definition_sample_mails(context, row_member(**scene, "definition_json"), std::nullopt);
    if (!samples) return refuse(std::move(samples.error()));

    // Sample ids are whatever the definition was saved with, so a mail of another team of the
    // organisation could be named there: only the space's own teams get claims.
    std::unordered_set<std::string> space_teams = {context.team_id};
    for (const auto& [team, run] : pairs) space_teams.insert(team);

    const std::string available_at = format_rfc3339_millis(now);
    for (const nlohmann::json& mail : *samples) {
        if (row_text(mail, "id") == nullptr || !non_empty_text(mail, "team_id") ||
            !non_empty_text(mail, "ai_processed_at"))
            continue;
        const std::string& team = *row_text(mail, "team_id");
        if (!space_teams.contains(team)) continue;
        const std::string* run_id = &fallback_run;
        for (const auto& [pair_team, pair_run] : pairs) {
            if (pair_team == team) {
                run_id = &pair_run;
                break;
            }
        }
        auto queued = rpc_or_reply(context, "enqueue_worker_job", claim_job(context, mail, *run_id, available_at));
        if (!queued) return refuse(std::move(queued.error()));
    }
    return {};
}

void count_recent_scene_mail(std::span<const nlohmann::json> rows, const nlohmann::json& definition,
                             SceneBackfillStats& stats) {
    for (const nlohmann::json& row : rows) {
        if (!scene_matches_sender(sender_of(row), definition)) continue;
        ++stats.matched;
        if (is_handled(row)) ++stats.decided;
    }
}

ApiResult<SceneBackfillStats> scene_backfill_stats(const RequestContext& context,
                                                   const nlohmann::json& definition,
                                                   std::int64_t days, SysTime now) {
    SceneBackfillStats stats;
    stats.days = days;
    const SysTime cutoff = now - std::chrono::seconds(days * 86'400);
    const std::string since = format_rfc3339_millis(cutoff);

    for (std::uint64_t page = 0; page < kRecentPages; ++page) {
        GatewayQuery query;
        query.query_param("select", kRecentColumns)
            .query_filter("organization_id", "eq", context.organization_id)
            .query_filter("team_id", "eq", context.team_id)
            .query_filter("received_at", "gte", since)
            .query_filter("deleted_at", "is", "null")
            .query_order("received_at.desc")
            .query_param_number("limit", kRecentPageSize)
            .query_param_number("offset", page * kRecentPageSize);
        auto rows = select_or_reply(context, kMailTable, query);
        if (!rows) return refuse(std::move(rows.error()));
        count_recent_scene_mail(*rows, definition, stats);
        if (rows->size() < kRecentPageSize) break;
    }

    auto samples = load_definition_sample_mails(context, definition, context.team_id);
    if (!samples) return refuse(std::move(samples.error()));
    for (const nlohmann::json& row : keep_rows_received_before(std::move(*samples), cutoff)) {
        ++stats.older;
        if (is_handled(row)) ++stats.decided;
    }
    return stats;
}

void queue_claims_after_save(const RequestContext& context, std::string_view scene_id, SysTime now) {
    auto failed = [&](const ApiError& error) {
        log_line("[USER_SCENE] 保存插件后排样例认领失败 " + std::string(scene_id) + "：" + error.message);
    };
    auto enables = load_space_enables(context);
    if (!enables) return failed(enables.error());
    const nlohmann::json* row = find_row_for_scene(*enables, scene_id);
    if (row == nullptr || row_member(*row, "enabled") != true) return;
    auto queued = enqueue_scene_backfill_jobs(context, std::string(kUserScenePrefix) + std::string(scene_id), {}, now);
    if (!queued) failed(queued.error());
}

}  // namespace corvane
