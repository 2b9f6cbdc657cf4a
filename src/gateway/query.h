// The query of one gateway data-table request: filters ("column.operator" = operand), "select",
// "limit", "offset", and the row order. A plain value: build it, copy it, hand it to the request
// layer by reference. Setters change the query in place and return it, so calls chain:
//
//     GatewayQuery q;
//     q.query_param("select", "id,name")
//         .query_filter("team_id", "eq", team_id)
//         .query_order("sort_order.asc");
//
// Every pair setter replaces an earlier pair with the same key (exact, case-sensitive) and puts
// the new pair at the end, so the last value set for a key wins. Operands are stored as given;
// the request layer percent-encodes them when it writes the address. Orders are set with
// `query_order`; the request layer writes the pair "order" from `order`.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/row_order.h"

namespace corvane {

struct RowMemberReading;

struct GatewayQuery {
    // Query pairs in request order, at most one per key.
    std::vector<std::pair<std::string, std::string>> params;
    // Sort keys, most significant first; only the first is sent, the rest are applied on the
    // rows by `order_rows` (see `needs_client_order`).
    std::vector<OrderKey> order;
    // How the reply's rows hold one member (`parse_json_text` with a `RowMemberReading`); none:
    // every member as parsed. Not part of the request.
    std::shared_ptr<const RowMemberReading> row_member_reading;

    // The one step under every pair setter: drop any pair with this key, append the new one.
    GatewayQuery& set_pair(std::string key, std::string value);

    // key = value ("select" with a comma-separated column list and the like).
    GatewayQuery& query_param(std::string_view key, std::string_view value);
    // key = the value in decimal ("limit", "offset").
    GatewayQuery& query_param_number(std::string_view key, std::uint64_t value);

    // "column.op" = value. The text forms differ only in how the caller holds the value:
    // `query_filter` and `query_filter_text` copy it, `query_filter_owned` takes it over.
    GatewayQuery& query_filter(std::string_view column, std::string_view op,
                               std::string_view value);
    GatewayQuery& query_filter_text(std::string_view column, std::string_view op,
                                    std::string_view value) {
        return query_filter(column, op, value);
    }
    GatewayQuery& query_filter_owned(std::string_view column, std::string_view op,
                                     std::string value);
    // "column.op" = the value's text form (`fmt::format("{}", value)`), for ids and the like.
    template <class T>
    requires fmt::is_formattable<T>::value GatewayQuery& query_filter_display(
        std::string_view column, std::string_view op, const T& value) {
        return query_filter_owned(column, op, fmt::format("{}", value));
    }
    // "column.op" = "true" or "false".
    GatewayQuery& query_filter_bool(std::string_view column, std::string_view op, bool value);
    // "column.op" = the value in decimal, "-" for negative values.
    GatewayQuery& query_filter_int(std::string_view column, std::string_view op,
                                   std::int64_t value);

    // "column.in" = the values joined by "," in the given order: no blanks, no quoting, repeats
    // kept; an empty list gives an empty value. The three forms differ only in how the caller
    // holds the list: literals, owned texts, or views of texts held elsewhere.
    GatewayQuery& query_in(std::string_view column, std::initializer_list<std::string_view> values);
    GatewayQuery& query_in_strings(std::string_view column, std::span<const std::string> values);
    GatewayQuery& query_in_string_refs(std::string_view column,
                                       std::span<const std::string_view> values);

    // Replaces the whole order with the keys of an order text ("received_at.desc,id.desc"; see
    // `parse_order_text`).
    GatewayQuery& query_order(std::string_view order_text);
};

}  // namespace corvane
