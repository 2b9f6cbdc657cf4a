/*
 * Turns a proposed list of label merges, updates and creates into a plan that can be applied, and
 * judges it twice with different strictness. The chat's cleaner drops or repairs bad entries one
 * by one, while the apply route's checks refuse the whole plan at the first bad one. Both read the
 * labels through an AdjustCatalogue, keep labels to two levels and pass merges through MergeChain.
 * A normalized plan is then put into an order in which its steps can run, and the labels whose
 * mail needs classifying again are read from its operations. The snapshot helpers tell whether the
 * catalogue still equals a given baseline. No state is kept between calls.
 */
#include "api/label_ai/label_adjust_plan.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "api/send/assembly.h"
#include "base/row_order.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

using nlohmann::json;

// Stands in for a colour that is absent, not text or not a label colour, so a bad colour does not
// cost a create its place in the plan.
constexpr const char* kDefaultColor = "violet";

// The pointer leads into the given value and lives only as long as it does. A member that is
// present but null gives a pointer to a JSON null, not nullptr; updates rely on that difference to
// tell "move to top level" from "leave the parent alone".
const json* label_adjust_plan_member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// A member of another type counts as absent here, so a number or null given as a name or key is
// treated like a missing one.
const std::string* label_adjust_plan_text_member(const json& value, const char* key) {
    const json* found = label_adjust_plan_member(value, key);
    return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool has_text(const json& value, const char* key, std::string_view expected) {
    const std::string* text = label_adjust_plan_text_member(value, key);
    return text != nullptr && *text == expected;
}

std::string trim_cut(std::string_view text, std::size_t count) {
    // Trimming comes first so that leading space does not use up the allowance. The cut result is
    // not trimmed again and may end in a space.
    return first_chars(trim_unicode_space(text), count);
}

std::string label_adjust_plan_reason_of(const json& entry) {
    const std::string* reason = label_adjust_plan_text_member(entry, "reason");
    return reason == nullptr ? std::string() : trim_cut(*reason, kAdjustReasonChars);
}

// The cleaner passes false and has the name tested exactly as given; the apply route passes true
// and forgives surrounding space.
std::string color_of(const json& entry, bool trim) {
    const std::string* color = label_adjust_plan_text_member(entry, "color");
    if (color == nullptr) return kDefaultColor;
    const std::string_view name = trim ? trim_unicode_space(*color) : std::string_view(*color);
    return is_label_color(name) ? std::string(name) : kDefaultColor;
}

bool temp_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The chat keeps a tempId only when it already is what the checks make of one, so the page never
// holds a plan whose ids the apply route rewrites or refuses.
std::optional<std::string> chat_temp_id(const json& entry, const AdjustCatalogue& catalogue) {
    const std::string* raw = label_adjust_plan_text_member(entry, "tempId");
    if (raw == nullptr) return std::nullopt;
    const std::string_view id = trim_unicode_space(*raw);
    // This size is in bytes, which equals characters for any id that also passes the next check,
    // since that one admits ASCII only.
    if (id.empty() || id.size() > kAdjustTempIdChars) return std::nullopt;
    if (!std::all_of(id.begin(), id.end(), temp_id_char)) return std::nullopt;
    if (catalogue.keys.count(std::string(id)) != 0) return std::nullopt;
    return std::string(id);
}

// The checks' reading of a tempId: trimmed, reduced to [A-Za-z0-9_-], the first 40 of those.
std::string checked_temp_id(std::string_view raw) {
    std::string id;
    for (char c : trim_unicode_space(raw)) {
        // The limit counts kept characters, not those read: " new label#1 " becomes "newlabel1",
        // and the dropped space and # take nothing from the 40.
        if (id.size() == kAdjustTempIdChars) break;
        if (temp_id_char(c)) id.push_back(c);
    }
    return id;
}

// An empty text is not top-level by this test. In the cleaner such a create goes the way of a
// child and needs a usable parent.
bool top_level_create(const json& entry) {
    const json* parent = label_adjust_plan_member(entry, "parentKey");
    return parent == nullptr || parent->is_null();
}

// Merges that can all be applied: each label is merged away into one target only (the same
// merge may repeat), and following merges from source to target never comes back to the start,
// so the apply order always finds both labels of a merge still there.
class MergeChain {
public:
    // Call this before add for each merge. A source already merged away fits only the same target
    // again; otherwise the chain is followed from the target to its end.
    bool fits(const std::string& source, const std::string& target) const {
        if (auto it = into_.find(source); it != into_.end()) return it->second == target;
        std::string at = target;
        // Each source has one target, so a chain without a loop ends within one round more than
        // there are stored merges. With a to b and b to c held, c to a walks a, b, c in three
        // rounds and meets its own source in the third, so it is refused.
        for (std::size_t steps = 0; steps <= into_.size(); ++steps) {
            if (at == source) return false;
            auto next = into_.find(at);
            if (next == into_.end()) return true;
            at = next->second;
        }
        return false;
    }
    // Emplacing leaves an existing entry as it is, so a repeated merge changes nothing.
    void add(const std::string& source, const std::string& target) { into_.emplace(source, target); }

private:
    // Source key to target key. It stays free of loops as long as each pair passed fits before it
    // was added.
    std::unordered_map<std::string, std::string> into_;
};

}  // namespace

