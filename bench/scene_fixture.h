// A scene definition at its caps (200 domains, 200 addresses, 12 fields, three templates,
// reminders), shared by the benchmarks that validate or list scenes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvane::bench_support {

// Builds a new JSON object on each call, so a caller can change its own without touching
// another's. The loops fill the lists first, and the closing literal joins them with the keywords,
// templates and reminders. The parts refer to fields by name, so renaming a field means changing
// those references too.
inline nlohmann::json full_definition() {
    nlohmann::json domains = nlohmann::json::array(), addresses = nlohmann::json::array(),
                   fields = nlohmann::json::array(), names = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) {
        domains.push_back("Mail" + std::to_string(i) + ".Example.com");
        addresses.push_back("Bills <bills" + std::to_string(i) + "@mail" + std::to_string(i) + ".example.com>");
    }
    for (int i = 0; i < 12; ++i) {
        // There is no field0: the names are due, then field1 to field11.
        const std::string name = i == 0 ? "due" : "field" + std::to_string(i);
        fields.push_back({{"name", name}, {"type", i == 0 ? "date" : "text"},
                          {"hint", "这一项要从邮件里读出来的内容"}, {"label", "字段 " + std::to_string(i)}});
        names.push_back(name);
    }
    return {{"domains", domains},
            {"senderAddresses", addresses},
            {"keywords", {"账单", "到期", "还款"}},
            {"fields", fields},
            {"matterKey", {"field1", "field2"}},
            {"titleTemplate", "{field1} 的 {field2}"},
            {"nextStepTemplate", "在 {due} 前处理 {name}"},
            {"dueDateField", "due"},
            {"highlight", names},
            {"reminders", {{"daysBefore", {3, 1, 0}}, {"textTemplate", "{field1} 快到期了"}}}};
}

}  // namespace corvane::bench_support
