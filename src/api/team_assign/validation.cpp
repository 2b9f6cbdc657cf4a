/*
 * Turns the JSON body of a rule create or update into checked, normalised values without touching
 * the gateway. read_assign_rule_body tests the keys one after another and leaves at the first bad
 * one with a 400, using read_trimmed_string_list for both text lists. In the result an absent key
 * stays an empty optional while an empty array becomes a present empty list, so an update can tell
 * keeping a list from clearing it.
 */
#include "api/team_assign/validation.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::string_view kValidationNameRefused = "名称须为 1～80 个字";
constexpr std::string_view kKindsRefused = "至少选择 1 类邮件（分类或插件）";
constexpr std::size_t kMaxListed = 50;
constexpr std::size_t kMaxChannels = 10;

ApiError validation_refused(std::string_view message) {
    return api_error_with_status(400, message);
}

// Tests the type first, because get_ref throws on a value that is not a string, and demands the 36
// characters of the hyphenated form besides is_uuid.
bool is_uuid_text(const nlohmann::json& value) {
    return value.is_string() && value.get_ref<const std::string&>().size() == 36 &&
           is_uuid(value.get_ref<const std::string&>());
}

}  // namespace

ApiResult<std::optional<std::vector<std::string>>> read_trimmed_string_list(const nlohmann::json& body,
                                                                            const char* key) {
    if (!body.is_object() || !body.contains(key)) return std::optional<std::vector<std::string>>();
    const nlohmann::json& value = body[key];
    // The size is tested before repeats are dropped, so 51 copies of one text are refused.
    if (!value.is_array() || value.size() > kMaxListed)
        return refuse(validation_refused(kKindsRefused));
    std::vector<std::string> texts;
    for (const nlohmann::json& element : value) {
        if (!element.is_string()) return refuse(validation_refused(kKindsRefused));
        const std::string_view trimmed = trim_space_and_bom(element.get_ref<const std::string&>());
        if (trimmed.empty()) return refuse(validation_refused(kKindsRefused));
        if (std::find(texts.begin(), texts.end(), trimmed) == texts.end()) texts.emplace_back(trimmed);
    }
    return std::optional<std::vector<std::string>>(std::move(texts));
}

ApiResult<AssignRuleInput> read_assign_rule_body(const nlohmann::json& body, AssignRuleBodyMode mode) {
    const bool create = mode == AssignRuleBodyMode::create;
    AssignRuleInput input;
    // A key holding null yields a pointer to that null, not nullptr, so the type tests below
    // refuse it instead of treating it as absent.
    auto field = [&](const char* key) -> const nlohmann::json* {
        if (!body.is_object()) return nullptr;
        const auto it = body.find(key);
        return it == body.end() ? nullptr : &*it;
    };
    if (const nlohmann::json* name = field("name")) {
        if (!name->is_string()) return refuse(validation_refused(kValidationNameRefused));
        const std::string_view trimmed = trim_space_and_bom(name->get_ref<const std::string&>());
        // A character outside the Basic Multilingual Plane takes two UTF-16 units: 41 of them make
        // 82 and are refused.
        if (trimmed.empty() || utf16_length(trimmed) > kAssignRuleNameMaxUnits)
            return refuse(validation_refused(kValidationNameRefused));
        input.name = std::string(trimmed);
    } else if (create) {
        return refuse(validation_refused(kValidationNameRefused));
    }
    if (const nlohmann::json* enabled = field("enabled")) {
        if (!enabled->is_boolean()) return refuse(validation_refused("enabled 须为布尔值"));
        input.enabled = enabled->get<bool>();
    }
    auto apps = read_trimmed_string_list(body, "appIds");
    if (!apps) return refuse(std::move(apps.error()));
    input.app_ids = std::move(*apps);
    auto labels = read_trimmed_string_list(body, "labelKeys");
    if (!labels) return refuse(std::move(labels.error()));
    input.label_keys = std::move(*labels);
    // Only a create can be judged from the body alone; update_team_assign_rule makes this test
    // itself, counting the stored lists for absent keys.
    if (create && (!input.app_ids || input.app_ids->empty()) && (!input.label_keys || input.label_keys->empty()))
        return refuse(validation_refused(kKindsRefused));
    if (const nlohmann::json* priority = field("priority")) {
        // Integer-typed numbers only: 10.0 and 1e2 are floats.
        std::optional<std::int64_t> value;
        // The parser stores 10 as unsigned and -5 as signed, and is_number_integer holds for both.
        // Unsigned values are bounded before the cast, since 2^63 or more would turn negative as
        // int64; -5 becomes a value here and fails the range test.
        if (priority->is_number_integer() && !priority->is_number_unsigned()) value = priority->get<std::int64_t>();
        if (priority->is_number_unsigned() && priority->get<std::uint64_t>() <= 100000)
            value = static_cast<std::int64_t>(priority->get<std::uint64_t>());
        if (!value || *value < 0 || *value > 100000)
            return refuse(validation_refused("priority 无效"));
        input.priority = *value;
    }
    if (const nlohmann::json* assignee = field("assigneeProfileId")) {
        if (!is_uuid_text(*assignee)) return refuse(validation_refused("负责人无效"));
        // update_team_assign_rule compares this text with the stored id exactly, so the case is
        // levelled here.
        input.assignee_profile_id = ascii_lower(assignee->get_ref<const std::string&>());
    } else if (create) {
        return refuse(validation_refused("负责人无效"));
    }
    if (const nlohmann::json* channels = field("webhookChannelIds")) {
        if (!channels->is_array() || channels->size() > kMaxChannels)
            return refuse(validation_refused(kAssignRuleChannelsRefused));
        std::vector<std::string> ids;
        for (const nlohmann::json& channel : *channels) {
            if (!is_uuid_text(channel))
                return refuse(validation_refused(kAssignRuleChannelsRefused));
            const std::string& id = channel.get_ref<const std::string&>();
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        // An empty array still sets the field, which makes an update remove the rule's links.
        input.webhook_channel_ids = std::move(ids);
    }
    return input;
}

}  // namespace corvane
