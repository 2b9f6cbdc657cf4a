/*
 * Reads one settings row and reduces it to a usable zone name, so callers have only a failed read
 * to handle.
 */
#include "api/works/space_time_zone.h"

#include "base/json_fields.h"
#include "base/time_text.h"

namespace corvane {

ApiResult<std::string> load_space_time_zone(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", "time_zone").query_filter("team_id", "eq", context.team_id);
    auto row = select_one_or_reply(context, "mail_workflow_settings", query);
    if (!row) return refuse(std::move(row.error()));
    const auto name = *row ? json_text(json_member(**row, "time_zone")) : std::nullopt;
    // The default stands in twice: before parsing for a missing name, and after it for a name the
    // parser rejects.
    return parse_time_zone_name(name.value_or(kDefaultSpaceTimeZone)).value_or(kDefaultSpaceTimeZone);
}

}  // namespace corvane
