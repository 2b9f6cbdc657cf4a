// Reading one member of a JSON row as the gateway or the page sends it: a missing member, and
// any value that is not an object, read as null; a text only when it is a JSON string. And
// comparing two values as stored data compares them, number kinds apart.
// Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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

// Whether the value is the JSON string `expected`, byte for byte.
inline bool json_is_text(const nlohmann::json& value, std::string_view expected) {
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// Whether the value is a JSON string that is not empty.
inline bool json_non_empty_text(const nlohmann::json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// JSON equality with distinct number kinds: non-negative integers, negative integers and floats
// are three kinds, so 24 and 24.0 differ (nlohmann's `==` calls them equal). Otherwise the same
// type and value; objects by their members regardless of order (a member holding null differs
// from a missing one), arrays element by element.
bool json_equal_strict(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace corvane
