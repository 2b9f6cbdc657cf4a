/*
 * Maps label texts onto catalogue keys, adds a proposed label to the catalogue and writes a mail's
 * labels as one line. normalize_ai_labels does its work in a fixed order: match, remove repeats,
 * drop parents, look for a label that must stand alone, then cut to the limit. insert_email_label
 * reads the catalogue, looks for the name, checks the size and only then writes, with a second
 * read when the gateway reports a duplicate. Nothing is remembered between calls.
 */
#include "api/labels/ai_labels.h"

#include <algorithm>

#include "api/label_ai/label_ai.h"
#include "api/labels/visibility.h"
#include "base/unicode.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::size_t kMostAiLabels = 3;
// Disabled labels count towards this limit too, since fetch_team_labels returns them.
constexpr std::size_t kAiLabelsMostLabels = 100;

}  // namespace

std::vector<std::string> normalize_ai_labels(const std::vector<std::string>& texts,
                                             const std::vector<EmailLabel>& catalogue) {
    // These pointers refer to the caller's catalogue, which must stay unchanged while they are in
    // use. With disabled labels left out beforehand, one of them cannot take a match from an
    // enabled label of the same name.
    std::vector<const EmailLabel*> enabled;
    for (const auto& label : catalogue)
        if (label.enabled) enabled.push_back(&label);

    std::vector<std::string> keys;
    for (const auto& raw : texts) {
        const std::string_view text = trim_unicode_space(raw);
        if (text.empty()) continue;
        const EmailLabel* match = find_label_by_key_or_name(enabled, text);
        if (match == nullptr) continue;
        // Repeats are checked on the matched key, not on the text, because a label's key and its
        // name may both be listed.
        if (std::find(keys.begin(), keys.end(), match->key) == keys.end()) keys.push_back(match->key);
    }

    // A child says more than its parent: keep a key only when no other listed label hangs under it.
    std::vector<std::string> leaves = drop_parent_label_keys(keys, catalogue);

    // This runs before the cut below, so a label that must stand alone wins even from fourth
    // place: a, b, c, d with d alone gives d. Cutting first would lose it.
    for (const auto& key : leaves) {
        const bool alone = std::any_of(enabled.begin(), enabled.end(), [&](const EmailLabel* label) {
            return label->key == key && !label->allow_overlap;
        });
        if (alone) return {key};
    }
    if (leaves.size() > kMostAiLabels) leaves.resize(kMostAiLabels);
    return leaves;
}

// Keys that the catalogue lacks pass through, and the list is neither shortened nor cleared of
// parents here.
std::vector<std::string> enforce_label_overlap(const std::vector<std::string>& keys,
                                               const std::vector<EmailLabel>& catalogue) {
    for (const auto& key : keys) {
        const bool alone = std::any_of(catalogue.begin(), catalogue.end(), [&](const EmailLabel& label) {
            return label.key == key && !label.allow_overlap;
        });
        if (alone) return {key};
    }
    return keys;
}

// Disabled labels match as well, so insert_email_label does not add a second label under the name
// of a disabled one.
std::optional<std::string> find_label_key_by_name(std::string_view name,
                                                  const std::vector<EmailLabel>& catalogue) {
    const std::string lowered = unicode_lower(name);
    for (const auto& label : catalogue)
        if (unicode_lower(label.name) == lowered) return label.key;
    return std::nullopt;
}

ApiResult<std::optional<std::string>> insert_email_label(const RequestContext& context,
                                                         const std::string& team_id,
                                                         const std::string& name,
                                                         const std::string& description) {
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return refuse(std::move(catalogue.error()));
    // The name is looked up before the size is checked, so a full catalogue still answers with the
    // key of an existing label.
    if (auto existing = find_label_key_by_name(name, *catalogue)) return existing;
    // A success holding no key means that nothing was added; a gateway failure is returned as a
    // refusal instead.
    if (catalogue->size() >= kAiLabelsMostLabels) return std::optional<std::string>();

    // The null parent_id makes the new label top-level when labels_from_rows reads it back.
    const nlohmann::json row = {{"organization_id", context.organization_id},
                                {"team_id", team_id},
                                {"key", new_label_key()},
                                {"parent_id", nullptr},
                                {"name", name},
                                {"description", description},
                                {"examples", ""},
                                {"color", "violet"},
                                {"enabled", true},
                                {"allow_overlap", true},
                                {"visibility", "everyone"},
                                {"visible_profile_ids", nlohmann::json::array()},
                                {"sort_order", next_label_sort_order(*catalogue)},
                                {"created_by", nullptr},
                                {"updated_by", nullptr}};
    auto written = insert_returning(context, "email_labels", row);
    if (written) {
        // When the gateway returns no rows, the key comes from the row that was sent. Otherwise
        // the stored row decides.
        const nlohmann::json& stored = written->empty() ? row : written->front();
        auto key = stored.is_object() ? stored.find("key") : stored.end();
        if (stored.is_object() && key != stored.end() && key->is_string())
            return std::optional<std::string>(key->get<std::string>());
        return std::optional<std::string>();
    }
    if (!is_duplicate_key_error(written.error())) return refuse(map_gateway_error(written.error()));
    // Another screening run added the same name meanwhile: its label is the one to use.
    auto again = fetch_team_labels(context);
    if (!again) return refuse(std::move(again.error()));
    // The answer holds no key if the second read does not show the name either.
    return find_label_key_by_name(name, *again);
}

std::string label_names_text(const std::vector<EmailLabel>& catalogue,
                             const nlohmann::json& ai_labels, std::string_view profile_id) {
    const auto names = visible_label_name(catalogue, unique_trimmed_strings(ai_labels), profile_id);
    if (names.empty()) return "无";
    std::string text;
    for (const auto& name : names) {
        // The separator goes in front of each name once the line has text, so none trails at the
        // end.
        if (!text.empty()) text += "、";
        text += name;
    }
    return text;
}

}  // namespace corvane
