// The screen every usage event's properties pass before they are queued: no mail content, no
// credentials, no personal data. Keys that name such things are removed, and so are values that
// are too deep or too long, look like markup or injected SQL, or hold an e-mail or IPv4 address;
// long arrays are cut. The screen never rejects an event: at worst its properties end up empty.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr int kMaxPropertyDepth = 5;
inline constexpr std::size_t kMaxPropertyTextChars = 4096;  // Unicode scalar values
inline constexpr std::size_t kMaxPropertyArrayItems = 100;
inline constexpr std::size_t kMaxPropertiesBytes = 16384;  // the compact JSON of the object
inline constexpr std::size_t kDroppedKeysShown = 5;

// The keys (as written) of every removed entry or array element, in the order met: keys in byte
// order, nested values visited in place. Array elements count under their array's key.
using DroppedKeys = std::vector<std::string>;

// The object's surviving entries, its values being at `depth` (1 for an event's properties).
nlohmann::json screen_property_keys(const nlohmann::json& object, int depth, DroppedKeys& dropped);
// One value; none when it is removed (its key then recorded).
std::optional<nlohmann::json> screen_property_value(const std::string& key,
                                                    const nlohmann::json& value, int depth,
                                                    DroppedKeys& dropped);
// The first 100 elements of an array whose own depth is `depth`, each screened at depth + 1.
nlohmann::json screen_property_array(const std::string& key, const nlohmann::json& array,
                                     int depth, DroppedKeys& dropped);

// The event writer's whole screen: the object at depth 1, one log line
// "[ANALYTICS] 丢弃不合规的属性键：…" naming the first five removed keys, and {} (with the line
// "[ANALYTICS] 属性超过 16384 字节，整体丢弃") when what is left is still too large.
nlohmann::json screen_event_properties(const nlohmann::json& properties);

}  // namespace corvane
