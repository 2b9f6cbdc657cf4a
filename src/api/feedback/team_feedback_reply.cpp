/*
 * Turns one AI answer of the feedback chat into the reply the page shows, and guesses the issue
 * type from what the user wrote. The guess is handed to build_team_feedback_reply by its caller
 * and serves only as the default for reading the proposal. A usable proposal displaces the quick
 * replies, so the two never go out filled together.
 */
#include "api/feedback/team_feedback_reply.h"

#include "api/feedback/team_feedback_patterns.h"
#include "api/feedback/team_feedback_proposal.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr std::size_t kReplyUnits = 400;
constexpr std::size_t kQuickReplyUnits = 16;
constexpr std::size_t kMostQuickReplies = 4;

constexpr const char* kFallbackReply = "我没听清。用一句话说这封哪里不对，正确应该怎么分。";

}  // namespace

std::string guess_feedback_issue_type(const nlohmann::json& messages) {
    std::string said;
    if (messages.is_array()) {
        for (const nlohmann::json& message : messages) {
            if (json_member(message, "role") != "user") continue;
            const nlohmann::json& content = json_member(message, "content");
            if (!content.is_string()) continue;
            // The line feed keeps the end of one message and the start of the next from running
            // together into a word neither contains.
            if (!said.empty()) said += '\n';
            said += content.get_ref<const std::string&>();
        }
    }
    const bool labels = issue_pattern_matches(classification_issue_pattern, said);
    const bool importance = issue_pattern_matches(importance_issue_pattern, said);
    const bool routing = issue_pattern_matches(workflow_issue_pattern, said);
    // The bools add up as 0 or 1: label and rule words without importance give 1 + 0 + 1 = 2, so
    // "mixed".
    if (labels + importance + routing >= 2 || issue_pattern_matches(mixed_issue_pattern, said)) return "mixed";
    if (importance) return "importance_action";
    if (routing) return "workflow";
    return "classification";
}

nlohmann::json quick_replies_from_ai(const nlohmann::json& replies) {
    nlohmann::json out = nlohmann::json::array();
    if (!replies.is_array()) return out;
    for (const nlohmann::json& reply : replies) {
        // The limit counts kept replies, not elements read: ["", "a", 5, "b", "c", "d", "e"] gives
        // a, b, c and d.
        if (out.size() == kMostQuickReplies) break;
        const std::string text = trimmed_json_text(reply);
        if (!text.empty()) out.push_back(first_utf16_units(text, kQuickReplyUnits));
    }
    return out;
}

nlohmann::json build_team_feedback_reply(const nlohmann::json& data, const TeamFeedbackMailContext& context,
                                         std::string_view guessed_issue_type) {
    const std::string reply = trimmed_json_text(json_member(data, "reply"));
    // Without reply text the proposal is not even read, so a fix never arrives without words to
    // introduce it.
    if (reply.empty()) {
        return {{"reply", kFallbackReply}, {"replies", {"分类打错了", "不该交给这个人", "我来说明"}}, {"proposal", nullptr}};
    }
    const auto proposal = build_team_feedback_proposal(json_member(data, "proposal"), context, guessed_issue_type);
    return {{"reply", first_utf16_units(reply, kReplyUnits)},
            {"replies", proposal ? nlohmann::json::array() : quick_replies_from_ai(json_member(data, "replies"))},
            {"proposal", proposal ? team_feedback_proposal_json(*proposal) : nlohmann::json()}};
}

}  // namespace corvane
