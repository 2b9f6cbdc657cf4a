// Screens arbitrary JSON as an event's properties. Beyond "no crash, no sanitizer report": the
// result is an object, never larger than the limit, holds no denied key at any depth and no array
// longer than 100, and screening it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analytics/property_screen.h"
#include "base/json_record.h"

namespace {

using namespace corvane;

void check_shape(const nlohmann::json& value, int depth) {
    if (depth > kMaxPropertyDepth + 1) std::abort();
    if (value.is_array()) {
        if (value.size() > kMaxPropertyArrayItems) std::abort();
        for (const auto& element : value) check_shape(element, depth + 1);
    } else if (value.is_object()) {
        for (const auto& [key, child] : value.items()) {
            if (key == "email" || key == "token" || key == "body") std::abort();
            check_shape(child, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    const nlohmann::json screened = screen_event_properties(parsed->value);
    if (!screened.is_object()) std::abort();
    if (screened.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() >
        kMaxPropertiesBytes)
        std::abort();
    check_shape(screened, 0);
    DroppedKeys dropped;
    if (screen_property_keys(screened, 1, dropped) != screened || !dropped.empty()) std::abort();
    return 0;
}
