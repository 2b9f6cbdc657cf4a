/*
 * Reads one `teams` row by id; a missing row is a successful null, so callers can tell it from a
 * failed read.
 */
#include "api/screening/team_name.h"

namespace corvane {

ApiResult<nlohmann::json> read_team_name(const RequestContext& context, std::string_view team_id) {
    GatewayQuery query;
    query.query_param("select", "name").query_filter("id", "eq", team_id);
    auto row = select_one_or_reply(context, "teams", query);
    if (!row) return refuse(std::move(row.error()));
    return row->value_or(nullptr);
}

}  // namespace corvane
