/*
 * Works out label and mail visibility by searching the catalogue in memory. label_visible_to is
 * the basic test; the list, name and mail functions apply it to the labels or keys they are given.
 * The last two functions first look for a members-only label and skip their filter or read when
 * there is none. load_email_labels_for_visibility fetches the mail's keys and hands them to
 * labels_visible_to for the verdict.
 */
#include "api/labels/visibility.h"

#include <algorithm>

#include "base/text_filters.h"
#include "base/uuid.h"

namespace corvane {

bool label_visible_to(const EmailLabel& label, std::string_view profile_id) {
    // With any other visibility the id list decides, so an empty list hides the label from
    // everybody.
    return label.visibility == "everyone" ||
           std::find(label.visible_profile_ids.begin(), label.visible_profile_ids.end(),
                     profile_id) != label.visible_profile_ids.end();
}

std::vector<const EmailLabel*> labels_visible_to_profile(const std::vector<EmailLabel>& catalogue,
                                                         std::string_view profile_id) {
    // The pointers refer into the caller's vector, so it must outlive the result and must not be
    // resized or moved from meanwhile.
    std::vector<const EmailLabel*> visible;
    for (const auto& label : catalogue)
        if (label_visible_to(label, profile_id)) visible.push_back(&label);
    return visible;
}

nlohmann::json filter_labels_visible_to_profile(const std::vector<EmailLabel>& catalogue,
                                                std::string_view profile_id) {
    nlohmann::json out = nlohmann::json::array();
    for (const EmailLabel* label : labels_visible_to_profile(catalogue, profile_id))
        out.push_back(label_brief_json(*label));
    return out;
}

std::vector<std::string> visible_label_name(const std::vector<EmailLabel>& catalogue,
                                            const std::vector<std::string>& keys,
                                            std::string_view profile_id) {
    std::vector<std::string> names;
    names.reserve(keys.size());
    // Exactly one entry is pushed per key, so names line up with keys by index, duplicates
    // included.
    for (const auto& key : keys) {
        auto first = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const EmailLabel& label) { return label.key == key; });
        if (first == catalogue.end())
            names.push_back(key);
        else
            names.push_back(label_visible_to(*first, profile_id) ? first->name : "（你看不到的分类）");
    }
    return names;
}

bool labels_visible_to(const std::vector<EmailLabel>& catalogue, const nlohmann::json& ai_labels,
                       std::string_view profile_id) {
    for (const auto& key : unique_trimmed_strings(ai_labels)) {
        auto first = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const EmailLabel& label) { return label.key == key; });
        // One hidden key is enough to hide the mail. With "a" open to everyone and "b" hidden,
        // keys a and b give false, while a and an unknown c give true; no keys give true.
        if (first != catalogue.end() && !label_visible_to(*first, profile_id)) return false;
    }
    return true;
}

std::optional<std::vector<std::pair<std::string, std::string>>> label_visibility_filter(
    const std::vector<EmailLabel>& catalogue, std::string_view profile_id) {
    const bool any_members_only =
        std::any_of(catalogue.begin(), catalogue.end(),
                    [](const EmailLabel& label) { return label.visibility == "members"; });
    if (!any_members_only) return std::nullopt;
    // These characters have a meaning in the LIKE pattern or separate its ids. strip_chars takes
    // three characters, so the second pass repeats '_', which would match any single character. An
    // id "ab_1" gives "%,ab1,%".
    const std::string cleaned = strip_chars(strip_chars(profile_id, '%', ',', '\\'), '_', '_', '_');
    return std::vector<std::pair<std::string, std::string>>{
        {"label_viewers_text.is", "null"},
        {"label_viewers_text.like", "%," + cleaned + ",%"},
    };
}

ApiResult<bool> load_email_labels_for_visibility(const RequestContext& context,
                                                 const std::vector<EmailLabel>& catalogue,
                                                 std::string_view mail_id) {
    const bool any_members_only =
        std::any_of(catalogue.begin(), catalogue.end(),
                    [](const EmailLabel& label) { return label.visibility == "members"; });
    if (!any_members_only || !is_uuid(mail_id)) return true;
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "ai_labels").query_filter("id", "eq", mail_id);
    auto row = select_one_or_reply(context, "email_messages", query);
    // A failed read is passed on as an error and not turned into a yes or no.
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return true;
    // A named constant lets both arms of the conditional below refer to existing objects without
    // copying the labels. A row lacking the column counts as having no labels.
    static const nlohmann::json kNoLabels = nlohmann::json::array();
    auto labels = (*row)->find("ai_labels");
    return labels_visible_to(catalogue, labels == (*row)->end() ? kNoLabels : *labels,
                             context.profile_id);
}

}  // namespace corvane
