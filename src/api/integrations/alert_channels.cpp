#include "api/integrations/alert_channels.h"

namespace corvane {

ApiResult<std::vector<AlertChannel>> list_team_alert_channels(const RequestContext& context) {
    GatewayQuery query;
    query
        .query_param("select",
                     "id,team_id,provider,name,enabled,events,min_level,orvia_group_id,"
                     "orvia_group_code,encrypted_webhook_url,webhook_hint,encrypted_secret,"
                     "owner_rule_id,owner_fallback")
        .query_filter("team_id", "eq", context.team_id)
        .query_order("created_at.asc")
        .query_param_number("limit", 50);
    return select_or_reply(context, "mail_alert_group_channels", query);
}

}  // namespace corvane
