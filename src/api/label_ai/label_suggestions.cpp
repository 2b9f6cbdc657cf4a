/*
 * Reads the AI's loosely typed JSON answer into label suggestions and writes them back as JSON.
 * `parse_label_suggestions` walks the entries and `parse_suggested_group` builds each one, calling
 * itself once more for sub-labels. One set of claimed names passes through all these calls, so a
 * name goes to whichever entry reaches it first. Unusable optional fields fall back to defaults,
 * while an unusable name drops the entry together with its sub-labels. Sorting comes last because
 * fallback colours follow the order of arrival.
 */
#include "api/label_ai/label_suggestions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "api/send/assembly.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

// Both the accepted colours, matched exactly, and the fallback sequence: reordering it changes the
// colours of labels that came without a known one.
constexpr std::array<std::string_view, 9> kPalette = {"amber", "emerald", "indigo", "rose", "sky",
                                                      "teal",  "orange",  "violet", "slate"};
constexpr std::size_t kTextChars = 500;
constexpr std::size_t kLabelSuggestionsNoteChars = 200;
constexpr std::size_t kLabelSuggestionsMaxExamples = 3;

// The pointer borrows from `value`. A key holding JSON null still gives a non-null pointer, so
// callers check the type as well.
const nlohmann::json* label_suggestions_member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::string_view label_suggestions_text_of(const nlohmann::json& entry, const char* key) {
    const nlohmann::json* value = label_suggestions_member(entry, key);
    return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                  : std::string_view();
}

// Trimming first keeps leading blanks from using up the count; the cut itself may still leave a
// blank at the end.
std::string label_suggestions_trim_cut(std::string_view text, std::size_t count) {
    return first_chars(trim_unicode_space(text), count);
}

// A finite value floored, 0 below zero, the largest unsigned 64-bit integer beyond it.
std::uint64_t clamp_count(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    const double floored = std::floor(value);
    // The bound is 2^64, since the largest 64-bit integer has no exact double and casting a value
    // of 2^64 or more would be undefined.
    if (floored >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(floored);
}

std::uint64_t read_count(const nlohmann::json* count) {
    if (count == nullptr) return 0;
    // Read directly because a double would round integers above 2^53.
    if (count->is_number_unsigned()) return count->get<std::uint64_t>();
    if (count->is_number()) return clamp_count(count->get<double>());
    if (!count->is_string()) return 0;
    std::string_view text = trim_unicode_space(count->get_ref<const std::string&>());
    // `from_chars` rejects a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Decimal digits only: from_chars would also read "inf" and "nan", which give 0 anyway.
    double value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value,
                                               std::chars_format::general);
    // The whole text must be a number: "12.7" gives 12 and "1e3" gives 1000, but "12 mails" gives
    // 0, as does a number out of double's range.
    if (failed != std::errc() || end != text.data() + text.size()) return 0;
    return clamp_count(value);
}

std::vector<std::string> read_examples(const nlohmann::json* examples) {
    std::vector<std::string> kept;
    if (examples == nullptr || !examples->is_array()) return kept;
    for (const nlohmann::json& example : *examples) {
        // The limit counts kept examples, so non-strings, blanks and duplicates take no place.
        if (kept.size() == kLabelSuggestionsMaxExamples) break;
        if (!example.is_string()) continue;
        std::string text =
            label_suggestions_trim_cut(example.get_ref<const std::string&>(), kTextChars);
        // Compared after the cut: texts differing only beyond it count as duplicates.
        if (text.empty() || std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
        kept.push_back(std::move(text));
    }
    return kept;
}

}  // namespace

nlohmann::ordered_json label_suggestion_json(const LabelSuggestion& suggestion) {
    nlohmann::ordered_json out;
    out["name"] = suggestion.name;
    out["description"] = suggestion.description;
    out["color"] = suggestion.color;
    out["count"] = suggestion.count;
    out["examples"] = suggestion.examples;
    out["recommended"] = suggestion.recommended;
    out["note"] = suggestion.note;
    out["children"] = nlohmann::ordered_json::array();
    for (const LabelSuggestion& child : suggestion.children)
        out["children"].push_back(label_suggestion_json(child));
    return out;
}

