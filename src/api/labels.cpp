/*
 * Turns gateway rows into EmailLabel records and uses them to decide whether a profile may see a
 * mail. A caller first gets the catalogue from fetch_team_labels, which sends its rows through
 * labels_from_rows and label_from_row, and then passes it to load_email_labels_for_visibility for
 * a given mail. That function reads the mail's ai_labels and leaves the decision to
 * labels_visible_to. Gateway failures travel back as refusals, apart from the true or false
 * answer. The catalogue is not kept here, so the caller owns it.
 */
#include "api/labels.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/unicode.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// The match is exact, so "Sky" with a capital letter reads as the record's default colour.
constexpr std::array<std::string_view, 9> kColours{"sky",    "rose",   "teal",   "amber",  "slate",
                                                   "violet", "orange", "indigo", "emerald"};

// A missing column, a null and a number all give the empty text, so one odd column does not cost
// the whole row.
std::string text_or_empty(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool any_members_only(std::span<const EmailLabel> catalogue) {
    return std::any_of(catalogue.begin(), catalogue.end(),
                       [](const EmailLabel& label) { return label.visibility == "members"; });
}

}  // namespace

std::vector<std::string> unique_trimmed_strings(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (!item.is_string()) continue;
        // The view points into the item's own string and is copied only when the text is kept: ["
        // a ", "a", 3, "b"] gives a and b.
        const std::string_view trimmed = trim_unicode_space(item.get_ref<const std::string&>());
        if (trimmed.empty() || std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
        out.emplace_back(trimmed);
    }
    return out;
}

EmailLabel label_from_row(const nlohmann::json& row, std::optional<std::string> parent_key) {
    EmailLabel label;
    if (!row.is_object()) return label;
    label.id = text_or_empty(row, "id");
    label.key = text_or_empty(row, "key");
    label.name = text_or_empty(row, "name");
    label.description = text_or_empty(row, "description");
    label.examples = text_or_empty(row, "examples");
    const std::string colour = text_or_empty(row, "color");
    if (std::find(kColours.begin(), kColours.end(), colour) != kColours.end()) label.color = colour;
    if (auto it = row.find("enabled"); it != row.end() && it->is_boolean())
        label.enabled = it->get<bool>();
    if (auto it = row.find("allow_overlap"); it != row.end() && it->is_boolean())
        label.allow_overlap = it->get<bool>();
    if (auto it = row.find("visible_profile_ids"); it != row.end())
        label.visible_profile_ids = unique_trimmed_strings(*it);
    // The profile list must be filled before this test. A "members" row with an empty list keeps
    // the default visibility.
    if (text_or_empty(row, "visibility") == "members" && !label.visible_profile_ids.empty())
        label.visibility = "members";
    if (auto it = row.find("sort_order");
        it != row.end() && (it->is_number_integer() || it->is_number_unsigned())) {
        // A signed 64-bit value cannot hold 9223372036854775808 and would turn negative, moving
        // the label to the front, so such a number becomes 0.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            label.sort_order = 0;
        } else {
            label.sort_order = it->get<std::int64_t>();
        }
    }
    label.parent_key = std::move(parent_key);
    return label;
}

std::vector<EmailLabel> labels_from_rows(std::span<const nlohmann::json> rows) {
    // The ids are collected in a pass of their own because a child row may come before its parent.
    // When an id repeats, emplace keeps the key of the first row.
    std::unordered_map<std::string, std::string> key_by_id;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        const std::string id = text_or_empty(row, "id");
        if (!id.empty()) key_by_id.emplace(id, text_or_empty(row, "key"));
    }
    std::vector<EmailLabel> labels;
    labels.reserve(rows.size());
    for (const auto& row : rows) {
        std::optional<std::string> parent;
        if (row.is_object()) {
            if (auto it = row.find("parent_id"); it != row.end() && it->is_string()) {
                if (auto found = key_by_id.find(it->get<std::string>()); found != key_by_id.end())
                    parent = found->second;
            }
        }
        labels.push_back(label_from_row(row, std::move(parent)));
    }
    return labels;
}

ApiResult<std::vector<EmailLabel>> fetch_team_labels(const RequestContext& context) {
    GatewayQuery query = scope_filter(context);
    // A column left out of this list reads as its field's default without an error. The order is
    // asked for here because labels_from_rows keeps the rows as they come.
    query
        .query_param("select",
                     "id,key,name,description,examples,color,enabled,allow_overlap,visibility,"
                     "visible_profile_ids,sort_order,parent_id")
        .query_order("sort_order.asc")
        .query_param_number("limit", 500);
    auto rows = select_or_reply(context, "email_labels", query);
    if (!rows) return refuse(std::move(rows.error()));
    return labels_from_rows(*rows);
}

bool labels_visible_to(std::span<const EmailLabel> catalogue, const nlohmann::json& ai_labels,
                       std::string_view profile_id) {
    for (const std::string& key : unique_trimmed_strings(ai_labels)) {
        auto label = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const EmailLabel& l) { return l.key == key; });
        // One restricted label is enough to hide the mail. With keys a (everyone) and b (members,
        // listing p1), profile p2 passes a and fails at b.
        if (label == catalogue.end() || label->visibility != "members") continue;
        const auto& viewers = label->visible_profile_ids;
        if (std::find(viewers.begin(), viewers.end(), profile_id) == viewers.end()) return false;
    }
    return true;
}

ApiResult<bool> load_email_labels_for_visibility(const RequestContext& context,
                                                 std::span<const EmailLabel> catalogue,
                                                 std::string_view mail_id) {
    // Without a members-only label labels_visible_to could only answer true, so the read is saved.
    // True does not prove that the mail exists.
    if (!any_members_only(catalogue) || !is_uuid(mail_id)) return true;
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "ai_labels").query_filter("id", "eq", mail_id);
    auto row = select_one_or_reply(context, "email_messages", query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return true;
    // The shared empty array stands in for an absent column. It also lets both arms of the
    // conditional below be references, so the mail's labels are not copied.
    static const nlohmann::json kNoLabels = nlohmann::json::array();
    auto labels = (*row)->find("ai_labels");
    return labels_visible_to(catalogue, labels == (*row)->end() ? kNoLabels : *labels,
                             context.profile_id);
}

}  // namespace corvane
