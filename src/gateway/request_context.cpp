/*
 * Runs data-table calls with the client and token of a request context and turns gateway failures
 * into the error replies handlers return. The selects, the rpc, the update and the returning
 * delete pass through one helper that maps the error or hands the value on; the insert returns the
 * gateway's result untouched. The calls add no space filter of their own, so the caller starts its
 * query from `scope_filter` when it must stay within the space. `context.tables` is dereferenced
 * by each call and must be set beforehand.
 */
#include "gateway/request_context.h"

#include "gateway/failures.h"

namespace corvane {

namespace {

// Takes the result by value so that its error or its value can be moved out. Only a failed result
// becomes an error: an empty optional from a single-row select is a success and reaches the caller
// as such.
template <class T>
tl::expected<T, ApiError> or_reply(GatewayResult<T> result) {
    if (!result) return tl::unexpected(map_gateway_error(std::move(result.error())));
    return std::move(*result);
}

}  // namespace

GatewayQuery scope_filter(const RequestContext& context) {
    GatewayQuery query;
    // Pairs are unique by key, so a handler that later sets "team_id.eq" on this query replaces
    // the space filter instead of narrowing it.
    query.query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id);
    return query;
}

tl::expected<std::optional<nlohmann::json>, ApiError> select_one_or_reply(
    const RequestContext& context, std::string_view table, const GatewayQuery& query) {
    return or_reply(gateway_select_one(*context.tables, context.access_token, table, query));
}

tl::expected<std::vector<nlohmann::json>, ApiError> select_or_reply(
    const RequestContext& context, std::string_view table, const GatewayQuery& query) {
    return or_reply(gateway_select(*context.tables, context.access_token, table, query));
}

tl::expected<nlohmann::json, ApiError> rpc_or_reply(const RequestContext& context,
                                                    std::string_view function,
                                                    const nlohmann::json& body) {
    return or_reply(gateway_rpc(*context.tables, context.access_token, function, body));
}

GatewayResult<std::vector<nlohmann::json>> insert_returning(const RequestContext& context,
                                                            std::string_view table,
                                                            const nlohmann::json& body) {
    // With an empty query `scope_filter` plays no part, and this call adds no organization or team
    // to `body`.
    return gateway_write(*context.tables, context.access_token, "POST", table, GatewayQuery{},
                         body);
}

tl::expected<std::vector<nlohmann::json>, ApiError> update_or_reply(const RequestContext& context,
                                                                    std::string_view table,
                                                                    const GatewayQuery& query,
                                                                    const nlohmann::json& body) {
    return or_reply(
        gateway_write(*context.tables, context.access_token, "PATCH", table, query, body));
}

tl::expected<std::vector<nlohmann::json>, ApiError> delete_or_reply(const RequestContext& context,
                                                                    std::string_view table,
                                                                    const GatewayQuery& query) {
    return or_reply(
        gateway_write(*context.tables, context.access_token, "DELETE", table, query, nullptr));
}

tl::expected<void, ApiError> gateway_delete_minimal(const RequestContext& context,
                                                    std::string_view table,
                                                    const GatewayQuery& query) {
    // Success carries no rows; a caller that must know what was deleted uses `delete_or_reply`
    // instead.
    auto sent = gateway_send(*context.tables, context.access_token, "DELETE", table, query,
                             std::nullopt, "return=minimal");
    // Mapped by hand because success has no value to pass on, which `or_reply` would return.
    if (!sent) return tl::unexpected(map_gateway_error(std::move(sent.error())));
    return {};
}

// Filters beyond the ids, those of `scope_filter` included, have to come in through `base_query`.
tl::expected<std::vector<nlohmann::json>, ApiError> gateway_get_by_ids(
    const RequestContext& context, std::string_view table, std::string_view column,
    std::span<const std::string> ids, const GatewayQuery& base_query) {
    auto rows = gateway_select_in_chunks(*context.tables, context.access_token, table, column, ids,
                                         base_query);
    if (!rows) return tl::unexpected(map_gateway_error(std::move(rows.error())));
    return std::move(*rows);
}

}  // namespace corvane
