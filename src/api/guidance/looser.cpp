#include "api/guidance/looser.h"

#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/json_fields.h"

namespace corvane {

namespace {

std::optional<int> importance_level(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "low") return 0;
    if (text == "medium") return 1;
    if (text == "high") return 2;
    if (text == "urgent") return 3;
    return std::nullopt;
}

bool is_text_of(const nlohmann::json& value, std::string_view a, std::string_view b) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    return text == a || text == b;
}

bool has_reasons(const nlohmann::json& entry) {
    const nlohmann::json& reasons = json_member(entry, "looserReasons");
    return reasons.is_array() && !reasons.empty();
}

std::optional<std::int64_t> json_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

std::vector<std::string> looser_reasons(const nlohmann::json& before, const nlohmann::json& after) {
    std::vector<std::string> reasons;
    if (before.is_null() || after.is_null()) return reasons;
    const nlohmann::json& was = json_member(before, "actionType");
    const nlohmann::json& now = json_member(after, "actionType");
    if (is_text_of(was, "action_required", "reply_required") && is_text_of(now, "noise", "fyi")) {
        reasons.push_back("handling:" + was.get<std::string>() + "->" + now.get<std::string>());
    }
    const nlohmann::json& was_level = json_member(before, "importance");
    const nlohmann::json& now_level = json_member(after, "importance");
    const auto from = importance_level(was_level);
    const auto to = importance_level(now_level);
    if (from && to && *to < *from) {
        reasons.push_back("importance:" + was_level.get<std::string>() + "->" +
                          now_level.get<std::string>());
    }
    return reasons;
}

nlohmann::json collect_carried_looser(const nlohmann::json& previous, std::int64_t revision,
                                      bool new_run) {
    nlohmann::json carried = nlohmann::json::array();
    if (!json_integer_equals(json_member(previous, "testedRevision"), revision)) return carried;
    std::unordered_set<std::string> taken;
    auto take = [&](const nlohmann::json& entry) {
        if (carried.size() >= kLooserCarriedMax) return;
        const nlohmann::json& id = json_member(entry, "emailId");
        if (!id.is_string() || !taken.insert(id.get<std::string>()).second) return;
        carried.push_back({{"emailId", id},
                           {"subject", json_member(entry, "subject")},
                           {"looserReasons", json_member(entry, "looserReasons")}});
    };
    const nlohmann::json& earlier = json_member(previous, "looserCarried");
    if (earlier.is_array())
        for (const auto& entry : earlier) take(entry);
    const nlohmann::json& results = json_member(previous, "results");
    if (new_run && results.is_array())
        for (const auto& entry : results)
            if (has_reasons(entry)) take(entry);
    return carried;
}

nlohmann::json drop_current_looser(const nlohmann::json& carried, const nlohmann::json& results) {
    std::vector<const nlohmann::json*> looser_ids;
    if (results.is_array())
        for (const auto& result : results)
            if (has_reasons(result)) looser_ids.push_back(&json_member(result, "emailId"));
    nlohmann::json kept = nlohmann::json::array();
    if (!carried.is_array()) return kept;
    for (const auto& entry : carried) {
        const nlohmann::json& id = json_member(entry, "emailId");
        bool current = false;
        for (const nlohmann::json* looser : looser_ids) current = current || *looser == id;
        if (!current) kept.push_back(entry);
    }
    return kept;
}

bool json_integer_equals(const nlohmann::json& value, std::int64_t revision) {
    const auto number = json_integer(value);
    return number && *number == revision;
}

std::optional<std::int64_t> item_test_revision(const nlohmann::json& item_test) {
    if (auto tested = json_integer(json_member(item_test, "testedRevision"))) return tested;
    return json_integer(json_member(item_test, "revision"));
}

bool item_test_needs_looser_confirm(const nlohmann::json& item_test, std::int64_t draft_revision) {
    const auto revision = item_test_revision(item_test);
    if (!revision || *revision != draft_revision) return false;
    const auto tested = json_integer(json_member(item_test, "tested"));
    if (!tested || *tested < 1) return false;
    return looser_confirmed(json_member(item_test, "looser"));
}

bool draft_looser_needs_confirm(const nlohmann::json& draft_row, std::int64_t draft_revision) {
    const nlohmann::json& summary = json_member(draft_row, "test_summary");
    if (looser_confirmed(json_member(summary, "looser"))) return true;
    return json_integer_equals(json_member(draft_row, "looser_seen_revision"), draft_revision);
}

bool looser_confirmed(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace corvane
