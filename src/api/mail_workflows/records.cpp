#include "api/mail_workflows/records.h"

namespace corvane {

std::vector<std::string> collect_json_strings(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& element : value) {
        if (element.is_string() && !element.get_ref<const std::string&>().empty()) {
            out.push_back(element.get<std::string>());
        }
    }
    return out;
}

}  // namespace corvane