std::optional<LabelSuggestion> parse_suggested_group(const nlohmann::json& entry,
                                                     std::unordered_set<std::string>& used,
                                                     std::size_t palette_index, bool sub_label) {
    const std::string unsplit =
        replace_either_char(label_suggestions_text_of(entry, "name"), U',', U'，', " ");
    // The second trim removes a blank left at the cut: 19 letters, a comma and more text end as
    // the 19 letters.
    std::string name(trim_unicode_space(first_chars(trim_unicode_space(unsplit), kSuggestionNameChars)));
    if (name.empty()) return std::nullopt;
    // Claimed in its shortened form, so long names with the same first 20 characters collide. A
    // sub-label can also take a name from a later top-level label.
    if (!used.insert(unicode_lower(name)).second) return std::nullopt;

    LabelSuggestion suggestion;
    suggestion.name = std::move(name);
    const std::string_view color = label_suggestions_text_of(entry, "color");
    const bool in_palette = std::find(kPalette.begin(), kPalette.end(), color) != kPalette.end();
    // The index wraps: 9 gives "amber" again. A parent at index 2 falls back to "indigo", its
    // first two kept sub-labels to "rose" and "sky".
    suggestion.color = std::string(in_palette ? color : kPalette[palette_index % kPalette.size()]);
    if (!sub_label) {
        if (const nlohmann::json* children = label_suggestions_member(entry, "children");
            children != nullptr && children->is_array()) {
            // The cap counts entries visited, not kept: with two unusable names among the first
            // ten, eight remain even if more follow.
            const std::size_t visited = std::min(children->size(), kSuggestionMaxChildren);
            for (std::size_t i = 0; i < visited; ++i) {
                auto child = parse_suggested_group((*children)[i], used,
                                                   palette_index + 1 + suggestion.children.size(), true);
                if (child) suggestion.children.push_back(std::move(*child));
            }
        }
    }
    suggestion.examples = read_examples(label_suggestions_member(entry, "examples"));
    suggestion.count = read_count(label_suggestions_member(entry, "count"));
    suggestion.description =
        label_suggestions_trim_cut(label_suggestions_text_of(entry, "description"), kTextChars);
    const nlohmann::json* recommended = label_suggestions_member(entry, "recommended");
    // Only a JSON false clears it; a missing value, null, 0 or the text "false" leaves the label
    // recommended.
    suggestion.recommended = !(recommended != nullptr && recommended->is_boolean() && !recommended->get<bool>());
    suggestion.note = label_suggestions_trim_cut(label_suggestions_text_of(entry, "note"),
                                                 kLabelSuggestionsNoteChars);
    return suggestion;
}

bool suggestion_order_less(const LabelSuggestion& a, const LabelSuggestion& b) {
    // Equal items must compare false both ways, as the sort requires a strict ordering.
    if (a.recommended != b.recommended) return a.recommended;
    return a.count > b.count;
}

void sort_label_suggestions(std::vector<LabelSuggestion>& suggestions) {
    std::stable_sort(suggestions.begin(), suggestions.end(), suggestion_order_less);
}

ApiResult<std::vector<LabelSuggestion>> parse_label_suggestions(const nlohmann::json& data) {
    const nlohmann::json* entries = label_suggestions_member(data, "groups");
    // An empty "groups" array does not fall back to "suggestions"; it ends in the refusal below.
    if (entries == nullptr || !entries->is_array())
        entries = label_suggestions_member(data, "suggestions");
    std::vector<LabelSuggestion> kept;
    if (entries != nullptr && entries->is_array()) {
        std::unordered_set<std::string> used;
        const std::size_t visited = std::min(entries->size(), kSuggestionMaxLabels);
        for (std::size_t i = 0; i < visited; ++i)
            if (auto item = parse_suggested_group((*entries)[i], used, kept.size(), false))
                kept.push_back(std::move(*item));
    }
    if (kept.empty()) return refuse(api_error_with_status(502, "AI 没有给出分类建议，请再试一次"));
    sort_label_suggestions(kept);
    return kept;
}

}  // namespace corvane
