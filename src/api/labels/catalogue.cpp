/*
 * Reads label rows, puts them in the catalogue's fixed order and offers the helpers that write
 * labels as JSON, find them and prepare new ones. Both fetch functions send the same query and
 * pass raw rows to labels_from_rows, which resolves parents through index_label_keys_by_id, builds
 * each record with label_from_row and then sorts. The cached one keeps the raw rows in the gateway
 * cache, so parents and order are worked out again on each call. The remaining functions hold no
 * state and work only on what they are given.
 */
#include "api/labels/catalogue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_set>

#include "api/labels/visibility.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 9> kColors = {"sky",    "rose",   "teal",   "amber",  "slate",
                                                     "violet", "orange", "indigo", "emerald"};

// This is the greatest age fetch_team_labels_cached accepts for a cached answer; fetch_team_labels
// does not look at the cache.
constexpr auto kLabelMemoAge = std::chrono::seconds(30);

std::string catalogue_text_or_empty(const nlohmann::json& row, const char* column) {
    auto it = row.find(column);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both fetch functions share this query, so cached and fresh rows carry the same columns. A column
// dropped from the list raises no error: label_from_row just reads its default, and without "id"
// or "parent_id" children lose their parents.
GatewayQuery catalogue_query(const RequestContext& context) {
    GatewayQuery query = scope_filter(context);
    query
        .query_param("select",
                     "id,key,name,description,examples,color,enabled,allow_overlap,visibility,"
                     "visible_profile_ids,sort_order,parent_id")
        .query_order("sort_order.asc")
        .query_param_number("limit", 500);
    return query;
}

}  // namespace

bool is_label_color(std::string_view color) {
    return std::find(kColors.begin(), kColors.end(), color) != kColors.end();
}

EmailLabel label_from_row(const nlohmann::json& row, std::optional<std::string> parent_key) {
    EmailLabel label;
    // Even a row that is not an object yields a label, with default fields and the parent key it
    // was given.
    if (!row.is_object()) {
        label.parent_key = std::move(parent_key);
        return label;
    }
    label.id = catalogue_text_or_empty(row, "id");
    label.key = catalogue_text_or_empty(row, "key");
    label.name = catalogue_text_or_empty(row, "name");
    label.description = catalogue_text_or_empty(row, "description");
    label.examples = catalogue_text_or_empty(row, "examples");
    const std::string color = catalogue_text_or_empty(row, "color");
    label.color = is_label_color(color) ? color : "slate";
    // The type is checked first because nlohmann throws when a value that is not a boolean is
    // converted to bool.
    if (auto it = row.find("enabled"); it != row.end() && it->is_boolean()) label.enabled = *it;
    // The comparison is with JSON false itself, so null, 0 and the text "false" all leave overlap
    // allowed.
    if (auto it = row.find("allow_overlap"); it != row.end() && *it == false)
        label.allow_overlap = false;
    label.visible_profile_ids =
        unique_trimmed_strings(row.value("visible_profile_ids", nlohmann::json()));
    // The profile list above must be read first, since an empty one keeps the label visible to
    // everyone.
    if (catalogue_text_or_empty(row, "visibility") == "members" &&
        !label.visible_profile_ids.empty())
        label.visibility = "members";
    if (auto it = row.find("sort_order"); it != row.end()) {
        // nlohmann reads non-negative integers as unsigned; those past INT64_MAX stay 0.
        if (it->is_number_unsigned()) {
            if (it->get<std::uint64_t>() <= INT64_MAX)
                label.sort_order = static_cast<std::int64_t>(it->get<std::uint64_t>());
        } else if (it->is_number_integer()) {
            // is_number_integer is also true for unsigned values, so this branch has to come
            // second. Asked first, it would turn 9223372036854775808 into a negative order and
            // move the label to the front. A fraction such as 2.5 matches neither branch and
            // leaves 0.
            label.sort_order = it->get<std::int64_t>();
        }
    }
    label.parent_key = std::move(parent_key);
    return label;
}

