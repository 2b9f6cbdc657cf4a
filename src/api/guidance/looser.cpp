/*
 * Judges whether new guidance makes the AI treat a mail more loosely, and carries such findings
 * from one test to the next. Two judgements of a mail become reason strings, and entries holding
 * such reasons are gathered from an earlier summary of the same revision, then thinned of mails
 * that the current results already show as looser. The remaining checks read the stored flags and
 * revisions to tell whether a confirmation is needed. Everything works only on the JSON passed in,
 * and values of an unexpected type count as no finding.
 */
#include "api/guidance/looser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json_fields.h"

namespace corvane {

using namespace std::string_view_literals;

namespace {

// Ranks the codes so that a smaller number is looser. Any other value has no rank, and a pair with
// an unranked side is not compared.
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

// Accepts integers within the signed 64-bit range only. A number written 3.0 is parsed as a float
// and gives none, and an unsigned value beyond the range is refused before the cast could turn it
// negative.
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

// Handling and importance are judged apart, so one mail can give two reasons: from reply_required
// and high to fyi and medium yields "handling:reply_required->fyi" and "importance:high->medium".
// With either side null there is nothing to compare and the list is empty.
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

// Findings count only for the revision they were made on, so a summary of another revision carries
// nothing. Entries carried before are taken first, then, for a new run, the previous results that
// have reasons; when a mail occurs twice or the cap is reached, the earlier entry wins.
nlohmann::json collect_carried_looser(const nlohmann::json& previous, std::int64_t revision,
                                      bool new_run) {
    nlohmann::json carried = nlohmann::json::array();
    if (!json_integer_equals(json_member(previous, "testedRevision"), revision)) return carried;
    auto& entries = carried.get_ref<nlohmann::json::array_t&>();
    entries.reserve(kLooserCarriedMax);
    // At most 20 ids, each a view into `previous` with its first eight bytes beside it: a scan
    // that mostly compares one number beats a hashed set of copies.
    struct Taken {
        std::uint64_t head;
        std::string_view id;
    };
    std::vector<Taken> taken;
    taken.reserve(kLooserCarriedMax);
    // Ids shorter than eight bytes are filled up with zeros. Equal ids always have equal heads, so
    // differing heads settle the matter, but equal heads prove nothing and the full ids are still
    // compared.
    const auto head_of = [](std::string_view id) {
        std::uint64_t head = 0;
        std::memcpy(&head, id.data(), std::min<std::size_t>(id.size(), sizeof head));
        return head;
    };
    // Its address marks a missing member. This matters for the whole copy below: an entry of
    // emailId, subject and some third key also has three members, but its `reasons` still points
    // here, so it is rebuilt instead.
    static const nlohmann::json none;
    auto take = [&](const nlohmann::json& entry) {
        if (entries.size() >= kLooserCarriedMax || !entry.is_object()) return;
        // The three members in one pass over the entry (null for one it lacks).
        const nlohmann::json* id = &none;
        const nlohmann::json* subject = &none;
        const nlohmann::json* reasons = &none;
        for (const auto& [key, value] : entry.get_ref<const nlohmann::json::object_t&>()) {
            const std::string_view name = key;
            if (name == "emailId"sv) id = &value;
            else if (name == "subject"sv) subject = &value;
            else if (name == "looserReasons"sv) reasons = &value;
        }
        // Without a text id an entry could be neither told from its duplicates nor matched later,
        // so it is left out and uses up no place.
        if (!id->is_string()) return;
        const std::string_view text = id->get_ref<const std::string&>();
        const std::uint64_t head = head_of(text);
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const Taken& earlier) { return earlier.head == head && earlier.id == text; }))
            return;
        taken.push_back({head, text});
        // An entry of exactly the three members (one carried before) is copied whole: the tree is
        // cloned as it stands.
        if (entry.size() == 3 && subject != &none && reasons != &none) {
            entries.emplace_back(entry);
            return;
        }
        // Otherwise built member by member (an initializer list would copy every value twice),
        // in the map's own key order so that each insert lands at the end without a search.
        nlohmann::json::object_t object;
        object.emplace_hint(object.end(), "emailId", *id);
        object.emplace_hint(object.end(), "looserReasons", *reasons);
        object.emplace_hint(object.end(), "subject", *subject);
        entries.emplace_back(std::move(object));
    };
    const nlohmann::json& earlier = json_member(previous, "looserCarried");
    if (earlier.is_array())
        for (const auto& entry : earlier) {
            if (entries.size() >= kLooserCarriedMax) return carried;
            take(entry);
        }
    const nlohmann::json& results = json_member(previous, "results");
    if (new_run && results.is_array())
        for (const auto& entry : results) {
            if (entries.size() >= kLooserCarriedMax) return carried;
            if (has_reasons(entry)) take(entry);
        }
    return carried;
}

