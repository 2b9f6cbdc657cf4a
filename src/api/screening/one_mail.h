// The whole judgement of one queued mail: its gateway row, the platform's own notices closed
// without AI, the result of another copy of the same letter reused, otherwise the AI asked, the
// labels settled (taught by example, the ORL classifier, or a label the AI proposes), the decision
// taken and written, and one more pass when attachment text became ready meanwhile. Runs on the
// screening round's worker threads, several mails at once, all sharing the context read-only.
// Blocking (gateway, AI and mailbox calls).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/api_result.h"
#include "api/guidance/guidance.h"
#include "api/screening/context.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

inline constexpr const char* kPlatformNoticeReason = "平台系统通知，未调用 AI";
inline constexpr const char* kPlatformNoticeStateReason = "平台系统通知，不建工作流";

using ScreeningClock = std::function<SysTime()>;

// `started_at` is the RFC 3339 time the round claimed the job (the attachment check's reference).
// Errors: the mapped gateway error of a failed read or write, 404 "邮件不存在" for a missing or
// deleted row, the stored sibling answer's reader error, `load_email_source`'s error (such as
// "mailbox_gone"), the guidance load's error, the AI request's error.
ApiResult<> screen_one_mail(const ScreeningContext& context, const AppState& state,
                            const std::string& mail_id, const std::string& started_at,
                            const ScreeningClock& now = [] {
                                return std::chrono::system_clock::now();
                            });

// Asks the AI and applies its answer: labels settled, decided, written, and a reclassification
// job recorded when a label was created for the mail.
ApiResult<> screen_with_ai(const ScreeningContext& context, const AppState& state,
                           const ScreeningInput& input, const TeamGuidancePrompt& guidance,
                           const ScreeningClock& now);

}  // namespace corvane