std::map<std::string, std::string> index_label_keys_by_id(const std::vector<nlohmann::json>& rows) {
    std::map<std::string, std::string> keys;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        auto id = row.find("id");
        auto key = row.find("key");
        // A row without a text key is left out, so its children find no parent and are treated as
        // top-level.
        if (id != row.end() && id->is_string() && key != row.end() && key->is_string())
            keys[id->get<std::string>()] = key->get<std::string>();
    }
    return keys;
}

// Sorts first and then groups children under their parents. With C (order 1), B (order 5, child of
// A) and A (order 10), sorting gives C, B, A and grouping gives C, A, B. The result has exactly
// one entry for each row.
std::vector<EmailLabel> labels_from_rows(const std::vector<nlohmann::json>& rows) {
    const auto keys = index_label_keys_by_id(rows);
    std::vector<EmailLabel> labels;
    labels.reserve(rows.size());
    for (const auto& row : rows) {
        std::optional<std::string> parent;
        if (row.is_object()) {
            if (auto p = row.find("parent_id"); p != row.end() && p->is_string()) {
                if (auto found = keys.find(p->get<std::string>()); found != keys.end())
                    parent = found->second;
            }
        }
        labels.push_back(label_from_row(row, std::move(parent)));
    }
    // Labels with equal order and name keep the order in which the gateway sent them, because the
    // sort is stable.
    std::stable_sort(labels.begin(), labels.end(), [](const EmailLabel& a, const EmailLabel& b) {
        if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
        return a.name < b.name;
    });
    std::vector<EmailLabel> ordered;
    ordered.reserve(labels.size());
    std::vector<bool> placed(labels.size(), false);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i].parent_key) continue;
        ordered.push_back(labels[i]);
        placed[i] = true;
        // The whole list is searched, not just the part after the parent, because a child with a
        // smaller sort order stands before it. Children keep their sorted order among themselves.
        for (std::size_t j = 0; j < labels.size(); ++j) {
            // The placed check matters when two top-level labels share a key: without it their
            // children would be listed twice.
            if (labels[j].parent_key && *labels[j].parent_key == labels[i].key && !placed[j]) {
                ordered.push_back(labels[j]);
                placed[j] = true;
            }
        }
    }
    // Grandchildren end up here, as do labels that name each other as parent, so none is lost.
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (!placed[i]) ordered.push_back(labels[i]);
    return ordered;
}

ApiResult<std::vector<EmailLabel>> fetch_team_labels(const RequestContext& context) {
    auto rows = select_or_reply(context, "email_labels", catalogue_query(context));
    if (!rows) return refuse(std::move(rows.error()));
    return labels_from_rows(*rows);
}

ApiResult<std::vector<EmailLabel>> fetch_team_labels_cached(const RequestContext& context) {
    // The profile is part of the key, so rows read in one profile's context are not reused for
    // another.
    const std::string key = "label|" + context.team_id + "|" + context.profile_id;
    auto cached = gateway_cache_get(context.tables->cache, key, kLabelMemoAge);
    if (cached.value) {
        std::vector<nlohmann::json> rows;
        // A cached value that is not an array gives an empty catalogue, not a failure.
        if (cached.value->is_array()) rows.assign(cached.value->begin(), cached.value->end());
        return labels_from_rows(rows);
    }
    auto rows = select_or_reply(context, "email_labels", catalogue_query(context));
    if (!rows) return refuse(std::move(rows.error()));
    // The generation is the one seen at the lookup, before the gateway was asked; one taken now
    // would tie the rows to a later moment than their read. Failures return earlier and are not
    // cached.
    gateway_cache_put(context.tables->cache, key, cached.generation, nlohmann::json(*rows));
    return labels_from_rows(*rows);
}

// The profile list is left out, so the reader learns that a label is restricted but not to whom. A
// top-level label gets a null parentKey.
nlohmann::json label_brief_json(const EmailLabel& label) {
    return {{"key", label.key},
            {"name", label.name},
            {"color", label.color},
            {"restricted", label.visibility == "members"},
            {"parentKey", label.parent_key ? nlohmann::json(*label.parent_key) : nlohmann::json()}};
}

