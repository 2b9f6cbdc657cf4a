/*
 * Withdraws a scene by changing its status. The caller, the id, the scene and the right to manage
 * it are checked in that order before the single write, so a refused request changes nothing.
 */
#include "api/user_scenes/take_down.h"

#include "api/user_scenes/records.h"
#include "base/uuid.h"

namespace corvane {

ApiReply take_down_user_scene(const AppState& state, std::string_view id, SysTime (*now)()) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    // A malformed id is answered like a missing scene, without a lookup.
    if (!is_uuid(id)) return ApiReply::error(api_error_with_status(404, kMissingScene));
    auto found = load_scene_in_space(*context, id);
    if (!found) return ApiReply::error(std::move(found.error()));
    if (!*found) return ApiReply::error(api_error_with_status(404, kMissingScene));
    if (!can_manage_scene(*context, **found))
        return ApiReply::error(api_error_with_status(403, "只有创建者或团队管理者可以下架插件"));

    GatewayQuery query;
    query.query_filter("id", "eq", id);
    auto written = update_or_reply(*context, kUserScenesTable, query,
                                   {{"status", "taken_down"}, {"updated_at", format_rfc3339_millis(now())}});
    if (!written) return ApiReply::error(std::move(written.error()));
    // When the update hands back no row, the reply is built from the scene loaded before the
    // write.
    const nlohmann::json shown = written->empty() ? **found : with_normal_definition(written->front());

    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["item"] = user_scene_item(*context, shown, nullptr, nullptr);
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
