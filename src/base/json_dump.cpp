#include "base/json_dump.h"

namespace corvane {

std::size_t json_text_size_hint(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
            for (const auto& [key, member] : value.items())
                size += key.size() + 3 + json_text_size_hint(member);
            return size;
        }
        case nlohmann::json::value_t::array: {
            std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
            for (const auto& element : value) size += json_text_size_hint(element);
            return size;
        }
        case nlohmann::json::value_t::string:
            return value.get_ref<const std::string&>().size() + 2;
        case nlohmann::json::value_t::boolean:
            return 5;
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return 4;
        default:
            return 24;  // the longest text of a 64-bit integer or a double
    }
}

std::string dump_json_compact(const nlohmann::json& value) {
    std::string text;
    // A little room beyond the hint for escapes, so a text with a few of them still fits.
    const std::size_t hint = json_text_size_hint(value);
    text.reserve(hint + hint / 64 + 64);
    nlohmann::detail::serializer<nlohmann::json> writer(
        nlohmann::detail::output_adapter<char, std::string>(text), ' ',
        nlohmann::json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
    return text;
}

}  // namespace corvane
