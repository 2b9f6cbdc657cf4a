/*
 * Turns typed operands into text and stores them as key and value pairs, neither checked nor
 * escaped here. The filter setters first join column and operator into the key, so "gte" and "lte"
 * on one column stay two pairs, while a second "gte" replaces the first. The row order takes a
 * separate path: it is parsed into its own field and leaves the pairs alone.
 */
#include "gateway/query.h"

#include <algorithm>

namespace corvane {

namespace {

// "id" and "in" give "id.in"; the reserve counts both parts and the dot, so the appends need not
// grow the string.
std::string filter_key(std::string_view column, std::string_view op) {
    std::string key;
    key.reserve(column.size() + 1 + op.size());
    key.append(column).append(".").append(op);
    return key;
}

// Needs only elements that can be appended to a string, so one body serves literals, owned strings
// and views.
template <class Range>
std::string join_with_commas(const Range& values) {
    std::string joined;
    bool first = true;
    for (const auto& value : values) {
        // The flag decides on the comma, not whether `joined` is empty: "" followed by "a" gives
        // ",a", so an empty first value keeps its place.
        if (!first) joined += ',';
        joined += value;
        first = false;
    }
    return joined;
}

}  // namespace

GatewayQuery& GatewayQuery::set_pair(std::string key, std::string value) {
    // The comparison reads `key`, so this has to finish before the next line moves `key` away.
    std::erase_if(params, [&](const auto& pair) { return pair.first == key; });
    params.emplace_back(std::move(key), std::move(value));
    return *this;
}

GatewayQuery& GatewayQuery::query_param(std::string_view key, std::string_view value) {
    return set_pair(std::string(key), std::string(value));
}

GatewayQuery& GatewayQuery::query_param_number(std::string_view key, std::uint64_t value) {
    return set_pair(std::string(key), fmt::format("{}", value));
}

GatewayQuery& GatewayQuery::query_filter(std::string_view column, std::string_view op,
                                         std::string_view value) {
    return set_pair(filter_key(column, op), std::string(value));
}

GatewayQuery& GatewayQuery::query_filter_owned(std::string_view column, std::string_view op,
                                               std::string value) {
    return set_pair(filter_key(column, op), std::move(value));
}

GatewayQuery& GatewayQuery::query_filter_bool(std::string_view column, std::string_view op,
                                              bool value) {
    return set_pair(filter_key(column, op), value ? "true" : "false");
}

GatewayQuery& GatewayQuery::query_filter_int(std::string_view column, std::string_view op,
                                             std::int64_t value) {
    return set_pair(filter_key(column, op), fmt::format("{}", value));
}

GatewayQuery& GatewayQuery::query_in(std::string_view column,
                                     std::initializer_list<std::string_view> values) {
    return set_pair(filter_key(column, "in"), join_with_commas(values));
}

GatewayQuery& GatewayQuery::query_in_strings(std::string_view column,
                                             std::span<const std::string> values) {
    return set_pair(filter_key(column, "in"), join_with_commas(values));
}

GatewayQuery& GatewayQuery::query_in_string_refs(std::string_view column,
                                                 std::span<const std::string_view> values) {
    return set_pair(filter_key(column, "in"), join_with_commas(values));
}

GatewayQuery& GatewayQuery::query_order(std::string_view order_text) {
    order = parse_order_text(order_text);
    return *this;
}

}  // namespace corvane
