/*
 * Checks and cleans the editable fields of a label, answering the first broken rule with an error.
 * validate_label_fields turns the request body into a patch of the given fields. Visibility and
 * parent are then settled against the stored values and the catalogue, since the body alone cannot
 * decide them. A name clash gets the same 409 text whether it is found in the catalogue or
 * reported by the write. Nothing here calls the gateway or keeps state between calls.
 */
#include "api/labels/field_rules.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

// Matching is exact, so "Rose" is refused.
constexpr std::array<std::string_view, 9> kLabelColors = {
    "rose", "orange", "amber", "emerald", "teal", "sky", "indigo", "violet", "slate"};

ApiError field_rules_bad(std::string_view message) { return api_error_with_status(400, message); }

}  // namespace

ApiResult<LabelFieldPatch> validate_label_fields(const nlohmann::json& body) {
    LabelFieldPatch patch;
    // A body that is not an object gives an empty patch, not an error.
    if (!body.is_object()) return patch;
    auto member = [&](const char* name) -> const nlohmann::json* {
        auto it = body.find(name);
        return it == body.end() ? nullptr : &*it;
    };
    if (const auto* name = member("name")) {
        if (!name->is_string()) return refuse(field_rules_bad("分类名应当是文字"));
        std::string trimmed(trim_unicode_space(name->get_ref<const std::string&>()));
        if (trimmed.empty()) return refuse(field_rules_bad("请填写分类名"));
        // Length is counted in characters after trimming, so a name of 20 Chinese characters
        // passes although it takes 60 bytes in UTF-8.
        if (char_count(trimmed) > kLabelNameMax)
            return refuse(field_rules_bad(fmt::format("分类名最多 {} 个字", kLabelNameMax)));
        // The full-width comma takes several bytes, so it is searched for as a string and not as a
        // single char.
        if (trimmed.find(',') != std::string::npos || trimmed.find("，") != std::string::npos)
            return refuse(field_rules_bad("分类名里不能有逗号"));
        patch.name = std::move(trimmed);
    }
    // Unlike the name, a description may be empty, which lets a request clear it.
    if (const auto* description = member("description")) {
        if (!description->is_string()) return refuse(field_rules_bad("说明应当是文字"));
        std::string trimmed(trim_unicode_space(description->get_ref<const std::string&>()));
        if (char_count(trimmed) > kLabelDescriptionMax)
            return refuse(
                field_rules_bad(fmt::format("给 AI 的说明最多 {} 字", kLabelDescriptionMax)));
        patch.description = std::move(trimmed);
    }
    if (const auto* examples = member("examples")) {
        if (!examples->is_string()) return refuse(field_rules_bad("正例应当是文字"));
        patch.examples = clip_label_examples(examples->get_ref<const std::string&>());
    }
    if (const auto* color = member("color")) {
        if (!color->is_string() ||
            std::find(kLabelColors.begin(), kLabelColors.end(), color->get<std::string>()) ==
                kLabelColors.end())
            return refuse(field_rules_bad("请选择分类颜色"));
        patch.color = color->get<std::string>();
    }
    if (const auto* enabled = member("enabled")) {
        if (!enabled->is_boolean()) return refuse(field_rules_bad("“启用”的取值不对"));
        patch.enabled = enabled->get<bool>();
    }
    if (const auto* overlap = member("allowOverlap")) {
        if (!overlap->is_boolean())
            return refuse(field_rules_bad("“允许与其他分类同时命中”的取值不对"));
        patch.allow_overlap = overlap->get<bool>();
    }
    if (const auto* visibility = member("visibility")) {
        // Comparing the JSON value with a text is false for other types, so this also serves as
        // the type check before the value is read as a string.
        if (*visibility != "everyone" && *visibility != "members")
            return refuse(field_rules_bad("请选择可见范围"));
        patch.visibility = visibility->get<std::string>();
    }
    if (const auto* ids = member("visibleProfileIds")) {
        if (!ids->is_array() ||
            std::any_of(ids->begin(), ids->end(), [](const auto& id) { return !id.is_string(); }))
            return refuse(field_rules_bad("可见成员的取值不对"));
        // An empty list passes here; it is refused later, and only when the label ends up visible
        // to chosen members.
        patch.visible_profile_ids = unique_trimmed_strings(*ids);
    }
    return patch;
}

