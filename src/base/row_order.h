// Row orders over lists of JSON rows, the comparison of JSON values behind them, the
// first-row-per-key de-duplication of joined row lists, and the canonical text of a JSON value.
// Everything here is pure: no input or output, no state between calls, no locks; any thread may
// call it.
//
// Recursion follows the nesting of the values given (comparisons of arrays and objects, and
// `json_value_to_text`); values read from outside are bounded in depth by their parser.
#pragma once

#include <compare>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane {

// One key of a row order. A row whose value is null or missing is "empty"; `nulls_first` places
// empty values before the others regardless of `descending`.
struct OrderKey {
    std::string column;
    bool descending = false;
    bool nulls_first = false;

    friend bool operator==(const OrderKey&, const OrderKey&) = default;
};

// One item of an order text: "column", "column.direction" or "column.direction.nulls"; parts after
// a third "." are ignored. Only "desc" (exactly) is descending, only "nullsfirst" (exactly) puts
// empty values first; without a nulls part, empty values come first exactly when descending.
OrderKey parse_order_key(std::string_view item);

// An order text: items separated by ","; each piece is trimmed of Unicode white space and empty
// pieces are skipped. "received_at.desc,id.desc" gives two descending keys.
std::vector<OrderKey> parse_order_text(std::string_view text);

// Total order over JSON values: false before true; numbers by their exact value (64-bit signed
// and unsigned integers and doubles compared without rounding, so 2^53 and 2^53+1 differ; NaN
// sorts after every number and equals itself); strings byte by byte, a prefix first; any other
// pair (different kinds, two arrays, two objects) by their compact JSON texts, byte by byte.
std::strong_ordering compare_json_values(const nlohmann::json& a, const nlohmann::json& b);

// The rows sorted stably by `order`, the first key deciding first. A row that is not an object has
// no columns, so all its values are empty. Ties keep the input order.
std::vector<nlohmann::json> order_rows(std::vector<nlohmann::json> rows,
                                       std::span<const OrderKey> order);

// Whether the rows of a gateway list read must be re-sorted on this side: the gateway sorts by the
// first key only, with its own null placement (nulls first exactly when descending). True when
// there are at least two rows and the order has more than one key, or one key whose null placement
// differs from the gateway's.
bool needs_client_order(std::size_t row_count, std::span<const OrderKey> order);

// First row per key. The key is the row's "email_id" (`pick_email_id`) or "id" (`pick_row_id`)
// member when that is a JSON string, else the empty text. Returns true to keep the row, which
// adds its key to `seen`; false when the key was already seen. Run over a list in order with an
// empty set, this keeps the first row for each key in the original order.
bool pick_email_id(std::unordered_set<std::string>& seen, const nlohmann::json& row);
bool pick_row_id(std::unordered_set<std::string>& seen, const nlohmann::json& row);

// The members of a JSON object ordered by key, byte by byte (a shorter key before a longer key
// that begins with it); empty for any value that is not an object. The pointers refer into
// `object` and live as long as it does.
std::vector<std::pair<std::string_view, const nlohmann::json*>> sorted_object_entries(
    const nlohmann::json& object);

// Canonical text of a JSON value: objects as "{" + "\"key\":" + value text per member in key
// order, joined by "," + "}"; arrays as "[" + element texts joined by "," + "]"; anything else its
// compact JSON text. No blanks anywhere. Never fails: invalid UTF-8 in a string is written as
// U+FFFD.
std::string json_value_to_text(const nlohmann::json& value);

}  // namespace corvane
