// Reads arbitrary text as {"catalogue": [label prompt objects], "operations": the AI's raw plan}.
// Beyond "no crash, no sanitizer report": the cleaned plan has at most 30 operations, is accepted
// whole by the apply route's checks against the same catalogue whenever it is not empty, and,
// applied in its apply order to a catalogue two levels deep, leaves it two levels deep.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "api/label_ai/label_adjust_plan.h"
#include "base/json_record.h"

namespace {

using namespace corvane;
using nlohmann::json;

std::string parent_text(const json& value) { return value.is_string() ? value.get<std::string>() : ""; }

bool two_levels(const std::map<std::string, std::string>& tree) {
    for (const auto& [key, parent] : tree) {
        if (parent.empty()) continue;
        auto up = tree.find(parent);
        if (parent == key || up == tree.end() || !up->second.empty()) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed || !parsed->value.is_object()) return 0;
    const json catalogue = parsed->value.value("catalogue", json::array());
    const json plan = clean_adjust_operations(parsed->value.value("operations", json()), catalogue);
    if (plan.size() > kAdjustMaxOperations) std::abort();
    if (plan.empty()) return 0;
    auto checked = normalize_adjust_operations(plan, adjust_catalogue_from_prompts(catalogue));
    if (!checked || json(*checked) != plan) std::abort();

    std::map<std::string, std::string> tree;
    if (!catalogue.is_array()) return 0;
    for (const json& label : catalogue) {
        if (!label.is_object() || !label.contains("key") || !label["key"].is_string()) continue;
        // Of a key given twice the first entry decides, as the cleaner's sets would not tell.
        if (tree.count(label["key"]) != 0) return 0;
        tree[label["key"]] = parent_text(label.value("parentKey", json()));
    }
    if (!two_levels(tree)) return 0;
    for (const json& op : order_adjust_operations(*checked)) {
        if (op["type"] == "create") {
            tree[op["tempId"]] = parent_text(op["parentKey"]);
        } else if (op["type"] == "update") {
            if (op.contains("parentKey")) tree[op["key"]] = parent_text(op["parentKey"]);
        } else {
            tree.erase(op["sourceKey"].get<std::string>());
        }
    }
    if (!two_levels(tree)) std::abort();
    return 0;
}
