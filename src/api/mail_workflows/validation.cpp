#include "api/mail_workflows/validation.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/unicode.h"

namespace corvane {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double text_to_number(std::string_view raw) {
    std::string_view text = trim_space_and_bom(raw);
    if (text.empty()) return 0;
    if (text == "Infinity" || text == "+Infinity") return kInfinity;
    if (text == "-Infinity") return -kInfinity;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
            return kNaN;
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // The sign is read above; a second one at the front is no number.
    if (body.empty() || body.front() == '+' || body.front() == '-') return kNaN;
    double value = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value,
                                        std::chars_format::general);
    if (end != body.data() + body.size()) return kNaN;
    if (error == std::errc::result_out_of_range) {
        // Past the double range: the script engine gives infinity (or 0 for tiny values).
        value = std::strtod(std::string(body).c_str(), nullptr);
    } else if (error != std::errc()) {
        return kNaN;
    }
    return negative ? -value : value;
}

}  // namespace

double json_to_number(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return 0;
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return value.get<double>();
        case nlohmann::json::value_t::string:
            return text_to_number(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            if (value.empty()) return 0;
            if (value.size() > 1) return kNaN;
            const nlohmann::json& only = value[0];
            if (only.is_null()) return 0;
            if (only.is_number() || only.is_string()) return json_to_number(only);
            return kNaN;
        }
        default:
            return kNaN;
    }
}

}  // namespace corvane
