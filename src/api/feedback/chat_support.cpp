/*
 * Checks the mail id of a feedback request and turns a loaded context into what the chat shows and
 * what the AI is told about the mail. The functions share no state and work from their arguments
 * alone. Missing values become an empty text, a null or a shorter list, so apart from the mail id
 * nothing here refuses a request.
 */
#include "api/feedback/chat_support.h"

#include <algorithm>

#include "api/feedback/feedback.h"
#include "api/feedback/label_names.h"
#include "api/feedback/pieces.h"
#include "api/feedback/texts.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::size_t kQuickReplies = 4;
constexpr std::size_t kQuickReplyChars = 16;

const LocalizedText kChatSupportLetMeExplain{"我来说明", "Let me explain"};

}  // namespace

ApiResult<std::string> read_feedback_email_id(const nlohmann::json& body, std::string_view language) {
    if (auto id = json_text(json_member(body, "emailId")); id && is_valid_utf8(*id)) {
        const std::string_view trimmed = trim_unicode_space(*id);
        // The length test leaves only the hyphenated form, 32 digits and 4 hyphens, whatever other
        // spellings is_uuid may accept.
        if (trimmed.size() == 36 && is_uuid(trimmed)) return std::string(trimmed);
    }
    return refuse(api_error_with_status(400, pick_localized_text(language, {"缺少邮件", "Email is missing"})));
}

nlohmann::json feedback_mail_json(const FeedbackContext& context) {
    nlohmann::json handling;
    // The first match decides, so a mail with a work is "handle" even if its state says
    // "no_action". With no match `handling` stays null.
    if (context.work) {
        handling = "handle";
    } else if (context.handling_state == "no_action") {
        handling = "skip";
    } else if (auto decided = handling_of_action_type(context.action_type)) {
        handling = *decided;
    }
    return {{"subject", context.subject},
            {"senderAddress", context.sender_address},
            {"senderDomain", context.sender_domain.value_or("")},
            {"summary", context.ai_summary},
            {"reason", context.ai_reason},
            {"preview", context.preview},
            {"handling", std::move(handling)},
            {"labelNames", label_names_for_keys(context.label_keys, context.labels)},
            {"workTitle", context.work_title ? nlohmann::json(*context.work_title) : nlohmann::json()},
            {"labels", catalogue_labels_json(context.labels)},
            {"rules", matching_rules_json(context.rules)}};
}

std::string current_category_text(const FeedbackContext& context) {
    if (context.label_keys.empty())
        return pick_localized_text(context.lang, {"没有分类", "No category"});
    std::string text;
    for (const std::string& name : label_names_for_keys(context.label_keys, context.labels)) {
        if (!text.empty()) text += "、";
        text += name;
    }
    return text;
}

std::vector<std::string> opening_quick_replies(const FeedbackContext& context, std::string first,
                                               std::string for_domain) {
    std::vector<std::string> replies{std::move(first)};
    // Two replies instead of three without a sender domain, since the text in `for_domain` would
    // then name no sender.
    if (context.sender_domain) replies.push_back(std::move(for_domain));
    replies.push_back(pick_localized_text(context.lang, kChatSupportLetMeExplain));
    return replies;
}

std::vector<std::string> other_label_names(const FeedbackContext& context, std::size_t limit) {
    std::vector<std::string> names;
    for (const FeedbackLabel& label : context.labels) {
        if (names.size() == limit) break;
        // Compared by key, not by display name. With labels a, b, c, d, a mail carrying b and a
        // limit of 2, the names of a and c are returned.
        if (std::find(context.label_keys.begin(), context.label_keys.end(), label.key) ==
            context.label_keys.end())
            names.push_back(label.name);
    }
    return names;
}

std::vector<std::string> ai_quick_replies(const nlohmann::json& value) {
    std::vector<std::string> replies;
    if (!value.is_array()) return replies;
    auto it = value.cbegin();
    // The iterator moves on past skipped elements too, so blanks use up no place: ["", " Yes ",
    // "No"] gives "Yes" and "No". The loop ends at four replies or when no text is left.
    while (replies.size() < kQuickReplies) {
        auto next = next_trimmed_json_string(it, value.cend());
        if (!next) break;
        replies.push_back(first_chars(*next, kQuickReplyChars));
    }
    return replies;
}

// A mail from the same domain with similarity 0.2 goes before one from elsewhere with 0.9. Equal
// keys give false both ways, as the standard sorts require; a NaN similarity would break that
// ordering and must not be passed in.
bool similar_mail_order(const SimilarMailKey& a, const SimilarMailKey& b) {
    if (a.same_domain != b.same_domain) return a.same_domain;
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    return a.received_ms > b.received_ms;
}

}  // namespace corvane