namespace {

// The ids of the mails looser in `results`.
std::vector<const nlohmann::json*> current_looser_ids(const nlohmann::json& results) {
    // The pointers lead into `results` to spare copying the ids, so they may be used only while it
    // lives unchanged.
    std::vector<const nlohmann::json*> ids;
    if (results.is_array())
        for (const auto& result : results)
            if (has_reasons(result)) ids.push_back(&json_member(result, "emailId"));
    return ids;
}

bool is_current_looser(const std::vector<const nlohmann::json*>& ids, const nlohmann::json& entry) {
    const nlohmann::json& id = json_member(entry, "emailId");
    return std::any_of(ids.begin(), ids.end(), [&](const nlohmann::json* looser) { return *looser == id; });
}

}  // namespace

// Leaves `carried` untouched and copies what is kept; the overload below is for a caller that
// gives its array away. Both give an empty array when `carried` is not one.
nlohmann::json drop_current_looser(const nlohmann::json& carried, const nlohmann::json& results) {
    const auto looser_ids = current_looser_ids(results);
    nlohmann::json kept = nlohmann::json::array();
    if (!carried.is_array()) return kept;
    for (const auto& entry : carried)
        if (!is_current_looser(looser_ids, entry)) kept.push_back(entry);
    return kept;
}

nlohmann::json drop_current_looser(nlohmann::json&& carried, const nlohmann::json& results) {
    if (!carried.is_array()) return nlohmann::json::array();
    const auto looser_ids = current_looser_ids(results);
    // Filtered where it lies: the kept entries stay in the array handed over, nothing is rebuilt.
    auto& entries = carried.get_ref<nlohmann::json::array_t&>();
    const auto looser_now = [&](const nlohmann::json& entry) {
        return is_current_looser(looser_ids, entry);
    };
    if (!looser_ids.empty())
        entries.erase(std::remove_if(entries.begin(), entries.end(), looser_now), entries.end());
    return std::move(carried);
}

bool json_integer_equals(const nlohmann::json& value, std::int64_t revision) {
    const auto number = json_integer(value);
    return number && *number == revision;
}

// `testedRevision` goes first; `revision` is read when that is missing or not an integer.
std::optional<std::int64_t> item_test_revision(const nlohmann::json& item_test) {
    if (auto tested = json_integer(json_member(item_test, "testedRevision"))) return tested;
    return json_integer(json_member(item_test, "revision"));
}

// Asks for confirmation only when the result belongs to the draft's present revision, covers at
// least one mail and is flagged looser. A result from revision 4 has no say once the draft is at
// 5.
bool item_test_needs_looser_confirm(const nlohmann::json& item_test, std::int64_t draft_revision) {
    const auto revision = item_test_revision(item_test);
    if (!revision || *revision != draft_revision) return false;
    const auto tested = json_integer(json_member(item_test, "tested"));
    if (!tested || *tested < 1) return false;
    return looser_confirmed(json_member(item_test, "looser"));
}

// Either ground is enough: the summary's own looser flag, or a looser result recorded as seen at
// the present revision, which holds even when the summary's flag is not set.
bool draft_looser_needs_confirm(const nlohmann::json& draft_row, std::int64_t draft_revision) {
    const nlohmann::json& summary = json_member(draft_row, "test_summary");
    if (looser_confirmed(json_member(summary, "looser"))) return true;
    return json_integer_equals(json_member(draft_row, "looser_seen_revision"), draft_revision);
}

// Only a JSON true counts; 1 and "true" do not. The type is tested first because get<bool> throws
// on other types.
bool looser_confirmed(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace corvane
