// Reading one column of a gateway row that may have any shape: scene, enable and version rows
// come back as the gateway stored them, so a column can be missing, null or of another type, and
// a "row" can even be a bare value. Pure; any thread may call these.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane {

// The column's value; JSON null when the row is not an object or has no such column.
inline const nlohmann::json& row_member(const nlohmann::json& row, std::string_view column) {
    static const nlohmann::json null_value;
    if (!row.is_object()) return null_value;
    auto it = row.find(column);
    return it == row.end() ? null_value : *it;
}

// The column's text, or null when it is missing or not a JSON string.
inline const std::string* row_text(const nlohmann::json& row, std::string_view column) {
    const nlohmann::json& value = row_member(row, column);
    return value.is_string() ? value.get_ptr<const std::string*>() : nullptr;
}

// Whether the column is a JSON string equal to `text`.
inline bool row_text_is(const nlohmann::json& row, std::string_view column, std::string_view text) {
    const std::string* value = row_text(row, column);
    return value != nullptr && *value == text;
}

}  // namespace corvane
