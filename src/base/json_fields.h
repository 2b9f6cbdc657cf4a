// Reading one member of a JSON row as the gateway or the page sends it: a missing member, and
// any value that is not an object, read as null; a text only when it is a JSON string.
// Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corvane {

inline const nlohmann::json& json_member(const nlohmann::json& row, const char* key) {
    static const nlohmann::json null;
    if (!row.is_object()) return null;
    auto it = row.find(key);
    return it == row.end() ? null : *it;
}

inline std::optional<std::string> json_text(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace corvane