// Reads the catalogue from its prompt form. Labels without a text key are skipped, and input that
// is not an array gives an empty catalogue, against which no merge or update can stand.
AdjustCatalogue adjust_catalogue_from_prompts(const nlohmann::json& labels) {
    AdjustCatalogue catalogue;
    if (!labels.is_array()) return catalogue;
    for (const json& label : labels) {
        const std::string* key = label_adjust_plan_text_member(label, "key");
        if (key == nullptr) continue;
        catalogue.keys.insert(*key);
        const std::string* parent = label_adjust_plan_text_member(label, "parentKey");
        // A missing, non-text or empty parentKey all mean top level. A named parent is recorded
        // even if no label in the list has that key.
        if (parent == nullptr || parent->empty())
            catalogue.top_level.insert(*key);
        else
            catalogue.parents.insert(*parent);
    }
    return catalogue;
}

// Sorts stored labels into the same three sets by the same rule as the prompt reader, so both
// checks mean the same thing by top level and by parent.
AdjustCatalogue adjust_catalogue_from_labels(const std::vector<EmailLabel>& labels) {
    AdjustCatalogue catalogue;
    for (const EmailLabel& label : labels) {
        catalogue.keys.insert(label.key);
        if (!label.parent_key || label.parent_key->empty())
            catalogue.top_level.insert(label.key);
        else
            catalogue.parents.insert(*label.parent_key);
    }
    return catalogue;
}

// Repairs a name where checked_name would refuse it. "Bills,Taxes" becomes "Bills Taxes", and a
// name of commas alone becomes empty, which callers take as no name. The second trim removes a
// space that the cut may have left at the end.
std::string clean_label_name(std::string_view text) {
    const std::string unsplit = replace_either_char(trim_unicode_space(text), U',', U'，', " ");
    return std::string(trim_unicode_space(first_chars(unsplit, kAdjustNameChars)));
}

// --- The chat's cleaner ---

