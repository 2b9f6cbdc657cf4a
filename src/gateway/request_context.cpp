#include "gateway/request_context.h"

#include "gateway/failures.h"

namespace corvane {

tl::expected<std::vector<nlohmann::json>, ApiError> gateway_get_by_ids(
    const RequestContext& context, std::string_view table, std::string_view column,
    std::span<const std::string> ids, const GatewayQuery& base_query) {
    auto rows = gateway_select_in_chunks(*context.tables, context.access_token, table, column, ids,
                                         base_query);
    if (!rows) return tl::unexpected(map_gateway_error(std::move(rows.error())));
    return std::move(*rows);
}

}  // namespace corvane
