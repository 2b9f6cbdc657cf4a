// Reading one column of a gateway row that may have any shape: scene, enable and version rows
// come back as the gateway stored them, so a column can be missing, null or of another type, and
// a "row" can even be a bare value. Also the ordered object the scene replies are built in.
// Pure; any thread may call these.
#pragma once

#include <cstddef>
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

// An empty ordered object with room for `members` members. An ordered object keeps its members
// in a vector whose (const key, value) pairs cannot be moved without a possible throw, so every
// growth copies each value already in it, deep; an object that will hold a scene definition gets
// its room before the first member goes in.
inline nlohmann::ordered_json ordered_object_with_room(std::size_t members) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out.get_ref<nlohmann::ordered_json::object_t&>().reserve(members);
    return out;
}

}  // namespace corvane