nlohmann::json clean_adjust_operations(const nlohmann::json& operations,
                                       const nlohmann::json& catalogue_labels) {
    json plan = json::array();
    if (!operations.is_array()) return plan;
    // Pointers into the operations, in their order. The index into this list is shared by the two
    // passes below through kept_top.
    std::vector<const json*> raw;
    for (const json& entry : operations) {
        // Only objects count towards the limit. Entries past it are ignored entirely, so the
        // parents they name do not block merges or moves either.
        if (raw.size() == kAdjustMaxOperations) break;
        if (entry.is_object()) raw.push_back(&entry);
    }
    const AdjustCatalogue catalogue = adjust_catalogue_from_prompts(catalogue_labels);

    // Every parent any entry names, kept or not: such a label is neither merged nor moved.
    std::unordered_set<std::string> referenced;
    for (const json* entry : raw)
        if (const std::string* parent = label_adjust_plan_text_member(*entry, "parentKey");
            parent && !parent->empty())
            referenced.insert(*parent);

    // Top-level creates claim their tempIds before child creates do, so whether a parent named by
    // tempId stands is known before any entry that names it is looked at.
    std::unordered_set<std::string> claimed;
    std::unordered_set<std::string> new_top_level;
    std::vector<bool> kept_top(raw.size(), false);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const json& entry = *raw[i];
        if (!has_text(entry, "type", "create") || !top_level_create(entry)) continue;
        const std::string* name = label_adjust_plan_text_member(entry, "name");
        // The name is checked before the tempId is claimed, so a create that is dropped for its
        // name leaves the id free for another.
        if (name == nullptr || clean_label_name(*name).empty()) continue;
        auto id = chat_temp_id(entry, catalogue);
        // Inserting both tests and claims the id: of two top-level creates with the same tempId
        // the first stays and the second is dropped.
        if (!id || !claimed.insert(*id).second) continue;
        new_top_level.insert(*id);
        kept_top[i] = true;
    }
    // Tempids of child creates are not in new_top_level, so nothing can be placed under a new
    // child, which would make a third level.
    const auto usable_parent = [&](const std::string& parent) {
        return catalogue.top_level.count(parent) != 0 || new_top_level.count(parent) != 0;
    };
    // Parenthood is taken from the catalogue as it stood before the plan. A label whose only child
    // is moved away by this same plan still may not be merged.
    const auto may_merge = [&](const std::string& key) {
        return catalogue.parents.count(key) == 0 && referenced.count(key) == 0;
    };

    // Holds accepted merges only, so a dropped one does not block a later one. Earlier entries
    // win: after a to b, both a to c and b to a are dropped.
    MergeChain merges;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const json& entry = *raw[i];
        const std::string reason = label_adjust_plan_reason_of(entry);
        const std::string* type = label_adjust_plan_text_member(entry, "type");
        if (type == nullptr) continue;
        if (*type == "merge") {
            const std::string* source = label_adjust_plan_text_member(entry, "sourceKey");
            const std::string* target = label_adjust_plan_text_member(entry, "targetKey");
            if (source == nullptr || target == nullptr) continue;
            if (catalogue.keys.count(*source) == 0 || catalogue.keys.count(*target) == 0) continue;
            if (*source == *target || !may_merge(*source) || !may_merge(*target)) continue;
            if (!merges.fits(*source, *target)) continue;
            merges.add(*source, *target);
            plan.push_back({{"id", "merge:" + *source + ":" + *target},
                            {"type", "merge"},
                            {"sourceKey", *source},
                            {"targetKey", *target},
                            {"reason", reason}});
        } else if (*type == "update") {
            const std::string* key = label_adjust_plan_text_member(entry, "key");
            if (key == nullptr || catalogue.keys.count(*key) == 0) continue;
            // Three cases matter from here on: absent leaves the parent alone, null moves the
            // label to the top level, and text moves it under that parent.
            const json* parent = label_adjust_plan_member(entry, "parentKey");
            // A parent that is unusable or of another type drops the whole update, including any
            // new name or description it carries.
            if (parent != nullptr && !parent->is_null() &&
                !(parent->is_string() && usable_parent(parent->get<std::string>())))
                continue;
            json out = {{"id", "update:" + *key}, {"type", "update"}, {"key", *key}};
            if (const std::string* name = label_adjust_plan_text_member(entry, "name")) {
                std::string cleaned = clean_label_name(*name);
                // A name that cleans to nothing is left out, and the rest of the update can still
                // stand.
                if (!cleaned.empty()) out["name"] = std::move(cleaned);
            }
            if (const std::string* description =
                    label_adjust_plan_text_member(entry, "description"))
                out["description"] = trim_cut(*description, kAdjustDescriptionChars);
            // A top-level label named as its own parent loses only the move and keeps its other
            // changes. A child label naming itself does not get this far, because its key is not a
            // usable parent.
            if (parent != nullptr && !(parent->is_string() && *parent == *key)) {
                // A label with children, in the catalogue or in this plan, stays top-level.
                if (parent->is_string() && (catalogue.parents.count(*key) != 0 || referenced.count(*key) != 0))
                    continue;
                out["parentKey"] = *parent;
            }
            // Three members are id, type and key, so nothing would change and the update is
            // dropped. The reason is added after this test because it would raise the count.
            if (out.size() == 3) continue;
            out["reason"] = reason;
            plan.push_back(std::move(out));
        } else if (*type == "create") {
            const std::string* name = label_adjust_plan_text_member(entry, "name");
            if (name == nullptr) continue;
            std::string cleaned_name = clean_label_name(*name);
            if (cleaned_name.empty()) continue;
            std::optional<std::string> temp_id;
            json parent_key;
            if (top_level_create(entry)) {
                // The first pass has already judged this create and claimed its tempId. Claiming
                // it again here would fail and drop every top-level create.
                if (!kept_top[i]) continue;
                temp_id = chat_temp_id(entry, catalogue);
            } else {
                // The member is certain to exist, as top_level_create is true for an entry without
                // it.
                const json& parent = entry.at("parentKey");
                if (!parent.is_string() || !usable_parent(parent.get<std::string>())) continue;
                temp_id = chat_temp_id(entry, catalogue);
                // All top-level creates claimed their ids earlier, so a child loses a shared
                // tempId even to a top-level create that comes later in the list.
                if (!temp_id || !claimed.insert(*temp_id).second) continue;
                parent_key = parent;
            }
            const std::string* description = label_adjust_plan_text_member(entry, "description");
            plan.push_back({{"id", "create:" + *temp_id},
                            {"type", "create"},
                            {"tempId", *temp_id},
                            {"name", std::move(cleaned_name)},
                            {"description", description == nullptr
                                                ? std::string()
                                                : trim_cut(*description, kAdjustDescriptionChars)},
                            {"color", color_of(entry, false)},
                            {"parentKey", std::move(parent_key)},
                            {"reason", reason}});
        }
    }
    return plan;
}