nlohmann::json label_detail_json(const EmailLabel& label) {
    return {{"key", label.key},
            {"name", label.name},
            {"color", label.color},
            {"description", label.description},
            {"examples", label.examples},
            {"enabled", label.enabled},
            {"allowOverlap", label.allow_overlap},
            {"visibility", label.visibility},
            {"visibleProfileIds", label.visible_profile_ids},
            {"sortOrder", label.sort_order},
            {"parentKey", label.parent_key ? nlohmann::json(*label.parent_key) : nlohmann::json()}};
}

// This only flags the label: the full form is returned even when the profile may not see it.
nlohmann::json label_detail_json_for_viewer(const EmailLabel& label, std::string_view profile_id) {
    nlohmann::json out = label_detail_json(label);
    out["selfVisible"] = label_visible_to(label, profile_id);
    return out;
}

std::string new_label_key() {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string uuid = new_uuid_v4();
    std::string key = "c_";
    std::size_t pos = 0;
    // Setting bit 0x20 lowers a letter, so hex digits in either case are read alike.
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    while (key.size() < 10) {
        // The UUID's groups have an even number of digits, so a hyphen can only stand at the start
        // of a pair. Eight rounds use up its first three groups.
        if (uuid[pos] == '-') ++pos;
        const int byte = hex(uuid[pos]) * 16 + hex(uuid[pos + 1]);
        pos += 2;
        // Each byte picks one character: "7f" is 127, and 127 % 36 = 19 gives "t".
        key.push_back(kAlphabet[static_cast<std::size_t>(byte) % kAlphabet.size()]);
    }
    return key;
}

std::int64_t next_label_sort_order(const std::vector<EmailLabel>& catalogue) {
    // front() below needs at least one label.
    if (catalogue.empty()) return 10;
    std::int64_t largest = catalogue.front().sort_order;
    // The whole list is compared because its last entry need not have the largest order, as
    // children follow their parents. A largest of 40 gives 50, and -5 gives 10.
    for (const auto& label : catalogue) largest = std::max(largest, label.sort_order);
    return std::max<std::int64_t>(largest, 0) + 10;
}

// Keys are tried across the whole list before any name, so a later label with the key "c_x" beats
// an earlier one named "c_x". The result is a pointer from the caller's list, whose entries must
// not be null.
const EmailLabel* find_label_by_key_or_name(const std::vector<const EmailLabel*>& labels,
                                            std::string_view text) {
    if (text.empty()) return nullptr;
    for (const EmailLabel* label : labels)
        if (label->key == text) return label;
    const std::string lowered = unicode_lower(text);
    for (const EmailLabel* label : labels)
        if (unicode_lower(label->name) == lowered) return label;
    return nullptr;
}

// Each row is copied, so the map does not depend on the caller's rows staying alive.
std::map<std::string, nlohmann::json> index_rows_by_id(const std::vector<nlohmann::json>& rows) {
    std::map<std::string, nlohmann::json> out;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        if (auto id = row.find("id"); id != row.end() && id->is_string())
            out.insert_or_assign(id->get<std::string>(), row);
    }
    return out;
}

std::vector<std::string> strip_leading_at(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        const auto start = text.find_first_not_of('@');
        // A text made up only of "@" becomes empty but keeps its place, so positions still match
        // the input.
        out.push_back(start == std::string::npos ? std::string() : text.substr(start));
    }
    return out;
}

std::vector<std::string> unique_trimmed_strings(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    std::unordered_set<std::string> seen;
    for (const auto& element : value) {
        if (!element.is_string()) continue;
        std::string text(trim_unicode_space(element.get_ref<const std::string&>()));
        // The set takes its own copy of the text, which leaves the local one free to be moved into
        // the result.
        if (text.empty() || !seen.insert(text).second) continue;
        out.push_back(std::move(text));
    }
    return out;
}

nlohmann::json take_json_field(const nlohmann::json& value, std::string_view name) {
    // Each step goes one level deeper: [[{"a": 1}]] with the name "a" gives 1. An object without
    // the member comes back whole, so the caller cannot tell from the call alone whether it was
    // found.
    const nlohmann::json* current = &value;
    while (current->is_array() && current->size() == 1) current = &(*current)[0];
    if (current->is_object()) {
        if (auto it = current->find(name); it != current->end()) return *it;
    }
    return *current;
}

}  // namespace corvane