std::string clip_label_examples(std::string_view text) {
    std::string joined;
    std::size_t lines = 0;
    std::size_t start = 0;
    // Only kept lines are counted, so blank lines do not use up the limit of ten.
    while (start <= text.size() && lines < kLabelExampleLinesMax) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim_unicode_space(text.substr(start, end - start));
        if (!line.empty()) {
            if (lines > 0) joined.push_back('\n');
            joined.append(line);
            ++lines;
        }
        start = end + 1;
    }
    if (char_count(joined) <= kLabelExamplesMax) return joined;
    // The cut may fall inside a line, so what follows the last break is dropped. Three lines of
    // 900 characters join to 2,702; the cut at 2,000 leaves 198 characters of the third, and the
    // first two lines remain.
    const std::string head = first_chars(joined, kLabelExamplesMax);
    const std::size_t last = head.rfind('\n');
    return last == std::string::npos ? std::string() : head.substr(0, last);
}

LabelFieldPatch restrict_ai_adjust_fields(LabelFieldPatch patch, bool keep_color) {
    // Fields are copied into a fresh patch, so one added to the struct later stays out until it is
    // copied here.
    LabelFieldPatch kept;
    kept.name = std::move(patch.name);
    kept.description = std::move(patch.description);
    if (keep_color) kept.color = std::move(patch.color);
    return kept;
}

ApiResult<std::pair<std::string, std::vector<std::string>>> resolve_label_visibility(
    const LabelFieldPatch& patch, const std::string& current_visibility,
    const std::vector<std::string>& current_profile_ids, std::string_view profile_id) {
    const std::string visibility = patch.visibility.value_or(current_visibility);
    if (visibility == "everyone")
        return std::pair<std::string, std::vector<std::string>>{"everyone", {}};
    // Switching to members without a list reuses the stored one, and the checks below apply to it
    // just as to a given list.
    std::vector<std::string> ids = patch.visible_profile_ids.value_or(current_profile_ids);
    if (ids.empty()) return refuse(field_rules_bad("指定成员可见时，至少要选一个人"));
    // The listing offers the signed-in user as the only member to pick.
    for (const auto& id : ids)
        if (id != profile_id)
            return refuse(field_rules_bad("可见成员里有人已经不在本团队，请刷新后重选"));
    return std::pair{visibility, std::move(ids)};
}

ApiResult<std::optional<EmailLabel>> resolve_label_parent(const std::vector<EmailLabel>& catalogue,
                                                          const nlohmann::json& parent_key,
                                                          std::optional<std::string_view> own_key) {
    if (parent_key.is_null()) return std::optional<EmailLabel>();
    if (!parent_key.is_string()) return refuse(field_rules_bad("上级分类不对"));
    const std::string& key = parent_key.get_ref<const std::string&>();
    if (key.empty()) return std::optional<EmailLabel>();
    auto parent = std::find_if(catalogue.begin(), catalogue.end(),
                               [&](const EmailLabel& label) { return label.key == key; });
    if (parent == catalogue.end()) return refuse(field_rules_bad("上级分类不存在，请刷新后重选"));
    // Together with the children check below this keeps the tree at two levels: if X has the child
    // Y, putting X under Z would make Y a third level.
    if (parent->parent_key) return refuse(field_rules_bad("只能归到一级分类下面"));
    if (own_key) {
        if (key == *own_key) return refuse(field_rules_bad("不能把分类归到自己下面"));
        const bool has_children = std::any_of(catalogue.begin(), catalogue.end(), [&](const auto& l) {
            return l.parent_key && *l.parent_key == *own_key;
        });
        if (has_children)
            return refuse(field_rules_bad("这个分类下面还有子分类，不能再归到别的分类下面"));
    }
    return std::optional<EmailLabel>(*parent);
}

bool label_name_taken(const std::vector<EmailLabel>& catalogue, std::string_view name,
                      std::optional<std::string_view> own_key) {
    const std::string lowered = unicode_lower(name);
    return std::any_of(catalogue.begin(), catalogue.end(), [&](const EmailLabel& label) {
        // The label's own entry is passed over, so it can be saved under its present name or with
        // just its letter case changed.
        return (!own_key || label.key != *own_key) && unicode_lower(label.name) == lowered;
    });
}

ApiError duplicate_label_name_error(std::string_view name) {
    return api_error_with_status(409, fmt::format("已经有叫「{}」的分类了，换个名字", name));
}

ApiError map_label_write_error(GatewayError error, const std::optional<std::string>& name) {
    // This covers a name that was stored after the catalogue was read. Without a name in the write
    // there is none to quote, so the general mapping answers.
    if (name && is_duplicate_key_error(error)) return duplicate_label_name_error(*name);
    return map_gateway_error(std::move(error));
}

}  // namespace corvane
