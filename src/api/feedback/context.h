// Loading what every personal feedback request must know of the disputed mail: the mail as the AI
// judged it, the labels the user may choose, the guidance rules of the space that speak about its
// sender, its work and the work's displayed title, and the labels the user's last manual edit
// took off. Nothing is cached: each request loads afresh, so a plan made against rules that have
// changed since can be told.
//
// Blocking: gateway reads, three of them side by side on short-lived threads that end before the
// load returns. Call from the blocking pool.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/feedback/records.h"
#include "api/feedback/texts.h"
#include "api/labels/catalogue.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"
#include "kit/kit_engine.h"

namespace corvane {

// The context of mail `mail_id` (already checked to be a UUID). 404 "未找到该邮件" | "Email not
// found" for a mail that is not the space's, is in the bin, or carries a label the user may not
// see; every other failure at 500 or above becomes `fallback` through `feedback_error_reply`.
// `kit` is the works kit bundle that composes the work's title.
ApiResult<FeedbackContext> load_feedback_context(const AppState& state, const RequestContext& context,
                                                 std::string_view mail_id, std::string_view language,
                                                 const LocalizedText& fallback,
                                                 std::string_view kit = kit_script());

// The 500 of a read whose thread ended by an exception, in the page language.
ApiError context_read_failed(std::string_view language);

// Waits for a read started on another thread: its own result, or, when the thread ended by an
// exception, 500 "读取中途出错了" | "Something went wrong while loading. Please try again.".
template <class T>
ApiResult<T> join_context_read(std::future<ApiResult<T>>& read, std::string_view language) {
    try {
        return read.get();
    } catch (...) {
        return refuse(context_read_failed(language));
    }
}

// The catalogue's enabled labels the profile may see, in catalogue order.
std::vector<FeedbackLabel> visible_enabled_labels(const std::vector<EmailLabel>& catalogue,
                                                  std::string_view profile_id);

// The guidance rules that apply to a mail from `sender_domain`, each with its position.
std::vector<MatchingRule> applicable_guidance_rules(const std::vector<GuidanceRule>& examples,
                                                    std::string_view sender_domain);

// The work's title as the user sees it: the stored title for a work of no app or of a user
// scene ("us:"), else the kit's; a kit failure or an answer that is not a text falls back to the
// stored title, the failure logged.
std::string feedback_work_title(const AppState& state, const RequestContext& context,
                                std::string_view language, const nlohmann::json& work,
                                std::string_view kit = kit_script());

}  // namespace corvane