// --- The apply route's checks ---

namespace {

// Refuses instead of repairing: after trimming, a name must have 1 to kAdjustNameChars characters
// and no comma, ASCII or full-width. An empty result makes the caller refuse the whole plan.
std::optional<std::string> checked_name(const std::string& raw) {
    const std::string_view name = trim_unicode_space(raw);
    const std::size_t chars = char_count(name);
    if (chars < 1 || chars > kAdjustNameChars) return std::nullopt;
    if (name.find(',') != std::string_view::npos || name.find("，") != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

// Empty text is a valid description, so an update can clear one; only too great a length is
// refused, not cut.
std::optional<std::string> checked_description(const std::string& raw) {
    const std::string_view description = trim_unicode_space(raw);
    if (char_count(description) > kAdjustDescriptionChars) return std::nullopt;
    return std::string(description);
}

// Takes nullptr, so the result of a member lookup can be passed straight in.
bool label_adjust_plan_non_empty_text(const json* value) {
    return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// The two-level rules and the merge rules over the whole normalized plan.
bool keeps_two_levels(const std::vector<json>& plan, const AdjustCatalogue& catalogue) {
    std::unordered_set<std::string> top_creates;
    std::unordered_set<std::string> referenced;
    // Creates and parents are gathered from the whole plan before anything is judged, so a child
    // create may come before its parent in the list.
    for (const json& op : plan) {
        const json* parent = label_adjust_plan_member(op, "parentKey");
        if (op["type"] == "create" && !label_adjust_plan_non_empty_text(parent))
            top_creates.insert(op["tempId"].get<std::string>());
        if (label_adjust_plan_non_empty_text(parent)) referenced.insert(parent->get<std::string>());
    }
    const auto usable_parent = [&](const std::string& parent) {
        return catalogue.top_level.count(parent) != 0 || top_creates.count(parent) != 0;
    };
    // A label counts as a parent if the catalogue had a child under it or any operation places one
    // there, even when the plan also moves its existing children away.
    const auto childless = [&](const std::string& key) {
        return catalogue.parents.count(key) == 0 && referenced.count(key) == 0;
    };
    MergeChain merges;
    for (const json& op : plan) {
        const std::string& type = op["type"].get_ref<const std::string&>();
        const json* parent = label_adjust_plan_member(op, "parentKey");
        if (type == "create") {
            if (label_adjust_plan_non_empty_text(parent) &&
                !usable_parent(parent->get<std::string>()))
                return false;
        } else if (type == "update") {
            // Without a parent text there is no move to check, and null only lifts a label to the
            // top level, which cannot add a third one.
            if (parent == nullptr || !parent->is_string()) continue;
            const std::string& key = op["key"].get_ref<const std::string&>();
            // Naming itself as parent refuses the plan here, where the cleaner merely leaves out
            // the move.
            if (*parent == key || !usable_parent(parent->get<std::string>()) || !childless(key)) return false;
        } else {
            const std::string& source = op["sourceKey"].get_ref<const std::string&>();
            const std::string& target = op["targetKey"].get_ref<const std::string&>();
            if (!childless(source) || !childless(target) || !merges.fits(source, target)) return false;
            merges.add(source, target);
        }
    }
    return true;
}

// The caller must have seen that tempId and name are text, since get_ref throws on other types.
// The set must hold the reduced tempIds of all creates in the plan, not just the earlier ones.
std::optional<json> normalize_create(const json& element, const std::string& reason,
                                     const AdjustCatalogue& catalogue,
                                     const std::unordered_set<std::string>& temp_ids) {
    const std::string temp_id = checked_temp_id(element["tempId"].get_ref<const std::string&>());
    if (temp_id.empty()) return std::nullopt;
    auto name = checked_name(element["name"].get_ref<const std::string&>());
    if (!name) return std::nullopt;
    std::string description;
    if (const std::string* given = label_adjust_plan_text_member(element, "description")) {
        auto checked = checked_description(*given);
        if (!checked) return std::nullopt;
        description = std::move(*checked);
    }
    // Stays null when parentKey is absent or not text. Blank text is stored as an empty string,
    // which the later steps read as top level too.
    json parent_key;
    if (const std::string* given = label_adjust_plan_text_member(element, "parentKey")) {
        const std::string parent(trim_unicode_space(*given));
        // This only proves that the parent is known. Whether it is top-level is decided in
        // keeps_two_levels, once all operations are normalized.
        if (!parent.empty() && catalogue.keys.count(parent) == 0 && temp_ids.count(parent) == 0)
            return std::nullopt;
        parent_key = parent;
    }
    return json{{"id", "create:" + temp_id},     {"type", "create"},
                {"tempId", temp_id},             {"name", std::move(*name)},
                {"description", description},    {"color", color_of(element, true)},
                {"parentKey", std::move(parent_key)}, {"reason", reason}};
}

std::optional<json> normalize_update(const json& element, const std::string& key,
                                     const std::string& reason, const AdjustCatalogue& catalogue,
                                     const std::unordered_set<std::string>& temp_ids) {
    json out = {{"id", "update:" + key}, {"type", "update"}, {"key", key}};
    if (const std::string* given = label_adjust_plan_text_member(element, "name")) {
        auto name = checked_name(*given);
        if (!name) return std::nullopt;
        out["name"] = std::move(*name);
    }
    if (const std::string* given = label_adjust_plan_text_member(element, "description")) {
        auto description = checked_description(*given);
        if (!description) return std::nullopt;
        out["description"] = std::move(*description);
    }
    if (const json* parent = label_adjust_plan_member(element, "parentKey")) {
        if (parent->is_null()) {
            out["parentKey"] = nullptr;
        } else if (parent->is_string()) {
            const std::string trimmed(trim_unicode_space(parent->get_ref<const std::string&>()));
            // Blank text gets no special treatment here as it does in a create: it must match a
            // key or tempId like other text, and null is the form for moving to the top level.
            if (catalogue.keys.count(trimmed) == 0 && temp_ids.count(trimmed) == 0) return std::nullopt;
            out["parentKey"] = trimmed;
        }
    }
    // An update with only id, type and key changes nothing, and here that refuses the whole plan.
    if (out.size() == 3) return std::nullopt;
    out["reason"] = reason;
    return out;
}

}  // namespace

// The result is all or nothing: the operations in their given order, or nullopt if any element
// fails. An empty plan and one above the limit are refused outright, not shortened.
std::optional<std::vector<nlohmann::json>> normalize_adjust_operations(
    const nlohmann::json& plan, const AdjustCatalogue& catalogue) {
    if (!plan.is_array() || plan.empty() || plan.size() > kAdjustMaxOperations) return std::nullopt;
    if (!std::all_of(plan.begin(), plan.end(), [](const json& e) { return e.is_object(); }))
        return std::nullopt;

    // Filled before any element is normalized, so a parentKey can name a create further down the
    // list.
    std::unordered_set<std::string> temp_ids;
    for (const json& element : plan) {
        const std::string* raw = label_adjust_plan_text_member(element, "tempId");
        // A create without a text tempId is passed over here and refused in the next loop, where
        // it matches no branch and leaves op empty.
        if (!has_text(element, "type", "create") || raw == nullptr) continue;
        // Uniqueness is tested on the reduced form: "new 1" and "new#1" both become "new1", so the
        // second refuses the plan.
        std::string id = checked_temp_id(*raw);
        // A tempId that is also a label's key would make every parentKey naming it ambiguous.
        if (id.empty() || catalogue.keys.count(id) != 0 || !temp_ids.insert(std::move(id)).second)
            return std::nullopt;
    }

    std::vector<json> normalized;
    normalized.reserve(plan.size());
    for (const json& element : plan) {
        const std::string reason = label_adjust_plan_reason_of(element);
        const std::string* type_text = label_adjust_plan_text_member(element, "type");
        const std::string type = type_text == nullptr ? std::string() : *type_text;
        const std::string* key = label_adjust_plan_text_member(element, "key");
        std::optional<json> op;
        if (type == "create" && label_adjust_plan_text_member(element, "tempId") &&
            label_adjust_plan_text_member(element, "name")) {
            op = normalize_create(element, reason, catalogue, temp_ids);
        } else if (type == "update" && key != nullptr && catalogue.keys.count(*key) != 0) {
            op = normalize_update(element, *key, reason, catalogue, temp_ids);
        } else {
            const std::string* source = label_adjust_plan_text_member(element, "sourceKey");
            const std::string* target = label_adjust_plan_text_member(element, "targetKey");
            if (type == "merge" && source != nullptr && target != nullptr &&
                catalogue.keys.count(*source) != 0 && catalogue.keys.count(*target) != 0 &&
                *source != *target)
                op = json{{"id", "merge:" + *source + ":" + *target},
                          {"type", "merge"},
                          {"sourceKey", *source},
                          {"targetKey", *target},
                          {"reason", reason}};
        }
        if (!op) return std::nullopt;
        normalized.push_back(std::move(*op));
    }
    if (!keeps_two_levels(normalized, catalogue)) return std::nullopt;
    return normalized;
}

// --- Order, snapshots, the reclassification request ---

std::vector<nlohmann::json> order_adjust_operations(const std::vector<nlohmann::json>& operations) {
    std::vector<json> ordered;
    const auto child = [](const json& op) {
        return label_adjust_plan_non_empty_text(label_adjust_plan_member(op, "parentKey"));
    };
    for (const json& op : operations)
        if (has_text(op, "type", "create") && !child(op)) ordered.push_back(op);
    for (const json& op : operations)
        if (has_text(op, "type", "create") && child(op)) ordered.push_back(op);
    for (const json& op : operations)
        if (has_text(op, "type", "update")) ordered.push_back(op);

    std::vector<const json*> remaining;
    for (const json& op : operations)
        if (has_text(op, "type", "merge")) remaining.push_back(&op);
    const auto value_of = [](const json& op, const char* key) {
        const json* found = label_adjust_plan_member(op, key);
        return found == nullptr ? json() : *found;
    };
    while (!remaining.empty()) {
        // Picks the first merge whose source no other remaining merge still feeds. Given b to c
        // and then a to b, the first must wait because b is still a target; a to b runs, then b to
        // c, so what a brought into b moves on to c.
        auto pick = std::find_if(remaining.begin(), remaining.end(), [&](const json* merge) {
            const json source = value_of(*merge, "sourceKey");
            const json id = value_of(*merge, "id");
            return std::none_of(remaining.begin(), remaining.end(), [&](const json* other) {
                // Comparing ids keeps a merge, and any repeat of it with the same id, from
                // counting as its own obstacle.
                return compare_json_values(value_of(*other, "id"), id) != 0 &&
                       compare_json_values(value_of(*other, "targetKey"), source) == 0;
            });
        });
        // Reached only when each remaining merge waits for another, as in a loop. Taking the first
        // one lets the outer loop shrink and end; plans that passed MergeChain have no such loop.
        if (pick == remaining.end()) pick = remaining.begin();
        ordered.push_back(**pick);
        remaining.erase(pick);
    }
    return ordered;
}

namespace {

// Each entry must have a key member, as both snapshot builders ensure. Entries with equal keys
// stay in their given order.
void sort_by_key(std::vector<json>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
        return compare_json_values(a["key"], b["key"]) < 0;
    });
}

}  // namespace

// Just these four fields take part in the comparison, so a change to a label's colour, for one,
// does not make a snapshot differ. A label without a parent gets null.
std::vector<nlohmann::json> catalog_snapshot_entries(const std::vector<EmailLabel>& catalogue) {
    std::vector<json> entries;
    entries.reserve(catalogue.size());
    for (const EmailLabel& label : catalogue)
        entries.push_back({{"key", label.key},
                           {"name", label.name},
                           {"description", label.description},
                           {"parentKey", label.parent_key ? json(*label.parent_key) : json()}});
    sort_by_key(entries);
    return entries;
}

// An element lacking a text key, name or description is skipped, which shortens the list and so
// can make the snapshots differ. A baseline that is not an array gives an empty list, equal only
// to an empty catalogue.
std::vector<nlohmann::json> baseline_snapshot_entries(const nlohmann::json& baseline) {
    std::vector<json> entries;
    if (!baseline.is_array()) return entries;
    for (const json& element : baseline) {
        const std::string* key = label_adjust_plan_text_member(element, "key");
        const std::string* name = label_adjust_plan_text_member(element, "name");
        const std::string* description = label_adjust_plan_text_member(element, "description");
        if (key == nullptr || name == nullptr || description == nullptr) continue;
        // An absent parent becomes null, the same form the catalogue's entries use, so leaving it
        // out and sending null compare alike.
        const json* parent = label_adjust_plan_member(element, "parentKey");
        entries.push_back({{"key", *key},
                           {"name", *name},
                           {"description", *description},
                           {"parentKey", parent == nullptr ? json() : *parent}});
    }
    sort_by_key(entries);
    return entries;
}

// Entries are compared position by position, so both lists must already be sorted by key, as the
// two builders return them.
bool snapshots_match(const std::vector<nlohmann::json>& a, const std::vector<nlohmann::json>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const json& x, const json& y) { return compare_json_values(x, y) == 0; });
}

