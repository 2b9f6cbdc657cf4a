/*
 * Picks the page-language half of a message, maps errors to what a feedback route may answer, and
 * sorts action types into handling words.
 */
#include "api/feedback/texts.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "gateway/ai_workflow.h"

namespace corvane {

std::string pick_localized_text(std::string_view language, const LocalizedText& text) {
    return language == "en" ? text.en : text.zh;
}

ApiError feedback_error_reply(ApiError error, std::string_view language,
                              const LocalizedText& fallback) {
    // The code is tested before the status, so a coded error of 500 or above never reaches the log
    // line and 502 below.
    if (error.code) return ai_error_message_pair(language, std::move(error));
    if (error.status < 500) return error;
    log_line(fmt::format("[FEEDBACK] {}：{}", fallback.zh, error.message));
    return api_error_with_status(502, pick_localized_text(language, fallback));
}

// The returned views point at string literals and so outlive the argument.
std::optional<std::string_view> handling_of_action_type(std::optional<std::string_view> action_type) {
    if (!action_type) return std::nullopt;
    if (*action_type == "fyi" || *action_type == "noise") return "skip";
    if (*action_type == "reply_required" || *action_type == "action_required") return "handle";
    return std::nullopt;
}

}  // namespace corvane
