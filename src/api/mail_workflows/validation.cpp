/*
 * Turns the body of a workflow write into a checked `MailWorkflowInput`, or into one localized
 * refusal, without asking the gateway. `validate_workflow_body` takes the fields one after another
 * and returns at the first bad one, so a half-filled input never leaves it. Priority alone is
 * converted loosely, through `json_to_number` and, for text, `text_to_number`; both report a value
 * that is no number as NaN instead of an error, and the range check then refuses it. Texts holding
 * "{max}" are filled in from the same constant the check uses, so message and limit stay in step.
 */
#include "api/mail_workflows/validation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Takes the special spellings first, then filters the characters, then parses the digits with the
// sign set aside: " -1e3 " is trimmed, "1e3" parses to 1000 and the result is -1000.
double text_to_number(std::string_view raw) {
    std::string_view text = trim_space_and_bom(raw);
    if (text.empty()) return 0;
    if (text == "Infinity" || text == "+Infinity") return kInfinity;
    if (text == "-Infinity") return -kInfinity;
    // Must run before the parse: `from_chars` also reads "inf" and "nan", which would otherwise
    // come out as numbers here.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
            return kNaN;
    bool negative = false;
    std::string_view body = text;
    // `from_chars` takes no leading "+", so "+5" would fail unless the sign is removed first.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // The sign is read above; a second one at the front is no number.
    if (body.empty() || body.front() == '+' || body.front() == '-') return kNaN;
    double value = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value,
                                        std::chars_format::general);
    // The parser stops at the first character that no longer fits, so a short stop means leftover
    // text: "1-2" ends after "1" and gives NaN, as does "1e". A range error such as "1e999" still
    // consumes everything and passes on to the next test.
    if (end != body.data() + body.size()) return kNaN;
    if (error == std::errc::result_out_of_range) {
        // Past the double range: the script engine gives infinity (or 0 for tiny values).
        value = std::strtod(std::string(body).c_str(), nullptr);
    } else if (error != std::errc()) {
        return kNaN;
    }
    return negative ? -value : value;
}

}  // namespace

double json_to_number(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return 0;
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return value.get<double>();
        case nlohmann::json::value_t::string:
            return text_to_number(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            if (value.empty()) return 0;
            if (value.size() > 1) return kNaN;
            const nlohmann::json& only = value[0];
            if (only.is_null()) return 0;
            // The recursion is one step deep, since neither a number nor a string leads back to
            // this case: ["7"] gives 7.
            if (only.is_number() || only.is_string()) return json_to_number(only);
            // The script engine turns an array into text before reading it, so [true] becomes
            // "true" and is no number, although a bare true gives 1.
            return kNaN;
        }
        default:
            return kNaN;
    }
}

namespace {

const LocalizedText kNameRefused{"名称须为 1～{max} 个字",
                                 "The name must be between 1 and {max} characters"};
const LocalizedText kEnabledRefused{"enabled 须为布尔值", "enabled must be a boolean"};
const LocalizedText kPriorityRefused{"priority 无效", "priority is invalid"};
const LocalizedText kLabelCountRefused{"至少选择 1 个分类，最多 {max} 个",
                                       "Select between 1 and {max} categories"};
const LocalizedText kLabelRefused{"分类无效", "The selected categories are invalid"};
const LocalizedText kAssigneeRefused{"负责人无效", "The assignee is invalid"};
const LocalizedText kNotifyRefused{"通知方式无效", "The notification method is invalid"};
// The limit is written out in both halves here, so these texts must change together with
// `kWorkflowChannelsMax`.
const LocalizedText kChannelsRefused{"只能选启用中的外部系统 Webhook，最多 10 个",
                                     "Select up to 10 active external system webhooks"};
const LocalizedText kDuplicateName{"同名工作流已存在", "A workflow with this name already exists"};

constexpr std::array<std::string_view, 5> kNotifyMethods = {"auto", "orvia", "wecom", "feishu",
                                                            "dingtalk"};

// Looks at length and alphabet only; whether the id names a channel that may be linked is decided
// by `check_webhook_channels`.
bool is_channel_id_text(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    return text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == '-';
           });
}

}  // namespace