// The ids are taken as they stand, without trimming or reducing, so they match parentKeys only in
// a plan whose ids were already put in final form.
std::unordered_set<std::string> create_temp_ids(const std::vector<nlohmann::json>& operations) {
    std::unordered_set<std::string> ids;
    for (const json& op : operations)
        if (has_text(op, "type", "create"))
            if (const std::string* id = label_adjust_plan_text_member(op, "tempId"))
                ids.insert(*id);
    return ids;
}

namespace {

// The fields whose change to a label asks for its mail to be classified again.
constexpr std::array<const char*, 5> kChangedFields = {"name", "description", "examples", "enabled",
                                                       "parentKey"};

}  // namespace

// A merge asks for its target, an update for its own label, and a create for no key, only for
// untagged mail. A merge of a into b with a rename of b gives the single key b and
// include_untagged true; an empty plan asks for nothing.
ReclassifyRequest reclassify_request_from_plan(const std::vector<nlohmann::json>& operations) {
    ReclassifyRequest request;
    const auto add_key = [&](const json* key) {
        if (label_adjust_plan_non_empty_text(key))
            request.label_keys.push_back(key->get<std::string>());
    };
    for (const json& op : operations) {
        if (has_text(op, "type", "merge")) {
            request.include_untagged = true;
            add_key(label_adjust_plan_member(op, "targetKey"));
        } else if (has_text(op, "type", "create")) {
            request.include_untagged = true;
        } else if (has_text(op, "type", "update")) {
            // Presence alone counts, so a parentKey of null, a move to the top level, is a change
            // too. An update that carries only a reason is not.
            const bool changes = std::any_of(
                kChangedFields.begin(), kChangedFields.end(),
                [&](const char* field) { return label_adjust_plan_member(op, field) != nullptr; });
            if (!changes || !label_adjust_plan_non_empty_text(label_adjust_plan_member(op, "key")))
                continue;
            request.include_untagged = true;
            add_key(label_adjust_plan_member(op, "key"));
        }
    }
    // Sorting brings equal keys together, which unique needs in order to remove them, and makes
    // the result independent of the order of the operations.
    std::sort(request.label_keys.begin(), request.label_keys.end());
    request.label_keys.erase(std::unique(request.label_keys.begin(), request.label_keys.end()),
                             request.label_keys.end());
    return request;
}

}  // namespace corvane
