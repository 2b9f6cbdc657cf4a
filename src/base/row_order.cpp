#include "base/row_order.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/unicode.h"

namespace corvane {

namespace {

using json = nlohmann::json;

std::string compact_text(const json& value) {
    // nlohmann::json keeps object members in a std::map whose keys compare as unsigned bytes, so
    // its compact dump already writes members in byte order at every depth.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    // std::char_traits<char> compares as unsigned char: byte order over UTF-8, a prefix first.
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_signed_unsigned(std::int64_t a, std::uint64_t b) {
    if (a < 0) return std::strong_ordering::less;
    return static_cast<std::uint64_t>(a) <=> b;
}

// An integer (given as exactly one of the signed or unsigned forms) against a double, exactly.
std::strong_ordering compare_integer_double(const json& integer, double d) {
    if (std::isnan(d)) return std::strong_ordering::less;
    constexpr double two_63 = 9223372036854775808.0;
    constexpr double two_64 = 18446744073709551616.0;
    if (d >= two_64) return std::strong_ordering::less;
    if (d < -two_63) return std::strong_ordering::greater;
    // The whole part is now exactly representable as an int64 or a uint64.
    const double whole = std::trunc(d);
    std::strong_ordering by_whole = std::strong_ordering::equal;
    const bool integer_signed = integer.is_number_integer() && !integer.is_number_unsigned();
    if (whole < 0) {
        const auto w = static_cast<std::int64_t>(whole);
        by_whole = integer_signed ? integer.get<std::int64_t>() <=> w
                                  : 0 <=> compare_signed_unsigned(w, integer.get<std::uint64_t>());
    } else {
        const auto w = static_cast<std::uint64_t>(whole);
        by_whole = integer_signed ? compare_signed_unsigned(integer.get<std::int64_t>(), w)
                                  : integer.get<std::uint64_t>() <=> w;
    }
    if (by_whole != 0) return by_whole;
    const double fraction = d - whole;
    if (fraction > 0) return std::strong_ordering::less;
    if (fraction < 0) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

std::strong_ordering compare_numbers(const json& a, const json& b) {
    const bool a_float = a.is_number_float();
    const bool b_float = b.is_number_float();
    if (a_float && b_float) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        if (std::isnan(x) || std::isnan(y)) return std::isnan(x) <=> std::isnan(y);
        if (x < y) return std::strong_ordering::less;
        if (y < x) return std::strong_ordering::greater;
        return std::strong_ordering::equal;  // 0.0 and -0.0 included
    }
    if (a_float) return 0 <=> compare_integer_double(b, a.get<double>());
    if (b_float) return compare_integer_double(a, b.get<double>());
    const bool a_unsigned = a.is_number_unsigned();
    const bool b_unsigned = b.is_number_unsigned();
    if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() <=> b.get<std::uint64_t>();
    if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() <=> b.get<std::int64_t>();
    if (a_unsigned)
        return 0 <=> compare_signed_unsigned(b.get<std::int64_t>(), a.get<std::uint64_t>());
    return compare_signed_unsigned(a.get<std::int64_t>(), b.get<std::uint64_t>());
}

// The value of `column` in `row`, or null when the row has none (null counts as empty).
const json* column_value(const json& row, const std::string& column) {
    if (!row.is_object()) return nullptr;
    const auto it = row.find(column);
    if (it == row.end() || it->is_null()) return nullptr;
    return &*it;
}

bool pick_by_member(std::unordered_set<std::string>& seen, const json& row, const char* member) {
    std::string key;
    if (row.is_object()) {
        const auto it = row.find(member);
        if (it != row.end() && it->is_string()) key = it->get<std::string>();
    }
    return seen.insert(std::move(key)).second;
}

}  // namespace

OrderKey parse_order_key(std::string_view item) {
    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (count < 3) {
        const std::size_t dot = item.find('.', start);
        parts[count++] =
            item.substr(start, dot == std::string_view::npos ? item.npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    OrderKey key;
    key.column = std::string(parts[0]);
    key.descending = count >= 2 && parts[1] == "desc";
    key.nulls_first = count >= 3 ? parts[2] == "nullsfirst" : key.descending;
    return key;
}

std::vector<OrderKey> parse_order_text(std::string_view text) {
    std::vector<OrderKey> order;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view item = trim_unicode_space(text.substr(start, comma - start));
        if (!item.empty()) order.push_back(parse_order_key(item));
        start = comma + 1;
    }
    return order;
}

std::strong_ordering compare_json_values(const json& a, const json& b) {
    if (a.is_boolean() && b.is_boolean()) return a.get<bool>() <=> b.get<bool>();
    if (a.is_number() && b.is_number()) return compare_numbers(a, b);
    if (a.is_string() && b.is_string())
        return compare_bytes(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    return compare_bytes(compact_text(a), compact_text(b));
}

std::vector<json> order_rows(std::vector<json> rows, std::span<const OrderKey> order) {
    const auto before = [order](const json& a, const json& b) {
        for (const OrderKey& key : order) {
            const json* x = column_value(a, key.column);
            const json* y = column_value(b, key.column);
            if (x == nullptr && y == nullptr) continue;
            if (x == nullptr || y == nullptr) {
                // Exactly one is empty; the direction does not move empty values.
                return (x == nullptr) == key.nulls_first;
            }
            std::strong_ordering c = compare_json_values(*x, *y);
            if (key.descending) c = 0 <=> c;
            if (c != 0) return c < 0;
        }
        return false;
    };
    std::stable_sort(rows.begin(), rows.end(), before);
    return rows;
}

bool needs_client_order(std::size_t row_count, std::span<const OrderKey> order) {
    if (row_count < 2) return false;
    if (order.size() >= 2) return true;
    return order.size() == 1 && order[0].nulls_first != order[0].descending;
}

bool pick_email_id(std::unordered_set<std::string>& seen, const json& row) {
    return pick_by_member(seen, row, "email_id");
}

bool pick_row_id(std::unordered_set<std::string>& seen, const json& row) {
    return pick_by_member(seen, row, "id");
}

std::vector<std::pair<std::string_view, const json*>> sorted_object_entries(const json& object) {
    std::vector<std::pair<std::string_view, const json*>> entries;
    if (!object.is_object()) return entries;
    entries.reserve(object.size());
    for (const auto& [key, value] : object.get_ref<const json::object_t&>())
        entries.emplace_back(key, &value);
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return compare_bytes(x.first, y.first) < 0; });
    return entries;
}

std::string json_value_to_text(const json& value) { return compact_text(value); }

}  // namespace corvane