tl::expected<MailWorkflowInput, std::string> validate_workflow_body(const nlohmann::json& body,
                                                                    bool partial,
                                                                    std::string_view lang) {
    auto refused = [&](const LocalizedText& pair) {
        return tl::unexpected<std::string>(pick_localized_text(lang, pair));
    };
    auto name_refused = [&] {
        return tl::unexpected<std::string>(
            fill_max_placeholder(kNameRefused, lang, kWorkflowNameMaxUnits));
    };
    MailWorkflowInput input;
    if (!body.is_object()) {
        if (partial) return input;
        return name_refused();
    }
    // A key that is present with null still yields a pointer, so null is not the same as absent: a
    // null name is refused even on update, a null priority becomes 0 and a null notifyVia becomes
    // "auto".
    auto field = [&](const char* key) -> const nlohmann::json* {
        const auto it = body.find(key);
        return it == body.end() ? nullptr : &*it;
    };

    if (const nlohmann::json* name = field("name")) {
        if (!name->is_string()) return name_refused();
        const std::string_view trimmed = trim_space_and_bom(name->get_ref<const std::string&>());
        // Length is counted after trimming and in UTF-16 units, so a character outside the basic
        // plane counts twice: 40 such emoji pass, 41 make 82 units and are refused.
        if (trimmed.empty() || utf16_length(trimmed) > kWorkflowNameMaxUnits) return name_refused();
        input.name = std::string(trimmed);
    } else if (!partial) {
        return name_refused();
    }

    if (const nlohmann::json* enabled = field("enabled")) {
        if (!enabled->is_boolean()) return refused(kEnabledRefused);
        input.enabled = enabled->get<bool>();
    }

    if (const nlohmann::json* priority = field("priority")) {
        const double number = json_to_number(*priority);
        // Refuses NaN, infinities, fractions and values out of range before the cast below,
        // because converting a double that the integer type cannot hold is undefined. "1e3" passes
        // as 1000, "" as 0; 2.5 and "abc" do not.
        if (!std::isfinite(number) || number != std::trunc(number) || number < 0 ||
            number > static_cast<double>(kWorkflowPriorityMax))
            return refused(kPriorityRefused);
        input.priority = static_cast<std::int64_t>(number);
    }

    auto label_count_refused = [&] {
        return tl::unexpected<std::string>(
            fill_max_placeholder(kLabelCountRefused, lang, kWorkflowLabelsMax));
    };
    if (const nlohmann::json* keys = field("labelKeys")) {
        // The limit counts entries as sent, before duplicates are dropped, so 51 copies of one key
        // are refused.
        if (!keys->is_array() || keys->empty() || keys->size() > kWorkflowLabelsMax)
            return label_count_refused();
        std::vector<std::string> kept;
        for (const nlohmann::json& key : *keys) {
            if (!key.is_string()) return refused(kLabelRefused);
            const std::string_view trimmed = trim_space_and_bom(key.get_ref<const std::string&>());
            if (trimmed.empty()) return refused(kLabelRefused);
            // Compares the trimmed forms and keeps the first position: ["b", " a", "a"] becomes
            // ["b", "a"]. The list cannot end up empty, since a blank key has already been
            // refused.
            if (std::find(kept.begin(), kept.end(), trimmed) == kept.end())
                kept.emplace_back(trimmed);
        }
        input.label_keys = std::move(kept);
    } else if (!partial) {
        return label_count_refused();
    }

    if (const nlohmann::json* assignee = field("assigneeProfileId")) {
        // The type test has to come first, as `get_ref` throws on a value that is not a string.
        if (!assignee->is_string() || !is_uuid(assignee->get_ref<const std::string&>()))
            return refused(kAssigneeRefused);
        input.assignee_profile_id = assignee->get<std::string>();
    } else if (!partial) {
        return refused(kAssigneeRefused);
    }

    if (const nlohmann::json* notify = field("notifyVia")) {
        // An explicit null resets the method to "auto" on update too, whereas leaving the key out
        // of an update leaves the field absent.
        if (notify->is_null()) {
            input.notify_via = "auto";
        } else if (notify->is_string() &&
                   std::find(kNotifyMethods.begin(), kNotifyMethods.end(),
                             notify->get_ref<const std::string&>()) != kNotifyMethods.end()) {
            input.notify_via = notify->get<std::string>();
        } else {
            return refused(kNotifyRefused);
        }
    } else if (!partial) {
        input.notify_via = "auto";
    }

    if (const nlohmann::json* channels = field("webhookChannelIds")) {
        // An empty array is allowed and gives a present but empty list, which differs from the
        // absent field that makes an update skip the channel check.
        if (!channels->is_array() || channels->size() > kWorkflowChannelsMax)
            return refused(kChannelsRefused);
        std::vector<std::string> kept;
        for (const nlohmann::json& channel : *channels) {
            if (!is_channel_id_text(channel)) return refused(kChannelsRefused);
            const std::string& id = channel.get_ref<const std::string&>();
            if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
        }
        input.webhook_channel_ids = std::move(kept);
    }
    return input;
}

ApiError map_workflow_write_error(std::string_view lang, GatewayError failure) {
    // Tested before the general mapping, which takes the failure by move and leaves nothing
    // dependable to inspect afterwards.
    if (is_duplicate_key_error(failure))
        return api_error_with_status(409, pick_localized_text(lang, kDuplicateName));
    return map_gateway_error(std::move(failure));
}

std::string fill_max_placeholder(const LocalizedText& pair, std::string_view lang, std::int64_t max) {
    std::string text = pick_localized_text(lang, pair);
    const std::string number = std::to_string(max);
    constexpr std::string_view kPlaceholder = "{max}";
    // The search resumes behind the digits just written, so inserted text is not scanned again and
    // a text without the placeholder comes back unchanged.
    for (std::size_t at = text.find(kPlaceholder); at != std::string::npos;
         at = text.find(kPlaceholder, at + number.size()))
        text.replace(at, kPlaceholder.size(), number);
    return text;
}

// `kChannelsRefused` is visible in this file only; through this function other code answers with
// the very text the body check uses.
ApiError workflow_channels_refused(std::string_view lang) {
    return api_error_with_status(400, pick_localized_text(lang, kChannelsRefused));
}

}  // namespace corvane
