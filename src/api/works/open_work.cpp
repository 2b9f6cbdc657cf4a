#include "api/works/open_work.h"

#include <nlohmann/json.hpp>
#include <string>

#include "gateway/request_context.h"
#include "api/shell/spaces.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace corvane {
namespace {

ApiReply unresolved() { return ApiReply::json({{"workId", nullptr}, {"switched", false}}); }

}  // namespace

ApiReply open_work(const AppState& state, std::string_view id) {
    if (!is_uuid(id)) return unresolved();
    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    const RequestContext& context = *built;

    // No scope condition: the work may lie in another of the user's spaces, and the gateway's
    // row access decides whether the user sees it at all.
    GatewayQuery query;
    query.query_param("select", "id,team_id").query_filter("id", "eq", id);
    auto row = select_one_or_reply(context, "works", query);
    if (!row) return std::move(row.error());
    if (!*row) return unresolved();
    const auto& team = json_member(**row, "team_id");
    if (!team.is_string()) return unresolved();
    const auto& team_id = team.get_ref<const std::string&>();
    if (ascii_iequals(team_id, context.team_id))
        return ApiReply::json({{"workId", std::string(id)}, {"switched", false}});

    auto switched = switch_space(state, team_id);
    if (!switched) {
        if (switched.error().status == 403) return unresolved();
        return std::move(switched.error());
    }
    return ApiReply::json({{"workId", std::string(id)}, {"switched", true}});
}

}  // namespace corvane
